// The commit graph's geometry, row window, chip groups, hover texts, commit
// menu and filter fields; the component only draws what these answer.
import { DIVIDER, cleanItems } from '../frame/menu.js'
import { checkedText, tagCellTitle } from './refs.js'
import { offered, refLabelMenus } from './refMenus.js'

export const ROW_PX = 28
export const HEAD_PX = 26
export const OVERSCAN = 12
export const MORE_WITHIN = 150
export const LANE_PITCH = 22
export const LANE_X0 = 14
export const NODE_R = 6
export const RING_R = 10
export const MIN_COLUMN = 32
export const HOVER_MS = 120
export const PAGE_SIZE = 500
export const DEFAULT_COLUMNS = Object.freeze({ refs: 150, graph: null, author: 128, date: 124, sha: 64 })

export const laneX = (lane) => LANE_X0 + LANE_PITCH * lane
export const laneColor = (lane) => `var(--color-lane-${(lane % 8) + 1})`
export const graphWidth = (laneCount) => Math.max(28, 28 + LANE_PITCH * ((laneCount || 1) - 1))

export function columnTemplate(widths, laneCount) {
  const graph = widths.graph ?? graphWidth(laneCount)
  return `${widths.refs}px ${graph}px minmax(10rem, 1fr) ${widths.author}px ${widths.date}px ${widths.sha}px`
}

// A column's width while its handle is dragged: right-edge handles grow with
// the pointer, left-edge ones against it; travel comes unzoomed.
export function dragColumn(start, travel, sign, zoom) {
  const z = zoom > 0 ? zoom : 1
  return Math.max(MIN_COLUMN, Math.round(start + (sign * travel) / z))
}

// The lines and curves of one row: [{d, lane}], the node at (x(lane), 14).
export function rowEdges(row) {
  const nx = laneX(row.lane)
  const mid = ROW_PX / 2
  const out = []
  for (const l of row.through) out.push({ d: `M${laneX(l)} 0L${laneX(l)} ${ROW_PX}`, lane: l })
  for (const e of row.incoming) {
    const x = laneX(e)
    out.push({ d: e === row.lane ? `M${x} 0L${nx} ${mid}` : `M${x} 0Q${x} ${mid} ${nx} ${mid}`, lane: e })
  }
  for (const e of row.outgoing) {
    const x = laneX(e)
    out.push({ d: e === row.lane ? `M${nx} ${mid}L${x} ${ROW_PX}` : `M${nx} ${mid}Q${x} ${mid} ${x} ${ROW_PX}`, lane: e })
  }
  return out
}

export const isMerge = (row) => row.parents.length >= 2

// The rows drawn for scroll offset t and height h: {first, end}, end exclusive.
export function rowWindow(t, h, count, wipShown) {
  const o = HEAD_PX + (wipShown ? ROW_PX : 0)
  const first = Math.max(0, Math.floor((t - o) / ROW_PX) - OVERSCAN)
  const end = Math.min(count, Math.ceil((t + h - o) / ROW_PX) + OVERSCAN)
  return { first, end: Math.max(first, end) }
}

export const wantsMore = (end, count, hasMore) => !!hasMore && end >= count - MORE_WITHIN

// Where the list scrolls to show row i, or null when it is in view.
export function scrollFor(index, scroll, visible, wipShown) {
  const y = HEAD_PX + (wipShown ? ROW_PX : 0) + ROW_PX * index
  if (y < scroll + HEAD_PX) return y - HEAD_PX
  if (y + ROW_PX > scroll + visible) return y + ROW_PX - visible
  return null
}

// The next selection for ArrowDown (+1) or ArrowUp (−1), clamped.
export function stepSelection(selected, rows, wipShown, step) {
  const ids = [...(wipShown ? ['wip'] : []), ...rows.map((r) => r.id)]
  if (!ids.length) return null
  const at = ids.indexOf(selected)
  if (at < 0) return ids[0]
  return ids[Math.min(ids.length - 1, Math.max(0, at + step))]
}

// ---- chips ----

