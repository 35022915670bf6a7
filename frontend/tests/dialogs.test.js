import { describe, expect, it } from 'vitest'
import {
  abortMergeAsk,
  alignMessage,
  alignPlan,
  alignRefusal,
  allBox,
  cleanupButton,
  cleanupTicks,
  createdBranchNote,
  createdTagNote,
  deleteBranchAsk,
  deleteRemoteAsk,
  deleteTagAsk,
  discardAsk,
  discardUnstagedAsk,
  dropKeptAsk,
  dropKeptManyAsk,
  dropStashAsk,
  dropStashesAsk,
  fastForwardPreset,
  firstCopies,
  forceUnlockAsk,
  mergeConflictsAsk,
  mergeNoFf,
  mergeRefusal,
  publishAdvice,
  publishEnter,
  publishRemote,
  pushDecision,
  resetAsk,
  restoreKeptAsk,
  shownFiles,
  sizeText,
  stashRetryAsk,
  startLabel,
  targetName,
  worktreeFolder,
  worktreeStart,
} from '../src/repo/dialogs.js'

const local = (x = {}) => ({
  isHead: false,
  upstream: 'origin/topic',
  upstreamState: 'tracked',
  ahead: 0,
  behind: 0,
  unpublished: 0,
  worktree: null,
  ...x,
})
const cell = (x = {}) => ({
  state: 'tracked',
  refName: 'origin/topic',
  deletedOnServer: false,
  ahead: 0,
  behind: 0,
  ...x,
})
const remotes = (...names) => names.map((name) => ({ name }))

describe('the push decision', () => {
  const R = remotes('origin')
  const cases = [
    ['no local branch', null, { kind: 'refuse', text: "topic isn't a branch here: check it out first." }],
    ['no upstream', { local: local({ upstream: null, upstreamState: 'none' }), cells: [] }, { kind: 'publish' }],
    ['upstream remote missing', { local: local({ upstreamState: 'remote_missing' }), cells: [] }, { kind: 'publish' }],
    [
      'upstream gone',
      { local: local({ upstreamState: 'gone' }), cells: [] },
      {
        kind: 'recreate',
        text: "origin/topic isn't here any more (deleted on the server, or pruned). Push to recreate it?",
      },
    ],
    [
      'deleted on the server',
      { local: local({ ahead: 2 }), cells: [cell({ deletedOnServer: true })] },
      { kind: 'recreate', text: 'origin/topic was deleted on the server, as of the last check. Push to recreate it?' },
    ],
    [
      'diverged',
      { local: local({ ahead: 2, behind: 3 }), cells: [cell()] },
      {
        kind: 'refuse',
        text: "Can't push: topic and origin/topic have diverged (2 here, 3 there). That needs a merge first, which isn't built yet.",
      },
    ],
    [
      'in step',
      { local: local(), cells: [cell()] },
      { kind: 'nothing', text: 'Nothing to push: origin/topic already has topic.' },
    ],
    [
      'behind by one',
      { local: local({ behind: 1 }), cells: [cell()] },
      {
        kind: 'nothing',
        text: "Nothing to push: origin/topic already has topic. It's 1 commit behind: Pull brings them.",
      },
    ],
    [
      'behind by four',
      { local: local({ behind: 4 }), cells: [cell()] },
      {
        kind: 'nothing',
        text: "Nothing to push: origin/topic already has topic. It's 4 commits behind: Pull brings them.",
      },
    ],
    [
      'ahead',
      { local: local({ ahead: 1 }), cells: [cell()] },
      { kind: 'push', remote: 'origin', remoteBranch: 'topic' },
    ],
  ]
  it.each(cases)('%s', (_, row, want) => {
    expect(pushDecision('topic', row && { name: 'topic', ...row }, R)).toEqual(want)
  })

  it('finds the remote by its longest configured name, else by the first slash', () => {
    const row = (upstream) => ({ name: 'x', local: local({ upstream, ahead: 1 }), cells: [] })
    expect(pushDecision('x', row('origin-eu/x'), remotes('origin', 'origin-eu'))).toMatchObject({
      remote: 'origin-eu',
      remoteBranch: 'x',
    })
    expect(pushDecision('x', row('team/dev/x'), remotes('team', 'team/dev'))).toMatchObject({
      remote: 'team/dev',
      remoteBranch: 'x',
    })
    expect(pushDecision('x', row('other/feature/x'), remotes('origin'))).toMatchObject({
      remote: 'other',
      remoteBranch: 'feature/x',
    })
  })

  it('publishes to origin when there is one, else to the first remote', () => {
    expect(publishRemote(remotes('backup', 'origin'))).toBe('origin')
    expect(publishRemote(remotes('backup', 'mirror'))).toBe('backup')
  })
})

