// The status log store: per repository and per tab ("all", "agents") the
// lines of the activity log, loaded on first use, fed by "log-entry", older
// lines loaded on demand.
import { shallowReactive } from 'vue'
import { errorText } from '../native.js'
import { logAppend, logClear, logRead, onLogEntry } from '../api/activity.js'
import { LINE_CAP, entryLine } from './lines.js'

const PAGE = 300

let store = null

export function useStatusLog() {
  if (store) return store

  const repoLists = new Map()
  const tabLists = new Map()
  let subscribed = false

  function has(list, key) {
    return list.entries.some((l) => l.key === key)
  }

  // Adds a newer line at the end, once, within the cap.
  function add(list, entry) {
    if (has(list, entry.id)) return
    const out = [...list.entries, entryLine(entry)]
    list.entries = out.length > LINE_CAP ? out.slice(out.length - LINE_CAP) : out
  }

  function subscribe() {
    if (subscribed) return
    subscribed = true
    onLogEntry((entry) => {
      if (entry.agent && repoLists.has(entry.repoId)) add(repoLists.get(entry.repoId), entry)
      if (tabLists.has('all')) add(tabLists.get('all'), entry)
      if (entry.agent && tabLists.has('agents')) add(tabLists.get('agents'), entry)
    })
  }

  // Older lines, put before the ones the list holds.
  async function loadOlder(list) {
    const first = list.entries.find((l) => l.key !== undefined)
    try {
      const page = await logRead(list.scope, list.repoId, first ? first.key : null, PAGE)
      const older = page.entries.filter((e) => !has(list, e.id)).map(entryLine)
      list.entries = [...older, ...list.entries]
      list.more = page.more
    } catch {
      // A failed read leaves the list as it was.
    }
  }

  // The newest lines again, in place of what the list holds.
  async function reload(list) {
    try {
      const page = await logRead(list.scope, list.repoId, null, PAGE)
      list.entries = page.entries.map(entryLine)
      list.more = page.more
    } catch {
      // Left as it is.
    }
  }

  function make(map, id, scope, repoId) {
    subscribe()
    let list = map.get(id)
    if (!list) {
      list = shallowReactive({ scope, repoId, entries: [], more: false })
      map.set(id, list)
      list.loading = loadOlder(list)
    }
    return list
  }

  function listOf(scope, repoId) {
    return scope === 'repo' ? repoLists.get(repoId) : tabLists.get(scope)
  }

  function covers(scope, repoId, list, line) {
    if (scope === 'all') return true
    if (scope === 'agents') return line.agent === true
    return (line.repoId ?? list.repoId) === repoId
  }

  const allLists = () => [...repoLists.values(), ...tabLists.values()]

  store = {
    repoList: (repoId) => make(repoLists, repoId, 'repo', repoId),
    tabList: (tab) => make(tabLists, tab, tab, null),

    async loadMore(scope, repoId = null) {
      const list = listOf(scope, repoId)
      if (list) await loadOlder(list)
    },

    async append(repoId, kind, text, commands = []) {
      try {
        const entry = await logAppend(repoId, kind, text, commands)
        if (repoLists.has(repoId)) add(repoLists.get(repoId), entry)
      } catch {
        // The status log goes on without the line.
      }
    },

    // Rejects with the native text when the log could not be cleared; the
    // lists it emptied are read again, so what stayed on disk shows again.
    async clear(scope, repoId = null) {
      const touched = []
      for (const list of allLists()) {
        const kept = list.entries.filter((l) => !covers(scope, repoId, list, l))
        const named = scope === 'all' || listOf(scope, repoId) === list
        if (kept.length !== list.entries.length || named) touched.push(list)
        list.entries = kept
        if (named) list.more = false
      }
      try {
        await logClear(scope, repoId)
      } catch (err) {
        await Promise.all(touched.map(reload))
        throw errorText(err)
      }
    },
  }
  return store
}
