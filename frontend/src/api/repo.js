// Repository reads and changes. Every call names the repository by its path,
// a local folder or a fleet path, and goes through the repo dispatcher;
// changes answer their message and leave their command lines in the queue.
import { commandQueue, logged, repoCall } from './dispatch.js'
import {
  mapCheckoutOutcome,
  mapCommitChoices,
  mapCommitContext,
  mapCommitDetail,
  mapCommitLog,
  mapConflictFile,
  mapIgnoredEntries,
  mapLocks,
  mapRepoStatus,
  mapResetPreview,
  mapSnapshot,
  mapStashes,
  mapSubmodules,
  mapWorkingChanges,
} from './mapping.js'

// Author or tagger of a change: the repository's identity, or empty texts without one.
function author(identity) {
  return { authorName: identity?.name ?? '', authorEmail: identity?.email ?? '' }
}

// ---- reads ----

export async function openRepository(path) {
  return mapSnapshot(await repoCall('open_repository', { path }))
}

export async function repoStatus(path) {
  return mapRepoStatus(await repoCall('repo_status', { path }))
}

export async function commitLog(path, skip, limit, filter = null) {
  return mapCommitLog(await repoCall('commit_log', { path, skip, limit, filter }))
}

export async function commitDetail(path, id) {
  return mapCommitDetail(await repoCall('commit_detail', { path, id }))
}

export async function commitContext(path, id) {
  return mapCommitContext(await repoCall('commit_context', { path, id }))
}

export function fileDiff(path, id, filePath) {
  return repoCall('file_diff', { path, id, filePath })
}

export async function workingChanges(path) {
  return mapWorkingChanges(await repoCall('working_changes', { path }))
}

export function workingFileDiff(path, filePath, staged) {
  return repoCall('working_file_diff', { path, filePath, staged })
}

export function branchUniqueCommits(path, branch) {
  return repoCall('branch_unique_commits', { path, branch })
}

export async function listStashes(path) {
  return mapStashes(await repoCall('list_stashes', { path }))
}

export async function listSubmodules(path) {
  return mapSubmodules(await repoCall('list_submodules', { path }))
}

export async function submoduleCommits(path, subPath) {
  return mapCommitChoices(await repoCall('submodule_commits', { path, subPath, limit: 200 }))
}

export function mergePreview(path, target, source) {
  return repoCall('merge_preview', { path, target: target ?? null, source })
}

export async function resetPreview(path, id) {
  return mapResetPreview(await repoCall('reset_preview', { path, id }))
}

export function listKept(path) {
  return repoCall('list_kept', { path })
}

export function cleanupPlan(path) {
  return repoCall('cleanup_plan', { path })
}

export async function conflictFile(path, file) {
  return mapConflictFile(await repoCall('conflict_file', { path, file }))
}

export async function worktreeIgnoredEntries(path) {
  return mapIgnoredEntries(await repoCall('worktree_ignored_entries', { path }))
}

export function lfsStatus(path) {
  return repoCall('lfs_status', { path })
}

export async function lfsLocks(path) {
  return mapLocks(await repoCall('lfs_locks', { path }))
}

export function repositoryOwnConfig(path) {
  return repoCall('repository_own_config', { path })
}

// The author a machine of the fleet uses for one of its repositories, or null.
export async function remoteIdentity(path) {
  try {
    const id = await repoCall('fleet_identity', { path })
    return id && typeof id.name === 'string' ? { name: id.name, email: id.email } : null
  } catch {
    return null
  }
}

// ---- changes ----

export const stagePaths = (path, paths) => logged(path, 'stage_paths', { path, paths })
export const unstagePaths = (path, paths) => logged(path, 'unstage_paths', { path, paths })
export const discardChanges = (path, paths = null) => logged(path, 'discard_changes', { path, paths })
export const discardUnstaged = (path, paths = null) => logged(path, 'discard_unstaged', { path, paths })
export const ignorePattern = (path, pattern, local) => logged(path, 'ignore_pattern', { path, pattern, local })

export const createCommit = (path, summary, description, identity) =>
  logged(path, 'create_commit', { path, summary, description, ...author(identity) })

export const undoCommit = (path) => logged(path, 'undo_commit', { path })

export async function checkout(path, target) {
  const answer = await repoCall('checkout', { path, target })
  commandQueue.append(path, answer?.commands)
  return mapCheckoutOutcome(answer)
}

export const createBranch = (path, name, at) => logged(path, 'create_branch', { path, name, at })
export const renameBranch = (path, branch, name) => logged(path, 'rename_branch', { path, branch, name })
export const deleteBranch = (path, branch) => logged(path, 'delete_branch', { path, branch })
export const deleteBranches = (path, names) => logged(path, 'delete_branches', { path, names })
export const trackBranch = (path, branch, upstream) => logged(path, 'track_branch', { path, branch, upstream })
export const untrackBranch = (path, branch) => logged(path, 'untrack_branch', { path, branch })

export function createTag(path, name, at, message, identity) {
  const { authorName, authorEmail } = author(identity)
  return logged(path, 'create_tag', { path, name, at, message, taggerName: authorName, taggerEmail: authorEmail })
}

export const deleteTag = (path, tag) => logged(path, 'delete_tag', { path, tag })

export function mergeInto(path, target, source, identity, { startConflicts = false, noFf = false } = {}) {
  return logged(path, 'merge_into', {
    path,
    target: target ?? null,
    source,
    ...author(identity),
    startConflicts,
    noFf,
  })
}

export const abortMerge = (path) => logged(path, 'abort_merge', { path })
export const reset = (path, id, mode) => logged(path, 'reset', { path, id, mode })
export const revertCommit = (path, id, identity) => logged(path, 'revert_commit', { path, id, ...author(identity) })
export const cherryPick = (path, id, identity) => logged(path, 'cherry_pick', { path, id, ...author(identity) })

export const stashSave = (path, message, includeUntracked, identity) =>
  logged(path, 'stash_save', { path, message, includeUntracked, ...author(identity) })

export const stashApply = (path, index, pop) => logged(path, 'stash_apply', { path, index, pop })
export const stashDrop = (path, index) => logged(path, 'stash_drop', { path, index })
export const stashDropMany = (path, indices) => logged(path, 'stash_drop_many', { path, indices })
export const restoreKept = (path, refname) => logged(path, 'restore_kept', { path, refname })
export const dropKept = (path, refname) => logged(path, 'drop_kept', { path, refname })
export const dropKeptMany = (path, refnames) => logged(path, 'drop_kept_many', { path, refnames })
export const takeConflictSide = (path, file, side) => logged(path, 'take_conflict_side', { path, file, side })
export const resolveConflict = (path, file, content) => logged(path, 'resolve_conflict', { path, file, content })
export const saveConflictResult = (path, file, content) => logged(path, 'save_conflict_result', { path, file, content })

export function addWorktree(path, { branch, createAt = null, folder = null, ignoreInMain = false, copy = [] }) {
  const request = { branch, create_at: createAt, folder, ignore_in_main: ignoreInMain, copy }
  return logged(path, 'add_worktree', { path, request })
}

export const removeWorktree = (path, name, force) => logged(path, 'remove_worktree', { path, name, force })
