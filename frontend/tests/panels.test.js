// The side columns of the repository screen: ref texts, trees, selections,
// menus, ignore patterns, paths, the commit box and the list/diff split.
import { describe, expect, it, vi } from 'vitest'
import {
  askedText,
  baseCell,
  branchStatus,
  checkedText,
  countsCell,
  heldByText,
  localCell,
  lockText,
  remoteCell,
  remoteColor,
  shortAge,
  tagCell,
  upstreamSuffix,
} from '../src/repo/refs.js'
import {
  clickSelection,
  emptySelection,
  folderKeys,
  isPicked,
  treeRows,
  treeStep,
  PATH_SPLIT,
} from '../src/repo/trees.js'
import {
  BUSY,
  DIRTY,
  branchHeadingMenu,
  branchMenu,
  foldItems,
  tagHeadingMenu,
  keptBulkMenu,
  keptMenu,
  lockMenu,
  stashBulkMenu,
  stashMenu,
  remoteOnlyMenu,
  submoduleMenu,
  tagMenu,
} from '../src/repo/refMenus.js'
import { commitMenu } from '../src/repo/graph.js'
import {
  canCommit,
  changesMenu,
  commitButtonText,
  diffPrefix,
  escapePattern,
  fileMenu,
  folderMenu,
  fullPath,
  ignorePatterns,
  mergeFill,
  splitAt,
  splitMessage,
  splitRows,
  summaryCounter,
} from '../src/repo/changes.js'
import { parsePref } from '../src/frame/prefs.js'
import { rowWindow, scrollToShow } from '../src/repo/virtual.js'

const local = (o = {}) => ({
  isHead: false,
  upstream: 'origin/x',
  upstreamState: 'tracked',
  ahead: 0,
  behind: 0,
  unpublished: 0,
  heldBy: null,
  worktree: null,
  ...o,
})
const cell = (o = {}) => ({ state: 'tracked', refName: 'origin/x', deletedOnServer: false, ahead: 0, behind: 0, ...o })
const row = (o = {}) => ({ name: 'x', local: null, cells: [], containedIn: false, base: null, notInBase: 0, ...o })
const ORIGIN = { name: 'origin', defaultBranch: 'main', checkedAt: null }

describe('branch status, first matching case', () => {
  const cases = [
    [
      'remote only and deleted on the server: the deletion wins',
      row({ cells: [cell({ state: 'present', deletedOnServer: true, refName: 'origin/old' })] }),
      ['deleted on server', 'warn', "The last check didn't find it on the server; origin/old is what's left here."],
    ],
    [
      'remote only',
      row({ cells: [cell({ state: 'present', refName: 'origin/old' })] }),
      ['remote only', 'muted', 'Only on the remote. Double-click to check it out as a local branch.'],
    ],
    [
      'tracked, and its upstream cell deleted on the server: the deletion wins over in sync',
      row({ local: local(), cells: [cell({ deletedOnServer: true })] }),
      ['upstream deleted on server', 'warn', "Tracks origin/x, which the last check didn't find on the server."],
    ],
    [
      'a deleted cell that is not the tracked one leaves the row in sync',
      row({ local: local(), cells: [cell(), cell({ state: 'present', refName: 'backup/x', deletedOnServer: true })] }),
      ['in sync', 'muted', 'Same commit as origin/x'],
    ],
    ['in sync', row({ local: local(), cells: [cell()] }), ['in sync', 'muted', 'Same commit as origin/x']],
    [
      'ahead 2 held elsewhere, not behind: muted',
      row({ local: local({ ahead: 2, heldBy: ['a', 'b'] }) }),
      [
        '↑2',
        'muted',
        '2 ahead of, 0 behind origin/x. All 2 ahead are already on the server through other branches (a, b): pushing would only move origin/x, adding no commits.',
      ],
    ],
    [
      'held elsewhere and behind: plain, no names',
      row({ local: local({ ahead: 1, behind: 3, heldBy: [] }) }),
      [
        '↑1 ↓3',
        'plain',
        '1 ahead of, 3 behind origin/x. All 1 ahead are already on the server through other branches: pushing would only move origin/x, adding no commits.',
      ],
    ],
    [
      'five heldBy names',
      row({ local: local({ ahead: 1, heldBy: ['a', 'b', 'c', 'd', 'e'] }) }),
      ['↑1', 'muted', expect.stringContaining('(a, b, c and 2 more):')],
    ],
    ['behind only', row({ local: local({ behind: 4 }) }), ['↓4', 'plain', '0 ahead of, 4 behind origin/x.']],
    [
      'ahead 1,200, 5 unpublished',
      row({ local: local({ ahead: 1200, unpublished: 5 }) }),
      ['↑999+', 'plain', '999+ ahead of, 0 behind origin/x. 5 of them on no remote.'],
    ],
    [
      'upstream gone',
      row({ local: local({ upstreamState: 'gone' }) }),
      ['upstream gone', 'bad', 'Tracks origin/x, which no longer exists here (pruned or deleted).'],
    ],
    [
      'remote missing',
      row({ local: local({ upstream: 'old/x', upstreamState: 'remote_missing' }) }),
      ['remote missing', 'bad', "Tracks old/x, but that remote isn't configured any more."],
    ],
    [
      'tracking nothing with unpublished commits: before the namesake',
      row({
        local: local({ upstream: null, upstreamState: 'none', unpublished: 1 }),
        cells: [cell({ state: 'namesake' })],
      }),
      ['1 on no remote', 'warn', 'Not tracking anything; 1 commit on no remote branch.'],
    ],
    [
      'tracking nothing, 1,000 unpublished',
      row({ local: local({ upstream: null, upstreamState: 'none', unpublished: 1000 }) }),
      ['999+ on no remote', 'warn', 'Not tracking anything; 999+ commits on no remote branch.'],
    ],
    [
      'tracking nothing, a namesake',
      row({ local: local({ upstream: null, upstreamState: 'none' }), cells: [cell({ state: 'namesake' })] }),
      ['not tracked', 'warn', "origin/x exists, but x doesn't track it. Every commit is on a remote."],
    ],
    [
      'tracking nothing',
      row({ local: local({ upstream: null, upstreamState: 'none' }) }),
      ['not tracked', 'muted', 'Not tracking anything. Every commit is on a remote branch.'],
    ],
  ]
  it.each(cases)('%s', (_, r, [text, tone, title]) => {
    expect(branchStatus(r)).toEqual({ text, tone, title })
  })

  it('heldBy: up to three names, then how many more', () => {
    expect(heldByText(['a'])).toBe('a')
    expect(heldByText(['a', 'b', 'c'])).toBe('a, b, c')
    expect(heldByText(['a', 'b', 'c', 'd', 'e'])).toBe('a, b, c and 2 more')
  })
})

