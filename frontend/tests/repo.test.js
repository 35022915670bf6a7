import { describe, expect, it } from 'vitest'
import { DIVIDER } from '../src/frame/menu.js'
import { fetchSummaryText } from '../src/stores/lines.js'
import { createFeed, noMarks } from '../src/repo/feed.js'
import {
  appendPage,
  checkNote,
  checkoutNote,
  dismissAnswer,
  dragWidth,
  filterWait,
  lfsFollowUp,
  lfsNotice,
  mergeState,
  pushBlocked,
  questionTitle,
  resolveRoute,
  sameFilter,
  submoduleFollowUp,
  syncButtons,
} from '../src/repo/screen.js'
import { targetName } from '../src/repo/dialogs.js'
import {
  chipGroups,
  commitMenu,
  contextText,
  fieldTime,
  ghostChip,
  graphWidth,
  matchingText,
  rowEdges,
  rowWindow,
  scrollFor,
  stepSelection,
  timeField,
  wantsMore,
} from '../src/repo/graph.js'

const ENTRY = {
  id: 'r1',
  profileId: 'p1',
  projectId: null,
  name: 'app',
  path: '/src/app',
  sshKeyPath: null,
  useAgent: null,
  alwaysMergeCommit: null,
  git: {},
}
const find = (id) => (id === 'r1' ? ENTRY : null)

describe('the route names a repository', () => {
  it('builds the record of a repository of another machine from its address', () => {
    const cases = [
      ['git@h:team/app.git', 'app'],
      ['ssh://h/x/app.git', 'app'],
      ['https://h/x/tool', 'tool'],
      ['h:', 'h:'], // the cut leaves nothing: the whole address
      ['https://h/x/', 'https://h/x/'],
      ['app.git', 'app'],
    ]
    for (const [address, name] of cases) {
      const r = resolveRoute(`fleet:m1:${encodeURIComponent(address)}`, {}, find)
      expect(r.repo.name, address).toBe(name)
      expect(r.machine).toBe('m1')
      expect(r.address).toBe(address)
      expect(r.repo.path).toBe(`fleet://m1/${encodeURIComponent(address)}`)
      expect(r.repo).toMatchObject({
        profileId: '',
        projectId: null,
        sshKeyPath: null,
        useAgent: null,
        alwaysMergeCommit: null,
        git: {},
      })
    }
  })

  it('names nothing for a bad escape, an id not in the library or a machine with a colon', () => {
    expect(resolveRoute('fleet:m1:%zz', {}, find)).toBeNull()
    expect(resolveRoute('fleet:m1:app%E0%A4', {}, find)).toBeNull()
    expect(resolveRoute('r2', {}, find)).toBeNull()
    expect(resolveRoute('fleet:m1', {}, find)).toBeNull()
  })

  it('works in the worktree or submodule folder of `wt` under the same entry', () => {
    const cases = [
      [{}, '/src/app', null],
      [{ wt: '' }, '/src/app', null],
      [{ wt: '/src/app-side' }, '/src/app-side', null],
      [{ wt: '/src/app/lib/core', sub: 'lib/core' }, '/src/app/lib/core', 'lib/core'],
      [{ wt: ['/a', '/b'] }, '/src/app', null],
    ]
    for (const [query, path, sub] of cases) {
      const r = resolveRoute('r1', query, find)
      expect(r.repo.path, JSON.stringify(query)).toBe(path)
      expect(r.repo.id).toBe('r1')
      expect(r.sub).toBe(sub)
      expect(r.mainPath).toBe('/src/app')
    }
  })
})

const row = (name, local, cells = []) => ({ name, local, cells, containedIn: null, base: null, notInBase: 0 })
const local = (upstreamState, { upstream = 'origin/main', ahead = 0, behind = 0, unpublished = 0 } = {}) => ({
  isHead: true,
  upstream: upstreamState === 'none' ? null : upstream,
  upstreamState,
  ahead,
  behind,
  unpublished,
  heldBy: [],
  worktree: null,
})
const snap = (rows, extra = {}) => ({
  currentBranch: 'main',
  head: 'abc1234def',
  detached: false,
  rows,
  remotes: [{ name: 'origin' }],
  tagRows: [],
  worktrees: [],
  ...extra,
})

