import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { isProxy, isReactive, markRaw } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import CommitGraph from '../src/components/repo/CommitGraph.vue'
import GraphRow from '../src/components/repo/GraphRow.vue'
import { mapCommitLog } from '../src/api/mapping.js'
import { menuTarget, requestMenu } from '../src/frame/menu.js'
import { appendPage } from '../src/repo/screen.js'
import {
  DEFAULT_COLUMNS,
  HEAD_PX,
  MAX_AHEAD,
  OVERSCAN,
  ROW_PX,
  aheadFor,
  columnTemplate,
  fitColumns,
  laneStrokes,
  rowEdges,
  rowWindow,
} from '../src/repo/graph.js'

// A synthetic history as the native side answers it: `lanes` lanes, the node
// walking across them, every other lane passing by; a ref every 97 rows.
const hex = (i) => i.toString(16).padStart(40, '0')
function nativePage(from, count, lanes, total) {
  const rows = []
  for (let i = from; i < from + count; i++) {
    const lane = i % lanes
    rows.push({
      id: hex(i),
      short_id: hex(i).slice(0, 7),
      summary: `commit ${i}`,
      author: `Author ${i % 13}`,
      time: 1700000000 - i * 60,
      parents: i + 1 < total ? [hex(i + 1)] : [],
      refs: i % 97 === 0 ? [{ name: `b${i}`, kind: 'local' }] : [],
      lane,
      incoming: i ? [lane] : [],
      outgoing: i + 1 < total ? [(i + 1) % lanes] : [],
      through: [...Array(lanes).keys()].filter((l) => l !== lane),
    })
  }
  return { rows, lane_count: lanes, has_more: from + count < total }
}
const logOf = (from, count, lanes = 6, total = from + count) => mapCommitLog(nativePage(from, count, lanes, total))

// A long scroll is many page updates: slow on a busy machine.
vi.setConfig({ testTimeout: 20000 })

let w
// The end of a scroll is a timer: held still, so a slow machine cannot end a
// scroll between two steps of a test.
beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }))
afterEach(() => {
  w?.unmount()
  w = null
  vi.useRealTimers()
})

function mountGraph(log) {
  w = mount(CommitGraph, {
    props: {
      repoPath: '/r',
      log,
      filter: { author: null, since: null, until: null },
      head: { commit: null, branch: 'main' },
    },
    attachTo: document.body,
  })
  return w
}
const scroller = () => w.find('.graph-scroll').element
async function scrollTo(top) {
  scroller().scrollTop = top
  scroller().dispatchEvent(new Event('scroll'))
  await flushPromises()
}
// index → element of the rows in the page, checked against their own texts.
function drawn() {
  const map = new Map()
  for (const el of w.findAll('.graph-row:not(.wip-row)').map((x) => x.element)) {
    const i = Number(el.dataset.index)
    expect(el.querySelector('.summary').textContent).toBe(`commit ${i}`)
    expect(el.querySelector('.sha').textContent).toBe(hex(i).slice(0, 7))
    expect(el.style.transform).toBe(`translateY(${i * ROW_PX}px)`)
    map.set(i, el)
  }
  return map
}
const range = (a, b) => [...Array(b - a).keys()].map((k) => a + k)
const expectWindow = (map, top, count, ahead = 0) => {
  const { first, end } = rowWindow(top, 800, count, false, ahead)
  expect([...map.keys()].sort((a, b) => a - b)).toEqual(range(first, end))
}

