// The page at the window's smallest size, its default size and the largest
// scale: every dialog keeps its title and buttons in the window, and a real
// click reaches them; the Library's toolbar and the repository header take
// their narrow forms rather than run off; branch names keep their room.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { after, before, describe, it } from 'node:test'
import { SCREENSHOTS, startApp, waitFor } from './harness.mjs'
import { git, makeRepo, bareRemote, startSshd } from './fixtures.mjs'
import {
  FLEET_CODE,
  FLEET_PASSWORD,
  addRepositories,
  branchMenuItem,
  fitRepo,
  joinTestFleet,
  openHelp,
  openHelpTopic,
  otherMachine,
  reload,
  seedLibrary,
  setAppearance,
} from './screens.mjs'

const { Key } = createRequire(new URL('../../frontend/package.json', import.meta.url))('selenium-webdriver')

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const SIZES = [
  [900, 600, 100],
  [1280, 800, 100],
  [1280, 800, 150],
]

async function setSize(app, [width, height, scale], hash) {
  await app.driver.manage().window().setRect({ width, height })
  await waitFor(() => js(app, 'return innerWidth === arguments[0] && innerHeight === arguments[1]', width, height), 5000, `${width}×${height}`)
  await setAppearance(app, { theme: 'dark', scale, accent: 'blue' }, hash)
}

// The window in the page's own pixels, and the boxes of what `css` finds that
// leave it or whose content is cut (wider than the box shows).
const OUTSIDE = `
  const z = parseFloat(getComputedStyle(document.documentElement).zoom) || 1
  const W = innerWidth / z, H = innerHeight / z
  const bad = []
  for (const el of document.querySelectorAll(arguments[0])) {
    if (!el.getClientRects().length) continue
    const r = el.getBoundingClientRect()
    const name = (el.getAttribute('aria-label') || el.textContent.trim() || el.tagName).slice(0, 40)
    if (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5) bad.push(name + ' outside ' + [r.left, r.top, r.right, r.bottom].map(Math.round))
    else if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible') bad.push(name + ' cut ' + el.scrollWidth + '>' + el.clientWidth)
  }
  return bad`

// In the page: the width `el` takes laid out on its own, whatever its flex
// item lets it have. An ellipsis hides a cut from scrollWidth here, and a
// share of a pixel is enough to draw one: a text is cut when this is more
// than its box.
const NATURAL = `
  const natural = (el) => {
    const saved = el.getAttribute('style')
    el.style.flex = 'none'
    el.style.maxWidth = 'none'
    const need = el.getBoundingClientRect().width
    if (saved === null) el.removeAttribute('style')
    else el.setAttribute('style', saved)
    return need
  }
  const isCut = (el) => natural(el) > el.getBoundingClientRect().width + 0.01`

// The texts of what `arguments[1]` finds in the bar `arguments[0]` that are cut
// while a part of the bar beside them could still narrow (it shrinks and is
// wider than its least width).
const CUT_WHILE_ROOM = `${NATURAL}
  const bar = document.querySelector(arguments[0])
  const bad = []
  for (const el of bar.querySelectorAll(arguments[1])) {
    if (!el.getClientRects().length) continue
    const shown = el.getBoundingClientRect().width, need = natural(el)
    if (need <= shown + 0.01) continue
    for (const part of bar.children) {
      if (part.contains(el) || !part.getClientRects().length) continue
      const cs = getComputedStyle(part)
      const least = parseFloat(cs.minWidth) || 0
      const width = part.getBoundingClientRect().width
      if (parseFloat(cs.flexShrink) > 0 && width > least + 1)
        bad.push(el.textContent.trim() + ' cut (' + need.toFixed(2) + ' in ' + shown.toFixed(2) + ') while ' + (part.className || part.tagName) + ' is ' + Math.round(width) + ', at least ' + Math.round(least))
    }
  }
  return bad`