describe('the sync buttons', () => {
  it('follow the checked-out branch and what it tracks', () => {
    const cases = [
      // upstream state, counts, [pull enabled, title, pill], [push title, pill]
      [
        'tracked',
        { ahead: 2, behind: 3 },
        [true, 'Fetch origin/main and fast-forward main to it', 3],
        ['Push main to origin/main', 2],
      ],
      [
        'tracked',
        {},
        [true, 'Fetch origin/main and fast-forward main to it', null],
        ['Push main to origin/main', null],
      ],
      [
        'gone',
        { behind: 4, unpublished: 1 },
        [true, 'Fetch origin/main and fast-forward main to it', null],
        ['Push main to origin/main', 1],
      ],
      [
        'remote_missing',
        { unpublished: 5 },
        [false, "main doesn't track anything: Push publishes it", null],
        ['Push main (publish it)', 5],
      ],
      [
        'none',
        { unpublished: 2 },
        [false, "main doesn't track anything: Push publishes it", null],
        ['Push main (publish it)', 2],
      ],
      // not measured: read as 0
      [
        'none',
        { unpublished: null },
        [false, "main doesn't track anything: Push publishes it", null],
        ['Push main (publish it)', null],
      ],
    ]
    for (const [state, counts, pull, push] of cases) {
      const b = syncButtons(snap([row('main', local(state, counts))]), false)
      expect([b.pull.enabled, b.pull.title, b.pull.pill], state).toEqual(pull)
      expect([b.push.enabled, b.push.title, b.push.pill], state).toEqual([true, ...push])
    }
  })

  it('says what to do without a checked-out branch, and are all off while a job runs', () => {
    for (const s of [snap([], { detached: true, currentBranch: null }), snap([row('main', null)])]) {
      const b = syncButtons(s, false)
      expect([b.pull.enabled, b.pull.title]).toEqual([false, 'Check out a branch to pull it'])
      expect([b.push.enabled, b.push.title]).toEqual([false, 'Check out a branch to push it'])
    }
    const busy = syncButtons(snap([row('main', local('tracked'))]), true)
    expect(Object.values(busy).map((x) => x.enabled)).toEqual([false, false, false, false])
    expect(syncButtons(null, false).fetch.enabled).toBe(false)
  })

  it('count for Pull all the tracking branches that are only behind', () => {
    const rows = [
      row('main', local('tracked', { behind: 2 })),
      row('dev', { ...local('tracked', { behind: 1, ahead: 1 }), isHead: false }),
      row('old', { ...local('gone', { behind: 4 }), isHead: false }),
      row('fix', { ...local('tracked', { behind: 7 }), isHead: false }),
    ]
    const b = syncButtons(snap(rows), false)
    expect(b.pullAll).toEqual({
      enabled: true,
      title:
        'Pull all branches: fetch, then fast-forward every branch that is only behind what it tracks (2 as last fetched)',
      pill: 2,
    })
    expect(syncButtons(snap([row('main', local('gone'))]), false).pullAll).toEqual({
      enabled: false,
      title: 'No branch here tracks anything',
      pill: null,
    })
  })
})

describe('questions of jobs', () => {
  it('are titled by kind, for an agent and upper-cased first', () => {
    const cases = [
      [{ kind: 'passphrase', keyPath: '/k' }, false, 'Unlock the SSH key'],
      [{ kind: 'passphrase', keyPath: '/k' }, true, 'For an agent: unlock the SSH key'],
      [{ kind: 'trust_host', host: 'git.example', situation: 'new_host' }, false, 'Trust this server?'],
      [{ kind: 'trust_host', host: 'git.example', situation: 'changed' }, false, "Git.example's host key changed"],
      [
        { kind: 'trust_host', host: 'git.example', situation: 'changed' },
        true,
        "For an agent: git.example's host key changed",
      ],
    ]
    for (const [q, agent, title] of cases) expect(questionTitle(q, agent)).toBe(title)
  })

  it('closing one answers an empty passphrase or no trust', () => {
    expect(dismissAnswer({ kind: 'passphrase' })).toEqual({ kind: 'passphrase', passphrase: '' })
    expect(dismissAnswer({ kind: 'trust_host' })).toEqual({ kind: 'trust_host', trust: false })
  })
})

