// Lines of the status log and the texts they are built from. Lists are
// treated as values: every operation answers a new list.

export const LINE_CAP = 1000

let nextId = 1
const progressIds = new Map()

function newId() {
  return nextId++
}

// Adds one line at the end, keeping the newest `cap` lines.
export function appendLine(
  lines,
  { kind, source, text, commands = [], time = Date.now(), agent = false },
  cap = LINE_CAP,
) {
  const line = { id: newId(), time, kind, source, text, commands }
  if (agent) line.agent = true
  const out = [...lines, line]
  return out.length > cap ? out.slice(out.length - cap) : out
}

// With a text: the last progress line takes it, or a new one is added.
// Without: every progress line goes.
export function setProgressLine(lines, text) {
  const last = lines[lines.length - 1]
  if (text && last && last.kind === 'progress') {
    return [...lines.slice(0, -1), { ...last, text, time: Date.now() }]
  }
  const out = lines.filter((l) => l.kind !== 'progress')
  return text ? appendLine(out, { kind: 'progress', source: 'progress', text }) : out
}

// One progress line per running repository; its id stays the same for the page's life.
export function runningLines(running) {
  return running.map((r) => {
    let id = progressIds.get(r.repoId)
    if (id === undefined) {
      id = -(progressIds.size + 1)
      progressIds.set(r.repoId, id)
    }
    const line = {
      id,
      time: Date.now(),
      kind: 'progress',
      source: 'progress',
      text: r.text,
      commands: [],
      repoId: r.repoId,
      repo: r.repo,
    }
    if (r.agent) line.agent = true
    return line
  })
}

// A line of the activity log.
export function entryLine(entry) {
  const line = {
    id: newId(),
    time: entry.time,
    kind: entry.kind,
    source: entry.kind === 'error' ? 'error' : 'note',
    text: entry.text,
    commands: entry.commands,
    key: entry.id,
    repoId: entry.repoId,
    repo: entry.repo,
  }
  if (entry.agent) line.agent = true
  if (entry.agentName !== null && entry.agentName !== undefined) line.agentName = entry.agentName
  if (entry.agentId !== null && entry.agentId !== undefined) line.agentId = entry.agentId
  return line
}

export function fetchSummaryText(summary) {
  if (!summary) return 'Fetched.'
  const parts = []
  const n = summary.newCommits ?? 0
  if (n > 0) parts.push(`${n} new commit${n === 1 ? '' : 's'}`)
  if (summary.newRefs?.length) parts.push('new: ' + summary.newRefs.join(', '))
  if (summary.updatedRefs?.length) parts.push('moved: ' + summary.updatedRefs.join(', '))
  if (summary.deletedRefs?.length) parts.push('gone: ' + summary.deletedRefs.join(', '))
  return parts.length ? 'Fetched — ' + parts.join(' · ') : 'Fetched — already up to date.'
}

// "info" for a message that says nothing happened, else "success".
export function messageKind(message) {
  return /^(?:Already|Nothing)(?![\p{L}\p{N}])|^No /u.test(message ?? '') ? 'info' : 'success'
}

const two = (n) => String(n).padStart(2, '0')

export function clockTime(ms) {
  const d = new Date(ms)
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
}

function sameDay(a, b) {
  const x = new Date(a)
  const y = new Date(b)
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate()
}

// The label above a line that starts a new day, or null.
export function dayLabel(time, previous, now = Date.now()) {
  if (previous !== null && previous !== undefined ? sameDay(time, previous) : sameDay(time, now)) return null
  if (sameDay(time, now)) return 'Today'
  const yesterday = new Date(now)
  yesterday.setDate(yesterday.getDate() - 1)
  if (sameDay(time, yesterday.getTime())) return 'Yesterday'
  return new Date(time).toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric' })
}
