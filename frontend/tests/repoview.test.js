import { afterEach, describe, expect, it, vi } from 'vitest'

// Each case mounts the whole page on fresh modules: slow on a busy machine.
vi.setConfig({ testTimeout: 20000 })
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { deferred, fakeNative, freshPage, settled } from './support/fakeNative.js'
import { OVERSCAN, rowWindow } from '../src/repo/graph.js'
import { panelColumns } from '../src/repo/screen.js'
import { readPref } from '../src/frame/prefs.js'

const APP_INFO = { name: 'Tavrin', version: '1', identifier: 'x', data_dir: '/d', debug_build: false }
const LIBRARY = {
  profiles: [{ id: 'p1', name: 'Work', color: '#a6e3a1', author_name: 'Ada', author_email: 'ada@example.org' }],
  projects: [],
  repos: [{ id: 'r1', profile_id: 'p1', project_id: null, name: 'app', path: '/src/app' }],
}
const SNAPSHOT = {
  path: '/src/app',
  current_branch: 'main',
  head: 'c1',
  detached: false,
  branches: [],
  remote_branches: [],
  tags: [],
  remotes: [],
  worktrees: [],
  tag_rows: [],
  rows: [],
}
const commit = (id, author = 'Ada') => ({
  id,
  short_id: id,
  summary: `s ${id}`,
  author,
  time: 1700000000,
  parents: [],
  refs: [],
  lane: 0,
  incoming: [],
  outgoing: [],
  through: [],
})
const page = (ids, hasMore = false) => ({ rows: ids.map((id) => commit(id)), lane_count: 1, has_more: hasMore })
const CLEAN = { staged: [], unstaged: [], conflicted: [], merge: null }

let w
let native

async function open(
  handlers,
  mountApp = (App, router) => mount(App, { global: { plugins: [router] }, attachTo: document.body }),
) {
  await freshPage(vi)
  localStorage.clear()
  native = fakeNative({
    app_info: () => APP_INFO,
    get_library: () => LIBRARY,
    log_read: () => ({ entries: [], more: false }),
    log_append: (a) => ({
      id: 1,
      time: 1,
      repo_id: a.repoId,
      repo: 'app',
      kind: a.kind,
      text: a.text,
      commands: a.commands,
    }),
    repo_status: () => null,
    open_repository: () => SNAPSHOT,
    working_changes: () => CLEAN,
    list_stashes: () => [],
    list_kept: () => [],
    list_submodules: () => [],
    lfs_status: () => ({ state: 'none', stubs: 0, total: 0 }),
    ...handlers,
  })
  const { makeRouter } = await import('../src/router.js')
  const App = (await import('../src/App.vue')).default
  const router = makeRouter(createMemoryHistory())
  router.push('/repo/r1')
  await router.isReady()
  w = mountApp(App, router)
  await settled()
}

afterEach(() => {
  vi.useRealTimers()
  w?.unmount()
  delete window.webkit
})

const $ = (sel) => document.querySelector(sel)
const shownIds = () => [...document.querySelectorAll('.graph-row:not(.wip-row) .sha')].map((e) => e.textContent)
const logCalls = () => native.sent('commit_log')
async function setField(sel, value, event = 'input') {
  const el = $(sel)
  el.value = value
  el.dispatchEvent(new Event(event))
  await flushPromises()
}
async function openBar() {
  $('button[title="Filter by date"]').click()
  await flushPromises()
}

// The reads a repository screen sends, in the order sent.
const READS = new Set([
  'open_repository',
  'commit_log',
  'working_changes',
  'list_stashes',
  'list_kept',
  'list_submodules',
  'lfs_status',
  'lfs_locks',
  'commit_detail',
  'commit_context',
])
const readsSent = () => native.calls.filter((c) => READS.has(c.cmd)).map((c) => c.cmd)