// The dialog's title and buttons: inside the window, each the element found at its centre.
const DIALOG = `
  const z = parseFloat(getComputedStyle(document.documentElement).zoom) || 1
  const W = innerWidth / z, H = innerHeight / z
  const d = document.querySelector('[role=dialog]')
  const bad = []
  const inside = (el, what) => {
    const r = el.getBoundingClientRect()
    if (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5) { bad.push(what + ' outside ' + [r.left, r.top, r.right, r.bottom].map(Math.round)); return }
    // This engine takes the point in the window's pixels, unzoomed.
    const hit = document.elementFromPoint(((r.left + r.right) / 2) * z, ((r.top + r.bottom) / 2) * z)
    if (!el.contains(hit)) bad.push(what + ' covered by ' + (hit?.className || hit?.tagName))
  }
  inside(d.querySelector('h2'), 'the title')
  const foot = d.querySelector('[data-foot]')
  if (!foot) bad.push('no buttons')
  else for (const b of foot.querySelectorAll('button')) inside(b, b.textContent.trim())
  return bad`

const clickIn = (app, scope, label) =>
  js(app, "const b = [...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent.trim() === arguments[1] && !b.disabled); b?.click(); return !!b", scope, label).then((ok) =>
    assert.ok(ok, `the button ${label}`),
  )
const press = (app, css) => waitFor(() => js(app, 'const b = document.querySelector(arguments[0]); b?.click(); return !!b', css), 5000, css)
const type = (app, css, text) =>
  js(app, "const f = document.querySelector(arguments[0]); f.value = arguments[1]; f.dispatchEvent(new Event('input', { bubbles: true }))", css, text)
const dialogTitled = (app, title) =>
  waitFor(() => js(app, "return !!document.querySelector('[role=dialog] h2')?.textContent.startsWith(arguments[0])", title), 5000, `the dialog ${title}`)
const alerted = (app) => waitFor(() => js(app, "return !!document.querySelector('[role=dialog] [role=alert]')"), 10000, 'the error line')
// A button anywhere on the page (a menu's item), once it shows and is enabled.
const pressText = (app, label) =>
  waitFor(() => js(app, "const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled); b?.click(); return !!b", label), 10000, label)
// Fetch on the repository screen, which asks the job's question in a dialog;
// the job ends once it is answered.
const fetchHere = (app) => press(app, '.sync-fetch:not(:disabled)')
const fetchEnded = "return !document.querySelector('[role=dialog]') && !!document.querySelector('.sync-fetch:not(:disabled)')"
const fetched = (app) => waitFor(() => js(app, fetchEnded), 20000, 'the fetch to end')
// Closing the passphrase dialog answers an empty passphrase, which the server
// refuses like any wrong one, so the fetch asks again: it gets the right one.
const unlocked = (app) =>
  waitFor(
    async () => {
      if (await js(app, "return document.querySelector('[role=dialog] h2')?.textContent === 'Unlock the SSH key'")) {
        await type(app, '[role=dialog] input[type=password]', sshd.trusted.keys.passphrase)
        await clickIn(app, '[role=dialog]', 'Unlock')
      }
      return js(app, fetchEnded)
    },
    20000,
    'the fetch to end',
  )
