import { describe, expect, it } from 'vitest'
import { libraryTree } from '../src/stores/library.js'
import {
  effectiveScope,
  filterTree,
  needsAttention,
  pullResult,
  pullRows,
  repositoriesInView,
  scopeTitle,
  statusChips,
  validDrop,
  worktreeName,
} from '../src/library/tree.js'
import { commandRows, dragHeight, shownTab, withDays } from '../src/library/logPanel.js'
import { appendLine, LINE_CAP } from '../src/stores/lines.js'

const clean = {
  currentBranch: 'main',
  upstream: 'origin/main',
  changedFiles: 0,
  ahead: 0,
  behind: 0,
  unpushedBranches: 0,
  submodulesOut: 0,
}
const state = (over = {}) => ({
  status: null,
  statusError: null,
  fetching: false,
  checking: false,
  syncing: false,
  progress: null,
  lastFetch: null,
  lastSync: null,
  ...over,
})
const repo = (id, profileId, projectId = null, name = id) => ({
  id,
  profileId,
  projectId,
  name,
  path: `/w/${name}`,
  sshKeyPath: null,
  useAgent: null,
})

// Work: project Billing {ledger on "feature/tax", invoices}, direct tools; Home: empty.
const library = {
  profiles: [
    { id: 'work', name: 'Work' },
    { id: 'home', name: 'Home' },
  ],
  projects: [
    { id: 'billing', profileId: 'work', name: 'Billing' },
    { id: 'empty', profileId: 'work', name: 'Empty' },
  ],
  repos: [repo('ledger', 'work', 'billing'), repo('invoices', 'work', 'billing'), repo('tools', 'work')],
  git: {},
}
const tree = libraryTree(library)
const states = {
  ledger: state({ status: { ...clean, currentBranch: 'feature/tax', changedFiles: 2 } }),
  invoices: state({ status: clean }),
  tools: state({ status: clean }),
}
const stateOf = (id) => states[id] ?? state()
const shape = (nodes) =>
  nodes.map((n) => [
    n.profile.id,
    n.projects.map((p) => [p.project.id, p.repos.map((r) => r.id)]),
    n.repos.map((r) => r.id),
  ])

describe('needs attention', () => {
  it.each([
    ['a clean status', state({ status: clean }), false],
    ['no status yet', state(), false],
    ['a failed read', state({ statusError: 'gone' }), true],
    ['a failed fetch', state({ status: clean, lastFetch: { error: 'denied' } }), true],
    ['changes', state({ status: { ...clean, changedFiles: 1 } }), true],
    ['commits to push', state({ status: { ...clean, ahead: 1 } }), true],
    ['commits to pull', state({ status: { ...clean, behind: 3 } }), true],
    ['unpushed branches', state({ status: { ...clean, unpushedBranches: 1 } }), true],
    ['submodules out of sync', state({ status: { ...clean, submodulesOut: 1 } }), true],
  ])('%s', (_, s, want) => expect(needsAttention(s)).toBe(want))
})

describe('the filtered tree and its title', () => {
  it.each([
    [
      'everything, empty projects and profiles kept',
      { kind: 'all' },
      '',
      [
        [
          'work',
          [
            ['billing', ['ledger', 'invoices']],
            ['empty', []],
          ],
          ['tools'],
        ],
        ['home', [], []],
      ],
      'All repositories',
    ],
    [
      'a branch name finds a repository inside a project; the rest drops',
      { kind: 'all' },
      '  TAX ',
      [['work', [['billing', ['ledger']]], []]],
      'All repositories',
    ],
    ['a path matches', { kind: 'all' }, '/w/tools', [['work', [], ['tools']]], 'All repositories'],
    [
      'attention keeps only what needs it',
      { kind: 'attention' },
      '',
      [['work', [['billing', ['ledger']]], []]],
      'Needs attention',
    ],
    ['a profile scope', { kind: 'profile', id: 'home' }, '', [['home', [], []]], 'Home'],
    [
      'a project scope shows its profile with that project alone',
      { kind: 'project', id: 'billing' },
      '',
      [['work', [['billing', ['ledger', 'invoices']]], []]],
      'Work › Billing',
    ],
    [
      'a deleted project acts as all',
      { kind: 'project', id: 'gone' },
      '',
      [
        [
          'work',
          [
            ['billing', ['ledger', 'invoices']],
            ['empty', []],
          ],
          ['tools'],
        ],
        ['home', [], []],
      ],
      'All repositories',
    ],
  ])('%s', (_, scope, search, want, title) => {
    expect(shape(filterTree(tree, library, scope, search, stateOf))).toEqual(want)
    expect(scopeTitle(library, scope)).toBe(title)
  })

  it('a nameless profile titles as "Profile"; an unknown kind is all', () => {
    const lib = { ...library, profiles: [{ id: 'x', name: '' }] }
    expect(scopeTitle(lib, { kind: 'profile', id: 'x' })).toBe('Profile')
    expect(effectiveScope(library, { kind: 'weird' })).toEqual({ kind: 'all' })
  })
})

