// A toolbar that takes its narrow form whenever its full form would not fit,
// whatever made the room short: the window, the page's zoom or the help pane.
import { nextTick, onUnmounted, ref, watch } from 'vue'

// The next form of a bar from what it measures now: `room` its own width,
// `need` the width its content takes (its scroll width), `fullNeed` what the
// full form took when it last showed. Widths in the same pixels; a pixel of
// rounding is no overflow. Answers { narrow, fullNeed }.
export function nextFit({ narrow, room, need, fullNeed }) {
  if (!narrow) return need > room + 1 ? { narrow: true, fullNeed: need } : { narrow: false, fullNeed: need }
  // Narrow: back to full only once the room holds what the full form took.
  if (fullNeed != null && room + 1 >= fullNeed) return { narrow: false, fullNeed }
  return { narrow: true, fullNeed }
}

// Watches the bar `el` (a ref) and answers a ref that is true while it shows
// its narrow form. `deps` are the things that change its content (a title,
// which buttons show); each change measures again.
export function useFit(el, deps = () => null) {
  const narrow = ref(false)
  let fullNeed = null
  let observer = null

  function measure() {
    const bar = el.value
    if (!bar) return
    const next = nextFit({ narrow: narrow.value, room: bar.clientWidth, need: bar.scrollWidth, fullNeed })
    fullNeed = next.fullNeed
    if (next.narrow === narrow.value) return
    narrow.value = next.narrow
    // Back in full form: check on its first render that it fits.
    if (!next.narrow) nextTick(measure)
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
    // New content: what the full form needs is no longer known.
    if (narrow.value) fullNeed = null
    nextTick(() => {
      if (narrow.value) {
        narrow.value = false
        nextTick(measure)
      } else measure()
    })
  })
  return narrow
}
