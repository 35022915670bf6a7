// The library store: what the native side last answered for the library.
import { reactive } from 'vue'
import { getLibrary } from '../api/library.js'

let store = null

export function useLibrary() {
  if (store) return store
  store = reactive({
    library: { profiles: [], projects: [], repos: [], git: {} },
    loaded: false,
    async load() {
      store.library = await getLibrary()
      store.loaded = true
    },
    findRepo(id) {
      return store.library.repos.find((r) => r.id === id) ?? null
    },
  })
  return store
}
