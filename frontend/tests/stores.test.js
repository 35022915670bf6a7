import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { deferred, fakeNative, freshPage } from './support/fakeNative.js'
import { authIn, identityIn, levelChainIn, mergeDefaultIn } from '../src/stores/library.js'
import { mapLibrary } from '../src/api/mapping.js'

afterEach(() => {
  delete window.webkit
})

const LIB = mapLibrary({
  profiles: [
    {
      id: 'p',
      name: 'Work',
      color: '#fff',
      ssh_key_path: '/k/work',
      use_agent: true,
      author_name: 'Ada',
      author_email: 'ada@x',
      always_merge_commit: true,
      git: { values: { a: 'p' } },
    },
    { id: 'q', name: 'Home', color: '#000', ssh_key_path: null, use_agent: false, author_name: 'Bo', author_email: '' },
  ],
  projects: [
    {
      id: 'j',
      profile_id: 'p',
      name: 'Tools',
      ssh_key_path: '/k/tools',
      always_merge_commit: false,
      git: { values: { a: 'j' } },
    },
    { id: 'k', profile_id: 'p', name: 'Plain' },
  ],
  repos: [
    { id: 'own-off', profile_id: 'p', project_id: 'j', name: 'A', path: '/w/a', use_agent: false },
    { id: 'in-tools', profile_id: 'p', project_id: 'j', name: 'B', path: '/w/b' },
    { id: 'in-plain', profile_id: 'p', project_id: 'k', name: 'C', path: '/w/c', always_merge_commit: false },
    { id: 'home', profile_id: 'q', name: 'D', path: '/w/d' },
  ],
  git: { values: { a: 't' } },
})
const repo = (id) => LIB.repos.find((r) => r.id === id)

describe('library inheritance', () => {
  it.each([
    // useAgent false is a choice: nothing is inherited.
    ['own-off', { sshKeyPath: null, useAgent: false, source: 'repo' }],
    ['in-tools', { sshKeyPath: '/k/tools', useAgent: false, source: 'project' }],
    ['in-plain', { sshKeyPath: '/k/work', useAgent: true, source: 'profile' }],
    ['home', { sshKeyPath: null, useAgent: false, source: 'profile' }],
  ])('SSH key choice of %s', (id, choice) => {
    expect(authIn(LIB, repo(id))).toEqual(choice)
  })

  it.each([
    ['own-off', { value: false, source: 'project' }],
    ['in-plain', { value: false, source: 'repo' }],
    ['home', { value: false, source: 'profile' }],
  ])('merge default of %s', (id, value) => {
    expect(mergeDefaultIn(LIB, repo(id))).toEqual(value)
  })

  it('an identity needs both the author name and e-mail', () => {
    expect(identityIn(LIB, repo('in-tools'))).toEqual({ name: 'Ada', email: 'ada@x' })
    expect(identityIn(LIB, repo('home'))).toBeNull()
  })

  it.each([
    ['tavrin', null, null, ['Tavrin’s default']],
    ['profile', 'p', null, ['Tavrin’s default', 'Tavrin']],
    ['project', 'j', null, ['Tavrin’s default', 'Tavrin', 'the profile Work']],
    ['project', 'new', 'q', ['Tavrin’s default', 'Tavrin', 'the profile Home']],
    ['repo', 'in-tools', null, ['Tavrin’s default', 'Tavrin', 'the profile Work', 'the project Tools']],
    ['repo', 'home', null, ['Tavrin’s default', 'Tavrin', 'the profile Home']],
  ])('settings levels above %s %s', (kind, id, profileId, labels) => {
    const chain = levelChainIn(LIB, kind, id, profileId)
    expect(chain.map((l) => l.label)).toEqual(labels)
    expect(chain[0].settings).toEqual({})
    if (chain[1]) expect(chain[1].settings).toEqual({ values: { a: 't' } })
  })
})

