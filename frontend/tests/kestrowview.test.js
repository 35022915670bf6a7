import { afterEach, describe, expect, it, vi } from 'vitest'

// Each case mounts the whole page on fresh modules: slow on a busy machine.
vi.setConfig({ testTimeout: 20000 })
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { fakeNative, freshPage } from './support/fakeNative.js'

const LIBRARY = { profiles: [], projects: [], repos: [] }
const APP_INFO = { name: 'Tavrin', version: '1', identifier: 'x', data_dir: '/d', debug_build: false }
const NOW = () => Math.floor(Date.now() / 1000)
const MACHINE = (name, online = true) => ({ name, online, last_seen: 1, version: '0.2.0' })
const STATUS = (over = {}) => ({
  joined: true,
  machine: 'desk',
  join_string: 'j',
  state: 'online',
  note: null,
  retry_in: null,
  machines: [MACHINE('desk'), MACHINE('laptop')],
  boss_until: null,
  revision: 1,
  ...over,
})
const BOSS = (over = {}) => STATUS({ boss_until: NOW() + 3600, ...over })
const URL = 'ssh://git@host/team/app.git'
const REPORT = (machine, over = {}) => ({
  machine,
  key: 'host/team/app',
  name: 'app',
  place: 'Work',
  branch: 'main',
  changed: 0,
  ahead: 0,
  behind: 0,
  unpushed: 0,
  at: NOW(),
  url: URL,
  ...(machine === 'desk' ? { path: '/w/app', repo_id: 'r1' } : {}),
  ...over,
})
const GRID = (...reports) => ({ here: 'desk', reports })

let w
let native
let router
const $ = (sel) => document.querySelector(sel)
const $$ = (sel) => [...document.querySelectorAll(sel)]
const text = (sel) => $(sel)?.textContent.replace(/\s+/g, ' ').trim()
const button = (label, scope = document) =>
  [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === label)
async function type(sel, value) {
  const el = $(sel)
  el.value = value
  el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input'))
  await flushPromises()
}
async function press(el) {
  expect(el).toBeTruthy()
  el.click()
  await flushPromises()
}

async function kestrow(handlers = {}) {
  await freshPage(vi)
  localStorage.clear()
  native = fakeNative({
    app_info: () => APP_INFO,
    get_library: () => LIBRARY,
    log_read: () => ({ entries: [], more: false }),
    fleet_status: () => STATUS(),
    fleet_grid: () => GRID(),
    ...handlers,
  })
  const { makeRouter } = await import('../src/router.js')
  const App = (await import('../src/App.vue')).default
  // Its cells open the repository screen, which the page loads on first use.
  await import('../src/views/RepoView.vue')
  router = makeRouter(createMemoryHistory())
  router.push('/kestrow')
  await router.isReady()
  w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
}

afterEach(() => {
  w?.unmount()
  w = null
  delete window.webkit
})