describe('the publish advice', () => {
  const snapshot = { remotes: remotes('origin', 'backup'), remoteBranches: ['origin/topic', 'origin/other'] }
  const row = (originCell, unpublished = 0) => ({
    name: 'topic',
    local: local({ upstream: null, upstreamState: 'none', unpublished }),
    cells: [originCell, cell({ state: 'none', refName: null })],
  })
  const namesake = (ahead, behind) => cell({ state: 'namesake', ahead, behind })
  const cases = [
    [
      'a blank name',
      row(namesake(0, 0)),
      'origin',
      '  ',
      { note: 'Name the branch on the server.', push: null, track: null },
    ],
    [
      'a diverged namesake',
      row(namesake(1, 2)),
      'origin',
      'topic',
      {
        note: 'origin/topic exists and has diverged from topic (1 here, 2 there): pushing onto it would be refused. Track it without pushing (pull needs a merge then), or publish under another name.',
        push: null,
        track: 'Track origin/topic',
      },
    ],
    [
      'a namesake 2 behind and not ahead',
      row(namesake(0, 2)),
      'origin',
      ' topic ',
      {
        note: "origin/topic already has everything topic has. It has 2 commits topic doesn't; Pull brings them.",
        push: null,
        track: 'Track origin/topic',
      },
    ],
    [
      'a namesake level with it',
      row(namesake(0, 0)),
      'origin',
      'topic',
      { note: 'origin/topic already has everything topic has.', push: null, track: 'Track origin/topic' },
    ],
    [
      'a namesake 2 ahead',
      row(namesake(2, 0)),
      'origin',
      'topic',
      {
        note: 'origin/topic exists, and topic is 2 commits ahead of it: the same branch, not tracked yet.',
        push: 'Track and push 2 commits',
        track: null,
      },
    ],
    [
      'a name taken by another branch',
      row(namesake(0, 0)),
      'origin',
      'other',
      { note: "origin/other already exists and isn't topic's namesake: choose another name.", push: null, track: null },
    ],
    [
      'a new name with unpublished commits',
      row(cell({ state: 'none', refName: null }), 3),
      'origin',
      'fresh',
      {
        note: "Creates origin/fresh on the server with 3 commits it doesn't have yet, and topic tracks it.",
        push: 'Publish to origin',
        track: null,
      },
    ],
    [
      'a new name with one unpublished commit',
      row(cell({ state: 'none', refName: null }), 1),
      'backup',
      'topic',
      {
        note: "Creates backup/topic on the server with 1 commit it doesn't have yet, and topic tracks it.",
        push: 'Publish to backup',
        track: null,
      },
    ],
    [
      'a new name, nothing unpublished',
      row(cell({ state: 'none', refName: null })),
      'backup',
      'topic',
      { note: 'Creates backup/topic on the server, and topic tracks it.', push: 'Publish to backup', track: null },
    ],
  ]
  it.each(cases)('%s', (_, r, remote, name, want) => {
    expect(publishAdvice(r, remote, name, snapshot)).toEqual(want)
  })

  it('Enter presses the push button, else the track button, else nothing', () => {
    const [blank, diverged, , , ahead, taken, fresh] = cases.map(([, r, remote, name]) =>
      publishAdvice(r, remote, name, snapshot),
    )
    expect([blank, diverged, ahead, taken, fresh].map(publishEnter)).toEqual([null, 'track', 'push', null, 'push'])
  })
})