describe('notes', () => {
  it('of a checkout', () => {
    const o = (x) => ({ branch: null, head: 'abcdef1234', created: false, unchanged: false, note: null, ...x })
    const cases = [
      [o({ branch: 'main', unchanged: true }), 'Already on main.'],
      [o({ unchanged: true }), 'Already at abcdef1.'],
      [o({ branch: 'dev', created: true }), 'Switched to a new branch dev, tracking its remote.'],
      [o({ branch: 'dev' }), 'Switched to dev.'],
      [o({}), 'Checked out abcdef1 — HEAD is detached, not on any branch.'],
      [o({ branch: 'dev', note: 'Its submodules were updated.' }), 'Switched to dev. Its submodules were updated.'],
    ]
    for (const [outcome, text] of cases) expect(checkoutNote(outcome)).toBe(text)
    expect(
      [
        { kind: 'commit', id: 'refs/tags/v1' },
        { kind: 'commit', id: 'refs/heads/x/y' },
        { kind: 'commit', id: 'abcdef1234' },
        { kind: 'remote', name: 'origin/dev' },
      ].map(targetName),
    ).toEqual(['v1', 'x/y', 'abcdef1', 'origin/dev'])
  })

  it('of a check of the remotes', () => {
    const deleted = (n) =>
      Array.from({ length: n }, (_, i) => row(`b${i}`, null, [{ state: 'present', deletedOnServer: true }]))
    const tag = (state) => ({ name: 't', commit: 'c', cells: [{ state }] })
    const cases = [
      [null, [], [], 'Checked the remotes: every branch here still exists on the server.'],
      ['origin', deleted(1), [], 'Checked origin: 1 branch deleted on the server, marked in the branch list.'],
      [
        null,
        deleted(2),
        [tag('missing')],
        'Checked the remotes: 2 branches deleted on the server, marked in the branch list; 1 tag missing or different there.',
      ],
      [
        'up',
        [],
        [tag('different'), tag('missing'), tag('same')],
        'Checked up: every branch here still exists on the server; 2 tags missing or different there.',
      ],
    ]
    for (const [remote, rows, tagRows, text] of cases) expect(checkNote(remote, { rows, tagRows })).toBe(text)
  })

  it('of banners', () => {
    expect(lfsNotice({ state: 'files', stubs: 1, total: 1 })).toBe(
      "1 of 1 Git LFS file isn't downloaded: it is a stub on disk.",
    )
    expect(lfsNotice({ state: 'files', stubs: 2, total: 5 })).toBe(
      "2 of 5 Git LFS files aren't downloaded: they are stubs on disk.",
    )
    expect(lfsNotice({ state: 'files', stubs: 0, total: 5 })).toBeNull()
    expect(lfsNotice({ state: 'none', stubs: 3, total: 3 })).toBeNull()
    const subs = [{ path: 'lib/core' }]
    expect(pushBlocked("lib/core at 1234abc isn't on its server yet: push it first", subs)).toBe('lib/core')
    expect(pushBlocked("lib/other at 1234abc isn't on its server yet", subs)).toBeNull()
    expect(pushBlocked("refused: lib/core at 1234abc isn't on its server yet", subs)).toBeNull()
    expect(mergeState({ source: 'dev', target: null }, ['a', 'b'])).toEqual({
      source: 'dev',
      target: 'HEAD',
      rest: '2 files with conflicts.',
    })
    expect(mergeState({ source: 'dev', target: 'main' }, [])).toEqual({
      source: 'dev',
      target: 'main',
      rest: 'all resolved: commit to finish it.',
    })
  })
})

