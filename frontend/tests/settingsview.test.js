import { afterEach, describe, expect, it, vi } from 'vitest'

// Each case mounts the whole page on fresh modules: slow on a busy machine.
vi.setConfig({ testTimeout: 20000 })
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createWebHashHistory } from 'vue-router'
import { fakeNative, freshPage } from './support/fakeNative.js'

const EMPTY = { profiles: [], projects: [], repos: [] }
const APP_INFO = { name: 'Tavrin', version: '1', identifier: 'x', data_dir: '/d', debug_build: false }
const KEY = (fingerprint) => ({
  kind: 'ssh-ed25519',
  fingerprint,
  trusted_at: 1700000000,
  how: { by: 'you' },
  last_seen: null,
})
const HOST = (host, usedBy = []) => ({
  host,
  keys: [KEY(`SHA256:${host}`)],
  replaced: [],
  published: null,
  used_by: usedBy,
})
const HOSTS = (...hosts) => ({ confirm_over_https: true, hosts })
const FLEET_OUT = {
  joined: false,
  machine: null,
  join_string: null,
  state: 'left',
  note: null,
  retry_in: null,
  machines: [],
  boss_until: null,
  revision: 1,
}
const FLEET_IN = {
  ...FLEET_OUT,
  joined: true,
  machine: 'laptop',
  join_string: 'tvr+ws://127.0.0.1:9#x',
  state: 'online',
  machines: [{ name: 'laptop', online: true, last_seen: 1, version: '0.2.0' }],
  revision: 2,
}

let w
let native
const $ = (sel) => document.querySelector(sel)
const $$ = (sel) => [...document.querySelectorAll(sel)]
const button = (label, scope = document) =>
  [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === label)
async function type(sel, text, event = 'input') {
  const el = $(sel)
  el.value = text
  el.dispatchEvent(new Event(event))
  await flushPromises()
}
async function press(el) {
  expect(el).toBeTruthy()
  el.click()
  await flushPromises()
}

async function settings(handlers, appearance = null, history = createMemoryHistory()) {
  await freshPage(vi)
  localStorage.clear()
  if (appearance) localStorage.setItem('tavrin:appearance', JSON.stringify(appearance))
  // As the page script does before it mounts the application.
  ;(await import('../src/frame/useAppearance.js')).startAppearance()
  native = fakeNative({
    app_info: () => APP_INFO,
    get_library: () => EMPTY,
    log_days: () => 30,
    known_hosts: () => HOSTS(),
    fleet_status: () => FLEET_OUT,
    log_read: () => ({ entries: [], more: false }),
    ...handlers,
  })
  const { makeRouter } = await import('../src/router.js')
  const App = (await import('../src/App.vue')).default
  const router = makeRouter(history)
  router.push('/settings')
  await router.isReady()
  w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return router
}

afterEach(() => {
  w?.unmount()
  delete window.webkit
})

describe('the screen', () => {
  it('Back without history goes to the Library', async () => {
    const router = await settings()
    await press($('.settings-head .back'))
    expect(router.currentRoute.value.name).toBe('home')
  })

  it('Back after another screen returns to it', async () => {
    // The window's own history, as the page has it.
    const router = await settings({}, null, createWebHashHistory())
    await router.push('/kestrow')
    await router.push('/settings')
    await flushPromises()
    await press($('.settings-head .back'))
    // The window's history answers with a popstate of its own.
    for (let i = 0; i < 50 && router.currentRoute.value.name === 'settings'; ++i)
      await new Promise((r) => setTimeout(r, 10))
    expect(router.currentRoute.value.name).toBe('kestrow')
  })

  it('About shows the product and the page version before the native side answers', async () => {
    let answer
    await settings({ app_info: () => new Promise((r) => (answer = r)) })
    expect($('[data-about=version]').textContent).toBe('Tavrin 0.2.0')
    expect($('[data-about=data]')).toBeNull()
    answer({ ...APP_INFO, version: '0.3.1', data_dir: '/x/<b>y</b>', debug_build: true })
    await flushPromises()
    expect($('[data-about=version]').textContent).toBe('Tavrin 0.3.1')
    expect($('[data-about=build]').textContent).toBe('debug')
    expect($('[data-about=data]').textContent).toBe('/x/<b>y</b>')
  })
})