describe('cells of a branch row', () => {
  const t = new Date(2026, 2, 4, 5, 6).getTime() / 1000
  const checked = { ...ORIGIN, checkedAt: t }

  it('checked text with and without a check time', () => {
    expect(checkedText(checked)).toBe('checked 2026-03-04 05:06')
    expect(checkedText(ORIGIN)).toBe('never checked')
  })

  it.each([
    [
      'deleted on the server',
      cell({ deletedOnServer: true }),
      checked,
      ['cloud-x', 'warn', 'origin: deleted on the server (checked 2026-03-04 05:06); origin/x is still here'],
    ],
    [
      'deleted, never checked',
      cell({ deletedOnServer: true }),
      ORIGIN,
      ['cloud-x', 'warn', 'origin: deleted on the server (never checked); origin/x is still here'],
    ],
    ['tracked', cell(), ORIGIN, ['cloud', 'plain', 'origin: tracked, origin/x']],
    ['present', cell({ state: 'present' }), ORIGIN, ['cloud', 'plain', 'origin: has origin/x']],
    [
      'namesake',
      cell({ state: 'namesake' }),
      ORIGIN,
      ['cloud-question', 'plain', "origin: has origin/x, which x doesn't track"],
    ],
    [
      'gone',
      cell({ state: 'gone' }),
      ORIGIN,
      ['cloud-off', 'plain', 'origin: tracks origin/x, which no longer exists here'],
    ],
    ['none', cell({ state: 'none', refName: null }), ORIGIN, [null, 'muted', 'origin: not there']],
  ])('remote cell: %s', (_, c, remote, [icon, tone, title]) => {
    expect(remoteCell(c, remote, row())).toEqual({ icon, tone, title })
  })

  it('local cell: absent, checked out here, present', () => {
    expect(localCell(row())).toEqual({ icon: null, tone: 'muted', title: 'Not on this machine' })
    expect(localCell(row({ local: local({ isHead: true }) }))).toEqual({
      icon: 'pc',
      tone: 'accent',
      title: 'On this machine, checked out. Same commit as origin/x',
    })
    expect(localCell(row({ local: local() }))).toEqual({
      icon: 'pc',
      tone: 'plain',
      title: 'On this machine. Same commit as origin/x',
    })
  })

  it.each([
    ['no local branch', row(), '', null, 'muted'],
    ['remote missing', row({ local: local({ upstreamState: 'remote_missing' }) }), '', 'alert', 'bad'],
    ['tracked, both zero', row({ local: local() }), '', null, 'muted'],
    ['tracked', row({ local: local({ ahead: 3, behind: 1200 }) }), '↑3 ↓999+', null, 'plain'],
    [
      'tracking nothing, unpublished',
      row({ local: local({ upstreamState: 'none', unpublished: 2000 }) }),
      '↑999+',
      null,
      'warn',
    ],
    ['upstream gone', row({ local: local({ upstreamState: 'gone', ahead: 3 }) }), '', null, 'muted'],
  ])('counts column: %s', (_, r, text, icon, tone) => {
    expect(countsCell(r)).toMatchObject({ text, icon, tone })
  })

  it('base cell', () => {
    expect(baseCell(row())).toEqual({ icon: null, title: '' })
    expect(baseCell(row({ base: 'origin/main', containedIn: true }))).toEqual({
      icon: 'merge',
      title: 'In main: every commit of x is in origin/main.',
    })
    expect(baseCell(row({ base: 'origin/main', notInBase: 1 })).title).toBe(
      "Not in main: 1 commit of x isn't in origin/main.",
    )
    expect(baseCell(row({ base: 'origin/main', notInBase: 1500 })).title).toBe(
      "Not in main: 999+ commits of x aren't in origin/main.",
    )
  })

  it('upstream after the name only when its branch part differs', () => {
    expect(upstreamSuffix(row({ local: local() }))).toBe('')
    expect(upstreamSuffix(row({ local: local({ upstream: 'origin/y' }) }))).toBe(' → origin/y')
    expect(upstreamSuffix(row({ name: 'feature/a', local: local({ upstream: 'origin/feature/a' }) }))).toBe('')
    expect(upstreamSuffix(row({ local: local({ upstream: null, upstreamState: 'none' }) }))).toBe('')
  })

  it('tag cells', () => {
    expect(tagCell({ state: 'same' }, 'v1', checked)).toEqual({
      icon: 'cloud',
      tone: 'plain',
      title: 'origin: has v1 (checked 2026-03-04 05:06)',
    })
    expect(tagCell({ state: 'missing' }, 'v1', ORIGIN).title).toBe(
      'origin: no tag v1 (never checked) — never pushed, or deleted there. Right-click to push it.',
    )
    expect(tagCell({ state: 'different', serverCommit: 'abcdef0123' }, 'v1', ORIGIN)).toEqual({
      icon: 'cloud-alert',
      tone: 'bad',
      title: 'origin: has a tag v1 on another commit, abcdef0 (never checked). Pushing would be refused.',
    })
    expect(tagCell({ state: 'unknown' }, 'v1', ORIGIN)).toEqual({
      icon: null,
      tone: 'muted',
      title: 'origin: tags not checked yet — a fetch or Check remotes lists them',
    })
  })

  it('remote colours wrap after six; an unknown remote is muted', () => {
    expect([0, 5, 6, 13].map(remoteColor)).toEqual([
      'var(--color-remote-1)',
      'var(--color-remote-6)',
      'var(--color-remote-1)',
      'var(--color-remote-2)',
    ])
    expect(remoteColor(-1)).toBe('var(--color-text-muted)')
  })

  it('ages, lock texts and the last time the lock server was asked', () => {
    const now = 1_000_000
    expect([now - 5, now - 59 * 60, now - 3600, now - 86399, now - 86400 * 3].map((t) => shortAge(t, now))).toEqual([
      '1m',
      '59m',
      '1h',
      '23h',
      '3d',
    ])
    const at = new Date((now - 7200) * 1000).toISOString()
    expect(lockText({ mine: true, owner: 'me', lockedAt: at }, now)).toBe(
      'Locked by you, 2h ago. Unlock it from its menu when you’re done.',
    )
    expect(lockText({ mine: false, owner: 'bo', lockedAt: 'soon' }, now)).toBe(
      'Locked by bo. Ask them to unlock it before you change it.',
    )
    expect([null, now - 10, now - 120, now - 7200, now - 86400 * 2].map((t) => askedText(t, now))).toEqual([
      'never',
      'just now',
      '2m ago',
      '2h ago',
      '2d ago',
    ])
  })
})