describe('without a Boss session', () => {
  it('in no fleet it points to the settings', async () => {
    await kestrow({ fleet_status: () => STATUS({ joined: false, machine: null, state: 'off', machines: [] }) })
    expect(text('[data-testid=kestrow-no-fleet]')).toBe('This machine is in no fleet. Join one in Settings › Fleet.')
    expect($('[data-testid=kestrow-to-settings]').getAttribute('href')).toBe('#/settings')
    expect($('[data-testid=kestrow-take]')).toBeNull()
  })

  it('shows no state before the status has come', async () => {
    await kestrow({ fleet_status: () => new Promise(() => {}) })
    expect($('[data-screen=kestrow]')).toBeTruthy()
    expect($('[data-testid=kestrow-no-fleet]')).toBeNull()
    expect($('[data-testid=kestrow-take]')).toBeNull()
  })

  it.each([
    ['online, both fields', 'online', 'pw', '123456', false],
    ['online, no code', 'online', 'pw', '', true],
    ['online, no password', 'online', '', '123456', true],
    ['connecting', 'connecting', 'pw', '123456', true],
  ])('Take command: %s', async (_n, state, password, code, disabled) => {
    await kestrow({ fleet_status: () => STATUS({ state }) })
    await type('[data-testid=kestrow-password]', password)
    await type('[data-testid=kestrow-code]', code)
    expect($('[data-testid=kestrow-take-command]').disabled).toBe(disabled)
  })

  it('a wrong code shows the reason; the right one opens the grid and empties the fields', async () => {
    let wrong = true
    await kestrow({
      fleet_take_command: ({ code }) => {
        if (wrong) throw new Error(`code ${code} refused by <b>Kestrow</b>`)
        return BOSS({ revision: 2 })
      },
      fleet_grid: () => GRID(REPORT('desk'), REPORT('laptop')),
    })
    const code = $('[data-testid=kestrow-code]')
    expect([code.getAttribute('inputmode'), code.getAttribute('autocomplete')]).toEqual(['numeric', 'one-time-code'])
    expect($('[data-testid=kestrow-password]').type).toBe('password')
    await type('[data-testid=kestrow-password]', 'pw')
    await type('[data-testid=kestrow-code]', '111111')
    await press($('[data-testid=kestrow-take-command]'))
    expect(text('[data-testid=kestrow-error]')).toBe('code 111111 refused by <b>Kestrow</b>')
    expect($('[data-testid=kestrow-error] b')).toBeNull()
    expect(native.sent('fleet_take_command')).toEqual([{ password: 'pw', code: '111111' }])
    wrong = false
    await press($('[data-testid=kestrow-take-command]'))
    expect($('[data-testid=fleet-grid]')).toBeTruthy()
    expect($$('[data-testid=grid-column]').map((c) => c.textContent.trim())).toEqual(['desk (here)', 'laptop'])
    expect(text('[data-testid=kestrow-boss]')).toMatch(/^Boss until \d\d:\d\d, while you use it$/)
    // Stand down and the form is back, empty.
    native.handlers.fleet_drop_command = () => STATUS({ revision: 3 })
    await press($('[data-testid=kestrow-stand-down]'))
    expect($('[data-testid=fleet-grid]')).toBeNull()
    expect($('[data-testid=kestrow-password]').value).toBe('')
    expect($('[data-testid=kestrow-code]').value).toBe('')
  })

  it('a session whose end has passed counts as none', async () => {
    await kestrow({ fleet_status: () => STATUS({ boss_until: NOW() - 1 }) })
    expect($('[data-testid=kestrow-take]')).toBeTruthy()
    expect($('[data-testid=fleet-grid]')).toBeNull()
  })
})

describe('the grid', () => {
  it('loads on mount and on every "fleet-statuses", until the screen goes; a failed load keeps it', async () => {
    let grid = GRID()
    await kestrow({ fleet_status: () => BOSS(), fleet_grid: () => grid })
    expect(native.sent('fleet_grid')).toHaveLength(1)
    expect(text('[data-testid=fleet-grid] tbody')).toBe(
      'No reports yet: a machine reports a repository once Tavrin there has looked at it.',
    )
    grid = GRID(REPORT('laptop', { changed: 2, behind: 1, at: NOW() - 7200 }))
    native.emit('fleet-statuses', null)
    await flushPromises()
    expect(native.sent('fleet_grid')).toHaveLength(2)
    const cells = $$('[data-testid=grid-cell]').map((c) => c.textContent.replace(/\s+/g, ' ').trim())
    expect(cells).toEqual(['—', 'main ✎2 ↓1 2h'])
    native.handlers.fleet_grid = () => {
      throw new Error('not connected to Kestrow')
    }
    native.emit('fleet-statuses', null)
    await flushPromises()
    expect(text('[data-testid=kestrow-grid-error]')).toBe('not connected to Kestrow')
    expect($$('[data-testid=grid-cell]')).toHaveLength(2)
    native.handlers.fleet_grid = () => grid
    native.emit('fleet-statuses', null)
    await flushPromises()
    expect($('[data-testid=kestrow-grid-error]')).toBeNull()
    await router.push('/')
    await flushPromises()
    native.emit('fleet-statuses', null)
    await flushPromises()
    expect(native.sent('fleet_grid')).toHaveLength(4)
  })

  it('an offline machine keeps its report, but its cell does not open; others open in the repository screen', async () => {
    let status = BOSS()
    await kestrow({
      fleet_status: () => status,
      fleet_grid: () => GRID(REPORT('desk'), REPORT('laptop', { branch: null, name: '<i>x</i>' })),
      open_repository: () => null,
    })
    expect(text('.fleet-grid .repo .name')).toBe('app')
    const cell = (m) => $(`[data-testid=grid-cell][data-machine=${m}] button`)
    expect(cell('laptop').textContent).toContain('detached')
    expect(cell('laptop').title).toBe('Open app on laptop')
    native.emit('fleet-status', BOSS({ machines: [MACHINE('desk'), MACHINE('laptop', false)], revision: 5 }))
    await flushPromises()
    expect(cell('laptop').disabled).toBe(true)
    expect(cell('laptop').title).toBe('laptop is offline: its last report')
    expect(cell('desk').disabled).toBe(false)
    await press(cell('desk'))
    expect(router.currentRoute.value.params.id).toBe('r1')
    status = null
  })

  it("opens another machine's repository by its fleet route id", async () => {
    await kestrow({ fleet_status: () => BOSS(), fleet_grid: () => GRID(REPORT('laptop')), fleet_call: () => null })
    await press($('[data-testid=grid-cell][data-machine=laptop] button'))
    expect(router.currentRoute.value.name).toBe('repo')
    expect(router.currentRoute.value.params.id).toBe('fleet:laptop:' + encodeURIComponent(URL))
  })
})

