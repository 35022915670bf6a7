import { describe, expect, it } from 'vitest'
import { bringUpToDate, handOver } from '../src/fleet/routines.js'

// Repositories by path, each {branch, branches: [{name, upstream, ahead, behind}], changes}.
const repo = (over = {}) => ({
  branch: 'main',
  branches: [{ name: 'main', upstream: 'origin/main', ahead: 0, behind: 0 }],
  changes: [],
  ...over,
})

// A fake of the routine operations over those repositories. A commit clears
// the changes and puts the branch one ahead; a checkout moves to the branch;
// `hooks` change the repositories after an operation, `fail` makes one throw.
function fakeOps(repos, { hooks = {}, fail = {} } = {}) {
  const calls = []
  const act = async (op, path, arg, work) => {
    calls.push(arg === undefined ? [op, path] : [op, path, arg])
    if (fail[op]) throw new Error(fail[op])
    const answer = work ? work(repos[path]) : undefined
    hooks[op]?.(repos, path, arg)
    return answer
  }
  const branchOf = (r) => r.branches.find((b) => b.name === r.branch)
  const ops = {
    snapshot: (p) =>
      act('snapshot', p, undefined, (r) => ({ branch: r.branch, branches: r.branches.map((b) => ({ ...b })) })),
    changes: (p) => act('changes', p, undefined, (r) => [...r.changes]),
    stage: (p, paths) => act('stage', p, paths),
    commit: (p, m) =>
      act('commit', p, m, (r) => {
        r.changes = []
        const b = branchOf(r)
        if (b) b.ahead += 1
        return `Committed: ${m}`
      }),
    push: (p, target) => act('push', p, target, () => 'Pushed'),
    fetch: (p) => act('fetch', p, undefined, () => 'Fetched 1 new commit.'),
    pull: (p, b) =>
      act('pull', p, b, (r) => {
        branchOf(r).behind = 0
        return 'Pulled'
      }),
    checkout: (p, target) =>
      act('checkout', p, target, (r) => {
        const name = target.kind === 'branch' ? target.name : target.name.slice(target.name.indexOf('/') + 1)
        if (!r.branches.some((b) => b.name === name))
          r.branches.push({ name, upstream: target.name, ahead: 0, behind: 0 })
        r.branch = name
        return `Switched to ${name}.`
      }),
    status: (p) => act('status', p),
    reloadGrid: () => act('grid', null),
  }
  return { ops, calls, of: (op) => calls.filter((c) => c[0] === op).map((c) => c.slice(1)) }
}

const ITEM = (message = '', repoName = 'app', from = '/a', to = 'fleet://B/x') => ({
  repo: repoName,
  from: { machine: 'A', path: from },
  to: { machine: 'B', path: to },
  message,
})

async function run(routine) {
  const steps = []
  const end = await routine((s) => steps.push(s))
  return { steps, end, lines: steps.map((s) => `${s.machine} ${s.step} ${s.outcome}: ${s.message}`) }
}

