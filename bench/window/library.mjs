// The Library screen's start-up in the real window under Xvfb, with 1 and with
// 50 repositories: from the start of the tavrin process to the frame that
// first shows the loaded library (and, within it, from the page's navigation
// start), and the web process's resident memory once every status has loaded;
// medians of 10 starts each. Beside them, in the same run, the floor: the
// same binary and data folder showing one line of text instead of the page
// (no script, stylesheet or command of ours), alternating with the real starts,
// timed to its first frame in the same way. Run with bench/window/run.sh [BUILD].
import fs from 'node:fs'
import path from 'node:path'
import { startApp, tempDir, waitFor } from '../../tests/window/harness.mjs'
import { makeRepo } from '../../tests/window/fixtures.mjs'

// Repositories in the library, and the goal for the start to the library drawn.
const REPOS = [
  [1, 400],
  [50, 500],
]
const STARTS = 10
const TICK = 100 // clock ticks a second of /proc/PID/stat on Linux

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
// The boot's wall-clock time, to the millisecond: /proc/stat's btime is whole
// seconds (up to a second early, the same for every start of one boot), so it
// is taken as the clock less /proc/uptime just as the uptime ticks over.
const uptimeMs = () => Math.round(Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000)
const BOOT_MS = (() => {
  const first = uptimeMs()
  let up = first
  while (up === first) up = uptimeMs()
  return Date.now() - up
})()
const bootMs = () => BOOT_MS
const stat = (pid) => fs.readFileSync(`/proc/${pid}/stat`, 'utf8').slice(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').lastIndexOf(')') + 2).split(' ')
const startedAt = (pid) => bootMs() + (Number(stat(pid)[19]) * 1000) / TICK
const comm = (pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
const children = (pid) =>
  fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((d) => {
    try {
      return Number(stat(d)[1]) === pid
    } catch {
      return false
    }
  }).map(Number)
const rssKb = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1])

// The newest process named `name` started with this data folder (other
// copies of Tavrin may run on the machine at the same time).
function newest(name, dataDir) {
  const found = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((p) => {
    try {
      return comm(p) === name && fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').includes(`--data-dir=${dataDir}`)
    } catch {
      return false
    }
  })
  return found.sort((a, b) => startedAt(b) - startedAt(a))[0]
}

// Medians of the starts of one library of `repos` repositories.
async function startUp(repos) {
  const dataDir = tempDir('tavrin-bench-data-')
  const home = tempDir('tavrin-bench-home-')
  const setup = await startApp({ dataDir, home })
  await setup.mounted()
  const profile = (await setup.call('create_profile', { name: 'Bench', color: '#89b4fa' })).profiles.at(-1)
  for (let i = 0; i < repos; i++) {
    const dir = makeRepo(path.join(home, 'src', `repo-${String(i).padStart(2, '0')}`))
    await setup.call('add_repository', { profileId: profile.id, projectId: null, path: dir })
  }
  await setup.stop()

  const starts = []
  const inPage = []
  const memory = []
  const floor = []
  const floorInPage = []
  for (let run = 0; run < STARTS; run++) {
    process.env.TAVRIN_BLANK_PAGE = '1'
    try {
      const blank = await startApp({ dataDir, home })
      await blank.mounted()
      await waitFor(() => blank.driver.executeScript("return performance.getEntriesByName('library-drawn').length > 0"), 10000, 'the blank page drawn')
      const blankAt = await blank.driver.executeScript("return performance.timeOrigin + performance.getEntriesByName('library-drawn')[0].startTime")
      floor.push(blankAt - startedAt(newest('tavrin', dataDir)))
      floorInPage.push(await blank.driver.executeScript("return performance.getEntriesByName('library-drawn')[0].startTime"))
      await blank.stop()
    } finally {
      delete process.env.TAVRIN_BLANK_PAGE
    }
    const app = await startApp({ dataDir, home })
    await app.mounted()
    await waitFor(() => app.driver.executeScript("return performance.getEntriesByName('library-drawn').length > 0"), 10000, 'the library drawn')
    const drawnAt = await app.driver.executeScript("return performance.timeOrigin + performance.getEntriesByName('library-drawn')[0].startTime")
    const tavrin = newest('tavrin', dataDir)
    starts.push(drawnAt - startedAt(tavrin))
    inPage.push(await app.driver.executeScript("return performance.getEntriesByName('library-drawn')[0].startTime"))
    await waitFor(
      () => app.driver.executeScript(`return document.querySelectorAll('.repo-row .repo-branch[title^="On "]').length === ${repos}`),
      20000,
      'every status',
    )
    const web = children(tavrin).find((p) => comm(p).startsWith('WebKitWebProces'))
    memory.push(web ? rssKb(web) / 1024 : NaN)
    await app.stop()
  }
  fs.rmSync(dataDir, { recursive: true, force: true })
  fs.rmSync(home, { recursive: true, force: true })
  return { starts, inPage, memory, floor, floorInPage }
}

for (const [repos, goal] of REPOS) {
  const { starts, inPage, memory, floor, floorInPage } = await startUp(repos)
  const label = repos === 1 ? '1 repository' : `${repos} repositories`
  const met = median(starts) < goal ? 'met' : 'not met'
  console.log(`start to the library drawn, ${label}: median ${median(starts).toFixed(0)} ms (goal < ${goal} ms: ${met}; floor ${median(floor).toFixed(0)} ms) (runs: ${starts.map((s) => s.toFixed(0)).join(', ')})`)
  console.log(`  of which from the page's navigation start: median ${median(inPage).toFixed(0)} ms (floor ${median(floorInPage).toFixed(0)} ms)`)
  console.log(`  floor, the same window showing one line of text: runs ${floor.map((s) => s.toFixed(0)).join(', ')}`)
  console.log(`  web process resident memory once the statuses loaded: median ${median(memory).toFixed(1)} MB`)
}
