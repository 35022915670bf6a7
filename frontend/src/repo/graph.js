// The commit graph's geometry, row window, chip groups, hover texts, commit
// menu and filter fields; the component only draws what these answer.
import { DIVIDER, cleanItems } from '../frame/menu.js'
import { checkedText, tagCellTitle } from './refs.js'
import { offered, refLabelMenus } from './refMenus.js'

export const ROW_PX = 28
export const HEAD_PX = 26
export const OVERSCAN = 12
const MORE_WITHIN = 150
const LANE_PITCH = 22
const LANE_X0 = 14
export const NODE_R = 6
export const RING_R = 10
const MIN_COLUMN = 32
export const HOVER_MS = 120
export const PAGE_SIZE = 500
export const DEFAULT_COLUMNS = Object.freeze({ refs: 150, graph: null, author: 128, date: 124, sha: 64 })
// The sizes the last graph measured (its list's height and inner width, its
// headings' widths): a graph mounted again draws its first rows at them, so
// the observer's first report (after layout, before paint) finds nothing to
// change unless the window did.
export const lastSizes = { height: 800, room: 0, mins: {} }

export const laneX = (lane) => LANE_X0 + LANE_PITCH * lane
const LANE_COLOURS = 8
export const laneColor = (lane) => `var(--color-lane-${(lane % LANE_COLOURS) + 1})`
export const graphWidth = (laneCount) => Math.max(28, 28 + LANE_PITCH * ((laneCount || 1) - 1))

const MESSAGE_MIN = 160 // 10rem
// Wide enough for the day of a date ("2024-01-04") in the rows' font.
const DATE_DAY = 96
const COLUMNS = ['refs', 'graph', 'author', 'date', 'sha']

// The widths of the five sized columns, fitted into `room` (the list's inner
// width) beside the message's 10rem: each at least its heading's width
// (`mins`); when they do not fit, the columns the user has not sized give way:
// first a wide lane drawing (cut on its right) down to a quarter of the room,
// then the ref and author columns, then the date down to its day, then the
// drawing down to its heading, then the date's time. The SHA never.
export function fitColumns(widths, laneCount, { room = 0, mins = {}, sized = [] } = {}) {
  const min = (k) => Math.max(MIN_COLUMN, mins[k] ?? 0)
  const w = {}
  for (const k of COLUMNS) w[k] = Math.max(min(k), k === 'graph' ? (widths.graph ?? graphWidth(laneCount)) : widths[k])
  if (!(room > 0)) return w
  let over = COLUMNS.reduce((n, k) => n + w[k], MESSAGE_MIN) - room
  const free = (k) => !sized.includes(k)
  const give = (keys, floor) => {
    const slack = keys.filter(free).map((k) => [k, Math.max(0, w[k] - floor(k))])
    const total = slack.reduce((n, [, x]) => n + x, 0)
    if (over <= 0 || total <= 0) return
    const share = Math.min(1, over / total)
    for (const [k, x] of slack) {
      const cut = Math.min(x, Math.ceil(x * share))
      w[k] -= cut
      over -= cut
    }
  }
  give(['graph'], (k) => Math.max(min(k), Math.round(room / 4)))
  give(['refs', 'author'], min)
  give(['date'], (k) => Math.max(min(k), DATE_DAY))
  give(['graph'], min)
  give(['date'], min)
  return w
}

export function columnTemplate(w) {
  return `${w.refs}px ${w.graph}px minmax(10rem, 1fr) ${w.author}px ${w.date}px ${w.sha}px`
}

// A column's width while its handle is dragged: right-edge handles grow with
// the pointer, left-edge ones against it; travel comes unzoomed.
export function dragColumn(start, travel, sign, zoom, narrowest = MIN_COLUMN) {
  const z = zoom > 0 ? zoom : 1
  return Math.max(MIN_COLUMN, narrowest, Math.round(start + (sign * travel) / z))
}

