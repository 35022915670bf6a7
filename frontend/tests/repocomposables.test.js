import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed, ref } from 'vue'
import { useSelection } from '../src/repo/useSelection.js'
import { useRepoReads } from '../src/repo/useRepoReads.js'
import { useSteps } from '../src/repo/useSteps.js'
import { EMPTY_FILTER } from '../src/repo/screen.js'

const deferred = () => {
  let resolve, reject
  const promise = new Promise((a, b) => ((resolve = a), (reject = b)))
  return { promise, resolve, reject }
}
const flush = () => new Promise((r) => setTimeout(r, 0))
const row = (id, refs = []) => ({ id, refs: refs.map((name) => ({ name })) })
const logOf = (rows, hasMore = false) => ({ rows, laneCount: 1, hasMore })
const CLEAN = { staged: [], unstaged: [], conflicted: [], merge: null }

describe('the selection', () => {
  const LOG = logOf([row('c3', ['main', 'v1']), row('c2', ['topic']), row('c1')])
  const make = (head = { commit: 'c3', branch: 'main' }) => {
    const log = ref(LOG)
    const h = ref(head)
    return useSelection(log, h)
  }

  it('a picked ref selects the row that carries it; a commit elsewhere lets the ref go', () => {
    const s = make()
    s.selectRef('topic')
    expect([s.selected.value, s.activeRef.value]).toEqual(['c2', 'topic'])
    s.selectCommit('c2')
    expect(s.activeRef.value).toBe('topic')
    s.selectCommit('c1')
    expect([s.selected.value, s.activeRef.value]).toEqual(['c1', null])
    // A ref on no row shown keeps the selection where it was.
    s.selectRef('gone')
    expect([s.selected.value, s.activeRef.value]).toEqual(['c1', 'gone'])
    expect([...make().highlighted.value]).toEqual([])
  })

  it.each([
    ['on a branch', { commit: 'c3', branch: 'main' }, 'c3', 'main', 'Show main in the graph and the branch list'],
    ['detached', { commit: 'c2', branch: null }, 'c2', null, 'Show HEAD in the graph'],
  ])('locate %s', (_, head, selected, activeRef, title) => {
    const s = make(head)
    s.selectCommit('c1')
    s.locate()
    expect([s.selected.value, s.activeRef.value, s.locateTitle.value]).toEqual([selected, activeRef, title])
    expect([...s.highlighted.value]).toEqual(LOG.rows.find((r) => r.id === selected).refs.map((r) => r.name))
  })

  it.each([
    ['a row still shown', 'c2', {}, 'c2'],
    ['a row gone', 'zz', {}, 'c3'],
    ['the working changes while there are some', 'wip', { wip: { count: 1 } }, 'wip'],
    ['the working changes once committed', 'wip', { wip: null }, 'c3'],
    ['a stash', 's1', { stashes: [{ id: 's1' }] }, 's1'],
    ['a kept change', 'k1', { kept: [{ id: 'k1' }] }, 'k1'],
    ['nothing yet', null, {}, 'c3'],
  ])('after a read, %s', (_, before, lists, after) => {
    const s = make()
    s.selected.value = before
    s.check({ log: LOG, wip: null, stashes: [], kept: [], ...lists })
    expect(s.selected.value).toBe(after)
  })
})

