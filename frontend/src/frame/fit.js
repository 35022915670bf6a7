// A toolbar that takes a narrower form whenever the one it shows would not
// fit, whatever made the room short: the window, the page's zoom or the help
// pane. Its forms go from 0 (full) to `top`, each giving up more than the last.
import { nextTick, onUnmounted, ref, watch } from 'vue'

// The next form of a bar from what it measures now: `room` its own width,
// `need` the width its content takes (its scroll width) in the form `level`,
// `needs[l]` what form l took when it last showed. Widths in the same pixels;
// a pixel of rounding is no overflow. Answers { level, needs }.
export function nextForm({ level, top, room, need, needs }) {
  const known = [...needs]
  if (need > room + 1 && level < top) {
    known[level] = need
    return { level: level + 1, needs: known }
  }
  // Back one form only once the room holds what that form took.
  if (level > 0 && known[level - 1] != null && room + 1 >= known[level - 1]) return { level: level - 1, needs: known }
  if (level < top) known[level] = need
  return { level, needs: known }
}

// Watches the bar `el` (a ref) and answers a ref to the form it shows, 0 (full)
// to `top`. `deps` are the things that change its content (a title, which
// buttons show); each change starts again from the full form.
export function useFit(el, deps = () => null, top = 1) {
  const level = ref(0)
  let needs = []
  let observer = null

  function measure() {
    const bar = el.value
    if (!bar) return
    const next = nextForm({ level: level.value, top, room: bar.clientWidth, need: bar.scrollWidth, needs })
    needs = next.needs
    if (next.level === level.value) return
    level.value = next.level
    // Check the new form on its first render: it may need the next one, or fit.
    nextTick(measure)
  }

  // The bar may come and go with its screen's state: observe whichever shows.
  watch(
    el,
    (bar, old) => {
      if (old) observer?.unobserve(old)
      if (!bar) return
      if (!observer && typeof ResizeObserver === 'function') observer = new ResizeObserver(measure)
      observer?.observe(bar)
      measure()
    },
    { flush: 'post', immediate: true },
  )
  onUnmounted(() => observer?.disconnect())
  watch(deps, () => {
    // New content: what each form needs is no longer known.
    needs = []
    nextTick(() => {
      if (level.value > 0) {
        level.value = 0
        nextTick(measure)
      } else measure()
    })
  })
  return level
}
