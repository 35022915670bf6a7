// The settings screen on the real native side: appearance and the activity
// log across restarts, a host trusted by a real fetch over the loopback sshd,
// the fleet on the test relay, the application's Git settings with an import
// from the temporary HOME's ~/.gitconfig, and About.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { SCREENSHOTS, startApp, tempDir, waitFor } from './harness.mjs'
import { bareRemote, git, makeRepo, startSshd } from './fixtures.mjs'
import { reload, settingsShot } from './screens.mjs'
import { click, js, text, texts, type } from './page.mjs'
import { startRelay } from '../support/relay/relay.mjs'

const PASSWORD = 'fleet admin password'
const CODE = '314159'

const onSettings = async (app) => {
  await reload(app, '#/settings')
  await waitFor(() => js(app, "return !!document.querySelector('#settings-about [data-about=data]')"), 10000, 'the settings screen')
}
const shows = (app, css, what = css) => waitFor(() => js(app, 'return !!document.querySelector(arguments[0])', css), 10000, what)
const until = (app, css, want) =>
  waitFor(async () => ((await text(app, css)) === want ? true : null), 10000, `${css} to read ${want}`).catch(async (e) => {
    throw new Error(`${e.message}; it reads ${JSON.stringify(await text(app, css))}`)
  })
const stored = async (app) => JSON.parse(await js(app, "return localStorage.getItem('tavrin:appearance')"))
// Presses a button of the screen by its text, within `scope`.
const press = (app, label, scope = 'body') =>
  js(app, "const b = [...document.querySelector(arguments[1]).querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]); b?.click(); return !!b", label, scope).then(
    (ok) => assert.ok(ok, `no button ${label} in ${scope}`),
  )
const field = (app, css) => js(app, 'return document.querySelector(arguments[0]).value', css)
// The native answer's error for a command, as the oracle of what the window shows.
const nativeError = async (app, name, args) => {
  const r = await app.invoke(name, args)
  assert.equal(r.ok, false, `${name} should fail`)
  return r.error
}