describe('the row window over a long log', () => {
  it('builds only the rows in view and 12 either side, in a body as tall as every row', async () => {
    mountGraph(logOf(0, 20000))
    await flushPromises()
    // At the top the only way is down: the rows it cannot build above come below.
    expectWindow(drawn(), 0, 20000, OVERSCAN)
    expect(w.find('.graph-body').element.style.height).toBe(`${20000 * ROW_PX}px`)
    // A jump far down (the scroll bar dragged): the window follows, nothing is built ahead.
    await scrollTo(15000 * ROW_PX)
    expectWindow(drawn(), 15000 * ROW_PX, 20000)
  })

  it('keeps the elements of rows that stay, and hands those of rows that left to the rows that come', async () => {
    mountGraph(logOf(0, 20000))
    await scrollTo(3000 * ROW_PX)
    const before = drawn()
    const step = 6 * ROW_PX
    await scrollTo(3000 * ROW_PX + step)
    const after = drawn()
    // Scrolling on builds ahead in its direction only.
    expectWindow(after, 3000 * ROW_PX + step, 20000, aheadFor(step))
    for (const [i, el] of before) if (after.has(i)) expect(after.get(i), `row ${i}`).toBe(el)
    const kept = new Set(after.values())
    for (const el of before.values()) expect(kept.has(el)).toBe(true)
    // Many frames on, the page holds no more elements than one window and its look-ahead.
    for (let t = 3000; t < 6000; t += 20) await scrollTo(t * ROW_PX)
    const view = Math.ceil(800 / ROW_PX)
    expect(drawn().size).toBeLessThanOrEqual(view + 24 + MAX_AHEAD + 2)
    expect(new Set(w.findAll('.graph-row').map((x) => x.element)).size).toBe(drawn().size)
  })

  it('asks for the next page near the end, draws the appended rows and goes back across the boundary', async () => {
    const first = logOf(0, 500, 6, 1200)
    mountGraph(first)
    await flushPromises()
    expect(w.emitted('load-more')).toBeUndefined()
    await scrollTo(480 * ROW_PX)
    expect(w.emitted('load-more')).toHaveLength(1)
    const joined = appendPage(first, first, logOf(500, 500, 6, 1200))
    await w.setProps({ log: joined })
    // Down across the boundary: the rows of both pages, built ahead downward.
    await scrollTo(490 * ROW_PX)
    const down = drawn()
    expectWindow(down, 490 * ROW_PX, 1000, aheadFor(10 * ROW_PX))
    expect(down.has(499) && down.has(500)).toBe(true)
    // And back up across it: built ahead upward.
    await scrollTo(470 * ROW_PX)
    expectWindow(drawn(), 470 * ROW_PX, 1000, aheadFor(-20 * ROW_PX))
    expect(w.emitted('load-more')).toHaveLength(1)
    await scrollTo(880 * ROW_PX)
    expect(w.emitted('load-more')).toHaveLength(2)
  })

  it('on a jump to the end of the loaded rows shows them, says more are loading, and draws the next page in place', async () => {
    const first = logOf(0, 2000, 6, 5000)
    mountGraph(first)
    await flushPromises()
    // End, or the scroll bar dragged to the bottom: the body is as tall as the loaded rows only.
    const bottom = HEAD_PX + 2000 * ROW_PX - 800
    await scrollTo(bottom)
    expectWindow(drawn(), bottom, 2000)
    expect(drawn().has(1999)).toBe(true)
    expect(w.emitted('load-more')).toHaveLength(1)
    expect(w.find('.graph-empty').text()).toBe('Loading older commits…')
    // One page read later the rows below come, the view's rows unmoved.
    const before = drawn()
    await w.setProps({ log: appendPage(first, first, logOf(2000, 500, 6, 5000)) })
    const after = drawn()
    expect(w.find('.graph-body').element.style.height).toBe(`${2500 * ROW_PX}px`)
    for (const [i, el] of before) expect(after.get(i), `row ${i}`).toBe(el)
    expect(after.has(2000)).toBe(true)
    // The last page: nothing more is said to be loading.
    const all = appendPage(first, first, logOf(2000, 3000, 6, 5000))
    await w.setProps({ log: all })
    expect(all.hasMore).toBe(false)
    expect(w.find('.graph-empty').exists()).toBe(false)
  })

  it('draws a row of many lanes with one path per lane colour and no more', async () => {
    mountGraph(logOf(0, 600, 40))
    await flushPromises()
    for (const row of w.findAll('.graph-row:not(.wip-row)').slice(0, 10)) {
      expect(row.findAll('svg.lanes path').length).toBeLessThanOrEqual(8)
      expect(row.findAll('svg.lanes circle').length).toBeLessThanOrEqual(2)
    }
  })
})

