import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeNative, freshPage } from './support/fakeNative.js'

let repo
let jobs
let dispatch

beforeEach(async () => {
  await freshPage(vi)
  repo = await import('../src/api/repo.js')
  jobs = await import('../src/api/jobs.js')
  dispatch = await import('../src/api/dispatch.js')
})

afterEach(() => {
  delete window.webkit
})

const URL = 'ssh://git@host:2222/team/app.git'
const ENCODED = encodeURIComponent(URL)

// fleet_call answers by the inner command.
function fleet(answers = {}) {
  return fakeNative({
    fleet_call: (a) => {
      const h = answers[a.command]
      if (!h) return { message: 'Done.', commands: [] }
      return h(a.args)
    },
  })
}

describe('fleet paths', () => {
  it.each([
    ['a plain name', `fleet://laptop/${ENCODED}`, { machine: 'laptop', path: URL }],
    ['a name with "/" as the path builds it', `fleet://a%2Fb/${ENCODED}`, { machine: 'a/b', path: URL }],
    ['an empty machine name', `fleet:///${ENCODED}`, null],
    ['no "/" after the name', 'fleet://laptop', null],
    ['a local folder', '/w/app', null],
    ['a broken escape', 'fleet://laptop/%E0%A4%A', null],
  ])('%s', (_, text, parsed) => {
    expect(dispatch.parseFleetPath(text)).toEqual(parsed)
  })

  it('are built with each part encoded, plain names unchanged', () => {
    expect(dispatch.fleetPath('laptop', URL)).toBe(`fleet://laptop/${ENCODED}`)
    expect(dispatch.fleetPath('a/b', URL)).toBe(`fleet://a%2Fb/${ENCODED}`)
  })

  it('a machine name holding "/" reaches that machine and no other', async () => {
    const native = fleet()
    await repo.stagePaths(dispatch.fleetPath('desk/lab', URL), ['a'])
    expect(native.sent('fleet_call')).toEqual([
      { machine: 'desk/lab', command: 'stage_paths', args: { path: URL, paths: ['a'] } },
    ])
  })

  it('what is not a fleet path goes to this machine unchanged', async () => {
    const native = fakeNative({ stage_paths: () => ({ message: 'Staged.', commands: [] }) })
    for (const path of [`fleet:///${ENCODED}`, 'fleet://laptop', '/w/app'])
      await repo.stagePaths(path, ['a']).catch(() => {})
    expect(native.sent('fleet_call')).toEqual([])
    expect(native.sent('stage_paths').map((a) => a.path)).toEqual([`fleet:///${ENCODED}`, 'fleet://laptop', '/w/app'])
  })
})

