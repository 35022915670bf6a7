// Names as trees: ref names split at "/", "\", "|" and ":", file paths at "/"
// only. Folders of a level come first, sorted by label; names keep their order.
import { shallowRef } from 'vue'
import { readPref, writePref } from '../frame/prefs.js'

const REF_SPLIT = /[/\\|:]/
export const PATH_SPLIT = /\//

const collator = new Intl.Collator()

function parts(name, split) {
  const p = name.split(split).filter((s) => s !== '')
  return p.length ? p : [name]
}

function grow(items, nameOf, split) {
  const root = { folders: new Map(), leaves: [], count: 0 }
  for (const item of items) {
    const segs = parts(nameOf(item), split)
    let node = root
    node.count++
    for (const seg of segs.slice(0, -1)) {
      if (!node.folders.has(seg)) node.folders.set(seg, { folders: new Map(), leaves: [], count: 0 })
      node = node.folders.get(seg)
      node.count++
    }
    node.leaves.push({ item, label: segs[segs.length - 1] })
  }
  return root
}

function holds(node, selected) {
  return node.leaves.some((l) => selected(l.item)) || [...node.folders.values()].some((f) => holds(f, selected))
}

// Rows of a tree: {kind: "folder", key, label, depth, count, open, holdsSelection}
// and {kind: "leaf", item, label, depth}. `isOpen(key)` tells a folder's state;
// `plain` gives every item as a leaf at depth 0 with its whole name.
export function treeRows(
  items,
  { nameOf = (x) => x, split = REF_SPLIT, rootKey, isOpen = () => true, plain = false, selected = () => false } = {},
) {
  if (plain) return items.map((item) => ({ kind: 'leaf', item, label: nameOf(item), depth: 0 }))
  const rows = []
  const walk = (node, key, depth) => {
    const labels = [...node.folders.keys()].sort((a, b) => collator.compare(a, b))
    for (const label of labels) {
      const child = node.folders.get(label)
      const k = `${key}/${label}`
      const open = isOpen(k)
      rows.push({
        kind: 'folder',
        key: k,
        label,
        depth,
        count: child.count,
        open,
        holdsSelection: !open && holds(child, selected),
      })
      if (open) walk(child, k, depth + 1)
    }
    for (const leaf of node.leaves) rows.push({ kind: 'leaf', item: leaf.item, label: leaf.label, depth })
  }
  walk(grow(items, nameOf, split), rootKey, 0)
  return rows
}

// What a key does on row `index` of tree rows: {focus: index} moves the focus,
// {toggle: key} opens or closes a folder, null leaves the key to the page.
// Right opens a closed folder, else goes to its first row; Left closes an open
// folder, else goes to the folder above.
export function treeStep(rows, index, key) {
  const row = rows[index]
  if (!row) return null
  const to = (i) => (i >= 0 && i < rows.length && i !== index ? { focus: i } : null)
  switch (key) {
    case 'ArrowDown':
      return to(index + 1)
    case 'ArrowUp':
      return to(index - 1)
    case 'Home':
      return to(0)
    case 'End':
      return to(rows.length - 1)
    case 'ArrowRight':
      if (row.kind !== 'folder') return null
      if (!row.open) return { toggle: row.key }
      return rows[index + 1]?.depth > row.depth ? to(index + 1) : null
    case 'ArrowLeft': {
      if (row.kind === 'folder' && row.open) return { toggle: row.key }
      for (let i = index - 1; i >= 0; i--) if (rows[i].depth < row.depth) return to(i)
      return null
    }
    default:
      return null
  }
}

// Every folder key of a section, or of one folder and those below it.
export function folderKeys(items, { nameOf = (x) => x, split = REF_SPLIT, rootKey, under = null } = {}) {
  const keys = treeRows(items, { nameOf, split, rootKey })
    .filter((r) => r.kind === 'folder')
    .map((r) => r.key)
  return under == null ? keys : keys.filter((k) => k === under || k.startsWith(under + '/'))
}

// A working list's folder path: its key without the list's prefix.
export const folderPath = (key, prefix) => key.slice(prefix.length + 1)

// The shared open and closed state of tree keys, stored as `collapsed-nodes`.
// Each change starts from what is stored, so keys that other lists keep stay.
const collapsed = shallowRef(null)

export function useCollapsed() {
  if (collapsed.value === null) collapsed.value = new Set(readPref('collapsed-nodes'))
  const change = (fn) => {
    const next = new Set(readPref('collapsed-nodes'))
    fn(next)
    writePref('collapsed-nodes', [...next])
    collapsed.value = next
  }
  return {
    set: collapsed,
    has: (key) => collapsed.value.has(key),
    toggle: (key) => change((s) => (s.has(key) ? s.delete(key) : s.add(key))),
    add: (keys) => change((s) => keys.forEach((k) => s.add(k))),
    remove: (keys) => change((s) => keys.forEach((k) => s.delete(k))),
  }
}

// Multi-selection of stashes or kept refs: {keys (in list order), anchor}.
export const emptySelection = () => ({ keys: [], anchor: null })

// The selection after a click on `key` among `order`, and whether it was a
// plain click (the one that also shows that commit).
export function clickSelection(sel, order, key, { shift = false, toggle = false } = {}) {
  if (shift && sel.anchor != null && order.includes(sel.anchor)) {
    const a = order.indexOf(sel.anchor)
    const b = order.indexOf(key)
    const [lo, hi] = a <= b ? [a, b] : [b, a]
    return { sel: { keys: order.slice(lo, hi + 1), anchor: sel.anchor }, plain: false }
  }
  if (toggle) {
    const has = sel.keys.includes(key)
    const keys = order.filter((k) => (k === key ? !has : sel.keys.includes(k)))
    return { sel: { keys, anchor: key }, plain: false }
  }
  return { sel: { keys: [key], anchor: key }, plain: !shift }
}

export const isPicked = (sel, key) => sel.keys.length >= 2 && sel.keys.includes(key)
