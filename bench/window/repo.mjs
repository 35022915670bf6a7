// The repository screen in the real window under Xvfb, on the generated
// history of 100,000 commits: route change to the first graph rows painted
// (rows in the DOM, then a frame) on a first and a second open; 5,000 rows
// scrolled a step per frame (p95 of the frame intervals, the longest task);
// the web process's resident memory; then tavrin-cmd's own time for
// open_repository and commit_log (limit 500) on the same folder, as whole
// processes. Run with bench/window/run.sh [BUILD] repo.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { APP, startApp, tempDir, waitFor } from '../../tests/window/harness.mjs'
import { addRepositories, reload } from '../../tests/window/screens.mjs'

const HISTORY = process.env.TAVRIN_HISTORY
const SCROLL_ROWS = 5000
const STEP_ROWS = 5 // rows a frame
const CMD_RUNS = 5

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)]
}
const stat = (pid) => {
  const t = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
  return t.slice(t.lastIndexOf(')') + 2).split(' ')
}
const comm = (pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
const pids = () => fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number)
const childrenOf = (pid) => pids().filter((p) => {
  try {
    return Number(stat(p)[1]) === pid
  } catch {
    return false
  }
})
const rssKb = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1])
// The web process of the newest tavrin.
function webProcess() {
  const apps = pids().filter((p) => {
    try {
      return comm(p) === 'tavrin'
    } catch {
      return false
    }
  })
  const app = apps.sort((a, b) => Number(stat(b)[19]) - Number(stat(a)[19]))[0]
  return childrenOf(app).find((p) => comm(p).startsWith('WebKitWebProces'))
}

// Milliseconds from the route change to the frame after the first rows are in the DOM.
const OPEN = `const done = arguments[arguments.length - 1]
  const sel = '.graph-rows .graph-row:not(.wip-row)'
  const t0 = performance.now()
  const painted = () => requestAnimationFrame(() => done(performance.now() - t0))
  const seen = new MutationObserver(() => {
    if (document.querySelector(sel)) { seen.disconnect(); painted() }
  })
  seen.observe(document.body, { childList: true, subtree: true })
  location.hash = arguments[0]`

const SCROLL = `const done = arguments[arguments.length - 1]
  const [rows, step] = [arguments[0], arguments[1]]
  const s = document.querySelector('.graph-scroll')
  const stamps = []
  const tasks = []
  let observer = null
  try {
    observer = new PerformanceObserver((l) => tasks.push(...l.getEntries().map((e) => e.duration)))
    observer.observe({ type: 'longtask', buffered: false })
  } catch { observer = null }
  const supported = !!observer && (PerformanceObserver.supportedEntryTypes ?? []).includes('longtask')
  const target = rows * 28
  const frame = (t) => {
    stamps.push(t)
    if (s.scrollTop >= target || stamps.length > rows * 4) {
      observer?.disconnect()
      const gaps = stamps.slice(1).map((x, i) => x - stamps[i])
      done(JSON.stringify({ gaps, tasks, supported, reached: Math.round(s.scrollTop / 28), dom: document.querySelectorAll('.graph-row').length }))
      return
    }
    s.scrollTop += step * 28
    requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)`

const dataDir = tempDir('tavrin-bench-data-')
const home = tempDir('tavrin-bench-home-')
const app = await startApp({ dataDir, home })
await app.mounted()
await app.driver.manage().setTimeouts({ script: 300000 })
const [id] = await addRepositories(app, [HISTORY])
await reload(app, '#/')
await new Promise((r) => setTimeout(r, 2000))
const memoryHome = webProcess() ? rssKb(webProcess()) / 1024 : NaN

// The first open meets a history without any commit-graph; Tavrin writes its
// own in the background afterwards, which the second open finds.
const graphs = path.join(dataDir, 'git', 'commit-graphs')
const opens = []
for (let i = 0; i < 2; i++) {
  opens.push(await app.driver.executeAsyncScript(OPEN, `#/repo/${id}`))
  if (i === 0) {
    await app.driver.executeScript("location.hash = '#/'")
    await waitFor(() => app.driver.executeScript("return !!document.querySelector('[data-screen=home]')"), 10000, 'the Library')
    await waitFor(() => fs.existsSync(graphs) && fs.readdirSync(graphs).length > 0, 60000, "Tavrin's commit-graph")
    await new Promise((r) => setTimeout(r, 3000))
  }
}
// Let the rest of the first read land before scrolling.
await new Promise((r) => setTimeout(r, 1000))
const IDLE = `const done = arguments[arguments.length - 1]; const t = []
  const f = (x) => { t.push(x); if (t.length > 60) done(JSON.stringify(t.slice(1).map((v, i) => v - t[i]))); else requestAnimationFrame(f) }
  requestAnimationFrame(f)`
const idle = JSON.parse(await app.driver.executeAsyncScript(IDLE))
const memoryOpen = webProcess() ? rssKb(webProcess()) / 1024 : NaN
const scroll = JSON.parse(await app.driver.executeAsyncScript(SCROLL, SCROLL_ROWS, STEP_ROWS))
const web = webProcess()
const memory = web ? rssKb(web) / 1024 : NaN
await app.stop()

// The native side's own share, with the data folder the window used.
const cmd = path.join(path.dirname(APP), 'tavrin-cmd')
const timed = (name, args) => {
  const runs = []
  for (let i = 0; i < CMD_RUNS; i++) {
    const t0 = process.hrtime.bigint()
    execFileSync(cmd, ['--data-dir', dataDir, name, JSON.stringify(args)], { stdio: ['ignore', 'ignore', 'inherit'] })
    runs.push(Number(process.hrtime.bigint() - t0) / 1e6)
  }
  return median(runs)
}
const openMs = timed('open_repository', { path: HISTORY })
const logMs = timed('commit_log', { path: HISTORY, skip: 0, limit: 500, filter: null })
const appInfoMs = timed('app_info', {})
fs.rmSync(dataDir, { recursive: true, force: true })
fs.rmSync(home, { recursive: true, force: true })

const longest = scroll.supported && scroll.tasks.length ? Math.max(...scroll.tasks) : Math.max(...scroll.gaps)
console.log(`history: ${HISTORY}`)
console.log(`route change to the first graph rows painted: first open ${opens[0].toFixed(0)} ms, second open ${opens[1].toFixed(0)} ms (goal < 250 ms)`)
console.log(
  `scrolling ${scroll.reached} rows, ${STEP_ROWS} a frame: p95 frame interval ${quantile(scroll.gaps, 0.95).toFixed(1)} ms, median ${median(scroll.gaps).toFixed(1)} ms, ` +
    `longest ${scroll.supported ? 'task' : 'interval (no Long Tasks timing here)'} ${longest.toFixed(1)} ms over ${scroll.gaps.length} frames (goals: p95 <= 16.7 ms, no task over 50 ms); rows in the DOM at the end: ${scroll.dom}`,
)
console.log(`frame interval with nothing to do, for comparison: median ${median(idle).toFixed(1)} ms`)
console.log(`web process resident memory: ${memoryHome.toFixed(1)} MB on the Library screen before, ${memoryOpen.toFixed(1)} MB once open, ${memory.toFixed(1)} MB after scrolling (goal < 150 MB)`)
console.log(
  `tavrin-cmd, whole processes, median of ${CMD_RUNS}: open_repository ${openMs.toFixed(0)} ms, commit_log (limit 500) ${logMs.toFixed(0)} ms, app_info alone ${appInfoMs.toFixed(0)} ms`,
)
