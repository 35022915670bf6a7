// The conflict editor's model over a real editor state: ticks, clicks, typing
// and undo, the text written back, the warning, marker lines, boundaries
// through edits and the stored layout.
import { describe, expect, it } from 'vitest'
import { ChangeSet, EditorState } from '@codemirror/state'
import { history, undo } from '@codemirror/commands'
import { mapBounds, modelField, modelState, pickTransaction, slicesOf } from '../src/merge/field.js'
import {
  headLabel,
  isMarkerLine,
  labelsOf,
  resolveWarning,
  resultText,
  sideChecked,
  statusOf,
  statusText,
  takeSide,
  toggleLine,
  wrapConflict,
} from '../src/merge/model.js'
import { dragShares, sharesOf, splitters, areas } from '../src/merge/layout.js'
import { parsePref } from '../src/frame/prefs.js'

const FILE = { ours: { label: 'main' }, theirs: { label: 'topic' } }
const L = labelsOf(FILE)
// a / conflict 1 / c / a change on theirs only / conflict 2 / e
const REGIONS = [
  { kind: 'same', base: ['a'], ours: [], theirs: [] },
  { kind: 'conflict', base: ['b'], ours: ['o1', 'o2'], theirs: ['t1'] },
  { kind: 'same', base: ['c'], ours: [], theirs: [] },
  { kind: 'theirs', base: ['d'], ours: ['d'], theirs: ['d2'] },
  { kind: 'conflict', base: [], ours: ['x'], theirs: ['y'] },
  { kind: 'same', base: ['e'], ours: [], theirs: [] },
]

// A small driver: the state, its operations as the editor dispatches them.
function editor(saved = null) {
  let state = modelState(REGIONS, saved, [history()])
  const model = () => state.field(modelField)
  const op = (i, fn) => {
    const states = model().states.map((s, k) => (k === i ? fn(s, REGIONS[k]) : s))
    state = pickTransaction(state, states, [i]).state
  }
  return {
    get state() {
      return state
    },
    model,
    slices: () => slicesOf(state),
    status: (i) => statusOf(REGIONS[i], model().states[i], slicesOf(state)[i]),
    tick: (i, side) => op(i, (s, r) => takeSide(r, s, side)),
    click: (i, side, line) => op(i, (s) => toggleLine(s, side, line)),
    reset: (i) => op(i, (s) => s),
    clear: (i) => op(i, (s) => ({ ...s, picks: [] })),
    type: (at, text) => (state = state.update({ changes: { from: at, insert: text } }).state),
    undo: () => undo({ state, dispatch: (tr) => (state = tr.state) }),
    result: (finalNewline = true) => resultText(REGIONS, model().states, slicesOf(state), L, finalNewline),
  }
}

describe('ticks, clicks and typing on a conflict', () => {
  it.each([
    [
      'theirs then ours: theirs lines first, each box numbered in pick order',
      (e) => {
        e.tick(1, 'theirs')
        e.tick(1, 'ours')
        const s = e.model().states[1]
        expect(e.slices()[1]).toBe('t1\no1\no2\n')
        expect(headLabel(REGIONS[1], s, 'theirs', L)).toBe('Take topic (1 of 2)')
        expect(headLabel(REGIONS[1], s, 'ours', L)).toBe('Take main (2 of 2)')
        expect(headLabel(REGIONS[1], s, 'base', L)).toBe('Take base')
        expect(statusText(e.status(1), s, L)).toBe('topic, then main')
      },
    ],
    [
      'one ours line: only that line, status the ours label, box unchecked until all are picked',
      (e) => {
        e.click(1, 'ours', 1)
        expect(e.slices()[1]).toBe('o2\n')
        expect(statusText(e.status(1), e.model().states[1], L)).toBe('main')
        expect(sideChecked(REGIONS[1], e.model().states[1], 'ours')).toBe(false)
        e.click(1, 'ours', 0)
        expect(e.slices()[1]).toBe('o1\no2\n')
        expect(sideChecked(REGIONS[1], e.model().states[1], 'ours')).toBe(true)
      },
    ],
    [
      'a partly picked box drops its picks instead of completing them',
      (e) => {
        e.click(1, 'ours', 0)
        e.tick(1, 'ours')
        expect(e.model().states[1].picks).toEqual([])
        expect(e.status(1)).toBe('open')
        expect(e.slices()[1]).toBe('\n')
      },
    ],
    [
      'typing makes it edited by hand; Reset to the ticks brings the picked text back',
      (e) => {
        e.tick(1, 'theirs')
        e.type(e.model().bounds[1], 'z')
        expect(e.status(1)).toBe('edited')
        expect(statusText('edited', e.model().states[1], L)).toBe('edited by hand')
        e.reset(1)
        expect(e.status(1)).toBe('picked')
        expect(e.slices()[1]).toBe('t1\n')
      },
    ],
    [
      'Ctrl+Z after a tick takes the tick and its text away',
      (e) => {
        const before = e.state.doc.toString()
        e.tick(4, 'ours')
        expect(e.slices()[4]).toBe('x\n')
        e.undo()
        expect(e.state.doc.toString()).toBe(before)
        expect(e.model().states[4].picks).toEqual([])
        expect(e.status(4)).toBe('open')
      },
    ],
    [
      'undo covers typing, then the tick before it, one step each',
      (e) => {
        e.tick(1, 'ours')
        e.type(0, 'q')
        e.undo()
        expect(e.slices()[0]).toBe('a\n')
        expect(e.slices()[1]).toBe('o1\no2\n')
        e.undo()
        expect(e.slices()[1]).toBe('\n')
        expect(e.model().bounds).toEqual([0, 2, 3, 5, 8, 9, 11])
      },
    ],
    [
      'Clear opens the conflict again, and undo puts the picks back',
      (e) => {
        e.tick(1, 'theirs')
        e.clear(1)
        expect(e.model().states[1].picks).toEqual([])
        expect(e.status(1)).toBe('open')
        expect(e.slices()[1]).toBe('\n')
        e.undo()
        expect(e.status(1)).toBe('picked')
        expect(e.slices()[1]).toBe('t1\n')
      },
    ],
    [
      'an empty side taken whole is one pick that adds no line',
      () => {
        const region = { kind: 'conflict', base: ['b'], ours: [], theirs: ['t'] }
        const s = takeSide(region, { picks: [], undone: false }, 'ours')
        expect(s.picks).toEqual([{ side: 'ours', line: -1 }])
        expect(headLabel(region, s, 'ours', L)).toBe('Take main: nothing')
        expect(sideChecked(region, s, 'ours')).toBe(true)
        expect(statusOf(region, s, '')).toBe('picked')
      },
    ],
  ])('%s', (_, run) => run(editor()))
})

