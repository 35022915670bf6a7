// The refs panel on a repository with hundreds of tags, in the real window:
// only the rows in view are in the page, each at the place its index gives,
// scrolling draws the rows that come into view, and the keys reach rows that
// were not drawn.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { addRepositories, reload } from './screens.mjs'
import { makeRepo } from './fixtures.mjs'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Key } = require('selenium-webdriver')

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const TAGS = 600
const pad = (i) => String(i).padStart(3, '0')

// Every drawn row of the tags list against where its index puts it, and
// which tags are drawn and which show inside the panel's box.
const LAYOUT = `const list = document.querySelector('.tags .ref-tree')
  const nav = document.querySelector('.refs-panel').getBoundingClientRect()
  const top = list.getBoundingClientRect().top
  const rows = [...list.children]
  return JSON.stringify({
    misplaced: rows.filter((r) => Math.abs(r.getBoundingClientRect().top - (top + Number(r.dataset.index) * 24)) > 0.5).map((r) => r.dataset.index),
    drawn: rows.length,
    height: Math.round(list.getBoundingClientRect().height),
    shown: rows.filter((r) => { const b = r.getBoundingClientRect(); return b.top >= nav.top && b.bottom <= nav.bottom }).map((r) => r.dataset.tag ?? r.dataset.key),
  })`

describe('a long tag list', () => {
  let app
  before(async () => {
    app = await startApp()
    await app.mounted()
    const dir = makeRepo(path.join(app.home, 'src', 'tags'))
    const lines = ['rel/a', 'rel/b', ...Array.from({ length: TAGS }, (_, i) => `v${pad(i)}`)].map((t) => `create refs/tags/${t} HEAD\n`)
    execFileSync('git', ['update-ref', '--stdin'], { cwd: dir, input: lines.join('') })
    const [id] = await addRepositories(app, [dir])
    await reload(app, `#/repo/${id}`)
    await waitFor(() => js(app, "return !!document.querySelector('.tag-row[data-tag=\"v000\"]')"), 10000, 'the tag rows')
  })
  after(async () => {
    await app?.stop()
  })

  // Tree rows: the folder rel/ (0), rel/a, rel/b, then v000 … v599 at 3 + i.
  it('draws a window of rows, each where its index places it, and the rest as room', async () => {
    const at = JSON.parse(await js(app, LAYOUT))
    assert.deepEqual(at.misplaced, [])
    assert.ok(at.drawn < 100, `${at.drawn} rows drawn`)
    assert.equal(at.height, (TAGS + 3) * 24)
    assert.ok(at.shown.includes('refs:tags/rel') && at.shown.includes('v000'), at.shown.join(' '))

    await js(app, `const nav = document.querySelector('.refs-panel'), list = document.querySelector('.tags .ref-tree')
      nav.scrollTop += list.getBoundingClientRect().top - nav.getBoundingClientRect().top + 303 * 24 - 100`)
    await waitFor(async () => JSON.parse(await js(app, LAYOUT)).shown.includes('v300'), 5000, 'v300 in view')
    const scrolled = JSON.parse(await js(app, LAYOUT))
    assert.deepEqual(scrolled.misplaced, [])
    assert.ok(!scrolled.shown.includes('v000'))
    await app.axe('refs-panel-long')
  })

  it('End, Home and the arrows move the focus onto rows not drawn, in view', async () => {
    const focused = () => js(app, `const a = document.activeElement, nav = document.querySelector('.refs-panel').getBoundingClientRect(), b = a.getBoundingClientRect()
      return (a.dataset.tag ?? a.dataset.key ?? '') + (b.top >= nav.top && b.bottom <= nav.bottom + 0.5 ? '' : ' (out of view)')`)
    await js(app, "document.querySelector('.tag-row[data-tag=\"v300\"]').focus()")
    await app.driver.actions().sendKeys(Key.END).perform()
    await waitFor(async () => (await focused()) === `v${pad(TAGS - 1)}`, 5000, 'the last tag focused')
    await app.driver.actions().sendKeys(Key.ARROW_UP).perform()
    await waitFor(async () => (await focused()) === `v${pad(TAGS - 2)}`, 5000, 'the one above')
    await app.driver.actions().sendKeys(Key.HOME).perform()
    await waitFor(async () => (await focused()) === 'refs:tags/rel', 5000, 'the folder focused')
    await app.driver.actions().sendKeys(Key.ARROW_LEFT).perform()
    await waitFor(() => js(app, "return document.querySelector('[data-key=\"refs:tags/rel\"]').getAttribute('aria-expanded') === 'false'"), 5000, 'the folder closed')
    assert.deepEqual(JSON.parse(await js(app, LAYOUT)).misplaced, [])
    await app.driver.actions().sendKeys(Key.ARROW_RIGHT).perform()
    await waitFor(() => js(app, "return !!document.querySelector('.tag-row[data-tag=\"rel/a\"]')"), 5000, 'the folder open again')
  })
})
