// Starts WebKitWebDriver and the real application for one test, with its own data folder.
import { spawn } from 'node:child_process'
import { createRequire } from 'node:module'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Builder, Capabilities, Key } = require('selenium-webdriver')
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8')

export const APP = process.env.TAVRIN_APP
export const ARTIFACTS = process.env.TAVRIN_ARTIFACTS || os.tmpdir()
export const SCREENSHOTS = process.env.TAVRIN_SCREENSHOTS || path.join(ARTIFACTS, 'screenshots')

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

// The environment of an application whose home is `home`: its own HOME and
// XDG folders, and no display of the user's own desktop settings.
export function appEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  }
}

async function startDriver(dataDir, home) {
  const port = await freePort()
  // The driver starts the application, which inherits this environment.
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', 'pipe'], env: appEnv(home) })
  let err = ''
  proc.stderr.on('data', (d) => (err += d))
  await waitForPort(port, 10000)
  const caps = new Capabilities()
  caps.set('browserName', 'Tavrin')
  caps.set('webkitgtk:browserOptions', { binary: APP, args: ['--automation', `--data-dir=${dataDir}`] })
  try {
    const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build()
    return { driver, proc }
  } catch (e) {
    proc.kill()
    throw new Error(`no session: ${e.message}\n${err}\n${readLog(dataDir)}`)
  }
}

// One application under automation, with its own data folder and HOME (made
// here unless given, and then removed by stop()). `prepare(dataDir, home)` may
// write files first. restart() ends it and starts it again on the same folders.
export async function startApp({ prepare, dataDir, home } = {}) {
  const ownData = !dataDir
  const ownHome = !home
  dataDir ??= tempDir()
  home ??= tempDir('tavrin-home-')
  if (prepare) prepare(dataDir, home)
  let { driver, proc } = await startDriver(dataDir, home)

  // A message of the test channel; resolves with its answer, rejects with its error.
  async function test(message) {
    const r = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.tavrinTest.postMessage(JSON.stringify(arguments[0]))
         .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message) }))`,
      message,
    )
    if (!r.ok) throw new Error(r.e)
    return r.v
  }

  async function quit() {
    try {
      await app.driver.quit()
    } catch {
      // the application may already have gone
    }
    proc.kill()
    await new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.once('exit', r)))
  }

  const app = {
    driver,
    dataDir,
    home,
    log: () => readLog(dataDir),
    async mounted() {
      await waitFor(
        () => app.driver.executeScript("return document.documentElement.dataset.mounted === 'true'"),
        10000,
        'the page to mount',
      )
    },
    // The page's own invoke; resolves {ok, json} or {ok:false, error}.
    invoke(name, args) {
      return app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__TAVRIN__.invoke(arguments[0], arguments[1]).then(
           (v) => done({ ok: true, json: JSON.stringify(v) }),
           (e) => done({ ok: false, error: e }))`,
        name,
        args,
      )
    },
    // The answer of a command that must succeed.
    async call(name, args = {}) {
      const r = await app.invoke(name, args)
      if (!r.ok) throw new Error(`${name}: ${r.error}`)
      return JSON.parse(r.json)
    },
    test,
    // "open" or "closed": the state of the web view's developer tools.
    inspector: () => test({ inspector: true }).catch((e) => e.message),
    // The web context's cache model: "document-viewer", "document-browser" or "web-browser".
    cacheModel: () => test({ cacheModel: true }),
    // The open native dialogs: [{kind: "message" or "folder", title, text, buttons}].
    dialogs: async () => JSON.parse(await test({ dialogs: true })),
    // press(button) clicks that button of any open message dialog;
    // press(title, button) only of the dialog titled `title`.
    press: (...a) => test(a.length > 1 ? { press: a[1], title: a[0] } : { press: a[0] }),
    // The open message dialog titled `title` once it shows: {kind, title, text, buttons}.
    async dialog(title, ms = 10000) {
      return waitFor(async () => (await app.dialogs()).find((d) => d.title === title), ms, `the dialog ${title}`)
    },
    answerFolder: (folder) => test({ folder }),
    clipboard: async () => JSON.parse(await test({ clipboard: true })),
    setDark: (dark) => test({ dark }),
    async screenshot(name, dir = ARTIFACTS) {
      // One frame after the DOM is ready, so the picture shows it.
      await app.driver.executeAsyncScript(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))',
      )
      // The engine's own WebDriver screenshot does not finish under Xvfb here, so the
      // window is read by the application itself.
      fs.mkdirSync(dir, { recursive: true })
      const file = path.join(dir, `${name}.png`)
      await test({ screenshot: file })
      return file
    },
    axe: (screen, exclude) => axe(app, screen, exclude),
    keyboard: (screen) => keyboard(app, screen),
    async restart() {
      await quit()
      ;({ driver, proc } = await startDriver(dataDir, home))
      app.driver = driver
      await app.mounted()
    },
    async stop() {
      await quit()
      if (ownData) fs.rmSync(dataDir, { recursive: true, force: true })
      if (ownHome) fs.rmSync(home, { recursive: true, force: true })
    },
  }
  return app
}

