// The named screenshots of the window. Each entry brings a running app (with
// the library of `seedLibrary`) to its screen and waits for what shows it;
// later screens add entries here.
import { spawn } from 'node:child_process'
import { createRequire } from 'node:module'
import path from 'node:path'
import { APP, SCREENSHOTS, runApp, tempDir, waitFor } from './harness.mjs'
import fs from 'node:fs'
import { bareRemote, git, laneRepo, makeRepo } from './fixtures.mjs'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Key } = require('selenium-webdriver')

// A small library: a profile with a project, repositories inside and outside it.
export async function seedLibrary(app, root = path.join(app.home, 'src')) {
  const work = (await app.call('create_profile', { name: 'Work', color: '#a6e3a1' })).profiles.at(-1)
  const payments = (await app.call('create_project', { profileId: work.id, name: 'Payments' })).projects.at(-1)
  const ids = {}
  for (const [name, project] of [
    ['Billing/ledger', payments.id],
    ['Billing/invoices', payments.id],
    ['tools', null],
    ['<i>x<b>y', null],
  ]) {
    const dir = makeRepo(path.join(root, name))
    const lib = await app.call('add_repository', { profileId: work.id, projectId: project, path: dir })
    ids[name] = lib.repos.at(-1).id
  }
  // The page reads the library when it starts.
  await reload(app)
  return ids
}