describe('the status log feed', () => {
  function feedOf(queued = []) {
    const list = { entries: [] }
    const current = noMarks()
    const appended = []
    const feed = createFeed(list, current, {
      takeCommands: () => queued.splice(0),
      logAppend: async (kind, text, commands) => {
        appended.push({ kind, text, commands })
        return { id: 100 + appended.length }
      },
    })
    return { list, current, appended, feed }
  }

  it('writes notes with the queued commands and their kind, errors without, and stores the entry id', async () => {
    const f = feedOf(['git fetch origin'])
    f.feed.line('note', 'Nothing to commit.')
    f.feed.line('fetch', 'Fetched — 1 new commit')
    f.feed.line('error', 'refused')
    f.feed.line('note', 'No branch moved.')
    f.feed.line('note', 'Notes were merged.')
    await new Promise((r) => setTimeout(r))
    expect(f.appended).toEqual([
      { kind: 'info', text: 'Nothing to commit.', commands: ['git fetch origin'] },
      { kind: 'success', text: 'Fetched — 1 new commit', commands: [] },
      { kind: 'error', text: 'refused', commands: [] },
      { kind: 'info', text: 'No branch moved.', commands: [] },
      { kind: 'success', text: 'Notes were merged.', commands: [] },
    ])
    expect(f.list.entries.map((l) => [l.source, l.key])).toEqual([
      ['note', 101],
      ['fetch', 102],
      ['error', 103],
      ['note', 104],
      ['note', 105],
    ])
    expect(f.current.error).toBe(f.list.entries[2].id)
    expect(f.current.note).toBe(f.list.entries[4].id)
  })

  it('lets a progress text replace only a last progress line, and never stores it', async () => {
    const f = feedOf()
    f.feed.progress('Receiving 10%')
    f.feed.progress('Receiving 50%')
    expect(f.list.entries.map((l) => l.text)).toEqual(['Receiving 50%'])
    f.feed.line('note', 'Pulled.')
    f.feed.progress('Resolving')
    expect(f.list.entries.map((l) => [l.kind, l.text])).toEqual([
      ['success', 'Pulled.'],
      ['progress', 'Resolving'],
    ])
    expect(f.current.progress).toBe(f.list.entries[1].id)
    f.feed.progress(null)
    expect(f.list.entries.map((l) => l.text)).toEqual(['Pulled.'])
    expect(f.current.progress).toBeNull()
    await new Promise((r) => setTimeout(r))
    expect(f.appended.map((a) => a.text)).toEqual(['Pulled.'])
  })
})

describe('reading the log', () => {
  it('waits 250 ms only when the author alone changed, and compares authors trimmed', () => {
    const screen = { author: 'ada', since: null, until: null }
    const cases = [
      [{ author: 'adam', since: null, until: null }, 250],
      [{ author: null, since: null, until: null }, 250],
      [{ author: 'ada', since: 100, until: null }, 0],
      [{ author: 'bob', since: null, until: 200 }, 0],
    ]
    for (const [edited, wait] of cases) expect(filterWait(edited, screen), JSON.stringify(edited)).toBe(wait)
    expect(sameFilter({ author: ' ada ', since: null, until: null }, screen)).toBe(true)
    expect(sameFilter({ author: '  ', since: null, until: null }, { author: null, since: null, until: null })).toBe(
      true,
    )
    expect(sameFilter({ author: 'Ada', since: null, until: null }, screen)).toBe(false)
  })

  it('appends more rows only to the page they were asked for', () => {
    const first = { rows: [{ id: 'a' }], laneCount: 3, hasMore: true }
    const more = { rows: [{ id: 'b' }], laneCount: 2, hasMore: false }
    expect(appendPage(first, first, more)).toEqual({ rows: [{ id: 'a' }, { id: 'b' }], laneCount: 3, hasMore: false })
    const replaced = { rows: [{ id: 'x' }], laneCount: 1, hasMore: true }
    expect(appendPage(first, replaced, more)).toBeNull()
    expect(appendPage(first, null, more)).toBeNull()
  })

  it('starts the follow-ups once per pair and per set', () => {
    const lfs = { state: 'files', stubs: 2, total: 4 }
    expect(lfsFollowUp(lfs, 'h1', null)).toBe('h1:2')
    expect(lfsFollowUp(lfs, 'h1', 'h1:2')).toBeNull()
    expect(lfsFollowUp({ ...lfs, stubs: 1 }, 'h1', 'h1:2')).toBe('h1:1')
    expect(lfsFollowUp({ ...lfs, stubs: 0 }, 'h2', 'h1:2')).toBeNull()
    const before = [
      { path: 'a', state: 'in_sync', recorded: 'r1', checkedOut: 'r1' },
      { path: 'b', state: 'in_sync', recorded: 'q1', checkedOut: 'q1' },
      { path: 'c', state: 'moved', recorded: 's1', checkedOut: 's0' },
    ]
    const now = [
      { path: 'a', state: 'moved', recorded: 'r2', checkedOut: 'r1' }, // the parent moved it
      { path: 'b', state: 'moved', recorded: 'q1', checkedOut: 'q2' }, // moved inside: left alone
      { path: 'c', state: 'moved', recorded: 's2', checkedOut: 's0' }, // was not in sync
    ]
    const update = submoduleFollowUp(before, now, null)
    expect(update).toEqual({ paths: ['a'], key: 'a@r2' })
    expect(submoduleFollowUp(before, now, update.key)).toBeNull()
    expect(submoduleFollowUp([], now, null)).toBeNull()
  })
})

