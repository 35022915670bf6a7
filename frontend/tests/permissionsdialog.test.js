import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import axe from 'axe-core'
import { deferred, fakeNative, freshPage } from './support/fakeNative.js'
import { presetRules } from '../src/agents/permissions.js'

const LIBRARY = {
  profiles: [{ id: 'p', name: 'Work', color: '#89b4fa' }],
  projects: [{ id: 'j', profile_id: 'p', name: 'Tools' }],
  repos: [{ id: 'r', profile_id: 'p', project_id: 'j', name: 'api', path: '/w/api' }],
}
const SESSION = 'c0ffee00-1234-5678'
const OLD = 'deadbeef-9999'

// A native side that keeps the policy and answers it after each change.
function nativeSide({ policy = {}, agents = [] } = {}) {
  const state = { tavrin: {}, profiles: {}, projects: {}, repos: {}, sessions: {}, ...structuredClone(policy) }
  const status = () => ({
    enabled: true,
    connected: agents.length > 0,
    agents,
    open: 0,
    change: 0,
    push: 0,
    push_unasked: 0,
    setup_command: 'x',
  })
  const level = (scope) =>
    scope === 'tavrin' ? state : state[{ profile: 'profiles', project: 'projects', repo: 'repos' }[scope]]
  return fakeNative({
    get_library: () => LIBRARY,
    agent_access_status: status,
    confirm_session_connections: status,
    get_agent_access: () => state,
    set_agent_rules: ({ scope, id, rules }) => {
      if (scope === 'tavrin') state.tavrin = rules
      else level(scope)[id] = rules
      return state
    },
    set_session_rules: ({ session, repoId, rules }) => {
      state.sessions[session] ??= { label: 'Claude', first_seen: 1, last_seen: 2, repos: {} }
      state.sessions[session].repos[repoId] = rules
      return state
    },
    forget_session: ({ session, repoId }) => {
      delete state.sessions[session]?.repos[repoId]
      return state
    },
  })
}

let w
afterEach(() => {
  w?.unmount()
  w = null
  delete window.webkit
})

async function open(scope, id, side) {
  await freshPage(vi)
  const native = nativeSide(side)
  const { useLibrary } = await import('../src/stores/library.js')
  await useLibrary().load()
  const Dialog = (await import('../src/components/agents/AgentPermissionsDialog.vue')).default
  w = mount(Dialog, { props: { scope, id }, attachTo: document.body })
  await flushPromises()
  return native
}

const $ = (sel) => document.querySelector(sel)
const $$ = (sel) => [...document.querySelectorAll(sel)]
const text = (el) => el.textContent.replace(/\s+/g, ' ').trim()
const groupRow = (label) => $$('[data-testid=perm-group]').find((r) => text(r.querySelector('th')).endsWith(label))
const actionRow = (name) =>
  $$('[data-testid=perm-row-action]').find((r) => r.querySelector('code').textContent === name)
const cells = (row) => [...row.querySelectorAll('[data-testid=perm-cell]')]
const rowTexts = (row) => [...row.querySelectorAll('td')].map(text)
const button = (label) => $$('.modal button').find((b) => text(b) === label)
const click = async (el) => {
  el.click()
  await flushPromises()
}
async function choose(select, value) {
  select.value = value
  select.dispatchEvent(new Event('change'))
  await flushPromises()
}