// A profile with an author and the folders added under it, through the page's
// own modules; answers the repositories' ids in the order of `dirs`.
export async function addRepositories(app, dirs, profile = { name: 'Work', color: '#a6e3a1' }) {
  const r = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1]
     const [dirs, profile] = arguments
     const api = window.__TAVRIN__.api.library
     ;(async () => {
       let lib = await api.createProfile(profile.name, profile.color)
       const p = lib.profiles.at(-1)
       await api.updateProfile({ ...p, authorName: 'Ada Tester', authorEmail: 'ada@example.com' })
       const ids = []
       for (const dir of dirs) {
         lib = await api.addRepository(p.id, null, dir)
         ids.push(lib.repos.at(-1).id)
       }
       return ids
     })().then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }))`,
    dirs,
    profile,
  )
  if (!r.ok) throw new Error(r.e)
  return r.v
}

export async function reload(app, hash) {
  await app.driver.executeScript('delete document.documentElement.dataset.mounted; if (arguments[0] !== null) location.hash = arguments[0]; location.reload()', hash ?? null)
  await app.mounted()
}

// Stores an appearance the way the page does and starts the page again on it.
export async function setAppearance(app, appearance, hash = '#/') {
  await app.driver.executeScript("localStorage.setItem('tavrin:appearance', JSON.stringify(arguments[0]))", appearance)
  await reload(app, hash)
}

export async function openSwitcher(app) {
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('p').keyUp(Key.CONTROL).perform()
  await waitFor(() => app.driver.executeScript("return document.activeElement?.matches('.switcher input')"), 5000, 'the switcher')
}

const frameShown = (app) =>
  waitFor(() => app.driver.executeScript("return !!document.querySelector('header .title') && !!document.querySelector('[data-screen]')"), 5000, 'the frame')

export const screens = [
  {
    name: 'frame-dark',
    async show(app) {
      await setAppearance(app, { theme: 'dark', scale: 100, accent: 'blue' })
      await frameShown(app)
    },
  },
  {
    name: 'frame-light',
    async show(app) {
      await setAppearance(app, { theme: 'light', scale: 100, accent: 'blue' })
      await frameShown(app)
    },
  },
  {
    name: 'switcher',
    async show(app) {
      await setAppearance(app, { theme: 'dark', scale: 100, accent: 'blue' })
      await openSwitcher(app)
      await waitFor(() => app.driver.executeScript("return document.querySelectorAll('.switcher [role=option]').length > 0"), 5000, 'its rows')
    },
  },
]

// Opens the help pane on a freshly started page, its search field focused.
// The Library screen of the seeded library, each screen from a fresh page.
const onHome = async (app, log = { expanded: false, height: 180, tab: 'all' }) => {
  await app.driver.executeScript(
    "localStorage.setItem('tavrin:status-log', JSON.stringify(arguments[0])); localStorage.removeItem('tavrin:library-scope')",
    log,
  )
  await setAppearance(app, { theme: 'dark', scale: 100, accent: 'blue' }, '#/')
  await waitFor(() => app.driver.executeScript("return document.querySelectorAll('.repo-row .repo-branch svg').length > 0"), 5000, 'the tree')
}
const press = (app, css) => app.driver.executeScript('document.querySelector(arguments[0]).click()', css)
const pressText = (app, label) =>
  app.driver.executeScript("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]).click()", label)
const dialogShown = (app, css) => waitFor(() => app.driver.executeScript('return !!document.querySelector(arguments[0])', css), 5000, css)

// A few results with their commands in the activity log, once per app.
async function seedLog(app) {
  if (app.logSeeded) return
  app.logSeeded = true
  const repos = (await app.call('get_library')).repos
  const lines = [
    [repos[0], 'success', 'Fetched — 2 new commits · moved: origin/main', ['git fetch origin']],
    [repos[1], 'info', 'Already up to date.', ['git fetch origin', 'git merge --ff-only origin/main']],
    [repos[2], 'error', 'fetch failed: could not read from the remote', []],
    [repos[3], 'success', 'Pulled 3 commits into main.', ['git fetch origin', 'git merge --ff-only origin/main', 'git submodule update --init']],
  ]
  for (const [repo, kind, text, commands] of lines) await app.call('log_append', { repoId: repo.id, kind, text, commands })
}

export const libraryScreens = [
  { name: 'library-tree', show: (app) => onHome(app) },
  {
    name: 'pull-all',
    async show(app) {
      await onHome(app)
      await press(app, '.pull-all')
      await dialogShown(app, '.pull-all .pull-row')
    },
  },
  {
    name: 'add-folder',
    async show(app) {
      await onHome(app)
      await press(app, '.add-repository')
      await dialogShown(app, '.add-repo-dialog')
      await pressText(app, 'From folder')
    },
  },
  {
    name: 'add-url',
    async show(app) {
      await onHome(app)
      await press(app, '.add-repository')
      await dialogShown(app, '.add-repo-dialog')
      await pressText(app, 'From URL')
    },
  },
  {
    name: 'profile',
    async show(app) {
      await onHome(app)
      await press(app, '.profile-head [aria-haspopup=menu]')
      await press(app, '.edit-profile')
      await dialogShown(app, '.profile-form')
    },
  },
  {
    name: 'project',
    async show(app) {
      await onHome(app)
      await press(app, '.project-head [aria-haspopup=menu]')
      await press(app, '.edit-project')
      await dialogShown(app, '.modal .auth-fields')
    },
  },
  {
    name: 'repo-settings',
    async show(app) {
      await onHome(app)
      await press(app, '.repo-row [aria-haspopup=menu]')
      await press(app, '.repo-auth')
      await dialogShown(app, '.modal .auth-fields')
    },
  },
  {
    name: 'log-collapsed',
    async show(app) {
      await seedLog(app)
      await onHome(app)
    },
  },
  {
    name: 'log-expanded',
    async show(app) {
      await seedLog(app)
      await onHome(app, { expanded: true, height: 260, tab: 'all' })
    },
  },
]
screens.push(...libraryScreens)

export async function openHelp(app) {
  await reload(app)
  await app.driver.actions().sendKeys(Key.F1).perform()
  await waitFor(() => app.driver.executeScript("return document.activeElement?.matches('.help-pane input')"), 5000, 'the help pane')
}

export async function searchHelp(app, text) {
  await app.driver.findElement({ css: '.help-pane input' }).sendKeys(text)
  await waitFor(() => app.driver.executeScript("return document.querySelector('.help-pane input').value.endsWith(arguments[0])", text), 5000, 'the query')
}

// Opens a document of the help pane by its title, then a topic by its id.
export async function openHelpTopic(app, doc, id) {
  await app.driver.executeScript(
    `const d = document.querySelector('[data-doc="' + arguments[0] + '"] .doc-title');
     if (d.getAttribute('aria-expanded') !== 'true') d.click()`,
    doc,
  )
  if (id) {
    const topic = `[data-topic="${id}"]`
    await waitFor(() => app.driver.executeScript('return !!document.querySelector(arguments[0])', topic), 5000, id)
    await app.driver.executeScript("const t = document.querySelector(arguments[0] + ' .topic-title'); if (t.getAttribute('aria-expanded') !== 'true') t.click()", topic)
  }
}

export const helpScreens = [
  {
    name: 'help-pane',
    async show(app) {
      await setAppearance(app, { theme: 'dark', scale: 100, accent: 'blue' })
      await openHelp(app)
      await openHelpTopic(app, 'Changes and commits', 'stashes')
      await waitFor(() => app.driver.executeScript("return !!document.querySelector('[data-topic=stashes] pre')"), 5000, 'the topic')
    },
  },
  {
    name: 'help-search',
    async show(app) {
      await openHelp(app)
      await searchHelp(app, 'branch server')
      await waitFor(() => app.driver.executeScript("return document.querySelectorAll('.help-pane .help-topic').length > 1"), 5000, 'results')
    },
  },
  {
    name: 'help-no-match',
    async show(app) {
      await openHelp(app)
      await searchHelp(app, 'rebase interactive')
      await waitFor(() => app.driver.executeScript("return !!document.querySelector('.help-pane .no-match')"), 5000, 'the no-match line')
    },
  },
  {
    name: 'tour-rebuild',
    async show(app) {
      const status = await app.call('practice_status')
      if (!status.exists) await app.call('build_practice_repository')
      await openHelp(app)
      await openHelpTopic(app, 'Tour', 'tour-sync')
      const rebuild = await waitFor(
        () => app.driver.executeScript("return [...document.querySelectorAll('.tour-actions button')].find((b) => b.textContent.trim() === 'Rebuild') ?? null"),
        10000,
        'the Rebuild button',
      )
      await rebuild.click()
      await waitFor(() => app.driver.executeScript("return !!document.querySelector('[role=dialog]')"), 5000, 'the confirmation')
    },
  },
]
screens.push(...helpScreens)

// The repository screen of a four-lane history with a remote and a changed file.
export const repoScreens = [
  {
    name: 'repository',
    async show(app) {
      if (!app.shownRepo) {
        const dir = laneRepo(path.join(app.home, 'src', 'shop'))
        bareRemote(dir, path.join(app.home, 'remotes', 'shop.git'))
        fs.writeFileSync(path.join(dir, 'm'), 'changed\n')
        ;[app.shownRepo] = await addRepositories(app, [dir], { name: 'Acme', color: '#89b4fa' })
      }
      await app.driver.executeScript("localStorage.setItem('tavrin:status-log', JSON.stringify({ expanded: false, height: 180, tab: 'repo' }))")
      await setAppearance(app, { theme: 'dark', scale: 100, accent: 'blue' }, `#/repo/${app.shownRepo}`)
      await waitFor(() => app.driver.executeScript("return document.querySelectorAll('.graph-row .node').length >= 6 && !!document.querySelector('.wip-row')"), 10000, 'the graph')
    },
  },
]
screens.push(...repoScreens)

