import { afterEach, describe, expect, it, vi } from 'vitest'

// Each case mounts the whole page on fresh modules: slow on a busy machine.
vi.setConfig({ testTimeout: 20000 })
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { fakeNative, freshPage, settled } from './support/fakeNative.js'

const APP_INFO = { name: 'Tavrin', version: '1', identifier: 'x', data_dir: '/d', debug_build: false }
const profile = (always) => ({
  id: 'p1',
  name: 'Work',
  color: '#a6e3a1',
  author_name: 'Ada',
  author_email: 'ada@example.org',
  always_merge_commit: always,
})
const library = (always = false) => ({
  profiles: [profile(always)],
  projects: [],
  repos: [{ id: 'r1', profile_id: 'p1', project_id: null, name: 'app', path: '/src/app' }],
})
const localSide = (x = {}) => ({
  is_head: false,
  upstream: null,
  upstream_state: 'none',
  ahead: 0,
  behind: 0,
  unpublished: 0,
  held_by: [],
  worktree: null,
  ...x,
})
const SNAPSHOT = {
  path: '/src/app',
  current_branch: 'main',
  head: 'c1',
  detached: false,
  branches: [],
  remote_branches: ['origin/main'],
  tags: [],
  remotes: [{ name: 'origin', default_branch: 'main', checked_at: null }],
  worktrees: [],
  tag_rows: [],
  rows: [
    {
      name: 'main',
      local: localSide({ is_head: true, upstream: 'origin/main', upstream_state: 'tracked' }),
      cells: [{ state: 'tracked', ref_name: 'origin/main', deleted_on_server: false, ahead: 0, behind: 0 }],
    },
    {
      name: 'topic',
      local: localSide({ unpublished: 2 }),
      cells: [{ state: 'none', ref_name: null, deleted_on_server: false, ahead: 0, behind: 0 }],
    },
  ],
}
const commit = (id) => ({
  id,
  short_id: id,
  summary: `s ${id}`,
  author: 'Ada',
  time: 1700000000,
  parents: [],
  refs: [],
  lane: 0,
  incoming: [],
  outgoing: [],
  through: [],
})
const PAGE = { rows: [commit('c1')], lane_count: 1, has_more: false }
const CLEAN = { staged: [], unstaged: [], conflicted: [], merge: null }
const change = (path, status = 'modified') => ({
  path,
  old_path: null,
  status,
  additions: 1,
  deletions: 0,
  submodule: false,
})

let w
let native

const baseHandlers = (lib) => ({
  app_info: () => APP_INFO,
  get_library: () => lib,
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
})

async function mountAt(route, handlers) {
  await freshPage(vi)
  localStorage.clear()
  native = fakeNative(handlers)
  const { makeRouter } = await import('../src/router.js')
  const App = (await import('../src/App.vue')).default
  const RepoView = (await import('../src/views/RepoView.vue')).default
  const router = makeRouter(createMemoryHistory())
  router.push(route)
  await router.isReady()
  w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await settled()
  return w.findComponent(RepoView).vm.actions
}

const repoReads = (x = {}) => ({
  open_repository: () => SNAPSHOT,
  commit_log: () => PAGE,
  working_changes: () => CLEAN,
  list_stashes: () => [],
  list_kept: () => [],
  list_submodules: () => [],
  lfs_status: () => ({ state: 'none', stubs: 0, total: 0 }),
  ...x,
})

async function openLocal(handlers = {}, lib = library()) {
  return mountAt('/repo/r1', { ...baseHandlers(lib), ...repoReads(handlers) })
}

afterEach(() => {
  w?.unmount()
  delete window.webkit
})

const $ = (sel) => document.querySelector(sel)
const dialog = () => $('[role=dialog]')
const buttonOf = (label) =>
  [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === label)
async function press(label) {
  const b = buttonOf(label)
  expect(b, label).toBeTruthy()
  b.click()
  await flushPromises()
}
const errorShown = () => [...document.querySelectorAll('.status-log .status-text')].map((e) => e.textContent)

