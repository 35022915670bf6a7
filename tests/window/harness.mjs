// Starts WebKitWebDriver and the real application for one test, with its own data folder.
import { spawn } from 'node:child_process'
import { createRequire } from 'node:module'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Builder, Capabilities } = require('selenium-webdriver')

export const APP = process.env.TAVRIN_APP
export const ARTIFACTS = process.env.TAVRIN_ARTIFACTS || os.tmpdir()

export function tempDir(prefix = 'tavrin-window-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix))
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
    srv.on('error', reject)
  })
}

async function waitForPort(port, ms) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => {
        s.end()
        resolve(true)
      })
      s.on('error', () => resolve(false))
    })
    if (ok) return
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`)
}

export function readLog(dataDir) {
  const file = path.join(dataDir, 'logs', 'Tavrin.log')
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : ''
}

export async function waitFor(fn, ms = 10000, what = 'condition') {
  const end = Date.now() + ms
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}

// One application under automation. `prepare(dataDir)` may write files first.
export async function startApp({ prepare } = {}) {
  const dataDir = tempDir()
  if (prepare) prepare(dataDir)
  const port = await freePort()
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', 'pipe'] })
  let driverErr = ''
  driverProc.stderr.on('data', (d) => (driverErr += d))
  await waitForPort(port, 10000)
  const caps = new Capabilities()
  caps.set('browserName', 'Tavrin')
  caps.set('webkitgtk:browserOptions', { binary: APP, args: ['--automation', `--data-dir=${dataDir}`] })
  let driver
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build()
  } catch (err) {
    driverProc.kill()
    throw new Error(`no session: ${err.message}\n${driverErr}\n${readLog(dataDir)}`)
  }
  const app = {
    driver,
    dataDir,
    log: () => readLog(dataDir),
    async mounted() {
      await waitFor(
        () => driver.executeScript("return document.documentElement.dataset.mounted === 'true'"),
        10000,
        'the page to mount',
      )
    },
    // The page's own invoke; resolves {ok, value} or {ok:false, error}.
    invoke(name, args) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__TAVRIN__.invoke(arguments[0], arguments[1]).then(
           (v) => done({ ok: true, json: JSON.stringify(v) }),
           (e) => done({ ok: false, error: e }))`,
        name,
        args,
      )
    },
    // "open" or "closed": the state of the web view's developer tools.
    inspector() {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.webkit.messageHandlers.tavrinTest.postMessage(JSON.stringify({ inspector: true }))
           .then(done, (e) => done(String(e && e.message)))`,
      )
    },
    async screenshot(name) {
      // One frame after the DOM is ready, so the picture shows it.
      await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
      // The engine's own WebDriver screenshot does not finish under Xvfb here, so the
      // window is read by the application itself.
      const file = path.join(ARTIFACTS, `${name}.png`)
      const r = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.webkit.messageHandlers.tavrinTest.postMessage(JSON.stringify({ screenshot: arguments[0] }))
           .then(() => done(null), (e) => done(String(e && e.message)))`,
        file,
      )
      if (r !== null) throw new Error(`screenshot: ${r}`)
      return file
    },
    async stop() {
      try {
        await driver.quit()
      } catch {
        // the application may already have gone
      }
      driverProc.kill()
      fs.rmSync(dataDir, { recursive: true, force: true })
    },
  }
  return app
}

// Runs the application without automation and waits for it to end by itself.
export function runApp(args, ms = 20000) {
  return new Promise((resolve) => {
    const p = spawn(APP, args, { stdio: ['ignore', 'pipe', 'pipe'] })
    let out = ''
    let err = ''
    p.stdout.on('data', (d) => (out += d))
    p.stderr.on('data', (d) => (err += d))
    const timer = setTimeout(() => p.kill('SIGKILL'), ms)
    p.on('exit', (code, signal) => {
      clearTimeout(timer)
      resolve({ code, signal, out, err })
    })
  })
}