// The servers over ssh of the repositories that ask questions.
const sshd = {}
// Every dialog: where it opens, how, its title, how it shows an error when it
// can, the button that closes it when it has no Cancel or Close (or the
// Escape key), what to await once it is closed, and the named screenshot of
// its state when no other test takes one.
const dialogs = [
  {
    name: 'New profile',
    screen: 'home',
    open: (app) => press(app, '.new-profile'),
    error: async (app) => {
      await clickIn(app, '[role=dialog]', 'Create profile')
      await alerted(app)
    },
  },
  {
    name: 'Edit profile',
    screen: 'home',
    open: async (app) => {
      await press(app, '.profile-head [aria-haspopup=menu]')
      await press(app, '.edit-profile')
    },
  },
  {
    name: 'Edit project',
    screen: 'home',
    open: async (app) => {
      await press(app, '.project-head [aria-haspopup=menu]')
      await press(app, '.edit-project')
    },
    error: async (app) => {
      await type(app, '[role=dialog] input[type=text]', '')
      await clickIn(app, '[role=dialog]', 'Save')
      await alerted(app)
    },
  },
  {
    name: 'Settings for ',
    screen: 'home',
    open: async (app) => {
      await press(app, '.repo-row [aria-haspopup=menu]')
      await press(app, '.repo-auth')
    },
  },
  {
    name: 'Add repository',
    screen: 'home',
    open: async (app) => {
      await press(app, '.add-repository')
      await clickIn(app, '[role=dialog]', 'From folder')
    },
    error: async (app) => {
      await type(app, '[role=dialog] input[type=text]', '/nowhere/at/all')
      await clickIn(app, '[role=dialog]', 'Add repository')
      await alerted(app)
    },
  },
  { name: 'Pull all', screen: 'home', open: (app) => press(app, '.pull-all') },
  {
    name: 'Are you sure?',
    screen: 'home',
    open: async (app) => {
      await press(app, '.repo-row [aria-haspopup=menu]')
      await press(app, '.remove-repo')
    },
  },
  {
    name: 'New project in Work',
    screen: 'home',
    open: async (app) => {
      await press(app, '.profile-head [aria-haspopup=menu]')
      await press(app, '.new-project')
    },
    error: async (app) => {
      await clickIn(app, '[role=dialog]', 'Create project')
      await alerted(app)
    },
    shot: 'dialog-new-project-error',
  },
  {
    name: 'Remove the worktree',
    screen: 'home',
    open: async (app) => {
      await press(app, '.worktree-row [aria-haspopup=menu]')
      await pressText(app, 'Remove worktree…')
    },
    // The worktree has a change: git refuses, and the dialog offers "Remove anyway".
    error: async (app) => {
      await clickIn(app, '[role=dialog]', 'Remove')
      await alerted(app)
    },
    shot: 'remove-worktree-error',
  },
  {
    name: "127.0.0.1's host key changed",
    screen: 'home',
    open: (app) => press(app, '.repo-row [aria-label="Fetch moved and re-read its status"]'),
  },
  {
    name: 'Throw away what the exercises changed, and start over?',
    screen: 'tour',
    open: async (app) => {
      await openHelp(app)
      await openHelpTopic(app, 'Tour', 'tour-library')
      await pressText(app, 'Rebuild')
    },
  },
  {
    name: 'Rename feature/login',
    screen: 'repo',
    open: (app) => branchMenuItem(app, 'feature/login', 'Rename…'),
    error: async (app) => {
      await type(app, '[role=dialog] input[type=text]', 'main')
      await clickIn(app, '[role=dialog]', 'Rename')
      await alerted(app)
    },
  },
  {
    name: 'New branch',
    screen: 'repo',
    open: (app) => press(app, 'button[aria-label="New branch at HEAD"]'),
    error: async (app) => {
      await type(app, '[role=dialog] input[type=text]', 'main')
      await clickIn(app, '[role=dialog]', 'Create branch')
      await alerted(app)
    },
  },
  {
    name: 'New tag',
    screen: 'repo',
    open: (app) => press(app, 'button[aria-label="New tag at HEAD"]'),
    error: async (app) => {
      await type(app, '[role=dialog] input[type=text]', 'v1.0')
      await clickIn(app, '[role=dialog]', 'Create tag')
      await alerted(app)
    },
  },
  { name: 'Stash changes', screen: 'repo', open: (app) => press(app, 'button[title="Stash the uncommitted changes"]') },
  { name: 'Merge feature/login into main', screen: 'repo', open: (app) => branchMenuItem(app, 'feature/login', 'Merge feature/login into main') },
  { name: 'Delete branch feature/search', screen: 'repo', open: (app) => branchMenuItem(app, 'feature/search', 'Delete feature/search…') },
  { name: 'Clean up branches', screen: 'repo', open: (app) => press(app, 'button[title^="Clean up branches"]') },
  { name: 'Track a remote branch for local/only', screen: 'repo', open: (app) => branchMenuItem(app, 'local/only', 'Track a remote branch…') },
  { name: 'Publish local/only', screen: 'repo', open: (app) => branchMenuItem(app, 'local/only', 'Publish local/only…') },
  { name: 'Recreate on the server', screen: 'repo', open: (app) => branchMenuItem(app, 'gone/away', 'Push gone/away'), shot: 'dialog-recreate' },
  {
    name: 'New worktree',
    screen: 'repo',
    open: async (app) => {
      await press(app, '#worktree-switch button')
      await waitFor(
        () => js(app, "const b = [...document.querySelectorAll('.row-menu [role=menuitem]')].find((b) => b.textContent.includes('New worktree…')); b?.click(); return !!b"),
        5000,
        'New worktree…',
      )
    },
  },
  {
    name: 'Align submodules',
    screen: 'modules',
    open: async (app) => {
      await press(app, '.repo-header .align')
      await waitFor(() => js(app, "return !!document.querySelector('[role=dialog] .sub-row')"), 10000, 'the submodule rows')
    },
  },
  { name: 'Trust this server?', screen: 'stranger', open: fetchHere, dismiss: "Don't trust", closed: fetched, shot: 'dialog-question-host' },
  { name: 'Unlock the SSH key', screen: 'locked', open: fetchHere, dismiss: 'Escape', closed: unlocked, shot: 'dialog-question-passphrase' },
  {
    name: 'Agent permissions — ',
    screen: 'settings',
    open: async (app, ids) => {
      await press(app, `#settings-agents [data-repo="${ids['Billing/ledger']}"] button`)
      await waitFor(() => js(app, "return !!document.querySelector('[role=dialog] [data-testid=perm-matrix]')"), 5000, 'the matrix')
      // Every group open: the longest the dialog gets.
      await js(app, "for (const b of document.querySelectorAll('[role=dialog] .group-toggle[aria-expanded=false]')) b.click()")
    },
  },
  {
    name: 'Import from my git config',
    screen: 'settings',
    open: async (app) => {
      await pressText(app, 'Import from my git config…')
      await waitFor(() => js(app, "return !!document.querySelector('[role=dialog] .refused')"), 10000, 'what it read')
    },
  },
  // A host that repositories use asks for its name to be typed.
  { name: 'Remove ', screen: 'settings', open: (app) => press(app, '#settings-hosts [data-remove-host]') },
  { name: 'Leave the fleet?', screen: 'settings', open: (app) => press(app, '[data-testid=fleet-leave]') },
  { name: 'Close every repository to agents?', screen: 'settings', open: (app) => press(app, '#settings-agents [data-agent-clear]:not(:disabled)') },
  {
    name: 'Hand over',
    screen: 'kestrow',
    // Every repository ticked: the longest list the dialog gets.
    open: async (app) => {
      await js(app, "for (const b of document.querySelectorAll('[data-testid=grid-row] input[type=checkbox][aria-label^=\"Select \"]')) if (!b.checked) b.click()")
      await press(app, '[data-testid=hand-over-open]:not(:disabled)')
    },
  },
]