describe('the reset confirmation', () => {
  const files = ['a.txt', 'b.txt']
  const line = (preview, mode = 'mixed') =>
    resetAsk({ branch: 'main', changedFiles: 0, ...preview }, 'abcdef1234567890', mode, files).lines[0]
  const cases = [
    [{ leaving: 0, unique: 0 }, 'soft', 'Moves main to abcdef1. No commit leaves main; their changes stay, staged.'],
    [
      { leaving: 1, unique: 0 },
      'mixed',
      'Moves main to abcdef1. 1 commit leaves main; their changes stay in your files, unstaged.',
    ],
    [
      { leaving: 1, unique: 1 },
      'mixed',
      'Moves main to abcdef1. 1 commit leaves main — it is on no other branch, tag or remote, reachable afterwards only by id; their changes stay in your files, unstaged.',
    ],
    [{ leaving: 3, unique: 0 }, 'soft', 'Moves main to abcdef1. 3 commits leave main; their changes stay, staged.'],
    [
      { leaving: 3, unique: 1 },
      'soft',
      'Moves main to abcdef1. 3 commits leave main — 1 of them on no other branch, tag or remote, reachable afterwards only by id; their changes stay, staged.',
    ],
    [
      { leaving: 3, unique: 3 },
      'soft',
      'Moves main to abcdef1. 3 commits leave main — all of them on no other branch, tag or remote, reachable afterwards only by id; their changes stay, staged.',
    ],
    [
      { leaving: 0, unique: 0, changedFiles: 0 },
      'hard',
      "Moves main to abcdef1. No commit leaves main; their changes are discarded. This can't be undone.",
    ],
    [
      { leaving: 0, unique: 0, changedFiles: 2 },
      'hard',
      "Moves main to abcdef1. No commit leaves main; their changes are discarded, and so are your 2 uncommitted changes. This can't be undone.",
    ],
    [
      { leaving: 0, unique: 0, changedFiles: 1 },
      'hard',
      "Moves main to abcdef1. No commit leaves main; their changes are discarded, and so are your 1 uncommitted change. This can't be undone.",
    ],
    [
      { leaving: 1200, unique: 0 },
      'soft',
      'Moves main to abcdef1. 999+ commits leave main; their changes stay, staged.',
    ],
  ]
  it.each(cases)('%j %s', (preview, mode, want) => expect(line(preview, mode)).toBe(want))

  it('names HEAD when detached, and lists the uncommitted files only for a hard reset', () => {
    const hard = resetAsk({ branch: null, leaving: 0, unique: 0, changedFiles: 2 }, 'abcdef1234567890', 'hard', files)
    expect([hard.title, hard.action, hard.files, hard.help]).toEqual([
      'Reset HEAD to abcdef1 (hard)',
      'Reset (hard)',
      files,
      'reset',
    ])
    expect(
      resetAsk({ branch: 'main', leaving: 0, unique: 0, changedFiles: 2 }, 'abcdef1234567890', 'soft', files).files,
    ).toBeUndefined()
  })
})