// A repository's reads against a fake api whose answers the test holds.
function setup(answers = {}) {
  const path = ref('/r/one')
  let alive = true
  const where = { path, entry: ref(null), stillHere: (p) => alive && path.value === p }
  const sent = []
  const held = new Map()
  const answer =
    (name, value) =>
    (...args) => {
      sent.push([name, ...args])
      const d = held.get(name)
      return d ? d.shift().promise : Promise.resolve(typeof value === 'function' ? value(...args) : value)
    }
  const api = {
    commitLog: answer('commitLog', (_, skip) => logOf([row(`c${skip}`), row(`c${skip + 1}`)], true)),
    openRepository: answer('openRepository', { head: 'c0', rows: [], worktrees: [] }),
    workingChanges: answer('workingChanges', CLEAN),
    listStashes: answer('listStashes', []),
    listKept: answer('listKept', []),
    listSubmodules: answer('listSubmodules', []),
    lfsStatus: answer('lfsStatus', { state: 'none' }),
    lfsLocks: answer('lfsLocks', { locks: [] }),
    ...Object.fromEntries(Object.entries(answers).map(([name, f]) => [name, answer(name, f)])),
  }
  const hold = (name) => {
    const d = deferred()
    if (!held.has(name)) held.set(name, [])
    held.get(name).push(d)
    return d
  }
  const paint = { wait: null }
  const selection = useSelection(
    computed(() => reads.log.value),
    ref({ commit: null, branch: null }),
  )
  const errors = []
  const followUps = { lfs: vi.fn(), submodules: vi.fn() }
  const reads = useRepoReads({
    where,
    selection,
    setError: (t) => errors.push(t),
    followUps,
    api,
    jobs: { loadStatuses: vi.fn() },
    painted: () => paint.wait?.promise ?? Promise.resolve(),
  })
  const names = () => sent.map((s) => s[0])
  return { reads, selection, path, sent, names, hold, paint, errors, followUps, leave: () => (alive = false) }
}

