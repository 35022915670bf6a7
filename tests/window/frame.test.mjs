// The application frame in the real window: header, routes, quick switcher,
// appearance, accessibility and the keyboard, and the screenshots.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { captureScreens, openSwitcher, screens, seedLibrary, setAppearance } from './screens.mjs'
import { bareRemote, git, makeRepo, startSshd } from './fixtures.mjs'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Key } = require('selenium-webdriver')

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const hash = (app) => js(app, 'return location.hash')
const screen = (app) => js(app, "return document.querySelector('[data-screen]')?.dataset.screen ?? null")

describe('the frame', () => {
  let app
  let ids

  before(async () => {
    app = await startApp()
    await app.mounted()
    ids = await seedLibrary(app)
  })
  after(async () => {
    await app?.stop()
  })

  it('shows the header word for word and reaches every route', async () => {
    assert.equal(await app.driver.getTitle(), 'Tavrin')
    const header = JSON.parse(
      await js(app, `return JSON.stringify({
        title: document.querySelector('header .title').textContent,
        buttons: [...document.querySelectorAll('header button')].map((b) => [b.textContent.trim(), b.title]),
        badges: document.querySelectorAll('header .badge').length })`),
    )
    assert.deepEqual(header, {
      title: 'Tavrin',
      buttons: [
        ['Ctrl+P', 'Switch repository'],
        ['', 'Help (F1)'],
        ['', 'Settings: appearance, agent access'],
      ],
      badges: 0,
    })
    assert.equal(await screen(app), 'home')
    await app.driver.findElement({ css: 'header button[title^="Settings"]' }).click()
    await waitFor(async () => (await screen(app)) === 'settings', 5000, 'the settings route')
    assert.equal(await hash(app), '#/settings')
    for (const [to, name] of [['#/kestrow', 'kestrow'], [`#/repo/${ids.tools}`, 'repo'], ['#/', 'home']]) {
      await js(app, 'location.hash = arguments[0]', to)
      await waitFor(async () => (await screen(app)) === name, 5000, `the route ${to}`)
    }
    assert.equal(await hash(app), '#/')

    await app.driver.actions().sendKeys(Key.F1).perform()
    await waitFor(() => js(app, "return !!document.querySelector('.help-pane')"), 5000, 'help to open')
    assert.equal(await js(app, "return document.querySelector('header [aria-pressed]').title"), 'Close Help (F1)')
    await app.driver.actions().sendKeys(Key.F1).perform()
    await waitFor(() => js(app, "return !document.querySelector('.help-pane')"), 5000, 'help to close')
  })

  it('switches between the repositories of a real library from the keyboard', async () => {
    await openSwitcher(app)
    const rows = () =>
      js(app, "return JSON.stringify([...document.querySelectorAll('.switcher [role=option]')].map((r) => [r.dataset.repoId, r.querySelector('.trail').textContent, r.querySelector('.path').textContent, r.querySelectorAll('i, b').length]))").then(JSON.parse)
    const src = path.join(app.home, 'src')
    assert.deepEqual(await rows(), [
      [ids['Billing/ledger'], 'Work › Payments › ledger', path.join(src, 'Billing/ledger'), 0],
      [ids['Billing/invoices'], 'Work › Payments › invoices', path.join(src, 'Billing/invoices'), 0],
      [ids.tools, 'Work › tools', path.join(src, 'tools'), 0],
      // A folder named with markup shows as its text.
      [ids['<i>x<b>y'], 'Work › <i>x<b>y', path.join(src, '<i>x<b>y'), 0],
    ])
    const input = await app.driver.switchTo().activeElement()
    await input.sendKeys('PAYMENTS billing/inv')
    assert.deepEqual((await rows()).map((r) => r[0]), [ids['Billing/invoices']])
    await input.sendKeys(Key.ENTER)
    await waitFor(async () => (await hash(app)) === `#/repo/${ids['Billing/invoices']}`, 5000, 'the repository route')
    assert.equal(await js(app, "return !!document.querySelector('.switcher')"), false)

    // Shown again, it selects the repository open now; Escape closes it.
    await openSwitcher(app)
    assert.equal(await js(app, "return document.querySelector('.switcher [aria-selected=true]').dataset.repoId"), ids['Billing/invoices'])
    const again = await app.driver.switchTo().activeElement()
    await again.sendKeys('nothing like this')
    assert.equal(await js(app, "return document.querySelector('.switcher .empty').textContent"), 'No repository matches.')
    await again.sendKeys(Key.ESCAPE)
    await waitFor(() => js(app, "return !document.querySelector('.switcher')"), 5000, 'the switcher to close')
    await js(app, "location.hash = '#/'")
  })

  it('passes axe and reaches every control by keyboard, header and switcher', async () => {
    for (const theme of ['dark', 'light']) {
      await setAppearance(app, { theme, scale: 100, accent: 'blue' })
      await app.axe(`frame-${theme}`)
    }
    // The header comes first; the Library screen's own controls follow it.
    const order = await app.keyboard('frame')
    assert.deepEqual(order.slice(0, 4), ['Switch repository', 'Help (F1)', 'Settings: appearance, agent access', 'All repositories4'])
    await openSwitcher(app)
    await app.axe('switcher')
    await app.driver.actions().sendKeys(Key.ESCAPE).perform()
  })

  it('opens the context menu cleaned, at the pointer and inside the window at any scale', async () => {
    const menu = () =>
      js(app, `const m = document.querySelector('[role=menu]'); if (!m) return null; const r = m.getBoundingClientRect();
        return JSON.stringify({ items: [...m.children].map((li) => li.textContent.trim() || li.getAttribute('role')),
          data: m.querySelector('[data-action]')?.dataset.action ?? null, box: [r.left, r.top, r.right, r.bottom].map(Math.round) })`).then(JSON.parse)
    for (const [scale, layout] of [[100, [1280, 800]], [125, [1024, 640]]]) {
      await setAppearance(app, { theme: 'dark', scale, accent: 'blue' })
      await js(app, `window.addEventListener('contextmenu', (e) => window.__TAVRIN__.contextMenu.open(e,
        ['divider', { label: 'Copy path', icon: 'copy', data: { action: 'copy' } }, 'divider', 'divider',
         { label: 'Remove <b>it</b>', icon: 'trash', danger: true, run: () => (window.__ran = true) }, 'divider',
         { label: 'More', icon: 'dots', children: ['divider', { label: 'Rename', run: () => (window.__ran = 'rename') }, 'divider'] }]))`)
      await app.driver.actions().move({ x: 400, y: 300 }).contextClick().perform()
      const middle = await waitFor(menu, 5000, 'the menu')
      assert.deepEqual(middle.items, ['Copy path', 'separator', 'Remove <b>it</b>', 'separator', 'More'])
      assert.equal(middle.data, 'copy')
      // Drawn where the pointer is, whatever the zoom.
      assert.deepEqual(middle.box.slice(0, 2), [Math.round((400 * 100) / scale), Math.round((300 * 100) / scale)])
      await app.driver.actions().sendKeys(Key.ESCAPE).perform()
      await waitFor(async () => (await menu()) === null, 5000, 'Escape to close it')

      await app.driver.actions().move({ x: 1279, y: 799 }).contextClick().perform()
      const corner = await waitFor(menu, 5000, 'the menu in the corner')
      assert.deepEqual(corner.box.slice(2), [layout[0] - 4, layout[1] - 4])
      // Picked from the keyboard: the first item has the focus, Down moves past the separator.
      await app.driver.actions().sendKeys(Key.ARROW_DOWN, Key.ENTER).perform()
      await waitFor(async () => (await menu()) === null, 5000, 'the pick to close it')
      assert.equal(await js(app, 'return window.__ran === true'), true)

      // Up wraps round to the submenu's item, Right opens the submenu: to the left
      // of its item at the right edge, lifted past the bottom.
      await app.driver.actions().move({ x: 1279, y: 799 }).contextClick().perform()
      await waitFor(menu, 5000, 'the menu again')
      await app.driver.actions().sendKeys(Key.ARROW_UP, Key.ARROW_RIGHT).perform()
      const sub = JSON.parse(
        await waitFor(() => js(app, `const [m, s] = document.querySelectorAll('[role=menu]'); if (!s || s.style.visibility === 'hidden') return null;
          return JSON.stringify({ itemLeft: Math.round(m.querySelector('[aria-haspopup]').getBoundingClientRect().left), box: s.getBoundingClientRect().toJSON(),
            items: [...s.children].map((li) => li.textContent.trim()), focused: document.activeElement.textContent.trim() })`), 5000, 'the submenu'),
      )
      assert.deepEqual([sub.items, sub.focused], [['Rename'], 'Rename'])
      assert.equal(Math.round(sub.box.right), sub.itemLeft)
      assert.equal(Math.round(sub.box.bottom), layout[1] - 8)
      await app.driver.actions().sendKeys(Key.ENTER).perform()
      await waitFor(() => js(app, "return window.__ran === 'rename'"), 5000, 'the submenu pick')
      assert.equal(await menu(), null)
      await js(app, 'window.__ran = false')
    }
  })

  it('writes the named screenshots', async () => {
    const files = await captureScreens(app)
    assert.deepEqual(files.map((f) => path.basename(f)), screens.map((s) => `${s.name}.png`))
    for (const f of files) assert.ok(fs.statSync(f).size > 5000, f)
  })
})

