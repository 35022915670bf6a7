// The conflict editor in the real window on a repository left mid-merge by
// git: picking sides and lines, typing and undo, saving, marking resolved, a
// binary file taken whole, a CRLF file, then the merge commit.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { git } from './fixtures.mjs'
import { js, shown, text, buttonByText } from './page.mjs'
import { captureScreens, mergeScreens, openConflictEditor } from './screens.mjs'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Key } = require('selenium-webdriver')

const statusTexts = (app) => js(app, "return [...document.querySelectorAll('.status-log .status-text')].map((e) => e.textContent)")
const bar = (app, n) => text(app, `#merge-status-${n} span`)
const staged = (dir, file) => execGit(dir, 'show', `:${file}`)
const execGit = (dir, ...args) => require('node:child_process').execFileSync('git', args, { cwd: dir })
// The head box of conflict `n` in a side pane.
const box = (app, side, n) =>
  js(app, "const h = [...document.querySelectorAll('.pane-' + arguments[0] + ' .cm-merge-head')].find((h) => h.textContent.includes('Conflict ' + arguments[1])); h?.querySelector('input').click(); return !!h", side, n)

describe('the conflict editor', () => {
  let app
  let dir
  let mainWork

  before(async () => {
    app = await startApp()
    await app.mounted()
  })
  after(async () => {
    await app?.stop()
  })

  it('loads no editor code before a conflict opens, then the language from the embedded assets', async () => {
    await openConflictEditor(app, { preset: 'classic', showBase: false, linkedScroll: true }, 'logo.bin')
    dir = path.join(app.home, 'src', 'mixer')
    mainWork = git(dir, 'rev-parse', 'HEAD')
    // Back to the graph, and a fresh page: nothing of the editor is loaded.
    await js(app, 'location.reload()')
    await app.mounted()
    await shown(app, '#merge-banner', 'the merge banner')
    assert.match(await text(app, '#merge-banner'), /Merging topic into main: 3 files with conflicts\./)
    const early = await js(app, "return { links: [...document.querySelectorAll('link, script')].map((l) => l.href || l.src), main: document.querySelector('script[type=module]').src.split('/').pop() }")
    assert.ok(!early.links.some((r) => /MergeView|lang-/.test(r)), early.links.join('\n'))
    assert.equal(await js(app, "return !!document.querySelector('.cm-editor')"), false)

    await buttonByText(app, 'Resolve conflicts')
    await waitFor(() => js(app, "return !!document.querySelector('#merge-status-2') && !!document.querySelector('.pane-ours .tok-keyword, .pane-ours .cm-line span')"), 10000, 'the panes')
    // The language's chunk is one of the embedded assets, served from the page's own origin.
    const dist = path.join(path.dirname(process.env.TAVRIN_APP), 'frontend-dist', 'assets')
    const chunk = fs.readdirSync(dist).find((f) => /^lang-javascript-[\w-]+\.js$/.test(f))
    assert.ok(chunk)
    assert.ok(!fs.readFileSync(path.join(dist, early.main), 'utf8').includes('cm-editor'), 'the main chunk holds no editor code')
    const served = await app.driver.executeAsyncScript(
      "const done = arguments[1]; fetch(new URL('assets/' + arguments[0], location.href)).then((r) => done(r.url + ' ' + r.status), (e) => done(String(e)))",
      chunk,
    )
    assert.match(served, /^tavrin:\/\/localhost\/assets\/lang-javascript-[\w-]+\.js 200$/)
    const links = await js(app, "return [...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href)")
    assert.ok(links.includes(`tavrin://localhost/assets/${chunk}`), links.join('\n'))
    // A keyword takes the keyword colour of the theme.
    await waitFor(
      () =>
        js(
          app,
          `const probe = document.createElement('span'); probe.style.color = 'var(--syntax-keyword)'; document.body.append(probe)
           const want = getComputedStyle(probe).color; probe.remove()
           const word = [...document.querySelectorAll('.pane-ours .cm-line span')].find((s) => s.textContent === 'export')
           return !!word && getComputedStyle(word).color === want`,
        ),
      10000,
      'the keyword colour',
    )
    assert.equal(await text(app, '.merge-position'), 'Conflict 1 of 2')
    assert.equal(await text(app, '.merge-open'), '2 open')
    assert.equal(await bar(app, 1), 'Conflict 1: open')
  })

  it('picks a side and a line, types and undoes, saves, then marks resolved with the exact bytes', async () => {
    assert.ok(await box(app, 'theirs', 1))
    await waitFor(async () => (await bar(app, 1)) === 'Conflict 1: topic', 5000, 'conflict 1 picked')
    // One ours line of conflict 2.
    await js(app, "[...document.querySelectorAll('.pane-ours .cm-merge-pickable')].find((l) => l.textContent === '  return r').click()")
    await waitFor(async () => (await bar(app, 2)) === 'Conflict 2: main', 5000, 'conflict 2 picked')
    assert.equal(await text(app, '.merge-open'), 'all settled')
    await app.screenshot('merge-picked')

    // Typing into conflict 1 edits it by hand; Ctrl+Z takes the typing back.
    const line = await app.driver.findElement({ xpath: "//div[contains(@class,'pane-result')]//div[contains(@class,'cm-line') and normalize-space(.)='return b + a']" })
    await app.driver.actions().move({ origin: line }).click().sendKeys('Z').perform()
    await waitFor(async () => (await bar(app, 1)) === 'Conflict 1: edited by hand', 5000, 'edited by hand')
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform()
    await waitFor(async () => (await bar(app, 1)) === 'Conflict 1: topic', 5000, 'the edit undone')

    const want = "export function add(a, b) {\n  return b + a\n}\n\nconst greeting = 'hi'\n\nexport function mul(a, b) {\n  return r\n}\n"
    await buttonByText(app, 'Save')
    await waitFor(async () => (await statusTexts(app)).includes('Saved app.js.'), 10000, 'the saved note')
    assert.equal(fs.readFileSync(path.join(dir, 'app.js'), 'utf8'), want)
    assert.ok(git(dir, 'diff', '--name-only', '--diff-filter=U').includes('app.js'))

    // Reopened, the saved result is one edited block.
    await js(app, "document.querySelector('button[title=\"Back to the history\"]').click()")
    await shown(app, '.graph-row', 'the graph again')
    await buttonByText(app, 'Resolve conflicts')
    await shown(app, '.merge-saved', 'the saved-result note')
    assert.match(await text(app, '.merge-saved'), /^Opened the result you saved\. Its regions can't be told apart any more, so it's one edited block\./)
    assert.equal(await bar(app, 1), 'Conflict 1: edited by hand')
    await app.axe('merge-view')
    await app.keyboard('merge-view')

    await buttonByText(app, 'Mark resolved')
    await waitFor(async () => (await statusTexts(app)).includes('Resolved app.js.'), 10000, 'the resolved note')
    assert.equal(staged(dir, 'app.js').toString('utf8'), want)
    // The next conflicted file opens: the binary one, with only its two buttons.
    await shown(app, '.merge-whole', 'the whole-file panel')
    assert.equal(await text(app, '.merge-file'), 'logo.bin')
  })

  it('takes one side of the binary file whole, keeps CRLF in the text one, and commits the merge', async () => {
    assert.equal(await text(app, '.merge-whole p'), "A binary file: there are no lines to pick. Take one side's version whole.")
    assert.deepEqual(await js(app, "return [...document.querySelectorAll('.merge-whole button')].map((b) => b.textContent.trim())"), [
      "Take main's version",
      "Take topic's version",
    ])
    await app.axe('merge-whole-file')
    await buttonByText(app, "Take main's version")
    await waitFor(() => js(app, "return document.querySelector('.merge-file')?.textContent === 'notes.txt' && !!document.querySelector('#merge-status-1')"), 10000, 'notes.txt')
    assert.deepEqual([...staged(dir, 'logo.bin')], [0x89, 0, 5, 5])

    // Marking resolved with the conflict open asks first; forcing writes git's markers.
    await buttonByText(app, 'Mark resolved')
    await shown(app, '#merge-warn', 'the warning')
    assert.equal(await text(app, '#merge-warn span'), "1 conflict is still open. Open conflicts are written with git's conflict markers.")
    await buttonByText(app, 'Keep editing')
    assert.ok(await box(app, 'theirs', 1))
    await waitFor(async () => (await bar(app, 1)) === 'Conflict 1: topic', 5000, 'theirs picked')
    await buttonByText(app, 'Mark resolved')
    await waitFor(() => js(app, "return !document.querySelector('.merge-view')"), 10000, 'the editor closed')
    assert.equal(staged(dir, 'notes.txt').toString('latin1'), 'one\r\ntwo topic\r\nthree\r\n')
    assert.match(await text(app, '#merge-banner'), /all resolved: commit to finish it\./)

    await waitFor(
      () => js(app, "const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Commit merge' && !b.disabled); b?.click(); return !!b"),
      10000,
      'Commit merge',
    )
    await waitFor(() => git(dir, 'rev-list', '--parents', '-1', 'HEAD').split(' ').length === 3, 10000, 'the merge commit')
    assert.equal(git(dir, 'rev-parse', 'HEAD^2'), git(dir, 'rev-parse', 'topic'))
  })

  it('writes the named screenshots of the layouts with base and of the whole-file panel', async () => {
    // A fresh conflict for the pictures.
    git(dir, 'reset', '-q', '--hard', mainWork)
    try {
      git(dir, 'merge', '-q', 'topic')
    } catch {
      // stopped with conflicts
    }
    const files = await captureScreens(app, mergeScreens.map((s) => s.name))
    for (const f of files) assert.ok(fs.statSync(f).size > 5000, f)
  })

  it('scrolls the panes together and moves a boundary by the pointer, each share kept at 0.08 or more', async () => {
    await openConflictEditor(app, { preset: 'stacked', showBase: true, linkedScroll: true })
    // Every pane laid out with room to scroll, or a busy machine scrolls one before the others can follow.
    await waitFor(
      () => js(app, "const s = [...document.querySelectorAll('.cm-scroller')]; return s.length === 4 && s.every((e) => e.scrollHeight - e.clientHeight >= 40)"),
      5000,
      'four panes with room to scroll',
    )
    // The opening's own alignment lets the panes follow again only a frame later.
    await app.driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done))')
    await js(app, "document.querySelector('.pane-ours .cm-scroller').scrollTop = 40")
    await waitFor(() => js(app, "return [...document.querySelectorAll('.cm-scroller')].map((s) => s.scrollTop).join() === '40,40,40,40'"), 5000, 'the panes scrolled together')

    await js(app, "[...document.querySelectorAll('.merge-presets button')].find((b) => b.textContent.trim() === 'Classic').click()")
    const split = await app.driver.findElement({ css: '#merge-split-col-0' })
    const { width, gridWidth } = await js(app, "return { width: document.querySelector('#merge-split-col-0').getBoundingClientRect().width, gridWidth: document.querySelector('.merge-grid').getBoundingClientRect().width }")
    assert.equal(width, 6)
    await app.driver.actions().move({ origin: split }).press().move({ origin: split, x: 60, y: 0 }).release().perform()
    const stored = await js(app, "return JSON.parse(localStorage.getItem('tavrin:merge-view')).sizes['classic:base']")
    assert.ok(Math.abs(stored.cols[0] - (1 / 3 + 60 / gridWidth)) < 0.01, JSON.stringify(stored))
    assert.ok(Math.abs(stored.cols.reduce((a, b) => a + b, 0) - 1) < 1e-9)
    // Far past its neighbour, the boundary stops with the neighbour at the minimum share.
    await app.driver.actions().move({ origin: split }).press().move({ origin: split, x: Math.round(gridWidth), y: 0 }).release().perform()
    const far = await js(app, "return JSON.parse(localStorage.getItem('tavrin:merge-view')).sizes['classic:base'].cols")
    assert.ok(Math.abs(far[1] - 0.08) < 1e-9, JSON.stringify(far))
    await app.driver.actions().doubleClick(split).perform()
    assert.equal(await js(app, "return JSON.parse(localStorage.getItem('tavrin:merge-view')).sizes['classic:base'] ?? null"), null)
  })
})