describe('the confirmations', () => {
  const pick = (a) => [a.title, a.help, a.lines, a.files ?? null, a.action]
  it('say word for word what each one does', () => {
    expect(pick(deleteBranchAsk('topic', 1, 'origin/topic'))).toEqual([
      'Delete branch topic',
      'delete-branch',
      [
        "topic has 1 commit on no other branch, tag or remote. Once it's deleted, they're reachable only by their ids, until git cleans them up.",
        'origin/topic on the server stays as it is.',
      ],
      null,
      'Delete branch',
    ])
    expect(deleteBranchAsk('topic', 1200, null).lines).toEqual([
      "topic has 999+ commits on no other branch, tag or remote. Once it's deleted, they're reachable only by their ids, until git cleans them up.",
    ])
    expect(deleteBranchAsk('topic', 0, null).lines).toEqual([
      'Every commit of topic is also on another branch, tag or remote: nothing is lost.',
    ])
    expect(pick(deleteTagAsk('v1'))).toEqual([
      'Delete tag v1',
      'delete-tag',
      ['Deletes v1 here. Copies on remotes stay; "Delete on …" removes one there.'],
      null,
      'Delete tag',
    ])
    expect(pick(deleteRemoteAsk('origin', 'branch', 'topic', true))).toEqual([
      'Delete branch topic on origin',
      'delete-on-server',
      ['Deletes branch topic on origin, for everyone who uses that remote.', 'Your local branch topic stays.'],
      null,
      'Delete on the server',
    ])
    expect(deleteRemoteAsk('origin', 'branch', 'topic', false).lines[1]).toBe(
      'Nothing here changes but its remote-tracking ref.',
    )
    expect(deleteRemoteAsk('origin', 'tag', 'v1', false).lines[1]).toBe('Your tag v1 here stays.')
    expect(pick(dropStashAsk({ index: 2, message: 'wip readme', branch: 'main' }))).toEqual([
      'Drop stash@{2}',
      'stashes',
      [
        'wip readme (made on main): its changes leave the list.',
        'Tavrin keeps it 30 days as a backup ref, named in the note, so it can still be found.',
      ],
      null,
      'Drop',
    ])
    expect(dropStashAsk({ index: 0, message: 'x', branch: null }).lines[0]).toBe('x: its changes leave the list.')
    expect(
      pick(
        dropStashesAsk([
          { index: 0, message: 'a' },
          { index: 3, message: 'b' },
        ]),
      ),
    ).toEqual([
      'Drop 2 stashes',
      'stashes',
      ['Their changes leave the list. Tavrin keeps each 30 days under Kept, so they can still be put back.'],
      ['stash@{0}: a', 'stash@{3}: b'],
      'Drop',
    ])
    expect(dropStashesAsk([{ index: 0, message: 'a' }]).title).toBe('Drop a stash')
    expect(restoreKeptAsk({ kind: 'work' }).lines).toEqual([
      'Its changes come back into the working tree, unstaged, on top of what is checked out now. If they no longer fit, nothing changes.',
    ])
    expect(restoreKeptAsk({ kind: 'stash' }).lines).toEqual(['It goes back to the Stashes list as stash@{0}.'])
    expect(pick(restoreKeptAsk({ kind: 'branch', branch: 'main', id: '1234567890ab', summary: 'old tip' }))).toEqual([
      'Put it back',
      'kept',
      ['main goes back to 1234567 (old tip). Where it is now is kept first, so this can be undone the same way.'],
      null,
      'Put it back',
    ])
    expect(pick(dropKeptAsk('refs/tavrin/kept/x'))).toEqual([
      'Delete what was kept',
      'kept',
      ['refs/tavrin/kept/x goes. Commits only it holds can then be found by their id alone, until git cleans them up.'],
      null,
      'Delete',
    ])
    const many = dropKeptManyAsk([
      { refname: 'refs/k/1', summary: 'one' },
      { refname: 'refs/k/2', summary: 'two' },
    ])
    expect(pick(many)).toEqual([
      'Delete 2 kept refs',
      'kept',
      [
        'This is final: nothing keeps them. Commits only they hold can then be found by their id alone, until git cleans them up.',
      ],
      ['refs/k/1 — one', 'refs/k/2 — two'],
      'Delete',
    ])
    expect(dropKeptManyAsk([{ refname: 'refs/k/1', summary: 'one' }]).title).toBe('Delete what was kept')
    expect(pick(abortMergeAsk('topic'))).toEqual([
      'Abort merging topic?',
      'resolve-conflicts',
      [
        'HEAD, the staged changes and the files go back to how they were before the merge started.',
        'What you resolved so far is lost, the results you saved included.',
      ],
      null,
      'Abort merge',
    ])
    expect(pick(forceUnlockAsk('big.psd', ''))).toEqual([
      'Unlock big.psd',
      'git-lfs',
      [
        "someone else holds this lock. Forcing it releases it for everyone: if they're still working on the file, their changes may clash with someone else's.",
        'Better: ask them to unlock it.',
      ],
      null,
      'Force unlock',
    ])
    expect(forceUnlockAsk('big.psd', 'ada').lines[0]).toMatch(/^ada holds this lock\./)
    expect(pick(mergeConflictsAsk('topic', 'main', ['a.txt']))).toEqual([
      'Merge topic with conflicts?',
      'resolve-conflicts',
      [
        'Merging topic into main conflicts in one file.',
        'The merge stays in progress: the files get conflict markers, you resolve each one in the merge view, then commit. Abort puts everything back.',
      ],
      ['a.txt'],
      'Start the merge',
    ])
    expect(mergeConflictsAsk('topic', 'main', ['a', 'b']).lines[0]).toBe(
      'Merging topic into main conflicts in 2 files.',
    )
  })

  it('list a discard path once, staged and unstaged merged, with new files marked', () => {
    const changes = {
      staged: [
        { path: 'a.txt', status: 'modified' },
        { path: 'new.txt', status: 'added' },
      ],
      unstaged: [
        { path: 'a.txt', status: 'modified' },
        { path: 'b.txt', status: 'deleted' },
        { path: 'fresh.txt', status: 'added' },
      ],
      conflicted: [],
    }
    const all = discardAsk(changes, null)
    expect([all.title, all.files, all.action, all.help]).toEqual([
      'Discard 4 changed files',
      ['a.txt', 'new.txt (new: deleted)', 'b.txt', 'fresh.txt (new: deleted)'],
      'Discard',
      'discard',
    ])
    expect(all.lines).toEqual([
      'They go back to their last commit — staged and unstaged changes both. A copy of every uncommitted change is kept first, for 30 days (the note names it).',
    ])
    expect(discardAsk(changes, ['new.txt']).title).toBe('Discard changes to new.txt')
    const unstaged = discardUnstagedAsk(changes, null)
    expect([unstaged.title, unstaged.files]).toEqual([
      'Discard 3 unstaged changes',
      ['a.txt', 'b.txt', 'fresh.txt (new: deleted)'],
    ])
    expect(unstaged.lines[0]).toBe(
      'Their files go back to what is staged (or to the last commit); what is staged stays. A copy of every uncommitted change is kept first, for 30 days (the note names it).',
    )
    expect(discardUnstagedAsk(changes, ['b.txt']).title).toBe('Discard the unstaged changes to b.txt')
  })

  it('show 12 files, then how many more', () => {
    const files = Array.from({ length: 15 }, (_, i) => `f${i}.txt`)
    expect(shownFiles(files)).toEqual({ shown: files.slice(0, 12), more: 3 })
    expect(shownFiles(files.slice(0, 12))).toEqual({ shown: files.slice(0, 12), more: 0 })
  })

  it('offer stashing with the refusal ending in a full stop', () => {
    const co = stashRetryAsk(
      'switch',
      'topic',
      'your local changes would be overwritten by checkout: a.txt — commit them first',
    )
    expect([co.title, co.lines, co.action, co.help]).toEqual([
      'Stash and switch to topic?',
      [
        'your local changes would be overwritten by checkout: a.txt.',
        'Your changes, untracked files included, go into the Stashes list first; pop them back when you want them.',
      ],
      'Stash and switch',
      'stashes',
    ])
    const m = stashRetryAsk('merge', 'topic', 'main has uncommitted changes (a.txt): commit or discard them first')
    expect([m.title, m.lines[0], m.action]).toEqual([
      'Stash and merge topic?',
      'main has uncommitted changes (a.txt).',
      'Stash and merge',
    ])
  })

  it('name a checkout target by its branch, tag or short id', () => {
    expect(
      [
        { kind: 'branch', name: 'topic' },
        { kind: 'remote', name: 'origin/topic' },
        { kind: 'commit', id: 'refs/tags/v1.0' },
        { kind: 'commit', id: 'refs/heads/x' },
        { kind: 'commit', id: '1234567890abcdef' },
      ].map(targetName),
    ).toEqual(['topic', 'origin/topic', 'v1.0', 'x', '1234567'])
  })
})

