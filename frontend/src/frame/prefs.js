// The page's view preferences, the only things it keeps in local storage.
// Every read falls back to the default when storage is unavailable or the value
// does not parse or is out of range; every write ignores failures.
import { product } from './product.js'
import { readAppearance } from './appearance.js'
import { defaultSettings, readSettings } from '../merge/layout.js'

export function storageKey(name) {
  return `${product.slug}:${name}`
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
const inRange = (lo, hi) => (v) => typeof v === 'number' && Number.isFinite(v) && v >= lo && v <= hi
const oneOf =
  (...values) =>
  (v) =>
    values.includes(v)
const stringList = (v) => Array.isArray(v) && v.every((s) => typeof s === 'string')

// JSON values are stored as JSON; bare words and numbers as their plain text.
const json = (def, check) => ({ json: true, def, check })
const word = (def, ...values) => ({ json: false, def, check: oneOf(...values) })
const number = (def, lo, hi) => ({ json: false, def, number: true, check: inRange(lo, hi) })

// A null width is the graph column's automatic one.
const widthOrAuto = (v) => v === null || inRange(20, 2000)(v)

const table = {
  appearance: { json: true, def: readAppearance(undefined), read: readAppearance },
  'help-width': number(380, 260, 720),
  'tour-checked': json([], stringList),
  'collapsed-nodes': json([], stringList),
  'library-scope': json(
    { kind: 'all' },
    (v) =>
      isObject(v) &&
      (v.kind === 'all' ||
        v.kind === 'attention' ||
        ((v.kind === 'profile' || v.kind === 'project') && typeof v.id === 'string')),
  ),
  'status-log': json(
    { expanded: false, height: 180, tab: 'repo' },
    (v) =>
      isObject(v) &&
      typeof v.expanded === 'boolean' &&
      inRange(80, Infinity)(v.height) &&
      oneOf('repo', 'agents', 'all')(v.tab),
  ),
  'panel-widths': json(
    { refs: 280, detail: 400 },
    (v) => isObject(v) && inRange(140, 420)(v.refs) && inRange(260, 760)(v.detail),
  ),
  'detail-split': number(0.5, 0.15, 0.85),
  'wip-split': number(0.4, 0.15, 0.85),
  'commit-message': word('folded', 'open', 'folded'),
  'files-view': word('tree', 'tree', 'plain'),
  'refs-view': word('tree', 'tree', 'plain'),
  'branch-scope': word('all', 'all', 'mine', 'remote'),
  'branch-options': word('closed', 'open', 'closed'),
  'graph-columns': json(
    { refs: 150, graph: null, author: 128, date: 124, sha: 64 },
    (v) =>
      isObject(v) &&
      widthOrAuto(v.graph ?? null) &&
      ['refs', 'author', 'date', 'sha'].every((k) => inRange(20, 2000)(v[k])),
  ),
  'merge-view': { json: true, def: defaultSettings(), read: readSettings },
}

export const prefNames = Object.freeze(Object.keys(table))

const copy = (v) => (v !== null && typeof v === 'object' ? structuredClone(v) : v)

function storage() {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

function entry(name) {
  const e = table[name]
  if (!e) throw new Error(`no preference ${name}`)
  return e
}

export function defaultPref(name) {
  return copy(entry(name).def)
}

// The stored text of a preference as its value, or the default.
export function parsePref(name, raw) {
  const e = entry(name)
  if (typeof raw !== 'string') return e.read ? e.read(undefined) : copy(e.def)
  let value = raw
  if (e.json) {
    try {
      value = JSON.parse(raw)
    } catch {
      value = undefined
    }
  } else if (e.number) {
    value = raw.trim() === '' ? NaN : Number(raw)
  }
  if (e.read) return e.read(value)
  return e.check(value) ? value : copy(e.def)
}

export function readPref(name) {
  let raw
  try {
    raw = storage()?.getItem(storageKey(name)) ?? null
  } catch {
    raw = null
  }
  return parsePref(name, raw)
}

export function writePref(name, value) {
  const e = entry(name)
  try {
    storage()?.setItem(storageKey(name), e.json ? JSON.stringify(value) : String(value))
  } catch {
    // a full or unavailable storage only loses the preference
  }
}
