// Every kind of row's menu worked from the keyboard alone in the real window:
// Tab to the row, Shift+F10, the arrows and Enter, and the dialog's buttons by
// Tab; what the menus did is read back from the repository with git.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { addRepositories, captureScreens, reload, seedLibrary } from './screens.mjs'
import { bareRemote, git, makeRepo } from './fixtures.mjs'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Key } = require('selenium-webdriver')

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const keys = (app, ...k) => app.driver.actions().sendKeys(...k).perform()
const shiftF10 = (app) => app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform()
const focused = (app) =>
  js(app, "const e = document.activeElement; return e ? (e.querySelector?.('.label')?.textContent ?? e.textContent).trim() : null")
const focusedIs = (app, css) => js(app, 'return !!document.activeElement?.matches(arguments[0])', css)

// Presses Tab (Shift+Tab when `back`) until the focused element matches `css`.
async function tabTo(app, css, { back = false, max = 250 } = {}) {
  for (let i = 0; i < max; ++i) {
    if (await focusedIs(app, css)) return
    if (back) await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform()
    else await keys(app, Key.TAB)
  }
  throw new Error(`Tab never reaches ${css}`)
}

// The open menus, outermost first: their items' labels, the focused one marked "*".
const menus = (app) =>
  js(
    app,
    `return JSON.stringify([...document.querySelectorAll('[role=menu]')].filter((m) => getComputedStyle(m).visibility !== 'hidden')
       .map((m) => [...m.querySelectorAll('[role=menuitem]')].map((b) => (b === document.activeElement ? '*' : '') + (b.querySelector('.label') ?? b).textContent.trim())))`,
  ).then(JSON.parse)

// Opens the focused row's menu with Shift+F10 and waits for it: its box and
// the box of the row it came from.
async function openMenu(app) {
  const row = await js(app, 'const r = document.activeElement.getBoundingClientRect(); return [r.left, r.top, r.bottom]')
  await shiftF10(app)
  await waitFor(async () => (await menus(app)).length > 0 && (await focusedIs(app, '[role=menu] [role=menuitem]')), 5000, 'the menu')
  const box = await js(app, "const r = document.querySelector('[role=menu]').getBoundingClientRect(); return [r.left, r.top]")
  return { row, box }
}

// Moves down the deepest open menu until `label` has the focus.
async function arrowTo(app, label) {
  for (let i = 0; i < 30; ++i) {
    if ((await focused(app)) === label) return
    await keys(app, Key.ARROW_DOWN)
  }
  throw new Error(`no item ${label} in ${JSON.stringify(await menus(app))}`)
}

const selectedSummary = (app) => js(app, "return document.querySelector('.graph-row[aria-selected=true] .summary')?.textContent.trim() ?? null")

// Moves the graph's selection with `key` (the list has the focus) until `done`.
async function selectInGraph(app, done, key = Key.ARROW_DOWN) {
  for (let i = 0; i < 12; ++i) {
    if (await done()) return
    await keys(app, key)
  }
  if (!(await done())) throw new Error(`the graph's selection never got there: ${await selectedSummary(app)}`)
}

// Confirms the open dialog with its danger button, reached by Tab.
async function confirm(app) {
  await waitFor(() => js(app, "return !!document.querySelector('[role=dialog]')"), 5000, 'the dialog')
  await tabTo(app, '[role=dialog] button.danger, [role=dialog] button.primary')
  await keys(app, Key.ENTER)
  await waitFor(() => js(app, "return !document.querySelector('[role=dialog]')"), 10000, 'the dialog to close')
}

