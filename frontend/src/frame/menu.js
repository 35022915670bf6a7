// The one context menu of the page: cleaning its items, placing it inside the
// window, and the state its host shows.
import { shallowRef } from 'vue'

export const DIVIDER = 'divider'
const MENU_MARGIN = 4

// A separator stays only after an item, trailing ones go; submenus likewise.
export function cleanItems(items) {
  const out = []
  for (const item of items ?? []) {
    if (item === DIVIDER) {
      if (out.length && out[out.length - 1] !== DIVIDER) out.push(DIVIDER)
    } else if (item) {
      out.push(item.children ? { ...item, children: cleanItems(item.children) } : item)
    }
  }
  while (out.length && out[out.length - 1] === DIVIDER) out.pop()
  return out
}

// The menu's corner moved so that the whole menu lies `margin` inside the window.
export function placeMenu(at, size, view, margin = MENU_MARGIN) {
  const fit = (p, extent, room) => Math.max(margin, Math.min(p, room - margin - extent))
  return { x: fit(at.x, size.width, view.width), y: fit(at.y, size.height, view.height) }
}

// A submenu beside its item: to the left when it would pass the right edge,
// moved up by its overflow and 8 more when it would pass the bottom.
export function placeSubmenu(item, size, view, margin = MENU_MARGIN) {
  const x = item.right + size.width > view.width - margin ? item.left - size.width : item.right
  const overflow = item.top + size.height - view.height
  return { x, y: overflow > 0 ? item.top - overflow - 8 : item.top }
}

// The page's zoom: pointer positions come unzoomed, while the menu stands in
// the zoomed page. This engine reports the body's box in layout pixels, so the
// ratio of its drawn to its layout width reads 1 there; the root's own zoom is
// what the page drew with.
export function pageZoom(root = globalThis.document?.documentElement) {
  const z = root ? parseFloat(getComputedStyle(root).zoom) : NaN
  return Number.isFinite(z) && z > 0 ? z : 1
}

const current = shallowRef(null)

// Where a menu asked for without a pointer stands: at the element, a little in
// from its left edge and just under it, in the unzoomed pixels of a pointer.
function anchorOf(box, zoom) {
  return { clientX: (box.left + Math.min(16, box.width / 2)) * zoom, clientY: box.bottom * zoom }
}

const hasPointer = (event) =>
  Number.isFinite(event.clientX) && Number.isFinite(event.clientY) && (event.clientX !== 0 || event.clientY !== 0)

// Shift+F10 and the Menu key ask for the menu of what has the focus.
export const isMenuKey = (e) =>
  e.key === 'ContextMenu' || (e.key === 'F10' && !!e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey)

// The element the menu key is for: the focused one, or the option its list
// points at.
export function menuTarget(doc = globalThis.document) {
  let el = doc?.activeElement
  const id = el?.getAttribute?.('aria-activedescendant')
  if (id) el = doc.getElementById(id) ?? el
  return el && el !== doc.body && el !== doc.documentElement ? el : null
}

// Opens the menu of `el` as a right-click at it would: every row keeps one
// handler for both. A row whose menu is a drop-down (marked data-menu-row,
// its trigger data-menu-trigger) opens that instead. Answers whether a menu
// was asked for.
export function requestMenu(el, zoom = pageZoom()) {
  const ev = new MouseEvent('contextmenu', {
    bubbles: true,
    cancelable: true,
    button: 2,
    ...anchorOf(el.getBoundingClientRect(), zoom),
  })
  el.dispatchEvent(ev)
  if (ev.defaultPrevented) return true
  const trigger = el.closest('[data-menu-row]')?.querySelector('[data-menu-trigger]')
  if (!trigger) return false
  trigger.click()
  return true
}

export function useContextMenu() {
  return {
    current,
    open(event, items) {
      event.preventDefault?.()
      event.stopPropagation?.()
      const clean = cleanItems(items)
      if (!clean.length) return
      const zoom = pageZoom()
      // A click from the keyboard has no pointer position: then at its element.
      const el = event.currentTarget ?? event.target
      const at = hasPointer(event)
        ? event
        : el?.getBoundingClientRect
          ? anchorOf(el.getBoundingClientRect(), zoom)
          : { clientX: event.clientX || 0, clientY: event.clientY || 0 }
      current.value = { x: at.clientX / zoom, y: at.clientY / zoom, items: clean }
    },
    close() {
      current.value = null
    },
  }
}
