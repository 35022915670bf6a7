import fs from 'node:fs'
import path from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import App from '../src/App.vue'
import { makeRouter } from '../src/router.js'
import { deliver } from '../src/native.js'
import { loadScreens } from './support/fakeNative.js'
import { agentLabel, agentTooltip, fleetTooltip, pillShown, pillTooltip } from '../src/frame/header.js'

const LIBRARY = {
  profiles: [{ id: 'w', name: 'Work', color: '#a6e3a1', ssh_key_path: null, use_agent: true }],
  projects: [{ id: 'pa', profile_id: 'w', name: 'Payments' }],
  repos: [
    { id: 'r1', profile_id: 'w', project_id: 'pa', name: 'ledger', path: '/src/Billing/ledger' },
    { id: 'r2', profile_id: 'w', project_id: null, name: '<b>x</b>', path: '/src/<b>x</b>' },
  ],
}
const AGENTS = {
  enabled: true,
  connected: true,
  agents: [{ id: 3, label: 'claude' }],
  open: 1,
  change: 0,
  push: 0,
  push_unasked: 0,
  setup_command: 'x',
}

const calls = []
const handlers = {
  app_info: () => ({
    name: 'Tavrin',
    version: '0.2.0',
    identifier: 'dev.vantrelle.tavrin',
    data_dir: '/d',
    debug_build: true,
  }),
  get_library: () => LIBRARY,
  agent_access_status: () => AGENTS,
  fleet_status: () => ({
    joined: false,
    machine: null,
    join_string: null,
    state: 'off',
    note: null,
    retry_in: null,
    machines: [],
    boss_until: null,
    revision: 1,
  }),
  disconnect_agent: () => ({ ...AGENTS, connected: false, agents: [] }),
}

let w
let router
const key = (init, target = window) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))

beforeAll(async () => {
  await loadScreens()
  window.webkit = {
    messageHandlers: {
      tavrin: {
        postMessage: async (text) => {
          const { cmd, args } = JSON.parse(text)
          calls.push([cmd, args])
          if (!handlers[cmd]) throw new Error(`Command ${cmd} not found`)
          return JSON.stringify(handlers[cmd](args))
        },
      },
    },
  }
  router = makeRouter(createMemoryHistory())
  router.push('/')
  await router.isReady()
  w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
})
afterAll(() => {
  w.unmount()
  delete window.webkit
})

describe('the header', () => {
  it('shows the name, the debug badges, the hint and the buttons with their tooltips', async () => {
    const header = w.find('header')
    expect(header.find('.title').text()).toBe('Tavrin')
    expect(header.findAll('.badge').map((b) => b.text())).toEqual(['v0.2.0', 'webkit'])
    expect(header.find('.hint').text()).toBe('Ctrl+P')
    expect(header.find('.hint').attributes('title')).toBe('Switch repository')
    const titles = header.findAll('button').map((b) => b.attributes('title'))
    expect(titles).toEqual([
      'Switch repository',
      "Open the webview's DevTools",
      'MCP server: an AI agent is connected and can reach the repositories you opened to them in Settings: claude. Click to disconnect one, or turn agent access off.',
      'Help (F1)',
      'Settings: appearance, agent access',
    ])
    await header.find('[title="Settings: appearance, agent access"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/settings')
  })

  it('offers to disconnect each agent or turn access off, and runs the pick', async () => {
    await w.find('.agent').trigger('click', { clientX: 900, clientY: 30 })
    await flushPromises()
    const menu = document.querySelector('[role="menu"]')
    expect([...menu.children].map((li) => li.textContent.trim() || li.getAttribute('role'))).toEqual([
      'Disconnect claude',
      'separator',
      'Turn agent access off',
    ])
    menu.querySelector('[role="menuitem"]').click()
    await flushPromises()
    expect(document.querySelector('[role="menu"]')).toBeNull()
    expect(calls.at(-1)).toEqual(['disconnect_agent', { id: 3 }])
    expect(w.find('.agent').attributes('aria-label')).toBe('MCP server on, waiting for an agent; turn it off')
  })

  it('shows the fleet indicator and pill as the fleet status says, never an older one', async () => {
    const fleet = {
      joined: true,
      machine: 'lab',
      join_string: 'j',
      state: 'connecting',
      note: null,
      retry_in: 4,
      machines: [],
      boss_until: null,
    }
    deliver('fleet-status', JSON.stringify({ ...fleet, revision: 7 }))
    await flushPromises()
    expect(w.find('.fleet').text()).toBe('⚡lab')
    expect(w.find('.pill').exists()).toBe(false)
    deliver('fleet-status', JSON.stringify({ ...fleet, state: 'online', revision: 6 }))
    await flushPromises()
    expect(w.find('.pill').exists()).toBe(false)
    deliver('fleet-status', JSON.stringify({ ...fleet, state: 'online', revision: 8 }))
    await flushPromises()
    expect(w.find('.pill').text()).toBe('Take command')
    expect(w.find('.pill').attributes('aria-label')).toBe('Take command of the fleet')
    await w.find('.pill').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('kestrow')
  })
})

