import { afterEach, describe, expect, it, vi } from 'vitest'

// Each case mounts the whole page on fresh modules: slow on a busy machine.
vi.setConfig({ testTimeout: 20000 })
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { fakeNative, freshPage } from './support/fakeNative.js'

const PROFILE = { id: 'p1', name: 'Acme', color: '#89b4fa', ssh_key_path: null, use_agent: false }
const EMPTY = { profiles: [], projects: [], repos: [] }
const APP_INFO = { name: 'Tavrin', version: '1', identifier: 'x', data_dir: '/d', debug_build: false }

let w
let native
let router
const $ = (sel) => document.querySelector(sel)
const $$ = (sel) => [...document.querySelectorAll(sel)]
const button = (label) => $$('button').find((b) => b.textContent.trim() === label)
async function type(sel, text) {
  const el = $(sel)
  el.value = text
  el.dispatchEvent(new Event('input'))
  await flushPromises()
}
async function press(el) {
  el.click()
  await flushPromises()
}

async function page(handlers, stored = {}) {
  await freshPage(vi)
  localStorage.clear()
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(`tavrin:${k}`, JSON.stringify(v))
  native = fakeNative({
    app_info: () => APP_INFO,
    log_read: () => ({ entries: [], more: false }),
    repo_status: () => null,
    ...handlers,
  })
  const { makeRouter } = await import('../src/router.js')
  const App = (await import('../src/App.vue')).default
  router = makeRouter(createMemoryHistory())
  router.push('/')
  await router.isReady()
  w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
}

afterEach(() => {
  w?.unmount()
  delete window.webkit
})

describe('saving again after a later step failed', () => {
  it('a profile made on the first attempt is updated, not made twice', async () => {
    let library = EMPTY
    let updates = 0
    await page({
      get_library: () => library,
      create_profile: (a) => (library = { ...EMPTY, profiles: [{ ...PROFILE, name: a.name, color: a.color }] }),
      update_profile: (a) => {
        if (++updates === 1) throw new Error('the library could not be saved')
        return (library = { ...EMPTY, profiles: [{ ...PROFILE, name: a.name, author_name: a.authorName }] })
      },
    })
    await press(button('New profile'))
    await type('.profile-form input[placeholder="e.g. Customer A"]', 'Acme')
    await press(button('Create profile'))
    expect($('.profile-form .error').textContent).toBe('the library could not be saved')
    await press(button('Create profile'))
    expect(native.sent('create_profile')).toHaveLength(1)
    expect(native.sent('update_profile').map((a) => a.profileId)).toEqual(['p1', 'p1'])
    expect($('.modal')).toBeNull()
  })

  it('a project made on the first attempt is renamed, not made twice', async () => {
    const project = { id: 'j1', profile_id: 'p1', name: 'Billing', ssh_key_path: null, use_agent: null }
    let library = { ...EMPTY, profiles: [PROFILE] }
    let auths = 0
    await page({
      get_library: () => library,
      create_project: () => (library = { ...library, projects: [project] }),
      rename_project: (a) => (library = { ...library, projects: [{ ...project, name: a.name }] }),
      set_project_auth: () => {
        if (++auths === 1) throw new Error('disk full')
        return (library = { ...library, projects: [{ ...project, use_agent: true }] })
      },
    })
    await press($('.profile-node [aria-label="More for Acme"]'))
    await press($('.new-project'))
    await type('.modal input[placeholder="e.g. Billing platform"]', 'Billing')
    const agent = $$('.auth-fields input[type=radio]').find((r) => r.value === 'agent')
    agent.checked = true
    agent.dispatchEvent(new Event('change'))
    await flushPromises()
    await press(button('Create project'))
    expect($('.modal .error').textContent).toBe('disk full')
    await press(button('Create project'))
    expect(native.sent('create_project')).toHaveLength(1)
    expect(native.sent('rename_project')).toEqual([{ projectId: 'j1', name: 'Billing' }])
    expect($('.modal')).toBeNull()
  })
})

