// The conflict model: what each region reads under its ticks, its status, its
// height on screen, the operations on its ticks and the text written back.
// Pure functions over plain data; the editor state keeps the data.

export function labelsOf(file) {
  return { ours: file?.ours?.label || 'ours', theirs: file?.theirs?.label || 'theirs', base: 'base' }
}

export const initialStates = (regions) => regions.map(() => ({ picks: [], undone: false }))

// The lines of one side of a region ("same" keeps its lines as base).
export function sideLines(region, side) {
  if (region.kind === 'same') return region.base
  return region[side] ?? []
}

// The region's lines under its state; null for an open conflict.
function regionLines(region, state) {
  switch (region.kind) {
    case 'same':
      return region.base
    case 'both':
      return region.ours
    case 'ours':
    case 'theirs':
      return state.undone ? region.base : region[region.kind]
    default: {
      if (state.picks.length === 0) return null
      const out = []
      for (const side of pickOrder(state)) {
        const lines = state.picks
          .filter((p) => p.side === side && p.line >= 0)
          .map((p) => p.line)
          .sort((a, b) => a - b)
        for (const l of lines) out.push(region[side][l])
      }
      return out
    }
  }
}

// Where each line of the region's text comes from, line by line.
export function regionOrigins(region, state) {
  switch (region.kind) {
    case 'same':
      return region.base.map(() => 'same')
    case 'both':
      return region.ours.map(() => 'both')
    case 'ours':
    case 'theirs':
      return state.undone ? region.base.map(() => 'base') : region[region.kind].map(() => region.kind)
    default: {
      if (state.picks.length === 0) return ['open']
      const out = []
      for (const side of pickOrder(state))
        for (const p of state.picks) if (p.side === side && p.line >= 0) out.push(side)
      return out
    }
  }
}

// Every line followed by a line break; an open conflict is one empty line.
export function regionText(region, state) {
  const lines = regionLines(region, state)
  if (lines === null) return '\n'
  return lines.map((l) => l + '\n').join('')
}

// The sides in the order in which each was first picked.
function pickOrder(state) {
  const out = []
  for (const p of state.picks) if (!out.includes(p.side)) out.push(p.side)
  return out
}

export function statusOf(region, state, slice) {
  if (slice !== regionText(region, state)) return 'edited'
  if (region.kind === 'conflict') return state.picks.length === 0 ? 'open' : 'picked'
  if (region.kind === 'ours' || region.kind === 'theirs') return 'auto'
  return 'unchanged'
}

// Lines of a text that ends each line with a break (a last line without one counts too).
export function lineCount(slice) {
  if (slice === '') return 0
  const breaks = slice.split('\n').length - 1
  return slice.endsWith('\n') ? breaks : breaks + 1
}

export function displayHeight(region, slice) {
  const n = lineCount(slice)
  if (region.kind === 'same') return Math.max(region.base.length, n)
  return Math.max(region.base.length, region.ours.length, region.theirs.length, n, 1)
}

// Ticking a side's box: drop every pick of it when any is there, else take it whole.
export function takeSide(region, state, side) {
  const lines = sideLines(region, side)
  if (state.picks.some((p) => p.side === side)) return { ...state, picks: state.picks.filter((p) => p.side !== side) }
  const added = lines.length === 0 ? [{ side, line: -1 }] : lines.map((_, line) => ({ side, line }))
  return { ...state, picks: [...state.picks, ...added] }
}

export function toggleLine(state, side, line) {
  const has = state.picks.some((p) => p.side === side && p.line === line)
  return {
    ...state,
    picks: has ? state.picks.filter((p) => !(p.side === side && p.line === line)) : [...state.picks, { side, line }],
  }
}

export const toggleUndone = (state) => ({ ...state, undone: !state.undone })

// Whether a side's box shows as checked.
export function sideChecked(region, state, side) {
  const lines = sideLines(region, side)
  if (lines.length === 0) return state.picks.some((p) => p.side === side)
  return lines.every((_, line) => state.picks.some((p) => p.side === side && p.line === line))
}

// "Take ours", with " (k of n)" when several sides are picked.
export function headLabel(region, state, side, labels) {
  const name = labels[side]
  let text = sideLines(region, side).length === 0 ? `Take ${name}: nothing` : `Take ${name}`
  const order = pickOrder(state)
  const k = order.indexOf(side)
  if (order.length > 1 && k >= 0) text += ` (${k + 1} of ${order.length})`
  return text
}

export function statusText(status, state, labels) {
  if (status === 'open') return 'open'
  if (status === 'edited') return 'edited by hand'
  return pickOrder(state)
    .map((s) => labels[s])
    .join(', then ')
}

// A line that opens, splits or closes a conflict as git writes it.
export const isMarkerLine = (line) => /^(<{7}|={7}|>{7})( |$)/.test(line)

// The file's result: open conflicts with git's markers, the rest as edited.
export function resultText(regions, states, slices, labels, finalNewline) {
  let out = ''
  regions.forEach((region, i) => {
    if (region.kind === 'conflict' && statusOf(region, states[i], slices[i]) === 'open') {
      const lines = [`<<<<<<< ${labels.ours}`, ...region.ours, '=======', ...region.theirs, `>>>>>>> ${labels.theirs}`]
      out += lines.map((l) => l + '\n').join('')
    } else {
      out += slices[i]
    }
  })
  if (!finalNewline && out.endsWith('\n')) out = out.slice(0, -1)
  return out
}

// The warning before marking resolved, or null when there is nothing to warn of.
export function resolveWarning(regions, states, slices) {
  let open = 0
  let markers = false
  regions.forEach((region, i) => {
    const status = statusOf(region, states[i], slices[i])
    if (status === 'open') open++
    if (status === 'edited' && slices[i].split('\n').some(isMarkerLine)) markers = true
  })
  const parts = []
  if (open === 1) parts.push('1 conflict is still open')
  else if (open > 1) parts.push(`${open} conflicts are still open`)
  if (markers) parts.push('conflict markers remain in the result')
  if (parts.length === 0) return null
  const text = parts.join(', and ') + ". Open conflicts are written with git's conflict markers."
  return text[0].toUpperCase() + text.slice(1)
}

// The conflicts' region indexes, in file order.
export const conflictIndexes = (regions) => regions.flatMap((r, i) => (r.kind === 'conflict' ? [i] : []))

// The next focused conflict, wrapping both ways.
export const wrapConflict = (n, count) => (count === 0 ? 0 : ((n % count) + count) % count)