describe('the merge flow', () => {
  it('ticks fast-forward unless the default is always a merge commit, and sends noFf only for an unticked fast-forward', () => {
    expect(fastForwardPreset('fast_forward', { value: false })).toBe(true)
    expect(fastForwardPreset('fast_forward', { value: true })).toBe(false)
    expect(fastForwardPreset('merge', { value: false })).toBe(false)
    expect([mergeNoFf('fast_forward', false), mergeNoFf('fast_forward', true), mergeNoFf('merge', false)]).toEqual([
      true,
      false,
      false,
    ])
  })

  it('turns a refusal for changes into stashing, and one for conflicts into the conflicts question', () => {
    expect(mergeRefusal('main has uncommitted changes (a.txt): commit or discard them first')).toEqual({
      kind: 'stash',
    })
    expect(
      mergeRefusal(
        'merging topic into main conflicts in a.txt, dir/b c.txt: start it to resolve them. Nothing changed.',
      ),
    ).toEqual({
      kind: 'conflicts',
      files: ['a.txt', 'dir/b c.txt'],
    })
    expect(mergeRefusal('merging topic into main conflicts in one.txt: start it to resolve them.')).toEqual({
      kind: 'conflicts',
      files: ['one.txt'],
    })
    expect(
      mergeRefusal(
        'merging topic into dev would conflict in a.txt: check out dev and merge there to resolve them. Nothing changed.',
      ),
    ).toBeNull()
    expect(mergeRefusal(null)).toBeNull()
  })
})

