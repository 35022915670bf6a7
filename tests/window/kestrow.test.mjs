// The Kestrow screen on the real native side and the test relay: without a
// fleet it points to the settings, in one it offers to take command; a second
// machine (build/tavrin-cmd, a process of its own) joins the same fleet.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, tempDir, waitFor } from './harness.mjs'
import { bareRemote, git, makeRepo, startSshd } from './fixtures.mjs'
import { FLEET_CODE, FLEET_PASSWORD, captureScreens, joinTestFleet, kestrowShot, otherMachine, reload } from './screens.mjs'
import { click, js, text, texts, type } from './page.mjs'

const shows = (app, css) => waitFor(() => js(app, 'return !!document.querySelector(arguments[0])', css), 10000, css)

describe('the Kestrow screen', () => {
  let app
  let other
  before(async () => {
    app = await startApp()
    await app.mounted()
  })
  after(async () => {
    await other?.stop()
    await app?.stop()
  })

  it('in no fleet points to Settings › Fleet', async () => {
    await captureScreens(app, ['kestrow-no-fleet'])
    assert.equal(
      (await text(app, '[data-testid=kestrow-no-fleet]')).replace(/\s+/g, ' '),
      'This machine is in no fleet. Join one in Settings › Fleet.',
    )
    assert.equal(await js(app, "return document.querySelector('[data-testid=kestrow-to-settings]').getAttribute('href')"), '#/settings')
    await app.axe('kestrow-no-fleet')
    await app.keyboard('kestrow-no-fleet')
    await click(app, '[data-testid=kestrow-to-settings]')
    await shows(app, '[data-screen=settings]')
  })

  it('in a fleet offers to take command, its button off until both fields are filled', async () => {
    await joinTestFleet(app)
    await captureScreens(app, ['kestrow-take-command'])
    assert.equal(await text(app, '[data-testid=kestrow-take] h2'), 'Take command')
    const off = () => js(app, "return document.querySelector('[data-testid=kestrow-take-command]').disabled")
    assert.equal(await off(), true)
    await type(app, '[data-testid=kestrow-password]', 'pw')
    assert.equal(await off(), true)
    await type(app, '[data-testid=kestrow-code]', '123456')
    assert.equal(await off(), false)
    await app.axe('kestrow-take-command')
    await app.keyboard('kestrow-take-command')
  })

  it("a wrong code shows the relay's reason, the right one the machines; when the other machine stops it is offline; Stand down", async () => {
    const relay = await joinTestFleet(app)
    other = await otherMachine(relay, 'laptop')
    await waitFor(async () => (await app.call('fleet_status')).machines.some((m) => m.name === 'laptop' && m.online), 20000, 'laptop online')
    const wrong = String((Number(FLEET_CODE) + 1) % 1000000).padStart(6, '0')
    const r = await app.invoke('fleet_take_command', { password: FLEET_PASSWORD, code: wrong })
    assert.equal(r.ok, false)
    assert.doesNotMatch(r.error, /^Command /)
    await type(app, '[data-testid=kestrow-password]', FLEET_PASSWORD)
    await type(app, '[data-testid=kestrow-code]', wrong)
    await click(app, '[data-testid=kestrow-take-command]')
    await waitFor(async () => (await text(app, '[data-testid=kestrow-error]')) === r.error, 10000, `the reason ${r.error}`)

    await type(app, '[data-testid=kestrow-code]', FLEET_CODE)
    await click(app, '[data-testid=kestrow-take-command]')
    await waitFor(() => js(app, "return !!document.querySelector('[data-testid=fleet-grid]')"), 10000, 'the grid')
    assert.deepEqual(await texts(app, '[data-testid=grid-column]'), ['desk (here)', 'laptop'])
    assert.match(await text(app, '[data-testid=kestrow-boss]'), /^Boss until \d\d:\d\d, while you use it$/)
    const machines = () => js(app, "return [...document.querySelectorAll('[data-testid=kestrow-machine]')].map((b) => b.textContent.replace(/\\s+/g, ' ').trim() + (b.disabled ? ' (disabled)' : ''))")
    assert.deepEqual(await machines(), ['desk (here) online', 'laptop online'])
    await app.screenshot('kestrow-boss')
    await app.axe('kestrow-boss')
    await app.keyboard('kestrow-boss')

    await other.stop()
    other = null
    await waitFor(async () => (await machines()).includes('laptop offline (disabled)'), 20000, 'laptop offline')

    await js(app, "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Stand down').click()")
    await waitFor(() => js(app, "return !!document.querySelector('[data-testid=kestrow-take]')"), 10000, 'take command again')
    assert.equal((await app.call('fleet_status')).boss_until, null)
    assert.equal(await js(app, "return document.querySelector('[data-testid=kestrow-code]').value"), '')
  })
})

