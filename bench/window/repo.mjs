// The repository screen in the real window under Xvfb, on the generated
// history of 100,000 commits or on a copy of git's own repository: route
// change to the first graph rows painted (rows in the DOM, then a frame) on a
// first and a second open; 5,000 rows scrolled 20 rows a frame, the graph
// against a plain list of the same rows in the same web view, several rounds
// (p95 of the frame intervals; every frame checked for a visible row slot
// without its row); the web process's resident memory on the Library screen,
// once open, after 20,000 rows scrolled and back on the Library; then
// tavrin-cmd's own time for open_repository and commit_log (limit 500) on the
// same folder, as whole processes. Run with bench/window/run.sh [BUILD] repo
// (or git).
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { APP, startApp, tempDir, waitFor } from '../../tests/window/harness.mjs'
import { addRepositories, reload } from '../../tests/window/screens.mjs'
import { breakdown, breakdownText } from './smaps.mjs'

const HISTORY = process.env.TAVRIN_HISTORY
const SCROLL_ROWS = 5000
const STEP_ROWS = 20 // rows a frame
const DEEP_ROWS = 20000
const ROUNDS = Number(process.env.ROUNDS || 5)
const MEMORY_RUNS = Number(process.env.MEMORY_RUNS || 3)
const CMD_RUNS = 5
// MEMORY_ONLY=1: the memory runs and their floors alone.
const MEMORY_ONLY = process.env.MEMORY_ONLY === '1'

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
const pids = () =>
  fs
    .readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .map(Number)
const childrenOf = (pid) =>
  pids().filter((p) => {
    try {
      return Number(stat(p)[1]) === pid
    } catch {
      return false
    }
  })