describe('the chips of the selected row from the keyboard', () => {
  // Row 0 carries the checked-out main and the tag v1, row 1 topic, row 2 nothing.
  function chipLog(count) {
    const native = nativePage(0, count, 2, count)
    native.rows[0].refs = [
      { name: 'v1', kind: 'tag' },
      { name: 'main', kind: 'local' },
    ]
    native.rows[1].refs = [{ name: 'topic', kind: 'local' }]
    native.rows[2].refs = []
    return mapCommitLog(native)
  }
  const list = () => w.find('.graph-rows').element
  const pointsAt = () => list().getAttribute('aria-activedescendant')
  const keyed = () => w.findAll('.chip.keyed').map((c) => c.element.id)
  // Presses `key` in the list: whether the list took it.
  function press(key, extra = {}) {
    const ev = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra })
    list().dispatchEvent(ev)
    return ev.defaultPrevented
  }
  async function mountAt(log, selectedId) {
    w = mount(CommitGraph, {
      props: {
        repoPath: '/r',
        log,
        selectedId,
        filter: { author: null, since: null, until: null },
        head: { commit: hex(0), branch: 'main' },
      },
      attachTo: document.body,
    })
    await flushPromises()
  }

  it('walks the chips with Right and Left and back to the row, pointing the list at each', async () => {
    await mountAt(chipLog(40), hex(0))
    const main = `commit-${hex(0)}-b:main`
    const tag = `commit-${hex(0)}-t:v1`
    expect(pointsAt()).toBe(`commit-${hex(0)}`)
    // [key, taken, where the list points after it]; the checked-out branch comes before the tag.
    const steps = [
      ['ArrowRight', true, main],
      ['ArrowRight', true, tag],
      ['ArrowRight', true, tag],
      ['ArrowLeft', true, main],
      ['ArrowLeft', true, `commit-${hex(0)}`],
      // On the row, Left is left to the list's scroll.
      ['ArrowLeft', false, `commit-${hex(0)}`],
    ]
    for (const [key, taken, to] of steps) {
      expect(press(key), key).toBe(taken)
      await flushPromises()
      expect(pointsAt(), `${key} → ${to}`).toBe(to)
      expect(keyed()).toEqual(to === `commit-${hex(0)}` ? [] : [to])
      expect(w.find('.graph-row.chip-mode').exists()).toBe(to !== `commit-${hex(0)}`)
    }
    // With a modifier the arrows are not the chips'.
    expect(press('ArrowRight', { shiftKey: true })).toBe(false)
    expect(pointsAt()).toBe(`commit-${hex(0)}`)

    // The menu key opens what the list points at: the tag's own menu.
    press('ArrowRight')
    press('ArrowRight')
    await flushPromises()
    list().focus()
    const el = menuTarget(document)
    expect(el.id).toBe(tag)
    expect(requestMenu(el, 1)).toBe(true)
    const [[what, ev]] = w.emitted('context')
    expect(what.kind).toBe('label')
    expect([what.label.kind, what.label.name]).toEqual(['tag', 'v1'])
    expect(ev.type).toBe('contextmenu')
  })

  it('leaves the chips on Up and Down, and only the selected row has them', async () => {
    await mountAt(chipLog(40), hex(0))
    press('ArrowRight')
    press('ArrowRight')
    expect(press('ArrowDown')).toBe(true)
    expect(w.emitted('select').at(-1)).toEqual([hex(1)])
    await w.setProps({ selectedId: hex(1) })
    expect(pointsAt()).toBe(`commit-${hex(1)}`)
    expect(keyed()).toEqual([])
    // Back up: the row, not the chip it was left on.
    press('ArrowUp')
    await w.setProps({ selectedId: hex(0) })
    expect(pointsAt()).toBe(`commit-${hex(0)}`)
    // Up at the top keeps the row selected, and still leaves the chip.
    press('ArrowRight')
    await flushPromises()
    expect(pointsAt()).toBe(`commit-${hex(0)}-b:main`)
    expect(press('ArrowUp')).toBe(true)
    await flushPromises()
    expect(pointsAt()).toBe(`commit-${hex(0)}`)
    // A row without chips leaves the arrows alone.
    await w.setProps({ selectedId: hex(2) })
    expect(press('ArrowRight')).toBe(false)
    expect(pointsAt()).toBe(`commit-${hex(2)}`)
    // A click elsewhere moves the selection off the chip's row: the chip is let go.
    await w.setProps({ selectedId: hex(1) })
    press('ArrowRight')
    await flushPromises()
    expect(pointsAt()).toBe(`commit-${hex(1)}-b:topic`)
    await w.setProps({ selectedId: hex(0) })
    await w.setProps({ selectedId: hex(1) })
    expect(pointsAt()).toBe(`commit-${hex(1)}`)
  })

  it('keeps the chip with its row while the slots pass to other rows', async () => {
    await mountAt(chipLog(20000), hex(0))
    press('ArrowRight')
    press('ArrowRight')
    await flushPromises()
    const slot = document.getElementById(`commit-${hex(0)}`)
    await scrollTo(3000 * ROW_PX)
    // The slot that held row 0 shows another row now, with no chip marked.
    expect(slot.dataset.index).not.toBe('0')
    expect(slot.classList.contains('chip-mode')).toBe(false)
    expect(keyed()).toEqual([])
    expect(pointsAt()).toBeNull()
    await scrollTo(0)
    expect(keyed()).toEqual([`commit-${hex(0)}-t:v1`])
    expect(pointsAt()).toBe(`commit-${hex(0)}-t:v1`)
  })
})

