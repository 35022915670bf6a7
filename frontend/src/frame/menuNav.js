// Moving through an open menu from the keyboard. A menu is a stack of levels,
// the page's menu first and each open submenu after it, each {items, active}
// with `active` the index of the item that has the focus (-1: none yet, as in
// a submenu the pointer opened). Separators and disabled items are passed
// over; the arrows wrap round.
import { DIVIDER } from './menu.js'

export const selectable = (item) => !!item && item !== DIVIDER && !item.disabled

function scan(items, from, step) {
  const n = items.length
  for (let k = 0; k < n; ++k) {
    const i = (((from + step * k) % n) + n) % n
    if (selectable(items[i])) return i
  }
  return -1
}

export const firstIndex = (items) => scan(items, 0, 1)
const lastIndex = (items) => scan(items, items.length - 1, -1)

// The index the key moves to from `active`, or null for a key that moves nothing.
function moveIndex(items, active, key) {
  if (key === 'Home') return firstIndex(items)
  if (key === 'End') return lastIndex(items)
  if (key === 'ArrowDown') return active < 0 ? firstIndex(items) : scan(items, active + 1, 1)
  if (key === 'ArrowUp') return active < 0 ? lastIndex(items) : scan(items, active - 1, -1)
  return null
}

// The next item after `active` whose label starts with the typed character.
function typedIndex(items, active, char) {
  const c = char.toLocaleLowerCase()
  const n = items.length
  for (let k = 1; k <= n; ++k) {
    const i = (active + k + n) % n
    if (
      selectable(items[i]) &&
      String(items[i].label ?? '')
        .trim()
        .toLocaleLowerCase()
        .startsWith(c)
    )
      return i
  }
  return -1
}

// The level that has the focus: the deepest one with an active item.
export function focusLevel(stack) {
  let d = stack.length - 1
  while (d > 0 && stack[d].active < 0) --d
  return d
}

const opens = (item) => selectable(item) && Array.isArray(item.children)

// What `key` does to the menu: {stack, effect, handled}. `effect` is null,
// "close" (the whole menu goes) or {run: item} (the item is chosen); a key
// the menu does not use comes back with handled false.
export function menuKey(stack, key) {
  const d = focusLevel(stack)
  const level = stack[d]
  const item = level.items[level.active]
  const keep = stack.slice(0, d)
  const same = { stack, effect: null, handled: true }
  if (key === 'Escape') {
    if (d > 0) return { stack: keep, effect: null, handled: true }
    return { stack, effect: 'close', handled: true }
  }
  if (key === 'Tab') return { stack, effect: 'close', handled: true }
  if (key === 'ArrowLeft') return d > 0 ? { stack: keep, effect: null, handled: true } : same
  const to = moveIndex(level.items, level.active, key)
  if (to !== null) return to < 0 ? same : { stack: [...keep, { ...level, active: to }], effect: null, handled: true }
  if (key === 'ArrowRight' || key === 'Enter' || key === ' ') {
    if (opens(item))
      return {
        stack: [...keep, level, { items: item.children, active: firstIndex(item.children) }],
        effect: null,
        handled: true,
      }
    if (key !== 'ArrowRight' && selectable(item)) return { stack, effect: { run: item }, handled: true }
    return same
  }
  if (key.length === 1 && key !== ' ') {
    const i = typedIndex(level.items, level.active, key)
    return i < 0 ? same : { stack: [...keep, { ...level, active: i }], effect: null, handled: true }
  }
  return { stack, effect: null, handled: false }
}
