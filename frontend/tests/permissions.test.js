import { describe, expect, it } from 'vitest'
import {
  ACTIONS,
  GROUPS,
  actionCell,
  addableSessions,
  cellText,
  commonMode,
  confirmOnClose,
  cycleRule,
  dialogTitle,
  effectiveModes,
  extrasNote,
  groupCell,
  levelColumns,
  permissionSummary,
  presetRules,
  repoSummary,
  resolveChain,
  sessionCell,
  sessionColumns,
  sessionExtras,
} from '../src/agents/permissions.js'
import { mapLibrary } from '../src/api/mapping.js'

const G = Object.fromEntries(GROUPS.map((g) => [g.id, g]))
const LIB = mapLibrary({
  profiles: [{ id: 'p', name: 'Work' }],
  projects: [{ id: 'j', profile_id: 'p', name: 'Tools' }],
  repos: [
    { id: 'r', profile_id: 'p', project_id: 'j', name: 'api', path: '/w/api' },
    { id: 'loose', profile_id: 'p', name: 'notes', path: '/w/notes' },
  ],
})
const ACCESS = (over = {}) => ({ tavrin: {}, profiles: {}, projects: {}, repos: {}, sessions: {}, ...over })
// Every action off, then the given modes.
const modes = (over = {}) => ({ ...Object.fromEntries(ACTIONS.map((a) => [a, 'off'])), ...over })

describe('action groups', () => {
  it('are in table order; read alone cannot ask and is one row; remote and destructive are guarded', () => {
    expect(GROUPS.map((g) => g.id)).toEqual([
      'read',
      'fetch',
      'working_tree',
      'branches',
      'history',
      'worktrees',
      'remote',
      'destructive',
      'other',
    ])
    expect(GROUPS.filter((g) => !g.asks).map((g) => g.id)).toEqual(['read'])
    expect(GROUPS.filter((g) => g.whole).map((g) => g.id)).toEqual(['read'])
    expect(GROUPS.filter((g) => g.guarded).map((g) => g.id)).toEqual(['remote', 'destructive'])
    expect(G.read.actions[0]).toBe('list_refs')
    expect(G.other.actions).toEqual(['lfs_pull', 'update_submodules', 'lock_file', 'unlock_file'])
  })
})

describe('presets', () => {
  // Written from the preset table: a group whose actions disagree is listed per action.
  const all = (m) => ({ read: 'allow', fetch: m.fetch ?? 'off', ...m })
  it.each([
    [
      'read',
      all({
        working_tree: 'off',
        branches: 'off',
        history: 'off',
        worktrees: 'off',
        remote: 'off',
        destructive: 'off',
        other: 'off',
      }),
    ],
    [
      'fetch',
      all({
        fetch: 'allow',
        working_tree: 'off',
        branches: 'off',
        history: 'off',
        worktrees: 'off',
        remote: 'off',
        destructive: 'off',
        other: 'off',
      }),
    ],
    [
      'write_ask',
      all({
        fetch: 'allow',
        working_tree: 'ask',
        branches: 'ask',
        history: 'ask',
        add_worktree: 'ask',
        remove_worktree: 'off',
        remote: 'off',
        destructive: 'off',
        lfs_pull: 'ask',
        update_submodules: 'ask',
        lock_file: 'off',
        unlock_file: 'off',
      }),
    ],
    [
      'write',
      all({
        fetch: 'allow',
        working_tree: 'allow',
        branches: 'allow',
        history: 'allow',
        add_worktree: 'ask',
        remove_worktree: 'off',
        remote: 'off',
        destructive: 'off',
        lfs_pull: 'allow',
        update_submodules: 'allow',
        lock_file: 'off',
        unlock_file: 'off',
      }),
    ],
    [
      'push',
      all({
        fetch: 'allow',
        working_tree: 'allow',
        branches: 'allow',
        history: 'allow',
        worktrees: 'ask',
        remote: 'ask',
        destructive: 'ask',
        other: 'allow',
      }),
    ],
    [
      'push_always',
      all({
        fetch: 'allow',
        working_tree: 'allow',
        branches: 'allow',
        history: 'allow',
        worktrees: 'allow',
        remote: 'allow',
        destructive: 'allow',
        other: 'allow',
      }),
    ],
  ])('%s gives its exact rule set', (preset, rules) => {
    expect(presetRules(preset)).toEqual(rules)
  })

  it('refuses a value that is no preset', () => {
    expect(() => presetRules('admin')).toThrow()
  })
})

