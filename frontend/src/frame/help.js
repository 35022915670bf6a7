// Whether the help pane is open, and the topic it was last asked to show:
// `seq` counts every request, so asking twice for one topic acts twice.
import { reactive } from 'vue'

const state = reactive({ open: false, target: { id: null, seq: 0 } })

function openAt(id = null) {
  state.target = { id, seq: state.target.seq + 1 }
  state.open = true
}

export function useHelp() {
  return {
    state,
    openAt,
    toggle() {
      if (state.open) state.open = false
      else openAt(null)
    },
    close() {
      state.open = false
    },
  }
}