describe('routines', () => {
  async function ticked(handlers) {
    await kestrow({ fleet_status: () => BOSS(), ...handlers })
    await press($('[aria-label="Select app"]'))
  }

  it('the bar follows the ticks, the machines online and a running routine', async () => {
    await kestrow({
      fleet_status: () => BOSS({ machines: [MACHINE('desk'), MACHINE('laptop', false)] }),
      fleet_grid: () => GRID(REPORT('desk'), REPORT('laptop')),
    })
    expect(text('[data-testid=routine-bar] .muted')).toBe('Tick repositories to run a routine on them')
    expect(button('Hand over…').disabled).toBe(true)
    expect($('[data-testid=up-to-date-machine]').disabled).toBe(true)
    await press($('[aria-label="Select app"]'))
    expect(text('[data-testid=routine-bar] .muted')).toBe('1 selected')
    // Only this machine is usable: nothing to hand over to.
    expect(button('Hand over…').disabled).toBe(true)
    expect([...$('[data-testid=up-to-date-machine]').options].filter((o) => !o.disabled).map((o) => o.value)).toEqual([
      'desk',
    ])
    expect(button('Fetch and fast-forward').disabled).toBe(true)
    native.emit('fleet-status', BOSS({ revision: 9 }))
    await flushPromises()
    expect(button('Hand over…').disabled).toBe(false)
  })

  it('Bring up to date over a changed file stops at its check step', async () => {
    await ticked({
      fleet_grid: () => GRID(REPORT('desk'), REPORT('laptop')),
      fleet_call: ({ command }) => {
        if (command === 'working_changes')
          return { staged: [], unstaged: [{ path: 'a <b>.txt', status: 'modified' }], conflicted: [] }
        throw new Error(`unexpected ${command}`)
      },
      repo_status: () => {
        throw new Error('not now')
      },
    })
    await type('[data-testid=up-to-date-machine]', 'laptop')
    await press(button('Fetch and fast-forward'))
    expect($$('[data-testid=routine-step]').map((s) => s.textContent.replace(/\s+/g, ' ').trim())).toEqual([
      'laptop · app · check 1 uncommitted file on laptop: commit or discard them there first',
    ])
    expect($('[data-testid=routine-step]').dataset.outcome).toBe('failed')
    expect(text('[data-testid=routine-steps] .stopped')).toBe(
      "Stopped at the first step that couldn't proceed; every step before it is done.",
    )
    expect(native.sent('fleet_call').map((c) => c.command)).toEqual(['working_changes', 'repo_status'])
    expect(native.sent('fleet_grid')).toHaveLength(2)
  })

  it('a hand-over from the other machine to this one runs its six steps over both ends', async () => {
    let localBranch = 'dev'
    const snapshot = (path, current, branches) => ({
      path,
      current_branch: current,
      head: 'c0ffee0',
      detached: false,
      branches,
    })
    const emitJob = (id, event) => {
      native.emit('job-event', { job_id: id, event })
      return id
    }
    await ticked({
      get_library: () => ({ profiles: [], projects: [], repos: [] }),
      fleet_grid: () => GRID(REPORT('desk', { branch: 'dev' }), REPORT('laptop', { ahead: 1 })),
      working_changes: () => ({ staged: [], unstaged: [], conflicted: [] }),
      open_repository: ({ path }) =>
        snapshot(path, localBranch, [
          { name: 'dev', is_head: localBranch === 'dev', upstream: null, ahead: 0, behind: 0 },
          { name: 'main', is_head: localBranch === 'main', upstream: 'origin/main', ahead: 0, behind: 0 },
        ]),
      start_fetch_job: () => emitJob('f1', { kind: 'done', snapshot: null, summary: { new_commits: 2 } }),
      checkout: ({ target }) => {
        localBranch = target.name
        return { branch: target.name, head: 'c0ffee0', created: false, unchanged: false, commands: [] }
      },
      repo_status: () => ({
        current_branch: localBranch,
        changed_files: 0,
        ahead: 0,
        behind: 0,
        unpushed_branches: 0,
        worktrees: [],
      }),
      fleet_call: ({ command, args }) => {
        if (command === 'working_changes') return { staged: [], unstaged: [], conflicted: [] }
        if (command === 'open_repository')
          return snapshot(args.path, 'main', [
            { name: 'main', is_head: true, upstream: 'origin/main', ahead: 1, behind: 0 },
          ])
        if (command === 'start_push_job')
          return emitJob('p1', { kind: 'synced', snapshot: null, message: 'Pushed main.', commands: [] })
        if (command === 'repo_status') return null
        throw new Error(`unexpected ${command}`)
      },
    })
    await press(button('Hand over…'))
    expect(text('[data-testid=hand-over-row]')).toBe('app clean · ↑1')
    await press($('[data-testid=hand-over-run]'))
    await flushPromises()
    expect($$('[data-testid=routine-step]').map((s) => s.textContent.replace(/\s+/g, ' ').trim())).toEqual([
      'desk · app · check no uncommitted changes',
      'laptop · app · commit nothing to commit',
      'laptop · app · push Pushed main.',
      'desk · app · fetch Fetched 2 new commits.',
      'desk · app · switch Switched to main.',
      'desk · app · fast-forward main is up to date',
    ])
    expect(text('[data-testid=routine-steps] p')).toBeUndefined()
    expect(native.sent('checkout')).toEqual([{ path: '/w/app', target: { kind: 'branch', name: 'main' } }])
    expect(native.sent('fleet_call').find((c) => c.command === 'start_push_job').args).toMatchObject({
      path: URL,
      branch: 'main',
      remote: 'origin',
      remoteBranch: 'main',
      setUpstream: false,
    })
    // Both ends report afresh, then the grid is read again.
    expect(native.sent('repo_status')).toEqual([{ path: '/w/app' }])
    expect(
      native
        .sent('fleet_call')
        .filter((c) => c.command === 'repo_status')
        .map((c) => c.machine),
    ).toEqual(['laptop'])
    expect(native.sent('fleet_grid')).toHaveLength(2)
  })

  it('a hand-over of a repository the other machine lacks ends with nothing to hand over', async () => {
    await ticked({ fleet_grid: () => GRID(REPORT('desk')) })
    await press(button('Hand over…'))
    expect($('[role=dialog] h2').textContent).toBe('Hand over')
    expect(text('[data-testid=hand-over-row]')).toBe('app not on laptop')
    await press($('[data-testid=hand-over-run]'))
    expect($('[role=dialog]')).toBeNull()
    expect(text('[data-testid=routine-steps]')).toBe(
      'Nothing to hand over: none of the ticked repositories is on both machines.',
    )
  })
})

