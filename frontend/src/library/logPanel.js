// The status log panel's sizes and the rows it draws.
import { dayLabel } from '../stores/lines.js'

export const LINE_PX = 20
const MIN_HEIGHT = 80

// The tab shown: "repo" only where there is a repository.
export const shownTab = (tab, repoId) => (tab === 'repo' && !repoId ? 'agents' : tab)

// The panel's height while the grip is dragged to `y`, or null while a
// collapsed panel has not been pulled far enough to expand.
export function dragHeight({ pressHeight, pressY, y, zoom, innerHeight, expanded }) {
  const z = zoom > 0 ? zoom : 1
  const up = pressY - y
  if (!expanded && up <= 2) return null
  const wanted = (pressHeight + up) / z
  const most = (0.7 * innerHeight) / z
  return Math.round(Math.max(MIN_HEIGHT, Math.min(most, wanted)))
}

// Lines with a day separator before each that starts a new day.
export function withDays(lines, now = Date.now()) {
  const rows = []
  let previous = null
  for (const line of lines) {
    if (line.kind !== 'progress') {
      const day = dayLabel(line.time, previous, now)
      if (day) rows.push({ day, key: `day-${line.id}` })
      previous = line.time
    }
    rows.push({ line, key: line.id })
  }
  return rows
}

// Collapsed: one row with all commands joined; expanded: one row each.
export const commandRows = (commands, expanded) =>
  expanded ? commands : commands.length ? [commands.join(' && ')] : []

export function agentTip(name) {
  const who = !name || name === 'agent' ? 'an agent' : name
  return `Done by ${who}, through Tavrin's MCP server`
}

export const EMPTY_TEXT = {
  repo: 'What you do in this repository is reported here.',
  agents: "What agents do through Tavrin's MCP server, in any repository, is reported here.",
  all: 'What happens in any repository is reported here.',
}