describe('library store', () => {
  it('is empty until loaded, then holds the answer; a change replaces it whole', async () => {
    await freshPage(vi)
    const native = fakeNative({
      get_library: () => ({
        profiles: [{ id: 'p', name: 'W', color: '#fff', use_agent: false }],
        projects: [],
        repos: [{ id: 'r', profile_id: 'p', name: 'R', path: '/w/r' }],
      }),
      create_project: (a) => ({
        profiles: [{ id: 'p', name: 'W', color: '#fff', use_agent: false }],
        projects: [{ id: 'j', profile_id: a.profileId, name: a.name }],
        repos: [{ id: 'r', profile_id: 'p', project_id: 'j', name: 'R', path: '/w/r' }],
      }),
      delete_profile: () => {
        throw new Error('no profile with id x')
      },
    })
    const lib = (await import('../src/stores/library.js')).useLibrary()
    expect([lib.loaded, lib.library.repos, lib.tree]).toEqual([false, [], []])
    await lib.load()
    expect(lib.tree.map((n) => [n.profile.id, n.projects.length, n.repos.map((r) => r.id)])).toEqual([['p', 0, ['r']]])
    await lib.createProject('p', 'Tools')
    expect(lib.tree[0].projects.map((n) => [n.project.name, n.repos.map((r) => r.id)])).toEqual([['Tools', ['r']]])
    expect(lib.tree[0].repos).toEqual([])
    expect(lib.findRepo('r').projectId).toBe('j')
    await expect(lib.deleteProfile('x')).rejects.toBe('no profile with id x')
    expect(lib.library.projects).toHaveLength(1)
    expect(native.faults).toEqual([])
  })
})

describe('fleet store', () => {
  it('an older revision answered late never replaces a newer event', async () => {
    await freshPage(vi)
    const answer = deferred()
    const native = fakeNative({ fleet_status: () => answer.promise })
    const fleet = (await import('../src/stores/fleet.js')).useFleet()
    await flushPromises()
    const status = (revision, state) => ({ joined: true, machine: 'desk', state, machines: [], revision })
    native.emit('fleet-status', status(7, 'online'))
    answer.resolve(status(6, 'connecting'))
    await flushPromises()
    expect(fleet.status).toMatchObject({ revision: 7, state: 'online' })
    native.emit('fleet-status', status(7, 'refused'))
    expect(fleet.status.state).toBe('refused')
  })
})

describe('agent store', () => {
  const STATUS = (n) => ({
    enabled: true,
    connected: n,
    agents: [],
    open: 0,
    change: 0,
    push: 0,
    push_unasked: 0,
    setup_command: 's',
  })

  it('reads status and policy on first use, again on "agent-status", and after a policy change', async () => {
    await freshPage(vi)
    let reads = 0
    const native = fakeNative({
      agent_access_status: () => STATUS(0),
      get_agent_access: () => ({ repos: { r: { push: String(++reads) } } }),
      set_agent_access: () => ({ repos: { r: { push: 'set' } } }),
      disconnect_agent: () => {
        throw new Error('that agent isn\u2019t connected any more')
      },
    })
    const agents = (await import('../src/stores/agents.js')).useAgents()
    expect(agents.access.repos).toEqual({})
    await flushPromises()
    expect([agents.status.connected, agents.access.repos.r.push]).toEqual([0, '1'])
    native.emit('agent-status', STATUS(2))
    expect(agents.status.connected).toBe(2)
    await flushPromises()
    expect(agents.access.repos.r.push).toBe('2')
    await agents.setLevel(['r'], 'push')
    expect([agents.status.connected, agents.access.repos.r.push]).toEqual([0, 'set'])
    await expect(agents.disconnect(3)).rejects.toBe('that agent isn\u2019t connected any more')
    expect(native.faults).toEqual([])
  })
})

