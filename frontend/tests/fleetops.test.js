import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { fakeNative, freshPage } from './support/fakeNative.js'

const LIBRARY = {
  profiles: [
    {
      id: 'p',
      name: 'Work',
      color: '#fff',
      ssh_key_path: '/k/id',
      use_agent: false,
      author_name: 'Ada',
      author_email: 'ada@example.org',
    },
  ],
  projects: [],
  repos: [{ id: 'r1', profile_id: 'p', name: 'app', path: '/w/app' }],
}
const B = (url) => 'fleet://b/' + encodeURIComponent(url)
const URL = 'ssh://git@host/team/app.git'

let native
let ops

afterEach(() => {
  delete window.webkit
})

async function page(handlers = {}) {
  await freshPage(vi)
  native = fakeNative({ get_library: () => LIBRARY, answer_job_question: () => null, ...handlers })
  const library = (await import('../src/stores/library.js')).useLibrary()
  await library.load()
  const { routineOperations } = await import('../src/fleet/operations.js')
  ops = routineOperations(
    () => library.library,
    async () => {},
  )
}

const event = (jobId, ev) => native.emit('job-event', { job_id: jobId, event: ev })

describe('awaiting a job', () => {
  const PASS = { kind: 'passphrase', key_path: '/home/a/.ssh/id_ed25519' }
  const HOST = {
    kind: 'trust_host',
    host: 'git.example.org',
    key_type: 'ssh-ed25519',
    fingerprint: 'SHA256:x',
    confirmation: null,
    situation: 'new_host',
  }

  it.each([
    [
      'a passphrase question',
      PASS,
      'auth failed — it needs the passphrase for /home/a/.ssh/id_ed25519: run it from the repository instead',
    ],
    [
      'a host question',
      HOST,
      'auth failed — it asks whether to trust git.example.org: run it from the repository instead',
    ],
    ['no question', null, 'auth failed'],
  ])('%s, then "failed"', async (_n, question, text) => {
    await page({ start_fetch_job: () => 'j1' })
    const result = ops.fetch('/w/app').then(
      () => 'resolved',
      (e) => e.message,
    )
    await flushPromises()
    event('j0', { kind: 'failed', error: 'another job' })
    event('j1', { kind: 'progress', message: 'Connecting…' })
    if (question) event('j1', { kind: 'question', question })
    await flushPromises()
    expect(native.sent('answer_job_question')).toEqual(question ? [{ jobId: 'j1', answer: { kind: 'cancel' } }] : [])
    event('j1', { kind: 'failed', error: 'auth failed' })
    expect(await result).toBe(text)
    // The listener is gone: a later event of the job reaches no one.
    event('j1', { kind: 'question', question: PASS })
    await flushPromises()
    expect(native.sent('answer_job_question')).toHaveLength(question ? 1 : 0)
  })

  it.each([
    [null, 'Fetched: nothing new.'],
    [{ new_commits: 0, updated_refs: ['main'] }, 'Fetched: nothing new.'],
    [{ new_commits: 1 }, 'Fetched 1 new commit.'],
    [{ new_commits: 4 }, 'Fetched 4 new commits.'],
  ])('a fetch summary %j reads %s', async (summary, text) => {
    // The outcome comes before the start command has answered.
    await page({
      start_fetch_job: async () => {
        event('j2', { kind: 'done', snapshot: null, summary })
        return 'j2'
      },
    })
    expect(await ops.fetch('/w/app')).toBe(text)
    expect(native.sent('start_fetch_job')).toEqual([{ repoPath: '/w/app', sshKeyPath: '/k/id', useAgent: false }])
  })

  it('a start that fails fails the operation with its text', async () => {
    await page({
      start_pull_job: () => {
        throw new Error('a job is already running for /w/app')
      },
    })
    await expect(ops.pull('/w/app', 'main')).rejects.toThrow('a job is already running for /w/app')
  })
})