describe('the rows as the page keeps them', () => {
  it('are plain records no proxy wraps, handed to the rows as they are stored', async () => {
    const log = logOf(0, 2000)
    const joined = appendPage(log, log, logOf(2000, 500))
    for (const row of [log.rows[0], log.rows[1999], joined.rows[2400]]) {
      expect(isReactive(row)).toBe(false)
      expect(isProxy(row)).toBe(false)
    }
    expect(isProxy(joined.rows)).toBe(false)
    mountGraph(markRaw(joined))
    await flushPromises()
    const shown = w.findAllComponents(GraphRow)
    expect(shown.length).toBeGreaterThan(0)
    for (const r of shown) {
      const row = r.props('row')
      expect(isProxy(row)).toBe(false)
      expect(row).toBe(joined.rows[r.props('index')])
    }
  })

  it('share one typed array of lanes per page, and read back as the native side sent them', () => {
    const native = nativePage(0, 300, 12, 300)
    const log = mapCommitLog(native)
    const lanesOf = new Set(log.rows.map((r) => r.lanes))
    expect(lanesOf.size).toBe(1)
    expect([...lanesOf][0]).toBeInstanceOf(Uint8Array)
    native.rows.forEach((n, i) => {
      const r = log.rows[i]
      expect([[...r.incoming], [...r.outgoing], [...r.through]]).toEqual([n.incoming, n.outgoing, n.through])
      expect(r.shortId).toBe(n.short_id)
    })
    // Lane numbers past 255 need wider cells.
    const wide = mapCommitLog({
      rows: [{ ...native.rows[1], through: [300, 4000] }],
      lane_count: 4001,
      has_more: false,
    })
    expect([...wide.rows[0].through]).toEqual([300, 4000])
  })
})