describe('a clone whose folder cannot be listed', () => {
  it('keeps the dialog open with the error and opens nothing', async () => {
    await page({
      get_library: () => ({ ...EMPTY, profiles: [PROFILE] }),
      clone_destination: () => '/home/u/src/app',
      start_clone_job: () => {
        setTimeout(() =>
          native.emit('job-event', {
            job_id: 'c1',
            event: { kind: 'cloned', path: '/home/u/src/app', message: 'Cloned.' },
          }),
        )
        return 'c1'
      },
      add_repository: () => {
        throw new Error('could not find repository at /home/u/src/app')
      },
    })
    await press($('.add-repository'))
    await press(button('From URL'))
    await type('.add-repo-dialog input[placeholder="Folder to clone into"]', '/home/u/src/app')
    await type('.add-repo-dialog input[spellcheck=false]', 'ssh://git@127.0.0.1/app.git')
    await press(button('Clone'))
    await new Promise((r) => setTimeout(r, 0))
    await flushPromises()
    expect(native.sent('add_repository')).toEqual([{ profileId: 'p1', projectId: null, path: '/home/u/src/app' }])
    expect($('.add-repo-dialog .error').textContent).toBe('could not find repository at /home/u/src/app')
    expect(router.currentRoute.value.name).toBe('home')
    expect(native.sent('log_append')).toEqual([])
    expect(button('Clone').disabled).toBe(false)
  })
})

describe('the clone folder suggestion', () => {
  it('follows the URL and the place until "Into" is typed, and again on a fresh opening', async () => {
    const library = {
      ...EMPTY,
      profiles: [PROFILE, { ...PROFILE, id: 'p2', name: 'Home' }],
    }
    await page({
      get_library: () => library,
      clone_destination: (a) => `/home/u/${a.profileId}/${a.url.split('/').at(-1)}`,
    })
    const into = () => $('.add-repo-dialog input[placeholder="Folder to clone into"]')
    const url = '.add-repo-dialog input[spellcheck=false]'
    await press($('.add-repository'))
    await press(button('From URL'))
    await type(url, 'ssh://h/app')
    expect(into().value).toBe('/home/u/p1/app')
    const select = $('.add-repo-dialog select')
    select.value = 'p2|'
    select.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(into().value).toBe('/home/u/p2/app')

    await type('.add-repo-dialog input[placeholder="Folder to clone into"]', '/mine')
    await type(url, 'ssh://h/other')
    expect(into().value).toBe('/mine')
    expect(native.sent('clone_destination')).toHaveLength(2)

    await press(button('Cancel'))
    await press($('.add-repository'))
    expect([$(url).value, into().value]).toEqual(['', ''])
    await type(url, 'ssh://h/third')
    expect(into().value).toBe('/home/u/p1/third')
  })
})

describe('the status log on the Library screen', () => {
  it('shows Agents for a stored "repo" tab and keeps it stored, names a removed repository and an agent, and joins commands when collapsed', async () => {
    const now = Date.now()
    const entries = [
      {
        id: 'e1',
        time: now,
        repo_id: 'gone',
        repo: '',
        kind: 'success',
        text: 'Pushed main.',
        commands: ['git push origin main'],
        agent: true,
        agent_name: 'agent',
      },
      {
        id: 'e2',
        time: now,
        repo_id: 'r1',
        repo: 'shop',
        kind: 'info',
        text: 'Fetched.',
        commands: ['git fetch origin', 'git merge --ff-only', 'git gc'],
        agent: true,
        agent_name: 'Claude',
      },
    ]
    await page(
      { get_library: () => EMPTY, log_read: () => ({ entries, more: false }) },
      { 'status-log': { expanded: false, height: 200, tab: 'repo' } },
    )
    expect($$('.status-tab').map((b) => [b.textContent.trim(), b.getAttribute('aria-pressed')])).toEqual([
      ['Agents', 'true'],
      ['All', 'false'],
    ])
    expect($$('.status-repo').map((b) => [b.textContent.trim(), b.title])).toEqual([
      ['removed repository', 'Open the repository'],
      ['shop', 'Open shop'],
    ])
    expect($$('.status-agent').map((c) => [c.textContent.trim(), c.title])).toEqual([
      ['agent', "Done by an agent, through Tavrin's MCP server"],
      ['Claude', "Done by Claude, through Tavrin's MCP server"],
    ])
    expect($$('.status-command code').map((c) => c.textContent)).toEqual([
      'git push origin main',
      'git fetch origin && git merge --ff-only && git gc',
    ])
    await press($('.status-expand'))
    expect($$('.status-command code')).toHaveLength(4)
    expect(JSON.parse(localStorage.getItem('tavrin:status-log'))).toEqual({ expanded: true, height: 200, tab: 'repo' })
  })
})