describe('the appearance', () => {
  let app
  before(async () => {
    app = await startApp()
    await app.mounted()
  })
  after(async () => {
    await app?.stop()
  })

  const applied = (a) =>
    js(a, `const root = document.documentElement, css = getComputedStyle(root);
      return JSON.stringify({ theme: root.dataset.theme, zoom: root.style.zoom,
        accent: css.getPropertyValue('--color-accent').trim(), onAccent: css.getPropertyValue('--color-on-accent').trim(),
        bg: getComputedStyle(document.body).backgroundColor })`).then(JSON.parse)

  it('applies light, 125 and peach, and keeps them after a restart', async () => {
    assert.deepEqual(await applied(app), { theme: 'dark', zoom: '', accent: '#89b4fa', onAccent: '#1e1e2e', bg: 'rgb(30, 30, 46)' })
    await setAppearance(app, { theme: 'light', scale: 125, accent: 'peach' })
    const light = { theme: 'light', zoom: '1.25', accent: '#aa4307', onAccent: '#ffffff', bg: 'rgb(239, 241, 245)' }
    assert.deepEqual(await applied(app), light)
    await app.restart()
    assert.deepEqual(await applied(app), light)
    assert.equal(await js(app, "return localStorage.getItem('tavrin:appearance')"), '{"theme":"light","scale":125,"accent":"peach"}')
  })

  it('follows the desktop when the theme is "system"', async () => {
    await app.setDark(true)
    await setAppearance(app, { theme: 'system', scale: 100, accent: 'blue' })
    assert.equal((await applied(app)).theme, 'dark')
    await app.setDark(false)
    await waitFor(async () => (await applied(app)).theme === 'light', 5000, 'the light theme')
    assert.equal((await applied(app)).bg, 'rgb(239, 241, 245)')
    await app.setDark(true)
    await waitFor(async () => (await applied(app)).theme === 'dark', 5000, 'the dark theme')
    // A chosen theme stays whatever the desktop prefers.
    await setAppearance(app, { theme: 'light', scale: 100, accent: 'blue' })
    await app.setDark(false)
    await app.setDark(true)
    assert.equal((await applied(app)).theme, 'light')
  })
})