describe('status chips', () => {
  const r = (id) => repo(id, 'work', null, id)
  const chipsOf = (ids, st, single = false) =>
    statusChips(ids.map(r), (id) => st[id], single).map((c) => [c.text, c.tone, c.tip])
  const fetched = (summary, error = null) => ({ at: 1, summary, error })
  const nothing = { newCommits: 0, newRefs: [], updatedRefs: [], deletedRefs: [] }

  it.each([
    [
      'a profile with one failure and nothing new',
      ['a', 'b'],
      {
        a: state({ lastFetch: fetched(nothing) }),
        b: state({ lastFetch: fetched(null, 'permission denied') }),
      },
      false,
      [['up to date · 1 failed', 'bad', 'b: permission denied']],
    ],
    [
      'a single repository whose fetch failed',
      ['a'],
      { a: state({ lastFetch: fetched(null, 'permission denied') }) },
      true,
      [['fetch failed', 'bad', 'a: permission denied']],
    ],
    [
      'new commits summed, moved refs listed',
      ['a', 'b'],
      {
        a: state({ lastFetch: fetched({ ...nothing, newCommits: 1 }) }),
        b: state({
          lastFetch: fetched({ ...nothing, newCommits: 2, newRefs: ['origin/x'], updatedRefs: ['origin/main'] }),
        }),
      },
      false,
      [['+3 new commits', 'news', 'new origin/x\nmoved origin/main']],
    ],
    [
      'one new commit',
      ['a'],
      { a: state({ lastFetch: fetched({ ...nothing, newCommits: 1 }) }) },
      true,
      [['+1 new commit', 'news', 'Nothing new on the remote']],
    ],
    [
      'refs moved without commits',
      ['a'],
      { a: state({ lastFetch: fetched({ ...nothing, updatedRefs: ['origin/dev'] }) }) },
      true,
      [['refs moved', 'quiet', 'moved origin/dev']],
    ],
    [
      "fetching a group, the last one's progress as the tip",
      ['a', 'b'],
      {
        a: state({ fetching: true, progress: 'Counting' }),
        b: state({ fetching: true, progress: 'Receiving' }),
      },
      false,
      [['fetching 2…', 'busy', 'Receiving']],
    ],
    [
      'unreadable in a group',
      ['a', 'b'],
      { a: state({ statusError: 'no such folder' }), b: state({ statusError: 'locked' }) },
      false,
      [['2 unreadable', 'bad', 'a: no such folder\nb: locked']],
    ],
    [
      'a group counts the repositories with changes, and sums the rest',
      ['a', 'b'],
      {
        a: state({ status: { ...clean, changedFiles: 4, ahead: 1, behind: 2 } }),
        b: state({ status: { ...clean, ahead: 1, unpushedBranches: 1, submodulesOut: 2 } }),
      },
      false,
      [
        ['1', 'plain', '1 repository with uncommitted changes'],
        ['↑2', 'plain', '2 commits to push on the checked-out branch'],
        ['↓2', 'plain', '2 commits to pull, as of the last fetch'],
        ['1', 'plain', '1 branch with unpushed commits'],
        ['2', 'plain', '2 submodules out of sync: moved, changed inside or not set up'],
      ],
    ],
    [
      'one repository counts its changed files',
      ['a'],
      { a: state({ status: { ...clean, changedFiles: 4 } }) },
      true,
      [['4', 'plain', '4 uncommitted changes']],
    ],
  ])('%s', (_, ids, st, single, want) => expect(chipsOf(ids, st, single)).toEqual(want))
})

