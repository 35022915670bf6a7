// The fleet store: this machine's fleet status. An answer or event older than
// the status held (by revision) never replaces it.
import { shallowReactive } from 'vue'
import { listen } from '../native.js'
import { fleetStatus, mapFleetStatus } from '../api/fleet.js'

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
  listen('fleet-status', (e) => store.set(mapFleetStatus(e.payload)))
  return store
}