describe('indicator texts', () => {
  it.each([
    [
      { agents: [], connected: false },
      'MCP server: agent access is on, waiting for an AI agent to connect. Click to turn it off.',
      'MCP server on, waiting for an agent; turn it off',
    ],
    [
      { agents: [{ label: 'a' }, { label: 'b' }], connected: true },
      'MCP server: 2 AI agents are connected and can reach the repositories you opened to them in Settings: a, b. Click to disconnect one, or turn agent access off.',
      'MCP server, 2 connected; disconnect one or turn agent access off',
    ],
    [
      { connected: true },
      'MCP server: agent access is on, waiting for an AI agent to connect. Click to turn it off.',
      'MCP server, 1 connected; disconnect one or turn agent access off',
    ],
  ])('agents %j', (status, tip, label) => {
    expect(agentTooltip(status)).toBe(tip)
    expect(agentLabel(status)).toBe(label)
  })

  it.each([
    [
      { joined: true, machine: 'lab', state: 'online', bossUntil: null },
      true,
      'Fleet: this machine is lab, connected to Kestrow. Open the Kestrow tab.',
    ],
    [
      { joined: true, machine: 'lab', state: 'refused', note: 'revoked', bossUntil: null },
      false,
      'Fleet: this machine is lab, not admitted: revoked. Open the Kestrow tab.',
    ],
    [
      { joined: true, machine: 'lab', state: 'connecting', bossUntil: 1 },
      true,
      'Fleet: this machine is lab, reconnecting to Kestrow, Boss. Open the Kestrow tab.',
    ],
    [{ joined: false, machine: null, state: 'online', bossUntil: null }, false, null],
  ])('fleet %j', (status, pill, tip) => {
    expect(pillShown(status)).toBe(pill)
    if (tip) expect(fleetTooltip(status)).toBe(tip)
  })

  it('gives the end of Boss mode as local hours and minutes', () => {
    const end = new Date(2026, 0, 2, 7, 5, 59)
    expect(pillTooltip({ bossUntil: end.getTime() / 1000 })).toBe(
      'Boss mode: this window can work on every machine of the fleet. Ends at 07:05 unless used (each use extends it); Stand down in the Kestrow tab ends it now.',
    )
  })
})

describe('keys and the quick switcher', () => {
  const rows = () => [...document.querySelectorAll('[role="option"]')]
  const input = () => document.querySelector('.switcher input')

  it('Ctrl+P opens with the query cleared and focused, and closes again', async () => {
    expect(key({ key: 'p', ctrlKey: true })).toBe(false)
    await flushPromises()
    expect(document.activeElement).toBe(input())
    expect(input().getAttribute('placeholder')).toBe('Jump to a repository…')
    expect(rows().map((r) => r.textContent)).toEqual([
      'Work › Payments › ledger/src/Billing/ledger',
      'Work › <b>x</b>/src/<b>x</b>',
    ])
    expect(document.querySelector('.switcher b')).toBeNull()
    key({ key: 'P', metaKey: true }, input())
    await flushPromises()
    expect(input()).toBeNull()
  })

  it('F1 while typing toggles help and the web view never sees it', async () => {
    key({ key: 'p', ctrlKey: true })
    await flushPromises()
    expect(key({ key: 'F1' }, input())).toBe(false)
    await flushPromises()
    expect(document.querySelector('.help-pane')).not.toBeNull()
    expect(w.find('[aria-pressed="true"]').attributes('title')).toBe('Close Help (F1)')
    key({ key: 'F1' }, input())
    await flushPromises()
    expect(document.querySelector('.help-pane')).toBeNull()
    key({ key: 'Escape' }, input())
    await flushPromises()
    expect(input()).toBeNull()
  })

  it('filters by two words, opens the selected row with Enter, and selects it when shown again', async () => {
    key({ key: 'p', ctrlKey: true })
    await flushPromises()
    input().value = 'x SRC'
    input().dispatchEvent(new Event('input'))
    await flushPromises()
    expect(rows().map((r) => r.dataset.repoId)).toEqual(['r2'])
    input().value = 'payments nowhere'
    input().dispatchEvent(new Event('input'))
    await flushPromises()
    expect(rows()).toEqual([])
    expect(document.querySelector('.switcher .empty').textContent).toBe('No repository matches.')
    input().value = 'work'
    input().dispatchEvent(new Event('input'))
    await flushPromises()
    key({ key: 'ArrowDown' }, input())
    key({ key: 'ArrowDown' }, input())
    await flushPromises()
    expect(rows().map((r) => r.getAttribute('aria-selected'))).toEqual(['false', 'true'])
    key({ key: 'Enter' }, input())
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/repo/r2')
    expect(input()).toBeNull()
    expect(w.find('[data-screen="repo"] .breadcrumb .name').text()).toBe('<b>x</b>')

    key({ key: 'p', ctrlKey: true })
    await flushPromises()
    expect(input().value).toBe('')
    expect(rows().map((r) => r.getAttribute('aria-selected'))).toEqual(['false', 'true'])
    input().value = 'w'
    input().dispatchEvent(new Event('input'))
    await flushPromises()
    expect(rows()[0].getAttribute('aria-selected')).toBe('true')
    document.querySelector('.backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await flushPromises()
    expect(input()).toBeNull()
  })
})

it('renders outside text by interpolation only', () => {
  const src = path.resolve(__dirname, '../src')
  const files = fs.readdirSync(src, { recursive: true }).filter((f) => /\.(vue|js)$/.test(f))
  const offenders = files.filter((f) =>
    /v-html|innerHTML|outerHTML|insertAdjacentHTML|document\.write/.test(fs.readFileSync(path.join(src, f), 'utf8')),
  )
  expect(files.length).toBeGreaterThan(10)
  expect(offenders).toEqual([])
})
