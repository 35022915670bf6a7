// The page's appearance: the stored preference, the theme it resolves to, and
// its application to the document, kept current with the system's colour
// scheme and with other pages of the application that change it.
import { computed, reactive } from 'vue'
import { applyAppearance, readAppearance, resolveTheme } from './appearance.js'
import { readPref, storageKey, writePref } from './prefs.js'

const DARK_QUERY = '(prefers-color-scheme: dark)'

const state = reactive({ pref: readAppearance(undefined), systemDark: null })
let started = false

function systemQuery() {
  try {
    return globalThis.matchMedia ? globalThis.matchMedia(DARK_QUERY) : null
  } catch {
    return null
  }
}

function apply() {
  applyAppearance(document.documentElement, state.pref, resolveTheme(state.pref.theme, state.systemDark))
}

// Reads and applies the preference, then follows its changes; once per page.
export function startAppearance() {
  state.pref = readPref('appearance')
  const query = systemQuery()
  state.systemDark = query ? query.matches : null
  apply()
  if (started) return
  started = true
  query?.addEventListener?.('change', (e) => {
    state.systemDark = e.matches
    if (state.pref.theme === 'system') apply()
  })
  globalThis.addEventListener('storage', (e) => {
    // A null key is a clearing of the whole storage.
    if (e.key !== null && e.key !== storageKey('appearance')) return
    state.pref = readPref('appearance')
    apply()
  })
}

export function useAppearance() {
  return {
    pref: computed(() => state.pref),
    resolved: computed(() => resolveTheme(state.pref.theme, state.systemDark)),
    set(part) {
      state.pref = readAppearance({ ...state.pref, ...part })
      writePref('appearance', state.pref)
      apply()
    },
    reset() {
      state.pref = readAppearance(undefined)
      writePref('appearance', state.pref)
      apply()
    },
  }
}