describe('clean-up, create and worktree texts', () => {
  it('ticks the candidates without unique commits, and reads the all-box', () => {
    const plan = {
      candidates: [
        { name: 'a', unique: 0 },
        { name: 'b', unique: 2 },
        { name: 'c', unique: 0 },
      ],
      kept: [],
    }
    expect([...cleanupTicks(plan)]).toEqual(['a', 'c'])
    expect([allBox(2, 3), allBox(3, 3), allBox(0, 3), allBox(0, 0)]).toEqual(['mixed', 'checked', 'clear', 'clear'])
    expect([cleanupButton(1), cleanupButton(2)]).toEqual(['Delete 1 branch', 'Delete 2 branches'])
  })

  it('names the start of a new branch or tag, with the summary of a loaded commit', () => {
    const snap = { head: 'a'.repeat(40), currentBranch: 'main', detached: false }
    const rows = [
      { id: 'a'.repeat(40), summary: 'tip', refs: [{ name: 'main' }] },
      { id: 'b'.repeat(40), summary: 'older', refs: [{ name: 'v1' }] },
    ]
    expect(startLabel('HEAD', snap, rows)).toBe('HEAD (main) · tip')
    expect(startLabel('HEAD', { ...snap, detached: true, currentBranch: null }, [])).toBe('HEAD (aaaaaaa)')
    expect(startLabel('b'.repeat(40), snap, rows)).toBe('bbbbbbb · older')
    expect(startLabel('v1', snap, rows)).toBe('v1 · older')
    expect(startLabel('origin/x', snap, rows)).toBe('origin/x')
  })

  it('notes what was created', () => {
    expect([createdTagNote('v1', ''), createdTagNote('v1', ' notes ')]).toEqual([
      'Created tag v1.',
      'Created tag v1 (annotated).',
    ])
    expect([
      createdBranchNote('x', false),
      createdBranchNote('x', true, true),
      createdBranchNote('x', true, false),
    ]).toEqual([
      'Created branch x.',
      'Created branch x and switched to it.',
      'Created branch x, but stayed where you were.',
    ])
  })

  it('puts a worktree in .worktrees inside the main folder, joined with "/"', () => {
    expect(worktreeFolder('/src/app/', 'feature/x')).toBe('/src/app/.worktrees/feature-x')
    expect(worktreeFolder('/src/odd\\name', 'a\\b/c')).toBe('/src/odd\\name/.worktrees/a-b-c')
    expect(worktreeFolder('/src/app', null)).toBe('/src/app/.worktrees/<branch>')
  })

  it('opens a worktree on a free branch, or on a new one at the commit given', () => {
    expect(worktreeStart(['a', 'b'], 'b', null)).toEqual({ mode: 'existing', start: 'HEAD', existing: 'b' })
    expect(worktreeStart(['a', 'b'], 'gone', null)).toEqual({ mode: 'existing', start: 'HEAD', existing: 'a' })
    expect(worktreeStart(['a'], null, 'c0ffee')).toEqual({ mode: 'new', start: 'c0ffee', existing: 'a' })
    expect(worktreeStart([], null, null)).toEqual({ mode: 'new', start: 'HEAD', existing: null })
  })

  it('sizes the entries to copy and ticks the .env files first', () => {
    const entries = [
      { path: '.env', isDir: false, size: 1023 },
      { path: '.env.local', isDir: false, size: 1024 },
      { path: 'big.bin', isDir: false, size: 1536 },
      { path: '.envs', isDir: true, size: null },
      { path: 'odd', isDir: false, size: null },
    ]
    expect(entries.map(sizeText)).toEqual(['1023 B', '1 KB', '2 KB', 'folder', 'folder'])
    expect(firstCopies(entries)).toEqual(['.env', '.env.local'])
  })
})