describe('Hand over', () => {
  it.each([
    {
      name: 'nothing to do anywhere',
      a: repo(),
      b: repo(),
      lines: [
        'B check done: no uncommitted changes',
        'A commit skipped: nothing to commit',
        'A push skipped: nothing to push: origin/main has main',
        'B fetch done: Fetched 1 new commit.',
        'B switch skipped: already on main',
        'B fast-forward skipped: main is up to date',
      ],
    },
    {
      name: 'changes on the receiving machine',
      a: repo(),
      b: repo({ changes: ['x.txt'] }),
      lines: ['B check failed: 1 uncommitted file on B: commit or discard them there first'],
    },
    {
      name: 'changes and a blank message',
      a: repo({ changes: ['x', 'y'] }),
      b: repo(),
      message: ' \n ',
      lines: ['B check done: no uncommitted changes', 'A commit failed: 2 uncommitted files and no commit message'],
    },
    {
      // The push reads the branch after the commit: now one ahead, it pushes.
      name: 'a commit, then a push of it',
      a: repo({ changes: ['x'] }),
      b: repo({ branch: 'dev', branches: [{ name: 'dev', upstream: 'origin/dev', ahead: 0, behind: 0 }] }),
      message: '  Fix the parser \n',
      lines: [
        'B check done: no uncommitted changes',
        'A commit done: Committed: Fix the parser',
        'A push done: Pushed',
        'B fetch done: Fetched 1 new commit.',
        'B switch done: Switched to main.',
        'B fast-forward skipped: main is up to date',
      ],
      staged: [['/a', ['x']]],
      pushed: [{ branch: 'main', remote: 'origin', remoteBranch: 'main', setUpstream: false }],
      checkout: [{ kind: 'remote', name: 'origin/main' }],
    },
    {
      name: 'a branch without an upstream',
      a: repo({ branch: 'feat', branches: [{ name: 'feat', upstream: null, ahead: 0, behind: 0 }] }),
      b: repo(),
      pushed: [{ branch: 'feat', remote: 'origin', remoteBranch: 'feat', setUpstream: true }],
      checkout: [{ kind: 'remote', name: 'origin/feat' }],
      last: 'B fast-forward skipped: feat is up to date',
    },
    {
      name: 'an upstream on another remote, with a slash in its branch',
      a: repo({ branches: [{ name: 'main', upstream: 'up/rel/1', ahead: 2, behind: 0 }] }),
      b: repo({
        branch: 'dev',
        branches: [
          { name: 'dev', upstream: null, ahead: 0, behind: 0 },
          { name: 'main', upstream: 'up/rel/1', ahead: 0, behind: 3 },
        ],
      }),
      pushed: [{ branch: 'main', remote: 'up', remoteBranch: 'rel/1', setUpstream: false }],
      checkout: [{ kind: 'branch', name: 'main' }],
      last: 'B fast-forward done: Pulled',
      pulled: [['fleet://B/x', 'main']],
    },
    {
      name: 'a detached HEAD on the leaving machine',
      a: repo({ branch: null }),
      b: repo(),
      last: 'A push failed: a detached HEAD: check out a branch first',
      count: 3,
    },
    {
      name: 'changes that appear on the receiving machine before the switch',
      a: repo(),
      b: repo({ branch: 'dev', branches: [{ name: 'dev', upstream: null, ahead: 0, behind: 0 }] }),
      hooks: { fetch: (repos) => (repos['fleet://B/x'].changes = ['new.txt', 'b.txt']) },
      last: 'B switch failed: 2 uncommitted files on B appeared meanwhile: not switched to main',
      count: 5,
    },
    {
      name: 'a switch that lands elsewhere',
      a: repo(),
      b: repo({ branch: 'dev', branches: [{ name: 'dev', upstream: null, ahead: 0, behind: 0 }] }),
      hooks: { checkout: (repos) => (repos['fleet://B/x'].branch = 'dev') },
      last: 'B fast-forward skipped: on dev, not main',
    },
    {
      name: 'a diverged branch on the receiving machine',
      a: repo(),
      b: repo({ branches: [{ name: 'main', upstream: 'origin/main', ahead: 1, behind: 2 }] }),
      last: 'B fast-forward skipped: diverged: 1 here, 2 on origin/main',
    },
    {
      name: 'a failing job',
      a: repo(),
      b: repo(),
      fail: { fetch: 'not connected to Kestrow' },
      last: 'B fetch failed: not connected to Kestrow',
      count: 4,
    },
  ])('$name', async (c) => {
    const { ops, of } = fakeOps({ '/a': c.a, 'fleet://B/x': c.b }, { hooks: c.hooks, fail: c.fail })
    const { lines, end, steps } = await run((onStep) => handOver(ops, [ITEM(c.message)], onStep))
    if (c.lines) expect(lines).toEqual(c.lines)
    if (c.last) expect(lines.at(-1)).toBe(c.last)
    if (c.count) expect(lines).toHaveLength(c.count)
    expect(end).toBe(steps.some((s) => s.outcome === 'failed') ? 'stopped' : 'finished')
    expect(steps.every((s) => s.repo === 'app')).toBe(true)
    if (c.staged) expect(of('stage')).toEqual(c.staged)
    if (c.message !== undefined && c.staged) expect(of('commit')).toEqual([['/a', c.message.trim()]])
    if (c.pushed) expect(of('push').map(([, t]) => t)).toEqual(c.pushed)
    if (c.checkout) expect(of('checkout').map(([, t]) => t)).toEqual(c.checkout)
    if (c.pulled) expect(of('pull')).toEqual(c.pulled)
  })

  it('the first failure leaves the later repositories alone, then both ends of each are read again and the grid reloaded', async () => {
    const repos = { '/a': repo({ changes: ['x'] }), 'fleet://B/x': repo(), '/c': repo(), 'fleet://B/y': repo() }
    const { ops, calls } = fakeOps(repos)
    ops.status = async (p) => {
      calls.push(['status', p])
      throw new Error('gone')
    }
    const { end, lines } = await run((onStep) =>
      handOver(ops, [ITEM(''), ITEM('m', 'tools', '/c', 'fleet://B/y')], onStep),
    )
    expect(end).toBe('stopped')
    expect(lines).toEqual([
      'B check done: no uncommitted changes',
      'A commit failed: 1 uncommitted file and no commit message',
    ])
    expect(calls.filter(([, p]) => p === '/c' || p === 'fleet://B/y').filter(([op]) => op !== 'status')).toEqual([])
    const after = calls.slice(calls.findIndex(([op]) => op === 'status'))
    expect(after.map(([op]) => op)).toEqual(['status', 'status', 'status', 'status', 'grid'])
    expect(new Set(after.slice(0, 4).map(([, p]) => p))).toEqual(new Set(Object.keys(repos)))
  })

  it('two repositories run one after the other, in order', async () => {
    const { ops } = fakeOps({ '/a': repo(), 'fleet://B/x': repo(), '/c': repo(), 'fleet://B/y': repo() })
    const { end, steps } = await run((onStep) =>
      handOver(ops, [ITEM('', 'app'), ITEM('', 'tools', '/c', 'fleet://B/y')], onStep),
    )
    expect(end).toBe('finished')
    expect(steps.map((s) => s.repo)).toEqual([...Array(6).fill('app'), ...Array(6).fill('tools')])
  })

  it('with nothing to hand over ends "empty" and reloads the grid', async () => {
    const { ops, calls } = fakeOps({})
    const { end, steps } = await run((onStep) => handOver(ops, [], onStep))
    expect(end).toBe('empty')
    expect(steps).toEqual([])
    expect(calls).toEqual([['grid', null]])
  })
})