describe('trees of names', () => {
  const labels = (rows) =>
    rows.map((r) =>
      r.kind === 'folder' ? `${'  '.repeat(r.depth)}${r.label}/ ${r.count}` : `${'  '.repeat(r.depth)}${r.label}`,
    )

  it('splits ref names at / \\ | and :, folders first in locale order, names in input order', () => {
    const names = ['zeta', 'b/two', 'B|one', 'a\\x', 'a:y', 'main', 'b/one', '//lead']
    expect(labels(treeRows(names, { rootKey: 'refs:branches' }))).toEqual([
      'a/ 2',
      '  x',
      '  y',
      'b/ 2',
      '  two',
      '  one',
      'B/ 1',
      '  one',
      'zeta',
      'main',
      'lead',
    ])
  })

  it('file paths split at "/" only', () => {
    const rows = treeRows(['src/a\\b.c', 'src/x|y', 'top'], { split: PATH_SPLIT, rootKey: 'files' })
    expect(labels(rows)).toEqual(['src/ 2', '  a\\b.c', '  x|y', 'top'])
    expect(rows[0].key).toBe('files/src')
  })

  it('keys nest under the section; a closed folder hides its rows and marks a selection inside', () => {
    const names = ['feature/a', 'feature/deep/b', 'main']
    const closed = new Set(['refs:branches/feature/deep'])
    const rows = treeRows(names, {
      rootKey: 'refs:branches',
      isOpen: (k) => !closed.has(k),
      selected: (n) => n === 'feature/deep/b',
    })
    expect(rows.map((r) => r.key ?? r.item)).toEqual([
      'refs:branches/feature',
      'refs:branches/feature/deep',
      'feature/a',
      'main',
    ])
    expect(rows[0]).toMatchObject({ count: 2, open: true, holdsSelection: false })
    expect(rows[1]).toMatchObject({ count: 1, open: false, holdsSelection: true, depth: 1 })
  })

  it('list view: every name a leaf with its full name', () => {
    expect(treeRows(['a/b', 'c'], { rootKey: 'refs:tags', plain: true }).map((r) => [r.label, r.depth])).toEqual([
      ['a/b', 0],
      ['c', 0],
    ])
  })

  it('folder keys of a section and of one folder with those below it', () => {
    const names = ['a/b/c', 'a/d', 'ab/e', 'f']
    expect(folderKeys(names, { rootKey: 'refs:tags' })).toEqual(['refs:tags/a', 'refs:tags/a/b', 'refs:tags/ab'])
    expect(folderKeys(names, { rootKey: 'refs:tags', under: 'refs:tags/a' })).toEqual(['refs:tags/a', 'refs:tags/a/b'])
  })
})

describe('stash and kept selection', () => {
  const order = ['0', '1', '2', '3']
  const click = (sel, key, mods = {}) => clickSelection(sel, order, key, mods)

  it('a plain click selects one and shows it; Shift without an anchor selects only it', () => {
    expect(click(emptySelection(), '2')).toEqual({ sel: { keys: ['2'], anchor: '2' }, plain: true })
    expect(click(emptySelection(), '2', { shift: true })).toEqual({ sel: { keys: ['2'], anchor: '2' }, plain: false })
  })

  it('Shift selects from the anchor, either way, keeping the anchor', () => {
    expect(click({ keys: ['1'], anchor: '1' }, '3', { shift: true }).sel).toEqual({
      keys: ['1', '2', '3'],
      anchor: '1',
    })
    expect(click({ keys: ['3'], anchor: '3' }, '0', { shift: true }).sel).toEqual({
      keys: ['0', '1', '2', '3'],
      anchor: '3',
    })
    // An anchor no longer in the list counts as none.
    expect(click({ keys: ['9'], anchor: '9' }, '1', { shift: true }).sel).toEqual({ keys: ['1'], anchor: '1' })
  })

  it('Ctrl toggles in list order and moves the anchor', () => {
    let { sel } = click({ keys: ['2'], anchor: '2' }, '0', { toggle: true })
    expect(sel).toEqual({ keys: ['0', '2'], anchor: '0' })
    ;({ sel } = click(sel, '2', { toggle: true }))
    expect(sel).toEqual({ keys: ['0'], anchor: '2' })
    expect(click(sel, '3', { shift: true }).sel.keys).toEqual(['2', '3'])
  })

  it('picked only in a selection of two or more', () => {
    expect(isPicked({ keys: ['1'], anchor: '1' }, '1')).toBe(false)
    expect(isPicked({ keys: ['1', '2'], anchor: '1' }, '2')).toBe(true)
    expect(isPicked({ keys: ['1', '2'], anchor: '1' }, '3')).toBe(false)
  })
})