describe('menus from the keyboard on the library', () => {
  let app
  before(async () => {
    app = await startApp()
    await app.mounted()
    await seedLibrary(app)
    await waitFor(() => js(app, "return document.querySelectorAll('.repo-row').length === 4"), 10000, 'the tree')
  })
  after(async () => {
    await app?.stop()
  })

  it('opens a repository row’s and a profile row’s menu with Shift+F10, moves in it and removes a repository', async () => {
    const open = '.repo-row .open[title$="/tools"]'
    await tabTo(app, open)
    const { row, box } = await openMenu(app)
    // Under the row it came from, not at the window's corner.
    assert.ok(Math.abs(box[1] - row[2]) < 40 && box[0] > 100, JSON.stringify({ row, box }))
    assert.deepEqual(await menus(app), [['*Settings…', 'Remove from the library…']])
    await app.axe('library-row-menu')
    await keys(app, Key.ARROW_DOWN)
    assert.deepEqual(await menus(app), [['Settings…', '*Remove from the library…']])
    await keys(app, Key.ARROW_DOWN)
    assert.equal(await focused(app), 'Settings…', 'Down wraps round')
    await keys(app, Key.END)
    assert.equal(await focused(app), 'Remove from the library…')
    await keys(app, Key.ESCAPE)
    await waitFor(async () => (await menus(app)).length === 0, 5000, 'Escape to close it')
    assert.equal(await focusedIs(app, open), true, 'the focus is back on the row')

    // The profile's row: its fold button has the focus.
    await tabTo(app, '.profile-head .fold-toggle', { back: true })
    await openMenu(app)
    assert.deepEqual(await menus(app), [['*New project…', 'Edit profile…', 'Delete profile…']])
    await keys(app, Key.HOME)
    await keys(app, Key.ESCAPE)
    assert.equal(await focusedIs(app, '.profile-head .fold-toggle'), true)

    await tabTo(app, open)
    await openMenu(app)
    await arrowTo(app, 'Remove from the library…')
    await keys(app, Key.ENTER)
    await confirm(app)
    await waitFor(async () => !(await app.call('get_library')).repos.some((r) => r.name === 'tools'), 5000, 'tools removed')
    await waitFor(() => js(app, "return document.querySelectorAll('.repo-row').length === 3"), 5000, 'its row gone')
  })

  it('shows the focus ring on the search field', async () => {
    await tabTo(app, '.toolbar input[type=search]', { back: true })
    const ring = await js(app, "return getComputedStyle(document.querySelector('.toolbar .search')).outlineStyle")
    assert.notEqual(ring, 'none')
  })
})

// main pushed to origin; release (a branch and the tag v1.0 on one commit,
// not pushed), topic (with the tag v0.9) and doomed local only, old-tag on the
// first commit; two stashes, the older holding a file in a folder.
function keysRepo(dir, origin) {
  makeRepo(dir, [{ 'README.md': 'hello\n', 'docs/guide.md': '# Guide\n' }, { 'app.js': 'one\n' }])
  bareRemote(dir, origin)
  const g = (...args) => git(dir, ...args)
  g('tag', 'old-tag', 'main~1')
  g('branch', 'doomed', 'main~1')
  g('checkout', '-q', '-b', 'release')
  fs.writeFileSync(path.join(dir, 'release.txt'), '1.0\n')
  g('add', '.')
  g('commit', '-q', '-m', 'release work')
  g('tag', 'v1.0')
  g('checkout', '-q', '-b', 'topic', 'main')
  fs.writeFileSync(path.join(dir, 'topic.txt'), 'topic\n')
  g('add', '.')
  g('commit', '-q', '-m', 'topic work')
  g('tag', 'v0.9')
  g('checkout', '-q', 'main')
  fs.writeFileSync(path.join(dir, 'app.js'), 'one\nfirst stash\n')
  fs.writeFileSync(path.join(dir, 'docs/guide.md'), '# Guide\nmore\n')
  g('stash', 'push', '-q', '-m', 'first stash')
  fs.writeFileSync(path.join(dir, 'README.md'), 'hello\nsecond\n')
  g('stash', 'push', '-q', '-m', 'second stash')
  return dir
}