// The side columns on a repository with a bare origin: branches in folders,
// a remote-only one, tags, a stash, a staged and an unstaged file.
async function depot(app) {
  if (!app.depotRepo) {
    const dir = makeRepo(path.join(app.home, 'src', 'depot'), [
      { 'README.md': 'hello\n', 'src/app.js': 'export const a = 1\n' },
      { 'src/app.js': 'export const a = 2\nexport const b = 3\n', 'docs/guide.md': '# Guide\n' },
    ])
    bareRemote(dir, path.join(app.home, 'remotes', 'depot.git'))
    const g = (...args) => git(dir, ...args)
    for (const b of ['feature/login', 'feature/search', 'release/1.0']) {
      g('checkout', '-q', '-b', b, 'main')
      fs.writeFileSync(path.join(dir, `${b.replace('/', '-')}.txt`), `${b}\n`)
      g('add', '.')
      g('commit', '-q', '-m', `Work on ${b}`)
      g('push', '-q', '-u', 'origin', b)
    }
    g('checkout', '-q', 'main')
    g('branch', '-q', '-D', 'release/1.0')
    g('tag', 'v1.0')
    fs.writeFileSync(path.join(dir, 'README.md'), 'hello\nstashed\n')
    g('stash', 'push', '-q', '-m', 'try a new intro')
    fs.writeFileSync(path.join(dir, 'src/app.js'), 'export const a = 2\nexport const b = 4\nexport const c = 5\n')
    fs.writeFileSync(path.join(dir, 'notes.txt'), 'to do\n')
    g('add', 'notes.txt')
    ;[app.depotRepo] = await addRepositories(app, [dir], { name: 'Acme', color: '#89b4fa' })
  }
  await app.driver.executeScript("localStorage.setItem('tavrin:status-log', JSON.stringify({ expanded: false, height: 180, tab: 'repo' })); localStorage.setItem('tavrin:branch-options', 'open')")
  await setAppearance(app, { theme: 'dark', scale: 100, accent: 'blue' }, `#/repo/${app.depotRepo}`)
  await waitFor(() => app.driver.executeScript("return !!document.querySelector('.branch-row') && !!document.querySelector('.graph-row .node')"), 10000, 'the branch list')
}

