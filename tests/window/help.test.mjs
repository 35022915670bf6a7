// The built-in help in the real window: the pane and its keys, search and
// links, the grip, and the Tour building the real practice repository.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { captureScreens, helpScreens, openHelp, openHelpTopic, openSwitcher, reload, searchHelp, setAppearance } from './screens.mjs'
import { git } from './fixtures.mjs'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Key, Origin } = require('selenium-webdriver')

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const paneOpen = (app) => js(app, "return !!document.querySelector('.help-pane')")
const active = (app) => js(app, "const a = document.activeElement; return a?.closest('[data-topic]')?.dataset.topic ?? a?.className ?? null")
const paneWidth = (app) => js(app, "return Math.round(document.querySelector('.help-pane').getBoundingClientRect().width)")

describe('the help pane', () => {
  let app
  before(async () => {
    app = await startApp()
    await app.mounted()
  })
  after(async () => {
    await app?.stop()
  })

  it('F1 opens it with the search focused and closes it, from a field too', async () => {
    await app.driver.actions().sendKeys(Key.F1).perform()
    await waitFor(() => js(app, "return document.activeElement?.matches('.help-pane input')"), 5000, 'the search field')
    // From the help's own field, then from the quick switcher's.
    await app.driver.switchTo().activeElement().then((e) => e.sendKeys(Key.F1))
    await waitFor(async () => !(await paneOpen(app)), 5000, 'help to close')
    await openSwitcher(app)
    await app.driver.switchTo().activeElement().then((e) => e.sendKeys(Key.F1))
    await waitFor(() => paneOpen(app), 5000, 'help to open from the switcher')
    assert.equal(await js(app, "return document.querySelector('header [aria-pressed]').getAttribute('aria-pressed')"), 'true')
    await app.driver.actions().sendKeys(Key.F1).perform()
    await waitFor(async () => !(await paneOpen(app)), 5000, 'help to close')
  })

  it('searches by two words, says when nothing matches, and follows an inline link', async () => {
    await openHelp(app)
    await searchHelp(app, 'Delete SERVER')
    const hits = JSON.parse(
      await js(app, "return JSON.stringify([...document.querySelectorAll('.help-pane .help-topic')].map((t) => [t.dataset.topic, t.querySelector('.category').textContent]))"),
    )
    assert.deepEqual(hits[0], ['delete-on-server', 'Branches, tags and checkout'])
    assert.ok(hits.some(([id]) => id === 'delete-branch'), JSON.stringify(hits))
    await searchHelp(app, ' zebra')
    assert.equal(await js(app, "return document.querySelector('.help-pane .no-match').textContent"), 'No topic matches “Delete SERVER zebra”.')
    // Escape clears the query first.
    await app.driver.switchTo().activeElement().then((e) => e.sendKeys(Key.ESCAPE))
    assert.equal(await js(app, "return document.querySelector('.help-pane input').value"), '')
    assert.equal(await paneOpen(app), true)

    await openHelpTopic(app, 'Changes and commits', 'discard')
    const link = await waitFor(() => app.driver.findElements({ css: '[data-topic=discard] [data-link=kept]' }).then((l) => l[0]), 5000, 'the link')
    await link.click()
    await waitFor(async () => (await active(app)) === 'kept', 5000, 'the linked topic to take the focus')
    const placed = JSON.parse(
      await js(app, `const t = document.querySelector('[data-topic=kept]'), b = document.querySelector('.help-body');
        return JSON.stringify({ top: Math.round(t.getBoundingClientRect().top - b.getBoundingClientRect().top), lit: t.classList.contains('highlighted'),
          open: t.querySelector('.topic-title').getAttribute('aria-expanded') })`),
    )
    assert.deepEqual(placed, { top: 0, lit: true, open: 'true' })
    await waitFor(() => js(app, "return !document.querySelector('[data-topic=kept]').classList.contains('highlighted')"), 3000, 'the highlight to end')
    await app.driver.actions().sendKeys(Key.ESCAPE).perform()
    await waitFor(async () => !(await paneOpen(app)), 5000, 'Escape in the pane to close it')
  })

  it('resizes by the grip between 260 and 720, resets on a double-click and keeps the width after a restart', async () => {
    await openHelp(app)
    assert.equal(await paneWidth(app), 380)
    const grip = await app.driver.findElement({ css: '.help-pane .grip' })
    const drag = (dx) => app.driver.actions().move({ origin: grip }).press().move({ origin: Origin.POINTER, x: dx, y: 0 }).release().perform()
    await drag(350)
    assert.equal(await paneWidth(app), 260)
    await drag(-900)
    assert.equal(await paneWidth(app), 720)
    assert.equal(await js(app, "return localStorage.getItem('tavrin:help-width')"), '720')
    await app.driver.actions().doubleClick(grip).perform()
    assert.equal(await paneWidth(app), 380)
    await drag(-100)
    assert.equal(await paneWidth(app), 480)
    await app.restart()
    await openHelp(app)
    assert.equal(await paneWidth(app), 480)
  })

  it('passes axe and reaches every control by keyboard', async () => {
    for (const theme of ['light', 'dark']) {
      await setAppearance(app, { theme, scale: 100, accent: 'blue' })
      await openHelp(app)
      await openHelpTopic(app, 'Changes and commits', 'stashes')
      await openHelpTopic(app, 'Tour', 'tour-library')
      await app.axe(`help-pane-${theme}`)
    }
    const order = await app.keyboard('help-pane')
    // The header, then the screen's own controls, then the pane's.
    assert.deepEqual(order.slice(0, 3), ['Switch repository', 'Close Help (F1)', 'Settings: appearance, agent access'])
    const pane = order.indexOf('Help width')
    assert.ok(pane > 2, order.join(', '))
    assert.deepEqual(order.slice(pane, pane + 3), ['Help width', 'Close Help (Esc)', 'Search Help'])
    await searchHelp(app, 'nothing like it')
    await app.axe('help-no-match')
  })
})