describe('menus from the keyboard on a repository', () => {
  let app
  let dir
  const g = (...args) => git(dir, ...args)
  const stashes = () => g('stash', 'list', '--format=%s').split('\n').filter(Boolean)
  const staged = () => g('diff', '--cached', '--name-only').split('\n').filter(Boolean)

  before(async () => {
    app = await startApp()
    await app.mounted()
    dir = keysRepo(path.join(app.home, 'src', 'keys'), path.join(app.home, 'remotes', 'keys.git'))
    const [id] = await addRepositories(app, [dir])
    await app.driver.executeScript("localStorage.setItem('tavrin:status-log', JSON.stringify({ expanded: false, height: 180, tab: 'repo' }))")
    await reload(app, `#/repo/${id}`)
    await waitFor(() => js(app, "return !!document.querySelector('.branch-row[data-branch=\"doomed\"]') && !!document.querySelector('.graph-row .node')"), 10000, 'the repository')
  })
  after(async () => {
    await app?.stop()
  })

  it('draws the header menu’s last item, New branch at HEAD…, like the branches above it', async () => {
    await tabTo(app, '#head-badge [data-menu-trigger]')
    await keys(app, Key.ENTER)
    await waitFor(() => focusedIs(app, '.row-menu [role=menuitem]'), 5000, 'the branch menu')
    const looks = JSON.parse(
      await js(
        app,
        `return JSON.stringify([...document.querySelectorAll('.row-menu [role=menuitem]')].map((b) => {
           const s = getComputedStyle(b)
           return [b.querySelector('.label').textContent.trim(), s.display, s.padding, s.gap, getComputedStyle(b.querySelector('.label')).flexGrow]
         }))`,
      ),
    )
    await keys(app, Key.ESCAPE)
    await waitFor(() => focusedIs(app, '#head-badge [data-menu-trigger]'), 5000, 'the focus back on the button')
    assert.equal(looks.at(-1)[0], 'New branch at HEAD…')
    assert.ok(looks.length > 2, JSON.stringify(looks))
    for (const [label, ...look] of looks) assert.deepEqual(look, ['flex', '5px 8px', '8px', '1'], label)
  })

  it('switches branch from the header’s menu and gives the focus back on Escape', async () => {
    await tabTo(app, '#head-badge [data-menu-trigger]')
    await keys(app, Key.ENTER)
    await waitFor(() => focusedIs(app, '.row-menu [role=menuitem]'), 5000, 'the branch menu')
    await keys(app, Key.ESCAPE)
    await waitFor(() => focusedIs(app, '#head-badge [data-menu-trigger]'), 5000, 'the focus back on the button')
    assert.deepEqual(await menus(app), [])
    await keys(app, Key.SPACE)
    await waitFor(() => focusedIs(app, '.row-menu [role=menuitem]'), 5000, 'the branch menu again')
    await arrowTo(app, 'topic')
    await keys(app, Key.ENTER)
    await waitFor(() => g('branch', '--show-current') === 'topic', 10000, 'topic checked out')
    await tabTo(app, '#head-badge [data-menu-trigger]')
    await keys(app, Key.ENTER)
    await waitFor(() => focusedIs(app, '.row-menu [role=menuitem]'), 5000, 'the branch menu')
    await arrowTo(app, 'main')
    await keys(app, Key.ENTER)
    await waitFor(() => g('branch', '--show-current') === 'main', 10000, 'main checked out')
  })

  it('deletes a branch and copies a tag’s name from their rows’ menus', async () => {
    await tabTo(app, '.branch-row[data-branch="doomed"]')
    const { row, box } = await openMenu(app)
    assert.ok(Math.abs(box[1] - row[2]) < 40 && box[0] >= row[0], JSON.stringify({ row, box }))
    assert.equal((await menus(app))[0][0], '*Check out doomed')
    await arrowTo(app, 'Delete doomed…')
    await keys(app, Key.ENTER)
    await confirm(app)
    await waitFor(() => g('branch', '--list', 'doomed') === '', 10000, 'doomed deleted')

    await tabTo(app, '.tag-row[data-tag="old-tag"]')
    await openMenu(app)
    await arrowTo(app, 'Copy')
    await keys(app, Key.ARROW_RIGHT)
    await waitFor(async () => (await menus(app)).length === 2, 5000, 'the Copy submenu')
    assert.deepEqual((await menus(app))[1], ['*Tag name'])
    await app.axe('tag-menu-copy')
    await keys(app, Key.ARROW_LEFT)
    await waitFor(async () => (await menus(app)).length === 1 && (await focused(app)) === 'Copy', 5000, 'Left back on Copy')
    await keys(app, Key.ARROW_RIGHT, Key.ENTER)
    await waitFor(async () => (await app.clipboard()) === 'old-tag', 5000, 'the tag name copied')
    assert.equal(await focusedIs(app, '.tag-row'), true, 'the focus back on the tag row')
  })

  it('drops a stash, deletes the kept ref it left and pops the other', async () => {
    await tabTo(app, '.stash-row[title*="second stash"]')
    await openMenu(app)
    assert.deepEqual((await menus(app))[0], ['*Pop (apply and drop)', 'Apply (keep it)', 'Drop…'])
    await keys(app, Key.END, Key.ENTER)
    await confirm(app)
    await waitFor(() => stashes().length === 1, 10000, 'the stash dropped')
    assert.match(stashes()[0], /first stash/)

    // The kept section opens from its heading; its row has the dropped stash.
    await tabTo(app, 'section.kept .heading .toggle')
    await keys(app, Key.ENTER)
    await waitFor(() => js(app, "return !!document.querySelector('.kept-row')"), 5000, 'the kept row')
    const refname = await js(app, "return document.querySelector('.kept-row').title.split(' — ')[0]")
    assert.match(g('for-each-ref', '--format=%(refname)', 'refs/tavrin/'), new RegExp(refname))
    await tabTo(app, '.kept-row')
    await openMenu(app)
    await arrowTo(app, 'Delete…')
    await keys(app, Key.ENTER)
    await confirm(app)
    await waitFor(() => !g('for-each-ref', '--format=%(refname)', 'refs/tavrin/').includes(refname), 10000, 'the kept ref deleted')

    await tabTo(app, '.stash-row', { back: true })
    await openMenu(app)
    await keys(app, Key.ENTER)
    await waitFor(() => stashes().length === 0, 10000, 'the stash popped')
    assert.equal(fs.readFileSync(path.join(dir, 'app.js'), 'utf8'), 'one\nfirst stash\n')
  })

  it('stages a file and a folder from their rows and unstages all from the working-changes row', async () => {
    // The list of commits: the working-changes row on top.
    await tabTo(app, '.graph-rows', { back: true })
    await selectInGraph(app, () => js(app, "return document.querySelector('#commit-wip')?.getAttribute('aria-selected') === 'true'"), Key.ARROW_UP)
    await waitFor(() => js(app, "return !!document.querySelector('.working-changes')"), 10000, 'the working changes')
    await waitFor(() => js(app, "return !!document.querySelector('.unstaged [data-path=\"app.js\"]') && !!document.querySelector('.unstaged .folder[data-key$=\"/docs\"]')"), 10000, 'the unstaged files')

    await tabTo(app, '.unstaged [data-path="app.js"]')
    await openMenu(app)
    assert.equal(await focused(app), 'Stage')
    await keys(app, Key.ENTER)
    await waitFor(() => staged().includes('app.js'), 10000, 'app.js staged')

    await tabTo(app, '.unstaged .folder[data-key$="/docs"]', { back: true })
    await openMenu(app)
    assert.equal(await focused(app), 'Stage docs/')
    await keys(app, Key.ENTER)
    await waitFor(() => staged().includes('docs/guide.md'), 10000, 'docs staged')

    await tabTo(app, '.graph-rows', { back: true })
    const { row, box } = await openMenu(app)
    assert.ok(box[1] >= row[1] && box[1] - row[2] < 40, JSON.stringify({ row, box }))
    await arrowTo(app, 'Unstage all')
    await keys(app, Key.ENTER)
    await waitFor(() => staged().length === 0, 10000, 'everything unstaged')
  })

  it('lists the branch and the tag of a commit under On this commit and deletes the branch from there', async () => {
    await tabTo(app, '.graph-rows', { back: true })
    // Down the list to the commit that carries release and v1.0.
    await selectInGraph(app, async () => (await selectedSummary(app)) === 'release work')
    await openMenu(app)
    await arrowTo(app, 'On this commit')
    await keys(app, Key.ARROW_RIGHT)
    await waitFor(async () => (await menus(app)).length === 2, 5000, 'the refs of the commit')
    const refs = (await menus(app))[1].map((l) => l.replace('*', ''))
    assert.deepEqual([...refs].sort(), ['release', 'v1.0'])
    // Each with the icon its kind has in the refs panel.
    const icons = await js(
      app,
      `const drawn = (css) => document.querySelector(css).innerHTML
       return [...document.querySelectorAll('[role=menu]')[1].querySelectorAll('[role=menuitem]')].map((b) =>
         b.querySelector('svg').innerHTML === drawn('.tag-row .name-col svg') ? 'tag' : b.querySelector('svg').innerHTML === drawn('#head-badge [data-menu-trigger] svg') ? 'branch' : '?')`,
    )
    assert.deepEqual(icons, refs.map((r) => (r === 'v1.0' ? 'tag' : 'branch')))
    await arrowTo(app, 'release')
    await keys(app, Key.ARROW_RIGHT)
    await waitFor(async () => (await menus(app)).length === 3, 5000, 'release’s own menu')
    assert.deepEqual(await menus(app).then((m) => m[2].map((l) => l.replace('*', '')).slice(0, 2)), ['Check out release', 'Pull release'])
    await arrowTo(app, 'Delete release…')
    await keys(app, Key.ENTER)
    await confirm(app)
    await waitFor(() => g('branch', '--list', 'release') === '', 10000, 'release deleted')
    assert.equal(g('tag', '--list', 'v1.0'), 'v1.0')
  })

  it('walks a commit’s chips with Left and Right and deletes a tag from its chip’s own menu', async () => {
    await tabTo(app, '.graph-rows', { back: true })
    // Up to the top, then down to the commit that carries topic and v0.9.
    const atTop = () =>
      js(app, "const s = document.querySelector('.graph-rows [aria-selected=true]'); return !!s && (s.id === 'commit-wip' || (s.dataset.index === '0' && !document.querySelector('#commit-wip')))")
    await selectInGraph(app, atTop, Key.ARROW_UP)
    await selectInGraph(app, async () => (await selectedSummary(app)) === 'topic work')
    assert.deepEqual(await js(app, "return [...document.querySelectorAll('.graph-row[aria-selected=true] .chip .chip-name')].map((c) => c.textContent)"), ['topic', 'v0.9'])
    // What the list points at (a chip's name, "row", or null), whether it shows
    // a ring, and whether it shows whole (a chip inside the narrow ref cell).
    const pointsAt = () =>
      js(
        app,
        `const id = document.querySelector('.graph-rows').getAttribute('aria-activedescendant')
         const el = id && document.getElementById(id)
         const ring = !!el && getComputedStyle(el).outlineStyle !== 'none' && parseFloat(getComputedStyle(el).outlineWidth) > 0
         const chip = el?.classList.contains('chip')
         const [c, k] = chip ? [el.closest('.refs-cell').getBoundingClientRect(), el.getBoundingClientRect()] : []
         const whole = !chip || (k.left >= c.left - 0.5 && k.right <= c.right + 0.5)
         return [chip ? el.querySelector('.chip-name').textContent : el?.classList.contains('graph-row') ? 'row' : null, ring, whole]`,
      )
    assert.deepEqual(await pointsAt(), ['row', true, true])
    for (const [key, to] of [[Key.ARROW_RIGHT, 'topic'], [Key.ARROW_RIGHT, 'v0.9'], [Key.ARROW_RIGHT, 'v0.9'], [Key.ARROW_LEFT, 'topic'], [Key.ARROW_LEFT, 'row'], [Key.ARROW_RIGHT, 'topic']]) {
      await keys(app, key)
      assert.deepEqual(await pointsAt(), [to, true, true], `${key === Key.ARROW_LEFT ? 'Left' : 'Right'} to ${to}`)
    }
    // Down leaves the chips; Up comes back to the row.
    await keys(app, Key.ARROW_DOWN)
    assert.notEqual(await selectedSummary(app), 'topic work')
    await keys(app, Key.ARROW_UP)
    assert.equal(await selectedSummary(app), 'topic work')
    assert.deepEqual(await pointsAt(), ['row', true, true])
    await keys(app, Key.ARROW_RIGHT, Key.ARROW_RIGHT)
    assert.deepEqual(await pointsAt(), ['v0.9', true, true])
    // Every control still shows a ring, the chip the list points at included.
    await app.keyboard('repo-chip-keyed')
    await tabTo(app, '.graph-rows', { back: true })
    assert.deepEqual(await pointsAt(), ['v0.9', true, true])

    const chip = await js(app, "const r = document.getElementById(document.activeElement.getAttribute('aria-activedescendant')).getBoundingClientRect(); return [r.left, r.bottom]")
    const { box } = await openMenu(app)
    // The tag's own menu, at its chip.
    const [items] = await menus(app)
    assert.equal(items[0], '*Check out (detached)')
    assert.ok(items.includes('Delete v0.9…') && !items.includes('Check out this commit (detached)'), JSON.stringify(items))
    assert.ok(Math.abs(box[1] - chip[1]) < 40 && Math.abs(box[0] - chip[0]) < 40, JSON.stringify({ chip, box }))
    await arrowTo(app, 'Delete v0.9…')
    await keys(app, Key.ENTER)
    await confirm(app)
    await waitFor(() => g('tag', '--list', 'v0.9') === '', 10000, 'v0.9 deleted')
    assert.equal(g('branch', '--list', 'topic').trim(), 'topic')
    // Its chip gone, the list points at the row again.
    await waitFor(async () => (await pointsAt())[0] === 'row', 10000, 'the row pointed at')
  })

  it('resets main from the commit menu’s submenu', async () => {
    const first = g('rev-parse', 'main~1')
    await tabTo(app, '.graph-rows', { back: true })
    await selectInGraph(app, async () => (await selectedSummary(app)) === 'commit 1')
    await openMenu(app)
    await arrowTo(app, 'Reset main here')
    await keys(app, Key.ENTER)
    await waitFor(async () => (await menus(app)).length === 2, 5000, 'the reset modes')
    assert.deepEqual((await menus(app))[1], ['*Soft: keep the changes staged', 'Mixed: keep the changes in the files', 'Hard: discard the changes…'])
    await keys(app, Key.ENTER)
    await confirm(app)
    await waitFor(() => g('rev-parse', 'main') === first, 10000, 'main reset')
    assert.ok(staged().includes('app.js'), 'a soft reset keeps the change staged')
  })
})
