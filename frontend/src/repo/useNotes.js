import { reactive, ref } from 'vue'
import { logAppend } from '../api/activity.js'
import { commandQueue } from '../api/dispatch.js'
import { messageKind } from '../stores/lines.js'
import { useStatusLog } from '../stores/statusLog.js'
import { createFeed, noMarks } from './feed.js'

// The screen's error, note and fetch note; each one set is also a line of the
// repository's status log, and the line it marked is unmarked when it clears.
export function useNotes() {
  const statusLog = useStatusLog()
  const error = ref(null)
  const note = ref(null)
  const fetchNote = ref(null)
  const current = reactive(noMarks())
  let feed = null

  const shown = (kind, holder) => (text) => {
    holder.value = text
    if (text) feed?.line(kind, text)
    else feed?.unmark(kind)
  }

  function unmarkAll() {
    for (const k of Object.keys(current)) current[k] = null
  }

  // A new repository: nothing shown, its own status log fed from now on.
  function follow(r) {
    error.value = null
    note.value = null
    fetchNote.value = null
    unmarkAll()
    feed = r
      ? createFeed(statusLog.repoList(r.id), current, {
          takeCommands: () => commandQueue.take(r.path),
          logAppend: (kind, text, commands) => logAppend(r.id, kind, text, commands),
        })
      : null
  }

  // An operation that ends after the screen left its repository reports there.
  function reportBackground(r, { error: err, message }) {
    const commands = commandQueue.take(r.path)
    if (err) statusLog.append(r.id, 'error', err, [])
    else if (message) statusLog.append(r.id, messageKind(message), message, commands)
  }

  function clearLog(r) {
    unmarkAll()
    statusLog.clear('repo', r.id).catch(() => {})
  }

  return {
    error,
    note,
    fetchNote,
    current,
    setError: shown('error', error),
    setNote: shown('note', note),
    setFetchNote: shown('fetch', fetchNote),
    progress: (text) => feed?.progress(text),
    follow,
    reportBackground,
    clearLog,
    list: (r) => (r ? statusLog.repoList(r.id) : { entries: [] }),
  }
}