const selectRow = (app, summary) =>
  app.driver.executeScript(
    "[...document.querySelectorAll('.graph-row')].find((r) => r.querySelector('.summary')?.textContent.trim() === arguments[0])?.click()",
    summary,
  )

// A repository whose branches make the refs panel's rows full: a name that
// needs all its room beside its status, one with an upstream, one local only,
// one whose upstream was deleted on the server, a tag, a stash and a changed file.
export function fitRepo(dir) {
  makeRepo(dir, [{ 'README.md': 'hello\n' }, { 'src/app.js': 'export const a = 1\n' }])
  const origin = bareRemote(dir, path.join(path.dirname(dir), `${path.basename(dir)}-origin.git`))
  const g = (...args) => git(dir, ...args)
  for (const b of ['feature/login', 'feature/search', 'feature/search-results', 'local/only']) {
    g('checkout', '-q', '-b', b, 'main')
    fs.writeFileSync(path.join(dir, `${b.replace('/', '-')}.txt`), `${b}\n`)
    g('add', '.')
    g('commit', '-q', '-m', `Work on ${b}`)
    if (b !== 'local/only') g('push', '-q', '-u', 'origin', b)
  }
  g('checkout', '-q', 'main')
  g('push', '-q', 'origin', 'main:gone/away')
  g('branch', '-q', '--track', 'gone/away', 'origin/gone/away')
  git(origin, 'branch', '-q', '-D', 'gone/away')
  g('fetch', '-q', '--prune', 'origin')
  g('tag', 'v1.0')
  fs.writeFileSync(path.join(dir, 'README.md'), 'hello\nstashed\n')
  g('stash', 'push', '-q', '-m', 'try a new intro')
  fs.writeFileSync(path.join(dir, 'src/app.js'), 'export const a = 2\n')
  return dir
}

