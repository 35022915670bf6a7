// The Kestrow screen on the real native side and the test relay: without a
// fleet it points to the settings, in one it offers to take command; a second
// machine (build/tavrin-cmd, a process of its own) joins the same fleet.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { APP, startApp, tempDir, waitFor } from './harness.mjs'
import { FLEET_CODE, FLEET_PASSWORD, captureScreens, joinTestFleet } from './screens.mjs'
import { click, js, text, texts, type } from './page.mjs'

const CMD = path.join(path.dirname(APP), 'tavrin-cmd')

// Runs tavrin-cmd to its end; the relay lives in this process, so never synchronously.
function cmd(args) {
  return new Promise((resolve) => {
    const p = spawn(CMD, args, { stdio: ['ignore', 'pipe', 'pipe'] })
    let err = ''
    p.stderr.on('data', (d) => (err += d))
    const timer = setTimeout(() => p.kill('SIGKILL'), 60000)
    p.on('exit', (code) => {
      clearTimeout(timer)
      resolve({ code, err })
    })
  })
}

// Another machine: joined once, then kept online by a long-running command.
async function otherMachine(relay, name) {
  const dataDir = tempDir()
  const join = { joinString: relay.joinString, name, password: FLEET_PASSWORD, code: FLEET_CODE }
  const joined = await cmd(['--data-dir', dataDir, 'fleet_join', JSON.stringify(join)])
  assert.equal(joined.code, 0, joined.err)
  const proc = spawn(CMD, ['--data-dir', dataDir, '--wait-ms', '240000', 'fleet_status', '{}'], { stdio: ['pipe', 'ignore', 'ignore'] })
  return {
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill()
        await new Promise((r) => proc.once('exit', r))
      }
      fs.rmSync(dataDir, { recursive: true, force: true })
    },
  }
}

const shows = (app, css) => waitFor(() => js(app, 'return !!document.querySelector(arguments[0])', css), 10000, css)

describe('the Kestrow screen', () => {
  let app
  let other
  before(async () => {
    app = await startApp()
    await app.mounted()
  })
  after(async () => {
    await other?.stop()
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

  it("a wrong code shows the relay's reason, the right one the machines; when the other machine stops it is offline; Stand down", async () => {
    const relay = await joinTestFleet(app)
    other = await otherMachine(relay, 'laptop')
    await waitFor(async () => (await app.call('fleet_status')).machines.some((m) => m.name === 'laptop' && m.online), 20000, 'laptop online')
    const wrong = String((Number(FLEET_CODE) + 1) % 1000000).padStart(6, '0')
    const r = await app.invoke('fleet_take_command', { password: FLEET_PASSWORD, code: wrong })
    assert.equal(r.ok, false)
    assert.doesNotMatch(r.error, /^Command /)
    await type(app, '[data-testid=kestrow-password]', FLEET_PASSWORD)
    await type(app, '[data-testid=kestrow-code]', wrong)
    await click(app, '[data-testid=kestrow-take-command]')
    await waitFor(async () => (await text(app, '[data-testid=kestrow-error]')) === r.error, 10000, `the reason ${r.error}`)

    await type(app, '[data-testid=kestrow-code]', FLEET_CODE)
    await click(app, '[data-testid=kestrow-take-command]')
    await waitFor(() => js(app, "return !!document.querySelector('[data-testid=fleet-grid]')"), 10000, 'the grid')
    assert.deepEqual(await texts(app, '[data-testid=grid-column]'), ['desk (here)', 'laptop'])
    assert.match(await text(app, '[data-testid=kestrow-boss]'), /^Boss until \d\d:\d\d, while you use it$/)
    const machines = () => js(app, "return [...document.querySelectorAll('[data-testid=kestrow-machine]')].map((b) => b.textContent.replace(/\\s+/g, ' ').trim() + (b.disabled ? ' (disabled)' : ''))")
    assert.deepEqual(await machines(), ['desk (here) online', 'laptop online'])
    await app.screenshot('kestrow-boss')
    await app.axe('kestrow-boss')
    await app.keyboard('kestrow-boss')

    await other.stop()
    other = null
    await waitFor(async () => (await machines()).includes('laptop offline (disabled)'), 20000, 'laptop offline')

    await js(app, "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Stand down').click()")
    await waitFor(() => js(app, "return !!document.querySelector('[data-testid=kestrow-take]')"), 10000, 'take command again')
    assert.equal((await app.call('fleet_status')).boss_until, null)
    assert.equal(await js(app, "return document.querySelector('[data-testid=kestrow-code]').value"), '')
  })
})
