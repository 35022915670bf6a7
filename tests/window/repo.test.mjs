// The repository screen in the real window: the lanes of a small history,
// paging through a long one, switching branches and working folders, a fetch
// from a bare origin, the author filter and an id that names nothing.
import assert from 'node:assert/strict'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { addRepositories, reload } from './screens.mjs'
import { bareRemote, git, laneRepo, linearRepo, makeRepo } from './fixtures.mjs'

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const click = (app, css) => js(app, `document.querySelector(arguments[0]).click()`, css)
const text = (app, css) => js(app, `return document.querySelector(arguments[0])?.textContent.trim() ?? null`, css)
const shown = (app, css, what = css, ms = 10000) => waitFor(() => js(app, 'return !!document.querySelector(arguments[0])', css), ms, what)
const pickMenuItem = (app, label) =>
  js(
    app,
    `const b = [...document.querySelectorAll('.row-menu [role=menuitem]')].find((b) => b.querySelector('.label')?.textContent.trim() === arguments[0]); b?.click(); return !!b`,
    label,
  )
const statusTexts = (app) => js(app, "return [...document.querySelectorAll('.status-log .status-text')].map((e) => e.textContent)")
const rowBySummary = (summary) =>
  `[...document.querySelectorAll('.graph-row')].find((r) => r.querySelector('.summary')?.textContent.trim() === ${JSON.stringify(summary)})`

async function go(app, hash, ready = '.graph-row .node') {
  await js(app, 'location.hash = arguments[0]', hash)
  await shown(app, ready, `${hash} to show`)
}

