// The Library screen in the real window: the empty state to a first profile,
// folders added and their chips, Fetch all and Pull all over bare remotes,
// questions of locked keys, clones, moves, worktrees and the status log.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { SCREENSHOTS, startApp, waitFor } from './harness.mjs'
import { reload } from './screens.mjs'
import { bareRemote, git, makeRepo, startSshd } from './fixtures.mjs'

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const click = (app, css) => js(app, `document.querySelector(arguments[0]).click()`, css)
const text = (app, css) => js(app, `return document.querySelector(arguments[0])?.textContent.trim() ?? null`, css)
const texts = (app, css) => js(app, `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`, css)
const shown = (app, css, what = css) => waitFor(() => js(app, 'return !!document.querySelector(arguments[0])', css), 10000, what)
// Types into a field the way the user does, so the page's own handlers run.
async function type(app, css, value) {
  const el = await app.driver.findElement({ css })
  await el.clear()
  await el.sendKeys(value)
}
const buttonByText = (app, label) =>
  js(app, `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]); b?.click(); return !!b`, label)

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
    const narrow = JSON.parse(await toolbar())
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

describe('adding, cloning, moving and worktrees', () => {
  let app
  let work
  let home

  before(async () => {
    app = await startApp()
    await app.mounted()
    work = (await app.call('create_profile', { name: 'Work', color: '#a6e3a1' })).profiles.at(-1)
    home = (await app.call('create_profile', { name: 'Home', color: '#fab387' })).profiles.at(-1)
    await app.call('create_project', { profileId: work.id, name: 'Billing' })
    await reload(app)
  })
  after(async () => {
    await app?.stop()
  })

  it('clones into the suggested folder, lists the clone where it was asked and opens it', async () => {
    const seed = makeRepo(path.join(app.home, 'seed', 'shop'))
    const bare = bareRemote(seed, path.join(app.home, 'remotes', 'shop.git'))
    await click(app, '.add-repository')
    await shown(app, '.add-repo-dialog', 'the add dialog')
    await buttonByText(app, 'From URL')
    await type(app, '.add-repo-dialog input[placeholder^="git@"]', bare)
    const into = await waitFor(() => js(app, "return document.querySelector('.add-repo-dialog input[placeholder=\"Folder to clone into\"]').value"), 5000, 'the suggestion')
    assert.ok(into.startsWith(app.home + path.sep), into)
    assert.deepEqual(await js(app, "return [...document.querySelectorAll('.add-repo-dialog select option')].map((o) => o.textContent)"), ['Work', 'Work › Billing', 'Home'])
    await app.axe('add-url')
    await app.keyboard('add-url')
    await app.screenshot('add-url')
    await buttonByText(app, 'Clone')
    await waitFor(() => js(app, "return location.hash.startsWith('#/repo/')"), 20000, 'the clone to open')
    const lib = await app.call('get_library')
    const cloned = lib.repos.find((r) => r.path === into)
    assert.ok(cloned, JSON.stringify(lib.repos))
    assert.equal(await js(app, 'return location.hash'), `#/repo/${cloned.id}`)
    assert.equal(git(into, 'rev-parse', 'HEAD'), git(bare, 'rev-parse', 'main'))
    await reload(app, '#/')
  })

  it('trusts a folder owned by another user and then adds it', async (t) => {
    if (process.getuid?.() !== 0) {
      t.skip('needs root to give a folder to another user')
      return
    }
    const dir = makeRepo(path.join(app.home, 'theirs', 'shared'))
    for (const p of [path.dirname(dir), dir]) fs.chownSync(p, 65534, 65534)
    git(app.home, 'init', '-q', dir) // still a repository; only its owner changed
    fs.chownSync(path.join(dir, '.git'), 65534, 65534)
    await click(app, '.add-repository')
    await shown(app, '.add-repo-dialog', 'the add dialog')
    await buttonByText(app, 'From folder')
    await type(app, '.add-repo-dialog input[placeholder="Path to a Git repository"]', dir)
    await click(app, '.add-repo-dialog button[type=submit]')
    await shown(app, '.trust-folder', 'the trust offer')
    assert.equal(
      await text(app, '.trust-folder'),
      'It belongs to another user: git opens it only once you trust it. Trust this folder (Settings › Git settings › Trusted folders)',
    )
    await app.axe('trust-folder')
    await app.screenshot('trust-folder', SCREENSHOTS)
    await buttonByText(app, 'Trust this folder')
    await waitFor(() => js(app, "return !document.querySelector('.modal')"), 10000, 'the dialog to close')
    assert.ok((await app.call('get_library')).repos.some((r) => r.path === dir))
  })

  it('moves a repository to another profile by dragging it onto the sidebar', async () => {
    const dir = makeRepo(path.join(app.home, 'src', 'mover'))
    const repoId = (await app.call('add_repository', { profileId: work.id, projectId: null, path: dir })).repos.at(-1).id
    await reload(app)
    await shown(app, `.repo-row[data-repo-id="${repoId}"]`, 'the row')
    // The engine's drag and drop as the page sees it: the same DataTransfer from start to drop.
    await js(app, `const dt = new DataTransfer();
      const row = document.querySelector('.repo-row[data-repo-id="' + arguments[0] + '"]');
      const target = [...document.querySelectorAll('.library-sidebar .nav-item')].find((b) => b.textContent.includes('Home'));
      row.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: dt }));
      target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
      target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      row.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: dt }));`, repoId)
    await waitFor(async () => (await app.call('get_library')).repos.find((r) => r.id === repoId).profile_id === home.id, 5000, 'the move')
    await waitFor(() => js(app, `return !!document.querySelector('section[aria-label="Home"] .repo-row[data-repo-id="${repoId}"]')`), 5000, 'the row under Home')
  })

  it('a stored scope of a deleted project shows all repositories', async () => {
    const gone = (await app.call('create_project', { profileId: home.id, name: 'Gone' })).projects.at(-1)
    await js(app, "localStorage.setItem('tavrin:library-scope', JSON.stringify({ kind: 'project', id: arguments[0] }))", gone.id)
    await reload(app)
    assert.equal(await text(app, '.toolbar h1'), 'Home › Gone')
    await app.call('delete_project', { projectId: gone.id })
    await reload(app)
    assert.equal(await text(app, '.toolbar h1'), 'All repositories')
    assert.deepEqual(await texts(app, '.profile-name'), ['Work', 'Home'])
  })

  it('removes a worktree with a change only with "Remove anyway"', async () => {
    const dir = makeRepo(path.join(app.home, 'src', 'trees'))
    const wt = path.join(app.home, 'src', 'trees-wt', 'topic')
    git(dir, 'worktree', 'add', '-q', '-b', 'topic', wt)
    fs.writeFileSync(path.join(wt, 'README.md'), 'edited\n')
    await app.call('add_repository', { profileId: work.id, projectId: null, path: dir })
    await reload(app)
    await shown(app, '.worktree-row', 'the worktree row')
    assert.equal(await text(app, '.worktree-row .repo-name'), 'topic')
    assert.equal(await js(app, "return document.querySelector('.worktree-row .chip').title"), '1 uncommitted change there')
    await click(app, '.worktree-row [aria-haspopup=menu]')
    await buttonByText(app, 'Remove worktree…')
    await shown(app, '.remove-worktree', 'the dialog')
    assert.equal(await text(app, '.modal h2'), 'Remove the worktree')
    assert.equal(
      await text(app, '.remove-worktree .message'),
      `Remove ${wt}? Its folder is deleted, files and all; the branch topic and its commits stay.`,
    )
    await app.axe('remove-worktree')
    await app.keyboard('remove-worktree')
    await app.screenshot('remove-worktree', SCREENSHOTS)
    await buttonByText(app, 'Remove')
    await waitFor(() => js(app, "return [...document.querySelectorAll('.modal button')].some((b) => b.textContent.trim() === 'Remove anyway')"), 5000, 'Remove anyway')
    assert.match(await text(app, '.remove-worktree .error'), /uncommitted change/)
    assert.ok(fs.existsSync(wt))
    await buttonByText(app, 'Remove anyway')
    await waitFor(() => js(app, "return !document.querySelector('.modal')"), 10000, 'the dialog to close')
    assert.equal(fs.existsSync(wt), false)
    assert.equal(git(dir, 'rev-parse', '--verify', 'topic').length, 40)
    await shown(app, '.repo-row', 'the tree')
    assert.equal(await js(app, "return document.querySelectorAll('.worktree-row').length"), 0)
  })

  it('passes axe and the keyboard in the project, repository settings and confirmation dialogs', async () => {
    await click(app, 'section[aria-label="Work"] .profile-head [aria-haspopup=menu]')
    await click(app, '.edit-profile')
    await shown(app, '.profile-form', 'the profile dialog')
    await app.keyboard('profile')
    await buttonByText(app, 'Cancel')
    await click(app, '.project-head [aria-haspopup=menu]')
    await click(app, '.edit-project')
    await shown(app, '.modal .auth-fields', 'the project dialog')
    assert.equal(await text(app, '.modal h2'), 'Edit project')
    await app.axe('project')
    await app.keyboard('project')
    await app.screenshot('project')
    await buttonByText(app, 'Cancel')
    await click(app, '.repo-row [aria-haspopup=menu]')
    await click(app, '.repo-auth')
    await shown(app, '.modal .auth-fields', 'the settings dialog')
    assert.match(await text(app, '.modal h2'), /^Settings for /)
    await app.axe('repo-settings')
    await app.keyboard('repo-settings')
    await app.screenshot('repo-settings')
    await buttonByText(app, 'Cancel')
    const name = await text(app, '.repo-row .repo-name')
    await click(app, '.repo-row [aria-haspopup=menu]')
    await click(app, '.remove-repo')
    await shown(app, '.modal .message', 'the confirmation')
    assert.equal(await text(app, '.modal h2'), 'Are you sure?')
    assert.equal(await text(app, '.modal .message'), `Remove “${name}” from the list? The folder on disk is untouched.`)
    await app.axe('confirm')
    await app.keyboard('confirm')
    await buttonByText(app, 'Cancel')
  })
})