describe('panel and column drags', () => {
  it('divide the travel by the zoom and keep the bounds', () => {
    const cases = [
      ['refs', 280, 100, 1, 380],
      ['refs', 280, 100, 2, 330],
      ['refs', 280, 400, 1, 420],
      ['refs', 280, -400, 1, 140],
      ['detail', 400, 100, 1, 300],
      ['detail', 400, -100, 1.25, 480],
      ['detail', 400, 500, 1, 260],
      ['detail', 400, -800, 1, 760],
    ]
    for (const [which, start, travel, zoom, width] of cases)
      expect(dragWidth(which, start, travel, zoom), `${which} ${travel} ${zoom}`).toBe(width)
  })
})

describe('the graph', () => {
  it('is 28 px for one lane and 22 more per lane', () => {
    expect([0, 1, 2, 4].map(graphWidth)).toEqual([28, 28, 50, 94])
  })

  it('draws straight lines on the node lane and curves with the control point above the other lane', () => {
    const edges = rowEdges({ lane: 1, through: [0], incoming: [1, 2], outgoing: [0, 1], parents: ['p', 'q'] })
    expect(edges).toEqual([
      { d: 'M14 0L14 28', lane: 0 },
      { d: 'M36 0L36 14', lane: 1 },
      { d: 'M58 0Q58 14 36 14', lane: 2 },
      { d: 'M36 14Q14 14 14 28', lane: 0 },
      { d: 'M36 14L36 28', lane: 1 },
    ])
  })

  it('draws the visible rows and 12 more either side, and asks for more 150 rows before the end', () => {
    const cases = [
      // scroll, height, rows, wip row → first, end
      [0, 800, 500, false, 0, 40],
      [0, 800, 500, true, 0, 39],
      [2800, 800, 500, false, 87, 140],
      [2800, 800, 500, true, 86, 139],
      [0, 800, 10, false, 0, 10],
      [0, 800, 0, false, 0, 0],
    ]
    for (const [t, h, n, wip, first, end] of cases)
      expect(rowWindow(t, h, n, wip), `${t} ${wip}`).toEqual({ first, end })
    expect(wantsMore(349, 500, true)).toBe(false)
    expect(wantsMore(350, 500, true)).toBe(true)
    expect(wantsMore(500, 500, false)).toBe(false)
  })

  it('keeps the selection in view and steps it with the arrows within the ends', () => {
    expect(scrollFor(0, 0, 600, false)).toBeNull()
    expect(scrollFor(100, 0, 600, false)).toBe(26 + 2800 + 28 - 600)
    expect(scrollFor(10, 2000, 600, true)).toBe(26 + 28 + 280 - 26)
    const rows = [{ id: 'a' }, { id: 'b' }]
    const cases = [
      ['wip', true, -1, 'wip'],
      ['wip', true, 1, 'a'],
      ['a', true, -1, 'wip'],
      ['a', false, -1, 'a'],
      ['b', true, 1, 'b'],
      ['gone', false, 1, 'a'],
    ]
    for (const [from, wip, step, to] of cases) expect(stepSelection(from, rows, wip, step), `${from} ${step}`).toBe(to)
  })

  it('reads the filter fields in local time, "To" through the minute\'s last second', () => {
    const since = fieldTime('2024-03-05T10:07')
    expect(since).toBe(new Date(2024, 2, 5, 10, 7).getTime() / 1000)
    expect(fieldTime('2024-03-05T10:07', true)).toBe(since + 59)
    expect(timeField(since)).toBe('2024-03-05T10:07')
    for (const bad of ['', '2024-02-30T10:00', 'yesterday', null]) expect(fieldTime(bad), String(bad)).toBeNull()
    expect(matchingText({ rows: [1, 2], hasMore: true })).toBe('2 matching+')
    expect(matchingText({ rows: [1], hasMore: false })).toBe('1 matching')
  })
})