describe('the repository screen', () => {
  let app
  let ids
  let dirs

  before(async () => {
    app = await startApp()
    await app.mounted()
    const src = path.join(app.home, 'src')
    const synced = makeRepo(path.join(src, 'synced'))
    dirs = {
      lanes: laneRepo(path.join(src, 'lanes')),
      long: linearRepo(path.join(src, 'long'), 1200),
      synced,
      origin: bareRemote(synced, path.join(app.home, 'remotes', 'synced.git')),
    }
    const [lanes, long, sync] = await addRepositories(app, [dirs.lanes, dirs.long, dirs.synced])
    ids = { lanes, long, synced: sync }
    await reload(app, `#/repo/${ids.lanes}`)
    await shown(app, '.graph-row .node', 'the first rows')
    // HEAD's ring comes with the snapshot, which follows the first rows.
    await shown(app, '.head-row', "HEAD's row")
  })
  after(async () => {
    await app?.stop()
  })

  it('draws four lanes in a 94 px column, a hollow merge node and the ring around HEAD', async () => {
    const drawn = JSON.parse(
      await js(
        app,
        `const rows = [...document.querySelectorAll('.graph-row:not(.wip-row)')]
         const merge = ${rowBySummary('merge a, b and c')}
         const other = ${rowBySummary('on b')}
         const fill = (r) => getComputedStyle(r.querySelector('circle.node')).fill
         return JSON.stringify({
           rows: rows.length,
           column: getComputedStyle(rows[0]).gridTemplateColumns.split(' ')[1],
           svg: rows[0].querySelector('svg.lanes').getBoundingClientRect().width,
           mergeFill: fill(merge),
           otherFill: fill(other),
           stroke: getComputedStyle(merge.querySelector('circle.node')).stroke,
           tree: getComputedStyle(document.querySelector('.commit-graph')).backgroundColor,
           ring: [...document.querySelectorAll('.head-row .head-ring')].map((c) => c.getAttribute('r')),
           headRow: document.querySelector('.head-row .summary').textContent,
         })`,
      ),
    )
    assert.equal(drawn.rows, 6)
    assert.equal(drawn.column, '94px')
    assert.equal(drawn.svg, 94)
    assert.equal(drawn.mergeFill, drawn.tree, 'the merge node is filled with the panel background')
    assert.notEqual(drawn.otherFill, drawn.tree)
    assert.notEqual(drawn.mergeFill, drawn.stroke)
    assert.deepEqual(drawn.ring, ['10'])
    assert.equal(drawn.headRow, 'merge a, b and c')
    await app.axe('repository')
    await app.keyboard('repository')
  })

  it('narrows the rows to a typed author and shows them all again on Clear', async () => {
    await click(app, 'button[title="Filter by author"]')
    await shown(app, '.filter-bar input[type=search]', 'the filter bar')
    const field = await app.driver.findElement({ css: '.filter-bar input[type=search]' })
    await field.sendKeys('Bob')
    await waitFor(async () => (await text(app, '.filter-bar .matching')) === '1 matching', 5000, '"1 matching"')
    assert.deepEqual(await js(app, "return [...document.querySelectorAll('.graph-row .summary')].map((s) => s.textContent.trim())"), ['on b'])
    await click(app, '.filter-bar .clear')
    await waitFor(() => js(app, "return !document.querySelector('.filter-bar') && document.querySelectorAll('.graph-row:not(.wip-row)').length === 6"), 5000, 'every row again')
  })

  it('switches branch from the HEAD badge', async () => {
    await click(app, '.head-badge button[aria-haspopup=menu]')
    await shown(app, '.row-menu', 'the branch menu')
    assert.ok(await pickMenuItem(app, 'a'))
    await waitFor(async () => (await text(app, '.head-badge button')) === 'a', 10000, 'the badge to name a')
    assert.equal(git(dirs.lanes, 'rev-parse', '--abbrev-ref', 'HEAD'), 'a')
    await waitFor(async () => (await statusTexts(app)).includes('Switched to a.'), 5000, 'the checkout note')
    assert.equal(await js(app, `return ${rowBySummary('on a')}.classList.contains('head-row')`), true)
  })

  it('adds the wt query for a linked worktree and drops it for the main one', async () => {
    const side = path.join(app.home, 'src', 'lanes-side')
    git(dirs.lanes, 'worktree', 'add', '-q', '-b', 'side', side, 'main')
    await go(app, '#/', '[data-screen=home]')
    await go(app, `#/repo/${ids.lanes}`, '.worktree-switch button')
    await click(app, '.worktree-switch button[aria-haspopup=menu]')
    await shown(app, '.row-menu', 'the worktree menu')
    assert.ok(await pickMenuItem(app, 'lanes-side'))
    const wtOf = () => js(app, "const [where, q] = location.hash.split('?'); return JSON.stringify([where, new URLSearchParams(q ?? '').get('wt')])").then(JSON.parse)
    await waitFor(async () => (await wtOf())[1] === side, 5000, 'the wt query')
    assert.equal((await wtOf())[0], `#/repo/${ids.lanes}`)
    await waitFor(async () => (await text(app, '.head-badge button')) === 'side', 10000, 'the side worktree')
    await click(app, '.worktree-switch button[aria-haspopup=menu]')
    assert.ok(await pickMenuItem(app, 'main folder'))
    await waitFor(() => js(app, 'return location.hash === arguments[0]', `#/repo/${ids.lanes}`), 5000, 'no query')
    const mainBranch = git(dirs.lanes, 'rev-parse', '--abbrev-ref', 'HEAD')
    await waitFor(async () => (await text(app, '.head-badge button')) === mainBranch, 10000, 'the main worktree')
  })

  it('reads the next page of 1,200 commits near the end, with only the visible rows and 24 more in the page', async () => {
    await go(app, `#/repo/${ids.long}`)
    const measure = () =>
      js(
        app,
        `const s = document.querySelector('.graph-scroll')
         const rows = document.querySelectorAll('.graph-row:not(.wip-row)')
         return JSON.stringify({ height: document.querySelector('.graph-rows').offsetHeight, view: s.clientHeight - 26, rows: rows.length,
           first: Number(rows[0].dataset.index), last: Number(rows[rows.length - 1].dataset.index) })`,
      ).then(JSON.parse)
    const start = await measure()
    assert.equal(start.height, 500 * 28)
    await js(app, "const s = document.querySelector('.graph-scroll'); s.scrollTop = 420 * 28; s.dispatchEvent(new Event('scroll'))")
    await waitFor(async () => (await measure()).height === 1000 * 28, 10000, 'the second page')
    await js(app, "const s = document.querySelector('.graph-scroll'); s.scrollTop = 900 * 28; s.dispatchEvent(new Event('scroll'))")
    await waitFor(async () => (await measure()).height === 1200 * 28, 10000, 'the third page')
    await js(app, "const s = document.querySelector('.graph-scroll'); s.scrollTop = 700 * 28; s.dispatchEvent(new Event('scroll'))")
    await waitFor(async () => (await measure()).first > 600, 5000, 'the rows to follow the scroll')
    const m = await measure()
    const visible = m.view / 28
    assert.ok(m.rows >= Math.floor(visible) + 24 && m.rows <= Math.ceil(visible) + 25, `${m.rows} rows for ${visible} visible`)
    // Row 700 from the top of 1,200 commits is commit 500, read from the second page.
    assert.equal(await js(app, "return document.querySelector('.graph-row[data-index=\"700\"] .summary').textContent"), 'commit 500')
  })

  it('entering asks for the first log page alone and paints its rows before it asks for the rest', async () => {
    await reload(app, '#/')
    // Every command the page sends from now on, with when it went and when its answer came;
    // and when the rows, the branch list and the detail first stood in the page.
    const order = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1]
       const t0 = performance.now()
       const at = () => performance.now() - t0
       const sent = []
       const h = window.webkit.messageHandlers.tavrin
       const post = h.postMessage.bind(h)
       h.postMessage = (m) => {
         const rec = { cmd: JSON.parse(m).cmd, sent: at(), answered: null }
         sent.push(rec)
         return post(m).then((v) => ((rec.answered = at()), v), (e) => { rec.answered = at(); throw e })
       }
       const first = {}
       // The first frame of rows: how many, and the columns it was painted with.
       const frame = {}
       let framed = false
       const columns = () => ({
         panels: document.querySelector('.panels').style.gridTemplateColumns,
         graph: getComputedStyle(document.querySelector('.graph-row:not(.wip-row)')).gridTemplateColumns,
       })
       const mark = () => {
         for (const [k, sel] of [['rows', '.graph-row:not(.wip-row) .node'], ['refs', '.refs-panel'], ['detail', '.detail-column > *']])
           if (first[k] === undefined && document.querySelector(sel)) first[k] = at()
         if (first.rows !== undefined && first.painted === undefined && !framed) {
           framed = true
           requestAnimationFrame(() => {
             first.painted ??= at()
             frame.rows = document.querySelectorAll('.graph-row:not(.wip-row)').length
             setTimeout(() => Object.assign(frame, columns()), 0)
           })
         }
         if (first.refs !== undefined && first.detail !== undefined) {
           seen.disconnect()
           setTimeout(() => done(JSON.stringify({ sent, first, frame, after: { ...columns(), rows: document.querySelectorAll('.graph-row:not(.wip-row)').length, view: document.querySelector('.graph-scroll').clientHeight - 26 } })), 300)
         }
       }
       const seen = new MutationObserver(mark)
       seen.observe(document.body, { childList: true, subtree: true })
       location.hash = arguments[0]`,
      `#/repo/${ids.long}`,
    )
    const { sent, first, frame, after } = JSON.parse(order)
    // That frame builds the rows in view alone, those around them come after; the
    // split and the graph's columns are painted at the sizes they keep.
    assert.ok(frame.rows > 0 && frame.rows <= after.rows - 12, JSON.stringify({ frame, after }))
    assert.ok(after.rows >= Math.floor(after.view / 28) + 24, JSON.stringify({ frame, after }))
    assert.deepEqual([frame.panels, frame.graph], [after.panels, after.graph])
    const reads = sent.filter((c) => ['open_repository', 'commit_log', 'working_changes', 'list_stashes', 'list_kept', 'list_submodules', 'lfs_status', 'commit_detail', 'commit_context'].includes(c.cmd))
    assert.equal(reads[0].cmd, 'commit_log', JSON.stringify(reads))
    const log = reads[0]
    // Nothing else was asked before the first page's rows were painted.
    assert.ok(first.painted !== undefined, JSON.stringify(first))
    for (const r of reads.slice(1)) assert.ok(r.sent >= log.answered && r.sent >= first.painted, `${r.cmd} asked at ${r.sent} ms; log answered at ${log.answered} ms, rows painted at ${first.painted} ms`)
    for (const cmd of ['open_repository', 'working_changes', 'list_stashes', 'list_kept']) assert.ok(reads.some((r) => r.cmd === cmd), cmd)
    // The rows were painted before the branch list and the detail, which need the snapshot.
    assert.ok(first.painted <= first.refs, JSON.stringify(first))
    assert.ok(first.rows <= first.detail, JSON.stringify(first))
    const snapshot = reads.find((r) => r.cmd === 'open_repository')
    assert.ok(first.refs >= snapshot.answered, JSON.stringify({ first, snapshot }))
    const detail = reads.find((r) => r.cmd === 'commit_detail')
    if (detail) assert.ok(detail.sent >= first.rows, JSON.stringify({ first, detail }))
  })

  it('fetches a new commit from the bare origin and shows its chip and the fetch note', async () => {
    const other = path.join(app.home, 'elsewhere')
    git(app.home, 'clone', '-q', dirs.origin, other)
    makeRepo(other, [{ 'new.md': 'new\n' }])
    git(other, 'commit', '-q', '--amend', '-m', 'from elsewhere')
    git(other, 'push', '-q', 'origin', 'main')
    await go(app, `#/repo/${ids.synced}`)
    await waitFor(() => js(app, "return !document.querySelector('.sync-fetch').disabled"), 5000, 'Fetch enabled')
    await click(app, '.sync-fetch')
    await waitFor(() => js(app, `return !!${rowBySummary('from elsewhere')}`), 15000, 'the fetched commit')
    const chip = JSON.parse(
      await js(
        app,
        `const c = ${rowBySummary('from elsewhere')}.querySelector('.chip')
         return JSON.stringify({ name: c.querySelector('.chip-name').textContent, remoteOnly: c.classList.contains('remote-only'), clouds: c.querySelectorAll('.remote-mark').length })`,
      ),
    )
    assert.deepEqual(chip, { name: 'main', remoteOnly: true, clouds: 1 })
    await waitFor(async () => (await statusTexts(app)).some((t) => t.startsWith('Fetched — 1 new commit')), 5000, 'the fetch note')
  })

  it('says "Repository not found" for an id that names nothing, also a fleet id with a bad escape', async () => {
    for (const id of ['no-such-repo', encodeURIComponent('fleet:m1:%zz')]) {
      await go(app, `#/repo/${id}`, '.not-found')
      assert.equal(await text(app, '.not-found h1'), 'Repository not found')
      assert.equal(await text(app, '.not-found p'), 'It may have been removed from the library.')
    }
    await click(app, '.not-found button')
    await waitFor(() => js(app, "return location.hash === '#/'"), 5000, 'the Library')
  })
})