// Every operation of the screen, recording its calls.
function recorder() {
  const calls = []
  const act = new Proxy(
    {},
    { get: (_, name) => (name === 'hidden' ? undefined : (...args) => calls.push([name, ...args])) },
  )
  return { act, calls }
}
const flat = (items) =>
  items
    .filter((i) => i !== 'divider')
    .map((i) => ({ label: i.label, disabled: i.disabled ?? false, danger: !!i.danger }))
const labelsOf = (items) => items.filter((i) => i !== 'divider').map((i) => i.label)
const find = (items, label) => items.find((i) => i !== 'divider' && i.label === label)

describe('the refs on a commit', () => {
  const main = row({
    name: 'main',
    local: local({ isHead: true, upstream: 'origin/main' }),
    cells: [cell({ refName: 'origin/main' })],
  })
  const topic = row({ name: 'topic', local: local({ upstream: null, upstreamState: 'none' }) })
  const ctx = {
    remotes: [ORIGIN, { name: 'up', defaultBranch: null, checkedAt: null }],
    rows: [main, topic],
    tagRows: [{ name: 'v1', commit: 'c0ffee', cells: [{ state: 'same' }, { state: 'missing' }] }],
    busy: false,
    detachedAt: null,
    head: 'h',
    headName: 'main',
    headBranch: 'main',
    headUnpublished: false,
  }
  const commit = (refs) => ({ id: 'c0ffee', shortId: 'c0ffee', summary: 's', parents: ['p'], refs })
  const L = (name, kind) => ({ name, kind })
  const onThis = (refs, act) => find(commitMenu(commit(refs), ctx, act), 'On this commit')

  it('lists every ref of the row with its icon, each opening the menu its own row has', () => {
    const { act } = recorder()
    const on = onThis([L('main', 'local'), L('origin/main', 'remote'), L('v1', 'tag'), L('up/gone', 'remote')], act)
    expect(on.children.map((i) => [i.label, i.icon])).toEqual([
      ['main', 'branch'],
      ['origin/main', 'branch'],
      ['v1', 'tag'],
      ['up/gone', 'branch'],
    ])
    const [branch, remote, tag, gone] = on.children.map((i) => flat(i.children))
    expect(branch).toEqual(flat(branchMenu(main, ctx, act)))
    expect(remote).toEqual(flat(remoteOnlyMenu(main, ctx, act, 'origin/main')))
    expect(remote[0].label).toBe('Check out as a local branch')
    expect(tag).toEqual(flat(tagMenu('v1', ctx, act)))
    expect(gone.map((i) => i.label)).toContain('Delete up/gone on the server…')
  })

  it('runs the ref’s own actions from the sub-menu', () => {
    const { act, calls } = recorder()
    const on = onThis([L('topic', 'local'), L('v1', 'tag'), L('up/gone', 'remote'), L('origin/main', 'remote')], act)
    const [topicMenu, tagItems, goneMenu, remoteMenu] = on.children.map((i) => i.children)
    find(topicMenu, 'Delete topic…').run()
    find(tagItems, 'Push to up').run()
    find(goneMenu, 'Delete up/gone on the server…').run()
    find(find(remoteMenu, 'Copy').children, 'Branch name').run()
    expect(calls).toEqual([
      ['deleteBranch', 'topic'],
      ['pushTag', 'v1', 'up'],
      ['deleteRemote', 'up', 'branch', 'gone'],
      ['copy', 'main', 'branch name'],
    ])
  })

  it('stands between the reset group and Copy, and only on a row with refs whose menus offer something', () => {
    const { act } = recorder()
    const labels = commitMenu(commit([L('v1', 'tag')]), ctx, act).map((i) => (i === 'divider' ? '—' : i.label))
    expect(labels.slice(-5)).toEqual(['Reset main here', '—', 'On this commit', '—', 'Copy'])
    expect(onThis([], act)).toBeUndefined()
    // A local label whose branch the snapshot does not have gives no empty sub-menu.
    expect(onThis([L('vanished', 'local')], act)).toBeUndefined()
  })
})

