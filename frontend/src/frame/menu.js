// The one context menu of the page: cleaning its items, placing it inside the
// window, and the state its host shows.
import { shallowRef } from 'vue'

export const DIVIDER = 'divider'
export const MENU_MARGIN = 4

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

export function useContextMenu() {
  return {
    current,
    open(event, items) {
      event.preventDefault?.()
      event.stopPropagation?.()
      const clean = cleanItems(items)
      if (!clean.length) return
      const zoom = pageZoom()
      current.value = { x: event.clientX / zoom, y: event.clientY / zoom, items: clean }
    },
    close() {
      current.value = null
    },
  }
}