// A fetch over the sshd whose host-key question is answered "trust".
async function trustedFetch(app, repo, key) {
  const seen = JSON.parse(
    await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const [repoPath, key] = [arguments[0], arguments[1]];
       const seen = [];
       let id = null;
       let stop = () => {};
       window.__TAVRIN__.listen('job-event', (e) => {
         if (id !== null && e.payload.job_id !== id) return;
         const ev = e.payload.event;
         if (ev.kind === 'question') {
           seen.push('question ' + ev.question.kind);
           window.__TAVRIN__.invoke('answer_job_question', { jobId: e.payload.job_id, answer: { kind: 'trust_host', trust: true } });
         }
         if (ev.kind === 'done' || ev.kind === 'failed') { seen.push(ev.kind === 'failed' ? 'failed ' + ev.error : 'done'); stop(); done(JSON.stringify(seen)); }
       }).then((s) => {
         stop = s;
         return window.__TAVRIN__.invoke('start_fetch_job', { repoPath, sshKeyPath: key, useAgent: false })
           .then((jobId) => { id = jobId }, (e) => { stop(); done(JSON.stringify(['start ' + e])) });
       });`,
      repo,
      key,
    ),
  )
  assert.deepEqual(seen, ['question trust_host', 'done'])
}

describe('the settings screen', () => {
  let app
  let sshd
  let relay
  let host
  const repoName = 'api'
  before(async () => {
    sshd = await startSshd()
    relay = await startRelay({ password: PASSWORD, code: CODE })
    // A data folder whose name is markup: About must show it as text.
    const dataDir = path.join(tempDir(), '<b>data<i>x')
    fs.mkdirSync(dataDir, { recursive: true })
    app = await startApp({ dataDir })
    await app.mounted()
    const repo = makeRepo(path.join(app.home, 'src', repoName))
    const bare = bareRemote(repo, path.join(app.home, 'remotes', 'api.git'))
    git(repo, 'remote', 'set-url', 'origin', sshd.url(bare))
    const profile = (await app.call('create_profile', { name: 'Work', color: '#a6e3a1' })).profiles.at(-1)
    await app.call('add_repository', { profileId: profile.id, projectId: null, path: repo })
    await trustedFetch(app, repo, sshd.keys.plain)
    host = (await app.call('known_hosts')).hosts[0].host
    await onSettings(app)
  })
  after(async () => {
    const dataDir = app?.dataDir
    await app?.stop()
    if (dataDir) fs.rmSync(path.dirname(dataDir), { recursive: true, force: true })
    await sshd?.stop()
    await relay?.stop()
  })

  it('the navigation marks the section scrolled to, and Back leaves for the Library', async () => {
    assert.deepEqual(await texts(app, '.settings-nav button'), ['Appearance', 'Activity log', 'Known hosts', 'Agent access', 'Fleet', 'Git settings', 'About'])
    const current = () => text(app, '.settings-nav [aria-current=true]')
    assert.equal(await current(), 'Appearance')
    await click(app, '.settings-nav [data-section=hosts]')
    await waitFor(async () => (await current()) === 'Known hosts', 5000, 'Known hosts marked')
    const top = await js(app, "return Math.round(document.getElementById('settings-hosts').getBoundingClientRect().top - document.querySelector('.settings-body').getBoundingClientRect().top)")
    assert.ok(Math.abs(top) <= 1, `the section's top is ${top} px from the body's`)
    // Scrolled to the end, the last section is marked even though it is short.
    await js(app, "const b = document.querySelector('.settings-body'); b.scrollTop = b.scrollHeight")
    await waitFor(async () => (await current()) === 'About', 5000, 'About marked at the end')
    await click(app, '.settings-head .back')
    await waitFor(async () => (await js(app, 'return location.hash')) === '#/', 5000, 'the Library')
    await onSettings(app)
  })

  it('appearance: Light is applied and kept across a restart; A+ stops at 150; a custom accent is kept in lower case; Reset', async () => {
    await click(app, '[data-theme-choice=light]')
    assert.equal(await js(app, 'return document.documentElement.dataset.theme'), 'light')
    await app.restart()
    await onSettings(app)
    assert.equal(await js(app, 'return document.documentElement.dataset.theme'), 'light')
    assert.equal(await js(app, "return document.querySelector('[data-theme-choice=light]').getAttribute('aria-pressed')"), 'true')
    for (let i = 0; i < 6; ++i) await js(app, "document.querySelector('[data-scale=up]:not(:disabled)')?.click()")
    assert.equal(await text(app, '[data-scale-value]'), '150%')
    assert.equal(await js(app, "return document.querySelector('[data-scale=up]').disabled"), true)
    assert.equal(await js(app, 'return document.documentElement.style.zoom'), '1.5')
    await js(
      app,
      "const i = document.querySelector('[data-accent-custom]'); i.value = '#A0B1C2'; i.dispatchEvent(new Event('input', { bubbles: true }))",
    )
    assert.equal((await stored(app)).accent, '#a0b1c2')
    assert.equal(await js(app, "return document.documentElement.style.getPropertyValue('--color-accent')"), '#a0b1c2')
    assert.equal(await js(app, "return document.querySelector('.swatch.custom').classList.contains('selected')"), true)
    await click(app, '[data-appearance-reset]')
    assert.deepEqual(await stored(app), { theme: 'dark', scale: 100, accent: 'blue' })
    assert.equal(await js(app, 'return document.documentElement.dataset.theme'), 'dark')
  })

  it('activity log: 0 days shows the native refusal and keeps the field; 30 days is kept across a restart', async () => {
    const refusal = await nativeError(app, 'set_log_days', { days: 0 })
    await type(app, '[data-log-days]', '0')
    await js(app, "document.querySelector('[data-log-days]').dispatchEvent(new Event('change'))")
    await until(app, '#settings-log [role=alert]', refusal)
    assert.equal(await field(app, '[data-log-days]'), '0')
    await type(app, '[data-log-days]', '30')
    await js(app, "document.querySelector('[data-log-days]').dispatchEvent(new Event('change'))")
    await waitFor(async () => (await app.call('log_days')) === 30, 5000, 'the native side to keep 30 days')
    assert.equal(await text(app, '#settings-log [role=alert]'), null)
    await app.restart()
    await onSettings(app)
    await waitFor(async () => (await field(app, '[data-log-days]')) === '30', 5000, 'the field to read 30')
  })

  it('known hosts: the host trusted by the fetch, its users, an http:// list refused, a check without a list, and removal only once its name is typed', async () => {
    const row = `.host[data-host="${host}"]`
    await shows(app, row, 'the trusted host')
    assert.equal(await text(app, `${row} .used`), `used by ${repoName}`)
    assert.deepEqual(await texts(app, `${row} .key .type`), ['Ed25519'])
    assert.match(await text(app, `${row} .key .how`), /^trusted by you, \d{4}-\d\d-\d\d \d\d:\d\d/)

    const refusal = await nativeError(app, 'set_host_published_keys', { host, url: 'http://127.0.0.1:9/keys' })
    await type(app, `${row} [data-published]`, 'http://127.0.0.1:9/keys')
    await press(app, 'Save', row)
    await until(app, '#settings-hosts [role=alert]', refusal)
    // The typed address stays until the store answers one.
    assert.equal(await field(app, `${row} [data-published]`), 'http://127.0.0.1:9/keys')
    await click(app, `${row} [data-check]`)
    await until(app, `${row} [data-check-result]`, `No published list for ${host}: give it an address above.`)

    await settingsShot(app, 'hosts')
    await click(app, `${row} [data-remove-host]`)
    await shows(app, '[role=dialog] [data-remove-typed]', 'the removal dialog')
    assert.equal(await text(app, '[role=dialog] h2'), `Remove ${host}?`)
    const removeOff = () => js(app, "return document.querySelector('[data-remove-confirm]').disabled")
    assert.equal(await removeOff(), true)
    await type(app, '[data-remove-typed]', host.slice(0, -1))
    assert.equal(await removeOff(), true)
    await type(app, '[data-remove-typed]', `  ${host} `)
    assert.equal(await removeOff(), false)
    await app.axe('settings-remove-host')
    await app.screenshot('settings-remove-host', SCREENSHOTS)
    await click(app, '[data-remove-confirm]')
    await shows(app, '#settings-hosts .empty', 'no host left')
    assert.deepEqual((await app.call('known_hosts')).hosts, [])
  })

  it('fleet: a bad join string shows the native error; a join on the relay is online, then Leave brings the form back and removes fleet.json', async () => {
    const fleetFile = path.join(app.dataDir, 'fleet.json')
    const fill = async (joinString) => {
      await type(app, '[data-testid=fleet-join-string]', joinString)
      await type(app, '[data-field=fleet-name]', 'laptop')
      await type(app, '[data-field=fleet-password]', PASSWORD)
      await type(app, '[data-field=fleet-code]', CODE)
    }
    const joinOff = () => js(app, "return [...document.querySelectorAll('#settings-fleet button')].find((b) => b.textContent.trim() === 'Join').disabled")
    await type(app, '[data-testid=fleet-join-string]', 'tvr://nowhere')
    assert.equal(await joinOff(), true)
    const refusal = await nativeError(app, 'fleet_join', { joinString: 'tvr://nowhere', name: 'laptop', password: PASSWORD, code: CODE })
    await fill('tvr://nowhere')
    assert.equal(await joinOff(), false)
    await press(app, 'Join', '#settings-fleet')
    await until(app, '#settings-fleet [role=alert]', refusal)
    assert.equal(await field(app, '[data-field=fleet-password]'), PASSWORD)

    await fill(relay.joinString)
    await press(app, 'Join', '#settings-fleet')
    await until(app, '[data-fleet-state]', 'Online')
    assert.equal(await text(app, '[data-testid=fleet-machine]'), 'laptop')
    assert.equal(await text(app, 'header .fleet'), '⚡laptop')
    await waitFor(async () => (await texts(app, '[data-testid=fleet-machines] .name')).includes('laptop'), 10000, 'this machine in the list')
    assert.ok(fs.existsSync(fleetFile))
    // The password and the code were for the join only.
    for (const secret of [PASSWORD, CODE]) {
      assert.ok(!fs.readFileSync(fleetFile, 'utf8').includes(secret), `fleet.json holds ${secret}`)
      assert.ok(!app.log().includes(secret), `the log holds ${secret}`)
    }
    await press(app, 'Copy', '#settings-fleet')
    await until(app, '#settings-fleet .join-string button', 'Copied')
    const shown = await text(app, '[data-fleet-join-string]')
    assert.ok(shown.startsWith('tvr+ws://127.0.0.1:'), shown)
    await waitFor(async () => (await app.clipboard()) === shown, 5000, 'the join string on the clipboard')
    await app.keyboard('settings-fleet-joined')
    await settingsShot(app, 'fleet')

    await press(app, 'Leave…', '#settings-fleet')
    await shows(app, '[role=dialog] [data-fleet-leave-confirm]', 'the leave dialog')
    assert.equal(await text(app, '[role=dialog] code'), 'tavrin-kestrow revoke laptop')
    await app.axe('settings-leave-fleet')
    await app.screenshot('settings-leave-fleet', SCREENSHOTS)
    await click(app, '[data-fleet-leave-confirm]')
    await shows(app, '[data-fleet-join]', 'the join form again')
    assert.equal(await field(app, '[data-field=fleet-password]'), '')
    assert.equal(await text(app, 'header .fleet'), null)
    assert.equal(fs.existsSync(fleetFile), false)
  })

  it('Git settings: saved Ignore patterns are in the file Tavrin writes; an import fills the form, refuses one key, and stores nothing unless saved', async () => {
    fs.writeFileSync(
      path.join(app.home, '.gitconfig'),
      '[core]\n\tautocrlf = input\n[merge]\n\tconflictStyle = zdiff3\n[credential]\n\thelper = store\n',
    )
    await press(app, 'Git settings', '#settings-git')
    await shows(app, '#git-tavrin-ignore', 'the editor')
    await js(
      app,
      "const t = document.querySelector('#git-tavrin-ignore'); t.value = '*.log\\nbuild/'; t.dispatchEvent(new Event('input', { bubbles: true }))",
    )
    await press(app, 'Save', '#settings-git')
    await until(app, '#settings-git [role=status]', 'Saved: the next operation in each repository uses it.')
    assert.deepEqual((await app.call('get_library')).git, { lists: { ignore: { mode: 'add', entries: ['*.log', 'build/'] } } })
    await js(app, "const d = document.querySelector('#settings-git .git-file'); d.open = true")
    await waitFor(async () => (await text(app, '#settings-git .git-file pre'))?.includes('build/'), 5000, 'the written file')
    assert.match(await text(app, '#settings-git .git-file pre'), /excludesFile = .*\n[\s\S]*\*\.log\nbuild\//)

    await press(app, 'Import from my git config…', '#settings-git')
    await shows(app, '[role=dialog] [data-testid="git-import-value:autocrlf"]', 'the import dialog')
    assert.equal(await js(app, "return document.querySelector('[role=dialog] .note').textContent.trim()"), `Read once, now: ${path.join(app.home, '.gitconfig')}. Nothing is read again afterwards.`)
    assert.deepEqual(
      await js(app, "return [...document.querySelectorAll('[role=dialog] [data-testid^=git-import-]')].map((b) => b.dataset.testid + (b.checked ? ' ticked' : ''))"),
      ['git-import-value:autocrlf ticked', 'git-import-raw:merge.conflictstyle ticked'],
    )
    assert.deepEqual(await texts(app, '[role=dialog] .refused li code'), ['credential.helper'])
    await app.axe('settings-git-import')
    await app.screenshot('settings-git-import', SCREENSHOTS)
    await press(app, 'Use the ticked ones', '[role=dialog]')
    await waitFor(async () => (await field(app, '#git-tavrin-autocrlf')) === 'input', 5000, 'the imported value in the form')
    assert.equal(await js(app, "return !!document.querySelector('#settings-git [data-git-save]')"), true)
    await settingsShot(app, 'git')
    // Leaving without Save stores nothing.
    await reload(app, '#/')
    assert.deepEqual((await app.call('get_library')).git, { lists: { ignore: { mode: 'add', entries: ['*.log', 'build/'] } } })
    await onSettings(app)
  })

  it('About names the data folder as text', async () => {
    assert.equal(await text(app, '[data-about=data]'), app.dataDir)
    assert.equal(await js(app, "return document.querySelector('[data-about=data] b')"), null)
    assert.equal(await text(app, '[data-about=build]'), 'release')
    assert.match(await text(app, '[data-about=version]'), /^Tavrin \d+\.\d+\.\d+/)
  })

  it('every section passes axe and the keyboard reaches every control', async () => {
    await app.axe('settings')
    await app.keyboard('settings')
  })

  it("writes the other sections' named screenshots", async () => {
    for (const id of ['appearance', 'log', 'about']) assert.ok(fs.statSync(await settingsShot(app, id)).size > 5000, id)
  })
})