describe('stashing before a retry', () => {
  it('on another machine stashes, reads the changes again, then checks out with what is there now', async () => {
    let dirty = true
    let checkouts = 0
    const answers = {
      open_repository: () => SNAPSHOT,
      commit_log: () => PAGE,
      working_changes: () => (dirty ? { ...CLEAN, unstaged: [change('a.txt')] } : CLEAN),
      list_stashes: () => [],
      list_kept: () => [],
      list_submodules: () => [],
      lfs_status: () => ({ state: 'none', stubs: 0, total: 0 }),
      stash_save: () => {
        dirty = false
        return { message: 'Stashed.', commands: [] }
      },
      checkout: () => {
        checkouts += 1
        if (checkouts === 1)
          throw new Error('your local changes would be overwritten by checkout: a.txt — commit them first')
        return { head: 'c2', branch: 'topic', unchanged: false, created: false, note: null, commands: [] }
      },
    }
    const actions = await mountAt(
      `/repo/${encodeURIComponent(`fleet:m1:${encodeURIComponent('git@h:team/app.git')}`)}`,
      {
        ...baseHandlers(library()),
        fleet_call: (a) => {
          if (a.command === 'fleet_identity') return { name: 'Ada', email: 'ada@example.org' }
          if (!(a.command in answers)) throw new Error('no such command there')
          return answers[a.command](a.args)
        },
      },
    )
    await actions.checkout({ kind: 'branch', name: 'topic' })
    await flushPromises()
    expect(dialog().querySelector('h2').textContent).toBe('Stash and switch to topic?')
    expect(dialog().textContent).toContain('your local changes would be overwritten by checkout: a.txt.')
    const before = native.sent('fleet_call').length
    await press('Stash and switch')
    const after = native.sent('fleet_call').slice(before)
    const order = after.map((c) => c.command).filter((c) => ['stash_save', 'working_changes', 'checkout'].includes(c))
    expect(order.slice(0, 3)).toEqual(['stash_save', 'working_changes', 'checkout'])
    const stash = after.find((c) => c.command === 'stash_save').args
    expect([stash.message, stash.includeUntracked, stash.authorName]).toEqual([
      'Before switching to topic',
      true,
      'Ada',
    ])
    // The retried checkout carries the changes as they are after the stash.
    expect(after.find((c) => c.command === 'checkout').args.expect.changed).toBe(0)
    expect(dialog()).toBeNull()
  })

  it('puts the refusal back as the error when cancelled', async () => {
    const actions = await openLocal({
      checkout: () => {
        throw new Error('your local changes would be overwritten by checkout: a.txt — commit them first')
      },
    })
    await actions.checkout({ kind: 'commit', id: 'refs/tags/v1' })
    await flushPromises()
    expect(dialog().querySelector('h2').textContent).toBe('Stash and switch to v1?')
    await press('Cancel')
    expect(dialog()).toBeNull()
    expect(native.sent('stash_save')).toEqual([])
    expect(errorShown().at(-1)).toBe('your local changes would be overwritten by checkout: a.txt — commit them first')
  })
})