export const panelScreens = [
  {
    name: 'refs-panel',
    async show(app) {
      await depot(app)
      await waitFor(() => app.driver.executeScript("return !!document.querySelector('.branch-row[data-branch=\"release/1.0\"]') && !!document.querySelector('.stash-row')"), 5000, 'its rows')
    },
  },
  {
    name: 'commit-detail',
    async show(app) {
      await depot(app)
      await app.driver.executeScript("localStorage.setItem('tavrin:commit-message', 'open')")
      await selectRow(app, 'commit 2')
      await waitFor(() => app.driver.executeScript("return document.querySelectorAll('.commit-detail .diff .line').length > 0"), 5000, 'the diff')
    },
  },
  {
    name: 'working-changes',
    async show(app) {
      await depot(app)
      await app.driver.executeScript("document.querySelector('.wip-row')?.click()")
      await waitFor(() => app.driver.executeScript("return !!document.querySelector('.unstaged [data-path=\"src/app.js\"]')"), 5000, 'the changes')
      await app.driver.executeScript("document.querySelector('.unstaged [data-path=\"src/app.js\"]').click()")
      await waitFor(() => app.driver.executeScript("return document.querySelectorAll('.working-changes .diff .line').length > 0"), 5000, 'the diff')
    },
  },
  {
    name: 'menu-submenu',
    async show(app) {
      await depot(app)
      await app.driver.executeScript("document.querySelector('.branch-row[data-branch=\"feature/login\"]').focus()")
      await menuByKeys(app, ['Copy'])
    },
  },
  {
    name: 'menu-on-this-commit',
    async show(app) {
      await depot(app)
      await selectRow(app, 'commit 2')
      await app.driver.executeScript("document.querySelector('.graph-rows').focus()")
      await menuByKeys(app, ['On this commit', 'main'])
    },
  },
]
screens.push(...panelScreens)

// Opens the focused row's menu with Shift+F10 and walks into the submenus
// `path` names, one level each, as the keyboard does.
async function menuByKeys(app, path) {
  const focused = () => app.driver.executeScript("return document.activeElement?.closest('[role=menu]') ? document.activeElement.querySelector('.label')?.textContent.trim() : null")
  await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform()
  await waitFor(focused, 5000, 'the menu')
  for (const [depth, label] of path.entries()) {
    for (let i = 0; i < 30 && (await focused()) !== label; ++i) await app.driver.actions().sendKeys(Key.ARROW_DOWN).perform()
    await app.driver.actions().sendKeys(Key.ARROW_RIGHT).perform()
    await waitFor(
      () => app.driver.executeScript("return [...document.querySelectorAll('[role=menu]')].filter((m) => m.style.visibility !== 'hidden').length === arguments[0]", depth + 2),
      5000,
      `the submenu of ${label}`,
    )
  }
}

// The dialogs of the repository screen over the same repository, each opened as the user does.
async function closeDialog(app) {
  await app.driver.executeScript(
    "[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === 'Cancel')?.click()",
  )
  await waitFor(() => app.driver.executeScript("return !document.querySelector('[role=dialog]')"), 5000, 'no dialog')
}
export async function branchMenuItem(app, branch, label) {
  await app.driver.executeScript(
    `const el = document.querySelector('.branch-row[data-branch="' + arguments[0] + '"]'); const r = el.getBoundingClientRect()
     el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 5 }))`,
    branch,
  )
  await waitFor(
    () =>
      app.driver.executeScript(
        "const b = [...document.querySelectorAll('.menu [role=menuitem]')].find((b) => b.querySelector('.label')?.textContent.trim() === arguments[0]); b?.click(); return !!b",
        label,
      ),
    5000,
    label,
  )
}
const dialogTitled = (app, title) =>
  waitFor(() => app.driver.executeScript("return document.querySelector('[role=dialog] h2')?.textContent === arguments[0]", title), 5000, title)

