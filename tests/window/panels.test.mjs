// The repository screen's side columns in the real window, on a repository
// with a bare origin: the branch rows against it, a checkout from a remote-only
// branch, a branch deleted on the server, staging, a diff, a commit, an ignore
// rule for this machine and a stash that cannot be popped over changes.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { addRepositories, reload } from './screens.mjs'
import { bareRemote, git, makeRepo } from './fixtures.mjs'

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const shown = (app, css, what = css, ms = 10000) => waitFor(() => js(app, 'return !!document.querySelector(arguments[0])', css), ms, what)
const statusTexts = (app) => js(app, "return [...document.querySelectorAll('.status-log .status-text')].map((e) => e.textContent)")
const rowText = (app, branch) => js(app, `return document.querySelector('.branch-row[data-branch="' + arguments[0] + '"]')?.textContent ?? null`, branch)

// Reads the repository again and shows the working changes.
async function openChanges(app) {
  await js(app, "document.querySelector('button[title=\"Re-read the repository from disk\"]').click()")
  await waitFor(() => js(app, "document.querySelector('.wip-row')?.click(); return !!document.querySelector('.working-changes')"), 10000, 'the working changes')
}

// Right-clicks the first element matching `css` and answers the menu's items.
async function contextMenu(app, css) {
  await js(
    app,
    `const el = document.querySelector(arguments[0]); const r = el.getBoundingClientRect()
     el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 5 }))`,
    css,
  )
  await shown(app, '.menu [role=menuitem]', 'the menu')
  return JSON.parse(
    await js(
      app,
      `return JSON.stringify([...document.querySelectorAll('.menu [role=menuitem]')].map((b) => ({
         label: b.querySelector('.label')?.textContent.trim(), disabled: b.getAttribute('aria-disabled') === 'true', title: b.title })))`,
    ),
  )
}
// Clicks the `nth` menu item (of all menus open) with that label.
const pick = (app, label, nth = 0) =>
  js(
    app,
    `const b = [...document.querySelectorAll('.menu [role=menuitem]')].filter((b) => b.querySelector('.label')?.textContent.trim() === arguments[0])[arguments[1]]
     b?.click(); return !!b`,
    label,
    nth,
  )

// main two commits ahead of origin/main; feature/a in sync with its upstream;
// old and stale only on origin; a stash made on main.
function shopRepo(dir, origin) {
  makeRepo(dir)
  bareRemote(dir, origin)
  for (const b of ['feature/a', 'old', 'stale']) {
    git(dir, 'checkout', '-q', '-b', b, 'main')
    fs.writeFileSync(path.join(dir, `${b.replace('/', '-')}.txt`), `${b}\n`)
    git(dir, 'add', '.')
    git(dir, 'commit', '-q', '-m', `on ${b}`)
    git(dir, 'push', '-q', '-u', 'origin', b)
  }
  git(dir, 'checkout', '-q', 'main')
  git(dir, 'branch', '-q', '-D', 'old', 'stale')
  for (const n of [1, 2]) {
    fs.writeFileSync(path.join(dir, `ahead${n}.txt`), `${n}\n`)
    git(dir, 'add', '.')
    git(dir, 'commit', '-q', '-m', `ahead ${n}`)
  }
  fs.writeFileSync(path.join(dir, 'README.md'), 'stashed\n')
  git(dir, 'stash', 'push', '-q', '-m', 'wip readme')
  return dir
}

