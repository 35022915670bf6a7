// Where a row's drop-down menu stands: 4 px under its trigger, keeping the
// trigger's right edge (measured from the window's right edge) or its left.
// This engine gives boxes in the zoomed page's own pixels while the window's
// width comes unzoomed, so only that width is divided by the zoom.
export function rowMenuPlace(box, windowWidth, zoom, align = 'right') {
  const z = zoom > 0 ? zoom : 1
  const top = `${Math.round(box.bottom + 4)}px`
  if (align === 'left') return { top, left: `${Math.round(box.left)}px` }
  return { top, right: `${Math.round(windowWidth / z - box.right)}px` }
}