describe('branch menus', () => {
  const ctx = (o = {}) => ({
    remotes: [ORIGIN],
    rows: [],
    tagRows: [],
    busy: false,
    detachedAt: null,
    head: 'h',
    headName: 'main',
    headBranch: 'main',
    headUnpublished: false,
    ...o,
  })

  it('a branch checked out here', () => {
    const { act } = recorder()
    const items = branchMenu(
      row({
        name: 'main',
        local: local({ isHead: true, upstream: 'origin/main' }),
        cells: [cell({ refName: 'origin/main' })],
      }),
      ctx(),
      act,
    )
    expect(flat(items)).toEqual([
      { label: 'Pull main', disabled: false, danger: false },
      { label: 'Push main', disabled: false, danger: false },
      { label: 'Stop tracking origin/main', disabled: false, danger: false },
      { label: 'New branch from here…', disabled: false, danger: false },
      { label: 'New tag here…', disabled: false, danger: false },
      { label: 'Copy', disabled: false, danger: false },
      { label: 'Rename…', disabled: false, danger: false },
      { label: 'Delete main…', disabled: 'Checked out here: switch to another branch first', danger: true },
      { label: 'Delete origin/main on the server…', disabled: false, danger: true },
    ])
    expect(labelsOf(find(items, 'Copy').children)).toEqual(['Branch name', 'Upstream name'])
  })

  it('a branch in another worktree', () => {
    const { act, calls } = recorder()
    const items = branchMenu(
      row({ name: 'side', local: local({ upstream: 'origin/side', worktree: '/w/side' }) }),
      ctx(),
      act,
    )
    expect(labelsOf(items)[0]).toBe('Open its worktree')
    expect(find(items, 'Merge main into side').disabled).toBe('Checked out in another worktree: merge there')
    expect(find(items, 'Rename…').disabled).toBe('Checked out in another worktree: rename it there')
    expect(find(items, 'Delete side…').disabled).toBe('Checked out in another worktree')
    expect(find(items, 'Open in a new worktree…')).toBeUndefined()
    find(items, 'Open its worktree').run()
    find(items, 'Merge side into main').run()
    find(items, 'Delete origin/side on the server…').run()
    expect(calls).toEqual([
      ['openWorktree', '/w/side'],
      ['merge', null, 'side'],
      ['deleteRemote', 'origin', 'branch', 'side'],
    ])
  })

  it.each([
    ['tracks nothing', { upstream: null, upstreamState: 'none' }],
    ['remote missing', { upstream: 'gone/t', upstreamState: 'remote_missing' }],
  ])('a branch that %s: pull disabled, publish offered', (_, o) => {
    const { act } = recorder()
    const items = branchMenu(row({ name: 't', local: local(o) }), ctx(), act)
    expect(find(items, 'Pull t').disabled).toBe('t tracks nothing: Push publishes it')
    expect(find(items, 'Publish t…')).toBeTruthy()
    expect(find(items, 'Push t')).toBeUndefined()
    expect(find(items, 'Check out t')).toBeTruthy()
    expect(find(items, 'Open in a new worktree…')).toBeTruthy()
    expect(labelsOf(items).some((l) => l.endsWith('on the server…'))).toBe(false)
    if (o.upstreamState === 'none') expect(find(items, 'Track a remote branch…').disabled).toBe(false)
    else expect(find(items, 'Stop tracking gone/t')).toBeTruthy()
  })

  it('busy, no remotes, and an upstream whose remote is not configured', () => {
    const { act } = recorder()
    const items = branchMenu(
      row({ name: 'b', local: local({ upstream: 'origin/b' }) }),
      ctx({ busy: true, remotes: [] }),
      act,
    )
    expect(find(items, 'Pull b').disabled).toBe(BUSY)
    expect(find(items, 'Push b').disabled).toBe(BUSY)
    expect(find(items, 'Delete origin/b on the server…').disabled).toBe('Its remote is not configured')
    const none = branchMenu(
      row({ name: 'b', local: local({ upstream: null, upstreamState: 'none' }) }),
      ctx({ remotes: [] }),
      act,
    )
    expect(find(none, 'Track a remote branch…').disabled).toBe('No remotes')
  })

  it('detached HEAD offers no merges', () => {
    const { act } = recorder()
    const items = branchMenu(
      row({ name: 'b', local: local() }),
      ctx({ headBranch: null, headName: 'HEAD', detachedAt: 'h' }),
      act,
    )
    expect(labelsOf(items).some((l) => l.startsWith('Merge'))).toBe(false)
  })

  it('a remote-only branch', () => {
    const { act, calls } = recorder()
    const items = branchMenu(
      row({ name: 'old', cells: [cell({ state: 'present', refName: 'origin/old' })] }),
      ctx(),
      act,
    )
    expect(labelsOf(items)).toEqual([
      'Check out as a local branch',
      'New branch from here…',
      'Track it from a local branch…',
      'Merge origin/old into main',
      'Check origin',
      'Copy',
      'Delete origin/old on the server…',
    ])
    find(items, 'Check out as a local branch').run()
    find(find(items, 'Copy').children, 'Branch name').run()
    find(items, 'Delete origin/old on the server…').run()
    expect(calls).toEqual([
      ['checkout', { kind: 'remote', name: 'origin/old' }],
      ['copy', 'old', 'branch name'],
      ['deleteRemote', 'origin', 'branch', 'old'],
    ])
    expect(
      find(branchMenu(row({ cells: [cell({ state: 'present' })] }), ctx({ busy: true }), act), 'Check origin').disabled,
    ).toBe(BUSY)
  })

  it('an operation the screen does not offer takes its item away', () => {
    const { act } = recorder()
    const partial = { checkout: act.checkout, pull: act.pull, copy: act.copy, hidden: new Set(['pull']) }
    expect(labelsOf(branchMenu(row({ name: 'b', local: local() }), ctx(), partial))).toEqual(['Check out b', 'Copy'])
  })

  it('tags: a push per remote, no deletion where the tag is missing', () => {
    const { act, calls } = recorder()
    const remotes = [ORIGIN, { name: 'backup', checkedAt: null }, { name: 'third', checkedAt: null }]
    const tagRows = [{ name: 'v1', commit: 'c', cells: [{ state: 'same' }, { state: 'missing' }, { state: null }] }]
    const items = tagMenu('v1', ctx({ remotes, tagRows }), act)
    expect(labelsOf(items)).toEqual([
      'Check out (detached)',
      'Push to origin (already there)',
      'Push to backup',
      'Push to third',
      'New branch from here…',
      'Copy',
      'Delete v1…',
      'Delete v1 on origin…',
      'Delete v1 on third…',
    ])
    find(items, 'Check out (detached)').run()
    find(items, 'Delete v1 on third…').run()
    expect(calls).toEqual([
      ['checkout', { kind: 'commit', id: 'refs/tags/v1' }],
      ['deleteRemote', 'third', 'tag', 'v1'],
    ])
  })
})