// {remote, index, branch} of a remote-tracking name: the longest configured
// remote that prefixes it with "/", else the part before the first "/".
export function splitRemote(name, remotes) {
  let index = -1
  remotes.forEach((r, i) => {
    if (name.startsWith(r.name + '/') && (index < 0 || r.name.length > remotes[index].name.length)) index = i
  })
  if (index >= 0) return { remote: remotes[index].name, index, branch: name.slice(remotes[index].name.length + 1) }
  const slash = name.indexOf('/')
  return slash < 0 ? { remote: '', index: -1, branch: name } : { remote: name.slice(0, slash), index: -1, branch: name.slice(slash + 1) }
}

const withStop = (t) => (t.endsWith('.') ? t : t + '.')

// The chip groups of a row's refs, in the order they show.
export function chipGroups(refs, { remotes = [], branchRows = [], tagRows = [], headBranch = null } = {}) {
  const branches = new Map()
  const tags = []
  const branchOf = (name) => {
    let g = branches.get(name)
    if (!g) {
      g = { key: `b:${name}`, kind: 'branch', name, local: false, head: false, remotes: [], tagRemotes: [], worktree: null }
      branches.set(name, g)
    }
    return g
  }
  for (const label of refs ?? []) {
    if (label.kind === 'local') {
      const g = branchOf(label.name)
      g.local = true
      if (label.name === headBranch) g.head = true
      g.worktree = branchRows.find((r) => r.name === label.name)?.local?.worktree ?? null
    } else if (label.kind === 'remote') {
      const { remote, index, branch } = splitRemote(label.name, remotes)
      const deleted = branchRows.some((r) => r.cells.some((c) => c.refName === label.name && c.deletedOnServer))
      branchOf(branch).remotes.push({ remote, index, ref: label.name, deleted })
    } else if (label.kind === 'tag') {
      const row = tagRows.find((t) => t.name === label.name)
      const cells = (row?.cells ?? []).map((c, i) => ({ cell: c, remote: remotes[i] ?? { name: '' }, index: i }))
      const refsText = cells.map(({ cell, remote }) => withStop(tagCellTitle(cell, label.name, remote)) + ' ').join('')
      tags.push({
        key: `t:${label.name}`,
        kind: 'tag',
        name: label.name,
        local: false,
        head: false,
        remotes: [],
        tagRemotes: cells
          .filter(({ cell }) => cell.state === 'same' || cell.state === 'different')
          .map(({ cell, remote, index }) => ({ remote: remote.name, index, state: cell.state })),
        refs: [label.name],
        primary: label.name,
        target: { kind: 'commit', id: `refs/tags/${label.name}` },
        title: `Tag ${label.name}. ${refsText}Double-click to check it out (detached).`,
        worktree: null,
      })
    }
  }
  const groups = [...branches.values()].map((g) => {
    const remotesSorted = [...g.remotes].sort((a, b) => a.index - b.index)
    const refsList = [...(g.local ? [g.name] : []), ...remotesSorted.map((r) => r.ref)]
    const parts = []
    if (g.local) parts.push(g.head ? 'on this machine, checked out' : 'on this machine')
    for (const r of remotesSorted) {
      parts.push(r.deleted ? `${r.ref}: deleted on the server (${checkedText(remotes[r.index])})` : r.ref)
    }
    return {
      ...g,
      remotes: remotesSorted,
      refs: refsList,
      primary: refsList[0],
      target: g.local ? { kind: 'branch', name: g.name } : { kind: 'remote', name: refsList[0] },
      title: `${g.name} here: ${parts.join('; ')}. Double-click to ${g.local ? 'switch to it' : 'check it out'}.`,
    }
  })
  return [
    ...groups.filter((g) => g.head),
    ...groups.filter((g) => g.local && !g.head),
    ...groups.filter((g) => !g.local),
    ...tags,
  ]
}

const names = (labels) => labels.map((l) => l.name).join(', ')

// The hover text of a commit's context, one line each.
export function contextText(ctx) {
  const lines = []
  if (ctx.onLineOf.length) lines.push(`On the first-parent line of: ${names(ctx.onLineOf)}`)
  for (const m of ctx.merged) lines.push(`Merged into ${names(m.into)} by ${m.shortId} "${m.summary}"`)
  lines.push(ctx.containedIn.length ? `In: ${names(ctx.containedIn)}` : 'On no branch')
  return lines.join('\n')
}

