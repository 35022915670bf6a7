import { computed, nextTick, ref, shallowRef } from 'vue'
import * as repoApi from '../api/repo.js'
import { errorText } from '../native.js'
import { useJobs } from '../stores/jobs.js'
import { useLibrary } from '../stores/library.js'
import {
  abortMergeAsk,
  createdBranchNote,
  createdTagNote,
  dropKeptManyAsk,
  dropStashesAsk,
  fastForwardPreset,
  mergeConflictsAsk,
  mergeInto,
  mergeRefusal,
  NO_REMOTE,
  publishRemote,
  pushDecision,
  splitUpstream,
  stashRetryAsk,
} from './dialogs.js'
import { remoteIndexOf } from './refs.js'

// The pending confirmation: {title, help, lines, files, action, run, onCancel,
// key}; a new one replaces it.
export function useConfirm() {
  const ask = shallowRef(null)
  let seq = 0
  function confirm(spec, run, onCancel = null) {
    ask.value = { ...spec, run, onCancel, key: ++seq }
  }
  function cancelAsk() {
    const a = ask.value
    ask.value = null
    a?.onCancel?.()
  }
  // The dialog closes before the action runs.
  async function confirmAsk() {
    const a = ask.value
    ask.value = null
    await nextTick()
    return a?.run()
  }
  return { ask, confirm, cancelAsk, confirmAsk, nextKey: () => ++seq }
}