describe('the result text', () => {
  it('writes open conflicts with git markers and the rest as it stands', () => {
    const e = editor()
    e.tick(4, 'theirs')
    expect(e.result()).toBe('a\n<<<<<<< main\no1\no2\n=======\nt1\n>>>>>>> topic\nc\nd2\ny\ne\n')
  })

  it('drops one trailing line break when the file had none, even after the last region gained one', () => {
    const e = editor()
    e.tick(1, 'ours')
    e.tick(4, 'ours')
    expect(e.result(false)).toBe('a\no1\no2\nc\nd2\nx\ne')
  })

  it('warns while conflicts are open or markers are left, until both are settled', () => {
    const e = editor()
    const warn = () => resolveWarning(REGIONS, e.model().states, e.slices())
    expect(warn()).toBe("2 conflicts are still open. Open conflicts are written with git's conflict markers.")
    e.tick(1, 'ours')
    expect(warn()).toBe("1 conflict is still open. Open conflicts are written with git's conflict markers.")
    e.type(0, '>>>>>>> topic\n')
    expect(warn()).toBe(
      "1 conflict is still open, and conflict markers remain in the result. Open conflicts are written with git's conflict markers.",
    )
    e.tick(4, 'theirs')
    expect(warn()).toBe(
      "Conflict markers remain in the result. Open conflicts are written with git's conflict markers.",
    )
    e.undo()
    e.undo()
    e.tick(4, 'theirs')
    expect(warn()).toBeNull()
  })

  it('opens a saved result as one edited block', () => {
    const e = editor('a\nmine\ne')
    expect(e.state.doc.toString()).toBe('a\nmine\ne\n')
    expect(e.slices()).toEqual(['a\nmine\ne\n', '', '', '', '', ''])
    expect(REGIONS.map((_, i) => e.status(i))).toEqual(['edited', 'edited', 'edited', 'edited', 'edited', 'edited'])
    expect(e.result(false)).toBe('a\nmine\ne')
  })
})

it.each([
  ['<<<<<<<', true],
  ['<<<<<<< x', true],
  ['=======', true],
  ['>>>>>>> topic', true],
  ['<<<<<<<<', false],
  ['=======x', false],
  [' =======', false],
  ['<<<<<<', false],
])('marker line %j: %s', (line, marker) => {
  expect(isMarkerLine(line)).toBe(marker)
})