// The path of one edge of a row: a lane passing by, entering the node from
// above or leaving it downward; straight on the node's own lane, else a curve
// with its control point beside the node on the other lane.
function edgePath(kind, l, node) {
  const x = laneX(l)
  const nx = laneX(node)
  const mid = ROW_PX / 2
  if (kind === 'through') return `M${x} 0L${x} ${ROW_PX}`
  if (kind === 'incoming') return l === node ? `M${x} 0L${nx} ${mid}` : `M${x} 0Q${x} ${mid} ${nx} ${mid}`
  return l === node ? `M${nx} ${mid}L${x} ${ROW_PX}` : `M${nx} ${mid}Q${x} ${mid} ${x} ${ROW_PX}`
}

// The lines and curves of one row: [{d, lane}], the node at (x(lane), 14).
export function rowEdges(row) {
  const out = []
  for (const kind of ['through', 'incoming', 'outgoing'])
    for (const l of row[kind]) out.push({ d: edgePath(kind, l, row.lane), lane: l })
  return out
}

// The same edges drawn with one path per lane colour: [{d, color}], color
// 0 to 7 as laneColor takes it. A lane passing beyond `width` is left out.
export function laneStrokes(row, width = Infinity) {
  const parts = new Array(LANE_COLOURS).fill('')
  const limit = width + LANE_PITCH / 2
  for (const l of row.through) if (laneX(l) <= limit) parts[l % LANE_COLOURS] += edgePath('through', l, row.lane)
  for (const l of row.incoming) parts[l % LANE_COLOURS] += edgePath('incoming', l, row.lane)
  for (const l of row.outgoing) parts[l % LANE_COLOURS] += edgePath('outgoing', l, row.lane)
  const out = []
  parts.forEach((d, color) => d && out.push({ d, color }))
  return out
}

export const isMerge = (row) => row.parents.length >= 2

// The rows drawn for scroll offset t and height h: {first, end}, end
// exclusive. `ahead` rows more are built in the scroll's direction (below when
// positive, above when negative), and half as many on the other side, so that
// a fast scroll finds its rows built, even when it turns round; `spare` rows
// either side besides.
export function rowWindow(t, h, count, wipShown, ahead = 0, spare = OVERSCAN) {
  const o = HEAD_PX + (wipShown ? ROW_PX : 0)
  const back = Math.ceil(Math.abs(ahead) / 2)
  const above = spare + (ahead < 0 ? -ahead : ahead > 0 ? back : 0)
  const below = spare + (ahead > 0 ? ahead : ahead < 0 ? back : 0)
  const first = Math.max(0, Math.floor((t - o) / ROW_PX) - above)
  const end = Math.min(count, Math.ceil((t + h - o) / ROW_PX) + below)
  return { first: Math.min(first, count), end: Math.max(first, end) }
}

// At rest at the top of the list the only way is down: as many rows again
// are built below as the window holds above the view.
export const restAhead = (t) => (t < OVERSCAN * ROW_PX ? OVERSCAN : 0)

// Rows built ahead of a scroll that moved `moved` pixels since the last
// frame: twice that, in steps of 8 rows, none for a jump (the scroll bar
// dragged far, a selection far away), at most MAX_AHEAD.
export const MAX_AHEAD = 96
const JUMP_ROWS = 120
export function aheadFor(moved) {
  const rows = Math.abs(moved) / ROW_PX
  if (rows < 1 || rows > JUMP_ROWS) return 0
  return Math.sign(moved) * Math.min(MAX_AHEAD, Math.ceil((rows * 2) / 8) * 8)
}