describe('stash, kept, lock and submodule menus', () => {
  const stash = { index: 1, id: 's1', message: 'm', time: 0 }

  it('a dirty tree disables pop and apply with the reason', () => {
    const { act, calls } = recorder()
    const dirty = stashMenu(stash, { clean: false }, act)
    expect(flat(dirty)).toEqual([
      { label: 'Pop (apply and drop)', disabled: DIRTY, danger: false },
      { label: 'Apply (keep it)', disabled: DIRTY, danger: false },
      { label: 'Drop…', disabled: false, danger: true },
    ])
    find(stashMenu(stash, { clean: true }, act), 'Pop (apply and drop)').run()
    expect(calls).toEqual([['stashApply', 1, true]])
  })

  it('two or more picked give only the bulk item, and only where the screen drops many', () => {
    const { act } = recorder()
    const dropMany = vi.fn()
    const items = stashMenu(stash, { clean: true, picked: ['0', '1', '2'], dropMany }, act)
    expect(labelsOf(items)).toEqual(['Drop 3 stashes…'])
    items[0].run()
    expect(dropMany).toHaveBeenCalledWith({ kind: 'stash', indices: [0, 1, 2] })
    // Not among the picked: its own menu.
    expect(labelsOf(stashMenu({ ...stash, index: 5 }, { clean: true, picked: ['0', '1'], dropMany }, act))[0]).toBe(
      'Pop (apply and drop)',
    )
    expect(stashMenu(stash, { clean: true, picked: ['0', '1'] }, act)).toEqual([])
    const kept = { refname: 'refs/tavrin/kept/a', kind: 'work', id: 'k', time: 0 }
    expect(
      labelsOf(keptMenu(kept, { clean: true, picked: ['refs/tavrin/kept/a', 'refs/tavrin/kept/b'], dropMany }, act)),
    ).toEqual(['Delete 2 kept…'])
  })

  it('kept refs by kind; only restoring files needs a clean tree', () => {
    const { act } = recorder()
    const of = (kind, clean) => keptMenu({ refname: 'r', kind, id: 'k', time: 0 }, { clean }, act)
    expect(flat(of('work', false))[0]).toEqual({ label: 'Restore the files…', disabled: DIRTY, danger: false })
    expect(flat(of('stash', false))[0]).toEqual({ label: 'Back to the stashes…', disabled: false, danger: false })
    expect(labelsOf(of('branch', true))).toEqual(['Put the branch back…', 'New branch here…', 'Delete…'])
  })

  it('bulk menus count what is more than d days old, at the boundary', () => {
    const now = 100 * 86400
    const stashes = [
      { index: 0, time: now - 7 * 86400 },
      { index: 1, time: now - 7 * 86400 - 1 },
      { index: 2, time: now - 31 * 86400 },
    ]
    const dropMany = vi.fn()
    const items = stashBulkMenu(stashes, now, dropMany)
    expect(flat(items)).toEqual([
      { label: 'Drop all 3 stashes…', disabled: false, danger: true },
      { label: 'Drop older than 7 days (2)…', disabled: false, danger: true },
      { label: 'Drop older than 30 days (1)…', disabled: false, danger: true },
      { label: 'Drop older than 90 days (0)…', disabled: 'None is that old', danger: true },
    ])
    items[1].run()
    expect(dropMany).toHaveBeenCalledWith({ kind: 'stash', indices: [1, 2] })
    expect(flat(stashBulkMenu([{ index: 0, time: now }], now, dropMany))[0].label).toBe('Drop all 1 stash…')
    expect(flat(keptBulkMenu([], now, dropMany)).map((i) => i.disabled)).toEqual([
      'Nothing kept',
      'None is that old',
      'None is that old',
      'None is that old',
    ])
  })

  it('locks: own, someone else’s', () => {
    const unlock = vi.fn()
    const copy = vi.fn()
    const mine = lockMenu({ path: 'a.psd', mine: true, owner: 'me' }, { unlock, copy })
    expect(labelsOf(mine)).toEqual(['Unlock', 'Copy the path'])
    mine[0].run()
    const theirs = lockMenu({ path: 'a.psd', mine: false, owner: 'bo' }, { unlock, copy })
    expect(flat(theirs)[0]).toEqual({ label: 'Unlock (bo holds it)…', disabled: false, danger: true })
    theirs[0].run()
    expect(unlock.mock.calls).toEqual([
      ['a.psd', false],
      ['a.psd', true],
    ])
  })

  it.each([
    ['not_set_up', ['Open it', 'It is not set up here yet'], ['Set it up', false]],
    [
      'changed',
      ['Open it', false],
      ['Update to the recorded commit', 'It has changes of its own: commit, stash or discard them in it first'],
    ],
    ['moved', ['Open it', false], ['Update to the recorded commit', false]],
    ['in_sync', ['Open it', false], ['Update to the recorded commit', 'It is at its recorded commit already']],
  ])('submodule %s', (state, first, second) => {
    const items = submoduleMenu({ path: 'lib/x', state }, { open: vi.fn(), update: vi.fn() })
    expect(items.map((i) => [i.label, i.disabled])).toEqual([first, second])
  })
})

describe('heading and folder menus', () => {
  it('the branch heading: what the screen hears, check remotes by state, folds', () => {
    const setOpen = vi.fn()
    const all = (o) =>
      branchHeadingMenu({
        remotes: [ORIGIN],
        checking: false,
        keys: ['k'],
        setOpen,
        create: vi.fn(),
        check: vi.fn(),
        cleanup: vi.fn(),
        ...o,
      })
    expect(flat(all()).map((i) => [i.label, i.disabled])).toEqual([
      ['New branch at HEAD…', false],
      ['Check remotes', false],
      ['Clean up branches…', false],
      ['Expand all', false],
      ['Collapse all', false],
    ])
    expect(find(all({ remotes: [] }), 'Check remotes').disabled).toBe('No remotes')
    expect(find(all({ checking: true }), 'Check remotes').disabled).toBe(BUSY)
    expect(labelsOf(all({ create: null, cleanup: null }))).toEqual(['Check remotes', 'Expand all', 'Collapse all'])
    expect(labelsOf(tagHeadingMenu({ keys: [], setOpen, create: null }))).toEqual(['Expand all', 'Collapse all'])
    find(all(), 'Collapse all').run()
    expect(setOpen).toHaveBeenCalledWith(['k'], false)
  })

  it('a folder without folders below it still folds itself; none at all is disabled', () => {
    expect(foldItems([], vi.fn()).map((i) => i.disabled)).toEqual(['No folders', 'No folders'])
    expect(foldItems(['refs:tags/a'], vi.fn()).map((i) => i.disabled)).toEqual([false, false])
  })
})