// A fetch in repository `id` whose host is answered "Trust", so that it is
// trusted from then on; its key is unlocked, so nothing else is asked.
async function trustHost(app, id) {
  await reload(app, `#/repo/${id}`)
  await fetchHere(app)
  await dialogTitled(app, 'Trust this server?')
  await clickIn(app, '[role=dialog]', 'Trust')
  await fetched(app)
}

describe('the page at every window size', () => {
  let app
  let ids
  let repoId
  const repoIds = {}
  let other

  before(async () => {
    app = await startApp()
    await app.mounted()
    ids = await seedLibrary(app)
    ;[repoId] = await addRepositories(app, [fitRepo(path.join(app.home, 'src', 'depot'))], { name: 'Acme', color: '#89b4fa' })
    // A worktree with a change, which git refuses to remove.
    const spare = path.join(app.home, 'src', 'tools-spare')
    git(path.join(app.home, 'src', 'tools'), 'worktree', 'add', '-q', '-b', 'spare', spare)
    fs.writeFileSync(path.join(spare, 'README.md'), 'edited\n')
    // A submodule one commit behind its newest.
    const parts = makeRepo(path.join(app.home, 'src', 'parts'), [{ 'lib.txt': '1\n' }, { 'lib.txt': '2\n' }])
    const modules = makeRepo(path.join(app.home, 'src', 'modules'))
    git(modules, '-c', 'protocol.file.allow=always', 'submodule', 'add', '-q', parts, 'sub')
    git(path.join(modules, 'sub'), 'checkout', '-q', 'HEAD~1')
    git(modules, 'add', '.')
    git(modules, 'commit', '-q', '-m', 'add sub')
    // Two servers over ssh on the loopback. Tavrin trusts a host name's keys
    // whatever the port: 127.0.0.1 is trusted with the first server's key, so
    // the second shows it a changed key, and as localhost a new host.
    for (const name of ['trusted', 'other']) sshd[name] = await startSshd()
    const profile = async (name, key) => {
      const p = (await app.call('create_profile', { name, color: '#f9e2af' })).profiles.at(-1)
      await app.call('update_profile', { profileId: p.id, name, color: '#f9e2af', sshKeyPath: key, useAgent: false, authorName: null, authorEmail: null, alwaysMergeCommit: null })
      return p.id
    }
    const keys = await profile('Keys', sshd.trusted.keys.locked)
    const plain = await profile('Plain', sshd.trusted.keys.plain)
    for (const [name, url, profileId] of [
      ['warm', sshd.trusted.url, plain],
      ['locked', sshd.trusted.url, keys],
      ['moved', sshd.other.url, keys],
      ['stranger', (bare) => sshd.other.url(bare).replace('@127.0.0.1:', '@localhost:'), keys],
    ]) {
      const dir = makeRepo(path.join(app.home, 'src', name))
      git(dir, 'remote', 'set-url', 'origin', url(bareRemote(dir, path.join(app.home, 'remotes', `${name}.git`))))
      repoIds[name] = (await app.call('add_repository', { profileId, projectId: null, path: dir })).repos.at(-1).id
    }
    repoIds.modules = (await app.call('add_repository', { profileId: keys, projectId: null, path: modules })).repos.at(-1).id
    repoIds.repo = repoId
    await app.call('build_practice_repository')
    // What the import reads: a setting it takes, and one it refuses.
    fs.writeFileSync(path.join(app.home, '.gitconfig'), '[merge]\n\tconflictstyle = diff3\n[credential]\n\thelper = store\n')
    // The ledger open to agents, so that the settings list its permissions.
    fs.writeFileSync(
      path.join(app.dataDir, 'agent-access.json'),
      JSON.stringify({ tavrin: {}, profiles: {}, projects: {}, repos: { [ids['Billing/ledger']]: { read: 'allow' } }, sessions: {} }),
    )
    await app.restart()
    await reload(app)
    await trustHost(app, repoIds.warm)
    other = await otherMachine(await joinTestFleet(app), 'laptop')
    await waitFor(async () => (await app.call('fleet_status')).machines.some((m) => m.name === 'laptop' && m.online), 20000, 'laptop online')
    await reload(app, '#/kestrow')
    await type(app, '[data-testid=kestrow-password]', FLEET_PASSWORD)
    await type(app, '[data-testid=kestrow-code]', FLEET_CODE)
    await press(app, '[data-testid=kestrow-take-command]:not(:disabled)')
    await waitFor(() => js(app, "return !!document.querySelector('[data-testid=fleet-grid]')"), 10000, 'the grid')
    await reload(app, '#/')
  })
  after(async () => {
    await app?.driver.manage().window().setRect({ width: 1280, height: 800 }).catch(() => null)
    await other?.stop()
    await app?.stop()
    for (const s of Object.values(sshd)) await s.stop()
  })

  const hashOf = (screen) => ({ home: '#/', tour: '#/', settings: '#/settings', kestrow: '#/kestrow' })[screen] ?? `#/repo/${repoIds[screen]}`
  const home = (a) => waitFor(() => js(a, "return document.querySelectorAll('.repo-row').length > 0"), 10000, 'the tree')
  const anyRepo = (a) => waitFor(() => js(a, "return !!document.querySelector('.branch-row') && !!document.querySelector('.sync-fetch')"), 10000, 'the repository')
  const ready = {
    home,
    tour: home,
    repo: (a) => waitFor(() => js(a, "return !!document.querySelector('.branch-row[data-branch=\"feature/login\"]') && !!document.querySelector('.sync-fetch')"), 10000, 'the repository'),
    kestrow: (a) => waitFor(() => js(a, "return document.querySelectorAll('[data-testid=grid-column]').length === 2 && !!document.querySelector('[data-testid=grid-row]')"), 20000, 'the grid of both machines'),
    settings: (a) => waitFor(() => js(a, "return !!document.querySelector('#settings-agents [data-repo] button')"), 10000, 'the agent section'),
  }

  it('keeps every dialog’s title and buttons in the window, where a real click reaches them', async () => {
    for (const size of SIZES) {
      let shown = null
      for (const d of dialogs) {
        if (shown !== d.screen) {
          await setSize(app, size, hashOf(d.screen))
          shown = d.screen
        }
        await (ready[d.screen] ?? anyRepo)(app)
        const at = `${d.name} at ${size.join('×')}`
        await d.open(app, ids)
        await dialogTitled(app, d.name)
        if (d.error) await d.error(app)
        assert.deepEqual(await js(app, DIALOG), [], at)
        // Focus went into the dialog.
        assert.ok(await js(app, "return document.querySelector('[role=dialog]').contains(document.activeElement)"), `${at}: the focus`)
        if (d.shot && size[0] === 1280 && size[2] === 100) await app.screenshot(d.shot, SCREENSHOTS)
        if (d.dismiss === 'Escape') await app.driver.actions().sendKeys(Key.ESCAPE).perform()
        else {
          // Cancel (or Close) by a real click of the pointer at its middle, in the window's pixels.
          const [x, y] = await js(
            app,
            `const z = parseFloat(getComputedStyle(document.documentElement).zoom) || 1
             const b = [...document.querySelectorAll('[role=dialog] [data-foot] button')].find((b) => arguments[0].includes(b.textContent.trim()))
             if (!b) return [null, null]
             const r = b.getBoundingClientRect()
             return [Math.round(((r.left + r.right) / 2) * z), Math.round(((r.top + r.bottom) / 2) * z)]`,
            d.dismiss ? [d.dismiss] : ['Cancel', 'Close'],
          )
          assert.ok(x !== null, `${at}: ${d.dismiss ?? 'Cancel or Close'}`)
          await app.driver.actions().move({ x, y }).click().perform()
        }
        if (d.closed) await d.closed(app)
        else await waitFor(() => js(app, "return !document.querySelector('[role=dialog]')"), 5000, `${at}: closed by the click`)
      }
    }
  })

  it('keeps the Library toolbar and the repository header inside the window, nothing cut', async () => {
    for (const size of SIZES) {
      await setSize(app, size, '#/')
      await ready.home(app)
      const at = size.join('×')
      assert.deepEqual(await js(app, OUTSIDE, '.library .toolbar, .library .toolbar > *, .library .toolbar button'), [], `the toolbar at ${at}`)
      // The search field narrows to its least width before the title is cut.
      assert.deepEqual(await js(app, CUT_WHILE_ROOM, '.library .toolbar', 'h1'), [], `the title at ${at}`)
      const narrow = await js(app, "return document.querySelector('.library .toolbar').classList.contains('narrow')")
      // The full form wherever it fits: the default window at 100 %.
      if (size[0] === 1280 && size[2] === 100) assert.equal(narrow, false, at)
      if (narrow) {
        assert.equal(await js(app, "return document.querySelector('.add-repository').innerText.trim()"), 'Add')
        assert.deepEqual(await js(app, "return [...document.querySelectorAll('.fetch-all, .pull-all')].map((b) => b.getAttribute('aria-label'))"), ['Fetch all', 'Pull all'])
      }
      await js(app, 'location.hash = arguments[0]', hashOf('repo'))
      await ready.repo(app)
      assert.deepEqual(await js(app, OUTSIDE, '.repo-header, .repo-header > *, .repo-header button'), [], `the header at ${at}`)
      assert.deepEqual(await js(app, CUT_WHILE_ROOM, '.repo-header', '.crumb, .machine-badge'), [], `the breadcrumb at ${at}`)
    }
  })

  // A bar whose name is too long for it: the name is cut only in the bar's
  // tight form, once every other part that can narrow is at its least width.
  const squeezed = [
    {
      what: 'the Library’s title',
      bar: '.library .toolbar',
      texts: 'h1',
      // Everything but the text may neither run off nor be cut.
      others: '.library .toolbar, .library .toolbar > :not(h1), .library .toolbar button',
      shot: ['1280×800×150', 'library-150-long-title'],
      async open(name) {
        const profile = (await app.call('create_profile', { name, color: '#f9e2af' })).profiles.at(-1)
        await js(app, "localStorage.setItem('tavrin:library-scope', JSON.stringify({ kind: 'profile', id: arguments[0] }))", profile.id)
        return '#/'
      },
    },
    {
      what: 'the repository’s breadcrumb',
      bar: '.repo-header',
      texts: '.crumb-text',
      others: '.repo-header, .repo-header > :not(.breadcrumb), .repo-header button:not(.crumb)',
      shot: ['900×600×100', 'repository-small-long-crumbs'],
      async open(name) {
        const [id] = await addRepositories(app, [makeRepo(path.join(app.home, 'src', 'long-crumbs'))], { name, color: '#f9e2af' })
        return `#/repo/${id}`
      },
    },
  ]
  for (const bar of squeezed) {
    it(`cuts ${bar.what} only once the rest of its bar is at its narrowest`, async () => {
      const name = 'A profile whose name is much too long for the bar to hold'
      const hash = await bar.open(name)
      try {
        // Whether the name must be cut there: the window's width and scale decide.
        for (const [size, cut] of [
          [[900, 600, 100], true],
          [[1280, 800, 100], false],
          [[1280, 800, 150], true],
        ]) {
          const at = `${bar.what} at ${size.join('×')}`
          await setSize(app, size, hash)
          await waitFor(() => js(app, 'return !!document.querySelector(arguments[0])?.textContent.includes(arguments[1])', bar.bar, name), 10000, at)
          // The form settles: tight where the name has to give way.
          if (cut) await waitFor(() => js(app, 'return document.querySelector(arguments[0]).classList.contains("tight")', bar.bar), 5000, `${at}: the tight form`)
          // Each text cut shows where with an ellipsis.
          const cutNow = await js(app, `${NATURAL}; return [...document.querySelectorAll(arguments[0] + ' ' + arguments[1])].filter(isCut).map((el) => getComputedStyle(el).textOverflow)`, bar.bar, bar.texts)
          assert.equal(cutNow.length > 0, cut, at)
          assert.ok(cutNow.every((t) => t === 'ellipsis'), `${at}: ${cutNow}`)
          assert.deepEqual(await js(app, CUT_WHILE_ROOM, bar.bar, bar.texts), [], at)
          assert.deepEqual(await js(app, OUTSIDE, bar.others), [], at)
          if (size.join('×') === bar.shot[0]) await app.screenshot(bar.shot[1], SCREENSHOTS)
        }
      } finally {
        await js(app, "localStorage.removeItem('tavrin:library-scope')")
        const lib = await app.call('get_library', {})
        await app.call('delete_profile', { profileId: lib.profiles.find((p) => p.name === name).id })
        await setSize(app, [1280, 800, 100], '#/')
      }
    })
  }

  it('shows a branch’s name whole before any of its status, both whole in the tooltip', async () => {
    await setSize(app, [1280, 800, 100], hashOf('repo'))
    await ready.repo(app)
    await js(app, "localStorage.setItem('tavrin:refs-view', 'plain')")
    await reload(app)
    await ready.repo(app)
    const rows = JSON.parse(
      await js(
        app,
        `${NATURAL}
         return JSON.stringify(Object.fromEntries([...document.querySelectorAll('.branch-row')].map((r) => {
          const col = r.querySelector('.name-col'), label = r.querySelector('.label')
          // What of the upstream and the status takes room: a box with width that the row does not clip away.
          const clip = label.parentElement.getBoundingClientRect()
          const beside = [...r.querySelectorAll('.upstream, .status')].map((el) => {
            const b = el.getBoundingClientRect()
            const width = Math.max(0, Math.min(b.right, clip.right) - Math.max(b.left, clip.left))
            const seen = b.bottom > clip.top + 0.5 && b.top < clip.bottom - 0.5 ? width : 0
            return { text: el.textContent, seen: Math.round(seen * 100) / 100, whole: natural(el), em: parseFloat(getComputedStyle(el).fontSize) }
          })
          return [r.dataset.branch, { whole: !isCut(label), beside, title: col.title }]
        })))`,
      ),
    )
    const shown = (row) => row.beside.filter((b) => b.seen > 0)
    for (const [name, row] of Object.entries(rows)) {
      // The name is cut only once nothing beside it is left.
      if (!row.whole) assert.deepEqual(shown(row), [], `${name}: cut while its status takes room`)
      // What shows of a status is readable: the whole of it or a few letters, never a sliver.
      for (const b of shown(row)) assert.ok(b.seen >= Math.min(b.whole, 3 * b.em) - 0.5, `${name}: ${b.text} shows ${b.seen} of ${b.whole}`)
    }
    assert.equal(rows['feature/login'].whole, true)
    assert.deepEqual(
      shown(rows['feature/login']).map((b) => [b.text, b.seen >= b.whole - 0.5]),
      [['in sync', true]],
    )
    assert.equal(rows['feature/login'].title, 'feature/login — double-click to switch to it\nin sync: Same commit as origin/feature/login')
    // A long name takes the room: its status gives way whole, the name is not cut, and the tooltip has both.
    const long = rows['feature/search-results']
    assert.equal(long.whole, true)
    assert.deepEqual(shown(long), [])
    assert.equal(long.title, 'feature/search-results — double-click to switch to it\nin sync: Same commit as origin/feature/search-results')
    await js(app, "localStorage.removeItem('tavrin:refs-view')")
  })

  it('passes axe with a row hovered and one selected, in both themes', async () => {
    await setSize(app, [1280, 800, 100], hashOf('repo'))
    // The pointer over a row, in the window's pixels.
    const hover = async (css) => {
      const [x, y] = await js(app, 'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + 20), Math.round((r.top + r.bottom) / 2)]', css)
      await app.driver.actions().move({ x, y }).perform()
      await waitFor(() => js(app, "return document.querySelector(arguments[0]).matches(':hover')", css), 5000, `${css} hovered`)
    }
    for (const theme of ['dark', 'light']) {
      await setAppearance(app, { theme, scale: 100, accent: 'blue' }, hashOf('repo'))
      await ready.repo(app)
      await js(app, "document.querySelector('.branch-row[data-branch=\"feature/login\"]').click()")
      await waitFor(() => js(app, "return document.querySelector('.branch-row[data-branch=\"feature/login\"]').classList.contains('selected')"), 5000, 'the selected row')
      await hover('.branch-row[data-branch="feature/search"]')
      // The graph's rows, selected with the branch, are the graph's own tests' to check.
      await app.axe(`repository-hover-${theme}`, ['.graph-row'])
      await setAppearance(app, { theme, scale: 100, accent: 'blue' }, '#/')
      await ready.home(app)
      await hover('.repo-row')
      await app.axe(`library-hover-${theme}`)
    }
  })
})
