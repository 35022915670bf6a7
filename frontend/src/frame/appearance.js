// The appearance preference: reading and checking it, resolving the theme and
// applying both to the document root.
const THEMES = ['dark', 'light', 'system']
const SCALES = [80, 90, 100, 110, 125, 150]
const DEFAULT_APPEARANCE = Object.freeze({ theme: 'dark', scale: 100, accent: 'blue' })

// Each named accent's colour under the dark and the light theme.
export const ACCENTS = Object.freeze({
  blue: { dark: '#89b4fa', light: '#1a5ad8' },
  lavender: { dark: '#b4befe', light: '#4f5daf' },
  mauve: { dark: '#cba6f7', light: '#7e35de' },
  pink: { dark: '#f5c2e7', light: '#91497e' },
  red: { dark: '#f38ba8', light: '#c50e36' },
  peach: { dark: '#fab387', light: '#aa4307' },
  green: { dark: '#a6e3a1', light: '#2d701e' },
  teal: { dark: '#94e2d5', light: '#116e73' },
})

const CUSTOM = /^#[0-9a-f]{6}$/i

function accentOf(v) {
  if (typeof v !== 'string') return DEFAULT_APPEARANCE.accent
  if (Object.hasOwn(ACCENTS, v)) return v
  return CUSTOM.test(v) ? v.toLowerCase() : DEFAULT_APPEARANCE.accent
}

// Each field is checked on its own: a bad one takes its default, the others stay.
export function readAppearance(value) {
  const v = value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {}
  return {
    theme: THEMES.includes(v.theme) ? v.theme : DEFAULT_APPEARANCE.theme,
    scale: SCALES.includes(v.scale) ? v.scale : DEFAULT_APPEARANCE.scale,
    accent: accentOf(v.accent),
  }
}

// "system" is dark when the system prefers dark or cannot be asked.
export function resolveTheme(theme, systemPrefersDark) {
  if (theme === 'dark' || theme === 'light') return theme
  return systemPrefersDark === false ? 'light' : 'dark'
}

// WCAG 2.x relative luminance and contrast ratio of "#rrggbb" colours.
function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

export function onAccent(accent) {
  return contrast('#11111b', accent) >= contrast('#ffffff', accent) ? '#11111b' : '#ffffff'
}

export function accentColour(accent, resolved) {
  return Object.hasOwn(ACCENTS, accent) ? ACCENTS[accent][resolved] : accent
}

export function applyAppearance(root, pref, resolved) {
  root.dataset.theme = resolved
  root.style.zoom = pref.scale === 100 ? '' : String(pref.scale / 100)
  if (pref.accent === DEFAULT_APPEARANCE.accent) {
    root.style.removeProperty('--color-accent')
    root.style.removeProperty('--color-on-accent')
  } else {
    const colour = accentColour(pref.accent, resolved)
    root.style.setProperty('--color-accent', colour)
    root.style.setProperty('--color-on-accent', onAccent(colour))
  }
}

// One step along the scale list, staying at its ends; a value not in it counts as 100.
export function scaleStep(scale, direction) {
  const at = SCALES.includes(scale) ? SCALES.indexOf(scale) : SCALES.indexOf(100)
  return SCALES[Math.min(SCALES.length - 1, Math.max(0, at + Math.sign(direction)))]
}
