import { getCurrentInstance, onUnmounted } from 'vue'
import { pageZoom } from './menu.js'

// One splitter's drag. A press (the primary button unless `anyButton`) asks
// `begin(event, ...args)` for what the drag starts from; null means no drag.
// Each pointer move until the release hands `move` the travel since the press
// ({dx, dy}, in the unzoomed pixels pointers report), the press and the event;
// the release calls `end(press)`, where the splitter saves its preference.
// The moves are listened for on the window, so a drag that leaves the bar
// keeps going. `keys` maps key names to a direction: `onKey` then calls
// `nudge(direction × step)`, with `bigStep` while Shift is held.
export function useSplitDrag({ begin, move, end, anyButton = false, keys = null, step = 10, bigStep = 40, nudge }) {
  let press = null

  function onMove(e) {
    if (press) move({ dx: e.clientX - press.x, dy: e.clientY - press.y }, press, e)
  }
  function stop() {
    window.removeEventListener('pointermove', onMove)
    window.removeEventListener('pointerup', onUp)
  }
  function onUp() {
    stop()
    const p = press
    press = null
    if (p) end?.(p)
  }

  function start(e, ...args) {
    if (!anyButton && e.button !== 0) return
    const from = begin ? begin(e, ...args) : {}
    if (from == null) return
    e.preventDefault()
    stop()
    press = { ...from, x: e.clientX, y: e.clientY, zoom: from.zoom ?? pageZoom() }
    window.addEventListener('pointermove', onMove)
    window.addEventListener('pointerup', onUp, { once: true })
  }

  function onKey(e) {
    const dir = keys?.[e.key]
    if (!dir) return
    nudge(dir * (e.shiftKey ? bigStep : step))
    e.preventDefault()
  }

  // A screen that goes away mid-drag leaves no listener behind.
  if (getCurrentInstance()) onUnmounted(stop)

  return { start, onKey, dragging: () => press !== null }
}