describe('reading a repository', () => {
  it('entering it, the first log page is asked alone and painted before anything else is asked', async () => {
    const t = setup()
    const first = t.hold('commitLog')
    t.paint.wait = deferred()
    const done = t.reads.fullRead()
    expect(t.names()).toEqual(['commitLog'])
    expect(t.reads.loading.value).toBe(true)
    first.resolve(logOf([row('a1'), row('a2')]))
    await flush()
    // The rows are shown and selected, still nothing else asked until they are painted.
    expect(t.reads.log.value.rows.map((r) => r.id)).toEqual(['a1', 'a2'])
    expect(t.selection.selected.value).toBe('a1')
    expect(t.names()).toEqual(['commitLog'])
    // That frame is the first one: the graph builds only the rows in view.
    expect(t.reads.firstFrame.value).toBe(true)
    t.paint.wait.resolve()
    await done
    expect(t.reads.firstFrame.value).toBe(false)
    expect(t.names().slice(1, 5)).toEqual(['openRepository', 'workingChanges', 'listStashes', 'listKept'])
    expect(t.names().slice(5).sort()).toEqual(['lfsStatus', 'listSubmodules'])
    expect(t.reads.snapshot.value).not.toBeNull()
    expect(t.reads.loading.value).toBe(false)
    expect(t.sent[0]).toEqual(['commitLog', '/r/one', 0, 500, EMPTY_FILTER])
  })

  it('once a log is shown, a read asks for everything at once and keeps the log until the new one answers', async () => {
    const t = setup()
    await t.reads.fullRead()
    const shown = t.reads.log.value
    t.sent.length = 0
    const again = t.hold('commitLog')
    const done = t.reads.fullRead()
    expect(t.names()).toEqual(['commitLog', 'openRepository', 'workingChanges', 'listStashes', 'listKept'])
    await flush()
    expect(t.reads.firstFrame.value).toBe(false)
    expect(t.reads.log.value).toBe(shown)
    again.resolve(logOf([row('n1')]))
    await done
    expect(t.reads.log.value.rows.map((r) => r.id)).toEqual(['n1'])
  })

  it('a first page that fails is the error, and nothing else is asked', async () => {
    const t = setup()
    t.hold('commitLog').reject(new Error('could not open /r/one: not a repository'))
    await t.reads.fullRead()
    expect(t.names()).toEqual(['commitLog'])
    expect(t.errors).toEqual([null, 'could not open /r/one: not a repository'])
    expect([t.reads.log.value, t.reads.snapshot.value, t.reads.loading.value]).toEqual([null, null, false])
  })

  it('working changes that fail after the snapshot was shown clear the screen and are the error', async () => {
    const t = setup()
    const changes = t.hold('workingChanges')
    const done = t.reads.fullRead()
    await flush()
    // The snapshot is shown while the working changes are still on their way.
    expect(t.reads.snapshot.value).not.toBeNull()
    expect(t.reads.changes.value).toBeNull()
    changes.reject(new Error('could not read the index'))
    await done
    expect(t.errors).toEqual([null, 'could not read the index'])
    expect([t.reads.log.value, t.reads.snapshot.value, t.reads.changes.value]).toEqual([null, null, null])
    expect([t.selection.selected.value, t.reads.loading.value]).toEqual([null, false])
  })

  it('answers for a repository the screen has left are dropped', async () => {
    const t = setup()
    const first = t.hold('commitLog')
    const done = t.reads.fullRead()
    t.path.value = '/r/two'
    t.reads.reset()
    first.resolve(logOf([row('old')]))
    await done
    expect(t.reads.log.value).toBeNull()
    expect(t.names()).toEqual(['commitLog'])
  })

  it('more rows are asked once at a time, from where the log ends, and joined to it', async () => {
    const t = setup()
    await t.reads.fullRead()
    t.sent.length = 0
    const more = t.hold('commitLog')
    const one = t.reads.loadMore()
    const two = t.reads.loadMore()
    more.resolve(logOf([row('c2'), row('c3')], false))
    await Promise.all([one, two])
    expect(t.sent).toEqual([['commitLog', '/r/one', 2, 500, EMPTY_FILTER]])
    expect(t.reads.log.value.rows.map((r) => r.id)).toEqual(['c0', 'c1', 'c2', 'c3'])
    // The log has no more: nothing further is asked.
    await t.reads.loadMore()
    expect(t.sent).toHaveLength(1)
  })

  describe('the author filter', () => {
    beforeEach(() => vi.useFakeTimers())
    afterEach(() => vi.useRealTimers())

    it('waits for typing to settle and asks once for the last text; a date asks at once', async () => {
      const t = setup()
      await t.reads.fullRead()
      t.sent.length = 0
      t.reads.onFilter({ ...EMPTY_FILTER, author: 'a' })
      t.reads.onFilter({ ...EMPTY_FILTER, author: 'ada ' })
      await vi.advanceTimersByTimeAsync(100)
      expect(t.sent).toEqual([])
      await vi.advanceTimersByTimeAsync(1000)
      expect(t.sent).toEqual([['commitLog', '/r/one', 0, 500, { author: 'ada', since: null, until: null }]])
      t.reads.onFilter({ author: 'ada', since: 10, until: null })
      await vi.advanceTimersByTimeAsync(0)
      expect(t.sent.at(-1)).toEqual(['commitLog', '/r/one', 0, 500, { author: 'ada', since: 10, until: null }])
      // Leaving the repository drops a wait under way.
      t.reads.onFilter({ author: 'x', since: 10, until: null })
      t.reads.stop()
      await vi.advanceTimersByTimeAsync(1000)
      expect(t.sent).toHaveLength(2)
    })
  })

  it('after a change, LFS files to fetch start one pull per HEAD and count of stubs, and a plain read none', async () => {
    const lfs = { state: 'files', stubs: 2 }
    const t = setup({ lfsStatus: () => ({ ...lfs }) })
    const read = async (follow) => {
      if (follow) t.reads.followNext()
      await t.reads.fullRead()
      await flush()
    }
    await read(false)
    expect(t.followUps.lfs).toHaveBeenCalledTimes(0)
    expect(t.reads.lfs.value).toEqual(lfs)
    await read(true)
    expect(t.followUps.lfs).toHaveBeenCalledTimes(1)
    await read(true)
    expect(t.followUps.lfs).toHaveBeenCalledTimes(1)
    lfs.stubs = 3
    await read(true)
    expect(t.followUps.lfs).toHaveBeenCalledTimes(2)
    // The follow-up is for the read right after the change only.
    lfs.stubs = 4
    await read(false)
    expect(t.followUps.lfs).toHaveBeenCalledTimes(2)
  })
})