const rows = (app) =>
  js(app, "return [...document.querySelectorAll('[data-testid=grid-row]')].map((r) => [...r.querySelectorAll('th, [data-testid=grid-cell]')].map((c) => c.textContent.replace(/\\s+/g, ' ').trim() + (c.querySelector('button:disabled') ? ' (off)' : '')))")
const steps = (app) => js(app, "return [...document.querySelectorAll('[data-testid=routine-step]')].map((s) => s.textContent.replace(/\\s+/g, ' ').trim())")
const pressText = (app, label) =>
  js(app, "const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]); b?.click(); return !!b", label).then((ok) => assert.ok(ok, `no button ${label}`))

describe('the grid and the routines', () => {
  let app
  let other
  let appRepo
  let toolsRepo
  let toolsBare
  let toolsSeed
  let sshd
  let bare
  let theirs
  before(async () => {
    sshd = await startSshd()
    app = await startApp()
    await app.mounted()
    const root = tempDir('kestrow-')
    // A repository whose server this machine has never seen.
    const far = makeRepo(path.join(app.home, 'src', 'far'))
    git(far, 'remote', 'add', 'origin', sshd.url(bareRemote(makeRepo(path.join(root, 'far-seed')), path.join(root, 'remotes', 'far.git'))))
    bare = bareRemote(makeRepo(path.join(root, 'seed')), path.join(root, 'remotes', 'app.git'))
    toolsSeed = makeRepo(path.join(root, 'tools-seed'), [{ 'tool.txt': 'one\n' }])
    toolsBare = bareRemote(toolsSeed, path.join(root, 'remotes', 'tools.git'))
    // Here: app with a change, tools clean.
    appRepo = path.join(app.home, 'src', 'app')
    toolsRepo = path.join(app.home, 'src', 'tools')
    git(root, 'clone', '-q', bare, appRepo)
    git(root, 'clone', '-q', toolsBare, toolsRepo)
    fs.writeFileSync(path.join(appRepo, 'README.md'), 'changed here\n')
    const profile = (await app.call('create_profile', { name: 'Work', color: '#a6e3a1' })).profiles.at(-1)
    await app.call('add_repository', { profileId: profile.id, projectId: null, path: appRepo })
    await app.call('add_repository', { profileId: profile.id, projectId: null, path: toolsRepo })
    await app.call('add_repository', { profileId: profile.id, projectId: null, path: far })
    const relay = await joinTestFleet(app)
    // The laptop has app, clean, and reports it while it stays online.
    theirs = path.join(root, 'laptop', 'app')
    git(root, 'clone', '-q', bare, theirs)
    other = await otherMachine(
      relay,
      'laptop',
      async (run) => {
        const made = await run('create_profile', { name: 'Home', color: '#89b4fa' })
        assert.equal(made.code, 0, made.err)
        // Commits made there on relayed calls carry the laptop's own identity.
        const named = await run('update_profile', {
          profileId: made.answer.profiles.at(-1).id,
          name: 'Home',
          color: '#89b4fa',
          sshKeyPath: null,
          useAgent: false,
          authorName: 'Lap Top',
          authorEmail: 'laptop@example.com',
          alwaysMergeCommit: null,
        })
        assert.equal(named.code, 0, named.err)
        const added = await run('add_repository', { profileId: made.answer.profiles.at(-1).id, projectId: null, path: theirs })
        assert.equal(added.code, 0, added.err)
      },
      ['repo_status', { path: theirs }],
    )
    for (const p of [appRepo, toolsRepo, far]) await app.call('repo_status', { path: p })
    await reload(app, '#/kestrow')
    await type(app, '[data-testid=kestrow-password]', FLEET_PASSWORD)
    await type(app, '[data-testid=kestrow-code]', FLEET_CODE)
    await click(app, '[data-testid=kestrow-take-command]')
    await shows(app, '[data-testid=fleet-grid]')
  })
  after(async () => {
    await other?.stop()
    await app?.stop()
    await sshd?.stop()
  })

  it('shows each repository against both machines, with its own changes', async () => {
    await waitFor(async () => (await rows(app)).some((r) => r[0] === 'app Work' && !r[2].startsWith('—')), 20000, "the laptop's report")
    assert.deepEqual(await texts(app, '[data-testid=grid-column]'), ['desk (here)', 'laptop'])
    assert.deepEqual(await rows(app), [
      ['app Work', 'main ✎1 now', 'main now'],
      ['far Work', 'main now', '—'],
      ['tools Work', 'main now', '—'],
    ])
    assert.equal(await js(app, "return document.querySelector('[data-testid=grid-cell][data-machine=laptop] button').title"), 'Open app on laptop')
    await app.axe('kestrow-grid')
    await app.keyboard('kestrow-grid')
  })

  it('the hand-over dialog: a row blocked by changes here, a row not on the laptop', async () => {
    await click(app, '[aria-label="Select app"]')
    await click(app, '[aria-label="Select tools"]')
    assert.equal(await text(app, '[data-testid=routine-bar] .muted'), '2 selected')
    await pressText(app, 'Hand over…')
    await shows(app, '[role=dialog] [data-testid=hand-over]')
    assert.equal(await js(app, "return document.querySelector('[data-testid=hand-over-from]').value"), 'laptop')
    assert.deepEqual(
      (await texts(app, '[data-testid=hand-over-row]')).map((t) => t.replace(/\s+/g, ' ')),
      ['app ✎1 on desk: commit or discard there first', 'tools not on laptop'],
    )
    assert.equal(await text(app, '[data-testid=hand-over-count]'), '0 of 0 that can be handed over')
    await app.axe('kestrow-hand-over')
    await app.keyboard('kestrow-hand-over')
    await kestrowShot(app, 'kestrow-hand-over')
    await pressText(app, 'Cancel')
    await waitFor(async () => !(await js(app, "return !!document.querySelector('[role=dialog]')")), 5000, 'the dialog gone')
  })

  it('Bring up to date: tools, behind, is fast-forwarded; app, with a changed file, stops at its check step', async () => {
    // One more commit on the server for tools.
    fs.writeFileSync(path.join(toolsSeed, 'tool.txt'), 'two\n')
    git(toolsSeed, 'commit', '-q', '-am', 'commit 2')
    git(toolsSeed, 'push', '-q', 'origin', 'main')
    await click(app, '[aria-label="Select app"]')
    assert.equal(await text(app, '[data-testid=routine-bar] .muted'), '1 selected')
    await js(app, "const s = document.querySelector('[data-testid=up-to-date-machine]'); s.value = 'desk'; s.dispatchEvent(new Event('change'))")
    await pressText(app, 'Fetch and fast-forward')
    await waitFor(async () => (await text(app, '[data-testid=routine-steps] p')) === null && (await steps(app)).length === 3, 30000, 'the routine to finish')
    const done = await steps(app)
    assert.deepEqual(done.slice(0, 2), ['desk · tools · check no uncommitted changes', 'desk · tools · fetch Fetched 1 new commit.'])
    assert.match(done[2], /^desk · tools · fast-forward /)
    assert.equal(git(toolsRepo, 'rev-parse', 'HEAD'), git(toolsBare, 'rev-parse', 'main'))
    await app.axe('kestrow-steps-finished')
    await kestrowShot(app, 'kestrow-steps-finished')

    await click(app, '[aria-label="Select tools"]')
    await click(app, '[aria-label="Select app"]')
    await pressText(app, 'Fetch and fast-forward')
    await waitFor(async () => (await text(app, '[data-testid=routine-steps] .stopped')) !== null, 30000, 'the routine to stop')
    assert.deepEqual(await steps(app), ['desk · app · check 1 uncommitted file on desk: commit or discard them there first'])
    assert.equal(await text(app, '[data-testid=routine-steps] .stopped'), "Stopped at the first step that couldn't proceed; every step before it is done.")
    await app.axe('kestrow-steps-stopped')
    await kestrowShot(app, 'kestrow-steps-stopped')
  })

  it('a fetch that asks whether to trust the server is cancelled and says to run it from the repository', async () => {
    await click(app, '[aria-label="Select app"]')
    await click(app, '[aria-label="Select far"]')
    assert.equal(await text(app, '[data-testid=routine-bar] .muted'), '1 selected')
    await pressText(app, 'Fetch and fast-forward')
    await waitFor(async () => (await text(app, '[data-testid=routine-steps] .stopped')) !== null, 30000, 'the routine to stop')
    const [check, fetch, ...rest] = await steps(app)
    assert.equal(check, 'desk · far · check no uncommitted changes')
    assert.match(fetch, /^desk · far · fetch .+ — it asks whether to trust 127\.0\.0\.1.*: run it from the repository instead$/)
    assert.deepEqual(rest, [])
    // Nothing was trusted on the way.
    assert.deepEqual((await app.call('known_hosts')).hosts, [])
    await click(app, '[aria-label="Select far"]')
  })

  it("choosing the laptop lists its repositories as it answers them, and one opens in the repository screen", async () => {
    const r = await app.invoke('fleet_call', { machine: 'laptop', command: 'fleet_repositories', args: {} })
    assert.equal(r.ok, true, r.error)
    await js(app, "[...document.querySelectorAll('[data-testid=kestrow-machine]')].find((b) => b.textContent.includes('laptop')).click()")
    await shows(app, '[data-testid=kestrow-repos]')
    const listed = (await texts(app, '[data-testid=kestrow-repo]')).map((t) => t.replace(/\s+/g, ' '))
    assert.equal(listed.length, 1, JSON.stringify(listed))
    assert.match(listed[0], /^app Home · .*app\.git$/)
    await click(app, '[data-testid=kestrow-repo]')
    await waitFor(() => js(app, "return location.hash.startsWith('#/repo/fleet:laptop:')"), 10000, "the laptop's repository route")
    // Its history comes from the laptop through relayed calls.
    await waitFor(() => js(app, "return document.querySelectorAll('[data-screen=repo] .graph-row .node').length > 0"), 30000, "the laptop's commits")
    await reload(app, '#/kestrow')
    await shows(app, '[data-testid=fleet-grid]')
  })

  it("Hand over from the laptop: its new branch with a change is committed, published, and checked out here at its commit", async () => {
    // Here: app clean again, on main. The laptop: a branch of its own with a change.
    git(appRepo, 'checkout', '-q', '--', 'README.md')
    await app.call('repo_status', { path: appRepo })
    git(theirs, 'checkout', '-q', '-b', 'laptop-work')
    fs.writeFileSync(path.join(theirs, 'README.md'), 'written on the laptop\n')
    // The laptop reports the change once it reads its status.
    const asked = await app.invoke('fleet_call', { machine: 'laptop', command: 'repo_status', args: { path: bare } })
    assert.equal(asked.ok, true, asked.error)
    await waitFor(async () => (await rows(app))[0]?.[2]?.startsWith('laptop-work ✎1'), 20000, "the laptop's change in the grid")
    assert.equal((await rows(app))[0][1], 'main now')

    await click(app, '[aria-label="Select app"]')
    await pressText(app, 'Hand over…')
    await shows(app, '[role=dialog] [data-testid=hand-over]')
    assert.equal(await js(app, "return document.querySelector('[data-testid=hand-over-from]').value"), 'laptop')
    assert.equal(await js(app, "return document.querySelector('[data-testid=hand-over-to]').value"), 'desk')
    assert.deepEqual((await texts(app, '[data-testid=hand-over-row]')).map((t) => t.replace(/\s+/g, ' ').trim()), ['app ✎1'])
    assert.equal(await text(app, '[data-testid=hand-over-count]'), '1 of 1 that can be handed over')
    await type(app, '[data-testid=hand-over-message]', '  Notes from the laptop  ')
    await click(app, '[data-testid=hand-over-run]')
    await waitFor(async () => (await text(app, '[data-testid=routine-steps] p')) !== 'Running…' && (await steps(app)).length > 0, 60000, 'the hand-over to end')

    const head = git(theirs, 'rev-parse', 'HEAD')
    assert.deepEqual(await steps(app), [
      'desk · app · check no uncommitted changes',
      `laptop · app · commit ${head}`,
      'laptop · app · push Published laptop-work to origin as laptop-work: 1 commit.',
      'desk · app · fetch Fetched 1 new commit.',
      'desk · app · switch Switched to laptop-work, a new local branch tracking origin/laptop-work.',
      'desk · app · fast-forward laptop-work is up to date',
    ])
    assert.equal(await text(app, '[data-testid=routine-steps] .stopped'), null)
    // The laptop: its change committed with the trimmed message, clean, tracking what it published.
    assert.equal(git(theirs, 'log', '-1', '--format=%s %an <%ae>'), 'Notes from the laptop Lap Top <laptop@example.com>')
    assert.equal(git(theirs, 'show', 'HEAD:README.md'), 'written on the laptop')
    assert.equal(git(theirs, 'status', '--porcelain'), '')
    assert.equal(git(theirs, 'rev-parse', '--abbrev-ref', 'laptop-work@{upstream}'), 'origin/laptop-work')
    assert.equal(git(bare, 'rev-parse', 'laptop-work'), head)
    // Here: on the laptop's branch, at its commit, tracking the same remote branch, nothing left over.
    assert.equal(git(appRepo, 'rev-parse', '--abbrev-ref', 'HEAD'), 'laptop-work')
    assert.equal(git(appRepo, 'rev-parse', 'HEAD'), head)
    assert.equal(git(appRepo, 'rev-parse', '--abbrev-ref', 'laptop-work@{upstream}'), 'origin/laptop-work')
    assert.equal(git(appRepo, 'status', '--porcelain'), '')
    // Both ends report afresh: the grid shows the branch on both machines, clean.
    await waitFor(async () => JSON.stringify((await rows(app))[0]) === JSON.stringify(['app Work', 'laptop-work now', 'laptop-work now']), 20000, 'both ends reported')
    await app.axe('kestrow-handed-over')
    await click(app, '[aria-label="Select app"]')
  })

  it('when the laptop stops, its cells stay but cannot be opened', async () => {
    await other.stop()
    other = null
    await waitFor(async () => (await rows(app))[0]?.[2] === 'main now (off)' || (await rows(app))[0]?.[2]?.endsWith('(off)'), 20000, 'the cell off')
    assert.equal(await js(app, "return document.querySelector('[data-testid=grid-cell][data-machine=laptop] button').title"), 'laptop is offline: its last report')
    await app.axe('kestrow-grid-offline')
    await kestrowShot(app, 'kestrow-grid-offline')
  })
})