describe('entering a repository', () => {
  it('asks for the first log page alone, paints its rows, and only then asks for the rest', async () => {
    const log = deferred()
    const detail = {
      id: 'a1',
      message: 's a1',
      author_name: 'Ada',
      author_email: 'a@x',
      time: 1,
      parents: [],
      files: [],
    }
    await open({
      commit_log: () => log.promise,
      commit_detail: () => detail,
      commit_context: () => ({ on_line_of: null, merged: [], contained_in: [] }),
    })
    // Nothing else is asked while the first page is on its way.
    expect(readsSent()).toEqual(['commit_log'])
    expect(native.sent('commit_log')).toMatchObject([{ path: '/src/app', skip: 0, limit: 500 }])
    expect($('.reading')).not.toBeNull()

    const ids = Array.from({ length: 100 }, (_, i) => `a${i + 1}`)
    log.resolve(page(ids))
    await flushPromises()
    // The rows are in the page before anything else is asked for: in that
    // first frame only those in view, with the columns at their sizes already.
    const inView = rowWindow(0, 800, 100, false, 0, 0).end
    expect(shownIds()).toEqual(ids.slice(0, inView))
    expect(readsSent()).toEqual(['commit_log'])
    expect($('.refs-panel')).toBeNull()
    expect($('.head-badge')).toBeNull()
    expect($('.detail-column').children).toHaveLength(0)
    const columns = $('.panels').style.gridTemplateColumns
    expect(columns).toBe(panelColumns(readPref('panel-widths')))

    // Once they are painted, the rows around the view are built, the rest is
    // asked for at once, and shows when it answers, into the same columns.
    await settled()
    expect(shownIds()).toEqual(ids.slice(0, rowWindow(0, 800, 100, false, OVERSCAN).end))
    expect(readsSent().slice(1, 5).sort()).toEqual(['list_kept', 'list_stashes', 'open_repository', 'working_changes'])
    await settled()
    expect($('.refs-panel')).not.toBeNull()
    expect($('.head-badge')).not.toBeNull()
    expect($('.detail-column .commit-detail')).not.toBeNull()
    expect($('.panels').style.gridTemplateColumns).toBe(columns)
    expect(shownIds()).toEqual(ids.slice(0, rowWindow(0, 800, 100, false, OVERSCAN).end))
    // The first row's detail is asked only after the rows and the snapshot.
    const order = readsSent()
    expect(order.indexOf('commit_detail')).toBeGreaterThan(order.indexOf('open_repository'))
    expect(native.sent('commit_detail')).toEqual([{ path: '/src/app', id: 'a1' }])
  })

  it('a first page that fails shows its error and asks for nothing else', async () => {
    await open({ commit_log: () => Promise.reject(new Error('could not open /src/app: not a repository')) })
    expect(readsSent()).toEqual(['commit_log'])
    expect([...document.querySelectorAll('.status-log .status-text')].map((e) => e.textContent)).toContain(
      'could not open /src/app: not a repository',
    )
    expect($('.reading')).toBeNull()
    expect($('.panels')).toBeNull()
  })

  // Which of the reads after the first rows have answered → what is on screen:
  // the refs panel needs the snapshot and the stashes, the working-changes row
  // (and its panel) the working changes; none waits for the others.
  const DIRTY = {
    ...CLEAN,
    unstaged: [{ path: 'a.txt', old_path: null, status: 'modified', additions: 1, deletions: 0 }],
  }
  it.each([
    ['nothing yet', [], { refs: false, wip: false }],
    ['the working changes alone', ['working_changes'], { refs: false, wip: true }],
    ['the snapshot without the stashes', ['open_repository', 'list_kept'], { refs: false, wip: false }],
    ['the stashes without the snapshot', ['list_stashes', 'working_changes'], { refs: false, wip: true }],
    ['the snapshot and the stashes', ['open_repository', 'list_stashes'], { refs: true, wip: false }],
    ['all but the kept refs', ['open_repository', 'list_stashes', 'working_changes'], { refs: true, wip: true }],
  ])('after the first rows, with %s answered', async (_, came, shown) => {
    const held = Object.fromEntries(
      ['open_repository', 'working_changes', 'list_stashes', 'list_kept'].map((c) => [c, deferred()]),
    )
    const answers = {
      open_repository: SNAPSHOT,
      working_changes: DIRTY,
      list_stashes: [{ index: 0, id: 's1', message: 'WIP on main: s', branch: 'main', time: 1, untracked: false }],
      list_kept: [],
    }
    await open({
      commit_log: () => page(['a1', 'a2']),
      ...Object.fromEntries(Object.entries(held).map(([c, d]) => [c, () => d.promise])),
    })
    await settled()
    expect(readsSent().slice(1, 5).sort()).toEqual(['list_kept', 'list_stashes', 'open_repository', 'working_changes'])
    for (const c of came) held[c].resolve(answers[c])
    await settled()
    expect(shownIds()).toEqual(['a1', 'a2'])
    expect({ refs: !!$('.refs-panel'), wip: !!$('.wip-row') }).toEqual(shown)
    expect(!!$('.head-badge')).toBe(shown.refs)
    if (shown.wip) {
      // The working changes open from their row before the rest has come.
      $('.wip-row').click()
      await flushPromises()
      expect($('.working-changes')).not.toBeNull()
    }
    if (shown.refs) expect($('.refs-panel').textContent).toContain('WIP on main')
  })

  it('once rows are shown, the refresh button reads the log with the rest at once', async () => {
    let calls = 0
    await open({ commit_log: () => page(++calls === 1 ? ['a1'] : ['b1', 'a1']) })
    native.calls.length = 0
    const snap = deferred()
    native.handlers.open_repository = () => snap.promise
    $('button[title="Re-read the repository from disk"]').click()
    await flushPromises()
    expect(readsSent().slice(0, 5).sort()).toEqual([
      'commit_log',
      'list_kept',
      'list_stashes',
      'open_repository',
      'working_changes',
    ])
    // The new page waits for the snapshot, so both change together.
    expect(shownIds()).toEqual(['a1'])
    snap.resolve({ ...SNAPSHOT, head: 'b1' })
    await settled()
    expect(shownIds()).toEqual(['b1', 'a1'])
  })
})

