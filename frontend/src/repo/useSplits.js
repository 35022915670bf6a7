import { computed, ref } from 'vue'
import { readPref, writePref } from '../frame/prefs.js'
import { useSplitDrag } from '../frame/splitDrag.js'
import { dragWidth, panelColumns } from './screen.js'

// The widths of the refs and detail columns, dragged at the splitters beside
// the middle column and kept between sessions.
export function useSplits() {
  const stored = readPref('panel-widths')
  const widths = ref({ refs: stored.refs, detail: stored.detail })
  const gridColumns = computed(() => panelColumns(widths.value))
  const drag = useSplitDrag({
    begin: (_, which) => ({ which, start: widths.value[which] }),
    move: ({ dx }, p) => (widths.value = { ...widths.value, [p.which]: dragWidth(p.which, p.start, dx, p.zoom) }),
    end: () => writePref('panel-widths', widths.value),
  })
  return { widths, gridColumns, startSplit: drag.start }
}