describe('the Tour', () => {
  let app
  before(async () => {
    app = await startApp()
    await app.mounted()
  })
  after(async () => {
    await app?.stop()
  })

  const tour = async () => {
    await openHelp(app)
    await openHelpTopic(app, 'Tour', 'tour-library')
    await waitFor(() => js(app, "return document.querySelectorAll('.tour-actions button').length > 0 && !document.querySelector('.tour-actions button:disabled')"), 10000, 'the Tour actions')
  }
  const buttons = () => js(app, "return JSON.stringify([...document.querySelectorAll('.tour-actions button')].map((b) => b.textContent.trim()))").then(JSON.parse)
  const press = (label, where = '.tour-actions') =>
    js(app, "[...document.querySelectorAll(arguments[1] + ' button')].find((b) => b.textContent.trim() === arguments[0]).click()", label, where)
  const ticked = () => js(app, "return JSON.stringify([...document.querySelectorAll('[data-task]:checked')].map((b) => b.dataset.task))").then(JSON.parse)
  const TASK = 'tour-library/Try it#0.1'

  it('builds the real practice repository, opens it, and keeps the ticks across a restart and the first build', async () => {
    await tour()
    assert.deepEqual(await buttons(), ['Make the practice repository'])
    await js(app, "document.querySelector('[data-task=\"' + arguments[0] + '\"]').click()", TASK)
    await press('Make the practice repository')
    const hash = await waitFor(async () => {
      const h = await js(app, 'return location.hash')
      return h.startsWith('#/repo/') ? h : null
    }, 20000, 'the practice repository route')
    const work = path.join(app.dataDir, 'practice', 'recipe-book')
    assert.ok(fs.statSync(path.join(work, '.git')).isDirectory())
    assert.equal(git(work, 'log', '-1', '--format=%s', 'main'), 'Merge feature/soup into main')
    assert.equal(git(work, 'rev-list', '--count', 'origin/feature/desserts..feature/desserts'), '2')
    const status = await app.call('practice_status')
    assert.equal(hash, `#/repo/${status.repo_id}`)
    assert.equal(await js(app, "return document.querySelector('[data-screen]').dataset.screen"), 'repo')
    await waitFor(async () => JSON.stringify(await buttons()) === JSON.stringify(['Open it', 'Rebuild']), 5000, 'Open it and Rebuild')
    assert.deepEqual(await ticked(), [TASK])

    await app.restart()
    await tour()
    assert.deepEqual(await ticked(), [TASK])
    await press('Open it')
    await waitFor(async () => (await js(app, 'return location.hash')) === hash, 5000, 'Open it to reach the route')
  })

  it('asks before a rebuild, and a confirmed rebuild clears the ticks and shows the repository afresh', async () => {
    await reload(app, '#/')
    await tour()
    const status = await app.call('practice_status')
    const marker = path.join(app.dataDir, 'practice', 'recipe-book', 'exercise.txt')
    fs.writeFileSync(marker, 'changed by an exercise\n')
    await press('Rebuild')
    await waitFor(() => js(app, "return !!document.querySelector('[role=dialog]')"), 5000, 'the confirmation')
    assert.equal(await js(app, "return document.querySelector('[role=dialog] h2').textContent"), 'Throw away what the exercises changed, and start over?')
    await press('Cancel', '[role=dialog]')
    assert.equal(fs.existsSync(marker), true)
    assert.deepEqual(await ticked(), [TASK])

    await press('Rebuild')
    await press('Rebuild', '[role=dialog]')
    await waitFor(async () => (await js(app, 'return location.hash')) === `#/repo/${status.repo_id}`, 20000, 'the rebuilt repository')
    await waitFor(async () => (await ticked()).length === 0, 5000, 'the ticks to clear')
    assert.equal(fs.existsSync(marker), false)
    assert.equal(await js(app, "return localStorage.getItem('tavrin:tour-checked')"), '[]')
  })

  it('writes its named screenshots', async () => {
    const files = await captureScreens(app, helpScreens.map((s) => s.name))
    for (const f of files) assert.ok(fs.statSync(f).size > 5000, f)
  })
})