describe('operations', () => {
  it('a checkout names the branch it switched to', async () => {
    const answers = [
      { branch: 'feat', head: 'abcdef1234', created: true, unchanged: false },
      { branch: 'main', head: 'abcdef1234', created: false, unchanged: false },
      { branch: null, head: 'abcdef1234', created: false, unchanged: false },
    ]
    await page({ checkout: () => answers.shift() })
    expect(await ops.checkout('/w/app', { kind: 'remote', name: 'origin/feat' })).toBe(
      'Switched to feat, a new local branch tracking origin/feat.',
    )
    expect(await ops.checkout('/w/app', { kind: 'branch', name: 'main' })).toBe('Switched to main.')
    expect(await ops.checkout('/w/app', { kind: 'branch', name: 'x' })).toBe('Switched to abcdef1.')
  })

  it('a repository outside the library: no key, no agent, an empty identity', async () => {
    const committed = () => ({ message: 'Committed', commands: [] })
    await page({ create_commit: committed, fleet_call: committed })
    expect(await ops.commit(B(URL), 'Fix')).toBe('Committed')
    expect(native.sent('fleet_call')[0]).toEqual({
      machine: 'b',
      command: 'create_commit',
      args: { path: URL, summary: 'Fix', description: '', authorName: '', authorEmail: '' },
    })
    expect(await ops.commit('/w/app', 'Fix')).toBe('Committed')
    expect(native.sent('create_commit')).toEqual([
      { path: '/w/app', summary: 'Fix', description: '', authorName: 'Ada', authorEmail: 'ada@example.org' },
    ])
  })

  it('changed paths: staged, unstaged and conflicted, each once', async () => {
    await page({
      working_changes: () => ({
        staged: [{ path: 'a', status: 'modified' }],
        unstaged: [
          { path: 'a', status: 'modified' },
          { path: 'b', status: 'new' },
        ],
        conflicted: ['c'],
        merge: null,
      }),
    })
    expect(await ops.changes('/w/app')).toEqual(['a', 'b', 'c'])
  })
})

// The leaving machine's repository behind the fleet: a commit moves its head.
function leavingMachine() {
  const repo = { head: 'c1', ahead: 0, changed: ['notes.txt'] }
  const answer = (command, args) => {
    switch (command) {
      case 'open_repository':
        return {
          path: args.path,
          current_branch: 'main',
          head: repo.head,
          detached: false,
          branches: [{ name: 'main', is_head: true, upstream: 'origin/main', ahead: repo.ahead, behind: 0 }],
        }
      case 'working_changes':
        return { staged: [], unstaged: repo.changed.map((path) => ({ path, status: 'modified' })), conflicted: [] }
      case 'stage_paths':
        return { message: 'Staged', commands: [] }
      case 'create_commit':
        repo.head = 'c2'
        repo.ahead = 1
        repo.changed = []
        return { message: 'Committed c2', commands: [] }
      case 'start_push_job':
        return 'push-1'
      default:
        throw new Error(`unexpected ${command}`)
    }
  }
  return { fleet_call: ({ command, args }) => answer(command, args) }
}

describe('a hand-over from another machine', () => {
  it('pushes the commit it just made, and tells that machine the head after it', async () => {
    await page(leavingMachine())
    const { handOver } = await import('../src/fleet/routines.js')
    // Only the leaving machine's steps: the receiving side fails its fetch at once.
    ops.changes = ((changes) => (path) => (path === '/w/app' ? Promise.resolve([]) : changes(path)))(ops.changes)
    ops.fetch = () => Promise.reject(new Error('stop here'))
    const steps = []
    const ended = handOver(
      ops,
      [{ repo: 'app', from: { machine: 'b', path: B(URL) }, to: { machine: 'me', path: '/w/app' }, message: 'Notes' }],
      (s) => steps.push(s),
    )
    for (let i = 0; i < 20 && native.sent('fleet_call').every((c) => c.command !== 'start_push_job'); ++i)
      await flushPromises()
    event('push-1', { kind: 'synced', snapshot: null, message: 'Pushed main to origin/main.', commands: [] })
    expect(await ended).toBe('stopped')
    expect(steps.map((s) => [s.step, s.outcome, s.message])).toEqual([
      ['check', 'done', 'no uncommitted changes'],
      ['commit', 'done', 'Committed c2'],
      ['push', 'done', 'Pushed main to origin/main.'],
      ['fetch', 'failed', 'stop here'],
    ])
    const push = native.sent('fleet_call').find((c) => c.command === 'start_push_job')
    expect(push.args).toEqual({
      repoPath: URL,
      path: URL,
      branch: 'main',
      remote: 'origin',
      remoteBranch: 'main',
      setUpstream: false,
      sshKeyPath: null,
      useAgent: false,
      expect: { head: 'c2', branch: 'main', changed: 1 },
    })
  })
})
