// The fleet screen's rules that need no component: the grid's rows and
// columns, the text and target of a cell, the Boss session's clock and the
// hand-over form.
import { fleetPath } from '../api/dispatch.js'

const nowSeconds = () => Math.floor(Date.now() / 1000)

export function bossActive(status, now = nowSeconds()) {
  return typeof status?.bossUntil === 'number' && status.bossUntil > now
}

const byText = (a, b) => a.localeCompare(b)

// One row per repository key: name and place from this machine's report when
// it has one, else from the first report of that key; by place, then name.
export function gridRows(grid) {
  const rows = new Map()
  for (const r of grid?.reports ?? []) {
    let row = rows.get(r.key)
    if (!row) {
      row = { key: r.key, name: r.name ?? '', place: r.place ?? '', cells: {}, own: false }
      rows.set(r.key, row)
    }
    if (r.machine === grid.here && !row.own) {
      row.name = r.name ?? ''
      row.place = r.place ?? ''
      row.own = true
    }
    if (!(r.machine in row.cells)) row.cells[r.machine] = r
  }
  return [...rows.values()]
    .map(({ own: _own, ...row }) => row)
    .sort((a, b) => byText(a.place, b.place) || byText(a.name, b.name))
}

// The fleet's machines, this machine first, then by name: [{name, online, here}].
export function gridColumns(status, here) {
  const machines = status?.machines ?? []
  const cols = machines.map((m) => ({ name: m.name, online: !!m.online, here: m.name === here }))
  if (here && !cols.some((c) => c.here)) cols.push({ name: here, online: true, here: true })
  return cols.sort((a, b) => (a.here === b.here ? byText(a.name, b.name) : a.here ? -1 : 1))
}

// The machines a routine can use: this one and every online one, in column order.
export const usableMachines = (columns) => columns.filter((c) => c.here || c.online).map((c) => c.name)

export function ageText(seconds) {
  const s = Math.max(0, seconds)
  if (s < 60) return 'now'
  if (s < 3600) return `${Math.floor(s / 60)}m`
  if (s < 86400) return `${Math.floor(s / 3600)}h`
  return `${Math.floor(s / 86400)}d`
}

// The parts a cell shows, in order.
export function cellParts(report, now = nowSeconds()) {
  const parts = [report.branch ?? 'detached']
  if (report.changed > 0) parts.push(`✎${report.changed}`)
  if (report.ahead > 0) parts.push(`↑${report.ahead}`)
  if (report.behind > 0) parts.push(`↓${report.behind}`)
  parts.push(ageText(now - (report.at ?? 0)))
  return parts
}

export const fleetRouteId = (machine, url) => `fleet:${machine}:${encodeURIComponent(url)}`

// Whether a cell opens, its tooltip and the route id it opens.
export function cellTarget(report, column, rowName) {
  if (!column.here && !column.online)
    return { disabled: true, title: `${column.name} is offline: its last report`, id: null }
  const id = column.here && report.repoId ? report.repoId : fleetRouteId(column.name, report.url)
  return { disabled: false, title: `Open ${rowName} on ${column.name}`, id }
}

// Where routines reach a repository: its folder here, its fleet path elsewhere.
function reportPath(report, here) {
  if (!report) return null
  if (report.machine === here) return report.path ?? null
  return report.url ? fleetPath(report.machine, report.url) : null
}

// ---- the hand-over form ----

export function openHandOver(usable, here, ticked) {
  const from = usable.find((m) => m !== here) ?? usable[0] ?? null
  const to = usable.find((m) => m !== from) ?? null
  const include = {}
  for (const row of ticked) include[row.key] = true
  return { from, to, include, messages: {} }
}

// Per ticked row: {row, source, target, blocked, possible, note}.
export function handOverRows(form, ticked) {
  return ticked.map((row) => {
    const source = row.cells[form.from] ?? null
    const target = form.to ? (row.cells[form.to] ?? null) : null
    const blocked = !!target && target.changed > 0
    const possible = !!source && !!target && !blocked
    let note
    if (blocked) note = `✎${target.changed} on ${form.to}: commit or discard there first`
    else if (possible)
      note = (source.changed > 0 ? `✎${source.changed}` : 'clean') + (source.ahead > 0 ? ` · ↑${source.ahead}` : '')
    else if (!target) note = `not on ${form.to}`
    else note = `not on ${form.from}`
    const asksMessage = possible && !!form.include[row.key] && source.changed > 0
    return { row, source, target, blocked, possible, note, asksMessage }
  })
}

export function handOverCounts(form, rows) {
  const possible = rows.filter((r) => r.possible)
  return { possible: possible.length, picked: possible.filter((r) => form.include[r.row.key]).length }
}

export const canHandOver = (form) => !!form.to && !!form.from && form.from !== form.to

// The routine's items: the possible, included rows that have a path at both ends.
export function handOverItems(form, rows, here) {
  const items = []
  for (const r of rows) {
    if (!r.possible || !form.include[r.row.key]) continue
    const from = reportPath(r.source, here)
    const to = reportPath(r.target, here)
    if (!from || !to) continue
    items.push({
      repo: r.row.name,
      from: { machine: form.from, path: from },
      to: { machine: form.to, path: to },
      message: form.messages[r.row.key] ?? '',
    })
  }
  return items
}

// Bring up to date on a machine: the ticked rows it reports, with a path there.
export function upToDateItems(machine, ticked, here) {
  const items = []
  for (const row of ticked) {
    const path = reportPath(row.cells[machine], here)
    if (path) items.push({ repo: row.name, path })
  }
  return items
}