describe('the permissions matrix', () => {
  it('shows the chain for a repository and saves each click of a cell at once', async () => {
    const native = await open('repo', 'r')
    expect(text($('.modal h2'))).toBe('Agent permissions — Work › Tools › api')
    expect($$('thead th').map((th) => [...th.children].map(text).join(' ') || text(th))).toEqual([
      'Action',
      'Tavrin all repositories',
      'Profile Work',
      'Project Tools',
      'Repository api',
      'Result',
    ])
    // The note keeps its blanks at both ends.
    expect($('.note').textContent).toMatch(
      /^ Click a cell: inherit → Allow → Ask → Off\. .* confirmed in a Tavrin dialog\. $/,
    )

    await click(cells(groupRow('Read')).at(-1))
    await click(cells(groupRow('Fetch')).at(-1))
    expect(native.sent('set_agent_rules')).toEqual([
      { scope: 'repo', id: 'r', rules: { read: 'allow' } },
      { scope: 'repo', id: 'r', rules: { read: 'allow', fetch: 'allow' } },
    ])
    expect(rowTexts(groupRow('Read'))).toEqual(['Off', 'Off', 'Off', 'Allow', 'Allow'])
    expect(cells(groupRow('Read'))[0].classList.contains('inherited')).toBe(true)
    expect(cells(groupRow('Read'))[3].classList.contains('inherited')).toBe(false)

    // The group fetch and its action fetch are one key: both draw it as own.
    expect(actionRow('fetch')).toBeUndefined()
    await click(groupRow('Fetch').querySelector('.group-toggle'))
    expect(groupRow('Fetch').querySelector('.group-toggle').getAttribute('aria-expanded')).toBe('true')
    expect(rowTexts(actionRow('fetch'))).toEqual(['Off', 'Off', 'Off', 'Allow', 'Allow'])
    expect(cells(actionRow('fetch')).at(-1).classList.contains('inherited')).toBe(false)
    expect(cells(actionRow('list_locks')).at(-1).classList.contains('inherited')).toBe(true)
    expect(text(actionRow('list_locks').querySelector('th'))).toBe('list_locks list LFS locks')
    // A click on the action cell writes the same key.
    await click(cells(actionRow('fetch')).at(-1))
    expect(native.sent('set_agent_rules').at(-1).rules).toEqual({ read: 'allow', fetch: 'ask' })
    expect(text(groupRow('Fetch').querySelector('.result'))).toBe('Ask')
    // The read group is one row that cannot be opened.
    expect(groupRow('Read').querySelector('button.group-toggle')).toBeNull()
  })

  it('draws a lower group rule over a higher action rule, and a stored read "ask" as Off', async () => {
    await open('project', 'j', {
      policy: { tavrin: { merge: 'off', read: 'ask' }, projects: { j: { history: 'allow' } } },
    })
    expect(text($('.modal h2'))).toBe('Agent permissions — Work › Tools')
    expect(rowTexts(groupRow('History'))).toEqual(['Off', 'Off', 'Allow', 'Allow'])
    expect(rowTexts(groupRow('Read'))).toEqual(['Off', 'Off', 'Off', 'Off'])
    await click(groupRow('History').querySelector('.group-toggle'))
    expect(rowTexts(actionRow('merge'))).toEqual(['Off', 'Off', 'Allow', 'Allow'])
  })

  it('fills the last column from a preset, and clears it', async () => {
    const native = await open('project', 'j')
    const preset = $('[data-testid=perm-preset]')
    expect(text(preset.closest('label').querySelector('span'))).toBe('Fill the project column from a preset')
    expect([...preset.options].map((o) => o.textContent)).toEqual([
      'Choose…',
      'Read',
      'Fetch',
      'Write, asking each time',
      'Write',
      'Push, asking each time',
      'Push without asking',
    ])
    const reset = button('Inherit everything here')
    expect(reset.disabled).toBe(true)
    await choose(preset, 'write_ask')
    expect(native.sent('set_agent_rules')).toEqual([{ scope: 'project', id: 'j', rules: presetRules('write_ask') }])
    expect(preset.value).toBe('')
    expect(text(groupRow('Working tree').querySelector('.result'))).toBe('Ask')
    expect(text(groupRow('Worktrees').querySelector('.result'))).toBe('Mixed')
    expect(reset.disabled).toBe(false)
    await click(reset)
    expect(native.sent('set_agent_rules').at(-1)).toEqual({ scope: 'project', id: 'j', rules: {} })
    expect(text(groupRow('Read').querySelector('.result'))).toBe('Off')
  })

  it('at the application level is titled Tavrin and has no sessions tab', async () => {
    await open('tavrin', null, { policy: { tavrin: { read: 'allow' } } })
    expect(text($('.modal h2'))).toBe('Agent permissions — Tavrin')
    expect(text(button('Clear the Tavrin column'))).toBe('Clear the Tavrin column')
    expect(button('Clear the Tavrin column').disabled).toBe(false)
    expect($('[role=tab]')).toBeNull()
    expect(text($('[data-testid=perm-preset]').closest('label'))).toMatch(/^Fill the tavrin column from a preset/)
  })

  it('disables every cell and selector while a change runs; a failure shows its text and keeps the policy', async () => {
    const native = await open('repo', 'r', { policy: { repos: { r: { read: 'allow' } } } })
    const gate = deferred()
    native.handlers.set_agent_rules = () => gate.promise
    cells(groupRow('Fetch')).at(-1).click()
    await flushPromises()
    const controls = [
      ...$$('[data-testid=perm-cell]'),
      $('[data-testid=perm-preset]'),
      button('Inherit everything here'),
      button('Close'),
    ]
    expect(controls.every((c) => c.disabled)).toBe(true)
    gate.reject(new Error('Allowing pushes without asking was declined.'))
    await flushPromises()
    expect(text($('[role=alert]'))).toBe('Allowing pushes without asking was declined.')
    expect(controls.every((c) => !c.disabled)).toBe(true)
    expect(rowTexts(groupRow('Read')).at(-1)).toBe('Allow')
    expect(rowTexts(groupRow('Fetch')).at(-1)).toBe('Off')
  })

  it('passes axe and works from the keyboard', async () => {
    const native = await open('repo', 'r')
    const toggle = groupRow('History').querySelector('.group-toggle')
    toggle.focus()
    expect(document.activeElement).toBe(toggle)
    const results = await axe.run($('.modal'), { rules: { 'color-contrast': { enabled: false } } })
    expect(results.violations.map((v) => v.id)).toEqual([])
    expect(native.faults).toEqual([])
  })
})