describe('result of a chain', () => {
  it.each([
    ['nothing set anywhere is off', [{}, {}], { list_refs: 'off', push: 'off' }],
    ['a stored read "ask" is off', [{ read: 'ask' }], { list_refs: 'off', lfs_status: 'off' }],
    [
      'a lower group rule beats a higher action rule',
      [{ merge: 'off' }, {}, { history: 'allow' }],
      { merge: 'allow', commit: 'allow' },
    ],
    [
      'an action rule beats the group rule of its own level',
      [{ history: 'allow', merge: 'ask' }],
      { merge: 'ask', revert: 'allow' },
    ],
    ['a lower level may tighten', [{ remote: 'allow' }, { push_tag: 'off' }], { push: 'allow', push_tag: 'off' }],
    ['the fetch key is the whole group', [{ fetch: 'ask' }], { fetch: 'ask', list_locks: 'ask' }],
  ])('%s', (_, chain, expected) => {
    const got = effectiveModes(chain)
    for (const [a, m] of Object.entries(expected)) expect(got[a], a).toBe(m)
  })

  it('records the level that decided each action', () => {
    const r = resolveChain([{ merge: 'off' }, { history: 'allow' }, {}])
    expect(r.merge).toEqual({ mode: 'allow', source: 1 })
    expect(r.push).toEqual({ mode: 'off', source: null })
  })

  it('a project history "allow" under an application-level merge "off" shows the history row as Allow', () => {
    const m = effectiveModes([{ merge: 'off' }, {}, { history: 'allow' }])
    expect(commonMode(G.history, m)).toBe('allow')
    expect(commonMode(G.remote, effectiveModes([{ push: 'allow' }]))).toBe('mixed')
  })
})

describe('cells per column', () => {
  const chain = [{ history: 'allow', merge: 'off' }, {}, { merge: 'ask' }, { history: 'off' }]
  it.each([
    // column, cell, expected
    [0, 'history', { mode: 'allow', own: true }],
    [1, 'history', { mode: 'allow', own: false }],
    [2, 'history', { mode: 'allow', own: false }],
    [3, 'history', { mode: 'off', own: true }],
    [0, 'remote', { mode: 'off', own: false }],
  ])('group cell at column %i of %s', (c, g, expected) => {
    expect(groupCell(chain, c, G[g])).toEqual(expected)
  })

  it.each([
    [0, 'merge', { mode: 'off', own: true }],
    [1, 'merge', { mode: 'off', own: false }],
    [2, 'merge', { mode: 'ask', own: true }],
    [3, 'merge', { mode: 'off', own: false }],
    [1, 'commit', { mode: 'allow', own: false }],
  ])('action cell at column %i of %s', (c, a, expected) => {
    expect(actionCell(chain, c, a)).toEqual(expected)
  })

  it('the group fetch and its action fetch draw the one key alike', () => {
    const ch = [{}, { fetch: 'allow' }]
    expect(groupCell(ch, 1, G.fetch)).toEqual({ mode: 'allow', own: true })
    expect(actionCell(ch, 1, 'fetch')).toEqual({ mode: 'allow', own: true })
    expect(actionCell(ch, 1, 'list_locks')).toEqual({ mode: 'allow', own: false })
  })

  it('a stored read "ask" draws as Off', () => {
    expect(groupCell([{ read: 'ask' }], 0, G.read)).toEqual({ mode: 'off', own: true })
  })
})

