// The Library screen in the real window: the empty state to a first profile,
// folders added and their chips, Fetch all and Pull all over bare remotes and
// the status log (clones, moves, worktrees and questions: library_repos.test.mjs).
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { SCREENSHOTS, startApp, waitFor } from './harness.mjs'
import { addRepositories, reload, setAppearance } from './screens.mjs'
import { bareRemote, git, makeRepo } from './fixtures.mjs'
import { buttonByText, click, js, shown, text, texts, type } from './page.mjs'

describe('the library screen', () => {
  let app

  before(async () => {
    app = await startApp()
    await app.mounted()
  })
  after(async () => {
    await app?.stop()
  })

  it('goes from the empty state to a first profile with its identity, then lists an added folder with its chips', async () => {
    await shown(app, '.empty-state', 'the empty state')
    assert.equal(await text(app, '.empty-state h2'), 'Start with a profile')
    assert.equal(
      await text(app, '.empty-state p'),
      'A profile carries the SSH key and commit identity for one customer or persona; repositories are listed under it.',
    )
    assert.equal(await text(app, '.library-sidebar .none'), 'No profiles yet.')
    await app.axe('library-empty')
    await app.keyboard('library-empty')
    await app.screenshot('library-empty', SCREENSHOTS)

    await buttonByText(app, 'New profile')
    await shown(app, '.profile-form', 'the profile dialog')
    assert.equal(await text(app, '.modal h2'), 'New profile')
    await type(app, '.profile-form input[placeholder="e.g. Customer A"]', 'Acme')
    await click(app, '.profile-form [aria-label="Colour #cba6f7"]')
    await type(app, '.profile-form input[type=email]', ' ada@acme.test ')
    await type(app, '.profile-form fieldset input[type=text]', 'Ada Acme')
    await app.axe('profile')
    await app.screenshot('profile')
    await buttonByText(app, 'Create profile')
    await waitFor(() => js(app, "return !document.querySelector('.modal')"), 10000, 'the dialog to close')

    const lib = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'library.json'), 'utf8'))
    const profiles = lib.profiles ?? lib.Profiles
    assert.equal(profiles.length, 1)
    assert.equal(profiles[0].name, 'Acme')
    assert.equal(profiles[0].color, '#cba6f7')
    assert.equal(profiles[0].author_name, 'Ada Acme')
    assert.equal(profiles[0].author_email, 'ada@acme.test')

    // A folder with a change, one commit ahead of its remote.
    const repo = makeRepo(path.join(app.home, 'src', '<i>x<b>y'))
    bareRemote(repo, path.join(app.home, 'remotes', 'bold.git'))
    makeRepo(repo, [{ 'two.md': 'two\n' }])
    fs.writeFileSync(path.join(repo, 'README.md'), 'changed\n')

    await click(app, '.add-repository')
    await shown(app, '.add-repo-dialog', 'the add dialog')
    await app.axe('add-folder')
    await app.screenshot('add-folder')
    await type(app, '.add-repo-dialog input[placeholder="Path to a Git repository"]', repo)
    await click(app, '.add-repo-dialog button[type=submit]')
    await waitFor(() => js(app, "return !document.querySelector('.modal')"), 10000, 'the dialog to close')

    await shown(app, '.repo-row .chip-changes', 'the change chip')
    // A name with markup is text: nothing of it became an element.
    assert.equal(await text(app, '.repo-row .repo-name'), '<i>x<b>y')
    assert.equal(await js(app, "return document.querySelectorAll('.library b').length"), 0)
    const chips = await js(app, "return [...document.querySelectorAll('.repo-row .chip')].map((c) => [c.textContent.trim(), c.title])")
    assert.deepEqual(chips, [
      ['1', '1 uncommitted change'],
      ['↑1', '1 commit to push on the checked-out branch'],
      ['1', '1 branch with unpushed commits'],
    ])
    assert.equal(await js(app, "return document.querySelector('.repo-branch').title"), 'On main')
    assert.deepEqual(await texts(app, '.library-sidebar .count'), ['1', '1', '1'])
    await app.axe('library-tree')
    await app.keyboard('library-tree')
    await app.screenshot('library-tree')
  })

  it('shortens the toolbar to its icons when the help pane takes the room, and never wraps a button', async () => {
    const toolbar = () =>
      js(app, `return JSON.stringify([...document.querySelectorAll('.library .toolbar button')].map((b) =>
        [b.getAttribute('aria-label') ?? b.innerText.trim(), b.innerText.trim(), Math.round(b.getBoundingClientRect().height)]))`)
    const wide = JSON.parse(await toolbar())
    assert.deepEqual(wide.map(([, label]) => label), ['Fetch all', 'Pull all…', 'Add repository'])
    await js(app, "document.querySelector('header button[title^=\"Help\"]').click()")
    await waitFor(() => js(app, "return !!document.querySelector('.help-pane')"), 5000, 'the help pane')
    // The pane loads on first use; the toolbar measures its room once the pane stands.
    let narrow = null
    await waitFor(async () => {
      narrow = JSON.parse(await toolbar())
      return narrow[2]?.[1] === 'Add'
    }, 5000, 'the toolbar to shorten').catch(() => {})
    assert.deepEqual(narrow.map(([name, label]) => [name, label]), [
      ['Fetch all', ''],
      ['Pull all', ''],
      ['Add', 'Add'],
    ])
    for (const [name, , height] of [...wide, ...narrow]) assert.ok(height <= 30, `${name} wraps: ${height} px`)
    await js(app, "document.querySelector('header button[title^=\"Close Help\"]').click()")
  })
})