// The slots that the rows of a window stand in. A row keeps its slot while it
// stays in the window; a row that comes in takes the slot of one that left,
// so its element is patched rather than built; new slots only when the window
// grows. place(first, end) → [{key, index}] in slot order, which never
// reorders the elements.
export function slotKeeper() {
  let held = new Map() // index → key
  let next = 0
  return function place(first, end) {
    const kept = new Map()
    const free = []
    for (const [index, key] of held) index >= first && index < end ? kept.set(index, key) : free.push(key)
    free.sort((a, b) => b - a)
    for (let i = first; i < end; i++) if (!kept.has(i)) kept.set(i, free.length ? free.pop() : next++)
    held = kept
    const out = []
    for (const [index, key] of kept) out.push({ key, index })
    return out.sort((a, b) => a.key - b.key)
  }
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

// Where Right (+1) or Left (−1) goes among a row's chip groups from the chip
// `key` (null: the row itself): Right from the row takes the first chip, Left
// from the first goes back to the row (null), Right stays on the last.
// undefined: the key has nothing to do here.
export function stepChip(groups, key, step) {
  if (!groups.length) return undefined
  const at = key === null ? -1 : groups.findIndex((g) => g.key === key)
  if (at < 0) return step > 0 ? groups[0].key : undefined
  if (at + step < 0) return null
  return groups[Math.min(groups.length - 1, at + step)].key
}

// The element id of a row's chip, which the list points at.
export const chipDomId = (rowId, key) => `commit-${rowId}-${key}`

// {remote, index, branch} of a remote-tracking name: the longest configured
// remote that prefixes it with "/", else the part before the first "/".
function splitRemote(name, remotes) {
  let index = -1
  remotes.forEach((r, i) => {
    if (name.startsWith(r.name + '/') && (index < 0 || r.name.length > remotes[index].name.length)) index = i
  })
  if (index >= 0) return { remote: remotes[index].name, index, branch: name.slice(remotes[index].name.length + 1) }
  const slash = name.indexOf('/')
  return slash < 0
    ? { remote: '', index: -1, branch: name }
    : { remote: name.slice(0, slash), index: -1, branch: name.slice(slash + 1) }
}

const withStop = (t) => (t.endsWith('.') ? t : t + '.')

// The chip groups of a row's refs, in the order they show.
export function chipGroups(refs, { remotes = [], branchRows = [], tagRows = [], headBranch = null } = {}) {
  const branches = new Map()
  const tags = []
  const branchOf = (name) => {
    let g = branches.get(name)
    if (!g) {
      g = {
        key: `b:${name}`,
        kind: 'branch',
        name,
        local: false,
        head: false,
        remotes: [],
        tagRemotes: [],
        worktree: null,
      }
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
  const op = (name, label, args, more = {}) =>
    offered(act, name) ? { label, ...more, run: () => act[name](...args) } : null
  const isHead = row.id === ctx.head
  const merge = isMerge(row)
  const items = []
  if (isHead && ctx.headBranch && ctx.headUnpublished && row.parents.length > 0) {
    items.push({ label: 'Cancel this commit', icon: 'x', run: () => act.undoCommit() }, DIVIDER)
  }
  if (ctx.detachedAt !== row.id) {
    items.push({
      label: 'Check out this commit (detached)',
      icon: 'check',
      run: () => act.checkout({ kind: 'commit', id: row.id }),
    })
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
      items.push({
        label: `Cherry-pick into ${ctx.headName}`,
        icon: 'plus',
        disabled: merge ? MERGE_REASON : false,
        run: () => act.cherryPick(row.id),
      })
    }
    items.push({
      label: 'Revert this commit',
      icon: 'refresh',
      disabled: merge ? MERGE_REASON : false,
      run: () => act.revert(row.id),
    })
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
  if (
    date.getFullYear() !== y ||
    date.getMonth() !== mo - 1 ||
    date.getDate() !== d ||
    date.getHours() !== h ||
    date.getMinutes() !== mi
  ) {
    return null
  }
  return Math.floor(date.getTime() / 1000) + (isTo ? 59 : 0)
}

export const filterActive = (f) =>
  (typeof f?.author === 'string' && f.author.trim() !== '') || f?.since != null || f?.until != null

export const matchingText = (log) => `${log.rows.length} matching${log.hasMore ? '+' : ''}`
