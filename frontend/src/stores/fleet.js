// The fleet store: this machine's fleet status. An answer or event older than
// the status held (by revision) never replaces it.
import { shallowReactive } from 'vue'
import { fleetStatus, onFleetStatus } from '../api/fleet.js'

let store = null

export function useFleet() {
  if (store) return store
  const state = shallowReactive({ status: null })
  store = {
    get status() {
      return state.status
    },
    set(status) {
      if (!status) return
      if (state.status === null || status.revision >= state.status.revision) state.status = status
    },
  }
  fleetStatus().then(store.set, () => {})
  onFleetStatus(store.set)
  return store
}