describe('repo dispatcher', () => {
  const FP = () => dispatch.fleetPath('laptop', URL)
  const expects = (native) => native.sent('fleet_call').map((c) => c.args.expect)

  it('sends `expect` with a change only after a read, and only what was read', async () => {
    let head = 'c1'
    const native = fleet({
      open_repository: () => ({ path: URL, head, current_branch: 'main', detached: false }),
      working_changes: () => ({
        staged: [{ path: 'a.txt' }],
        unstaged: [{ path: 'a.txt' }],
        conflicted: ['c.txt'],
      }),
    })
    await repo.stagePaths(FP(), ['a.txt'])
    await repo.openRepository(FP())
    await repo.stagePaths(FP(), ['a.txt'])
    await repo.workingChanges(FP())
    head = 'c2'
    await repo.openRepository(FP())
    await repo.createCommit(FP(), 'S', '', null)
    expect(expects(native)).toEqual([
      undefined,
      undefined,
      { head: 'c1', branch: 'main' },
      undefined,
      undefined,
      // One file staged and unstaged plus a conflicted one: 2 paths.
      { head: 'c2', branch: 'main', changed: 2 },
    ])
  })

  it('reads never carry `expect`; a failed read keeps what was seen; seen states are per machine', async () => {
    let fail = false
    const native = fleet({
      open_repository: () => ({ head: null }),
      working_changes: () => {
        if (fail) throw new Error('not connected to Kestrow')
        return { staged: [], unstaged: [{ path: 'x' }], conflicted: [] }
      },
      commit_log: () => ({ rows: [], lane_count: 0, has_more: false }),
    })
    await repo.openRepository(FP())
    await repo.commitLog(FP(), 0, 50)
    fail = true
    await expect(repo.workingChanges(FP())).rejects.toBe('not connected to Kestrow')
    await repo.reset(FP(), 'c0', 'hard')
    await repo.reset(dispatch.fleetPath('desk', URL), 'c0', 'hard')
    // An unborn branch: head null, detached (no branch) null.
    expect(expects(native)).toEqual([undefined, undefined, undefined, { head: null, branch: null }, undefined])
  })

  it('a job start for a fleet path sends the decoded path as both `repoPath` and `path`', async () => {
    const native = fleet({ start_push_job: () => 'remote-job-1' })
    const id = await jobs.startPushJob(
      FP(),
      { branch: 'main', remote: 'origin', remoteBranch: 'main', setUpstream: true },
      { sshKeyPath: '/k', useAgent: false },
    )
    expect(id).toBe('remote-job-1')
    expect(native.sent('fleet_call')[0]).toEqual({
      machine: 'laptop',
      command: 'start_push_job',
      args: {
        repoPath: URL,
        path: URL,
        branch: 'main',
        remote: 'origin',
        remoteBranch: 'main',
        setUpstream: true,
        sshKeyPath: '/k',
        useAgent: false,
      },
    })
  })
})

describe('log wrapper and command queue', () => {
  it('queues the command lines of changes per path and hands them over once', async () => {
    fakeNative({
      stage_paths: () => ({ message: 'Staged a.txt.', commands: ['git add -- a.txt'] }),
      create_commit: () => ({ message: 'c3', commands: ['git commit -m S'] }),
      checkout: () => ({
        branch: 'main',
        head: 'c3',
        created: false,
        unchanged: false,
        note: null,
        commands: ['git switch main'],
      }),
      undo_commit: () => ({ message: 'Undone.', commands: [] }),
    })
    const q = dispatch.commandQueue
    expect(await repo.stagePaths('/w/a', ['a.txt'])).toBe('Staged a.txt.')
    await repo.createCommit('/w/a', 'S', '', { name: 'A', email: 'a@x' })
    const outcome = await repo.checkout('/w/b', { kind: 'branch', name: 'main' })
    await repo.undoCommit('/w/a')
    expect(outcome).toEqual({
      branch: 'main',
      head: 'c3',
      created: false,
      unchanged: false,
      note: null,
      commands: ['git switch main'],
    })
    expect(q.take('/w/a')).toEqual(['git add -- a.txt', 'git commit -m S'])
    expect(q.take('/w/a')).toEqual([])
    q.append('/w/b', undefined)
    q.clear('/w/c')
    expect(q.take('/w/b')).toEqual(['git switch main'])
  })

  it('author and tagger come from the identity, or go as empty texts without one', async () => {
    const native = fakeNative({})
    await repo.createCommit('/w/a', 'S', 'D', null).catch(() => {})
    await repo.createTag('/w/a', 'v1', 'HEAD', 'Release', { name: 'Ada', email: 'ada@x' }).catch(() => {})
    await repo.mergeInto('/w/a', null, 'topic', null).catch(() => {})
    expect(native.sent('create_commit')[0]).toMatchObject({ authorName: '', authorEmail: '' })
    expect(native.sent('create_tag')[0]).toMatchObject({ taggerName: 'Ada', taggerEmail: 'ada@x' })
    expect(native.sent('merge_into')[0]).toMatchObject({ target: null, startConflicts: false, noFf: false })
  })
})