describe('chip groups', () => {
  const remotes = [
    { name: 'origin', checkedAt: null },
    { name: 'upstream', checkedAt: null },
    { name: 'up', checkedAt: null },
  ]
  const branchRows = [
    row('main', local('tracked')),
    row('topic', null, [{ state: 'present', refName: 'origin/topic', deletedOnServer: true }]),
  ]

  it('joins main, origin/main and upstream/main into one chip, the lower remote index first', () => {
    const [g] = chipGroups(
      [
        { name: 'upstream/main', kind: 'remote' },
        { name: 'main', kind: 'local' },
        { name: 'origin/main', kind: 'remote' },
      ],
      { remotes, branchRows, headBranch: 'main' },
    )
    expect(g).toMatchObject({
      key: 'b:main',
      kind: 'branch',
      name: 'main',
      local: true,
      head: true,
      refs: ['main', 'origin/main', 'upstream/main'],
      primary: 'main',
      target: { kind: 'branch', name: 'main' },
      title: 'main here: on this machine, checked out; origin/main; upstream/main. Double-click to switch to it.',
    })
    expect(g.remotes.map((r) => [r.remote, r.index])).toEqual([
      ['origin', 0],
      ['upstream', 1],
    ])
  })

  it('splits by the longest remote name, else at the first "/", and orders head, local, remote-only, tags', () => {
    const groups = chipGroups(
      [
        { name: 'v1', kind: 'tag' },
        { name: 'fork/feature/x', kind: 'remote' },
        { name: 'upstream/dev', kind: 'remote' },
        { name: 'dev', kind: 'local' },
        { name: 'origin/topic', kind: 'remote' },
        { name: 'main', kind: 'local' },
      ],
      { remotes, branchRows, headBranch: 'main' },
    )
    expect(groups.map((g) => g.key)).toEqual(['b:main', 'b:dev', 'b:feature/x', 'b:topic', 't:v1'])
    const fork = groups[2]
    expect(fork.remotes).toEqual([{ remote: 'fork', index: -1, ref: 'fork/feature/x', deleted: false }])
    expect(fork.target).toEqual({ kind: 'remote', name: 'fork/feature/x' })
    expect(fork.title).toBe('feature/x here: fork/feature/x. Double-click to check it out.')
    expect(groups[1].remotes[0]).toMatchObject({ remote: 'upstream', index: 1 })
    expect(groups[3].title).toBe(
      'topic here: origin/topic: deleted on the server (never checked). Double-click to check it out.',
    )
  })

  it('gives a tag its remote cells and their titles', () => {
    const tagRows = [
      {
        name: 'v1',
        commit: 'c',
        cells: [
          { state: 'same', serverCommit: 'c' },
          { state: 'different', serverCommit: 'abcdef999' },
          { state: 'unchecked', serverCommit: null },
        ],
      },
    ]
    const [g] = chipGroups([{ name: 'v1', kind: 'tag' }], { remotes, tagRows })
    expect(g.tagRemotes).toEqual([
      { remote: 'origin', index: 0, state: 'same' },
      { remote: 'upstream', index: 1, state: 'different' },
    ])
    expect(g.target).toEqual({ kind: 'commit', id: 'refs/tags/v1' })
    expect(g.title).toBe(
      'Tag v1. origin: has v1 (never checked). upstream: has a tag v1 on another commit, abcdef9 (never checked). Pushing would be refused. ' +
        'up: tags not checked yet — a fetch or Check remotes lists them. Double-click to check it out (detached).',
    )
  })
})

describe('the hover context', () => {
  const label = (name, kind = 'local') => ({ name, kind })
  const ctx = (x) => ({ onLineOf: [], merged: [], containedIn: [], ...x })

  it('reads as lines', () => {
    expect(contextText(ctx({}))).toBe('On no branch')
    expect(
      contextText(
        ctx({
          onLineOf: [label('main'), label('origin/main', 'remote')],
          merged: [{ merge: 'm', shortId: 'abc1234', summary: 'Merge dev', into: [label('main'), label('rel')] }],
          containedIn: [label('main'), label('rel')],
        }),
      ),
    ).toBe(
      'On the first-parent line of: main, origin/main\nMerged into main, rel by abc1234 "Merge dev"\nIn: main, rel',
    )
  })

  it('gives a ghost chip of the line, else of the merge, else none', () => {
    const refs = { remotes: [{ name: 'origin' }] }
    const line = ghostChip(ctx({ onLineOf: [label('main'), label('origin/main', 'remote'), label('dev')] }), refs)
    expect([line.kind, line.group.name, line.more]).toEqual(['line', 'main', 1])
    const merged = ghostChip(ctx({ merged: [{ into: [label('rel')] }, { into: [label('main')] }] }), refs)
    expect([merged.kind, merged.group.name, merged.more]).toEqual(['merged', 'rel', 1])
    expect(ghostChip(ctx({ containedIn: [label('x')] }), refs)).toEqual({ kind: 'none', group: null, more: 0 })
  })
})

