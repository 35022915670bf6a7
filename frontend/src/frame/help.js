// Whether the help pane is open, and at which topic.
import { reactive } from 'vue'

const state = reactive({ open: false, topic: null })

export function useHelp() {
  return {
    state,
    openAt(topic = null) {
      state.topic = topic
      state.open = true
    },
    toggle() {
      state.open = !state.open
    },
    close() {
      state.open = false
    },
  }
}
