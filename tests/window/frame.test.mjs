// The application frame in the real window: header, routes, quick switcher,
// appearance, accessibility and the keyboard, and the screenshots.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { captureScreens, openSwitcher, reload, screens, seedLibrary, setAppearance } from './screens.mjs'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Key } = require('selenium-webdriver')

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const hash = (app) => js(app, 'return location.hash')
const screen = (app) => js(app, "return document.querySelector('[data-screen]')?.dataset.screen ?? null")

describe('the frame', () => {
  let app
  let ids

  before(async () => {
    app = await startApp()
    await app.mounted()
    ids = await seedLibrary(app)
  })
  after(async () => {
    await app?.stop()
  })

  it('shows the header word for word and reaches every route', async () => {
    assert.equal(await app.driver.getTitle(), 'Tavrin')
    const header = JSON.parse(
      await js(app, `return JSON.stringify({
        title: document.querySelector('header .title').textContent,
        buttons: [...document.querySelectorAll('header button')].map((b) => [b.textContent.trim(), b.title]),
        badges: document.querySelectorAll('header .badge').length })`),
    )
    assert.deepEqual(header, {
      title: 'Tavrin',
      buttons: [
        ['Ctrl+P', 'Switch repository'],
        ['', 'Help (F1)'],
        ['', 'Settings: appearance, agent access'],
      ],
      badges: 0,
    })
    assert.equal(await screen(app), 'home')
    await app.driver.findElement({ css: 'header button[title^="Settings"]' }).click()
    await waitFor(async () => (await screen(app)) === 'settings', 5000, 'the settings route')
    assert.equal(await hash(app), '#/settings')
    for (const [to, name] of [['#/kestrow', 'kestrow'], [`#/repo/${ids.tools}`, 'repo'], ['#/', 'home']]) {
      await js(app, 'location.hash = arguments[0]', to)
      await waitFor(async () => (await screen(app)) === name, 5000, `the route ${to}`)
    }
    assert.equal(await hash(app), '#/')

    await app.driver.actions().sendKeys(Key.F1).perform()
    await waitFor(() => js(app, "return !!document.querySelector('.help-pane')"), 5000, 'help to open')
    assert.equal(await js(app, "return document.querySelector('header [aria-pressed]').title"), 'Close Help (F1)')
    await app.driver.actions().sendKeys(Key.F1).perform()
    await waitFor(() => js(app, "return !document.querySelector('.help-pane')"), 5000, 'help to close')
  })

  it('switches between the repositories of a real library from the keyboard', async () => {
    await openSwitcher(app)
    const rows = () =>
      js(app, "return JSON.stringify([...document.querySelectorAll('.switcher [role=option]')].map((r) => [r.dataset.repoId, r.querySelector('.trail').textContent, r.querySelector('.path').textContent, r.querySelectorAll('i, b').length]))").then(JSON.parse)
    const src = path.join(app.home, 'src')
    assert.deepEqual(await rows(), [
      [ids['Billing/ledger'], 'Work › Payments › ledger', path.join(src, 'Billing/ledger'), 0],
      [ids['Billing/invoices'], 'Work › Payments › invoices', path.join(src, 'Billing/invoices'), 0],
      [ids.tools, 'Work › tools', path.join(src, 'tools'), 0],
      // A folder named with markup shows as its text.
      [ids['<i>x<b>y'], 'Work › <i>x<b>y', path.join(src, '<i>x<b>y'), 0],
    ])
    const input = await app.driver.switchTo().activeElement()
    await input.sendKeys('PAYMENTS billing/inv')
    assert.deepEqual((await rows()).map((r) => r[0]), [ids['Billing/invoices']])
    await input.sendKeys(Key.ENTER)
    await waitFor(async () => (await hash(app)) === `#/repo/${ids['Billing/invoices']}`, 5000, 'the repository route')
    assert.equal(await js(app, "return !!document.querySelector('.switcher')"), false)

    // Shown again, it selects the repository open now; Escape closes it.
    await openSwitcher(app)
    assert.equal(await js(app, "return document.querySelector('.switcher [aria-selected=true]').dataset.repoId"), ids['Billing/invoices'])
    const again = await app.driver.switchTo().activeElement()
    await again.sendKeys('nothing like this')
    assert.equal(await js(app, "return document.querySelector('.switcher .empty').textContent"), 'No repository matches.')
    await again.sendKeys(Key.ESCAPE)
    await waitFor(() => js(app, "return !document.querySelector('.switcher')"), 5000, 'the switcher to close')
    await js(app, "location.hash = '#/'")
  })

  it('passes axe and reaches every control by keyboard, header and switcher', async () => {
    for (const theme of ['dark', 'light']) {
      await setAppearance(app, { theme, scale: 100, accent: 'blue' })
      await app.axe(`frame-${theme}`)
    }
    const order = await app.keyboard('frame')
    assert.deepEqual(order, ['Switch repository', 'Help (F1)', 'Settings: appearance, agent access'])
    await openSwitcher(app)
    await app.axe('switcher')
    await app.driver.actions().sendKeys(Key.ESCAPE).perform()
  })

  it('writes the named screenshots', async () => {
    const files = await captureScreens(app)
    assert.deepEqual(files.map((f) => path.basename(f)), screens.map((s) => `${s.name}.png`))
    for (const f of files) assert.ok(fs.statSync(f).size > 5000, f)
  })
})