describe('the appearance', () => {
  it.each([
    ['dark', 'rgb(137, 180, 250)', 'rgb(245, 194, 231)'],
    ['light', 'rgb(26, 90, 216)', 'rgb(145, 73, 126)'],
  ])('under the %s theme the swatches take its colours', async (theme, blue, pink) => {
    await settings({}, { theme, scale: 100, accent: 'pink' })
    expect($('[data-accent=blue]').style.background).toBe(blue)
    expect($('[data-accent=pink]').style.background).toBe(pink)
    expect($$('[data-accent][aria-pressed=true]').map((b) => b.dataset.accent)).toEqual(['pink'])
    expect($('[data-accent-custom]').value).toBe(pink === 'rgb(245, 194, 231)' ? '#f5c2e7' : '#91497e')
  })
})

describe('the activity log', () => {
  it('a refusal shows as an alert and the field keeps what was typed; an answer replaces the field', async () => {
    await settings({
      set_log_days: ({ days }) => {
        if (days < 1) throw new Error('keep logs for 1 to 365 days')
        return Math.min(days, 365)
      },
    })
    await type('[data-log-days]', '0', 'change')
    expect(native.sent('set_log_days')).toEqual([{ days: 0 }])
    expect($('#settings-log [role=alert]').textContent).toBe('keep logs for 1 to 365 days')
    expect($('[data-log-days]').value).toBe('0')
    await press(button('+', $('#settings-log')))
    expect(native.sent('set_log_days').at(-1)).toEqual({ days: 1 })
    expect($('#settings-log [role=alert]')).toBeNull()
    expect($('[data-log-days]').value).toBe('1')
    expect($('[aria-label="One day fewer"]').disabled).toBe(true)
  })
})