describe('ignore patterns and paths', () => {
  it.each([
    ['.env', ['/.env']],
    ['src/a.test.js', ['/src/a.test.js', '*.js', '/src/']],
    ['Makefile', ['/Makefile']],
    ['data[1].csv', ['/data\\[1].csv', '*.csv']],
    ['odd/*?[x\\y ', ['/odd/\\*\\?\\[x\\\\y\\ ', '/odd/']],
    ['d/.hidden.c', ['/d/.hidden.c', '*.c', '/d/']],
    ['a b/c.t[1]', ['/a b/c.t\\[1]', '*.t\\[1]', '/a b/']],
  ])('%s', (path, patterns) => {
    expect(ignorePatterns(path).map((p) => p.pattern)).toEqual(patterns)
  })

  it('labels show the pattern written', () => {
    expect(ignorePatterns('x/data[1].csv').map((p) => p.label)).toEqual([
      'This file (/x/data\\[1].csv)',
      'Every *.csv file',
      'Its folder (/x/)',
    ])
    expect(escapePattern('two  ')).toBe('two\\ \\ ')
  })

  it.each([
    ['/home/me/app', 'src/a.c', '/home/me/app/src/a.c'],
    ['/home/me/app/', 'a', '/home/me/app/a'],
    ['/home/me/back\\slash', 'dir/f', '/home/me/back\\slash/dir/f'],
    ['/r', 'name\\with\\backslashes', '/r/name\\with\\backslashes'],
  ])('full path of %s + %s', (repo, path, full) => {
    expect(fullPath(repo, path)).toBe(full)
  })
})

describe('file, folder and changes menus', () => {
  const file = (o = {}) => ({
    path: 'src/new.txt',
    oldPath: null,
    status: 'added',
    additions: 1,
    deletions: 0,
    submodule: false,
    ...o,
  })

  it('an unstaged new file: stage, open, copy, discard, ignore in both files, lock', () => {
    const { act, calls } = recorder()
    const items = fileMenu(file(), { repoPath: '/r\\x/', staged: false, lfs: true }, act)
    expect(labelsOf(items)).toEqual(['Stage', 'Open', 'Show in folder', 'Copy', 'Discard changes…', 'Ignore', 'Lock'])
    const ignore = find(items, 'Ignore').children
    expect(labelsOf(ignore)).toEqual([
      'In .gitignore (shared: a change to commit)',
      'This file (/src/new.txt)',
      'Every *.txt file',
      'Its folder (/src/)',
      'On this machine only (.git/info/exclude)',
      'This file (/src/new.txt)',
      'Every *.txt file',
      'Its folder (/src/)',
    ])
    expect(ignore[0].disabled).toBe('Pick one below')
    ignore.at(-1).run()
    find(items, 'Open').run()
    find(find(items, 'Copy').children, 'Full path').run()
    expect(calls).toEqual([
      ['ignore', '/src/', true],
      ['openFile', '/r\\x/src/new.txt'],
      ['copy', '/r\\x/src/new.txt', 'full path'],
    ])
  })

  it('a staged, a deleted and a commit file', () => {
    const { act } = recorder()
    expect(labelsOf(fileMenu(file(), { repoPath: '/r', staged: true }, act))).toEqual([
      'Unstage',
      'Open',
      'Show in folder',
      'Copy',
      'Discard changes…',
    ])
    const gone = fileMenu(file({ status: 'deleted' }), { repoPath: '/r', staged: false }, act)
    expect(find(gone, 'Open').disabled).toBe('Deleted: nothing in the folder to open')
    expect(find(gone, 'Show in folder').disabled).toBe('Deleted: nothing in the folder to open')
    expect(find(gone, 'Ignore')).toBeUndefined()
    expect(labelsOf(fileMenu(file({ status: 'modified' }), { repoPath: '/r' }, act))).toEqual([
      'Open',
      'Show in folder',
      'Copy',
    ])
  })

  it('lock items by holder', () => {
    const { act } = recorder()
    const last = (lock) =>
      labelsOf(fileMenu(file({ status: 'modified' }), { repoPath: '/r', lfs: true, lock }, act)).at(-1)
    expect(last({ mine: true })).toBe('Unlock')
    expect(last({ mine: false, owner: 'bo' })).toBe('Unlock (bo holds it)…')
  })

  it('a folder of the unstaged list with a new file offers its ignore pattern', () => {
    const { act, calls } = recorder()
    const items = folderMenu({ path: 'build/out', leaves: ['build/out/a'], staged: false, untracked: true }, act)
    expect(labelsOf(items)).toEqual(['Stage build/out/', 'Discard folder…', 'Ignore'])
    find(items, 'Ignore').children[1].run()
    find(items, 'Stage build/out/').run()
    expect(calls).toEqual([
      ['ignore', '/build/out/', false],
      ['stage', ['build/out/a']],
    ])
    expect(labelsOf(folderMenu({ path: 'x', leaves: ['x/a'], staged: true, untracked: true }, act))).toEqual([
      'Unstage x/',
      'Discard folder…',
    ])
  })

  it('the changes menu', () => {
    const { act } = recorder()
    const none = changesMenu({ staged: [], unstaged: [], conflicted: [], merge: null }, act)
    expect(flat(none).map((i) => [i.label, i.disabled])).toEqual([
      ['Stage all', 'Nothing unstaged'],
      ['Unstage all', 'Nothing staged'],
      ['Commit…', false],
      ['Stash changes…', 'Nothing to stash'],
      ['Discard all changes…', 'Nothing to discard'],
      ['Discard unstaged changes…', 'Nothing unstaged'],
    ])
    const some = changesMenu({ staged: [file()], unstaged: [], conflicted: [], merge: null }, act)
    expect(flat(some).map((i) => i.disabled)).toEqual([
      'Nothing unstaged',
      false,
      false,
      false,
      false,
      'Nothing unstaged',
    ])
  })
})