describe('region boundaries through edits', () => {
  // Regions of 2, 0 and 3 characters: boundaries 0, 2, 2, 5.
  const bounds = [0, 2, 2, 5]
  it.each([
    [
      'an insertion at the empty region goes before it, into the region ending there',
      { from: 2, insert: 'zz' },
      [0, 4, 4, 7],
    ],
    ['an insertion at the start of the document stays in the first region', { from: 0, insert: 'q' }, [0, 3, 3, 6]],
    ['an insertion at the end stays in the last region', { from: 5, insert: 'q' }, [0, 2, 2, 6]],
    ['a deletion across a boundary closes it up', { from: 1, to: 3 }, [0, 1, 1, 3]],
  ])('%s', (_, change, want) => {
    expect(mapBounds(bounds, ChangeSet.of([change], 5))).toEqual(want)
  })

  it('an insertion at the start of a non-empty region belongs to that region', () => {
    // Regions of 2 and 3 characters.
    expect(mapBounds([0, 2, 5], ChangeSet.of([{ from: 2, insert: 'zz' }], 5))).toEqual([0, 2, 7])
  })

  it('typing at a boundary between two filled regions edits the later one only', () => {
    const e = editor()
    e.tick(1, 'theirs')
    e.type(e.model().bounds[2], 'k')
    expect(e.status(1)).toBe('picked')
    expect(e.status(2)).toBe('edited')
    expect(e.slices()[2]).toBe('kc\n')
  })
})

describe('the stored layout', () => {
  const read = (v) => parsePref('merge-view', JSON.stringify(v))
  const grid = (sizes) => sharesOf(read({ preset: 'grid', showBase: true, sizes }), 'grid', true)
  it.each([
    [
      'shares 0.05 and 0.95 are ignored',
      { 'grid:base': { cols: [0.05, 0.95], rows: [0.5, 0.5] } },
      { cols: [0.5, 0.5], rows: [0.5, 0.5] },
    ],
    [
      'a sum of 1.02 is ignored',
      { 'grid:base': { cols: [0.52, 0.5], rows: [0.5, 0.5] } },
      { cols: [0.5, 0.5], rows: [0.5, 0.5] },
    ],
    [
      'a sum within 0.01 is kept',
      { 'grid:base': { cols: [0.305, 0.7], rows: [0.4, 0.6] } },
      { cols: [0.305, 0.7], rows: [0.4, 0.6] },
    ],
    [
      'five shares are ignored',
      { 'grid:base': { cols: [0.2, 0.2, 0.2, 0.2, 0.2], rows: [0.5, 0.5] } },
      { cols: [0.5, 0.5], rows: [0.5, 0.5] },
    ],
    [
      'a bad key is ignored',
      { 'grid:both': { cols: [0.3, 0.7], rows: [0.4, 0.6] }, 'tabs:base': { cols: [0.3, 0.7], rows: [0.4, 0.6] } },
      { cols: [0.5, 0.5], rows: [0.5, 0.5] },
    ],
    [
      'counts that do not fit the layout give equal shares',
      { 'grid:base': { cols: [0.2, 0.3, 0.5], rows: [0.5, 0.5] } },
      { cols: [0.5, 0.5], rows: [0.5, 0.5] },
    ],
    [
      'a non-finite share is ignored',
      { 'grid:base': { cols: [0.5, 'x'], rows: [0.5, 0.5] } },
      { cols: [0.5, 0.5], rows: [0.5, 0.5] },
    ],
  ])('%s', (_, sizes, want) => {
    expect(grid(sizes)).toEqual(want)
  })

  it.each([
    ['unreadable text', '{', { preset: 'classic', showBase: false, linkedScroll: true, sizes: {} }],
    [
      'an unknown preset and non-boolean flags',
      '{"preset":"tabs","showBase":"yes","linkedScroll":1}',
      { preset: 'classic', showBase: false, linkedScroll: true, sizes: {} },
    ],
    [
      'known values',
      '{"preset":"stacked","showBase":true,"linkedScroll":false}',
      { preset: 'stacked', showBase: true, linkedScroll: false, sizes: {} },
    ],
  ])('%s', (_, text, want) => {
    expect(parsePref('merge-view', text)).toEqual(want)
  })

  it('drags a boundary keeping both shares at 0.08 or more and their sum', () => {
    expect(dragShares([0.5, 0.5], 0, 0.1)).toEqual([0.6, 0.4])
    const far = dragShares([0.3, 0.3, 0.4], 1, 0.5)
    expect(far[0]).toBe(0.3)
    expect(far[1] + far[2]).toBeCloseTo(0.7)
    expect(far[2]).toBeCloseTo(0.08)
  })

  it('puts bars only where the areas on both sides differ', () => {
    // Classic with base: three columns above the result across.
    expect(splitters(areas('classic', true))).toEqual([
      { dir: 'col', index: 0, from: 0, to: 1 },
      { dir: 'col', index: 1, from: 0, to: 1 },
      { dir: 'row', index: 0, from: 0, to: 3 },
    ])
  })
})

it('wraps going to a conflict both ways: up from the first is the last', () => {
  expect(wrapConflict(-1, 2)).toBe(1)
  expect(wrapConflict(2, 2)).toBe(0)
  expect(wrapConflict(0, 0)).toBe(0)
})

it('the state starts from the ticks with every region open or as git merged it', () => {
  const s = modelState(REGIONS, null)
  expect(s.doc.toString()).toBe('a\n\nc\nd2\n\ne\n')
  expect(s instanceof EditorState).toBe(true)
})