describe('known hosts', () => {
  it('keeps each host its own check result: a listed one, and a failure beside it', async () => {
    await settings({
      known_hosts: () => HOSTS(HOST('git.example.org'), HOST('other.example.org')),
      check_host_published_keys: ({ host }) => {
        if (host === 'other.example.org') throw new Error('the list could not be fetched: timed out')
        return {
          source: 'https://git.example.org/ssh-keys',
          listed: [
            { kind: 'ssh-ed25519', fingerprint: 'SHA256:one', trusted: true },
            { kind: 'ssh-rsa', fingerprint: 'SHA256:two', trusted: false },
          ],
        }
      },
    })
    await press($('[data-host="git.example.org"] [data-check]'))
    await press($('[data-host="other.example.org"] [data-check]'))
    const result = (host) => $(`[data-host="${host}"] [data-check-result]`)
    expect(result('git.example.org').querySelector('p').textContent).toBe(
      'https://git.example.org/ssh-keys lists 2 keys:',
    )
    expect(
      [...result('git.example.org').querySelectorAll('li')].map((li) =>
        [...li.children].map((c) => c.textContent).join(' '),
      ),
    ).toEqual(['Ed25519 SHA256:one trusted', 'RSA SHA256:two not trusted here'])
    expect(result('other.example.org').textContent.trim()).toBe('the list could not be fetched: timed out')
    expect($('#settings-hosts > [role=alert]')).toBeNull()
  })

  it.each([
    [
      'a host no repository uses goes at once on Remove',
      HOST('git.example.org'),
      '[data-remove-host]',
      null,
      'Remove git.example.org?',
    ],
    [
      'one key of it',
      HOST('git.example.org'),
      '[data-remove-key]',
      'SHA256:git.example.org',
      'Remove a key of git.example.org?',
    ],
  ])('%s', async (_, host, css, fingerprint, title) => {
    await settings({ known_hosts: () => HOSTS(host), remove_known_host: () => HOSTS() })
    await press($(`[data-host="git.example.org"] ${css}`))
    expect($('[role=dialog] h2').textContent).toBe(title)
    expect($('[data-remove-typed]')).toBeNull()
    await press($('[data-remove-confirm]'))
    expect(native.sent('remove_known_host')).toEqual([{ host: 'git.example.org', fingerprint }])
    expect($('#settings-hosts .empty').textContent).toBe('None yet. A host is added the first time you trust it.')
  })

  it('a host in use needs its name, trimmed and exact, also for Enter', async () => {
    await settings({
      known_hosts: () => HOSTS(HOST('git.example.org', ['api', 'web'])),
      remove_known_host: () => HOSTS(),
    })
    await press($('[data-remove-host]'))
    expect($$('[role=dialog] p').map((p) => p.textContent)).toContain('Used by api, web.')
    for (const typed of ['', 'GIT.example.org', 'git.example.or']) {
      await type('[data-remove-typed]', typed)
      expect($('[data-remove-confirm]').disabled).toBe(true)
      $('[data-remove-typed]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
      await flushPromises()
    }
    expect(native.sent('remove_known_host')).toEqual([])
    await type('[data-remove-typed]', ' git.example.org  ')
    $('[data-remove-typed]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(native.sent('remove_known_host')).toEqual([{ host: 'git.example.org', fingerprint: null }])
  })

  it('the switch sends the new position and then shows what the store answered', async () => {
    await settings({
      known_hosts: () => HOSTS(HOST('git.example.org')),
      set_confirm_host_keys_over_https: () => ({ ...HOSTS(), confirm_over_https: true }),
    })
    const sw = $('[aria-label="Confirm keys over HTTPS"]')
    expect(sw.checked).toBe(true)
    sw.checked = false
    sw.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(native.sent('set_confirm_host_keys_over_https')).toEqual([{ on: false }])
    expect(sw.checked).toBe(true)
  })

  it('an emptied address clears the list with null; a failure keeps the typed address', async () => {
    let fail = true
    await settings({
      known_hosts: () => HOSTS({ ...HOST('git.example.org'), published: 'https://keys.example.org/a' }),
      set_host_published_keys: () => {
        if (fail) throw new Error('The address must start with https://')
        return HOSTS(HOST('git.example.org'))
      },
    })
    const field = '[data-host="git.example.org"] [data-published]'
    const save = () => button('Save', $('[data-host="git.example.org"]'))
    expect(save().disabled).toBe(true)
    await type(field, 'http://keys.example.org/a')
    await press(save())
    expect($('#settings-hosts [role=alert]').textContent).toBe('The address must start with https://')
    expect($(field).value).toBe('http://keys.example.org/a')
    fail = false
    await type(field, '')
    await press(save())
    expect(native.sent('set_host_published_keys').at(-1)).toEqual({ host: 'git.example.org', url: null })
    expect($(field).value).toBe('')
  })
})

describe('the fleet', () => {
  const fill = async (values) => {
    for (const [name, value] of Object.entries(values))
      await type(`[data-${name === 'join-string' ? 'testid' : 'field'}=fleet-${name}]`, value)
  }
  const join = () => button('Join', $('#settings-fleet'))

  it('Join needs all four fields; a failure keeps them, a join empties the password and the code', async () => {
    let refuse = true
    await settings({
      fleet_join: () => {
        if (refuse) throw new Error('not admitted: wrong code')
        return FLEET_IN
      },
      fleet_leave: () => ({ ...FLEET_OUT, revision: 3 }),
    })
    const all = { 'join-string': 'tvr+ws://127.0.0.1:9#x', name: 'laptop', password: 'pw', code: '123456' }
    for (const left of Object.keys(all)) {
      await fill({ ...all, [left]: '' })
      expect(join().disabled, `without ${left}`).toBe(true)
    }
    await fill(all)
    expect(join().disabled).toBe(false)
    await press(join())
    expect($('#settings-fleet [role=alert]').textContent).toBe('not admitted: wrong code')
    expect($('[data-field=fleet-password]').value).toBe('pw')
    refuse = false
    await press(join())
    expect(native.sent('fleet_join').at(-1)).toEqual({
      joinString: 'tvr+ws://127.0.0.1:9#x',
      name: 'laptop',
      password: 'pw',
      code: '123456',
    })
    expect($('[data-fleet-state]').textContent).toBe('Online')
    await press(button('Leave…'))
    expect($('[role=dialog] code').textContent).toBe('tavrin-kestrow revoke laptop')
    await press(button('Leave', $('[role=dialog]')))
    expect($('[data-field=fleet-password]').value).toBe('')
    expect($('[data-field=fleet-code]').value).toBe('')
    expect($('[data-field=fleet-name]').value).toBe('laptop')
  })

  it('Copy puts the join string on the clipboard and says "Copied" for 1500 ms', async () => {
    await settings({ fleet_status: () => FLEET_IN })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const copy = () => $('.join-string button')
      copy().click()
      await vi.advanceTimersByTimeAsync(0)
      expect(copy().textContent).toBe('Copied')
      expect(native.shell).toEqual([{ action: 'write_clipboard', args: { text: 'tvr+ws://127.0.0.1:9#x' } }])
      await vi.advanceTimersByTimeAsync(1499)
      expect(copy().textContent).toBe('Copied')
      await vi.advanceTimersByTimeAsync(1)
      expect(copy().textContent).toBe('Copy')
    } finally {
      vi.useRealTimers()
    }
  })

  it('a relay note and machine names with markup show as text', async () => {
    await settings({
      fleet_status: () => ({
        ...FLEET_IN,
        state: 'refused',
        note: '<img src=x onerror=alert(1)>',
        machines: [{ name: '<b>box</b>', online: false, last_seen: null, version: null }],
      }),
    })
    expect($('[data-fleet-state]').textContent).toBe('Not admitted — <img src=x onerror=alert(1)>')
    expect($('[data-testid=fleet-machines] .name').textContent).toBe('<b>box</b>')
    expect($('#settings-fleet img, #settings-fleet b')).toBeNull()
  })
})

describe('the Git settings', () => {
  const PREVIEW = {
    read: ['/home/a/.gitconfig'],
    values: [['autocrlf', 'input']],
    lists: [['ignore', ['*.swp']]],
    raw: [['merge.conflictstyle', 'zdiff3']],
    refused: [['credential.helper', "credential.helper can't be set"]],
  }

  it('an import changes only the working copy; Save sends it compact and says so; Revert goes back', async () => {
    let git = { values: { fetch_prune: 'true' } }
    await settings({
      get_library: () => ({ ...EMPTY, git }),
      import_git_config_preview: () => PREVIEW,
      set_git_settings: (a) => {
        git = a.settings
        return { ...EMPTY, git }
      },
    })
    expect(button('Save', $('#settings-git'))).toBeUndefined()
    await press(button('Import from my git config…'))
    expect($('[role=dialog]').textContent).toContain(
      'Read once, now: /home/a/.gitconfig. Nothing is read again afterwards.',
    )
    expect($$('[role=dialog] input[type=checkbox]').map((b) => b.dataset.testid)).toEqual([
      'git-import-value:autocrlf',
      'git-import-list:ignore',
      'git-import-raw:merge.conflictstyle',
    ])
    const list = $('[data-testid="git-import-list:ignore"]')
    list.checked = false
    list.dispatchEvent(new Event('change'))
    await press(button('Use the ticked ones'))
    expect($('[role=dialog]')).toBeNull()
    expect(native.sent('set_git_settings')).toEqual([])
    expect($('#git-tavrin-autocrlf').value).toBe('input')

    await press(button('Revert'))
    expect($('#git-tavrin-autocrlf').value).toBe('')
    expect(button('Save', $('#settings-git'))).toBeUndefined()

    await press(button('Import from my git config…'))
    await press(button('Use the ticked ones'))
    await press(button('Save', $('#settings-git')))
    expect(native.sent('set_git_settings')).toEqual([
      {
        kind: 'tavrin',
        id: null,
        settings: {
          values: { fetch_prune: 'true', autocrlf: 'input' },
          lists: { ignore: { mode: 'add', entries: ['*.swp'] } },
          raw: { 'merge.conflictstyle': 'zdiff3' },
        },
      },
    ])
    expect($('#settings-git [role=status]').textContent).toBe('Saved: the next operation in each repository uses it.')
    expect(button('Save', $('#settings-git'))).toBeUndefined()
  })

  it('an import that finds nothing says so', async () => {
    await settings({ import_git_config_preview: () => ({ read: [], values: [], lists: [], raw: [], refused: [] }) })
    await press(button('Import from my git config…'))
    expect($('[role=dialog]').textContent).toContain('Read once, now: no git config found.')
    expect($('[role=dialog]').textContent).toContain('Nothing Tavrin can take.')
    expect($('[role=dialog]').textContent).not.toContain('Not taken:')
  })
})