const rssKb = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1])
// The web process of the tavrin that runs on this benchmark's data folder
// (other applications may run on the machine at the same time).
function webProcess() {
  const app = pids().find((p) => {
    try {
      return (
        comm(p) === 'tavrin' &&
        fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').includes(`--data-dir=${dataDir}`)
      )
    } catch {
      return false
    }
  })
  return app ? childrenOf(app).find((p) => comm(p).startsWith('WebKitWebProces')) : undefined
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

// Scrolls `box` (the graph's list, or the plain list) `step` rows a frame
// from the top to `rows`, and checks after each move, before the frame
// paints, that every row slot in view holds its row (the element of that
// index, in its place, with its short id). Frames in which the list could not
// move (a page still being read) are left out of the intervals.
const SCROLL = `const done = arguments[arguments.length - 1]
  const [which, rows, step] = arguments
  const s = document.querySelector(which === 'plain' ? '.bench-plain' : '.graph-scroll')
  const body = s.querySelector(which === 'plain' ? '.bench-plain-body' : '.graph-body')
  s.scrollTop = 0
  const bodyTop = body.getBoundingClientRect().top - s.getBoundingClientRect().top
  const gaps = []
  let still = 0
  let blank = 0
  let blankFrames = 0
  let last = null
  let frames = 0
  const check = () => {
    const top = s.scrollTop
    const count = Math.round(body.offsetHeight / 28)
    const first = Math.max(0, Math.floor((top + 26 - bodyTop) / 28))
    const end = Math.min(count - 1, Math.floor((top + s.clientHeight - 1 - bodyTop) / 28))
    const byIndex = new Map()
    for (const el of body.children) byIndex.set(Number(el.dataset.index), el)
    let missing = 0
    for (let i = first; i <= end; i++) {
      const el = byIndex.get(i)
      if (!el || el.style.transform !== 'translateY(' + i * 28 + 'px)' || el.querySelector('.sha')?.textContent.length !== 7) missing++
    }
    blank += missing
    if (missing) blankFrames++
  }
  const frame = (t) => {
    frames++
    const before = s.scrollTop
    // The graph grows as pages come; the plain list ends where it ends.
    const target = which === 'plain' ? Math.min(rows * 28, s.scrollHeight - s.clientHeight) : rows * 28
    if (before >= target || still > 600) {
      done(JSON.stringify({ gaps, blank, blankFrames, reached: Math.round(before / 28), dom: body.children.length }))
      return
    }
    s.scrollTop = Math.min(target, before + step * 28)
    const moved = s.scrollTop !== before
    still = moved ? 0 : still + 1
    if (moved) check()
    if (last !== null && moved) gaps.push(t - last)
    last = moved ? t : null
    requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)`

// A plain list of the graph's first rows in the same place: every row an
// element of its own with the same four texts, all of them in the page.
const PLAIN = `const [rows] = arguments
  const g = document.querySelector('.graph-scroll')
  const r = g.getBoundingClientRect()
  const box = document.createElement('div')
  box.className = 'bench-plain'
  box.style.cssText = 'position:fixed;overflow:auto;z-index:10;background:var(--color-bg-tree);color:var(--color-text);font-size:var(--fs-sm);' +
    'left:' + r.left + 'px;top:' + r.top + 'px;width:' + r.width + 'px;height:' + r.height + 'px'
  const head = document.createElement('div')
  head.style.cssText = 'position:sticky;top:0;height:26px;background:var(--color-bg-toolbar)'
  const body = document.createElement('div')
  body.className = 'bench-plain-body'
  body.style.cssText = 'position:relative;height:' + rows.length * 28 + 'px'
  rows.forEach((row, i) => {
    const el = document.createElement('div')
    el.dataset.index = i
    el.style.cssText = 'position:absolute;left:0;right:0;top:0;height:28px;display:grid;grid-template-columns:var(--graph-columns);align-items:center;transform:translateY(' + i * 28 + 'px)'
    for (const [cls, text] of [['refs', ''], ['graph', ''], ['summary', row[0]], ['author', row[1]], ['date', row[2]], ['sha', row[3]]]) {
      const c = document.createElement('span')
      c.className = cls
      c.style.cssText = 'padding:0 8px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis'
      c.textContent = text
      el.append(c)
    }
    body.append(el)
  })
  box.append(head, body)
  document.querySelector('.commit-graph').append(box)
  box.style.setProperty('--graph-columns', getComputedStyle(document.querySelector('.commit-graph')).getPropertyValue('--graph-columns'))`

const ROWS_OF = `const done = arguments[arguments.length - 1]
  const [path, count] = arguments
  const two = (n) => String(n).padStart(2, '0')
  const when = (s) => { const d = new Date(s * 1000); return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' + two(d.getMinutes()) }
  window.__TAVRIN__.api.repo.commitLog(path, 0, count, null).then((log) =>
    done(log.rows.map((r) => [r.summary, r.author, when(r.time), r.shortId])))`

const dataDir = tempDir('tavrin-bench-data-')
const home = tempDir('tavrin-bench-home-')
let opens = [NaN, NaN]
let idle = [NaN]
let lanes = 0
let warm = null
const rounds = []
const app = await startApp({ dataDir, home })
await app.mounted()
await app.driver.manage().setTimeouts({ script: 300000 })
const [id] = await addRepositories(app, [HISTORY])
await reload(app, '#/')
await new Promise((r) => setTimeout(r, 2000))

// The first open meets a history without any commit-graph; Tavrin writes its
// own in the background afterwards, which the second open finds.
const graphs = path.join(dataDir, 'git', 'commit-graphs')
if (!MEMORY_ONLY) opens = []
for (let i = 0; i < (MEMORY_ONLY ? 0 : 2); i++) {
  opens.push(await app.driver.executeAsyncScript(OPEN, `#/repo/${id}`))
  if (i === 0) {
    await app.driver.executeScript("location.hash = '#/'")
    await waitFor(
      () => app.driver.executeScript("return !!document.querySelector('[data-screen=home]')"),
      10000,
      'the Library',
    )
    await waitFor(() => fs.existsSync(graphs) && fs.readdirSync(graphs).length > 0, 60000, "Tavrin's commit-graph")
    await new Promise((r) => setTimeout(r, 3000))
  }
}
// Let the rest of the first read land before scrolling.
await new Promise((r) => setTimeout(r, 1000))
const IDLE = `const done = arguments[arguments.length - 1]; const t = []
  const f = (x) => { t.push(x); if (t.length > 60) done(JSON.stringify(t.slice(1).map((v, i) => v - t[i]))); else requestAnimationFrame(f) }
  requestAnimationFrame(f)`
const scrollRun = async (a, which, rows) =>
  JSON.parse(await a.driver.executeAsyncScript(SCROLL, which, rows, STEP_ROWS))
const settle = () => new Promise((r) => setTimeout(r, 400))
if (!MEMORY_ONLY) {
  idle = JSON.parse(await app.driver.executeAsyncScript(IDLE))
  lanes = await app.driver.executeScript(
    "return Math.round((document.querySelector('.graph-row:not(.wip-row) svg.lanes')?.getAttribute('width') ?? 0))",
  )
  // The first pass reads the pages as it goes (and is checked for blank rows
  // like the others); the timed rounds then meet them loaded.
  warm = await scrollRun(app, 'graph', SCROLL_ROWS)
  const plainRows = await app.driver.executeAsyncScript(ROWS_OF, HISTORY, SCROLL_ROWS)
  await app.driver.executeScript(PLAIN, plainRows)
  for (let i = 0; i < ROUNDS; i++) {
    await settle()
    const graph = await scrollRun(app, 'graph', SCROLL_ROWS)
    await settle()
    const plain = await scrollRun(app, 'plain', SCROLL_ROWS)
    rounds.push({ graph, plain })
  }
}
await app.stop()

// Memory, each run in an application of its own on the same data folder:
// the Library screen, the repository open, 20,000 rows scrolled 20 a frame
// (reading the pages on the way, checked for blank rows too), and back on the
// Library, where the engine's collector and allocator give memory back over
// some seconds.
async function memoryRun() {
  const a = await startApp({ dataDir, home })
  await a.mounted()
  await a.driver.manage().setTimeouts({ script: 600000 })
  await new Promise((r) => setTimeout(r, 3000))
  const rss = () => (webProcess() ? rssKb(webProcess()) / 1024 : NaN)
  const where = () => (webProcess() ? breakdown(webProcess()) : null)
  const onHome = rss()
  const homeMap = where()
  await a.driver.executeScript('location.hash = arguments[0]', `#/repo/${id}`)
  await waitFor(() => a.driver.executeScript("return !!document.querySelector('.graph-row .node')"), 30000, 'the rows')
  await new Promise((r) => setTimeout(r, 2000))
  const open = rss()
  const deep = await scrollRun(a, 'graph', DEEP_ROWS)
  await new Promise((r) => setTimeout(r, 2000))
  const scrolled = rss()
  const scrolledMap = where()
  const dom = await a.driver.executeScript('return document.getElementsByTagName("*").length')
  await a.driver.executeScript("location.hash = '#/'")
  await waitFor(
    () => a.driver.executeScript("return !!document.querySelector('[data-screen=home]')"),
    10000,
    'the Library',
  )
  const back = []
  for (let i = 0; i < 10; i++) {
    await new Promise((r) => setTimeout(r, 1000))
    back.push(rss())
  }
  const backMap = where()
  await a.stop()
  return {
    home: onHome,
    open,
    scrolled,
    back,
    deep,
    dom,
    homeMap,
    scrolledMap,
    backMap,
  }
}

// The floors, in the same web view, each in an application of its own: a
// blank page (the engine alone: the application's page navigated away at
// once), and a plain list of as many text rows as the deep scroll reaches,
// every row an element of its own, scrolled through from the repository
// screen.
async function blankRun() {
  const a = await startApp({ dataDir, home })
  await a.mounted()
  await a.driver.get('about:blank')
  await new Promise((r) => setTimeout(r, 5000))
  const blank = webProcess() ? rssKb(webProcess()) / 1024 : NaN
  const blankMap = webProcess() ? breakdown(webProcess()) : null
  await a.stop()
  return { blank, blankMap }
}
async function plainRun() {
  const a = await startApp({ dataDir, home })
  await a.mounted()
  await a.driver.manage().setTimeouts({ script: 600000 })
  await a.driver.executeScript('location.hash = arguments[0]', `#/repo/${id}`)
  await waitFor(() => a.driver.executeScript("return !!document.querySelector('.graph-row .node')"), 30000, 'the rows')
  const rows = await a.driver.executeAsyncScript(ROWS_OF, HISTORY, DEEP_ROWS)
  await a.driver.executeScript(PLAIN, rows)
  const plainScroll = await scrollRun(a, 'plain', DEEP_ROWS)
  await new Promise((r) => setTimeout(r, 2000))
  const plain = webProcess() ? rssKb(webProcess()) / 1024 : NaN
  const plainMap = webProcess() ? breakdown(webProcess()) : null
  await a.stop()
  return { plain, plainMap, plainRows: plainScroll.reached }
}
// The same number of frames without the graph: a plain list of the first
// 1,000 rows (all of them in the page from the start, so a frame only moves
// the list) scrolled 20 rows a frame down and back up on the repository
// screen, as many frames as the deep scroll took. What it adds to the
// repository screen is what the web view's frames cost by themselves.
const CHURN = `const done = arguments[arguments.length - 1]
  const [frames] = arguments
  const s = document.querySelector('.bench-plain')
  let n = 0
  let dir = 1
  const f = () => {
    if (n++ >= frames) return done(n)
    let t = s.scrollTop + dir * ${STEP_ROWS} * 28
    if (t >= s.scrollHeight - s.clientHeight) dir = -1
    if (t <= 0) dir = 1
    s.scrollTop = Math.max(0, t)
    requestAnimationFrame(f)
  }
  requestAnimationFrame(f)`
async function framesRun(frames) {
  const a = await startApp({ dataDir, home })
  await a.mounted()
  await a.driver.manage().setTimeouts({ script: 600000 })
  await a.driver.executeScript('location.hash = arguments[0]', `#/repo/${id}`)
  await waitFor(() => a.driver.executeScript("return !!document.querySelector('.graph-row .node')"), 30000, 'the rows')
  const rows = await a.driver.executeAsyncScript(ROWS_OF, HISTORY, 1000)
  await a.driver.executeScript(PLAIN, rows)
  await new Promise((r) => setTimeout(r, 2000))
  const before = webProcess() ? rssKb(webProcess()) / 1024 : NaN
  await a.driver.executeAsyncScript(CHURN, frames)
  await new Promise((r) => setTimeout(r, 2000))
  const after = webProcess() ? rssKb(webProcess()) / 1024 : NaN
  await a.stop()
  return { framesBefore: before, framesAfter: after, frames }
}
const floorRun = async (frames) => ({ ...(await blankRun()), ...(await plainRun()), ...(await framesRun(frames)) })
const memories = []
const floors = []
for (let i = 0; i < MEMORY_RUNS; i++) {
  memories.push(await memoryRun())
  floors.push(await floorRun(memories.at(-1).deep.gaps.length))
}
const deep = memories[0].deep

// The native side's own share, with the data folder the window used.
const cmd = path.join(path.dirname(APP), 'tavrin-cmd')
const timed = (name, args) => {
  const runs = []
  for (let i = 0; i < CMD_RUNS; i++) {
    const t0 = process.hrtime.bigint()
    execFileSync(cmd, ['--data-dir', dataDir, name, JSON.stringify(args)], {
      stdio: ['ignore', 'ignore', 'inherit'],
    })
    runs.push(Number(process.hrtime.bigint() - t0) / 1e6)
  }
  return median(runs)
}
const openMs = timed('open_repository', { path: HISTORY })
const logMs = timed('commit_log', {
  path: HISTORY,
  skip: 0,
  limit: 500,
  filter: null,
})
const appInfoMs = timed('app_info', {})
fs.rmSync(dataDir, { recursive: true, force: true })
fs.rmSync(home, { recursive: true, force: true })

const p95 = (r) => quantile(r.gaps, 0.95)
const ok = (b) => (b ? 'met' : 'NOT met')
const scrolledRuns = [...(warm ? [warm] : []), ...memories.map((m) => m.deep), ...rounds.map((r) => r.graph)]
const blankFrames = scrolledRuns.reduce((n, r) => n + r.blankFrames, 0)
const frames = scrolledRuns.reduce((n, r) => n + r.gaps.length, 0)
console.log(`history: ${HISTORY} (graph column ${lanes} px wide)`)
if (!MEMORY_ONLY) {
  const graphP95 = median(rounds.map((r) => p95(r.graph)))
  const plainP95 = median(rounds.map((r) => p95(r.plain)))
  const graphMedian = median(rounds.map((r) => median(r.graph.gaps)))
  const plainMedian = median(rounds.map((r) => median(r.plain.gaps)))
  console.log(
    `route change to the first graph rows painted: first open ${opens[0].toFixed(0)} ms, second open ${opens[1].toFixed(0)} ms (goal < 250 ms)`,
  )
  console.log(
    `scrolling ${SCROLL_ROWS} rows, ${STEP_ROWS} a frame, medians of ${ROUNDS} rounds: graph p95 frame interval ${graphP95.toFixed(1)} ms (median ${graphMedian.toFixed(1)} ms), ` +
      `plain list of the same rows ${plainP95.toFixed(1)} ms (median ${plainMedian.toFixed(1)} ms): ratio ${(graphP95 / plainP95).toFixed(2)} (goal <= 1.25: ${ok(graphP95 <= 1.25 * plainP95)})`,
  )
  console.log(
    `  rounds, graph / plain p95: ${rounds.map((r) => `${p95(r.graph).toFixed(1)}/${p95(r.plain).toFixed(1)}`).join(', ')}; rows in the page at the end: ${rounds.at(-1).graph.dom} (plain list: ${rounds.at(-1).plain.dom})`,
  )
  console.log(`  the first pass reading pages: p95 ${p95(warm).toFixed(1)} ms`)
  console.log(`frame interval with nothing to do, for comparison: median ${median(idle).toFixed(1)} ms`)
}
console.log(`frames with a blank visible row: ${blankFrames} of ${frames} (goal 0: ${ok(blankFrames === 0)})`)
const med = (f) => median(memories.map(f))
const [onHome, onOpen, scrolled, back] = [
  med((m) => m.home),
  med((m) => m.open),
  med((m) => m.scrolled),
  med((m) => m.back.at(-1)),
]
console.log(
  `web process resident memory, medians of ${MEMORY_RUNS} applications: ${onHome.toFixed(1)} MB on the Library screen (goal < 150 MB: ${ok(onHome < 150)}), ${onOpen.toFixed(1)} MB once open,`,
)
console.log(
  `  ${scrolled.toFixed(1)} MB after scrolling ${deep.reached} rows (goal < 300 MB: ${ok(scrolled < 300)}), ${back.toFixed(1)} MB back on the Library after 10 s (goal < 200 MB: ${ok(back < 200)})`,
)
for (const m of memories)
  console.log(
    `  run: ${m.home.toFixed(0)} / ${m.open.toFixed(0)} / ${m.scrolled.toFixed(0)} MB; back on the Library, a second apart: ${m.back.map((x) => x.toFixed(0)).join(', ')} MB; elements in the page after the scroll: ${m.dom}`,
  )
const fmed = (f) => median(floors.map(f))
const [blankFloor, plainFloor] = [fmed((f) => f.blank), fmed((f) => f.plain)]
console.log(
  `floors in the same web view, medians of ${MEMORY_RUNS} applications: a blank page ${blankFloor.toFixed(1)} MB (beside the Library's ${onHome.toFixed(1)} MB, goal < 150 MB);`,
)
console.log(
  `  a plain list of ${floors[0].plainRows} text rows scrolled through on the repository screen ${plainFloor.toFixed(1)} MB (beside the graph's ${scrolled.toFixed(1)} MB, goal < 300 MB)`,
)
const [framesBefore, framesAfter] = [fmed((f) => f.framesBefore), fmed((f) => f.framesAfter)]
console.log(
  `  the web view's frames alone: a plain list of 1,000 rows on the repository screen scrolled ${STEP_ROWS} rows a frame for ${floors[0].frames} frames, ` +
    `${framesBefore.toFixed(1)} → ${framesAfter.toFixed(1)} MB (+${(framesAfter - framesBefore).toFixed(1)}), beside the graph's ${onOpen.toFixed(1)} → ${scrolled.toFixed(1)} MB (+${(scrolled - onOpen).toFixed(1)})`,
)
console.log(
  `  runs, blank / plain list / frames alone before → after: ${floors.map((f) => `${f.blank.toFixed(0)} / ${f.plain.toFixed(0)} / ${f.framesBefore.toFixed(0)} → ${f.framesAfter.toFixed(0)}`).join(', ')} MB`,
)
console.log('where the memory is (the first run):')
const shown = (label, b) => b && console.log(`  ${label}: ${breakdownText(b)}`)
shown('the Library', memories[0].homeMap)
shown(`after ${deep.reached} rows`, memories[0].scrolledMap)
shown('back on the Library', memories[0].backMap)
shown('a blank page', floors[0].blankMap)
shown('the plain list', floors[0].plainMap)
console.log(
  `tavrin-cmd, whole processes, median of ${CMD_RUNS}: open_repository ${openMs.toFixed(0)} ms, commit_log (limit 500) ${logMs.toFixed(0)} ms, app_info alone ${appInfoMs.toFixed(0)} ms`,
)