// A clone of a fresh bare remote at `dir`, with one more commit pushed there by someone else when `news`.
function clonedRepo(root, name, { news = false, local = false } = {}) {
  const seed = makeRepo(path.join(root, 'seed', name))
  const bare = bareRemote(seed, path.join(root, 'remotes', `${name}.git`))
  const dir = path.join(root, 'src', name)
  git(root, 'clone', '-q', bare, dir)
  if (news) {
    makeRepo(seed, [{ 'news.md': `${name}\n` }])
    git(seed, 'push', '-q', 'origin', 'main')
  }
  if (local) makeRepo(dir, [{ 'mine.md': 'mine\n' }])
  return dir
}

describe('Fetch all, Pull all and the status log', () => {
  let app
  let root

  before(async () => {
    app = await startApp()
    await app.mounted()
    root = app.home
    const work = (await app.call('create_profile', { name: 'Work', color: '#a6e3a1' })).profiles.at(-1)
    const dirs = {
      news: clonedRepo(root, 'news', { news: true }),
      quiet: clonedRepo(root, 'quiet'),
      diverged: clonedRepo(root, 'diverged', { news: true, local: true }),
      detached: clonedRepo(root, 'detached'),
      broken: makeRepo(path.join(root, 'src', 'broken')),
    }
    git(dirs.detached, 'checkout', '-q', '--detach')
    git(dirs.broken, 'remote', 'add', 'origin', path.join(root, 'remotes', 'nowhere.git'))
    for (const dir of Object.values(dirs)) await app.call('add_repository', { profileId: work.id, projectId: null, path: dir })
    await reload(app)
    await shown(app, '.repo-row .repo-branch svg', 'the rows')
  })
  after(async () => {
    await app?.stop()
  })

  const rowChips = (app) =>
    js(app, `return Object.fromEntries([...document.querySelectorAll('.repo-row')].map((r) =>
      [r.querySelector('.repo-name').textContent, [...r.querySelectorAll('.chip-fetch')].map((c) => c.textContent.trim())]))`)

  it('fetches everything shown: chips for news, nothing new and a failure, log lines for the news and the failure only', async () => {
    await click(app, '.status-tools [title="Everything, in every repository"]')
    await click(app, '.fetch-all')
    await waitFor(async () => (await js(app, "return document.querySelectorAll('.chip-fetch:not(.tone-busy)').length")) === 6, 20000, 'every fetch')
    assert.deepEqual(await rowChips(app), {
      news: ['+1 new commit'],
      quiet: ['up to date'],
      diverged: ['+1 new commit'],
      detached: ['up to date'],
      broken: ['fetch failed'],
    })
    assert.equal(await text(app, '.profile-head .chip-fetch'), '+2 new commits · 1 failed')
    assert.match(await js(app, "return document.querySelector('.profile-head .chip-fetch').title"), /^broken: /)
    // The news now shows as commits to pull.
    assert.equal(await js(app, "return [...document.querySelectorAll('.repo-row')].find((r) => r.textContent.includes('news')).querySelector('.chip-behind')?.textContent.trim()"), '↓1')

    await waitFor(async () => (await js(app, "return document.querySelectorAll('.status-line').length")) === 3, 10000, 'three log lines')
    const lines = await js(app, "return [...document.querySelectorAll('.status-line')].map((l) => [l.dataset.kind, l.querySelector('.status-repo').textContent.trim()])")
    assert.deepEqual(lines.map((l) => l[1]).sort(), ['broken', 'diverged', 'news'])
    assert.deepEqual(lines.find((l) => l[1] === 'broken')[0], 'error')
    await click(app, '.status-expand')
    await app.screenshot('log-expanded')
  })

  it('pulls many: the behind one moves, the diverged and detached ones cannot be ticked', async () => {
    await click(app, '.pull-all')
    await shown(app, '.pull-all .pull-row', 'the Pull all rows')
    const rows = await js(app, "return [...document.querySelectorAll('.pull-row')].map((r) => [r.querySelector('.repo-name').textContent, !r.querySelector('input').disabled, r.querySelector('.pull-note').textContent])")
    assert.deepEqual(rows, [
      ['news', true, 'main: 1 behind origin/main'],
      ['quiet', true, 'main: up to date with origin/main as last fetched'],
      ['diverged', false, 'diverged from origin/main (1 here, 1 there): needs a merge'],
      ['detached', false, 'detached HEAD: no branch to pull'],
      ['broken', false, "main doesn't track anything"],
    ])
    assert.equal(await text(app, '.pull-summary .muted'), '2 of 2 that can be pulled')
    await app.axe('pull-all')
    await app.keyboard('pull-all')
    await app.screenshot('pull-all')
    await buttonByText(app, 'Pull 2 repositories')
    await waitFor(async () => (await js(app, "return document.querySelectorAll('.pull-result').length")) === 2 && !(await js(app, "return [...document.querySelectorAll('.pull-result')].some((r) => /^Waiting|^Starting|…$/.test(r.textContent.trim()))")), 20000, 'both pulls')
    assert.equal(await text(app, '.pull-actions, .modal .buttons button'), 'Close')
    const news = path.join(root, 'src', 'news')
    assert.equal(git(news, 'rev-parse', 'HEAD'), git(news, 'rev-parse', 'origin/main'))
    await buttonByText(app, 'Close')
  })

  it('copies a command to the clipboard and says so for 1,200 ms', async () => {
    await js(app, "document.querySelector('.status-command .copy').click()")
    await waitFor(() => js(app, "return document.querySelector('.status-command .copy').title === 'Copied'"), 3000, 'Copied')
    const want = await text(app, '.status-command code')
    assert.equal(await waitFor(async () => ((await app.clipboard()) === want ? want : null), 5000, 'the clipboard'), want)
    await waitFor(() => js(app, "return document.querySelector('.status-command .copy').title === 'Copy the command'"), 3000, 'the tooltip back')
  })

  it('keeps the log collapsed to two results, resizes within its limits, reads older lines and clears All', async () => {
    // Start collapsed on the All tab.
    await js(app, "localStorage.setItem('tavrin:status-log', JSON.stringify({ expanded: false, height: 180, tab: 'all' }))")
    await reload(app)
    await shown(app, '.status-line', 'the log lines')
    assert.equal(await js(app, "return document.querySelector('.status-view').getBoundingClientRect().height"), 80)
    assert.equal(await js(app, "return document.querySelector('.status-expand').title"), 'Show the whole log')
    await app.screenshot('log-collapsed')

    // Pointer events as the grip gets them, also past the window's edges.
    const drag = (dy) =>
      js(app, `const g = document.querySelector('.status-grip'); const y = g.getBoundingClientRect().top + 3;
        const at = (type, cy, target) => target.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientY: cy }));
        at('pointerdown', y, g); at('pointermove', y + arguments[0], window); at('pointerup', y + arguments[0], window);`, dy)
    await drag(-2)
    assert.equal(await js(app, "return document.querySelector('.status-log').classList.contains('expanded')"), false)
    await drag(-2000)
    const inner = await js(app, 'return window.innerHeight')
    const stored = JSON.parse(await js(app, "return localStorage.getItem('tavrin:status-log')"))
    assert.equal(stored.expanded, true)
    assert.ok(Math.abs(stored.height - Math.floor(0.7 * inner)) <= 1, `${stored.height} against ${inner}`)
    await drag(2000)
    assert.equal(JSON.parse(await js(app, "return localStorage.getItem('tavrin:status-log')")).height, 80)

    // 310 more lines: the first page shows 300 and offers older ones.
    const repoId = (await app.call('get_library')).repos[0].id
    for (let i = 0; i < 310; i++) await app.call('log_append', { repoId, kind: 'info', text: `line ${i}`, commands: [] })
    await reload(app)
    await shown(app, '.status-older', 'Show older')
    const before = await js(app, "return document.querySelectorAll('.status-line').length")
    assert.equal(before, 300)
    await click(app, '.status-older')
    await waitFor(async () => (await js(app, "return document.querySelectorAll('.status-line').length")) > 300, 5000, 'older lines')

    await click(app, '.status-clear')
    await shown(app, '.status-empty', 'the empty log')
    assert.equal(await text(app, '.status-empty'), 'What happens in any repository is reported here.')
    assert.deepEqual((await app.call('log_read', { scope: 'all', repoId: null, before: null, limit: 300 })).entries, [])
  })
})