describe('commit box and split', () => {
  const changes = (o = {}) => ({ staged: [{ path: 'a' }], unstaged: [], conflicted: [], merge: null, ...o })
  const ID = { name: 'A', email: 'a@x' }

  it('counter: 72 minus the length, over above 72', () => {
    expect(summaryCounter('x'.repeat(72))).toEqual({ left: 0, over: false })
    expect(summaryCounter('x'.repeat(73))).toEqual({ left: -1, over: true })
    expect(summaryCounter('')).toEqual({ left: 72, over: false })
  })

  it.each([
    ['staged files, a summary, an identity', {}, true],
    ['73 characters still commit', { summary: 'x'.repeat(73) }, true],
    ['a blank summary', { summary: '   ' }, false],
    ['no identity', { identity: null }, false],
    ['an action running', { running: true }, false],
    ['nothing staged', { changes: changes({ staged: [] }) }, false],
    ['a merge without staged files', { changes: changes({ staged: [], merge: { message: 'm' } }) }, true],
    ['a conflict left', { changes: changes({ merge: { message: 'm' }, conflicted: ['f'] }) }, false],
  ])('%s', (_, o, expected) => {
    expect(canCommit({ running: false, changes: changes(), summary: 'fix', identity: ID, ...o })).toBe(expected)
  })

  it('button text and the merge message filling blank fields', () => {
    expect(commitButtonText(changes())).toBe('Commit 1 file')
    expect(commitButtonText(changes({ staged: [{}, {}] }))).toBe('Commit 2 files')
    expect(commitButtonText(changes({ merge: { message: 'm' } }))).toBe('Commit merge')
    expect(mergeFill('', ' ', { message: "Merge branch 'x'\n\n  body\n" })).toEqual({
      summary: "Merge branch 'x'",
      description: 'body',
    })
    expect(mergeFill('mine', '', { message: 'm' })).toBeNull()
    expect(mergeFill('', '', null)).toBeNull()
  })

  it('messages, diff prefixes', () => {
    expect(splitMessage('Title\n\n body \n')).toEqual({ title: 'Title', body: 'body' })
    expect(splitMessage('Only')).toEqual({ title: 'Only', body: '' })
    expect(['add', 'del', 'context', 'hunk'].map(diffPrefix)).toEqual(['+', '-', ' ', ''])
  })

  it('split: stored values within 0.15 to 0.85, else the default; the grid rows; dragging clamps', () => {
    expect(['0.3', '0.15', '0.85', '0.1', '0.9', 'x', null].map((v) => parsePref('detail-split', v))).toEqual([
      0.3, 0.15, 0.85, 0.5, 0.5, 0.5, 0.5,
    ])
    expect(parsePref('wip-split', '2')).toBe(0.4)
    expect(splitRows(0.25)).toBe('minmax(0, 0.25fr) 4px minmax(0, 0.75fr)')
    expect([splitAt(150, 100, 200), splitAt(0, 100, 200), splitAt(400, 100, 200)]).toEqual([0.25, 0.15, 0.85])
  })
})

describe('the window over long lists', () => {
  it.each([
    ['not laid out: the first 200', 10000, { top: 0, view: 0 }, { start: 0, end: 200 }],
    ['at the top', 10000, { top: 0, view: 240 }, { start: 0, end: 30 }],
    ['scrolled, with rows around', 10000, { top: 2400, view: 240 }, { start: 80, end: 130 }],
    ['at the end', 10000, { top: 239760, view: 240 }, { start: 9970, end: 10000 }],
    ['a list lower in its box: only the rows around', 10000, { top: 0, view: 240, offset: 480 }, { start: 0, end: 10 }],
    ['a list of 200 renders whole', 200, { top: 2400, view: 240 }, { start: 0, end: 200 }],
  ])('%s', (_, count, box, expected) => {
    expect(rowWindow(count, 24, box)).toEqual(expected)
  })

  it.each([
    ['a short tree renders whole', 60, { top: 0, view: 0 }, { start: 0, end: 60 }],
    ['a long tree not laid out: its first 60 rows', 900, { top: 0, view: 0 }, { start: 0, end: 60 }],
    [
      'a long tree below the branches: what shows of it',
      900,
      { top: 0, view: 960, offset: 720 },
      { start: 0, end: 30 },
    ],
  ])('%s', (_, count, box, expected) => {
    expect(rowWindow(count, 24, box, 60)).toEqual(expected)
  })

  it.each([
    ['above the view: its top at the top', 100, { top: 240, view: 240 }, 100],
    ['below the view: its bottom at the bottom', 600, { top: 240, view: 240 }, 384],
    ['in view: no scroll', 300, { top: 240, view: 240 }, null],
    ['its last pixel at the bottom: no scroll', 456, { top: 240, view: 240 }, null],
  ])('a row %s', (_, y, box, expected) => {
    expect(scrollToShow(y, 24, box)).toBe(expected)
  })
})

describe('keys in a tree', () => {
  // main, feature/ (open: a, deep/ closed), tag/ closed, last
  const rows = [
    { kind: 'leaf', depth: 0 },
    { kind: 'folder', key: 'r/feature', open: true, depth: 0 },
    { kind: 'leaf', depth: 1 },
    { kind: 'folder', key: 'r/feature/deep', open: false, depth: 1 },
    { kind: 'folder', key: 'r/tag', open: false, depth: 0 },
    { kind: 'leaf', depth: 0 },
  ]
  it.each([
    ['Down to the next row', 0, 'ArrowDown', { focus: 1 }],
    ['Down from the last row: left to the page', 5, 'ArrowDown', null],
    ['Up from the first row: left to the page', 0, 'ArrowUp', null],
    ['Up into a folder’s rows', 4, 'ArrowUp', { focus: 3 }],
    ['Home', 3, 'Home', { focus: 0 }],
    ['End', 1, 'End', { focus: 5 }],
    ['Right opens a closed folder', 3, 'ArrowRight', { toggle: 'r/feature/deep' }],
    ['Right on an open folder goes to its first row', 1, 'ArrowRight', { focus: 2 }],
    ['Right on a name does nothing', 2, 'ArrowRight', null],
    ['Left closes an open folder', 1, 'ArrowLeft', { toggle: 'r/feature' }],
    ['Left on a name goes to its folder', 2, 'ArrowLeft', { focus: 1 }],
    ['Left on a closed folder goes to the folder above', 3, 'ArrowLeft', { focus: 1 }],
    ['Left at the top level does nothing', 4, 'ArrowLeft', null],
    ['another key is the page’s', 2, 'Enter', null],
  ])('%s', (_, index, key, expected) => {
    expect(treeStep(rows, index, key)).toEqual(expected)
  })

  it('an open folder whose rows are filtered away: Right stays', () => {
    const lone = [
      { kind: 'folder', key: 'r/a', open: true, depth: 0 },
      { kind: 'leaf', depth: 0 },
    ]
    expect(treeStep(lone, 0, 'ArrowRight')).toBeNull()
  })
})