describe('drawing the lanes of a row', () => {
  // Every edge once, whatever the path it is drawn in.
  const segments = (paths) => paths.flatMap((p) => p.d.split(/(?=M)/)).sort()

  it('draws the same edges as one path per edge, grouped by lane colour', () => {
    const cases = [
      { lane: 1, through: [0], incoming: [1, 2], outgoing: [0, 1], parents: ['p', 'q'] },
      {
        lane: 3,
        through: [0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16],
        incoming: [3],
        outgoing: [3, 17],
        parents: ['p', 'q'],
      },
      { lane: 0, through: [], incoming: [], outgoing: [], parents: [] },
    ]
    for (const row of cases) {
      const strokes = laneStrokes(row)
      expect(strokes.length).toBeLessThanOrEqual(8)
      expect(new Set(strokes.map((s) => s.color)).size).toBe(strokes.length)
      expect(segments(strokes)).toEqual(segments(rowEdges(row)))
      for (const s of strokes)
        for (const seg of s.d.split(/(?=M)/)) expect(rowEdges(row).find((e) => e.d === seg).lane % 8).toBe(s.color)
    }
  })

  it('leaves out lanes that pass beyond the column it is cut to', () => {
    const row = { lane: 0, through: [1, 2, 3, 20, 30], incoming: [0], outgoing: [0], parents: ['p'] }
    const all = segments(laneStrokes(row, 80)).join(' ')
    expect(all).toContain('M58 0L58 28') // lane 2 at x 58
    expect(all).not.toContain('M454 0') // lane 20
  })
})

describe('building ahead of a scroll', () => {
  it('builds twice the last step ahead in its direction, in steps of 8 rows, none for a jump', () => {
    const cases = [
      // pixels moved since the last scroll event → rows ahead
      [0, 0],
      [10, 0],
      [ROW_PX, 8],
      [-3 * ROW_PX, -8],
      [20 * ROW_PX, 40],
      [-20 * ROW_PX, -40],
      [60 * ROW_PX, MAX_AHEAD],
      [400 * ROW_PX, 0],
    ]
    for (const [moved, ahead] of cases) expect(aheadFor(moved), `${moved}`).toBe(ahead)
    // Ahead in the direction, half as many behind.
    const last = Math.ceil((1000 * ROW_PX + 800 - HEAD_PX) / ROW_PX)
    expect(rowWindow(1000 * ROW_PX, 800, 5000, false, 40)).toEqual({ first: 1000 - 1 - 12 - 20, end: last + 12 + 40 })
    expect(rowWindow(1000 * ROW_PX, 800, 5000, false, -40)).toEqual({ first: 1000 - 1 - 12 - 40, end: last + 12 + 20 })
    expect(rowWindow(0, 800, 5000, false, -40).first).toBe(0)
  })
})

describe('the columns in the room there is', () => {
  const DEF = { refs: 150, graph: null, author: 128, date: 124, sha: 64 }
  const MINS = { refs: 96, graph: 58, author: 76, date: 62, sha: 46 }
  const total = (w) => w.refs + w.graph + w.author + w.date + w.sha + 160

  it('fit the list at the default window, headings whole, the SHA never narrowed', () => {
    const cases = [
      // lanes, room (the list's inner width), stored widths
      [1, 577, {}],
      [4, 577, {}],
      [65, 577, {}],
      [65, 592, {}],
      [1, 400, {}],
    ]
    for (const [lanes, room, stored] of cases) {
      const w = fitColumns({ ...DEF, ...stored }, lanes, { room, mins: MINS })
      const what = `${lanes} lanes in ${room}`
      for (const k of Object.keys(MINS)) expect(w[k], `${what}: ${k}`).toBeGreaterThanOrEqual(MINS[k])
      expect(w.sha).toBe(64)
      const narrowest = Object.values(MINS).reduce((a, b) => a + b, 64 - MINS.sha + 160)
      if (room >= narrowest) expect(total(w), what).toBeLessThanOrEqual(room)
    }
    // One lane: the heading, not the 28 px drawing, sets the graph column; the date keeps its width.
    const one = fitColumns(DEF, 1, { room: 577, mins: MINS })
    expect(one.graph).toBe(58)
    expect(fitColumns(DEF, 1, { room: 590, mins: MINS }).date).toBe(124)
    // Four lanes keep their 94 px drawing; the date gives a little.
    expect(fitColumns(DEF, 4, { room: 592, mins: MINS }).graph).toBe(94)
    // Many lanes: the drawing gives way before the date loses its day.
    const many = fitColumns(DEF, 65, { room: 592, mins: MINS })
    expect(many.date).toBeGreaterThanOrEqual(96)
    expect(many.graph).toBeLessThan(592 / 4)
    // Room to spare: the defaults and the drawing's own width.
    expect(fitColumns(DEF, 4, { room: 1200, mins: MINS })).toEqual({
      refs: 150,
      graph: 94,
      author: 128,
      date: 124,
      sha: 64,
    })
  })

  it('leave the widths the user set as they are, and raise one below its heading', () => {
    const w = fitColumns({ ...DEF, refs: 300, date: 40 }, 1, { room: 577, mins: MINS, sized: ['refs', 'date'] })
    expect(w.refs).toBe(300)
    expect(w.date).toBe(MINS.date)
    expect(w.author).toBe(MINS.author)
  })
})

