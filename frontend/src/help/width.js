// The help pane's width: 260 to 720 CSS pixels, 380 by default.
export const HELP_WIDTH = Object.freeze({ min: 260, max: 720, initial: 380 })

export function clampHelpWidth(w) {
  return Math.min(HELP_WIDTH.max, Math.max(HELP_WIDTH.min, Math.round(w)))
}

// The grip is on the pane's left edge: moving right narrows it. Pointer
// travel comes unzoomed, the pane's width in the zoomed page's pixels.
export function widthAfterDrag(start, travel, zoom) {
  return clampHelpWidth(start - travel / (zoom > 0 ? zoom : 1))
}
