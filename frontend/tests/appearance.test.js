import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  applyAppearance,
  contrast,
  onAccent,
  readAppearance,
  resolveTheme,
  scaleStep,
} from '../src/frame/appearance.js'

describe('reading the appearance preference', () => {
  it.each([
    [
      'an unknown theme, an off-list scale and an upper-case colour',
      { theme: 'sepia', scale: 95, accent: '#ABCDEF' },
      { theme: 'dark', scale: 100, accent: '#abcdef' },
    ],
    [
      'a colour word that is no named accent',
      { theme: 'light', scale: 125, accent: 'yellow' },
      { theme: 'light', scale: 125, accent: 'blue' },
    ],
    [
      'a three-digit colour',
      { theme: 'system', scale: 80, accent: '#abc' },
      { theme: 'system', scale: 80, accent: 'blue' },
    ],
    [
      'a named accent and a scale given as text',
      { theme: 'light', scale: '110', accent: 'peach' },
      { theme: 'light', scale: 100, accent: 'peach' },
    ],
    ['an inherited name is no accent', { accent: 'toString' }, { theme: 'dark', scale: 100, accent: 'blue' }],
    ['no object at all', [1, 2], { theme: 'dark', scale: 100, accent: 'blue' }],
  ])('%s', (_, stored, read) => {
    expect(readAppearance(stored)).toEqual(read)
  })
})

describe('resolving the theme', () => {
  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['system', null, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ])('%s with the system preferring dark %s is %s', (theme, dark, resolved) => {
    expect(resolveTheme(theme, dark)).toBe(resolved)
  })
})

describe('the colour on the accent', () => {
  it.each([
    // Light accents carry the dark text, saturated dark ones white.
    ['#89b4fa', '#11111b'],
    ['#fab387', '#11111b'],
    ['#1a5ad8', '#ffffff'],
    ['#aa4307', '#ffffff'],
    ['#000000', '#ffffff'],
    ['#ffffff', '#11111b'],
    // The two greys either side of the point where the contrasts cross.
    ['#7a7a7a', '#11111b'],
    ['#797979', '#ffffff'],
  ])('on %s is %s', (accent, on) => {
    expect(onAccent(accent)).toBe(on)
  })

  it('uses the WCAG contrast ratio', () => {
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5)
    expect(contrast('#777777', '#ffffff')).toBeCloseTo(4.48, 2)
  })
})

describe('applying the appearance', () => {
  let root
  beforeEach(() => {
    root = document.createElement('html')
  })

  it('sets theme, zoom and both accent variables, and clears them for blue at 100', () => {
    applyAppearance(root, { theme: 'light', scale: 125, accent: 'peach' }, 'light')
    expect(root.dataset.theme).toBe('light')
    expect(root.style.zoom).toBe('1.25')
    expect(root.style.getPropertyValue('--color-accent')).toBe('#aa4307')
    expect(root.style.getPropertyValue('--color-on-accent')).toBe('#ffffff')

    applyAppearance(root, { theme: 'system', scale: 100, accent: 'peach' }, 'dark')
    expect(root.style.getPropertyValue('--color-accent')).toBe('#fab387')
    expect(root.style.getPropertyValue('--color-on-accent')).toBe('#11111b')

    applyAppearance(root, { theme: 'dark', scale: 100, accent: 'blue' }, 'dark')
    expect(root.dataset.theme).toBe('dark')
    expect(root.style.zoom).toBe('')
    expect(root.style.getPropertyValue('--color-accent')).toBe('')
    expect(root.style.getPropertyValue('--color-on-accent')).toBe('')
  })

  it('takes a custom colour for both themes', () => {
    applyAppearance(root, { theme: 'light', scale: 90, accent: '#102030' }, 'light')
    expect(root.style.getPropertyValue('--color-accent')).toBe('#102030')
    expect(root.style.getPropertyValue('--color-on-accent')).toBe('#ffffff')
    expect(root.style.zoom).toBe('0.9')
  })
})

it('steps the scale along its list and stays at the ends', () => {
  expect([80, 100, 125, 150, 95].map((s) => [scaleStep(s, -1), scaleStep(s, 1)])).toEqual([
    [80, 90],
    [90, 110],
    [110, 150],
    [125, 150],
    [90, 110],
  ])
})

describe('following the system and other pages', () => {
  let dark
  let changeListeners
  beforeEach(() => {
    vi.resetModules()
    localStorage.clear()
    dark = true
    changeListeners = []
    window.matchMedia = vi.fn(() => ({
      get matches() {
        return dark
      },
      addEventListener: (type, fn) => type === 'change' && changeListeners.push(fn),
    }))
  })
  afterEach(() => {
    delete window.matchMedia
    document.documentElement.removeAttribute('style')
    delete document.documentElement.dataset.theme
  })

  function flip(toDark) {
    dark = toDark
    for (const fn of changeListeners) fn({ matches: toDark })
  }

  it('"system" follows the colour scheme while it is chosen, and only then', async () => {
    localStorage.setItem('tavrin:appearance', JSON.stringify({ theme: 'system', scale: 100, accent: 'teal' }))
    const { startAppearance, useAppearance } = await import('../src/frame/useAppearance.js')
    startAppearance()
    const root = document.documentElement
    expect(root.dataset.theme).toBe('dark')
    flip(false)
    expect(root.dataset.theme).toBe('light')
    expect(root.style.getPropertyValue('--color-accent')).toBe('#116e73')
    expect(useAppearance().resolved.value).toBe('light')

    useAppearance().set({ theme: 'dark' })
    flip(false)
    flip(true)
    flip(false)
    expect(root.dataset.theme).toBe('dark')
    expect(JSON.parse(localStorage.getItem('tavrin:appearance'))).toEqual({ theme: 'dark', scale: 100, accent: 'teal' })
  })

  it('applies what another page stored, and the defaults after a clearing', async () => {
    const { startAppearance } = await import('../src/frame/useAppearance.js')
    startAppearance()
    const root = document.documentElement
    localStorage.setItem('tavrin:appearance', JSON.stringify({ theme: 'light', scale: 150, accent: 'green' }))
    window.dispatchEvent(new StorageEvent('storage', { key: 'tavrin:other', newValue: '1' }))
    expect(root.dataset.theme).toBe('dark')
    window.dispatchEvent(new StorageEvent('storage', { key: 'tavrin:appearance' }))
    expect(root.dataset.theme).toBe('light')
    expect(root.style.zoom).toBe('1.5')
    localStorage.clear()
    window.dispatchEvent(new StorageEvent('storage', { key: null }))
    expect(root.dataset.theme).toBe('dark')
    expect(root.style.zoom).toBe('')
  })
})