describe('measuring the columns', () => {
  // Sizes jsdom does not lay out, read through getters that count every read:
  // a read before the observer reports would be a layout forced before paint.
  const SIZES = { clientWidth: 900, clientHeight: 640, offsetWidth: 50 }
  let reads
  let observers
  let restore
  beforeEach(() => {
    reads = 0
    observers = []
    const saved = Object.keys(SIZES).map((k) => [k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k)])
    for (const [k, v] of Object.entries(SIZES))
      Object.defineProperty(HTMLElement.prototype, k, {
        configurable: true,
        get() {
          reads++
          return v
        },
      })
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb) {
          this.cb = cb
          observers.push(this)
        }
        observe() {}
        disconnect() {
          observers = observers.filter((o) => o !== this)
        }
      },
    )
    restore = () => {
      for (const [k, d] of saved) {
        if (d) Object.defineProperty(HTMLElement.prototype, k, d)
        else delete HTMLElement.prototype[k]
      }
      vi.unstubAllGlobals()
    }
  })
  afterEach(() => restore())

  // The columns a measure of the sizes above gives: every heading 50 + 16 px.
  const heads = { refs: 66, graph: 66, author: 66, date: 66, sha: 66 }
  const fittedTemplate = (lanes) =>
    columnTemplate(fitColumns({ ...DEFAULT_COLUMNS }, lanes, { room: SIZES.clientWidth, mins: heads }))
  const template = () => w.find('.commit-graph').element.style.getPropertyValue('--graph-columns')
  const report = async () => {
    for (const o of observers) o.cb([])
    await flushPromises()
  }

  it('reads no size before the first layout, and a graph mounted again starts at the last sizes', async () => {
    vi.resetModules()
    const Graph = (await import('../src/components/repo/CommitGraph.vue')).default
    const mountFresh = (log) =>
      mount(Graph, {
        props: { repoPath: '/r', log, filter: { author: null, since: null, until: null }, head: { commit: null } },
        attachTo: document.body,
      })

    w = mountFresh(logOf(0, 2000, 1))
    await flushPromises()
    expect(reads).toBe(0)
    // Before any measure: the stored widths, not yet fitted to the room.
    expect(template()).toBe(columnTemplate(fitColumns({ ...DEFAULT_COLUMNS }, 1)))
    await report()
    expect(reads).toBeGreaterThan(0)
    expect(template()).toBe(fittedTemplate(1))
    // The window follows the measured height.
    expect(w.findAll('.graph-row:not(.wip-row)').length).toBe(rowWindow(0, 640, 2000, false, OVERSCAN).end)
    w.unmount()

    // Entering again (another history, more lanes): the first rows are drawn
    // fitted to the room last measured, and the observer's report changes nothing.
    reads = 0
    w = mountFresh(logOf(0, 2000, 5))
    await flushPromises()
    expect(reads).toBe(0)
    expect(template()).toBe(fittedTemplate(5))
    const rows = w.findAll('.graph-row:not(.wip-row)').length
    expect(rows).toBe(rowWindow(0, 640, 2000, false, OVERSCAN).end)
    await report()
    expect(template()).toBe(fittedTemplate(5))
    expect(w.findAll('.graph-row:not(.wip-row)').length).toBe(rows)
  })
})