describe('the sessions tab', () => {
  const connected = (over = {}) => ({
    id: 1,
    label: 'Claude Code',
    folder: '/w/api',
    session: SESSION,
    since: 1,
    confirmed: null,
    ...over,
  })
  const remembered = { label: 'old run', folder: '/w/api', first_seen: 1, last_seen: 1700000000, repos: {} }
  const sessionHead = (label) => $$('.session-head').find((h) => h.textContent.includes(label))
  const sessionRow = (label) =>
    $$('[data-testid=perm-sessions] tbody tr').find((r) => text(r.querySelector('th')).endsWith(label))
  const sessionCells = (row) => [...row.querySelectorAll('[data-testid=perm-session-cell]')].map(text)
  const tab = async (name) => click($$('[role=tab]').find((t) => text(t).startsWith(name)))

  it('marks an extra over the repository result and confirms the connections on close', async () => {
    const native = await open('repo', 'r', {
      policy: { repos: { r: { read: 'allow', remote: 'ask' } } },
      agents: [connected()],
    })
    expect($$('[role=tab]').map(text)).toEqual(['Permissions', 'Sessions 1'])
    await tab('Sessions')
    expect($('.note').textContent).toMatch(
      /^ Rules for one agent session in this repository: .* while they have a rule\. $/,
    )
    const results = await axe.run($('.modal'), { rules: { 'color-contrast': { enabled: false } } })
    expect(results.violations.map((v) => v.id)).toEqual([])
    expect(text(sessionHead('Claude Code'))).toContain('c0ffee00')
    expect(sessionHead('Claude Code').querySelector('code').title).toBe(SESSION)
    expect(sessionHead('Claude Code').querySelector('.dot').title).toBe('Connected now')

    await click(sessionRow('Remote').querySelector('.group-toggle'))
    const push = $$('[data-testid=perm-sessions] tbody tr').find((r) => r.querySelector('code')?.textContent === 'push')
    await click(push.querySelector('[data-testid=perm-session-cell]'))
    expect(native.sent('set_session_rules')).toEqual([{ session: SESSION, repoId: 'r', rules: { push: 'allow' } }])
    expect(sessionCells(push)).toEqual(['Allow +'])
    expect(sessionCells(sessionRow('Remote'))).toEqual(['Mixed +'])
    expect(text(sessionHead('Claude Code').querySelector('.extras'))).toBe('1 extra: asked when you close this')

    await click(button('Close'))
    expect(native.sent('confirm_session_connections')).toEqual([{ session: null }])
    expect(w.emitted('close')).toHaveLength(1)
  })

  it.each([
    ['no session rule changed here', false, connected(), 0],
    ['the session already confirmed', true, connected({ confirmed: true }), 0],
    ['a connected, unconfirmed session with extras', true, connected(), 1],
  ])('closing with %s', async (_, change, agent, asks) => {
    const policy = {
      repos: { r: { read: 'allow' } },
      sessions: { [SESSION]: { ...remembered, repos: { r: { push: 'allow' } } } },
    }
    const native = await open('repo', 'r', { policy, agents: [agent] })
    await tab('Sessions')
    if (change) await click(sessionRow('Fetch').querySelector('[data-testid=perm-session-cell]'))
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(native.sent('confirm_session_connections')).toHaveLength(asks)
    expect(w.emitted('close')).toHaveLength(1)
  })

  it('closes even when the confirmation fails', async () => {
    const native = await open('repo', 'r', { agents: [connected()] })
    native.handlers.confirm_session_connections = () => {
      throw new Error('no window to ask in')
    }
    await tab('Sessions')
    await click(sessionRow('Fetch').querySelector('[data-testid=perm-session-cell]'))
    await click(button('Close'))
    expect(native.sent('confirm_session_connections')).toHaveLength(1)
    expect(w.emitted('close')).toHaveLength(1)
  })

  it('adds a remembered session by hand; Reset drops it and forgets its rules here only', async () => {
    const policy = { sessions: { [OLD]: { ...remembered, repos: { other: { push: 'off' } } } } }
    const native = await open('repo', 'r', { policy })
    await tab('Sessions')
    expect(text($('.empty'))).toBe('No agent is connected, and no session has rules here.')
    const add = $$('.preset')
      .find((l) => text(l).startsWith('Add a remembered session'))
      .querySelector('select')
    expect([...add.options].map((o) => o.textContent)).toEqual(['Choose…', 'old run — deadbeef'])
    await choose(add, OLD)
    expect(text(sessionHead('old run'))).toContain(`seen `)
    expect(sessionHead('old run').querySelector('.dot').title).toBe('Not connected')
    expect($$('[role=tab]').map(text)).toEqual(['Permissions', 'Sessions 1'])

    // Reset of a column with no rules here only drops it.
    await click(sessionHead('old run').querySelector('button.link'))
    expect(native.sent('forget_session')).toEqual([])
    expect($('.empty')).not.toBeNull()

    await choose(add, OLD)
    await choose(sessionHead('old run').querySelector('select'), 'fetch')
    expect(native.sent('set_session_rules')).toEqual([{ session: OLD, repoId: 'r', rules: presetRules('fetch') }])
    expect(text(sessionHead('old run').querySelector('.extras'))).toBe('11 extras: asked when it connects')
    await click(sessionHead('old run').querySelector('button.link'))
    expect(native.sent('forget_session')).toEqual([{ session: OLD, repoId: 'r' }])
    expect($('.empty')).not.toBeNull()
    expect(native.faults).toEqual([])
  })
})