describe('a library longer than the window', () => {
  const COUNT = 40
  let app

  before(async () => {
    app = await startApp()
    await app.mounted()
    const dirs = Array.from({ length: COUNT }, (_, i) => makeRepo(path.join(app.home, 'src', `r${String(i).padStart(2, '0')}`)))
    await addRepositories(app, dirs)
    await reload(app)
  })
  after(async () => {
    await app?.stop()
  })

  // At each scale the page's pixels take a different share of the window.
  for (const scale of [100, 80, 150]) it(`fills the view in its first frame and draws the rows below it once that frame is out, at ${scale}%`, async () => {
    await setAppearance(app, { theme: 'dark', scale, accent: 'blue' })
    // The Library mounted again from another screen, read at the first frame that shows it.
    const first = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1]
      location.hash = '#/settings'
      const frame = (ready, then) => requestAnimationFrame(() => (ready() ? then() : frame(ready, then)))
      frame(
        () => document.querySelector('[data-screen="settings"]'),
        () => {
          location.hash = '#/'
          frame(
            () => document.querySelector('.library-list'),
            () => {
              const rows = [...document.querySelectorAll('.repo-row')]
              done({
                rows: rows.length,
                lastBottom: rows.at(-1).getBoundingClientRect().bottom,
                viewBottom: document.querySelector('.tree-area').getBoundingClientRect().bottom,
              })
            },
          )
        },
      )`)
    assert.ok(first.rows < COUNT, `${first.rows} rows in the first frame`)
    assert.ok(first.lastBottom >= first.viewBottom, JSON.stringify(first))
    await waitFor(() => js(app, `return document.querySelectorAll('.repo-row').length === ${COUNT}`), 5000, 'every row')
    const names = Array.from({ length: COUNT }, (_, i) => `r${String(i).padStart(2, '0')}`)
    assert.deepEqual(await texts(app, '.repo-row .repo-name'), names)
  })
})
