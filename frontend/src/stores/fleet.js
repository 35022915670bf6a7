// The fleet store: this machine's fleet status; an older revision never
// replaces a newer one.
import { reactive } from 'vue'
import { listen } from '../native.js'
import { fleetStatus, mapFleetStatus } from '../api/fleet.js'

let store = null

export function useFleet() {
  if (store) return store
  store = reactive({
    status: null,
    set(status) {
      if (!store.status || status.revision >= store.status.revision) store.status = status
    },
  })
  fleetStatus().then(store.set, () => {})
  listen('fleet-status', (e) => store.set(mapFleetStatus(e.payload)))
  return store
}