describe('the test channel', () => {
  let app
  before(async () => {
    app = await startApp()
    await app.mounted()
  })
  after(async () => {
    await app?.stop()
  })

  it('lists the open native dialogs and presses their buttons', async () => {
    assert.deepEqual(await app.dialogs(), [])
    for (const [button, answer] of [['Remove', 'true'], ['Cancel', 'false']]) {
      const asked = app.test({ ask: { title: 'Remove', message: 'Remove <b>it</b>?', ok: 'Remove' } })
      const [shown] = await waitFor(async () => ((await app.dialogs()).length ? app.dialogs() : null), 5000, 'the dialog')
      assert.deepEqual(shown, { kind: 'message', title: 'Remove', text: 'Remove <b>it</b>?', buttons: ['Cancel', 'Remove'] })
      await assert.rejects(app.press('Delete'), /no open dialog has a button Delete/)
      await app.press(button)
      assert.equal(await asked, answer)
      assert.deepEqual(await app.dialogs(), [])
    }
  })

  it('answers and cancels the folder dialog of a command', async () => {
    const folder = path.join(app.home, 'picked')
    for (const [answer, expected] of [[folder, folder], [null, null]]) {
      const answered = app.invoke('pick_repository_folder', {})
      const [shown] = await waitFor(async () => ((await app.dialogs()).length ? app.dialogs() : null), 5000, 'the picker')
      assert.equal(shown.kind, 'folder')
      await app.answerFolder(answer)
      assert.deepEqual(await answered, { ok: true, json: JSON.stringify(expected) })
      assert.deepEqual(await app.dialogs(), [])
    }
    await assert.rejects(app.answerFolder(folder), /no folder dialog is open/)
  })

  it('reads what the page copied to the clipboard', async () => {
    const text = 'ssh://git@127.0.0.1/<x> é'
    await js(app, `const t = document.createElement('textarea'); t.id = 'copy-me'; t.value = arguments[0];
      document.body.appendChild(t); t.focus(); t.select()`, text)
    // Copied as a person does: the engine takes no script's copy.
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform()
    await js(app, "document.getElementById('copy-me').remove()")
    assert.equal(await waitFor(async () => ((await app.clipboard()) === text ? text : null), 5000, 'the clipboard'), text)
  })
})