describe('the alignment', () => {
  const identity = { name: 'Ada', email: 'ada@example.org' }
  const choices = [
    { id: 'r'.repeat(40), tags: ['lib-1.0'] },
    { id: 'n'.repeat(40), tags: [] },
  ]
  const row = (x) => ({
    path: 'lib',
    depth: 1,
    recorded: 'r'.repeat(40),
    chosen: null,
    tag: null,
    pushTag: null,
    changes: false,
    choices,
    ...x,
  })

  it('generates the message from the rows, nested rows indented', () => {
    const rows = [
      row({ chosen: 'n'.repeat(40) }),
      row({ path: 'lib/deep', depth: 2 }),
      row({ path: 'ui', chosen: 'n'.repeat(40), tag: 'ui-2' }),
    ]
    expect(alignMessage(' v2 ', rows)).toBe(
      'Align submodules for v2\n\nlib: lib-1.0 → nnnnnnn (tag v2)\n  lib/deep: unchanged\nui: lib-1.0 → nnnnnnn (tag ui-2)',
    )
    expect(alignMessage('', [row({})])).toBe('Align submodules\n\nlib: unchanged')
  })

  it('refuses in order: identity, changes of a submodule, the new branch name, nothing chosen', () => {
    const clean = [row({ chosen: 'n'.repeat(40) })]
    const cases = [
      [
        { identity: null, rows: [row({ changes: true })], onNewBranch: true, newBranch: '' },
        'Set a name and email on the profile first: the commits are made as it.',
      ],
      [
        { identity, rows: [row({ changes: true })], onNewBranch: true, newBranch: '' },
        'lib has changes of its own: commit, stash or discard them in it first.',
      ],
      [{ identity, rows: [row({})], onNewBranch: true, newBranch: ' ' }, 'Name the new branch.'],
      [
        { identity, rows: [row({ chosen: 'r'.repeat(40) })], onNewBranch: false, newBranch: '' },
        'Pick a commit for at least one submodule.',
      ],
      [{ identity, rows: clean, onNewBranch: false, newBranch: '' }, null],
    ]
    for (const [input, want] of cases) expect(alignRefusal(input)).toBe(want)
  })

  it('plans the chosen commits with their tags and push flags', () => {
    const rows = [
      row({ chosen: 'n'.repeat(40) }),
      row({ path: 'ui', chosen: 'n'.repeat(40), tag: 'ui-2', pushTag: false }),
      row({ path: 'docs' }),
    ]
    expect(
      alignPlan({
        identity,
        rows,
        onNewBranch: true,
        newBranch: ' release/2 ',
        tag: ' v2 ',
        pushTag: true,
        message: 'm',
        push: false,
      }),
    ).toEqual({
      newBranch: 'release/2',
      tag: 'v2',
      pushTag: true,
      items: [
        { path: 'lib', commit: 'n'.repeat(40), tag: 'v2', pushTag: true },
        { path: 'ui', commit: 'n'.repeat(40), tag: 'ui-2', pushTag: false },
        { path: 'docs', commit: null, tag: null, pushTag: false },
      ],
      message: 'm',
      push: false,
      authorName: 'Ada',
      authorEmail: 'ada@example.org',
    })
    expect(
      alignPlan({
        identity,
        rows,
        onNewBranch: false,
        newBranch: 'x',
        tag: '',
        pushTag: true,
        message: 'm',
        push: true,
      }),
    ).toMatchObject({ newBranch: null, tag: null })
  })
})