describe('answers that come too late', () => {
  it('drop an older filter read that answers after a newer one', async () => {
    const later = []
    await open({
      commit_log: (a) => {
        if (a.filter.since === null && a.filter.until === null) return page(['a1'])
        const d = deferred()
        later.push(d)
        return d.promise
      },
    })
    expect(shownIds()).toEqual(['a1'])
    await openBar()
    await setField('.filter-bar input[type=datetime-local]', '2024-01-01T00:00', 'change')
    const to = document.querySelectorAll('.filter-bar input[type=datetime-local]')[1]
    to.value = '2024-12-31T00:00'
    to.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(later).toHaveLength(2)
    later[1].resolve(page(['new']))
    await flushPromises()
    later[0].resolve(page(['old']))
    await flushPromises()
    expect(shownIds()).toEqual(['new'])
    expect($('.filter-bar .matching').textContent).toBe('1 matching')
  })

  it('drop more rows that answer after the log was replaced', async () => {
    const more = deferred()
    await open({
      commit_log: (a) => (a.skip > 0 ? more.promise : a.filter?.since ? page(['f1']) : page(['a1'], true)),
    })
    // A short log with more to come asks for the next page at once.
    expect(logCalls().map((c) => c.skip)).toEqual([0, 1])
    await openBar()
    await setField('.filter-bar input[type=datetime-local]', '2024-01-01T00:00', 'change')
    expect(shownIds()).toEqual(['f1'])
    more.resolve(page(['a2']))
    await flushPromises()
    expect(shownIds()).toEqual(['f1'])
  })
})

describe('the author filter', () => {
  it('reads 250 ms after the last keystroke, and not at all when nothing changed but blanks', async () => {
    await open({ commit_log: () => page(['a1']) })
    $('button[title="Filter by author"]').click()
    await flushPromises()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    await setField('.filter-bar input[type=search]', 'a')
    await vi.advanceTimersByTimeAsync(150)
    await setField('.filter-bar input[type=search]', 'ad')
    await vi.advanceTimersByTimeAsync(150)
    expect(logCalls()).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(200)
    await flushPromises()
    expect(logCalls().map((c) => c.filter)).toEqual([
      { author: null, since: null, until: null },
      { author: 'ad', since: null, until: null },
    ])
    await setField('.filter-bar input[type=search]', ' ad ')
    await vi.advanceTimersByTimeAsync(300)
    expect(logCalls()).toHaveLength(2)
  })
})

