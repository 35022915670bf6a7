import fs from 'node:fs'
import path from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { deliver } from '../src/native.js'
import { onAgentActivity, onLogEntry } from '../src/api/activity.js'
import { onAgentStatus } from '../src/api/agents.js'
import { onFleetStatus, onFleetStatuses } from '../src/api/fleet.js'
import { onAgentJob, onJobEvent } from '../src/api/jobs.js'

const SRC = path.resolve(__dirname, '../src')

const stops = []
afterEach(async () => {
  for (const stop of stops.splice(0)) stop()
})

// What a subscriber of `on` receives for one event sent by the native side.
async function received(on, name, payload) {
  const got = []
  stops.push(await on((e) => got.push(e)))
  deliver(name, JSON.stringify(payload))
  return got
}

describe('the events as the page reads them', () => {
  const cases = [
    {
      name: 'job-event',
      on: onJobEvent,
      payload: { job_id: 'j7', event: { kind: 'progress', message: 'Receiving objects' } },
      page: { jobId: 'j7', event: { kind: 'progress', message: 'Receiving objects' } },
    },
    {
      name: 'job-event',
      on: onJobEvent,
      payload: {
        job_id: 'j8',
        event: { kind: 'question', question: { kind: 'passphrase', key_path: '/home/u/.ssh/id' } },
      },
      page: { jobId: 'j8', event: { kind: 'question', question: { kind: 'passphrase', keyPath: '/home/u/.ssh/id' } } },
    },
    {
      name: 'job-event',
      on: onJobEvent,
      payload: { job_id: 'j9', event: { kind: 'synced', snapshot: null, message: 'Pulled 1 commit.' } },
      page: { jobId: 'j9', event: { kind: 'synced', snapshot: null, message: 'Pulled 1 commit.', commands: [] } },
    },
    {
      name: 'agent-job',
      on: onAgentJob,
      payload: { job_id: 'a1', repo_id: 'r1', kind: 'push' },
      page: { jobId: 'a1', repoId: 'r1', kind: 'push' },
    },
    {
      name: 'agent-activity',
      on: onAgentActivity,
      payload: { repo_id: 'r2', tool: 'stage', message: 'Staged.' },
      page: { repoId: 'r2', tool: 'stage', message: 'Staged.', commands: [] },
    },
    {
      name: 'agent-status',
      on: onAgentStatus,
      payload: {
        enabled: true,
        connected: 1,
        agents: [{ label: 'claude', first_seen: 5 }],
        open: 1,
        change: 2,
        push: 3,
        push_unasked: 4,
        setup_command: 'tavrin mcp',
      },
      page: {
        enabled: true,
        connected: 1,
        agents: [{ label: 'claude', firstSeen: 5 }],
        counts: { open: 1, change: 2, push: 3, pushUnasked: 4 },
        setupCommand: 'tavrin mcp',
      },
    },
    {
      name: 'log-entry',
      on: onLogEntry,
      payload: { id: 'e1', time: 9, repo_id: 'r1', repo: 'ledger', kind: 'info', text: 'Fetched.' },
      page: {
        id: 'e1',
        time: 9,
        repoId: 'r1',
        repo: 'ledger',
        kind: 'info',
        text: 'Fetched.',
        commands: [],
        agent: false,
        agentName: null,
        agentId: null,
      },
    },
    {
      name: 'fleet-status',
      on: onFleetStatus,
      payload: {
        joined: true,
        machine: 'desk',
        state: 'online',
        machines: [{ name: 'laptop', online: false, last_seen: 40 }],
        boss_until: 99,
        revision: 3,
      },
      page: {
        joined: true,
        machine: 'desk',
        joinString: null,
        state: 'online',
        note: null,
        retryIn: null,
        machines: [{ name: 'laptop', online: false, lastSeen: 40, version: null }],
        bossUntil: 99,
        revision: 3,
      },
    },
    { name: 'fleet-statuses', on: onFleetStatuses, payload: { revision: 4 }, page: undefined },
  ]

  it.each(cases)('$name $payload.job_id', async ({ name, on, payload, page }) => {
    expect(await received(on, name, payload)).toStrictEqual([page])
  })

  it('a subscriber hears only its own event, and nothing once it has stopped', async () => {
    const jobs = []
    const stop = await onJobEvent((e) => jobs.push(e.jobId))
    stops.push(await onAgentJob(() => jobs.push('agent-job')))
    deliver('job-event', JSON.stringify({ job_id: 'j1', event: { kind: 'failed', error: 'x' } }))
    deliver('fleet-status', JSON.stringify({ joined: false, state: 'off', revision: 1 }))
    stop()
    deliver('job-event', JSON.stringify({ job_id: 'j2', event: { kind: 'failed', error: 'x' } }))
    expect(jobs).toEqual(['j1'])
  })
})

function sourceFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const p = path.join(dir, d.name)
    if (d.isDirectory()) return sourceFiles(p)
    return /\.(js|vue)$/.test(d.name) ? [p] : []
  })
}

// The names a file takes from native.js, or '*' for the whole module.
function fromNative(text) {
  const names = []
  const re = /import\s+([^'"]*?)\s+from\s+['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g
  for (const m of text.matchAll(re)) {
    const target = m[2] ?? m[3]
    if (!/(^|\/)native\.js$/.test(target)) continue
    if (m[3] || /\*/.test(m[1])) {
      names.push('*')
      continue
    }
    const braced = /\{([^}]*)\}/.exec(m[1])
    for (const part of (braced ? braced[1] : '').split(',')) {
      const name = part.trim().split(/\s+as\s+/)[0]
      if (name) names.push(name)
    }
  }
  return names
}

describe('the doors to the native side', () => {
  it('reads the names a file imports from native.js', () => {
    expect(fromNative("import { errorText, listen as on } from '../native.js'")).toEqual(['errorText', 'listen'])
    expect(fromNative("import * as n from '../../native.js'\nimport x from './other.js'")).toEqual(['*'])
    expect(fromNative("const n = await import('../native.js')")).toEqual(['*'])
    expect(fromNative("import { invoke } from '../native-ish.js'")).toEqual([])
  })

  it('only api/ sends commands or subscribes to events', () => {
    const api = path.join(SRC, 'api') + path.sep
    const outside = sourceFiles(SRC).filter((f) => !f.startsWith(api) && f !== path.join(SRC, 'native.js'))
    expect(outside.length).toBeGreaterThan(0)
    const faults = outside.flatMap((f) =>
      fromNative(fs.readFileSync(f, 'utf8'))
        .filter((n) => ['listen', 'invoke', '*'].includes(n))
        .map((n) => `${path.relative(SRC, f)} imports ${n}`),
    )
    expect(faults).toEqual([])
  })
})