// Where a commit without chips belongs: {kind, group, more}.
export function ghostChip(ctx, refContext) {
  if (ctx.onLineOf.length) {
    const groups = chipGroups(ctx.onLineOf, refContext)
    return { kind: 'line', group: groups[0] ?? null, more: groups.length - 1 }
  }
  if (ctx.merged.length) {
    const group = chipGroups(ctx.merged[0].into, refContext)[0] ?? null
    return { kind: 'merged', group, more: ctx.merged.length - 1 }
  }
  return { kind: 'none', group: null, more: 0 }
}

// ---- commit menu ----

const MERGE_REASON = "A merge commit: that needs choosing which parent to compare with, which isn't supported yet"

// The items of a row's menu; `ctx` is the screen's menu context, `act` its
// table of named operations; an operation the screen lacks takes its item away.
export function commitMenu(row, ctx, act) {
  const op = (name, label, args, more = {}) => (offered(act, name) ? { label, ...more, run: () => act[name](...args) } : null)
  const isHead = row.id === ctx.head
  const merge = isMerge(row)
  const items = []
  if (isHead && ctx.headBranch && ctx.headUnpublished && row.parents.length > 0) {
    items.push({ label: 'Cancel this commit', icon: 'x', run: () => act.undoCommit() }, DIVIDER)
  }
  if (ctx.detachedAt !== row.id) {
    items.push({ label: 'Check out this commit (detached)', icon: 'check', run: () => act.checkout({ kind: 'commit', id: row.id }) })
  }
  items.push(DIVIDER)
  items.push(
    op('create', 'New branch here…', ['branch', row.id], { icon: 'branch' }),
    op('create', 'New tag here…', ['tag', row.id], { icon: 'tag' }),
    op('newWorktree', 'New worktree here…', [null, row.id], { icon: 'folder' }),
    DIVIDER,
  )
  if (ctx.head) {
    if (!isHead) {
      items.push({ label: `Cherry-pick into ${ctx.headName}`, icon: 'plus', disabled: merge ? MERGE_REASON : false, run: () => act.cherryPick(row.id) })
    }
    items.push({ label: 'Revert this commit', icon: 'refresh', disabled: merge ? MERGE_REASON : false, run: () => act.revert(row.id) })
    if (!isHead && offered(act, 'reset')) {
      const mode = (label, m, more = {}) => ({ label, ...more, run: () => act.reset(row.id, m) })
      items.push({
        label: `Reset ${ctx.headName} here`,
        children: [
          mode('Soft: keep the changes staged', 'soft'),
          mode('Mixed: keep the changes in the files', 'mixed'),
          mode('Hard: discard the changes…', 'hard', { danger: true }),
        ],
      })
    }
    items.push(DIVIDER)
  }
  const refs = refLabelMenus(row.refs, ctx, act)
  if (refs.length) items.push({ label: 'On this commit', children: refs }, DIVIDER)
  items.push({
    label: 'Copy',
    icon: 'copy',
    children: [
      { label: 'Commit SHA', run: () => act.copy(row.id, 'commit SHA') },
      { label: 'Short SHA', run: () => act.copy(row.shortId, 'short SHA') },
      { label: 'Summary', run: () => act.copy(row.summary, 'summary') },
    ],
  })
  return cleanItems(items)
}

// ---- filter fields ----

const two = (n) => String(n).padStart(2, '0')

// Unix seconds as a date-and-time field's local value, or "".
export function timeField(seconds) {
  if (seconds == null) return ''
  const d = new Date(seconds * 1000)
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`
}

const FIELD = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::\d{2}(?:\.\d+)?)?$/

// A field's value as unix seconds in local time; "To" takes the whole minute.
export function fieldTime(value, isTo = false) {
  const m = FIELD.exec(value ?? '')
  if (!m) return null
  const [y, mo, d, h, mi] = m.slice(1).map(Number)
  const date = new Date(y, mo - 1, d, h, mi)
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d || date.getHours() !== h || date.getMinutes() !== mi) {
    return null
  }
  return Math.floor(date.getTime() / 1000) + (isTo ? 59 : 0)
}

export const filterActive = (f) => (typeof f?.author === 'string' && f.author.trim() !== '') || f?.since != null || f?.until != null

export const matchingText = (log) => `${log.rows.length} matching${log.hasMore ? '+' : ''}`
