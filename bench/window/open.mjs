// Opening a repository in the real window under Xvfb, side by side on each
// history given: the time from the route change to the first graph rows
// painted (rows in the DOM, then a frame), on a first open in a fresh data
// folder and warm (the same process, once Tavrin's own graph exists), with
// how much of it the 500-row "commit_log" took from the page's ask to its
// answer, the time to the refs panel's rows painted with how many row
// elements it drew, and when each of the other reads was asked and answered.
// Medians, printed with the goals. Run with
// bench/window/run.sh [BUILD] open; the histories come from run.sh.
import fs from 'node:fs'
import path from 'node:path'
import { startApp, tempDir, waitFor } from '../../tests/window/harness.mjs'
import { addRepositories, reload } from '../../tests/window/screens.mjs'

const FIRST = Number(process.env.FIRST_OPENS ?? 3) // each in a fresh data folder and process
const WARM = Number(process.env.WARM_OPENS ?? 7)
const GOAL_WARM = 250
const GOAL_FIRST = 400

const TARGETS = [
  ['the generated 100,000-commit history', process.env.TAVRIN_HISTORY],
  ["git's repository without a commit-graph", process.env.GIT_NOGRAPH],
  ["git's repository with git's commit-graph", process.env.GIT_GRAPH],
].filter(([, dir]) => dir)

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

// {rows, log, read, refs, drawn, changes, asked, answered}: ms from the route
// change to the frame after the first rows are in the DOM, to the answer of
// the first "commit_log", to the last of the other reads' answers before the
// refs panel's rows are in the DOM, to the frame after they are (with how many
// row elements it holds then), to the "working_changes" answer, and to each
// read's ask and answer.
const OPEN = `const done = arguments[arguments.length - 1]
  const sel = '.graph-rows .graph-row:not(.wip-row)'
  const refSel = '.refs-panel .ref-row, .refs-panel .folder-row'
  const t0 = performance.now()
  let log = null
  let read = 0
  let changes = null
  const asked = {}
  const answered = {}
  const WAITED = ['open_repository', 'working_changes', 'list_stashes', 'list_kept']
  let rows = null
  let refs = null
  let drawn = 0
  const h = window.webkit.messageHandlers.tavrin
  const post = h.postMessage.bind(h)
  h.postMessage = (m) => {
    const p = post(m)
    const cmd = JSON.parse(m).cmd
    if (log === null && cmd === 'commit_log') p.then(() => (log ??= performance.now() - t0), () => {})
    if (WAITED.includes(cmd) && !(cmd in asked)) {
      asked[cmd] = performance.now() - t0
      const came = () => {
        answered[cmd] = performance.now() - t0
        if (!refsSeen) read = answered[cmd]
        if (cmd === 'working_changes') { changes = answered[cmd]; finish() }
      }
      p.then(came, came)
    }
    return p
  }
  const finish = () => {
    if (rows !== null && refs !== null && changes !== null) { h.postMessage = post; done({ rows, log, read, refs, drawn, changes, asked, answered }) }
  }
  let rowsSeen = false
  let refsSeen = false
  const seen = new MutationObserver(() => {
    if (!rowsSeen && document.querySelector(sel)) {
      rowsSeen = true
      requestAnimationFrame(() => { rows = performance.now() - t0; finish() })
    }
    if (!refsSeen && document.querySelector(refSel)) {
      refsSeen = true
      drawn = document.querySelectorAll(refSel).length
      requestAnimationFrame(() => { refs = performance.now() - t0; finish() })
    }
    if (rowsSeen && refsSeen) seen.disconnect()
  })
  seen.observe(document.body, { childList: true, subtree: true })
  location.hash = arguments[0]`

async function home(app) {
  await app.driver.executeScript("location.hash = '#/'")
  await waitFor(() => app.driver.executeScript("return !!document.querySelector('[data-screen=home]')"), 10000, 'the Library')
}