describe('the merge flow', () => {
  it('opens a fast-forward unticked under "always a merge commit" and sends noFf', async () => {
    const actions = await openLocal(
      {
        merge_preview: () => ({ kind: 'fast_forward', commits: 2 }),
        merge_into: () => ({ message: 'Merged.', commands: [] }),
      },
      library(true),
    )
    await actions.merge(null, 'topic')
    await flushPromises()
    expect(dialog().querySelector('h2').textContent).toBe('Merge topic into main')
    expect(dialog().querySelector('input[name=fast-forward]').checked).toBe(false)
    expect(dialog().textContent).toContain('The default here, from the profile: always a merge commit.')
    expect(document.activeElement.textContent.trim()).toBe('Merge')
    await press('Merge')
    expect(native.sent('merge_into').map((a) => [a.source, a.noFf, a.startConflicts])).toEqual([['topic', true, false]])
  })

  it('merges an up-to-date source at once, and turns a conflicts refusal into the question, Cancel restoring it', async () => {
    const refusal = 'merging topic into main conflicts in a.txt, b.txt: start it to resolve them. Nothing changed.'
    let kind = 'up_to_date'
    const actions = await openLocal({
      merge_preview: () => ({ kind, commits: 1 }),
      merge_into: (a) => {
        if (kind === 'merge' && !a.startConflicts) throw new Error(refusal)
        return { message: 'Already up to date.', commands: [] }
      },
    })
    await actions.merge(null, 'topic')
    await flushPromises()
    expect(dialog()).toBeNull()
    expect(native.sent('merge_into')).toHaveLength(1)
    kind = 'merge'
    await actions.merge(null, 'topic')
    await flushPromises()
    expect(dialog().textContent).toContain('Both have commits of their own: a merge commit joins them.')
    await press('Merge')
    expect(dialog().querySelector('h2').textContent).toBe('Merge topic with conflicts?')
    expect([...dialog().querySelectorAll('.files li')].map((l) => l.textContent)).toEqual(['a.txt', 'b.txt'])
    await press('Cancel')
    expect(errorShown().at(-1)).toBe(refusal)
  })
})

describe('the confirmation dialog', () => {
  it('lists 12 files and how many more, and runs the action after closing', async () => {
    const unstaged = Array.from({ length: 15 }, (_, i) => change(`f${String(i).padStart(2, '0')}.txt`))
    let openWhenRun = null
    const actions = await openLocal({
      working_changes: () => ({ ...CLEAN, unstaged }),
      discard_changes: () => {
        openWhenRun = !!dialog()
        return { message: 'Discarded; kept as refs/tavrin/kept/x.', commands: [] }
      },
    })
    actions.discard(null)
    await flushPromises()
    expect(dialog().querySelector('h2').textContent).toBe('Discard 15 changed files')
    const items = [...dialog().querySelectorAll('.files li')].map((l) => l.textContent)
    expect(items).toEqual([...unstaged.slice(0, 12).map((f) => f.path), 'and 3 more'])
    expect(buttonOf('Discard').className).toContain('danger')
    await press('Discard')
    expect(openWhenRun).toBe(false)
    expect(native.sent('discard_changes')).toEqual([{ path: '/src/app', paths: null }])
  })
})

describe('the publish dialog', () => {
  it('opens for a branch that tracks nothing, and Enter pushes what it offers', async () => {
    const actions = await openLocal({ start_push_job: () => 7 })
    actions.push('topic')
    await flushPromises()
    expect(dialog().querySelector('h2').textContent).toBe('Publish topic')
    expect(dialog().textContent).toContain(
      "Creates origin/topic on the server with 2 commits it doesn't have yet, and topic tracks it.",
    )
    const field = dialog().querySelector('input[type=text]')
    expect(document.activeElement).toBe(field)
    field.value = 'main'
    field.dispatchEvent(new Event('input'))
    await flushPromises()
    // origin/main is another branch: nothing is offered, and Enter does nothing.
    dialog().querySelector('form').dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(native.sent('track_branch')).toEqual([])
    expect(dialog()).not.toBeNull()
    field.value = 'topic-2'
    field.dispatchEvent(new Event('input'))
    await flushPromises()
    dialog().querySelector('form').dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(native.sent('start_push_job').map((a) => [a.branch, a.remote, a.remoteBranch, a.setUpstream])).toEqual([
      ['topic', 'origin', 'topic-2', true],
    ])
  })

  it('says there is no remote to push to', async () => {
    const actions = await openLocal({ open_repository: () => ({ ...SNAPSHOT, remotes: [], remote_branches: [] }) })
    actions.push('topic')
    await flushPromises()
    expect(dialog()).toBeNull()
    expect(errorShown().at(-1)).toBe('This repository has no remote to push to.')
  })
})