describe('the side columns', () => {
  let app
  let dir
  let origin

  before(async () => {
    app = await startApp()
    await app.mounted()
    dir = shopRepo(path.join(app.home, 'src', 'shop'), path.join(app.home, 'remotes', 'shop.git'))
    origin = path.join(app.home, 'remotes', 'shop.git')
    const [id] = await addRepositories(app, [dir])
    await reload(app, `#/repo/${id}`)
    await shown(app, '.branch-row[data-branch="main"]', 'the branch rows')
  })
  after(async () => {
    await app?.stop()
  })

  it('reads each branch against origin, feature/a inside its folder', async () => {
    await waitFor(async () => (await rowText(app, 'main'))?.includes('↑2'), 5000, 'main ↑2')
    assert.match(await rowText(app, 'feature/a'), /in sync/)
    assert.match(await rowText(app, 'old'), /remote only/)
    const folder = await js(app, "const f = document.querySelector('[data-key=\"refs:branches/feature\"]'); return f ? f.textContent : null")
    assert.match(folder, /feature\/\s*1/)
    await app.axe('refs-panel')
    await app.keyboard('refs-panel')
  })

  it('double-clicking a remote-only branch makes a local branch tracking it', async () => {
    await js(app, `document.querySelector('.branch-row[data-branch="old"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`)
    await waitFor(async () => (await statusTexts(app)).some((t) => t.startsWith('Switched to a new branch old')), 10000, 'the checkout note')
    assert.equal(git(dir, 'rev-parse', '--abbrev-ref', 'old@{upstream}'), 'origin/old')
    await waitFor(async () => (await rowText(app, 'old'))?.includes('in sync'), 5000, 'old in sync')
  })

  it('marks a branch the server lost after Check remotes, and notes it', async () => {
    git(origin, 'branch', '-D', 'stale')
    await js(app, "document.querySelector('.remote-check').click()")
    await waitFor(async () => (await rowText(app, 'stale'))?.includes('deleted on server'), 15000, 'stale deleted on server')
    await waitFor(
      async () => (await statusTexts(app)).includes('Checked origin: 1 branch deleted on the server, marked in the branch list.'),
      5000,
      'the check note',
    )
  })

  it('stages a file, shows its staged diff and commits it as the profile’s author', async () => {
    fs.writeFileSync(path.join(dir, 'notes.txt'), 'first line\n')
    await openChanges(app)
    await shown(app, '.unstaged [data-path="notes.txt"]', 'notes.txt unstaged')
    await js(app, "document.querySelector('button[aria-label=\"Stage notes.txt\"]').click()")
    await shown(app, '.staged [data-path="notes.txt"]', 'notes.txt staged')
    await js(app, "document.querySelector('.staged [data-path=\"notes.txt\"]').click()")
    await waitFor(async () => (await js(app, "return document.querySelector('.diff')?.textContent ?? ''")).includes('+first line'), 5000, 'the diff')
    await app.axe('working-changes')
    await app.keyboard('working-changes')

    const field = await app.driver.findElement({ css: '.commit-box input.summary' })
    await field.sendKeys('Add notes')
    await js(app, "document.querySelector('.commit-box button[type=submit]').click()")
    await waitFor(() => git(dir, 'log', '-1', '--format=%s') === 'Add notes', 10000, 'the commit')
    assert.equal(git(dir, 'log', '-1', '--format=%an <%ae>'), 'Ada Tester <ada@example.com>')
    const id7 = git(dir, 'rev-parse', '--short=7', 'HEAD')
    await waitFor(async () => (await statusTexts(app)).includes(`Committed ${id7} "Add notes".`), 5000, 'the committed note')
    await shown(app, '.commit-detail .title', 'the new commit in the detail')
  })

  it('ignores a new file on this machine only, in .git/info/exclude', async () => {
    fs.writeFileSync(path.join(dir, 'scratch.log'), 'x\n')
    await openChanges(app)
    await shown(app, '.unstaged [data-path="scratch.log"]', 'scratch.log unstaged')
    const items = await contextMenu(app, '.unstaged [data-path="scratch.log"]')
    assert.ok(items.some((i) => i.label === 'Ignore'))
    await pick(app, 'Ignore')
    await waitFor(
      () => js(app, "return [...document.querySelectorAll('.menu .label')].filter((l) => l.textContent === 'This file (/scratch.log)').length === 2"),
      5000,
      'the ignore submenu',
    )
    assert.ok(await pick(app, 'This file (/scratch.log)', 1))
    await waitFor(() => fs.readFileSync(path.join(dir, '.git/info/exclude'), 'utf8').includes('/scratch.log\n'), 5000, 'the exclude line')
    assert.ok(!fs.existsSync(path.join(dir, '.gitignore')))
  })

  it('offers no pop of a stash while there are changes, saying why', async () => {
    fs.writeFileSync(path.join(dir, 'dirty.txt'), 'x\n')
    await js(app, "document.querySelector('button[title=\"Re-read the repository from disk\"]').click()")
    await shown(app, '.stash-row', 'the stash row')
    await waitFor(() => js(app, "return !!document.querySelector('.unstaged [data-path=\"dirty.txt\"]') || document.querySelectorAll('.wip-row').length > 0"), 5000, 'the changes')
    const items = await contextMenu(app, '.stash-row')
    const pop = items.find((i) => i.label === 'Pop (apply and drop)')
    assert.deepEqual(pop, { label: 'Pop (apply and drop)', disabled: true, title: 'Commit, stash or discard your changes first' })
    await js(app, "document.querySelector('.backdrop')?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))")
  })
})