describe('status log store', () => {
  const entry = (id, extra = {}) => ({
    id,
    time: Number(id.split('-')[0]),
    repo_id: 'r1',
    repo: 'R1',
    kind: 'info',
    text: `t${id}`,
    commands: [],
    agent: false,
    ...extra,
  })

  async function logPage(handlers = {}, disk = []) {
    await freshPage(vi)
    const native = fakeNative({
      log_read: (a) => {
        const match = disk.filter((e) => a.scope === 'all' || (a.scope === 'agents' ? e.agent : e.repo_id === a.repoId))
        const older = a.before ? match.filter((e) => e.id < a.before) : match
        return { entries: older.slice(-a.limit), more: older.length > a.limit }
      },
      log_append: (a) => {
        const e = entry(`9-${disk.length}`, { repo_id: a.repoId, kind: a.kind, text: a.text, commands: a.commands })
        disk.push(e)
        return e
      },
      log_clear: () => null,
      ...handlers,
    })
    const log = (await import('../src/stores/statusLog.js')).useStatusLog()
    return { native, disk, log }
  }

  const texts = (list) => list.entries.map((l) => l.text)

  it('an entry answered to the window’s own append and announced as an event is listed once', async () => {
    // The lists' first reads answer only after the append and its event.
    const gate = deferred()
    const disk = []
    const read = async (a) => {
      await gate.promise
      return { entries: disk.filter((e) => a.scope === 'all' || e.repo_id === a.repoId), more: false }
    }
    const { native, log } = await logPage({ log_read: read }, disk)
    disk.push(entry('1-0'))
    const mine = log.repoList('r1')
    const all = log.tabList('all')
    await log.append('r1', 'success', 'Pushed.', ['git push'])
    native.emit('log-entry', disk[1])
    native.emit('log-entry', disk[1])
    gate.resolve()
    await flushPromises()
    expect(texts(mine)).toEqual(['t1-0', 'Pushed.'])
    expect(texts(all)).toEqual(['t1-0', 'Pushed.'])
    expect(mine.entries[1]).toMatchObject({
      kind: 'success',
      source: 'note',
      commands: ['git push'],
      key: '9-1',
      repoId: 'r1',
    })
    expect(mine.entries[1].agent).toBeUndefined()
  })

  it('an agent’s entry reaches its repository and the agents tab; others only the all tab', async () => {
    const { native, log } = await logPage()
    const mine = log.repoList('r1')
    const agents = log.tabList('agents')
    const all = log.tabList('all')
    await flushPromises()
    native.emit(
      'log-entry',
      entry('2-0', { agent: true, agent_name: 'claude', agent_id: 4, kind: 'error', text: 'refused' }),
    )
    native.emit('log-entry', entry('2-1', { text: 'window' }))
    expect(texts(mine)).toEqual(['refused'])
    expect(texts(agents)).toEqual(['refused'])
    expect(texts(all)).toEqual(['refused', 'window'])
    expect(mine.entries[0]).toMatchObject({ source: 'error', agent: true, agentName: 'claude', agentId: 4 })
  })

  it('loads older lines before the held ones, each once', async () => {
    const { disk, log } = await logPage()
    for (let i = 0; i < 305; i++) disk.push(entry(`${1000 + i}-0`))
    const mine = log.repoList('r1')
    await flushPromises()
    expect([mine.entries.length, mine.more, mine.entries[0].key]).toEqual([300, true, '1005-0'])
    await log.loadMore('repo', 'r1')
    expect([mine.entries.length, mine.more, mine.entries[0].key, mine.entries[5].key]).toEqual([
      305,
      false,
      '1000-0',
      '1005-0',
    ])
  })

  it('clearing the agents scope removes agent lines from repository lists too', async () => {
    const { disk, log } = await logPage()
    disk.push(entry('1-0', { agent: true }), entry('1-1'))
    const mine = log.repoList('r1')
    const agents = log.tabList('agents')
    await flushPromises()
    await log.clear('agents')
    expect(texts(mine)).toEqual(['t1-1'])
    expect(agents.entries).toEqual([])
  })

  it('a failed clear reads the emptied lists again, so what stayed on disk shows again', async () => {
    const { disk, log } = await logPage({
      log_clear: () => {
        throw new Error('the activity log could not be written')
      },
    })
    disk.push(entry('1-0'), entry('1-1', { repo_id: 'r2' }))
    const mine = log.repoList('r1')
    const other = log.repoList('r2')
    const all = log.tabList('all')
    await flushPromises()
    await expect(log.clear('all')).rejects.toBe('the activity log could not be written')
    expect(texts(mine)).toEqual(['t1-0'])
    expect(texts(other)).toEqual(['t1-1'])
    expect(texts(all)).toEqual(['t1-0', 't1-1'])
  })

  it('read and append failures leave the lists as they were', async () => {
    const { log } = await logPage({
      log_read: () => {
        throw new Error('no log')
      },
      log_append: () => {
        throw new Error('the activity log could not be written')
      },
    })
    const mine = log.repoList('r1')
    await flushPromises()
    await log.append('r1', 'info', 'x', [])
    await log.loadMore('repo', 'r1')
    expect([mine.entries, mine.more]).toEqual([[], false])
  })
})
