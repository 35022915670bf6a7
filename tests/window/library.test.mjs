// The Library screen in the real window: the empty state to a first profile,
// folders added and their chips, Fetch all and Pull all over bare remotes,
// questions of locked keys, clones, moves, worktrees and the status log.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { reload } from './screens.mjs'
import { bareRemote, git, makeRepo } from './fixtures.mjs'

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
    await app.screenshot('library-empty')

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
})
