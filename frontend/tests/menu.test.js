import { describe, expect, it } from 'vitest'
import { cleanItems, placeMenu, placeSubmenu } from '../src/frame/menu.js'

const a = { label: 'A' }
const b = { label: 'B' }
const D = 'divider'

describe('cleaning menu items', () => {
  it.each([
    ['separators around and between', [D, a, D, D, b, D], [a, D, b]],
    ['only separators', [D, D], []],
    ['nothing', [], []],
    ['a gap left by a hidden item', [a, null, D, b], [a, D, b]],
  ])('%s', (_, items, shown) => {
    expect(cleanItems(items)).toEqual(shown)
  })

  it('cleans submenus the same way', () => {
    const parent = { label: 'More', children: [D, a, D, D] }
    expect(cleanItems([parent, D])).toEqual([{ label: 'More', children: [a] }])
    expect(parent.children).toHaveLength(4)
  })
})

describe('placing the menu', () => {
  const view = { width: 1280, height: 800 }
  const size = { width: 200, height: 120 }

  it.each([
    ['at the bottom-right corner', { x: 1279, y: 799 }, { x: 1076, y: 676 }],
    ['past the top-left corner', { x: -10, y: 0 }, { x: 4, y: 4 }],
    ['where it fits', { x: 300, y: 200 }, { x: 300, y: 200 }],
  ])('%s', (_, at, placed) => {
    const p = placeMenu(at, size, view)
    expect(p).toEqual(placed)
    expect(p.x + size.width).toBeLessThanOrEqual(view.width - 4)
    expect(p.y + size.height).toBeLessThanOrEqual(view.height - 4)
  })

  it('opens a submenu to the left near the right edge and lifts it past the bottom', () => {
    const item = { left: 1000, right: 1180, top: 760 }
    expect(placeSubmenu(item, { width: 160, height: 100 }, view)).toEqual({ x: 840, y: 760 - 60 - 8 })
    expect(placeSubmenu({ left: 200, right: 380, top: 100 }, { width: 160, height: 100 }, view)).toEqual({ x: 380, y: 100 })
  })
})
