// The conflict editor's layouts: the stored settings, the grid areas of each
// preset, the shares of its columns and rows and the bars between its cells.

export const PRESETS = ['classic', 'grid', 'sided', 'stacked']
export const PRESET_NAMES = { classic: 'Classic', grid: 'Grid', sided: 'Sided', stacked: 'Stacked' }
const MIN_SHARE = 0.08
const SIZE_KEY = /^(classic|grid|sided|stacked):(base|nobase)$/

export const defaultSettings = () => ({ preset: 'classic', showBase: false, linkedScroll: true, sizes: {} })

function validShares(list) {
  if (!Array.isArray(list) || list.length < 1 || list.length > 4) return false
  if (!list.every((n) => typeof n === 'number' && Number.isFinite(n) && n >= MIN_SHARE)) return false
  return Math.abs(list.reduce((a, b) => a + b, 0) - 1) <= 0.01
}

// The stored value read leniently: anything unusable falls back to the default.
export function readSettings(raw) {
  const out = defaultSettings()
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out
  if (PRESETS.includes(raw.preset)) out.preset = raw.preset
  if (typeof raw.showBase === 'boolean') out.showBase = raw.showBase
  if (typeof raw.linkedScroll === 'boolean') out.linkedScroll = raw.linkedScroll
  if (raw.sizes && typeof raw.sizes === 'object') {
    for (const [key, v] of Object.entries(raw.sizes)) {
      if (SIZE_KEY.test(key) && v && validShares(v.cols) && validShares(v.rows))
        out.sizes[key] = { cols: v.cols, rows: v.rows }
    }
  }
  return out
}

export const sizeKey = (preset, showBase) => `${preset}:${showBase ? 'base' : 'nobase'}`

// Grid areas, rows top to bottom.
export function areas(preset, showBase) {
  if (showBase) {
    switch (preset) {
      case 'grid':
        return [
          ['ours', 'theirs'],
          ['base', 'result'],
        ]
      case 'sided':
        return [['ours', 'base', 'theirs', 'result']]
      case 'stacked':
        return [['ours'], ['base'], ['theirs'], ['result']]
      default:
        return [
          ['ours', 'base', 'theirs'],
          ['result', 'result', 'result'],
        ]
    }
  }
  switch (preset) {
    case 'sided':
      return [['ours', 'theirs', 'result']]
    case 'stacked':
      return [['ours'], ['theirs'], ['result']]
    default:
      return [
        ['ours', 'theirs'],
        ['result', 'result'],
      ]
  }
}

const equal = (n) => Array.from({ length: n }, () => 1 / n)

// The stored shares when their counts fit the layout, else equal ones.
export function sharesOf(settings, preset, showBase) {
  const grid = areas(preset, showBase)
  const nCols = grid[0].length
  const nRows = grid.length
  const stored = settings.sizes[sizeKey(preset, showBase)]
  if (stored && stored.cols.length === nCols && stored.rows.length === nRows)
    return { cols: [...stored.cols], rows: [...stored.rows] }
  return { cols: equal(nCols), rows: equal(nRows) }
}

// Moves the boundary after share `index` by `delta` (a fraction of the whole):
// both neighbours stay at least the minimum and keep their sum.
export function dragShares(shares, index, delta) {
  const out = [...shares]
  const sum = out[index] + out[index + 1]
  const left = Math.min(Math.max(out[index] + delta, MIN_SHARE), sum - MIN_SHARE)
  out[index] = left
  out[index + 1] = sum - left
  return out
}

// The bars between cells of different areas: for the boundary after column
// `index`, the row span where the areas on both sides differ (and alike for rows).
export function splitters(grid) {
  const bars = []
  const nRows = grid.length
  const nCols = grid[0].length
  for (let c = 0; c < nCols - 1; c++) {
    const rows = []
    for (let r = 0; r < nRows; r++) if (grid[r][c] !== grid[r][c + 1]) rows.push(r)
    if (rows.length) bars.push({ dir: 'col', index: c, from: rows[0], to: rows[rows.length - 1] + 1 })
  }
  for (let r = 0; r < nRows - 1; r++) {
    const cols = []
    for (let c = 0; c < nCols; c++) if (grid[r][c] !== grid[r + 1][c]) cols.push(c)
    if (cols.length) bars.push({ dir: 'row', index: r, from: cols[0], to: cols[cols.length - 1] + 1 })
  }
  return bars
}

export const nextPreset = (preset) => PRESETS[(PRESETS.indexOf(preset) + 1) % PRESETS.length]
