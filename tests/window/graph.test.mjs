// The commit graph in the real window on a wide history: no frame shows a
// visible row slot without its row, scrolled by the wheel or by a script as
// fast as 20 rows a frame; the columns fit the default window, their headings
// whole even at their narrowest; the texts of hovered and selected rows are
// legible in both themes.
import assert from 'node:assert/strict'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { addRepositories, reload, setAppearance } from './screens.mjs'
import { wideRepo } from './fixtures.mjs'

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const shown = (app, css, what = css, ms = 20000) => waitFor(() => js(app, 'return !!document.querySelector(arguments[0])', css), ms, what)

// In the page: every frame, after the scroll is set and before it paints,
// each row slot in view holds its own row: the element of that index, at its
// place, with its texts and its node. `phases`: [frames, pixels a frame]
// one after the other (0 pixels: something else, the wheel, moves the list);
// a phase also ends where the list stops (its end, or `stop` pixels down).
const WATCH = `const done = arguments[arguments.length - 1]
  const [phases, stop] = arguments
  let phase = 0
  let inPhase = 0
  const s = document.querySelector('.graph-scroll')
  const body = s.querySelector('.graph-body')
  const bodyTop = body.getBoundingClientRect().top - s.getBoundingClientRect().top + s.scrollTop
  const count = Math.round(body.offsetHeight / 28)
  const bad = []
  let n = 0
  let moved = 0
  let deepest = 0
  const check = () => {
    const top = s.scrollTop
    const first = Math.max(0, Math.floor((top + 26 - bodyTop) / 28))
    const last = Math.min(count - 1, Math.floor((top + s.clientHeight - 1 - bodyTop) / 28))
    const byIndex = new Map([...body.children].map((el) => [Number(el.dataset.index), el]))
    for (let i = first; i <= last; i++) {
      const el = byIndex.get(i)
      const ok = el && el.style.transform === 'translateY(' + i * 28 + 'px)' && el.querySelector('.sha')?.textContent.length === 7 &&
        el.querySelector('.summary')?.textContent.startsWith('commit ') && !!el.querySelector('svg.lanes circle.node')
      if (!ok) bad.push({ frame: n, top, index: i })
    }
  }
  const frame = () => {
    n++
    inPhase++
    const [frames, step] = phases[phase]
    if (step) s.scrollTop = Math.min(stop, s.scrollTop + step)
    if (s.scrollTop !== moved) check()
    moved = s.scrollTop
    deepest = Math.max(deepest, moved)
    if (inPhase >= frames || (step > 0 && s.scrollTop >= stop) || (step < 0 && s.scrollTop === 0)) {
      phase++
      inPhase = 0
    }
    if (phase >= phases.length) done(JSON.stringify({ frames: n, top: s.scrollTop, deepest, bad: bad.slice(0, 10), blank: bad.length }))
    else requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)`

describe('the commit graph on a wide history', () => {
  let app
  let id

  before(async () => {
    app = await startApp()
    await app.mounted()
    const dir = wideRepo(path.join(app.home, 'src', 'wide'), 3000, 24)
    ;[id] = await addRepositories(app, [dir])
    await reload(app, `#/repo/${id}`)
    await shown(app, '.graph-row .node', 'the first rows')
    await app.driver.manage().setTimeouts({ script: 120000 })
  })
  after(async () => {
    await app?.stop()
  })

  it('shows every visible row in every frame, by a fast script and by the wheel', async () => {
    const lanes = await js(app, "return document.querySelector('.graph-row:not(.wip-row) svg.lanes').querySelectorAll('path').length")
    assert.ok(lanes >= 1 && lanes <= 8, `${lanes} paths for 24 lanes`)
    // From the top, 20 rows a frame down to row 2,000 (past the first three
    // pages, waiting at the end of what is loaded), then at once back up.
    const run = JSON.parse(await app.driver.executeAsyncScript(WATCH, [[600, 20 * 28], [60, -20 * 28]], 2000 * 28))
    assert.equal(run.deepest, 2000 * 28)
    assert.deepEqual(run.bad, [], `${run.blank} blank slots`)

    // The wheel: WebDriver's own wheel actions over the list, watched meanwhile.
    await js(app, "document.querySelector('.graph-scroll').scrollTop = 0")
    const watching = app.driver.executeAsyncScript(WATCH, [[240, 0]], 1500 * 28)
    const list = await app.driver.findElement({ css: '.graph-scroll' })
    for (let i = 0; i < 12; i++) await app.driver.actions().scroll(0, 0, 0, 1200, list).perform()
    const wheel = JSON.parse(await watching)
    assert.ok(wheel.top > 0, 'the wheel scrolled the list')
    assert.deepEqual(wheel.bad, [], `${wheel.blank} blank slots under the wheel`)
  })

  it('fits every column into the default window, headings whole even at their narrowest', async () => {
    const measure = () =>
      js(
        app,
        `const s = document.querySelector('.graph-scroll').getBoundingClientRect()
         const list = document.querySelector('.graph-scroll')
         return JSON.stringify({
           window: [innerWidth, innerHeight],
           overflow: list.scrollWidth - list.clientWidth,
           heads: [...document.querySelectorAll('.graph-head .col-head')].map((h) => {
             const r = h.getBoundingClientRect()
             return { text: h.textContent.trim(), inside: r.left >= s.left - 0.5 && r.right <= s.left + list.clientWidth + 0.5, cut: h.scrollWidth > h.clientWidth }
           }),
           sha: [...document.querySelectorAll('.graph-row:not(.wip-row) .sha')].slice(0, 3).map((e) => e.scrollWidth <= e.clientWidth),
         })`,
      ).then(JSON.parse)
    const wide = await measure()
    assert.deepEqual(wide.window, [1280, 800])
    assert.equal(wide.overflow, 0, 'no horizontal scrolling')
    assert.deepEqual(wide.heads.map((h) => h.text), ['Branch / tag', 'Graph', 'Message', 'Author', 'Date', 'SHA'])
    for (const h of wide.heads) assert.deepEqual(h, { ...h, inside: true, cut: false })
    assert.ok(wide.sha.every(Boolean), 'short ids whole')
    // Every column set to the narrowest a drag allows.
    await js(app, "localStorage.setItem('tavrin:graph-columns', JSON.stringify({ refs: 32, graph: 32, author: 32, date: 32, sha: 32 }))")
    await reload(app, `#/repo/${id}`)
    await shown(app, '.graph-row .node', 'the rows again')
    const narrow = await measure()
    for (const h of narrow.heads) assert.equal(h.cut, false, `${h.text} cut`)
    await js(app, "localStorage.removeItem('tavrin:graph-columns')")
  })

  it('keeps the texts of a hovered and a selected row legible in both themes', async () => {
    for (const theme of ['dark', 'light']) {
      await setAppearance(app, { theme, scale: 100, accent: 'blue' }, `#/repo/${id}`)
      await shown(app, '.graph-row .node', `the rows in the ${theme} theme`)
      await js(app, "document.querySelectorAll('.graph-row:not(.wip-row)')[2].click()")
      await waitFor(() => js(app, "return !!document.querySelector('.graph-row.selected')"), 5000, 'a selected row')
      const row = await app.driver.findElement({ css: '.graph-row:not(.wip-row):not(.selected)' })
      // From elsewhere, so that the pointer moves even where it was left on the row.
      await app.driver.actions().move({ x: 5, y: 5 }).move({ origin: row }).perform()
      await waitFor(() => js(app, "return !!document.querySelector('.graph-row:hover')"), 5000, `a hovered row in the ${theme} theme`)
      await app.axe(`graph-hover-${theme}`)
    }
  })
})
