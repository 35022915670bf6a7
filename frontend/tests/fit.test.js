import { describe, expect, it } from 'vitest'
import { nextForm } from '../src/frame/fit.js'
import { initialFocus, revealOffset } from '../src/forms/dialogFocus.js'

// A bar with only a full and a narrow form, as its full/narrow flag.
function nextFit({ narrow, room, need, fullNeed }) {
  const next = nextForm({ level: narrow ? 1 : 0, top: 1, room, need, needs: [fullNeed] })
  return { narrow: next.level === 1, fullNeed: next.needs[0] ?? null }
}

describe('the toolbar’s form', () => {
  it.each([
    [
      'full that fits stays full, remembering its need',
      { narrow: false, room: 800, need: 760, fullNeed: null },
      { narrow: false, fullNeed: 760 },
    ],
    [
      'full within a pixel of rounding stays full',
      { narrow: false, room: 623, need: 624, fullNeed: null },
      { narrow: false, fullNeed: 624 },
    ],
    [
      'full that runs over goes narrow and keeps what full took',
      { narrow: false, room: 623, need: 735, fullNeed: 700 },
      { narrow: true, fullNeed: 735 },
    ],
    [
      'narrow stays narrow while the room is short of full',
      { narrow: true, room: 700, need: 500, fullNeed: 735 },
      { narrow: true, fullNeed: 735 },
    ],
    [
      'narrow goes back to full once the room holds it',
      { narrow: true, room: 735, need: 500, fullNeed: 735 },
      { narrow: false, fullNeed: 735 },
    ],
    [
      'narrow with no known need stays narrow',
      { narrow: true, room: 2000, need: 500, fullNeed: null },
      { narrow: true, fullNeed: null },
    ],
  ])('%s', (_, state, want) => {
    expect(nextFit(state)).toEqual(want)
  })

  it('settles: growing back to full then measuring again never flips twice', () => {
    // 735 wide when full; the room grows past it and back below it.
    let s = { narrow: true, fullNeed: 735 }
    const forms = []
    for (const room of [700, 740, 740, 733, 600]) {
      s = nextFit({ ...s, room, need: s.narrow ? 500 : 735 })
      forms.push(s.narrow)
    }
    expect(forms).toEqual([true, false, false, true, true])
  })
})

describe('a bar of three forms: full, narrow, tight', () => {
  const bar = (level, room, need, needs) => ({ level, top: 2, room, need, needs })
  it.each([
    [
      'narrow that still runs over goes tight, keeping what narrow took',
      bar(1, 600, 640, [735]),
      { level: 2, needs: [735, 640] },
    ],
    ['narrow that fits stays narrow', bar(1, 700, 640, [735]), { level: 1, needs: [735, 640] }],
    [
      'tight stays tight while the room is short of narrow',
      bar(2, 620, 600, [735, 640]),
      { level: 2, needs: [735, 640] },
    ],
    [
      'tight goes back to narrow, not to full, once the room holds narrow',
      bar(2, 700, 600, [735, 640]),
      { level: 1, needs: [735, 640] },
    ],
    ['tight runs over: it is the last form', bar(2, 500, 600, [735, 640]), { level: 2, needs: [735, 640] }],
  ])('%s', (_, state, want) => {
    expect(nextForm(state)).toEqual(want)
  })

  it('steps down one form at a time and back up as the room grows', () => {
    // Full takes 735, narrow 640, tight 600 whatever the room.
    const need = [735, 640, 600]
    let s = { level: 0, needs: [] }
    const forms = []
    for (const room of [620, 620, 620, 650, 650, 800, 800]) {
      s = nextForm({ ...s, top: 2, room, need: need[s.level] })
      forms.push(s.level)
    }
    expect(forms).toEqual([1, 2, 2, 1, 1, 0, 0])
  })
})

describe('a dialog’s first focus', () => {
  const body = (html) => {
    const el = document.createElement('div')
    el.innerHTML = html
    document.body.appendChild(el)
    // jsdom lays nothing out: every element counts as shown unless hidden.
    for (const n of el.querySelectorAll('*')) n.getClientRects = () => (n.closest('[hidden]') ? [] : [{}])
    return el
  }
  it.each([
    [
      'the first field',
      '<p>text</p><input hidden-not id="a"><select id="b"></select><div class="buttons"><button class="primary">Go</button></div>',
      'a',
    ],
    ['a disabled field is passed over', '<input disabled id="a"><textarea id="b"></textarea>', 'b'],
    ['a hidden field is passed over', '<div hidden><input id="a"></div><input type="hidden"><input id="b">', 'b'],
    [
      'no field: the primary button',
      '<div class="buttons"><button id="c">Cancel</button><button class="primary" id="p">Merge</button></div>',
      'p',
    ],
    [
      'no primary: a submit button that does no harm',
      '<form><div class="buttons"><button type="button" id="c">Cancel</button><button id="s">Track</button></div></form>',
      's',
    ],
    [
      'a danger action alone is never taken: Cancel is',
      '<div class="buttons"><button type="button" id="c">Cancel</button><button type="submit" class="danger" id="d">Delete</button></div>',
      'c',
    ],
  ])('%s', (_, html, id) => {
    const el = body(html)
    expect(initialFocus(el)?.id).toBe(id)
    el.remove()
  })
})

describe('an error line scrolled into view above the buttons', () => {
  // The body shows 0..300 of its content at scrollTop 0, 60 px of buttons over its bottom.
  const view = { scrollTop: 100, viewTop: 0, viewHeight: 300, cover: 60 }
  it.each([
    ['already shown: unchanged', { top: 50, bottom: 70 }, 100],
    ['below, under the buttons: up just enough', { top: 250, bottom: 270 }, 130],
    ['above the top: down to it', { top: -40, bottom: -20 }, 60],
    ['taller than the room: its top first', { top: 200, bottom: 600 }, 300],
  ])('%s', (_, el, want) => {
    expect(revealOffset({ ...view, ...el })).toBe(want)
  })
})