describe('Bring up to date', () => {
  it.each([
    [
      'behind: pulled',
      repo({ branches: [{ name: 'main', upstream: 'origin/main', ahead: 0, behind: 2 }] }),
      {},
      'fast-forward done: Pulled',
    ],
    ['a detached HEAD', repo({ branch: null }), {}, 'fast-forward skipped: a detached HEAD: nothing to fast-forward'],
    [
      'no upstream',
      repo({ branches: [{ name: 'main', upstream: null, ahead: 0, behind: 0 }] }),
      {},
      'fast-forward skipped: main tracks nothing',
    ],
    ['up to date', repo(), {}, 'fast-forward skipped: main is up to date'],
    [
      'diverged',
      repo({ branches: [{ name: 'main', upstream: 'origin/main', ahead: 3, behind: 1 }] }),
      {},
      'fast-forward skipped: diverged: 3 here, 1 on origin/main',
    ],
    [
      'changes appeared during the fetch',
      repo({ branches: [{ name: 'main', upstream: 'origin/main', ahead: 0, behind: 1 }] }),
      { hooks: { fetch: (repos) => (repos['/a'].changes = ['n']) } },
      'fast-forward failed: 1 uncommitted file on A appeared meanwhile: not fast-forwarded',
    ],
    [
      'changes from the start',
      repo({ changes: ['a', 'b', 'c'] }),
      {},
      'check failed: 3 uncommitted files on A: commit or discard them there first',
    ],
  ])('%s', async (_name, r, opts, last) => {
    const { ops, of } = fakeOps({ '/a': r }, opts)
    const { lines, end } = await run((onStep) => bringUpToDate(ops, 'A', [{ repo: 'app', path: '/a' }], onStep))
    expect(lines.at(-1).replace(/^A /, '')).toBe(last)
    expect(end).toBe(last.includes(' failed: ') ? 'stopped' : 'finished')
    if (!last.startsWith('check'))
      expect(lines.slice(0, 2)).toEqual(['A check done: no uncommitted changes', 'A fetch done: Fetched 1 new commit.'])
    expect(of('status')).toEqual([['/a']])
  })

  it('a stop at the check step touches no later repository', async () => {
    const { ops, calls } = fakeOps({ '/a': repo({ changes: ['x'] }), '/b': repo() })
    const { lines, end } = await run((onStep) =>
      bringUpToDate(
        ops,
        'A',
        [
          { repo: 'app', path: '/a' },
          { repo: 'lib', path: '/b' },
        ],
        onStep,
      ),
    )
    expect(end).toBe('stopped')
    expect(lines).toEqual(['A check failed: 1 uncommitted file on A: commit or discard them there first'])
    expect(calls.filter(([op, p]) => p === '/b' && op !== 'status')).toEqual([])
  })
})