describe('the hand-over dialog', () => {
  async function dialog(reports, machines = [MACHINE('desk'), MACHINE('laptop'), MACHINE('mini')]) {
    await kestrow({ fleet_status: () => BOSS({ machines }), fleet_grid: () => GRID(...reports) })
    for (const box of $$('.fleet-grid tbody input[type=checkbox]')) await press(box)
    await press(button('Hand over…'))
  }
  const rowsText = () => $$('[data-testid=hand-over-row]').map((r) => r.textContent.replace(/\s+/g, ' ').trim())
  const second = (key, name, over = {}) => ({ key, name, url: `ssh://h/${key}`, ...over })

  it('opens from the first other machine to this one, and lists what each row can do', async () => {
    await dialog([
      REPORT('desk', second('a', 'alpha')),
      REPORT('laptop', second('a', 'alpha', { changed: 2, ahead: 1 })),
      REPORT('desk', second('b', 'beta', { changed: 3 })),
      REPORT('laptop', second('b', 'beta')),
      REPORT('laptop', second('c', 'gamma')),
      REPORT('desk', second('d', 'delta')),
    ])
    expect($('[data-testid=hand-over-from]').value).toBe('laptop')
    expect($('[data-testid=hand-over-to]').value).toBe('desk')
    expect([...$('[data-testid=hand-over-to]').options].filter((o) => o.disabled).map((o) => o.value)).toEqual([
      'laptop',
    ])
    expect(text('[role=dialog] .note')).toBe(
      "Per repository: commit on laptop if it has changes, push its branch, fetch on desk, switch it to that branch, fast-forward where behind. A repository with uncommitted changes on desk can't be handed over.",
    )
    expect(rowsText()).toEqual([
      'alpha ✎2 · ↑1',
      'beta ✎3 on desk: commit or discard there first',
      'delta not on laptop',
      'gamma not on desk',
    ])
    expect($$('[data-testid=hand-over-row] input[type=checkbox]').map((b) => [b.disabled, b.checked])).toEqual([
      [false, true],
      [true, false],
      [true, false],
      [true, false],
    ])
    expect(text('[data-testid=hand-over-count]')).toBe('1 of 1 that can be handed over')
    expect($('[data-testid=hand-over-message]').placeholder).toBe('Commit message for alpha')
    // Left out, it asks for no message.
    await press($('[data-testid=hand-over-row] input[type=checkbox]'))
    expect(text('[data-testid=hand-over-count]')).toBe('0 of 1 that can be handed over')
    expect($('[data-testid=hand-over-message]')).toBeNull()
    await press($('[data-testid=hand-over-all]'))
    expect(text('[data-testid=hand-over-count]')).toBe('1 of 1 that can be handed over')
    // The other way round, the other ends read the other way.
    await type('[data-testid=hand-over-from]', 'desk')
    expect($('[data-testid=hand-over-to]').value).toBe('laptop')
    expect(rowsText()).toEqual([
      'alpha ✎2 on laptop: commit or discard there first',
      'beta ✎3',
      'delta not on laptop',
      'gamma not on desk',
    ])
    expect($('[data-testid=hand-over-all]').disabled).toBe(false)
  })

  it('nothing possible leaves the box off; one machine at both ends leaves Hand over off', async () => {
    await dialog([REPORT('desk', second('a', 'alpha'))], [MACHINE('desk'), MACHINE('laptop')])
    expect($('[data-testid=hand-over-all]').disabled).toBe(true)
    expect(text('[data-testid=hand-over-count]')).toBe('0 of 0 that can be handed over')
    expect($('[data-testid=hand-over-run]').disabled).toBe(false)
    await type('[data-testid=hand-over-to]', 'laptop')
    expect($('[data-testid=hand-over-run]').disabled).toBe(true)
    await press(button('Cancel'))
    expect($('[role=dialog]')).toBeNull()
    expect($('[data-testid=routine-steps]')).toBeNull()
  })
})