describe('remotes of the fixtures', () => {
  let app
  let sshd
  before(async () => {
    sshd = await startSshd()
    app = await startApp()
    await app.mounted()
  })
  after(async () => {
    await app?.stop()
    await sshd?.stop()
  })

  it('runs with the HOME the harness gave it', async () => {
    const profile = (await app.call('create_profile', { name: 'Home', color: '' })).profiles.at(-1)
    const dest = await app.call('clone_destination', { profileId: profile.id, url: sshd.url('/srv/app.git') })
    assert.ok(dest.startsWith(app.home + path.sep), dest)
  })

  it('fetch from a bare remote over the loopback sshd once its host key is trusted', async () => {
    const repo = makeRepo(path.join(app.home, 'src', 'app'))
    const bare = bareRemote(repo, path.join(app.home, 'remotes', 'app.git'))
    const other = path.join(app.home, 'other')
    git(app.home, 'clone', '-q', bare, other)
    makeRepo(other, [{ 'NEWS.md': 'news\n' }])
    git(other, 'push', '-q', 'origin', 'main')
    git(repo, 'remote', 'set-url', 'origin', sshd.url(bare))

    const events = JSON.parse(
      await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const [repoPath, key] = [arguments[0], arguments[1]];
         const seen = [];
         let id = null;
         let stop = () => {};
         window.__TAVRIN__.listen('job-event', (e) => {
           if (id !== null && e.payload.job_id !== id) return;
           const ev = e.payload.event;
           seen.push(ev.kind === 'question' ? 'question ' + ev.question.kind : ev.kind === 'failed' ? 'failed ' + ev.error : ev.kind);
           if (ev.kind === 'question')
             window.__TAVRIN__.invoke('answer_job_question', { jobId: e.payload.job_id, answer: { kind: 'trust_host', trust: true } });
           if (ev.kind === 'done' || ev.kind === 'failed') { stop(); done(JSON.stringify({ seen, summary: ev.summary ?? null })); }
         }).then((s) => {
           stop = s;
           return window.__TAVRIN__.invoke('start_fetch_job', { repoPath, sshKeyPath: key, useAgent: false })
             .then((jobId) => { id = jobId }, (e) => { stop(); done(JSON.stringify({ seen: ['start ' + e] })) });
         });`,
        repo,
        sshd.keys.plain,
      ),
    )
    assert.deepEqual(events.seen.filter((k) => k !== 'progress'), ['question trust_host', 'done'])
    assert.equal(events.summary.new_commits, 1)
    assert.equal(git(repo, 'rev-parse', 'origin/main'), git(other, 'rev-parse', 'HEAD'))
  })
})