export const dialogScreens = [
  {
    name: 'repo-merge-dialog',
    async show(app) {
      await depot(app)
      await branchMenuItem(app, 'feature/login', 'Merge feature/login into main')
      await dialogTitled(app, 'Merge feature/login into main')
    },
  },
  {
    name: 'repo-confirm-dialog',
    async show(app) {
      await closeDialog(app)
      await branchMenuItem(app, 'feature/search', 'Delete feature/search…')
      await dialogTitled(app, 'Delete branch feature/search')
    },
  },
  {
    name: 'repo-create-dialog',
    async show(app) {
      await closeDialog(app)
      await app.driver.executeScript("document.querySelector('button[aria-label=\"New branch at HEAD\"]').click()")
      await dialogTitled(app, 'New branch')
    },
  },
  {
    name: 'repo-worktree-dialog',
    async show(app) {
      await closeDialog(app)
      await app.driver.executeScript("document.querySelector('#worktree-switch button').click()")
      await waitFor(
        () =>
          app.driver.executeScript(
            "const b = [...document.querySelectorAll('.row-menu [role=menuitem]')].find((b) => b.textContent.includes('New worktree…')); b?.click(); return !!b",
          ),
        5000,
        'New worktree…',
      )
      await dialogTitled(app, 'New worktree')
      await waitFor(() => app.driver.executeScript("return !!document.querySelector('[role=dialog] .pick-list, [role=dialog] .field p')"), 5000, 'the ignored entries')
    },
  },
]
screens.push(...dialogScreens)

// The page at the window's smallest size and at the largest scale, as the fit test checks it.
async function windowSize(app, width, height) {
  const r = await app.driver.manage().window().getRect()
  if (r.width === width && r.height === height) return
  await app.driver.manage().window().setRect({ width, height })
  await waitFor(() => app.driver.executeScript('return innerWidth === arguments[0] && innerHeight === arguments[1]', width, height), 5000, `${width}×${height}`)
}
async function fitDepot(app) {
  if (!app.fitRepo) [app.fitRepo] = await addRepositories(app, [fitRepo(path.join(app.home, 'src', 'yard'))], { name: 'Acme', color: '#89b4fa' })
  return app.fitRepo
}
export const fitScreens = [
  {
    name: 'dialog-error-small',
    size: [900, 600],
    async show(app) {
      await onHome(app)
      await press(app, '.new-profile')
      await dialogShown(app, '.profile-form')
      await pressText(app, 'Create profile')
      await dialogShown(app, '[role=dialog] [role=alert]')
    },
  },
  {
    name: 'library-150',
    async show(app) {
      await onHome(app)
      await setAppearance(app, { theme: 'dark', scale: 150, accent: 'blue' }, '#/')
      await waitFor(() => app.driver.executeScript("return !!document.querySelector('.library .toolbar.narrow')"), 5000, 'the narrow toolbar')
    },
  },
  {
    name: 'repository-small',
    size: [900, 600],
    async show(app) {
      const id = await fitDepot(app)
      await setAppearance(app, { theme: 'dark', scale: 100, accent: 'blue' }, `#/repo/${id}`)
      await waitFor(() => app.driver.executeScript("return !!document.querySelector('.branch-row') && !!document.querySelector('.sync-fetch')"), 10000, 'the repository')
    },
  },
  {
    name: 'refs-long-names',
    async show(app) {
      const id = await fitDepot(app)
      await app.driver.executeScript("localStorage.setItem('tavrin:refs-view', 'plain')")
      await setAppearance(app, { theme: 'dark', scale: 100, accent: 'blue' }, `#/repo/${id}`)
      await waitFor(() => app.driver.executeScript("return !!document.querySelector('.branch-row[data-branch=\"feature/search-results\"]')"), 10000, 'the branch list')
      await app.driver.executeScript("localStorage.removeItem('tavrin:refs-view')")
    },
  },
]
screens.push(...fitScreens)

// Saves SCREENSHOTS/NAME.png for each screen named (all by default), each at
// its own window size (1280×800 unless it names one).
export async function captureScreens(app, names = screens.map((s) => s.name), dir = SCREENSHOTS) {
  const files = []
  for (const name of names) {
    const screen = screens.find((s) => s.name === name)
    if (!screen) throw new Error(`no screen ${name}`)
    await windowSize(app, ...(screen.size ?? [1280, 800]))
    await screen.show(app)
    files.push(await app.screenshot(name, dir))
  }
  await windowSize(app, 1280, 800)
  return files
}