describe('events and questions', () => {
  it("an agent's activity in this repository reads it whole, then its working changes", async () => {
    await open({ commit_log: () => page(['a1']) })
    const counts = () => [native.sent('open_repository').length, native.sent('working_changes').length]
    expect(counts()).toEqual([1, 1])
    native.emit('agent-activity', { repo_id: 'other', tool: 'stage', message: 'Staged.' })
    await flushPromises()
    expect(counts()).toEqual([1, 1])
    native.emit('agent-activity', { repo_id: 'r1', tool: 'stage', message: 'Staged.' })
    await flushPromises()
    expect(counts()).toEqual([2, 3])
  })

  it('closing the passphrase question answers an empty passphrase', async () => {
    await open({ commit_log: () => page(['a1']), start_fetch_job: () => 'j1', answer_job_question: () => null })
    $('.sync-fetch').click()
    await flushPromises()
    native.emit('job-event', {
      job_id: 'j1',
      event: { kind: 'question', question: { kind: 'passphrase', key_path: '/k/id' } },
    })
    await flushPromises()
    expect($('.modal h2').textContent).toBe('Unlock the SSH key')
    $('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await flushPromises()
    expect(native.sent('answer_job_question')).toEqual([
      { jobId: 'j1', answer: { kind: 'passphrase', passphrase: '' } },
    ])
    expect($('.modal')).toBeNull()
  })
})

describe('a repository of another machine', () => {
  it('is named by its address, carries the machine badge, no worktree switcher, and is read through fleet calls', async () => {
    const answers = {
      open_repository: SNAPSHOT,
      commit_log: page(['a1']),
      working_changes: CLEAN,
      list_stashes: [],
      list_kept: [],
      list_submodules: [],
    }
    await freshPage(vi)
    localStorage.clear()
    native = fakeNative({
      app_info: () => APP_INFO,
      get_library: () => LIBRARY,
      log_read: () => ({ entries: [], more: false }),
      fleet_call: (a) => {
        if (!(a.command in answers)) throw new Error('no such command there')
        return answers[a.command]
      },
    })
    const { makeRouter } = await import('../src/router.js')
    const App = (await import('../src/App.vue')).default
    const router = makeRouter(createMemoryHistory())
    router.push(`/repo/${encodeURIComponent(`fleet:m1:${encodeURIComponent('git@h:team/app.git')}`)}`)
    await router.isReady()
    w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
    await settled()
    expect($('#machine-badge').textContent.trim()).toBe('⚡ m1')
    expect($('#machine-badge').title).toBe('On m1, through the fleet')
    expect($('#breadcrumb .name').textContent.trim()).toBe('app')
    expect($('#breadcrumb .name').title).toBe('git@h:team/app.git')
    expect($('#worktree-switch')).toBeNull()
    expect(shownIds()).toEqual(['a1'])
    const reads = native.sent('fleet_call').filter((c) => c.command === 'open_repository')
    expect(reads).toEqual([{ machine: 'm1', command: 'open_repository', args: { path: 'git@h:team/app.git' } }])
    expect(native.calls.filter((c) => c.cmd === 'open_repository')).toEqual([])
  })
})

describe('selecting in the graph', () => {
  it('moves with the arrows within the rows and picks the row of a clicked chip', async () => {
    const rows = [commit('a1'), commit('a2'), { ...commit('a3'), refs: [{ name: 'v1', kind: 'tag' }] }]
    await open({ commit_log: () => ({ rows, lane_count: 1, has_more: false }) })
    const selected = () =>
      [...document.querySelectorAll('.graph-row[aria-selected=true] .sha')].map((e) => e.textContent)
    expect(selected()).toEqual(['a1'])
    const list = $('[role=listbox]')
    const key = async (k) => {
      list.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }))
      await flushPromises()
    }
    await key('ArrowUp')
    expect(selected()).toEqual(['a1'])
    await key('ArrowDown')
    expect(selected()).toEqual(['a2'])
    expect(list.getAttribute('aria-activedescendant')).toBe('commit-a2')
    $('.chip.tag').click()
    await flushPromises()
    expect(selected()).toEqual(['a3'])
    expect($('.chip.tag').classList.contains('active')).toBe(true)
    await key('ArrowDown')
    expect(selected()).toEqual(['a3'])
    // Picking another commit drops the active ref it does not carry.
    document.querySelectorAll('.graph-row')[0].click()
    await flushPromises()
    expect(selected()).toEqual(['a1'])
    expect($('.chip.tag').classList.contains('active')).toBe(false)
  })
})

