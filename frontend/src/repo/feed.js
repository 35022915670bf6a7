// The repository screen's lines in the status log: notes, fetch notes and
// errors (also written to the activity log) and the running job's progress,
// each source marking the line that stands for it now.
import { appendLine, messageKind, setProgressLine } from '../stores/lines.js'

const SOURCES = Object.freeze(['note', 'fetch', 'error', 'progress'])

export const noMarks = () => ({ note: null, fetch: null, error: null, progress: null })

// `list` is the repository's list of the status log store ({entries});
// `current` the marks; `takeCommands()` the queued command lines;
// `logAppend(kind, text, commands)` answers the stored entry.
export function createFeed(list, current, { takeCommands, logAppend }) {
  function line(source, text) {
    const kind = source === 'error' ? 'error' : messageKind(text)
    const commands = source === 'error' ? [] : takeCommands()
    list.entries = appendLine(list.entries, { kind, source, text, commands })
    const id = list.entries.at(-1).id
    current[source] = id
    Promise.resolve()
      .then(() => logAppend(kind, text, commands))
      .then(
        (entry) => {
          list.entries = list.entries.map((l) => (l.id === id ? { ...l, key: entry.id } : l))
        },
        () => {
          // The line stays on screen without its stored twin.
        },
      )
    return id
  }

  return {
    line,
    progress(text) {
      list.entries = setProgressLine(list.entries, text ?? null)
      const last = list.entries.at(-1)
      current.progress = last && last.kind === 'progress' ? last.id : null
    },
    unmark(source) {
      current[source] = null
    },
    clearMarks() {
      for (const s of SOURCES) current[s] = null
    },
  }
}