// A settings section scrolled to the top of the screen's body and saved as
// SCREENSHOTS/settings-ID.png; the settings test brings each to a state worth showing.
export async function settingsShot(app, id) {
  await app.driver.executeScript('document.querySelector(`.settings-nav [data-section="${arguments[0]}"]`).click()', id)
  // A short section near the end stops where the body ends.
  await waitFor(
    () =>
      app.driver.executeScript(
        `const b = document.querySelector('.settings-body')
         const top = document.getElementById('settings-' + arguments[0]).getBoundingClientRect().top - b.getBoundingClientRect().top
         return Math.abs(top) <= 1 || b.scrollTop + b.clientHeight >= b.scrollHeight - 2`,
        id,
      ),
    5000,
    `${id} at the top`,
  )
  return app.screenshot(`settings-${id}`, SCREENSHOTS)
}

// A repository left mid-merge by git: app.js with two conflicts and a change
// on topic only, a binary logo.bin and a CRLF notes.txt, each changed on both sides.
export function conflictRepo(dir) {
  const js = (one, two, greeting) =>
    `export function add(a, b) {\n${one}\n}\n\nconst greeting = '${greeting}'\n\nexport function mul(a, b) {\n${two}\n}\n`
  makeRepo(dir, [{ 'app.js': js('  return a + b', '  return a * b', 'hello'), 'logo.bin': Buffer.from([0x89, 0, 1, 2]), 'notes.txt': 'one\r\ntwo\r\nthree\r\n' }])
  git(dir, 'checkout', '-q', '-b', 'topic')
  fs.writeFileSync(path.join(dir, 'app.js'), js('  return b + a', '  return b * a', 'hi'))
  fs.writeFileSync(path.join(dir, 'logo.bin'), Buffer.from([0x89, 0, 9, 9]))
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'one\r\ntwo topic\r\nthree\r\n')
  git(dir, 'commit', '-q', '-am', 'Topic work')
  git(dir, 'checkout', '-q', 'main')
  fs.writeFileSync(path.join(dir, 'app.js'), js('  return a + b // sum', '  const r = a * b\n  return r', 'hello'))
  fs.writeFileSync(path.join(dir, 'logo.bin'), Buffer.from([0x89, 0, 5, 5]))
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'one\r\ntwo main\r\nthree\r\n')
  git(dir, 'commit', '-q', '-am', 'Main work')
  try {
    git(dir, 'merge', '-q', 'topic')
  } catch {
    // git stops with the conflicts in place, as wanted
  }
  return dir
}

// Opens the conflict editor on `file` of the conflicted repository, with `layout` stored.
export async function openConflictEditor(app, layout, file = 'app.js') {
  if (!app.conflictRepo) {
    const dir = conflictRepo(path.join(app.home, 'src', 'mixer'))
    ;[app.conflictRepo] = await addRepositories(app, [dir], { name: 'Acme', color: '#89b4fa' })
  }
  await app.driver.executeScript(
    "localStorage.setItem('tavrin:status-log', JSON.stringify({ expanded: false, height: 180, tab: 'repo' })); localStorage.setItem('tavrin:merge-view', arguments[0])",
    JSON.stringify(layout),
  )
  await setAppearance(app, { theme: 'dark', scale: 100, accent: 'blue' }, `#/repo/${app.conflictRepo}`)
  await waitFor(() => app.driver.executeScript("const b = [...document.querySelectorAll('#merge-banner button')].find((b) => b.textContent.trim() === 'Resolve conflicts'); b?.click(); return !!b"), 10000, 'Resolve conflicts')
  await waitFor(
    () => app.driver.executeScript("const b = document.querySelector('.conflicts button[title=\"Resolve ' + arguments[0] + ' in the merge view\"]'); b?.click(); return !!b", file),
    10000,
    `the conflicted ${file}`,
  )
  await waitFor(
    () => app.driver.executeScript("const v = document.querySelector('.merge-view'); return !!v && v.querySelector('.merge-file')?.textContent === arguments[0] && !!(v.querySelector('.merge-whole') || v.querySelector('#merge-status-1'))", file),
    10000,
    'the conflict editor',
  )
}

