// The repo dispatcher: a command about a repository of another machine (named
// by its fleet path) goes out as `fleet_call`, carrying what the page last saw
// of that repository so the other machine can refuse a change made blind.
// The log wrapper and the command queue collect the equivalent Git command
// lines that changing operations answer, for the status log.
import { invoke } from '../native.js'

const PREFIX = 'fleet://'

// Commands the other machine checks against the state the page last saw.
export const CHANGING_COMMANDS = new Set([
  'stage_paths',
  'unstage_paths',
  'create_commit',
  'checkout',
  'create_branch',
  'create_tag',
  'track_branch',
  'untrack_branch',
  'cherry_pick',
  'revert_commit',
  'undo_commit',
  'merge_into',
  'reset',
  'delete_branch',
  'delete_tag',
  'rename_branch',
  'discard_changes',
  'stash_save',
  'stash_apply',
  'stash_drop',
  'stash_drop_many',
  'restore_kept',
  'drop_kept',
  'drop_kept_many',
  'start_push_job',
  'start_pull_job',
  'start_pull_all_job',
  'start_lfs_pull_job',
  'start_update_submodules_job',
  'start_align_job',
  'start_push_tag_job',
  'start_delete_remote_job',
])

// Both parts are encoded as one URI component each, so neither a "/" in the
// machine's name nor one in the URL can move the split.
export function fleetPath(machine, url) {
  return PREFIX + encodeURIComponent(machine) + '/' + encodeURIComponent(url)
}

// {machine, path} of a fleet path, or null when the text is not one.
export function parseFleetPath(text) {
  if (typeof text !== 'string' || !text.startsWith(PREFIX)) return null
  const rest = text.slice(PREFIX.length)
  const slash = rest.indexOf('/')
  if (slash <= 0) return null
  try {
    return { machine: decodeURIComponent(rest.slice(0, slash)), path: decodeURIComponent(rest.slice(slash + 1)) }
  } catch {
    return null
  }
}

export function isFleetPath(text) {
  return parseFleetPath(text) !== null
}

// machine + line feed + path → {head?, branch?, changed?}; fields are set only by answers.
const seen = new Map()

function pathKeyOf(args) {
  if (typeof args?.path === 'string') return 'path'
  if (typeof args?.repoPath === 'string') return 'repoPath'
  return null
}

function changedCount(answer) {
  const paths = new Set()
  for (const f of answer?.staged ?? []) paths.add(f.path)
  for (const f of answer?.unstaged ?? []) paths.add(f.path)
  for (const p of answer?.conflicted ?? []) paths.add(p)
  return paths.size
}

export async function repoCall(command, args = {}) {
  const key = pathKeyOf(args)
  const target = key ? parseFleetPath(args[key]) : null
  if (!target) return invoke(command, args)

  const seenKey = target.machine + '\n' + target.path
  const sent = { ...args, [key]: target.path, path: target.path }
  const state = seen.get(seenKey)
  if (CHANGING_COMMANDS.has(command) && state) sent.expect = { ...state }
  else delete sent.expect

  const answer = await invoke('fleet_call', { machine: target.machine, command, args: sent })

  if (command === 'open_repository') {
    seen.set(seenKey, { ...state, head: answer?.head ?? null, branch: answer?.current_branch ?? null })
  } else if (command === 'working_changes') {
    seen.set(seenKey, { ...state, changed: changedCount(answer) })
  }
  return answer
}

// Per repository path (local or fleet path, as the caller passed it), the
// command lines not yet taken by the status log.
const queues = new Map()

export const commandQueue = {
  append(path, lines) {
    if (!Array.isArray(lines) || lines.length === 0) return
    queues.set(path, [...(queues.get(path) ?? []), ...lines])
  },
  take(path) {
    const lines = queues.get(path) ?? []
    queues.delete(path)
    return lines
  },
  clear(path) {
    queues.delete(path)
  },
}

// A changing command whose answer is a `Done`: its lines are queued, its message answered.
export async function logged(path, command, args) {
  const answer = await repoCall(command, args)
  commandQueue.append(path, answer?.commands)
  return answer?.message
}
