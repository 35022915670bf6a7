import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { useSplitDrag } from '../src/frame/splitDrag.js'
import { useSplits } from '../src/repo/useSplits.js'
import { readPref } from '../src/frame/prefs.js'

const pointer = (type, init = {}) => {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init })
  return e
}
const press = (drag, init, ...args) => {
  const e = pointer('pointerdown', init)
  drag.start(e, ...args)
  return e
}
const moveTo = (clientX, clientY = 0) => window.dispatchEvent(pointer('pointermove', { clientX, clientY }))
const release = () => window.dispatchEvent(pointer('pointerup'))

// A drag that records what it is handed.
function recorder(options = {}) {
  const seen = { moves: [], ends: [] }
  const drag = useSplitDrag({
    begin: (_, which) => ({ which, zoom: 1 }),
    move: (travel, p) => seen.moves.push({ ...travel, which: p.which }),
    end: (p) => seen.ends.push(p.which),
    ...options,
  })
  return { drag, seen }
}

describe('a splitter drag', () => {
  it('hands each move its travel since the press, ends once on release, and hears nothing after', () => {
    const { drag, seen } = recorder()
    moveTo(50) // before any press
    const down = press(drag, { clientX: 100, clientY: 10 }, 'refs')
    expect(down.defaultPrevented).toBe(true)
    expect(drag.dragging()).toBe(true)
    moveTo(130, 15)
    moveTo(90, 40)
    release()
    moveTo(400)
    release()
    expect(seen.moves).toEqual([
      { dx: 30, dy: 5, which: 'refs' },
      { dx: -10, dy: 30, which: 'refs' },
    ])
    expect(seen.ends).toEqual(['refs'])
    expect(drag.dragging()).toBe(false)
  })

  it.each([
    ['a secondary button', { button: 2 }, {}, false],
    ['a secondary button where any button drags', { button: 2 }, { anyButton: true }, true],
    ['a press whose splitter is not there', {}, { begin: () => null }, false],
  ])('%s', (_, init, options, drags) => {
    const { drag, seen } = recorder(options)
    const down = press(drag, { clientX: 0, ...init })
    moveTo(20)
    release()
    expect(down.defaultPrevented).toBe(drags)
    expect(seen.moves.length > 0).toBe(drags)
    expect(seen.ends.length).toBe(drags ? 1 : 0)
  })

  it('a second press starts over from where it is', () => {
    const { drag, seen } = recorder()
    press(drag, { clientX: 0 }, 'a')
    press(drag, { clientX: 100 }, 'b')
    moveTo(110)
    release()
    expect(seen.moves).toEqual([{ dx: 10, dy: 0, which: 'b' }])
    expect(seen.ends).toEqual(['b'])
  })

  it('leaves no listener behind when its component goes away mid-drag', () => {
    let drag
    const moves = vi.fn()
    const end = vi.fn()
    const w = mount(
      defineComponent({
        setup() {
          drag = useSplitDrag({ begin: () => ({}), move: moves, end })
          return () => h('div')
        },
      }),
    )
    press(drag, { clientX: 0 })
    moveTo(5)
    w.unmount()
    moveTo(10)
    release()
    expect(moves).toHaveBeenCalledTimes(1)
    expect(end).not.toHaveBeenCalled()
  })

  it.each([
    ['ArrowLeft', false, 10, true],
    ['ArrowLeft', true, 40, true],
    ['ArrowRight', false, -10, true],
    ['ArrowRight', true, -40, true],
    ['ArrowUp', false, null, false],
    ['Enter', false, null, false],
  ])('the key %s (Shift %s) nudges by %s', (key, shiftKey, nudged, prevented) => {
    const nudge = vi.fn()
    const drag = useSplitDrag({ move() {}, keys: { ArrowLeft: 1, ArrowRight: -1 }, nudge })
    const e = new KeyboardEvent('keydown', { key, shiftKey, cancelable: true })
    drag.onKey(e)
    expect(nudge.mock.calls).toEqual(nudged === null ? [] : [[nudged]])
    expect(e.defaultPrevented).toBe(prevented)
  })

  it('a splitter without keys takes none', () => {
    const drag = useSplitDrag({ move() {} })
    const e = new KeyboardEvent('keydown', { key: 'ArrowLeft', cancelable: true })
    drag.onKey(e)
    expect(e.defaultPrevented).toBe(false)
  })
})

describe('the repository screen’s column splitters', () => {
  beforeEach(() => localStorage.clear())
  afterEach(() => localStorage.clear())

  it.each([
    // which column, travel, width shown and saved; refs grows rightwards, detail leftwards
    ['refs', 60, { refs: 340, detail: 400 }],
    ['refs', 1000, { refs: 420, detail: 400 }],
    ['refs', -1000, { refs: 140, detail: 400 }],
    ['detail', -100, { refs: 280, detail: 500 }],
    ['detail', 1000, { refs: 280, detail: 260 }],
    ['detail', -1000, { refs: 280, detail: 760 }],
  ])('dragging %s by %s px keeps it within its bounds and saves it on release', (which, travel, after) => {
    const splits = useSplits()
    expect(splits.widths.value).toEqual({ refs: 280, detail: 400 })
    splits.startSplit(pointer('pointerdown', { clientX: 500 }), which)
    moveTo(500 + travel)
    // Nothing is saved until the release.
    expect(readPref('panel-widths')).toEqual({ refs: 280, detail: 400 })
    release()
    expect(splits.widths.value).toEqual(after)
    expect(splits.gridColumns.value).toBe(`${after.refs}px 4px minmax(0, 1fr) 4px ${after.detail}px`)
    expect(readPref('panel-widths')).toEqual(after)
    // A screen opened later starts where this one was left.
    expect(useSplits().widths.value).toEqual(after)
  })
})