// Until nothing new has been written under the graphs Tavrin keeps for a while.
async function graphsSettled(dataDir) {
  const dir = path.join(dataDir, 'git', 'commit-graphs')
  const state = () => (fs.existsSync(dir) ? fs.readdirSync(dir).map((f) => `${f}:${fs.statSync(path.join(dir, f)).size}`).join(',') : '')
  let last = state()
  for (let quiet = 0; quiet < 4; ) {
    await new Promise((r) => setTimeout(r, 500))
    const now = state()
    quiet = now === last ? quiet + 1 : 0
    last = now
  }
}

async function measure(dir) {
  const first = []
  const warm = []
  for (let run = 0; run < FIRST; run++) {
    const dataDir = tempDir('tavrin-bench-data-')
    const homeDir = tempDir('tavrin-bench-home-')
    const app = await startApp({ dataDir, home: homeDir })
    await app.mounted()
    await app.driver.manage().setTimeouts({ script: 300000 })
    const [id] = await addRepositories(app, [dir])
    await reload(app, '#/')
    await new Promise((r) => setTimeout(r, 1000))
    first.push(await app.driver.executeAsyncScript(OPEN, `#/repo/${id}`))
    if (run === FIRST - 1) {
      // Warm: the same process, once the first read's background work has ended.
      await home(app)
      await graphsSettled(dataDir)
      for (let i = 0; i < WARM; i++) {
        warm.push(await app.driver.executeAsyncScript(OPEN, `#/repo/${id}`))
        await new Promise((r) => setTimeout(r, 1500))
        await home(app)
        await new Promise((r) => setTimeout(r, 300))
      }
    }
    await app.stop()
    fs.rmSync(dataDir, { recursive: true, force: true })
    fs.rmSync(homeDir, { recursive: true, force: true })
  }
  return { first, warm }
}

const line = (label, runs, goal) =>
  `  ${label}: median ${median(runs.map((r) => r.rows)).toFixed(0)} ms (goal < ${goal} ms); the first log page answered at ${median(runs.map((r) => r.log)).toFixed(0)} ms (runs: ${runs.map((r) => r.rows.toFixed(0)).join(', ')})`

// The panel's own part: from the last answer it waited for to its rows painted.
const refsLine = (label, runs) =>
  `  ${label}: median ${median(runs.map((r) => r.refs)).toFixed(0)} ms, of which ${median(runs.map((r) => r.refs - r.read)).toFixed(0)} ms from the last read's answer to the panel painted; ${median(runs.map((r) => r.drawn))} row elements drawn (runs: ${runs.map((r) => `${r.refs.toFixed(0)}/${(r.refs - r.read).toFixed(0)}`).join(', ')})`

// When each read of the step was asked and answered, and the working changes answered.
const readsLine = (label, runs) =>
  `  ${label}: working changes answered at median ${median(runs.map((r) => r.changes)).toFixed(0)} ms; asked → answered: ${['open_repository', 'working_changes', 'list_stashes', 'list_kept'].map((c) => `${c} ${median(runs.map((r) => r.asked[c])).toFixed(0)} → ${median(runs.map((r) => r.answered[c])).toFixed(0)}`).join(', ')}`

for (const [name, dir] of TARGETS) {
  const { first, warm } = await measure(dir)
  console.log(`route change to the first graph rows painted, ${name} (${dir}):`)
  console.log(line(`first open in a fresh data folder, ${FIRST} runs`, first, GOAL_FIRST))
  console.log(line(`warm, ${WARM} runs`, warm, GOAL_WARM))
  console.log(`route change to the refs panel's rows painted, ${name}:`)
  console.log(refsLine(`first open in a fresh data folder, ${FIRST} runs`, first))
  console.log(refsLine(`warm, ${WARM} runs`, warm))
  console.log(`route change to the other reads answered, ${name}:`)
  console.log(readsLine(`first open in a fresh data folder, ${FIRST} runs`, first))
  console.log(readsLine(`warm, ${WARM} runs`, warm))
}
