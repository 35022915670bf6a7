// The Tour's ticked tasks, stored at every change.
import { reactive } from 'vue'
import { readPref, writePref } from '../frame/prefs.js'

let checked = null

export function useTourChecklist() {
  checked ??= reactive(new Set(readPref('tour-checked')))
  const store = () => writePref('tour-checked', [...checked])
  return {
    has: (id) => checked.has(id),
    set(id, on) {
      if (on) checked.add(id)
      else checked.delete(id)
      store()
    },
    clear() {
      checked.clear()
      store()
    },
  }
}
