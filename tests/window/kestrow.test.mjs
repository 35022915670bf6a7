// The Kestrow screen on the real native side and the test relay: without a
// fleet it points to the settings, in one it offers to take command.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { captureScreens, joinTestFleet } from './screens.mjs'
import { click, js, text, type } from './page.mjs'

const shows = (app, css) => waitFor(() => js(app, 'return !!document.querySelector(arguments[0])', css), 10000, css)

describe('the Kestrow screen', () => {
  let app
  before(async () => {
    app = await startApp()
    await app.mounted()
  })
  after(async () => {
    await app?.stop()
  })

  it('in no fleet points to Settings › Fleet', async () => {
    await captureScreens(app, ['kestrow-no-fleet'])
    assert.equal(
      (await text(app, '[data-testid=kestrow-no-fleet]')).replace(/\s+/g, ' '),
      'This machine is in no fleet. Join one in Settings › Fleet.',
    )
    assert.equal(await js(app, "return document.querySelector('[data-testid=kestrow-to-settings]').getAttribute('href')"), '#/settings')
    await app.axe('kestrow-no-fleet')
    await app.keyboard('kestrow-no-fleet')
    await click(app, '[data-testid=kestrow-to-settings]')
    await shows(app, '[data-screen=settings]')
  })

  it('in a fleet offers to take command, its button off until both fields are filled', async () => {
    await joinTestFleet(app)
    await captureScreens(app, ['kestrow-take-command'])
    assert.equal(await text(app, '[data-testid=kestrow-take] h2'), 'Take command')
    const off = () => js(app, "return document.querySelector('[data-testid=kestrow-take-command]').disabled")
    assert.equal(await off(), true)
    await type(app, '[data-testid=kestrow-password]', 'pw')
    assert.equal(await off(), true)
    await type(app, '[data-testid=kestrow-code]', '123456')
    assert.equal(await off(), false)
    await app.axe('kestrow-take-command')
    await app.keyboard('kestrow-take-command')
  })
})
