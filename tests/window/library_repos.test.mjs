// The Library screen in the real window: clones, moves between profiles,
// worktrees, and the questions of locked keys and host keys over the loopback sshd.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { SCREENSHOTS, startApp, waitFor } from './harness.mjs'
import { reload } from './screens.mjs'
import { bareRemote, git, makeRepo, startSshd } from './fixtures.mjs'
import { buttonByText, click, js, shown, text, texts, type } from './page.mjs'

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
    // Each keystroke asks for a suggestion again: wait for the one of the whole address.
    const into = await waitFor(
      async () => {
        const v = await js(app, "return document.querySelector('.add-repo-dialog input[placeholder=\"Folder to clone into\"]').value")
        return v.endsWith(`${path.sep}shop`) ? v : null
      },
      5000,
      'the suggestion',
    )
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