describe('questions of a run over the loopback sshd', () => {
  let app
  let sshd

  before(async () => {
    sshd = await startSshd()
    app = await startApp()
    await app.mounted()
    const work = (await app.call('create_profile', { name: 'Work', color: '#a6e3a1' })).profiles.at(-1)
    await app.call('update_profile', {
      profileId: work.id,
      name: 'Work',
      color: '#a6e3a1',
      sshKeyPath: sshd.keys.locked,
      useAgent: false,
      authorName: null,
      authorEmail: null,
      alwaysMergeCommit: null,
    })
    for (const name of ['one', 'two']) {
      const dir = makeRepo(path.join(app.home, 'src', name))
      const bare = bareRemote(dir, path.join(app.home, 'remotes', `${name}.git`))
      git(dir, 'remote', 'set-url', 'origin', sshd.url(bare))
      await app.call('add_repository', { profileId: work.id, projectId: null, path: dir })
    }
    await reload(app)
    await shown(app, '.repo-row .repo-branch svg', 'the rows')
  })
  after(async () => {
    await app?.stop()
    await sshd?.stop()
  })

  it('trusts the new host from the strip, then asks the passphrase of the locked key once for both repositories', async () => {
    await click(app, '.fetch-all')
    await shown(app, '.prompt-strip .job-prompt', 'the host question')
    assert.match(await text(app, '.prompt-strip .line'), /^(one|two): trust 127\.0\.0\.1/)
    await app.axe('prompt-host')
    await app.screenshot('prompt-host', SCREENSHOTS)
    await buttonByText(app, 'Trust')

    await waitFor(() => js(app, "return !!document.querySelector('.prompt-strip input[type=password]')"), 15000, 'the passphrase question')
    assert.ok((await text(app, '.prompt-strip .line')).endsWith(`: passphrase for ${sshd.keys.locked}`))
    await app.axe('prompt-passphrase')
    await app.keyboard('prompt-passphrase')
    await app.screenshot('prompt-passphrase', SCREENSHOTS)
    await type(app, '.prompt-strip input[type=password]', sshd.keys.passphrase)
    await click(app, '.prompt-strip button[type=submit]')

    // Both fetch without another question.
    await waitFor(async () => (await js(app, "return document.querySelectorAll('.repo-row .chip-fetch:not(.tone-busy)').length")) === 2, 20000, 'both fetches')
    assert.deepEqual(await texts(app, '.repo-row .chip-fetch'), ['up to date', 'up to date'])
    assert.equal(await js(app, "return !!document.querySelector('.prompt-strip')"), false)
  })
  it('asks for the host typed before a changed host key is replaced', async () => {
    // A new server where the trusted one stood: same address, another host key.
    const port = sshd.port
    await sshd.stop()
    sshd = await startSshd({ port })
    const other = (await app.call('create_profile', { name: 'Other', color: '#f9e2af' })).profiles.at(-1)
    await app.call('update_profile', {
      profileId: other.id, name: 'Other', color: '#f9e2af', sshKeyPath: sshd.keys.plain, useAgent: false,
      authorName: null, authorEmail: null, alwaysMergeCommit: null,
    })
    const dir = makeRepo(path.join(app.home, 'src', 'three'))
    const bare = bareRemote(dir, path.join(app.home, 'remotes', 'three.git'))
    git(dir, 'remote', 'set-url', 'origin', sshd.url(bare))
    await app.call('add_repository', { profileId: other.id, projectId: null, path: dir })
    await reload(app)
    await shown(app, 'section[aria-label="Other"] .repo-row', 'the row')
    await click(app, 'section[aria-label="Other"] .repo-row [aria-label^="Fetch three"]')
    await shown(app, '.modal .job-prompt.changed', 'the changed key dialog')
    assert.equal(await text(app, '.modal h2'), "127.0.0.1's host key changed")
    const replace = () => js(app, "return [...document.querySelectorAll('.modal button')].find((b) => b.textContent.trim() === 'Replace the key').disabled")
    assert.equal(await replace(), true)
    await type(app, '.modal .type-host input', '127.0.0.')
    assert.equal(await replace(), true)
    await app.axe('host-changed')
    await app.screenshot('host-changed', SCREENSHOTS)
    await type(app, '.modal .type-host input', '127.0.0.1')
    assert.equal(await replace(), false)
    await buttonByText(app, 'Replace the key')
    await waitFor(() => js(app, "return document.querySelector('section[aria-label=\"Other\"] .repo-row .chip-fetch:not(.tone-busy)')?.textContent.trim() ?? null"), 20000, 'the fetch')
    assert.equal(await text(app, 'section[aria-label="Other"] .repo-row .chip-fetch'), 'up to date')
  })
})