describe('the commit menu', () => {
  const ctx = (x) => ({
    head: 'h',
    headName: 'main',
    headBranch: 'main',
    headUnpublished: true,
    detachedAt: null,
    ...x,
  })
  const labels = (items) =>
    items.map((i) => (i === DIVIDER ? '—' : typeof i.disabled === 'string' ? `${i.label} (off)` : i.label))
  const act = new Proxy({}, { get: (_, name) => (name === 'hidden' ? undefined : () => {}) })
  const commit = (id, parents) => ({ id, shortId: id.slice(0, 7), summary: 's', parents })

  it('offers Cancel only on the HEAD commit of a branch with unpublished commits and a parent', () => {
    const cases = [
      [commit('h', ['p']), ctx({}), true],
      [commit('h', []), ctx({}), false],
      [commit('h', ['p']), ctx({ headUnpublished: false }), false],
      [commit('h', ['p']), ctx({ headBranch: null, headName: 'HEAD', detachedAt: 'h' }), false],
      [commit('x', ['p']), ctx({}), false],
    ]
    for (const [r, c, offered] of cases)
      expect(labels(commitMenu(r, c, act)).includes('Cancel this commit'), JSON.stringify([r, c])).toBe(offered)
  })

  it('gives a merge commit its reason and leaves out what HEAD already is', () => {
    const create = ['New branch here…', 'New tag here…', 'New worktree here…', '—']
    expect(labels(commitMenu(commit('m', ['a', 'b']), ctx({}), act))).toEqual([
      'Check out this commit (detached)',
      '—',
      ...create,
      'Cherry-pick into main (off)',
      'Revert this commit (off)',
      'Reset main here',
      '—',
      'Copy',
    ])
    const items = commitMenu(commit('m', ['a', 'b']), ctx({}), act)
    expect(items[6].disabled).toBe(
      "A merge commit: that needs choosing which parent to compare with, which isn't supported yet",
    )
    expect(
      labels(
        commitMenu(
          commit('h', ['p']),
          ctx({ headBranch: null, headName: 'HEAD', detachedAt: 'h', headUnpublished: false }),
          act,
        ),
      ),
    ).toEqual([...create, 'Revert this commit', '—', 'Copy'])
    expect(labels(commitMenu(commit('r', []), ctx({ head: null }), act))).toEqual([
      'Check out this commit (detached)',
      '—',
      ...create,
      'Copy',
    ])
  })

  it('resets the checked-out branch here in the three modes, and starts branches, tags and worktrees at the commit', () => {
    const calls = []
    const rec = new Proxy(
      {},
      { get: (_, name) => (name === 'hidden' ? undefined : (...args) => calls.push([name, ...args])) },
    )
    const items = commitMenu(commit('c0ffee', ['p']), ctx({ headName: 'HEAD', headBranch: null }), rec)
    const reset = items.find((i) => i.label === 'Reset HEAD here')
    expect(reset.children.map((c) => [c.label, !!c.danger])).toEqual([
      ['Soft: keep the changes staged', false],
      ['Mixed: keep the changes in the files', false],
      ['Hard: discard the changes…', true],
    ])
    for (const c of reset.children) c.run()
    for (const label of ['New branch here…', 'New tag here…', 'New worktree here…'])
      items.find((i) => i.label === label).run()
    expect(calls).toEqual([
      ['reset', 'c0ffee', 'soft'],
      ['reset', 'c0ffee', 'mixed'],
      ['reset', 'c0ffee', 'hard'],
      ['create', 'branch', 'c0ffee'],
      ['create', 'tag', 'c0ffee'],
      ['newWorktree', null, 'c0ffee'],
    ])
  })

  it('copies the full id, the short one and the summary with their labels', () => {
    const copied = []
    const items = commitMenu(commit('abcdef123456', ['p']), ctx({}), {
      copy: (text, what) => copied.push([text, what]),
    })
    for (const c of items.at(-1).children) c.run()
    expect(copied).toEqual([
      ['abcdef123456', 'commit SHA'],
      ['abcdef1', 'short SHA'],
      ['s', 'summary'],
    ])
  })
})

it('a fetch note reads from the summary', () => {
  expect(fetchSummaryText({ newCommits: 1, newRefs: [], updatedRefs: ['origin/main'], deletedRefs: [] })).toBe(
    'Fetched — 1 new commit · moved: origin/main',
  )
})