describe('the hover context', () => {
  it('is asked after 120 ms of hover, cached, and asked again once the branches changed', async () => {
    await open({
      commit_log: () => page(['a1', 'a2']),
      commit_context: () => ({
        on_line_of: [{ name: 'main', kind: 'local' }],
        merged: [],
        contained_in: [{ name: 'main', kind: 'local' }],
      }),
    })
    const row = () => document.querySelectorAll('.graph-row')[1]
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const hover = async (ms) => {
      row().dispatchEvent(new MouseEvent('mouseenter'))
      await vi.advanceTimersByTimeAsync(ms)
      await flushPromises()
    }
    const leave = async () => {
      row().dispatchEvent(new MouseEvent('mouseleave'))
      await flushPromises()
    }
    await hover(60)
    await leave()
    await vi.advanceTimersByTimeAsync(120)
    expect(native.sent('commit_context')).toEqual([])
    await hover(180)
    expect(native.sent('commit_context')).toEqual([{ path: '/src/app', id: 'a2' }])
    expect(row().querySelector('.ghost-line .chip-name').textContent).toBe('main')
    expect(row().querySelector('.refs-cell').title).toBe('On the first-parent line of: main\nIn: main')
    await leave()
    await hover(180)
    expect(native.sent('commit_context')).toHaveLength(1)
    await leave()
    native.emit('agent-activity', { repo_id: 'r1', tool: 'stage', message: 'Staged.' })
    await flushPromises()
    await hover(180)
    expect(native.sent('commit_context')).toHaveLength(2)
  })
})

describe('leaving the repository', () => {
  // The engine can give the log's memory back only if nothing of the page
  // holds it: neither the screen, nor the graph's caches, nor a listener.
  it('lets go of every page of the log and of the rows drawn from it', async () => {
    const v8 = await import('node:v8')
    const vm = await import('node:vm')
    v8.setFlagsFromString('--expose-gc')
    const gc = vm.runInNewContext('gc')
    const ids = (from, n) => [...Array(n).keys()].map((i) => `c${from + i}`)
    // Mounted without the test wrapper, which keeps every event's arguments.
    let router
    const { createApp } = await import('vue')
    const mountApp = (App, r) => {
      router = r
      const app = createApp(App).use(r)
      app.mount(document.body.appendChild(document.createElement('div')))
      return { unmount: () => app.unmount() }
    }
    await open(
      {
        commit_log: (a) => page(ids(a.skip, 500), a.skip < 500),
        commit_context: () => ({ on_line_of: [], merged: [], contained_in: [] }),
        commit_detail: (a) => ({
          id: a.id,
          short_id: a.id,
          summary: 's',
          message: 's',
          author: 'Ada',
          email: 'a@x',
          time: 1,
          parents: [],
          files: [],
        }),
      },
      mountApp,
    )
    // The graph's own props, read from its element (a test wrapper would hold the component).
    const graph = () => ({ props: (k) => document.querySelector('.commit-graph').__vueParentComponent.props[k] })
    // The second page, asked from near the end of the first, then a row
    // hovered and selected (the test holds no element of the screen).
    $('.graph-scroll').scrollTop = 480 * 28
    $('.graph-scroll').dispatchEvent(new Event('scroll'))
    await settled()
    expect(graph().props('log').rows).toHaveLength(1000)
    // Hover rests until the scroll has ended.
    await new Promise((r) => setTimeout(r, 200))
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const row = '.graph-row:not(.wip-row)'
    $(row).dispatchEvent(new MouseEvent('mouseenter'))
    await vi.advanceTimersByTimeAsync(200)
    $(row).click()
    await vi.advanceTimersByTimeAsync(200)
    vi.useRealTimers()
    await settled()
    expect(native.sent('commit_context').length).toBeGreaterThan(0)
    const held = (() => {
      const log = graph().props('log')
      return [new WeakRef(log), new WeakRef(log.rows), new WeakRef(log.rows[0]), new WeakRef(log.rows[999])]
    })()
    await router.push('/')
    await settled()
    expect($('.graph-scroll')).toBeNull()
    // The test document's selector engine keeps, per selector, the element it
    // last ran from and what it found (a browser keeps no such thing): emptied.
    const doc = document[Object.getOwnPropertySymbols(document).find((s) => s.description === 'impl')]
    for (const engine of [doc._nwsapi, doc._nwsapiDontThrow]) {
      engine?.selectResolvers.clear()
      engine?.matchResolvers.clear()
    }
    for (let i = 0; i < 3; i++) {
      await new Promise((r) => setTimeout(r, 0))
      gc()
    }
    if (process.env.HEAP_AT) (await import('node:v8')).writeHeapSnapshot(process.env.HEAP_AT)
    expect(held.map((r) => r.deref() === undefined)).toEqual([true, true, true, true])
  })
})
