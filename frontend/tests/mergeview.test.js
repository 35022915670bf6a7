// The conflict editor mounted with its real editor panes (jsdom has no layout,
// so ranges answer empty rectangles) against a fake native side.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { deferred, fakeNative } from './support/fakeNative.js'
import MergeView from '../src/components/merge/MergeView.vue'

vi.setConfig({ testTimeout: 20000 })

beforeAll(() => {
  const none = () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] })
  Range.prototype.getClientRects = none
  Range.prototype.getBoundingClientRect = () => ({
    x: 0,
    y: 0,
    left: 0,
    top: 0,
    right: 0,
    bottom: 0,
    width: 0,
    height: 0,
  })
})

const side = (label, commit) => ({ label, commit })
const TEXT = {
  path: 'app.js',
  kind: 'text',
  ours: side('main', 'aaaaaaa'),
  theirs: side('topic', 'bbbbbbb'),
  base: side('', ''),
  regions: [
    { kind: 'same', base: ['a'], ours: [], theirs: [] },
    { kind: 'conflict', base: ['b'], ours: ['o1'], theirs: ['t1'] },
    { kind: 'same', base: ['c'], ours: [], theirs: [] },
    { kind: 'conflict', base: [], ours: ['x'], theirs: ['y'] },
  ],
  eol: '\n',
  final_newline: false,
  saved: null,
}

let w
let native
async function open(file, handlers = {}) {
  localStorage.clear()
  native = fakeNative({ conflict_file: () => file, ...handlers })
  w = mount(MergeView, { props: { repoPath: '/src/app', file: file.path, merge: null }, attachTo: document.body })
  await flushPromises()
  await new Promise((r) => setTimeout(r, 0))
  await flushPromises()
}
afterEach(() => {
  w?.unmount()
  w = null
})

const button = (label) => w.findAll('button').find((b) => b.text() === label)
const bar = (n) => document.querySelector(`#merge-status-${n} span`)?.textContent
const tick = async (paneSide, n) => {
  const head = [...document.querySelectorAll(`.pane-${paneSide} .cm-merge-head`)].find((h) =>
    h.textContent.includes(`Conflict ${n}`),
  )
  head.querySelector('input').click()
  await flushPromises()
}
const key = async (k) => {
  w.find('.merge-view').element.dispatchEvent(new KeyboardEvent('keydown', { key: k, altKey: true, bubbles: true }))
  await flushPromises()
}

describe('a text conflict', () => {
  it('goes up from the first conflict to the last, and down again wrapping round', async () => {
    await open(TEXT)
    expect(w.find('.merge-position').text()).toBe('Conflict 1 of 2')
    await key('ArrowUp')
    expect(w.find('.merge-position').text()).toBe('Conflict 2 of 2')
    expect(document.querySelector('#merge-status-2').classList.contains('focused')).toBe(true)
    await key('ArrowDown')
    expect(w.find('.merge-position').text()).toBe('Conflict 1 of 2')
    await key('l')
    expect(JSON.parse(localStorage.getItem('tavrin:merge-view')).preset).toBe('grid')
  })

  it('warns of open conflicts until forced, then sends them with markers and no final line break', async () => {
    const sent = []
    await open(TEXT, { resolve_conflict: (a) => (sent.push(a.content), { message: 'Resolved app.js.', commands: [] }) })
    await tick('theirs', 2)
    expect(bar(2)).toBe('Conflict 2: topic')
    await button('Mark resolved').trigger('click')
    expect(w.find('#merge-warn').text()).toContain(
      "1 conflict is still open. Open conflicts are written with git's conflict markers.",
    )
    expect(sent).toEqual([])
    await button('Mark resolved anyway').trigger('click')
    await flushPromises()
    expect(sent).toEqual(['a\n<<<<<<< main\no1\n=======\nt1\n>>>>>>> topic\nc\ny'])
    expect(w.emitted('resolved')?.length).toBe(1)
    expect(native.faults).toEqual([])
  })

  it('Clear opens a picked conflict again', async () => {
    await open(TEXT)
    await tick('ours', 1)
    expect(bar(1)).toBe('Conflict 1: main')
    document.querySelector('#merge-status-1 button').click()
    await flushPromises()
    expect(bar(1)).toBe('Conflict 1: open')
    expect(document.querySelector('.pane-ours .cm-merge-head input').checked).toBe(false)
  })

  it('disables the changing buttons while a save runs and shows its failure', async () => {
    const answer = deferred()
    await open(TEXT, { save_conflict_result: () => answer.promise })
    await button('Save').trigger('click')
    for (const label of ['Save', 'Mark resolved', 'Take all main', 'Take all topic'])
      expect(button(label).attributes('disabled')).toBeDefined()
    expect(document.querySelector('.pane-ours .cm-merge-head input').disabled).toBe(true)
    answer.reject(new Error('disk full'))
    await flushPromises()
    expect(w.find('.merge-error').text()).toBe('disk full')
    expect(button('Save').attributes('disabled')).toBeUndefined()
  })
})

it('puts the base back for a change on one side, and takes the change again from its filler', async () => {
  const file = {
    ...TEXT,
    regions: [
      { kind: 'same', base: ['a'], ours: [], theirs: [] },
      { kind: 'theirs', base: [], ours: [], theirs: ['added'] },
      { kind: 'same', base: ['c'], ours: [], theirs: [] },
    ],
  }
  await open(file)
  const doc = () => [...document.querySelectorAll('.pane-result .cm-line')].map((l) => l.textContent)
  expect(doc()).toEqual(['a', 'added', 'c', ''])
  const mark = document.querySelector('.pane-result .cm-merge-origins button')
  expect([mark.textContent, mark.title]).toEqual(['T', 'Taken from one side: click to put the base back'])
  mark.click()
  await flushPromises()
  expect(doc()).toEqual(['a', 'c', ''])
  const again = document.querySelector('.pane-result .cm-merge-retake')
  expect([again.textContent, again.title]).toEqual(["↺ Take topic's change", 'Take the change again'])
  again.click()
  await flushPromises()
  expect(doc()).toEqual(['a', 'added', 'c', ''])
})

it('offers a binary conflict only its two whole-file buttons', async () => {
  const taken = []
  await open(
    { ...TEXT, path: 'logo.bin', kind: 'binary', regions: [] },
    { take_conflict_side: (a) => (taken.push(a.side), { message: 'Took main.', commands: [] }) },
  )
  expect(w.find('.merge-whole p').text()).toBe(
    "A binary file: there are no lines to pick. Take one side's version whole.",
  )
  expect(w.findAll('.merge-view button').map((b) => b.text())).toEqual([
    '✕',
    "Take main's version",
    "Take topic's version",
  ])
  expect(document.querySelector('.cm-editor')).toBeNull()
  await button("Take topic's version").trigger('click')
  await flushPromises()
  expect(taken).toEqual(['theirs'])
})