const mergeLayout = (preset) => ({
  name: `merge-${preset}`,
  show: (app) => openConflictEditor(app, { preset, showBase: true, linkedScroll: true }),
})
export const mergeScreens = [
  ...['classic', 'grid', 'sided', 'stacked'].map(mergeLayout),
  { name: 'merge-whole-file', show: (app) => openConflictEditor(app, { preset: 'classic', showBase: false, linkedScroll: true }, 'logo.bin') },
]
screens.push(...mergeScreens)

// ---- the Kestrow screen ----

export const FLEET_PASSWORD = 'fleet admin password'
export const FLEET_CODE = '314159'

// This app in a fleet on a test relay of its own (started once, stopped with the app).
export async function joinTestFleet(app, name = 'desk') {
  if (!app.fleetRelay) {
    const { startRelay } = await import('../support/relay/relay.mjs')
    app.fleetRelay = await startRelay({ password: FLEET_PASSWORD, code: FLEET_CODE })
    const stop = app.stop
    app.stop = async () => {
      await stop()
      await app.fleetRelay.stop()
    }
  }
  const status = await app.call('fleet_status')
  if (!status.joined) {
    await app.call('fleet_join', { joinString: app.fleetRelay.joinString, name, password: FLEET_PASSWORD, code: FLEET_CODE })
  }
  await waitFor(async () => (await app.call('fleet_status')).state === 'online', 10000, 'the fleet online')
  return app.fleetRelay
}

const CMD = path.join(path.dirname(APP), 'tavrin-cmd')

// Runs tavrin-cmd to its end; the relay lives in this process, so never synchronously.
// Answers {code, err, answer}: the answer is its one output line that is not an event.
async function cmd(args) {
  const { code, out, err } = await runApp(args, 60000, CMD)
  const lines = out.split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l))
  const answers = lines.filter((l) => !(l && typeof l === 'object' && 'event' in l && 'payload' in l))
  return { code, err, answer: code === 0 ? (answers.at(-1) ?? null) : null }
}

// Another machine: joined once (after `prepare`, which may set up its library),
// then kept online by a long-running command, `stay` ([name, args]).
export async function otherMachine(relay, name, prepare = null, stay = ['fleet_status', {}]) {
  const dataDir = tempDir()
  const join = { joinString: relay.joinString, name, password: FLEET_PASSWORD, code: FLEET_CODE }
  const joined = await cmd(['--data-dir', dataDir, 'fleet_join', JSON.stringify(join)])
  if (joined.code !== 0) throw new Error(`${name} did not join: ${joined.err}`)
  if (prepare) await prepare((command, args) => cmd(['--data-dir', dataDir, command, JSON.stringify(args)]))
  const proc = spawn(CMD, ['--data-dir', dataDir, '--wait-ms', '240000', stay[0], JSON.stringify(stay[1])], { stdio: ['pipe', 'ignore', 'ignore'] })
  return {
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill()
        await new Promise((r) => proc.once('exit', r))
      }
      fs.rmSync(dataDir, { recursive: true, force: true })
    },
  }
}

const onKestrow = async (app, css) => {
  await setAppearance(app, { theme: 'dark', scale: 100, accent: 'blue' }, '#/kestrow')
  await waitFor(() => app.driver.executeScript('return !!document.querySelector(arguments[0])', css), 10000, css)
}

export const kestrowScreens = [
  {
    name: 'kestrow-no-fleet',
    async show(app) {
      if ((await app.call('fleet_status')).joined) await app.call('fleet_leave')
      await onKestrow(app, '[data-testid=kestrow-no-fleet]')
    },
  },
  {
    name: 'kestrow-take-command',
    async show(app) {
      await joinTestFleet(app)
      await onKestrow(app, '[data-testid=kestrow-take]')
    },
  },
]
screens.push(...kestrowScreens)

// A state of the Kestrow screen that needs a second machine, saved as
// SCREENSHOTS/NAME.png; the Kestrow test brings the screen there.
export async function kestrowShot(app, name) {
  await app.driver.executeScript('document.activeElement?.blur?.()')
  return app.screenshot(name, SCREENSHOTS)
}
