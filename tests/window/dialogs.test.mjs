// The repository screen's dialogs in the real window, on a repository with a
// bare origin and a submodule: merges (a fast-forward made a merge commit, a
// conflicting one started), a deletion asked and cancelled then done, a
// discard, a new branch published, a checkout that stashes first, a stash, an
// alignment and a worktree. Each dialog is photographed as it opens.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { SCREENSHOTS, startApp, waitFor } from './harness.mjs'
import { reload } from './screens.mjs'
import { bareRemote, git, makeRepo } from './fixtures.mjs'

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const shown = (app, css, what = css, ms = 10000) => waitFor(() => js(app, 'return !!document.querySelector(arguments[0])', css), ms, what)
const statusTexts = (app) => js(app, "return [...document.querySelectorAll('.status-log .status-text')].map((e) => e.textContent)")
const noted = (app, test, what) => waitFor(async () => (await statusTexts(app)).some(test), 15000, what)
const dialogTitle = (app) => js(app, "return document.querySelector('[role=dialog] h2')?.textContent ?? null")
const dialogText = (app) => js(app, "return document.querySelector('[role=dialog]')?.textContent ?? ''")
const dialogGone = (app) => waitFor(async () => (await dialogTitle(app)) === null, 10000, 'the dialog to close')
const titled = (app, title) => waitFor(async () => (await dialogTitle(app)) === title, 10000, `the dialog "${title}"`)
// Presses the dialog's button with that label.
async function press(app, label) {
  const found = await js(
    app,
    "const b = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled); b?.click(); return !!b",
    label,
  )
  assert.ok(found, `the button ${label}`)
}
const photo = (app, name) => app.screenshot(name, SCREENSHOTS)

async function contextMenu(app, css) {
  await js(
    app,
    `const el = document.querySelector(arguments[0]); const r = el.getBoundingClientRect()
     el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 5 }))`,
    css,
  )
  await shown(app, '.menu [role=menuitem]', 'the menu')
}
async function pick(app, label) {
  const found = await js(
    app,
    `const b = [...document.querySelectorAll('.menu [role=menuitem]')].find((b) => b.querySelector('.label')?.textContent.trim() === arguments[0]); b?.click(); return !!b`,
    label,
  )
  assert.ok(found, `the menu item ${label}`)
}
const branchItem = async (app, branch, label) => {
  await contextMenu(app, `.branch-row[data-branch="${branch}"]`)
  await pick(app, label)
}
// The button is off while a read runs (one follows every job): a click then would be lost.
const reread = (app) =>
  waitFor(() => js(app, "const b = document.querySelector('button[title=\"Re-read the repository from disk\"]'); if (!b || b.disabled) return false; b.click(); return true"), 10000, 'the re-read button')

// lib: two commits, the older recorded as the submodule "sub"; .env ignored. Then on main:
// branches clash (changes shared.txt), lonely (one commit of its own), other
// (another README) and feature/x; main changes shared.txt, and ff is one commit
// ahead of main.
function yard(home) {
  const lib = makeRepo(path.join(home, 'src', 'lib'), [{ 'lib.txt': '1\n' }, { 'lib.txt': '2\n' }])
  const dir = makeRepo(path.join(home, 'src', 'yard'), [{ 'README.md': 'hello\n', 'shared.txt': 'base\n' }])
  bareRemote(dir, path.join(home, 'remotes', 'yard.git'))
  git(dir, '-c', 'protocol.file.allow=always', 'submodule', 'add', '-q', lib, 'sub')
  git(path.join(dir, 'sub'), 'checkout', '-q', 'HEAD~1')
  git(dir, 'add', '.')
  git(dir, 'commit', '-q', '-m', 'add sub')
  fs.writeFileSync(path.join(dir, '.env'), 'SECRET=1\n')
  fs.writeFileSync(path.join(dir, '.gitignore'), '.env\n')
  git(dir, 'add', '.gitignore')
  git(dir, 'commit', '-q', '-m', 'ignore .env')
  const branch = (name, file, contents) => {
    git(dir, 'checkout', '-q', '-b', name, 'main')
    if (file) {
      fs.writeFileSync(path.join(dir, file), contents)
      git(dir, 'add', file)
      git(dir, 'commit', '-q', '-m', `on ${name}`)
    }
  }
  branch('clash', 'shared.txt', 'theirs\n')
  branch('lonely', 'lonely.txt', 'x\n')
  branch('other', 'README.md', 'other\n')
  branch('feature/x')
  git(dir, 'checkout', '-q', 'main')
  fs.writeFileSync(path.join(dir, 'shared.txt'), 'ours\n')
  git(dir, 'commit', '-q', '-am', 'main side')
  git(dir, 'push', '-q', 'origin', 'main')
  branch('ff', 'ff.txt', 'ff\n')
  git(dir, 'checkout', '-q', 'main')
  return { dir, lib, origin: path.join(home, 'remotes', 'yard.git') }
}