describe('cycling a cell', () => {
  const run = (key, asks, steps) => {
    let rules = { other_key: 'allow' }
    const seen = []
    for (let i = 0; i < steps; i++) {
      rules = cycleRule(rules, key, asks)
      seen.push(rules[key] ?? 'inherit')
    }
    return { seen, rules }
  }
  it.each([
    ['a group that asks', 'history', true, ['allow', 'ask', 'off', 'inherit', 'allow']],
    ['the read group', 'read', false, ['allow', 'off', 'inherit', 'allow']],
    ['an action', 'push', true, ['allow', 'ask', 'off', 'inherit']],
  ])('%s cycles inherit → …', (_, key, asks, seen) => {
    const r = run(key, asks, seen.length)
    expect(r.seen).toEqual(seen)
    expect(r.rules.other_key).toBe('allow')
  })

  it('inherit deletes the key, and a stored read "ask" goes on as Off', () => {
    expect(cycleRule({ push: 'off' }, 'push')).toEqual({})
    expect(cycleRule({ read: 'ask' }, 'read', false)).toEqual({})
  })
})

describe('summary', () => {
  const changes = ['stage', 'create_branch', 'commit', 'add_worktree', 'lfs_pull']
  const base = { list_refs: 'allow' }
  it.each([
    ['Closed', modes({ fetch: 'allow', push: 'allow' })],
    ['Closed', modes({ ...base, list_refs: 'ask' })],
    ['Reads', modes(base)],
    ['Reads, fetches', modes({ ...base, fetch: 'allow' })],
    ['Reads, fetches (asks)', modes({ ...base, fetch: 'ask' })],
    // The three mixes of the changes part.
    ['Reads, changes', modes({ ...base, stage: 'allow', merge: 'off' })],
    ['Reads, changes (asks)', modes({ ...base, stage: 'ask', commit: 'off' })],
    ['Reads, changes (some asked)', modes({ ...base, stage: 'allow', lock_file: 'ask' })],
    [
      'Reads, fetches, changes (asks)',
      modes({ ...base, fetch: 'allow', ...Object.fromEntries(changes.map((a) => [a, 'ask'])) }),
    ],
    ['Reads, pushes (some asked), discards', modes({ ...base, push: 'allow', push_tag: 'ask', stash_drop: 'allow' })],
    // list_locks is no part of the summary's fetches.
    ['Reads', modes({ ...base, list_locks: 'allow' })],
  ])('%s', (text, m) => {
    expect(permissionSummary(m)).toBe(text)
  })

  it('of a repository resolves application, profile, project and repository', () => {
    const access = ACCESS({
      tavrin: { read: 'allow' },
      profiles: { p: { fetch: 'allow' } },
      projects: { j: { working_tree: 'allow' } },
      repos: { r: { stage: 'ask' } },
    })
    expect(repoSummary(access, LIB, 'r')).toBe('Reads, fetches, changes (some asked)')
    expect(repoSummary(access, LIB, 'loose')).toBe('Reads, fetches')
    expect(repoSummary(ACCESS({ tavrin: { read: 'ask' } }), LIB, 'r')).toBe('Closed')
  })
})

describe('levels and titles', () => {
  it.each([
    ['tavrin', null, ['Tavrin'], 'Agent permissions — Tavrin'],
    ['profile', 'p', ['Tavrin', 'Profile'], 'Agent permissions — Work'],
    ['project', 'j', ['Tavrin', 'Profile', 'Project'], 'Agent permissions — Work › Tools'],
    ['repo', 'r', ['Tavrin', 'Profile', 'Project', 'Repository'], 'Agent permissions — Work › Tools › api'],
    ['repo', 'loose', ['Tavrin', 'Profile', 'Repository'], 'Agent permissions — Work › notes'],
  ])('%s %s', (scope, id, titles, title) => {
    const cols = levelColumns(ACCESS({ repos: { r: { push: 'ask' } } }), LIB, scope, id)
    expect(cols.map((c) => c.title)).toEqual(titles)
    expect(dialogTitle(cols)).toBe(title)
    expect(cols[0]).toMatchObject({ scope: 'tavrin', id: null, name: 'all repositories' })
    expect(cols.at(-1)).toMatchObject({ scope, id })
  })

  it('a place not in the library has no columns', () => {
    expect(levelColumns(ACCESS(), LIB, 'repo', 'gone')).toEqual([])
  })
})