describe('Pull all rows', () => {
  const rowsOf = (st) =>
    pullRows(
      Object.keys(st).map((id) => repo(id, 'work')),
      (id) => st[id],
    ).map((r) => [r.repo.id, r.pickable, r.note])

  it('says why each repository can or cannot be pulled', () => {
    expect(
      rowsOf({
        busy: state({ status: clean, syncing: true }),
        unread: state(),
        detached: state({ status: { ...clean, currentBranch: null } }),
        local: state({ status: { ...clean, upstream: null } }),
        diverged: state({ status: { ...clean, ahead: 2, behind: 1 } }),
        behind: state({ status: { ...clean, behind: 3, changedFiles: 1 } }),
        ahead: state({ status: { ...clean, ahead: 1, changedFiles: 2 } }),
        even: state({ status: clean }),
      }),
    ).toEqual([
      ['busy', false, 'busy: a fetch, push or pull is running'],
      ['unread', false, "couldn't be read"],
      ['detached', false, 'detached HEAD: no branch to pull'],
      ['local', false, "main doesn't track anything"],
      ['diverged', false, 'diverged from origin/main (2 here, 1 there): needs a merge'],
      ['behind', true, 'main: 3 behind origin/main; 1 uncommitted file, kept unless the pull would overwrite them'],
      ['ahead', true, 'main: 1 ahead of origin/main; 2 uncommitted files, kept unless the pull would overwrite them'],
      ['even', true, 'main: up to date with origin/main as last fetched'],
    ])
  })

  it.each([
    [
      'a pull finished before the start shows no result',
      state({ lastSync: { at: 99, message: 'Already up to date.', error: null } }),
      false,
      'Waiting…',
    ],
    [
      'a pull finished after the start shows its message',
      state({ lastSync: { at: 100, message: 'Pulled 2 commits.', error: null } }),
      false,
      'Pulled 2 commits.',
    ],
    [
      'or its error',
      state({ lastSync: { at: 150, message: null, error: 'not a fast-forward' } }),
      false,
      'not a fast-forward',
    ],
    ['a waiting question', state({ progress: null }), true, 'Waiting for the answer below…'],
    ['the progress text', state({ progress: 'Receiving objects' }), false, 'Receiving objects'],
  ])('%s', (_, s, waiting, want) => expect(pullResult(s, waiting, 100).text).toBe(want))
})

describe('drops and worktree names', () => {
  const projectDrag = { kind: 'project', id: 'billing', profileId: 'work', projectId: null }
  const repoDrag = { kind: 'repo', id: 'ledger', profileId: 'work', projectId: 'billing' }
  it.each([
    ['a project on its own profile', projectDrag, { profileId: 'work', projectId: null }, false],
    ['a project on another profile', projectDrag, { profileId: 'home', projectId: null }, true],
    ['a project on a project', projectDrag, { profileId: 'home', projectId: 'x' }, false],
    ['a repository on its own project', repoDrag, { profileId: 'work', projectId: 'billing' }, false],
    ['a repository out of its project to its profile', repoDrag, { profileId: 'work', projectId: null }, true],
    ['a repository to another profile', repoDrag, { profileId: 'home', projectId: null }, true],
    [
      'a direct repository on its own profile',
      { ...repoDrag, projectId: null },
      { profileId: 'work', projectId: null },
      false,
    ],
  ])('%s', (_, drag, target, want) => expect(validDrop(drag, target)).toBe(want))

  it.each([
    [{ path: '/w/app-wt/feature/', name: 'x' }, 'feature'],
    [{ path: 'C:\\work\\hotfix', name: 'x' }, 'hotfix'],
    [{ path: '/', name: 'named' }, 'named'],
    [{ path: '/', name: null }, '/'],
  ])('%j is %s', (wt, want) => expect(worktreeName(wt)).toBe(want))
})