// A profile whose merge default is always a merge commit, with the repository in it.
async function addWithMergeCommits(app, dir) {
  const r = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1]
     const api = window.__TAVRIN__.api.library
     ;(async () => {
       let lib = await api.createProfile('Work', '#a6e3a1')
       const p = lib.profiles.at(-1)
       await api.updateProfile({ ...p, authorName: 'Ada Tester', authorEmail: 'ada@example.com', alwaysMergeCommit: true })
       lib = await api.addRepository(p.id, null, arguments[0])
       return lib.repos.at(-1).id
     })().then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }))`,
    dir,
  )
  if (!r.ok) throw new Error(r.e)
  return r.v
}

describe('the repository dialogs', () => {
  let app
  let dir
  let lib
  let origin

  before(async () => {
    app = await startApp()
    await app.mounted()
    ;({ dir, lib, origin } = yard(app.home))
    const id = await addWithMergeCommits(app, dir)
    await app.driver.executeScript("localStorage.setItem('tavrin:status-log', JSON.stringify({ expanded: false, height: 180, tab: 'repo' }))")
    await reload(app, `#/repo/${id}`)
    await shown(app, '.branch-row[data-branch="ff"]', 'the branch rows')
  })
  after(async () => {
    await app?.stop()
  })

  it('makes a merge commit of a fast-forward when that is the default', async () => {
    await branchItem(app, 'ff', 'Merge ff into main')
    await titled(app, 'Merge ff into main')
    assert.equal(await js(app, "return document.querySelector('[role=dialog] input[name=fast-forward]').checked"), false)
    assert.match(await dialogText(app), /The default here, from the profile: always a merge commit\./)
    await photo(app, 'dialog-merge')
    await app.axe('merge-dialog')
    await app.keyboard('merge-dialog')
    await press(app, 'Merge')
    await dialogGone(app)
    await waitFor(() => git(dir, 'rev-list', '--parents', '-1', 'HEAD').split(' ').length === 3, 15000, 'a two-parent commit')
    assert.equal(git(dir, 'rev-parse', 'HEAD^2'), git(dir, 'rev-parse', 'ff'))
  })

  it('starts a conflicting merge when asked, leaving the file conflicted, then aborts it', async () => {
    await branchItem(app, 'clash', 'Merge clash into main')
    await titled(app, 'Merge clash with conflicts?')
    assert.match(await dialogText(app), /Merging clash into main conflicts in one file\./)
    await photo(app, 'dialog-merge-conflicts')
    await press(app, 'Start the merge')
    await dialogGone(app)
    await waitFor(() => git(dir, 'ls-files', '-u').includes('shared.txt'), 15000, 'shared.txt conflicted')
    await shown(app, '#merge-banner', 'the merge banner')
    await shown(app, '.working-changes', 'the working changes selected')

    await js(app, "document.querySelector('#merge-banner .abort-merge').click()")
    await titled(app, 'Abort merging clash?')
    await press(app, 'Abort merge')
    await waitFor(() => git(dir, 'status', '--porcelain') === '', 15000, 'the merge undone')
    assert.throws(() => git(dir, 'rev-parse', '-q', '--verify', 'MERGE_HEAD'))
  })

  it('says what deleting a branch loses, keeps it on Cancel and deletes it on confirming', async () => {
    await branchItem(app, 'lonely', 'Delete lonely…')
    await titled(app, 'Delete branch lonely')
    assert.match(await dialogText(app), /lonely has 1 commit on no other branch, tag or remote\./)
    await photo(app, 'dialog-confirm')
    await app.axe('confirm-dialog')
    await press(app, 'Cancel')
    await dialogGone(app)
    assert.equal(git(dir, 'branch', '--list', 'lonely'), 'lonely')

    await branchItem(app, 'lonely', 'Delete lonely…')
    await titled(app, 'Delete branch lonely')
    await press(app, 'Delete branch')
    await waitFor(() => git(dir, 'branch', '--list', 'lonely') === '', 15000, 'lonely deleted')
  })

  it('discards every change and names the ref that keeps a copy', async () => {
    fs.writeFileSync(path.join(dir, 'README.md'), 'changed\n')
    fs.writeFileSync(path.join(dir, 'scratch.txt'), 'new\n')
    git(dir, 'add', 'README.md')
    fs.writeFileSync(path.join(dir, 'README.md'), 'changed again\n')
    await reread(app)
    await waitFor(() => js(app, "document.querySelector('.wip-row')?.click(); return !!document.querySelector('.working-changes .unstaged')"), 10000, 'the changes')
    await js(app, "document.querySelector('button[title=\"Stage, stash or discard everything\"]').dispatchEvent(new MouseEvent('click', { bubbles: true }))")
    await shown(app, '.menu [role=menuitem]', 'the changes menu')
    await pick(app, 'Discard all changes…')
    await titled(app, 'Discard 2 changed files')
    const files = await js(app, "return [...document.querySelectorAll('[role=dialog] .files li')].map((l) => l.textContent)")
    assert.deepEqual(files.sort(), ['README.md', 'scratch.txt (new: deleted)'])
    await press(app, 'Discard')
    await waitFor(() => git(dir, 'status', '--porcelain') === '', 15000, 'a clean tree')
    await noted(app, (t) => /refs\/\S+/.test(t), 'the note naming the kept ref')
  })

  it('creates a branch, switches to it and publishes it to origin with its upstream', async () => {
    await js(app, "document.querySelector('button[aria-label=\"New branch at HEAD\"]').click()")
    await titled(app, 'New branch')
    assert.match(await js(app, "return document.querySelector('[role=dialog] .start').textContent"), /^At HEAD \(main\)/)
    assert.equal(await js(app, "return document.querySelector('[role=dialog] input[name=checkout]').checked"), true)
    await app.driver.findElement({ css: '[role=dialog] input[type=text]' }).sendKeys('topic')
    await photo(app, 'dialog-create-branch')
    await app.axe('create-dialog')
    await press(app, 'Create branch')
    await noted(app, (t) => t === 'Created branch topic and switched to it.', 'the created note')
    assert.equal(git(dir, 'rev-parse', '--abbrev-ref', 'HEAD'), 'topic')

    await waitFor(() => js(app, "const b = document.querySelector('.sync-push'); return !!b && !b.disabled"), 10000, 'the Push button')
    await js(app, "document.querySelector('.sync-push').click()")
    await titled(app, 'Publish topic')
    // The merge commit and ff's commit are on no remote yet.
    assert.match(await dialogText(app), /Creates origin\/topic on the server with 2 commits it doesn't have yet, and topic tracks it\./)
    await photo(app, 'dialog-publish')
    await app.axe('publish-dialog')
    await app.keyboard('publish-dialog')
    await press(app, 'Publish to origin')
    await waitFor(() => git(dir, 'ls-remote', origin, 'refs/heads/topic') !== '', 30000, 'topic on origin')
    await waitFor(() => {
      try {
        return git(dir, 'rev-parse', '--abbrev-ref', 'topic@{upstream}') === 'origin/topic'
      } catch {
        return false
      }
    }, 10000, 'the upstream set')
  })

  it('stashes the changes in the way of a checkout and switches', async () => {
    fs.writeFileSync(path.join(dir, 'README.md'), 'in the way\n')
    await reread(app)
    await waitFor(() => js(app, "return !!document.querySelector('.wip-row')"), 10000, 'the changes')
    await js(app, `document.querySelector('.branch-row[data-branch="other"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`)
    await titled(app, 'Stash and switch to other?')
    await photo(app, 'dialog-stash-and-switch')
    await press(app, 'Stash and switch')
    await waitFor(() => git(dir, 'rev-parse', '--abbrev-ref', 'HEAD') === 'other', 15000, 'other checked out')
    assert.equal(git(dir, 'stash', 'list').split('\n').length, 1)
    assert.match(git(dir, 'stash', 'list'), /Before switching to other/)
  })

  it('stashes from its dialog, untracked files included', async () => {
    fs.writeFileSync(path.join(dir, 'draft.txt'), 'draft\n')
    await reread(app)
    await waitFor(() => js(app, "const b = document.querySelector('button[aria-label=\"Stash the uncommitted changes\"]'); return !!b && !b.disabled"), 10000, 'the stash button')
    await js(app, "document.querySelector('button[aria-label=\"Stash the uncommitted changes\"]').click()")
    await titled(app, 'Stash changes')
    assert.equal(await js(app, "return document.querySelector('[role=dialog] input[name=untracked]').checked"), true)
    await app.driver.findElement({ css: '[role=dialog] input[type=text]' }).sendKeys('a draft')
    await photo(app, 'dialog-stash')
    await app.axe('stash-dialog')
    await app.keyboard('stash-dialog')
    await press(app, 'Stash')
    await waitFor(() => git(dir, 'stash', 'list').split('\n').length === 2, 15000, 'a second stash')
    assert.ok(!fs.existsSync(path.join(dir, 'draft.txt')))
  })

  it('aligns the submodule to a chosen commit without pushing', async () => {
    const newest = git(lib, 'rev-parse', 'HEAD')
    await js(app, "document.querySelector('.repo-header .align').click()")
    await titled(app, 'Align submodules')
    assert.equal(await js(app, "return document.querySelector('[role=dialog] button[type=submit]').title"), 'Pick a commit for at least one submodule.')
    await js(app, "document.querySelector('[role=dialog] .sub-row[data-path=\"sub\"] .picker').click()")
    await waitFor(
      () => js(app, "const o = [...document.querySelectorAll('[role=dialog] [role=option]')].find((b) => b.textContent.includes(arguments[0])); o?.click(); return !!o", newest.slice(0, 7)),
      10000,
      'the newest commit of sub',
    )
    await js(app, "const c = document.querySelector('[role=dialog] input[name=push]'); if (c.checked) c.click()")
    await waitFor(async () => (await dialogText(app)).includes('Align and commit'), 5000, 'the submit label')
    assert.match(await js(app, "return document.querySelector('[role=dialog] textarea').value"), /^Align submodules\n\nsub: [0-9a-f]{7} → [0-9a-f]{7}$/)
    await photo(app, 'dialog-align')
    await app.axe('align-dialog')
    await press(app, 'Align and commit')
    await waitFor(() => git(dir, 'ls-tree', 'HEAD', 'sub').includes(newest), 30000, 'the chosen commit recorded')
    await dialogGone(app)
  })

  it('shows the clean-up, rename, track and new tag dialogs, and closes each on Cancel', async () => {
    await js(app, "document.querySelector('button[aria-label^=\"Clean up branches\"]').click()")
    await titled(app, 'Clean up branches')
    await photo(app, 'dialog-cleanup')
    await app.axe('cleanup-dialog')
    await press(app, 'Cancel')
    await dialogGone(app)

    await branchItem(app, 'clash', 'Rename…')
    await titled(app, 'Rename clash')
    assert.equal(await js(app, "return document.activeElement.value"), 'clash')
    await photo(app, 'dialog-rename')
    await app.axe('rename-dialog')
    await press(app, 'Cancel')
    await dialogGone(app)

    await branchItem(app, 'clash', 'Track a remote branch…')
    await titled(app, 'Track a remote branch for clash')
    await photo(app, 'dialog-track')
    await app.axe('track-dialog')
    await press(app, 'Cancel')
    await dialogGone(app)

    await js(app, "document.querySelector('button[aria-label=\"New tag at HEAD\"]').click()")
    await titled(app, 'New tag')
    await app.driver.findElement({ css: '[role=dialog] input[type=text]' }).sendKeys('v1.0')
    await app.driver.findElement({ css: '[role=dialog] textarea' }).sendKeys('First release')
    await waitFor(async () => (await dialogText(app)).includes('Tagged by Ada Tester <ada@example.com>'), 5000, 'the tagger')
    await photo(app, 'dialog-create-tag')
    await app.axe('tag-dialog')
    await press(app, 'Cancel')
    await dialogGone(app)
    assert.equal(git(dir, 'tag', '--list'), '')
    assert.equal(git(dir, 'branch', '--list', 'clash'), 'clash')
  })

  it('makes a worktree for feature/x in .worktrees and moves the screen into it', async () => {
    await js(app, "document.querySelector('#worktree-switch button').click()")
    await waitFor(() => js(app, "const b = [...document.querySelectorAll('.row-menu [role=menuitem]')].find((b) => b.textContent.includes('New worktree…')); b?.click(); return !!b"), 5000, 'New worktree…')
    await titled(app, 'New worktree')
    await js(app, "const s = document.querySelector('[role=dialog] select[aria-label=\"Existing branch\"]'); s.value = 'feature/x'; s.dispatchEvent(new Event('change'))")
    const folder = path.join(dir, '.worktrees', 'feature-x')
    await waitFor(async () => (await js(app, "return document.querySelector('[role=dialog] code.folder').textContent")) === folder, 5000, 'the default folder')
    await shown(app, '[role=dialog] .pick-row[data-path=".env"]', 'the .env row')
    assert.equal(await js(app, "return document.querySelector('[role=dialog] .pick-row[data-path=\".env\"] input').checked"), true)
    await photo(app, 'dialog-worktree')
    await app.axe('worktree-dialog')
    await app.keyboard('worktree-dialog')
    await press(app, 'Create worktree')
    await noted(app, (t) => t === `Made a worktree in ${folder}; you're in it now.`, 'the worktree note')
    assert.match(fs.readFileSync(path.join(dir, '.gitignore'), 'utf8'), /^\/\.worktrees\/$/m)
    assert.equal(fs.readFileSync(path.join(folder, '.env'), 'utf8'), 'SECRET=1\n')
    assert.equal(git(folder, 'rev-parse', '--abbrev-ref', 'HEAD'), 'feature/x')
    await waitFor(async () => (await js(app, "return document.querySelector('#worktree-switch')?.textContent ?? ''")).includes('feature-x'), 10000, 'the screen in it')
  })
})
