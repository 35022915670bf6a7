import { computed, nextTick } from 'vue'
import * as repoApi from '../api/repo.js'
import { openPath, showInFileManager, writeClipboard } from '../api/app.js'
import { errorText } from '../native.js'
import { useJobs } from '../stores/jobs.js'
import { useContextMenu } from '../frame/menu.js'
import { changesMenu, fileMenu, folderMenu } from './changes.js'
import {
  deleteBranchAsk,
  deleteRemoteAsk,
  deleteTagAsk,
  discardAsk,
  discardUnstagedAsk,
  dropKeptAsk,
  dropStashAsk,
  forceUnlockAsk,
  resetAsk,
  restoreKeptAsk,
} from './dialogs.js'
import { commitMenu } from './graph.js'
import { branchMenu, keptMenu, stashMenu, tagMenu } from './refMenus.js'
import { menuContext } from './screen.js'

// The screen's operations as the menus call them, and the menus of the graph,
// the refs panel and the file lists. `busy` says a job runs on the repository;
// `wipPanel` is the working changes panel, once shown.
export function useRepoActions({
  where,
  notes,
  reads,
  selection,
  steps,
  dialogs,
  asking,
  identity,
  busy,
  wipPanel,
  api = repoApi,
  jobs = useJobs(),
  menu = useContextMenu(),
}) {
  const { path } = where
  const { setError, setNote } = notes
  const { snapshot, changes, stashes, kept, wip } = reads
  const { runAndReport, historyStep, syncStep, checkout, previewRead } = steps
  const { confirm } = asking
  const { rowOf } = dialogs

  const locksByPath = computed(() => new Map((reads.locks.value?.locks ?? []).map((l) => [l.path, l])))
  const uncommittedPaths = () => [
    ...new Set(
      [...(changes.value?.staged ?? []), ...(changes.value?.unstaged ?? [])]
        .map((f) => f.path)
        .concat(changes.value?.conflicted ?? []),
    ),
  ]
  // A change on disk that the graph's log does not show: the changes and then
  // everything are read again.
  const rereadAfter = async (run) => {
    if (await runAndReport(run, { reread: false })) {
      await reads.changesRead()
      await reads.fullRead()
    }
  }
  const onPaths = (run) => async (paths) => {
    try {
      await run(path.value, paths)
    } catch (err) {
      setError(errorText(err))
    }
    await reads.changesRead()
  }
  const lfsLock = (request) => syncStep((r) => jobs.lfsLock(r, request), { followUp: false })

  const actions = {
    checkout,
    openWorktree: where.openWorktree,
    newWorktree: (branch, at) => dialogs.openNewWorktree(branch, at),
    push: dialogs.push,
    track: dialogs.openTrack,
    trackFrom: dialogs.openTrackFrom,
    create: (kind, start) => dialogs.openCreate(kind, start),
    rename: dialogs.openRename,
    async deleteBranch(b) {
      const got = await previewRead((p) => api.branchUniqueCommits(p, b))
      if (!got) return
      confirm(deleteBranchAsk(b, Number(got.answer) || 0, rowOf(b)?.local?.upstream ?? null), () =>
        runAndReport((p) => api.deleteBranch(p, b)),
      )
    },
    deleteTag: (t) => confirm(deleteTagAsk(t), () => runAndReport((p) => api.deleteTag(p, t))),
    deleteRemote: (remoteName, kind, name) =>
      confirm(deleteRemoteAsk(remoteName, kind, name, !!rowOf(name)?.local), () =>
        syncStep((r) => jobs.deleteRemote(r, { remote: remoteName, kind, name })),
      ),
    discard: (paths) =>
      confirm(discardAsk(changes.value, paths ?? null), () => rereadAfter((p) => api.discardChanges(p, paths ?? null))),
    discardUnstaged: (paths) =>
      confirm(discardUnstagedAsk(changes.value, paths ?? null), () =>
        rereadAfter((p) => api.discardUnstaged(p, paths ?? null)),
      ),
    async reset(id, mode) {
      const got = await previewRead((p) => api.resetPreview(p, id))
      if (!got) return
      confirm(resetAsk(got.answer, id, mode, uncommittedPaths()), () => historyStep((p) => api.reset(p, id, mode)))
    },
    merge: (target, source) => dialogs.mergeFlow(target ?? null, source),
    stash: () => (dialogs.stashDlg.value = true),
    stashDrop(index) {
      const s = stashes.value.find((x) => x.index === index)
      if (s) confirm(dropStashAsk(s), () => runAndReport((p) => api.stashDrop(p, index)))
    },
    restoreKept(refname) {
      const k = kept.value.find((x) => x.refname === refname)
      if (k) confirm(restoreKeptAsk(k), () => runAndReport((p) => api.restoreKept(p, refname)))
    },
    dropKept: (refname) => confirm(dropKeptAsk(refname), () => runAndReport((p) => api.dropKept(p, refname))),
    pull: (branch) => syncStep((r) => jobs.pull(r, branch)),
    pushTag: (tag, remoteName) => syncStep((r) => jobs.pushTag(r, tag, remoteName)),
    untrack: (branch) => runAndReport((p) => api.untrackBranch(p, branch)),
    check: (name) => steps.checkRemotes(name ?? null),
    async copy(text, label) {
      try {
        await writeClipboard(text)
        setNote(`Copied the ${label}.`)
      } catch (err) {
        setError(errorText(err))
      }
    },
    stage: onPaths((p, paths) => api.stagePaths(p, paths)),
    unstage: onPaths((p, paths) => api.unstagePaths(p, paths)),
    async focusCommit() {
      selection.selected.value = 'wip'
      await nextTick()
      wipPanel.value?.focusSummary()
    },
    openFile: (full) => openPath(full).catch((err) => setError(errorText(err))),
    revealFile: (full) => showInFileManager(full).catch((err) => setError(errorText(err))),
    ignore: (pattern, local) => rereadAfter((p) => api.ignorePattern(p, pattern, local)),
    lock: (file) => lfsLock({ kind: 'lock', path: file }),
    unlock: (file, force) => {
      if (!force) lfsLock({ kind: 'unlock', path: file, force: false })
      else {
        confirm(forceUnlockAsk(file, locksByPath.value.get(file)?.owner), () =>
          lfsLock({ kind: 'unlock', path: file, force: true }),
        )
      }
    },
    cherryPick: (id) => historyStep((p) => api.cherryPick(p, id, identity.value)),
    revert: (id) => historyStep((p) => api.revertCommit(p, id, identity.value)),
    undoCommit: () => historyStep((p) => api.undoCommit(p)),
    stashApply: (index, pop) => historyStep((p) => api.stashApply(p, index, pop)),
  }

  // ---- the menus ----

  const ctx = computed(() => menuContext(snapshot.value, busy.value))
  const hasLfs = computed(() => reads.lfs.value?.state === 'files')
  const fileOptions = (file, staged) => ({
    repoPath: path.value,
    staged,
    lock: locksByPath.value.get(file.path) ?? null,
    lfs: hasLfs.value,
    forceUnlock: true,
  })

  function onGraphContext(target, event) {
    if (target.kind === 'commit') menu.open(event, commitMenu(target.row, ctx.value, actions))
    else if (target.kind === 'wip') menu.open(event, changesMenu(changes.value, actions))
    else if (target.kind === 'label') {
      const g = target.label
      if (g.kind === 'tag') menu.open(event, tagMenu(g.name, ctx.value, actions))
      else {
        const row = snapshot.value?.rows.find((r) => r.name === g.name)
        if (row) menu.open(event, branchMenu(row, ctx.value, actions))
      }
    }
  }

  function onRefsContext(target, event) {
    const clean = !wip.value
    const dropMany = dialogs.dropMany
    if (target.kind === 'branch') menu.open(event, branchMenu(target.row, ctx.value, actions))
    else if (target.kind === 'tag') menu.open(event, tagMenu(target.name, ctx.value, actions))
    else if (target.kind === 'stash')
      menu.open(event, stashMenu(target.stash, { clean, picked: target.picked ?? [], dropMany }, actions))
    else if (target.kind === 'kept')
      menu.open(event, keptMenu(target.kept, { clean, picked: target.picked ?? [], dropMany }, actions))
  }

  return {
    actions,
    locksByPath,
    onGraphContext,
    onRefsContext,
    onFileContext: (file, staged, event) => menu.open(event, fileMenu(file, fileOptions(file, staged), actions)),
    onDetailFileContext: (file, event) => menu.open(event, fileMenu(file, fileOptions(file, undefined), actions)),
    onFolderContext: (folder, event) => menu.open(event, folderMenu(folder, actions)),
    onChangesMenu: (event) => menu.open(event, changesMenu(changes.value, actions)),
  }
}
