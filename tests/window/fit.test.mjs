// The page at the window's smallest size, its default size and the largest
// scale: every dialog keeps its title and buttons in the window, and a real
// click reaches them; the Library's toolbar and the repository header take
// their narrow forms rather than run off; branch names keep their room.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { addRepositories, branchMenuItem, fitRepo, reload, seedLibrary, setAppearance } from './screens.mjs'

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
// Every dialog: where it opens, how, its title, and how it shows an error when it can.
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
    name: 'Agent permissions — ',
    screen: 'settings',
    open: async (app, ids) => {
      await press(app, `#settings-agents [data-repo="${ids['Billing/ledger']}"] button`)
      await waitFor(() => js(app, "return !!document.querySelector('[role=dialog] [data-testid=perm-matrix]')"), 5000, 'the matrix')
      // Every group open: the longest the dialog gets.
      await js(app, "for (const b of document.querySelectorAll('[role=dialog] .group-toggle[aria-expanded=false]')) b.click()")
    },
  },
]

describe('the page at every window size', () => {
  let app
  let ids
  let repoId

  before(async () => {
    app = await startApp()
    await app.mounted()
    ids = await seedLibrary(app)
    ;[repoId] = await addRepositories(app, [fitRepo(path.join(app.home, 'src', 'depot'))], { name: 'Acme', color: '#89b4fa' })
    // The ledger open to agents, so that the settings list its permissions.
    fs.writeFileSync(
      path.join(app.dataDir, 'agent-access.json'),
      JSON.stringify({ tavrin: {}, profiles: {}, projects: {}, repos: { [ids['Billing/ledger']]: { read: 'allow' } }, sessions: {} }),
    )
    await app.restart()
    await reload(app)
  })
  after(async () => {
    await app?.driver.manage().window().setRect({ width: 1280, height: 800 }).catch(() => null)
    await app?.stop()
  })

  const hashOf = (screen) => ({ home: '#/', repo: `#/repo/${repoId}`, settings: '#/settings' })[screen]
  const ready = {
    home: (a) => waitFor(() => js(a, "return document.querySelectorAll('.repo-row').length > 0"), 10000, 'the tree'),
    repo: (a) => waitFor(() => js(a, "return !!document.querySelector('.branch-row[data-branch=\"feature/login\"]') && !!document.querySelector('.sync-fetch')"), 10000, 'the repository'),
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
        await ready[d.screen](app)
        const at = `${d.name} at ${size.join('×')}`
        await d.open(app, ids)
        await dialogTitled(app, d.name)
        if (d.error) await d.error(app)
        assert.deepEqual(await js(app, DIALOG), [], at)
        // Focus went into the dialog.
        assert.ok(await js(app, "return document.querySelector('[role=dialog]').contains(document.activeElement)"), `${at}: the focus`)
        // Cancel (or Close) by a real click of the pointer at its middle, in the window's pixels.
        const [x, y] = await js(
          app,
          `const z = parseFloat(getComputedStyle(document.documentElement).zoom) || 1
           const b = [...document.querySelectorAll('[role=dialog] [data-foot] button')].find((b) => ['Cancel', 'Close'].includes(b.textContent.trim()))
           if (!b) return [null, null]
           const r = b.getBoundingClientRect()
           return [Math.round(((r.left + r.right) / 2) * z), Math.round(((r.top + r.bottom) / 2) * z)]`,
        )
        assert.ok(x !== null, `${at}: Cancel or Close`)
        await app.driver.actions().move({ x, y }).click().perform()
        await waitFor(() => js(app, "return !document.querySelector('[role=dialog]')"), 5000, `${at}: closed by the click`)
      }
    }
  })

  it('keeps the Library toolbar and the repository header inside the window, nothing cut', async () => {
    for (const size of SIZES) {
      await setSize(app, size, '#/')
      await ready.home(app)
      const at = size.join('×')
      assert.deepEqual(await js(app, OUTSIDE, '.library .toolbar, .library .toolbar > *, .library .toolbar button'), [], `the toolbar at ${at}`)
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
    }
  })

  it('shows a branch’s name whole before its status, both whole in the tooltip', async () => {
    await setSize(app, [1280, 800, 100], hashOf('repo'))
    await ready.repo(app)
    await js(app, "localStorage.setItem('tavrin:refs-view', 'plain')")
    await reload(app)
    await ready.repo(app)
    const rows = JSON.parse(
      await js(
        app,
        `return JSON.stringify(Object.fromEntries([...document.querySelectorAll('.branch-row')].map((r) => {
          const label = r.querySelector('.label'), status = r.querySelector('.status')
          // The name's own width, laid out on its own (an ellipsis hides it from scrollWidth here).
          const shown = label.getBoundingClientRect().width
          label.style.flex = 'none'
          const need = label.getBoundingClientRect().width
          label.style.flex = ''
          return [r.dataset.branch, { whole: need <= shown + 0.5, status: status?.textContent ?? null,
            statusCut: status ? status.scrollWidth > status.clientWidth : false, title: r.querySelector('.name-col').title }]
        })))`,
      ),
    )
    assert.deepEqual(rows['feature/login'], {
      whole: true,
      status: 'in sync',
      statusCut: false,
      title: 'feature/login — double-click to switch to it\nin sync: Same commit as origin/feature/login',
    })
    // A long name takes the room: its status is cut, the name is not, and the tooltip has both.
    const long = rows['feature/search-results']
    assert.equal(long.whole, true)
    assert.equal(long.statusCut, true)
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