describe('machines', () => {
  it("lists a machine's repositories, opens one, and clears the list when it goes offline", async () => {
    let answer = { repositories: [{ name: 'app', place: 'Home › <b>Tools</b>', url: URL }] }
    await kestrow({
      fleet_status: () => BOSS({ machines: [MACHINE('desk'), MACHINE('laptop'), MACHINE('old', false)] }),
      fleet_call: ({ command }) => {
        if (command !== 'fleet_repositories') return null
        if (answer instanceof Error) throw answer
        return answer
      },
    })
    const machines = $$('[data-testid=kestrow-machine]')
    expect(machines.map((b) => [b.textContent.replace(/\s+/g, ' ').trim(), b.disabled])).toEqual([
      ['desk (here) online', false],
      ['laptop online', false],
      ['old offline', true],
    ])
    await press(machines[1])
    expect(native.sent('fleet_call')).toEqual([{ machine: 'laptop', command: 'fleet_repositories', args: {} }])
    expect(text('[data-testid=kestrow-repo]')).toBe(`app Home › <b>Tools</b> · ${URL}`)
    native.emit('fleet-status', BOSS({ machines: [MACHINE('desk'), MACHINE('laptop', false)], revision: 4 }))
    await flushPromises()
    expect($('[data-testid=kestrow-repos]')).toBeNull()
    native.emit('fleet-status', BOSS({ revision: 5 }))
    await flushPromises()
    answer = { repositories: [] }
    await press($$('[data-testid=kestrow-machine]')[1])
    expect(text('[data-testid=kestrow-repos]')).toBe('No repositories with an origin on laptop.')
    answer = new Error('laptop did not answer')
    await press($$('[data-testid=kestrow-machine]')[1])
    expect(text('[data-testid=kestrow-error]')).toBe('laptop did not answer')
    answer = { repositories: [{ name: 'app', place: 'Home', url: URL }] }
    await press($$('[data-testid=kestrow-machine]')[1])
    await press($('[data-testid=kestrow-repo]'))
    expect(router.currentRoute.value.params.id).toBe('fleet:laptop:' + encodeURIComponent(URL))
  })
})
