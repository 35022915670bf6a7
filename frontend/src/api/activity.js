// The activity log: what the status log shows beyond this page's life.
import { invoke, listen } from '../native.js'
import { mapAgentActivity, mapEntry, mapLogPage } from './mapping.js'

export async function logRead(scope, repoId = null, before = null, limit = 300) {
  return mapLogPage(await invoke('log_read', { scope, repoId, before, limit }))
}

export function logDays() {
  return invoke('log_days')
}

export function setLogDays(days) {
  return invoke('set_log_days', { days })
}

export async function logAppend(repoId, kind, text, commands = []) {
  return mapEntry(await invoke('log_append', { repoId, kind, text, commands }))
}

export function logClear(scope, repoId = null) {
  return invoke('log_clear', { scope, repoId })
}

// Every "agent-activity" event, mapped; answers the function that stops listening.
export function onAgentActivity(fn) {
  return listen('agent-activity', (e) => fn(mapAgentActivity(e.payload)))
}

// Every "log-entry", mapped; answers the function that stops listening.
export function onLogEntry(fn) {
  return listen('log-entry', (e) => fn(mapEntry(e.payload)))
}
