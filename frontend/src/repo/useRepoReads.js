import { computed, ref, shallowRef } from 'vue'
import * as repoApi from '../api/repo.js'
import { errorText } from '../native.js'
import { afterPaint } from '../frame/paint.js'
import { useJobs } from '../stores/jobs.js'
import { PAGE_SIZE } from './graph.js'
import {
  EMPTY_FILTER,
  appendPage,
  filterWait,
  lfsFollowUp,
  normFilter,
  sameFilter,
  submoduleFollowUp,
  workingSummary,
} from './screen.js'

// Reading the repository the screen shows. `where` gives `path` and `entry`
// (refs) and `stillHere(path)`; `selection` is the screen's selection;
// `setError` shows a read's failure; `followUps` are the jobs a read after a
// sync may start: `lfs()` (LFS files to fetch) and `submodules(paths)`.
export function useRepoReads({
  where,
  selection,
  setError,
  followUps,
  api = repoApi,
  jobs = useJobs(),
  painted = afterPaint,
}) {
  const { path, entry, stillHere } = where
  const { selected } = selection
  const snapshot = shallowRef(null)
  const log = shallowRef(null)
  const changes = shallowRef(null)
  const stashes = shallowRef([])
  const kept = shallowRef([])
  const submodules = shallowRef([])
  const lfs = shallowRef(null)
  const locks = shallowRef(null)
  const filter = ref({ ...EMPTY_FILTER })
  const logFilter = ref({ ...EMPTY_FILTER })
  const loading = ref(false)
  // True from the first log page stored until its rows are painted.
  const firstFrame = ref(false)
  const wip = computed(() => workingSummary(changes.value))

  let loadSeq = 0
  let fullSeq = 0
  let moreRunning = false
  let followUp = false
  let lastLfsPair = null
  let lastSubmoduleKey = null
  let filterTimer = null

  const checkSelection = () =>
    selection.check({ log: log.value, wip: wip.value, stashes: stashes.value, kept: kept.value })

  async function readLfs(p) {
    const status = await api.lfsStatus(p).catch(() => null)
    const lockList = status?.state === 'files' ? await api.lfsLocks(p).catch(() => null) : null
    if (!stillHere(p)) return
    lfs.value = status
    locks.value = lockList
    if (followUp) {
      const pair = lfsFollowUp(status, snapshot.value?.head ?? null, lastLfsPair)
      if (pair) {
        lastLfsPair = pair
        followUps.lfs()
      }
    }
    followUp = false
  }

  async function readSubmodules(p, follow) {
    const listed = await api.listSubmodules(p).catch(() => [])
    if (!stillHere(p)) return
    const before = submodules.value
    submodules.value = listed
    if (!follow) return
    const update = submoduleFollowUp(before, listed, lastSubmoduleKey)
    if (update) {
      lastSubmoduleKey = update.key
      followUps.submodules(update.paths)
    }
  }

  async function fullRead() {
    const p = path.value
    if (!p) return
    const seq = ++loadSeq
    const mine = ++fullSeq
    const f = normFilter(filter.value)
    const follow = followUp
    // Entering a repository, the first page of the log is read and painted
    // before anything it does not need is asked for; once a log is shown,
    // everything is read at once.
    const firstRows = !log.value
    loading.value = true
    setError(null)
    const storeLog = (page) => {
      if (seq !== loadSeq) return
      log.value = page
      logFilter.value = f
      checkSelection()
    }
    try {
      const logRead = api.commitLog(p, 0, PAGE_SIZE, f)
      if (firstRows) {
        const first = await logRead
        if (!stillHere(p)) return
        storeLog(first)
        firstFrame.value = true
        try {
          await painted()
        } finally {
          firstFrame.value = false
        }
        if (!stillHere(p)) return
      }
      const snapRead = api.openRepository(p)
      const changesRead = api.workingChanges(p)
      const stashRead = api.listStashes(p).catch(() => [])
      const keptRead = api.listKept(p).catch(() => [])
      if (firstRows) {
        // Entering, each panel is shown as soon as what it draws from has
        // come: the refs panel from the snapshot with the stashes, the working
        // changes from their own read; neither waits for the other. A failure
        // is the whole read's, below.
        const ignore = () => {}
        changesRead.then((c) => {
          if (stillHere(p)) changes.value = c
        }, ignore)
        keptRead.then((k) => {
          if (stillHere(p)) kept.value = k
        })
        Promise.all([snapRead, stashRead]).then(([snap, st]) => {
          if (!stillHere(p)) return
          snapshot.value = snap
          stashes.value = st
        }, ignore)
      }
      // A later read changes everything in one step, so that nothing drawn
      // from the log (a chip the keyboard points at) sees refs the log has not.
      const [snap, ch, st, kp, page] = await Promise.all([snapRead, changesRead, stashRead, keptRead, logRead])
      if (!stillHere(p)) return
      snapshot.value = snap
      changes.value = ch
      stashes.value = st
      kept.value = kp
      readLfs(p)
      readSubmodules(p, follow)
      if (seq !== loadSeq) return
      if (firstRows) checkSelection()
      else storeLog(page)
    } catch (err) {
      if (!stillHere(p)) return
      snapshot.value = null
      log.value = null
      changes.value = null
      selected.value = null
      setError(errorText(err))
    } finally {
      if (mine === fullSeq && path.value === p) loading.value = false
    }
  }

  async function changesRead() {
    const p = path.value
    try {
      const ch = await api.workingChanges(p)
      if (!stillHere(p)) return
      changes.value = ch
      if (selected.value === 'wip' && !wip.value) selected.value = log.value?.rows[0]?.id ?? null
    } catch (err) {
      if (stillHere(p)) setError(errorText(err))
    }
    if (entry.value) jobs.loadStatuses([entry.value])
  }

  async function filterRead() {
    const p = path.value
    const f = normFilter(filter.value)
    if (sameFilter(f, logFilter.value)) return
    const seq = ++loadSeq
    try {
      const page = await api.commitLog(p, 0, PAGE_SIZE, f)
      if (seq !== loadSeq || !stillHere(p)) return
      log.value = page
      logFilter.value = f
      checkSelection()
    } catch (err) {
      if (seq === loadSeq && stillHere(p)) setError(errorText(err))
    }
  }

  function onFilter(f) {
    filter.value = f
    clearTimeout(filterTimer)
    filterTimer = setTimeout(filterRead, filterWait(f, logFilter.value))
  }

  async function loadMore() {
    const asked = log.value
    if (!asked?.hasMore || moreRunning) return
    const p = path.value
    moreRunning = true
    try {
      const page = await api.commitLog(p, asked.rows.length, PAGE_SIZE, logFilter.value)
      if (!stillHere(p)) return
      const joined = appendPage(asked, log.value, page)
      if (joined) log.value = joined
    } catch (err) {
      if (stillHere(p)) setError(errorText(err))
    } finally {
      moreRunning = false
    }
  }

  // Another repository: nothing of the last one stays.
  function reset() {
    clearTimeout(filterTimer)
    snapshot.value = null
    log.value = null
    changes.value = null
    filter.value = { ...EMPTY_FILTER }
    logFilter.value = { ...EMPTY_FILTER }
    lfs.value = null
    locks.value = null
    submodules.value = []
    followUp = false
    moreRunning = false
  }

  return {
    snapshot,
    log,
    changes,
    stashes,
    kept,
    submodules,
    lfs,
    locks,
    filter,
    loading,
    firstFrame,
    wip,
    fullRead,
    changesRead,
    onFilter,
    loadMore,
    // The next full read is after a change that may call for a follow-up job.
    followNext: () => (followUp = true),
    reset,
    stop: () => clearTimeout(filterTimer),
  }
}