// A repository's steps over fakes: what the screen shows, what went to the
// status log of a repository the screen has left, and the reads they cause.
function stepsSetup({ lastSync = null, checkout = null } = {}) {
  const r = { id: 'one', path: '/r/one' }
  const path = ref(r.path)
  const where = { repo: ref(r), path, entry: ref(null), stillHere: (p) => path.value === p }
  const shown = []
  const background = []
  const notes = {
    setError: (t) => shown.push(['error', t]),
    setNote: (t) => shown.push(['note', t]),
    setFetchNote: (t) => shown.push(['fetch', t]),
    reportBackground: (repo, outcome) => background.push([repo.id, outcome]),
  }
  const reads = {
    snapshot: ref({ head: 'h1' }),
    changes: ref(CLEAN),
    // The read after a checkout finds HEAD where the checkout put it.
    fullRead: vi.fn(async () => (reads.snapshot.value = { head: 'h2' })),
    changesRead: vi.fn(async () => {}),
    followNext: vi.fn(),
  }
  const selection = { selected: ref('h1') }
  const asked = []
  const steps = useSteps({
    where,
    notes,
    reads,
    selection,
    identity: ref(null),
    confirm: (spec, run, onCancel) => asked.push({ spec, run, onCancel }),
    api: {
      checkout: vi.fn(checkout ?? (async () => ({ head: 'h2', branch: 'topic', unchanged: false }))),
      stashSave: vi.fn(async () => {}),
      workingChanges: vi.fn(async () => CLEAN),
    },
    jobs: { stateOf: () => ({ lastSync }), loadStatuses: vi.fn() },
  })
  const shownAfterClear = () => shown.filter(([, t]) => t !== null)
  return { steps, path, shown: shownAfterClear, background, reads, selection, asked }
}

describe('a repository’s steps', () => {
  it.each([
    ['ends with a message, on screen', { message: 'Pushed main.' }, true, [['note', 'Pushed main.']], [], 1],
    ['ends with an error, on screen', { error: 'rejected' }, true, [['error', 'rejected']], [], 0],
    [
      'ends with a message after the screen left',
      { message: 'Pushed main.' },
      false,
      [],
      [['one', { error: undefined, message: 'Pushed main.' }]],
      0,
    ],
    [
      'ends with an error after the screen left',
      { error: 'rejected' },
      false,
      [],
      [['one', { error: 'rejected', message: undefined }]],
      0,
    ],
  ])('a sync job that %s', async (_, lastSync, stays, shown, background, followed) => {
    const t = stepsSetup({ lastSync })
    await t.steps.syncStep(async () => {
      if (!stays) t.path.value = '/r/two'
    })
    expect(t.shown()).toEqual(shown)
    expect(t.background).toEqual(background)
    expect(t.reads.fullRead).toHaveBeenCalledTimes(stays ? 1 : 0)
    // Only a job that went through may start a follow-up.
    expect(t.reads.followNext).toHaveBeenCalledTimes(followed)
  })

  it('a checkout selects the new HEAD, and one refused for local changes offers to stash them and retry', async () => {
    const t = stepsSetup()
    expect(await t.steps.checkout({ kind: 'branch', name: 'topic' })).toBe(true)
    expect(t.shown()).toEqual([['note', 'Switched to topic.']])
    expect(t.selection.selected.value).toBe('h2')

    const refusal = 'your local changes would be overwritten by checkout: a.txt — commit them first'
    let refuse = true
    const u = stepsSetup({
      checkout: async () => {
        if (refuse) throw new Error(refusal)
        return { head: 'h2', branch: 'topic', unchanged: false }
      },
    })
    expect(await u.steps.checkout({ kind: 'branch', name: 'topic' })).toBe(false)
    expect(u.shown()).toEqual([])
    expect(u.asked.map((a) => a.spec.action)).toEqual(['Stash and switch'])
    // Cancelled, the refusal is the error.
    u.asked[0].onCancel()
    expect(u.shown()).toEqual([['error', refusal]])
    // Confirmed, the changes are stashed and the checkout runs again.
    refuse = false
    await u.asked[0].run()
    expect(u.shown().at(-1)).toEqual(['note', 'Switched to topic.'])
  })
})