// Runs the application (or another of the build's programs) without
// automation and waits for it to end by itself, killing it after `ms`.
export function runApp(args, ms = 20000, program = APP) {
  return new Promise((resolve) => {
    const p = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] })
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

// Runs axe-core on what the window shows now, saves its findings for `screen`
// in ARTIFACTS/axe/SCREEN.json and fails on any critical or serious one.
// `exclude` lists selectors of parts that another test checks.
export async function axe(app, screen, exclude = []) {
  // Loaded as the script's own text: the page's policy allows no eval.
  if (!(await app.driver.executeScript('return !!window.axe'))) await app.driver.executeScript(`${AXE_SOURCE}\n;return null`)
  const found = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const exclude = arguments[0];
     window.axe.run(exclude.length ? { exclude: exclude.map((s) => [s]) } : document, { resultTypes: ['violations'] }).then(
       (r) => done(JSON.stringify(r.violations.map((v) => ({
         id: v.id, impact: v.impact, help: v.help,
         nodes: v.nodes.map((n) => ({ target: n.target, summary: n.failureSummary })) })))),
       (e) => done(JSON.stringify({ error: String(e) })))`,
    exclude,
  )
  const findings = JSON.parse(found)
  if (findings.error) throw new Error(`axe: ${findings.error}`)
  const dir = path.join(ARTIFACTS, 'axe')
  fs.mkdirSync(dir, { recursive: true })
  fs.writeFileSync(path.join(dir, `${screen}.json`), JSON.stringify(findings, null, 2) + '\n')
  const grave = findings.filter((f) => f.impact === 'critical' || f.impact === 'serious')
  if (grave.length)
    throw new Error(`${screen}: ${grave.map((f) => `${f.impact} ${f.id} (${f.help}) at ${f.nodes.map((n) => n.target.join(' ')).join(', ')}`).join('; ')}`)
  return findings
}

// Presses Tab from the top of the page until focus comes round again and
// fails unless every enabled, visible control of the screen was reached and
// showed a focus ring when it had the focus (its own outline, that of the box
// it is drawn in, or that of the option its list points at).
export async function keyboard(app, screen) {
  const controls = await app.driver.executeScript(`
    const sel = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';
    let n = 0;
    const all = [...document.querySelectorAll(sel)].filter((el) =>
      !el.disabled && el.getAttribute('aria-hidden') !== 'true' && el.getClientRects().length > 0 &&
      getComputedStyle(el).visibility !== 'hidden' &&
      // Tab enters a radio group at its ticked button; the arrows move within it.
      !(el.type === 'radio' && !el.checked && el.name && el.form !== undefined &&
        document.querySelector('input[type=radio][name="' + CSS.escape(el.name) + '"]:checked')));
    for (const el of all) el.dataset.keyboardProbe = String(n++);
    document.activeElement?.blur?.();
    return all.map((el) => el.dataset.keyboardProbe + ' ' + (el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent.trim() || el.tagName));`)
  const reached = new Set()
  const unringed = new Set()
  for (let i = 0; i < controls.length + 3; ++i) {
    await app.driver.actions().sendKeys(Key.TAB).perform()
    const [probe, ring] = await app.driver.executeScript(`
      const el = document.activeElement
      const ringed = (e) => { const cs = getComputedStyle(e); return cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 }
      const active = el?.getAttribute('aria-activedescendant')
      let ring = !!el && ((active && document.getElementById(active) && ringed(document.getElementById(active))) || false)
      for (let e = el; e && e !== document.body && !ring; e = e.parentElement) ring = ringed(e)
      return [el?.dataset?.keyboardProbe ?? null, ring]`)
    if (probe !== null) reached.add(probe)
    if (probe !== null && !ring) unringed.add(probe)
  }
  const missed = controls.filter((c) => !reached.has(c.split(' ')[0]))
  const bare = controls.filter((c) => unringed.has(c.split(' ')[0]))
  await app.driver.executeScript('for (const el of document.querySelectorAll("[data-keyboard-probe]")) delete el.dataset.keyboardProbe')
  if (missed.length) throw new Error(`${screen}: Tab never reaches ${missed.join(', ')}`)
  if (bare.length) throw new Error(`${screen}: no focus ring on ${bare.join(', ')}`)
  return controls.map((c) => c.slice(c.indexOf(' ') + 1))
}
