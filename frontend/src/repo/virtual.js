// A window over a long list of rows of one height: only the rows that the
// scrolling box shows (and a few around them) are rendered.
import { computed, onBeforeUnmount, onMounted, ref, watch } from 'vue'

const OVERSCAN = 20
// Lists this short render whole; longer ones show this many rows before the
// box is laid out (or where nothing lays it out).
const UNMEASURED = 200

// The first and last index to render of `count` rows of `height` pixels
// starting `offset` pixels into a box scrolled by `top` that shows `view`;
// lists of `unmeasured` rows or fewer render whole.
export function rowWindow(count, height, { top, view, offset = 0 }, unmeasured = UNMEASURED) {
  if (count <= unmeasured) return { start: 0, end: count }
  if (!(view > 0)) return { start: 0, end: unmeasured }
  const first = Math.floor((top - offset) / height)
  const last = Math.ceil((top - offset + view) / height)
  return { start: Math.max(0, Math.min(count, first - OVERSCAN)), end: Math.max(0, Math.min(count, last + OVERSCAN)) }
}

function scroller(el) {
  for (let p = el; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY
    if (o === 'auto' || o === 'scroll') return p
  }
  return null
}

// Where a box scrolled by `top` showing `view` scrolls to show the row of
// `height` at `y` (nearest edge), or null when it is in view already.
export function scrollToShow(y, height, { top, view }) {
  if (y < top) return y
  if (y + height > top + view) return y + height - view
  return null
}

// `list`: the element the rows stand in; `self`: it scrolls itself, else
// the nearest scrolling box around it does. The window it returns also
// carries `reveal(index)`, which scrolls that row into view (nearest edge)
// and renders it at once, and `measure()`, for when the list moved in its box.
export function useRowWindow(list, count, height, { self = false, unmeasured = UNMEASURED } = {}) {
  const box = ref({ top: 0, view: 0, offset: 0 })
  let el = null
  let observer = null
  const measure = () => {
    const l = list.value
    if (!l || !el) return
    const offset = self ? 0 : l.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop
    const b = box.value
    if (b.top !== el.scrollTop || b.view !== el.clientHeight || b.offset !== offset)
      box.value = { top: el.scrollTop, view: el.clientHeight, offset }
  }
  const attach = () => {
    detach()
    el = list.value ? (self ? list.value : scroller(list.value.parentElement)) : null
    if (!el) return
    el.addEventListener('scroll', measure, { passive: true })
    if (typeof ResizeObserver === 'function') {
      observer = new ResizeObserver(measure)
      observer.observe(el)
    }
    measure()
  }
  const detach = () => {
    el?.removeEventListener('scroll', measure)
    observer?.disconnect()
    observer = null
    el = null
  }
  onMounted(attach)
  onBeforeUnmount(detach)
  watch(list, attach)
  watch(count, () => globalThis.requestAnimationFrame?.(measure))
  const win = computed(() => rowWindow(count.value, height, box.value, unmeasured))
  const reveal = (index) => {
    if (!el) return
    measure()
    const to = scrollToShow(box.value.offset + index * height, height, box.value)
    if (to !== null) el.scrollTop = to
    measure()
  }
  return Object.assign(win, { reveal, measure })
}