// The screen's dialogs: what each one opens with, and what its answer runs.
// A dialog's ref is null (or false) while it is closed.
export function useRepoDialogs({
  where,
  notes,
  reads,
  selection,
  steps,
  asking,
  identity,
  openConflict,
  api = repoApi,
  jobs = useJobs(),
  library = useLibrary(),
}) {
  const { repo, path, entry, stillHere } = where
  const { error, setError, setNote, setFetchNote } = notes
  const { snapshot, changes, stashes, kept } = reads
  const { runAndReport, historyStep, syncStep, checkout, stashAndRetry, previewRead } = steps
  const { confirm } = asking

  const mergeDlg = shallowRef(null)
  const stashDlg = ref(false)
  const cleanupDlg = shallowRef(null)
  const renameDlg = ref(null)
  const trackDlg = shallowRef(null)
  const publishDlg = shallowRef(null)
  const publishRunning = ref(false)
  const createDlg = ref(null)
  const worktreeDlg = shallowRef(null)
  const alignDlg = ref(null)

  const rowOf = (name) => snapshot.value?.rows.find((r) => r.name === name) ?? null
  const localBranches = computed(() => (snapshot.value?.rows ?? []).filter((r) => r.local))

  // ---- merge ----

  const intoOf = (target) =>
    mergeInto(target, snapshot.value?.detached ? null : (snapshot.value?.currentBranch ?? null))

  async function mergeFlow(target, source) {
    const got = await previewRead((p) => api.mergePreview(p, target, source))
    if (!got) return
    const preview = got.answer
    if (preview.kind === 'up_to_date') return runMerge(target, source, false)
    if (preview.kind === 'conflicts') return askConflicts(target, source, preview.files ?? [], null)
    const setting = entry.value ? library.mergeDefaultOf(entry.value) : { value: false, source: 'profile' }
    mergeDlg.value = {
      target,
      source,
      into: intoOf(target),
      kind: preview.kind,
      commits: preview.commits,
      fastForward: fastForwardPreset(preview.kind, setting),
      setting,
    }
  }

  async function runMerge(target, source, noFf) {
    const p = path.value
    await historyStep((q) => api.mergeInto(q, target, source, identity.value, { noFf }))
    if (!stillHere(p)) return
    const refusal = mergeRefusal(error.value)
    if (!refusal) return
    const text = error.value
    setError(null)
    if (refusal.kind === 'stash') {
      confirm(
        stashRetryAsk('merge', source, text),
        () => stashAndRetry('merge', source, () => runMerge(target, source, noFf)),
        () => setError(text),
      )
    } else askConflicts(target, source, refusal.files, text)
  }

  function askConflicts(target, source, files, refusal) {
    confirm(
      mergeConflictsAsk(source, intoOf(target), files),
      async () => {
        const p = path.value
        await historyStep((q) => api.mergeInto(q, target, source, identity.value, { startConflicts: true }))
        if (!stillHere(p) || error.value) return
        selection.selected.value = 'wip'
        openConflict.value = changes.value?.conflicted[0] ?? null
      },
      () => refusal && setError(refusal),
    )
  }

  function submitMerge(noFf) {
    const m = mergeDlg.value
    mergeDlg.value = null
    if (m) runMerge(m.target, m.source, noFf)
  }

  function abortMerge() {
    const m = changes.value?.merge
    if (!m) return
    confirm(abortMergeAsk(m.source), async () => {
      openConflict.value = null
      await runAndReport((p) => api.abortMerge(p))
      await reads.changesRead()
    })
  }

  // ---- push and publish ----

  function push(branch) {
    const snap = snapshot.value
    const row = rowOf(branch)
    if (!snap || !row?.local) return
    if (!snap.remotes.length) {
      setError(NO_REMOTE)
      return
    }
    const d = pushDecision(branch, row, snap.remotes)
    if (d.kind === 'push')
      syncStep((r) => jobs.push(r, { branch, remote: d.remote, remoteBranch: d.remoteBranch, setUpstream: false }))
    else if (d.kind === 'nothing') {
      setError(null)
      setNote(d.text)
    } else if (d.kind === 'refuse') setError(d.text)
    else if (d.kind === 'recreate') {
      const up = splitUpstream(row.local.upstream, snap.remotes)
      publishDlg.value = { recreate: true, branch, row, remote: up.remote, name: up.branch, question: d.text }
    } else publishDlg.value = { recreate: false, branch, row, remote: publishRemote(snap.remotes), name: branch }
  }

  async function publishTrack({ remote: r, name }) {
    const d = publishDlg.value
    if (!d || publishRunning.value) return
    publishRunning.value = true
    try {
      await runAndReport((p) => api.trackBranch(p, d.branch, `${r}/${name}`))
    } finally {
      publishRunning.value = false
      publishDlg.value = null
    }
  }

  async function publishPush({ remote: r, name }) {
    const d = publishDlg.value
    if (!d || publishRunning.value) return
    publishDlg.value = null
    publishRunning.value = true
    try {
      await syncStep((repoRec) =>
        jobs.push(repoRec, { branch: d.branch, remote: r, remoteBranch: name, setUpstream: !d.recreate }),
      )
    } finally {
      publishRunning.value = false
    }
  }

  // ---- create, rename, track, stash, clean-up ----

  function openCreate(kind, start = 'HEAD') {
    createDlg.value = { kind, start: start ?? 'HEAD', error: null, running: false, seq: asking.nextKey() }
  }

  async function submitCreate({ name, message, checkout: thenCheckout }) {
    const d = createDlg.value
    if (!d || d.running) return
    const p = path.value
    const mine = d.seq
    d.running = true
    d.error = null
    let created
    try {
      created =
        d.kind === 'tag'
          ? await api.createTag(p, name, d.start, message, identity.value)
          : await api.createBranch(p, name, d.start)
    } catch (err) {
      if (createDlg.value?.seq === mine) {
        createDlg.value.running = false
        createDlg.value.error = errorText(err)
      }
      return
    }
    if (createDlg.value?.seq === mine) createDlg.value = null
    if (!stillHere(p)) return
    const made = typeof created === 'string' && created ? created : name
    if (d.kind === 'tag') {
      setError(null)
      setFetchNote(null)
      setNote(createdTagNote(made, message))
      await reads.fullRead()
    } else if (thenCheckout) {
      const switched = await checkout({ kind: 'branch', name: made })
      if (stillHere(p)) setNote(createdBranchNote(made, true, switched))
    } else {
      setError(null)
      setFetchNote(null)
      setNote(createdBranchNote(made, false))
      await reads.fullRead()
    }
  }

  const openRename = (branch) => (renameDlg.value = { branch, error: null, running: false })

  async function submitRename(name) {
    const d = renameDlg.value
    if (!d || d.running) return
    const p = path.value
    d.running = true
    try {
      const text = await api.renameBranch(p, d.branch, name)
      renameDlg.value = null
      if (!stillHere(p)) return
      setError(null)
      if (text) setNote(text)
      if (selection.activeRef.value === d.branch) selection.activeRef.value = name
      await reads.fullRead()
    } catch (err) {
      if (renameDlg.value === d || renameDlg.value?.branch === d.branch) {
        renameDlg.value.running = false
        renameDlg.value.error = errorText(err)
      }
    }
  }

  function openTrack(branch) {
    const remoteBranches = snapshot.value?.remoteBranches ?? []
    const upstream = remoteBranches.find((r) => r.endsWith('/' + branch)) ?? remoteBranches[0] ?? null
    trackDlg.value = { mode: 'local', branch, upstream, choices: remoteBranches }
  }
  function openTrackFrom(ref) {
    const locals = localBranches.value.map((r) => r.name)
    const i = remoteIndexOf(snapshot.value?.remotes ?? [], ref)
    const short = i >= 0 ? ref.slice(snapshot.value.remotes[i].name.length + 1) : ref
    trackDlg.value = {
      mode: 'remote',
      branch: locals.includes(short) ? short : (locals[0] ?? null),
      upstream: ref,
      choices: locals,
    }
  }
  function submitTrack({ branch, upstream }) {
    trackDlg.value = null
    if (branch && upstream) runAndReport((p) => api.trackBranch(p, branch, upstream))
  }

  function submitStash({ message, untracked }) {
    stashDlg.value = false
    runAndReport((p) => api.stashSave(p, message, untracked, identity.value))
  }

  async function openCleanup() {
    const got = await previewRead((p) => api.cleanupPlan(p))
    if (got) cleanupDlg.value = got.answer
  }
  function submitCleanup(names) {
    cleanupDlg.value = null
    runAndReport((p) => api.deleteBranches(p, names))
  }

  function dropMany(payload) {
    if (payload.kind === 'stash') {
      const picked = payload.indices.map((i) => stashes.value.find((s) => s.index === i)).filter(Boolean)
      if (!picked.length) return
      confirm(dropStashesAsk(picked), () => runAndReport((p) => api.stashDropMany(p, payload.indices)))
    } else {
      const picked = payload.refnames.map((n) => kept.value.find((k) => k.refname === n) ?? { refname: n, summary: '' })
      if (!picked.length) return
      confirm(dropKeptManyAsk(picked), () => runAndReport((p) => api.dropKeptMany(p, payload.refnames)))
    }
  }

  // ---- worktrees and alignment ----

  const mainFolder = computed(() => snapshot.value?.worktrees.find((w) => w.isMain)?.path ?? path.value)
  const freeBranches = computed(() =>
    localBranches.value.filter((r) => !r.local.isHead && !r.local.worktree).map((r) => r.name),
  )
  function openNewWorktree(branch = null, at = null) {
    worktreeDlg.value = { branch: branch ?? null, at: at ?? null, seq: asking.nextKey() }
  }
  async function worktreeMade(folder) {
    worktreeDlg.value = null
    await where.openWorktree(folder)
    await nextTick()
    setNote(`Made a worktree in ${folder}; you're in it now.`)
  }

  const alignBranch = computed(() => (snapshot.value?.detached ? 'HEAD' : (snapshot.value?.currentBranch ?? 'HEAD')))
  const aligning = computed(() => !!alignDlg.value?.busy)
  const openAlign = () => (alignDlg.value = { error: null, busy: false })
  async function submitAlign(plan) {
    const d = alignDlg.value
    if (!d || d.busy) return
    d.busy = true
    const p = path.value
    await syncStep((r) => jobs.align(r, plan))
    if (!stillHere(p) || alignDlg.value !== d) {
      if (alignDlg.value) alignDlg.value.busy = false
      return
    }
    const err = jobs.stateOf(repo.value.id).lastSync?.error
    if (err) {
      alignDlg.value.busy = false
      alignDlg.value.error = err
    } else alignDlg.value = null
  }

  return {
    mergeDlg,
    stashDlg,
    cleanupDlg,
    renameDlg,
    trackDlg,
    publishDlg,
    publishRunning,
    createDlg,
    worktreeDlg,
    alignDlg,
    localBranches,
    rowOf,
    mergeFlow,
    submitMerge,
    abortMerge,
    push,
    publishTrack,
    publishPush,
    openCreate,
    submitCreate,
    openRename,
    submitRename,
    openTrack,
    openTrackFrom,
    submitTrack,
    submitStash,
    openCleanup,
    submitCleanup,
    dropMany,
    mainFolder,
    freeBranches,
    openNewWorktree,
    worktreeMade,
    alignBranch,
    aligning,
    openAlign,
    submitAlign,
  }
}