describe('the repositories a first frame draws', () => {
  // The tree above at least heights: Work 0, Billing 28, ledger 56, invoices 84,
  // Empty 112 and its line to 160, tools 160, Home 188.
  // null: every repository the list draws is in view.
  it.each([
    ['a tall window: all', 1000, [], null],
    ['a row that starts in the room', 60, [], ['ledger']],
    ['a row that starts where the room ends', 56, [], []],
    ['after an empty project and its line', 161, [], null],
    ['up to that line', 160, [], ['ledger', 'invoices']],
    ['a folded project takes its head only', 105, ['billing'], null],
    ['a folded project, and a room that ends at the next row', 104, ['billing'], []],
    ['a folded profile: none of its own', 1000, ['work'], null],
  ])('%s', (_, room, folded, want) => {
    const ids = repositoriesInView(tree, new Set(folded), room)
    expect(ids && [...ids]).toEqual(want)
  })

  it('draws the rows of a long list down to the room only', () => {
    const many = libraryTree({
      profiles: [{ id: 'p', name: 'P' }],
      projects: [],
      repos: Array.from({ length: 50 }, (_, i) => repo(`r${i}`, 'p')),
      git: {},
    })
    // The head, then one row each 28 pixels: the 28th starts at 784 of 800.
    const ids = [...repositoriesInView(many, new Set(), 800)]
    expect(ids).toEqual(Array.from({ length: 28 }, (_, i) => `r${i}`))
  })
})

describe('the status log panel', () => {
  it.each([
    [
      'a drag of 2 px does not expand a collapsed panel',
      { pressHeight: 80, pressY: 500, y: 498, zoom: 1, innerHeight: 1000, expanded: false },
      null,
    ],
    ['3 px does', { pressHeight: 80, pressY: 500, y: 497, zoom: 1, innerHeight: 1000, expanded: false }, 83],
    [
      'above 70 % of the window it stops there',
      { pressHeight: 200, pressY: 900, y: 0, zoom: 1, innerHeight: 1000, expanded: true },
      700,
    ],
    ['never under 80', { pressHeight: 200, pressY: 100, y: 600, zoom: 1, innerHeight: 1000, expanded: true }, 80],
    ['divided by the zoom', { pressHeight: 300, pressY: 500, y: 400, zoom: 2, innerHeight: 1000, expanded: true }, 200],
    [
      'the limit divided by the zoom too',
      { pressHeight: 300, pressY: 900, y: 0, zoom: 2, innerHeight: 1000, expanded: true },
      350,
    ],
  ])('%s', (_, drag, want) => expect(dragHeight(drag)).toBe(want))

  it('collapsed, three commands are one row joined by " && "; expanded, a row each', () => {
    expect(commandRows(['git fetch', 'git merge', 'git push'], false)).toEqual(['git fetch && git merge && git push'])
    expect(commandRows(['git fetch', 'git push'], true)).toEqual(['git fetch', 'git push'])
    expect(commandRows([], false)).toEqual([])
  })

  it('a stored "repo" tab shows Agents without a repository', () => {
    expect(shownTab('repo', null)).toBe('agents')
    expect(shownTab('repo', 'r1')).toBe('repo')
    expect(shownTab('all', null)).toBe('all')
  })

  it("separates days: none before today's first line, one where the day changes, none for progress lines", () => {
    const now = new Date(2026, 5, 10, 12).getTime()
    const yesterday = new Date(2026, 5, 9, 23).getTime()
    const line = (id, time, kind = 'info') => ({ id, time, kind })
    const rows = withDays([line(1, yesterday), line(2, now), line(-1, now, 'progress')], now)
    expect(rows.map((r) => r.day ?? r.line.id)).toEqual(['Yesterday', 1, 'Today', 2, -1])
    expect(withDays([line(3, now)], now).map((r) => r.day ?? r.line.id)).toEqual([3])
  })

  it('a list at the cap drops its oldest line for a new one', () => {
    let lines = []
    for (let i = 0; i < LINE_CAP; i++) lines = appendLine(lines, { kind: 'info', source: 'note', text: `l${i}` })
    lines = appendLine(lines, { kind: 'info', source: 'note', text: 'newest' })
    expect(lines).toHaveLength(1000)
    expect([lines[0].text, lines.at(-1).text]).toEqual(['l1', 'newest'])
  })
})