describe('agent sessions', () => {
  const ID = 'aaaaaaaa-1111'
  const repoAsk = modes({ list_refs: 'allow', push: 'ask', push_tag: 'ask' })

  it('push allow over a repository Ask is an extra, marked " +"', () => {
    const rules = { push: 'allow' }
    expect(sessionExtras(rules, repoAsk)).toEqual(['push'])
    expect(cellText(sessionCell(rules, repoAsk, 'push'))).toBe('Allow +')
    expect(cellText(sessionCell(rules, repoAsk, 'remote'))).toBe('Mixed +')
    expect(cellText(sessionCell(rules, repoAsk, 'push_tag'))).toBe('Ask')
    expect(extrasNote(1, { connected: true, confirmed: null })).toBe('1 extra: asked when you close this')
  })

  it.each([
    [
      'its action rule before its group rule',
      { remote: 'off', push: 'allow' },
      'push',
      { mode: 'allow', own: true, extra: true },
    ],
    ['a restriction is no extra', { remote: 'off' }, 'remote', { mode: 'off', own: true, extra: false }],
    ['no rule takes the result', {}, 'list_refs', { mode: 'allow', own: false, extra: false }],
    ['a read "ask" is off', { read: 'ask' }, 'read', { mode: 'off', own: true, extra: false }],
  ])('%s', (_, rules, key, cell) => {
    expect(sessionCell(rules, repoAsk, key)).toEqual(cell)
  })

  it.each([
    [0, { connected: true, confirmed: null }, null],
    [2, { connected: true, confirmed: true }, '2 extras: granted to this connection'],
    [1, { connected: true, confirmed: false }, '1 extra: refused for this connection'],
    [3, { connected: true, confirmed: null }, '3 extras: asked when you close this'],
    [1, { connected: false, confirmed: null }, '1 extra: asked when it connects'],
  ])('%i extras note', (n, col, note) => {
    expect(extrasNote(n, col)).toBe(note)
  })

  it('columns: rules here in the policy order, then connected, then added; each once', () => {
    const access = ACCESS({
      sessions: {
        s2: { label: 'two', lastSeen: 5, repos: { r: { push: 'off' } } },
        s9: { label: 'elsewhere', repos: { other: { push: 'off' } } },
        s1: { label: 'one', folder: '/w/api', lastSeen: 7, repos: { r: { fetch: 'allow' } } },
      },
    })
    const status = {
      enabled: true,
      agents: [
        { id: 1, label: 'Claude', session: 's1', confirmed: true },
        { id: 2, label: 'Other', session: ID },
      ],
    }
    const cols = sessionColumns(access, status, 'r', [ID, 's9', 'bbbbbbbbbbbb'])
    expect(cols.map((c) => [c.session, c.label, c.connected, c.confirmed])).toEqual([
      ['s2', 'two', false, null],
      ['s1', 'Claude', true, true],
      [ID, 'Other', true, null],
      ['s9', 'elsewhere', false, null],
      ['bbbbbbbbbbbb', 'bbbbbbbb', false, null],
    ])
    expect(cols[1]).toMatchObject({ rules: { fetch: 'allow' }, remembered: true })
    expect(cols[3]).toMatchObject({ rules: {}, remembered: false })
    expect(addableSessions(access, cols.slice(0, 3))).toEqual([{ session: 's9', text: 'elsewhere — s9' }])
  })

  it('asks on close only when session rules changed and a connected, unconfirmed session has extras', () => {
    const extra = { session: 's', connected: true, confirmed: null, rules: { push: 'allow' } }
    expect(confirmOnClose(true, [extra], repoAsk)).toBe(true)
    expect(confirmOnClose(false, [extra], repoAsk)).toBe(false)
    expect(confirmOnClose(true, [{ ...extra, confirmed: true }], repoAsk)).toBe(false)
    expect(confirmOnClose(true, [{ ...extra, connected: false }], repoAsk)).toBe(false)
    expect(confirmOnClose(true, [{ ...extra, rules: { push: 'off' } }], repoAsk)).toBe(false)
  })
})
