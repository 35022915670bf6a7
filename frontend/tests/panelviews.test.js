// The side columns mounted on a fake native side: late answers, reloads,
// one staging action at a time, the commit, and the branch list's view state.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { deferred, fakeNative, freshPage } from './support/fakeNative.js'

// The first mount after fresh modules transforms the panels' whole import tree.
vi.setConfig({ testTimeout: 30000 })

let native
beforeEach(async () => {
  localStorage.clear()
  await freshPage(vi)
})
afterEach(() => {
  expect(native?.faults ?? []).toEqual([])
})

const file = (path, o = {}) => ({ path, old_path: null, status: 'modified', additions: 1, deletions: 2, ...o })
const HEAD = { commit: 'c1', branch: 'main' }

describe('commit detail', () => {
  it('drops an older commit’s answer, selects the first file and shows its diff', async () => {
    const first = deferred()
    native = fakeNative({
      commit_detail: ({ id }) =>
        id === 'old'
          ? first.promise
          : {
              id,
              message: 'New\n\nbody',
              author_name: 'A',
              author_email: 'a@x',
              time: 0,
              parents: ['p1'],
              files: [file('b.txt'), file('a.txt')],
            },
      file_diff: ({ filePath }) => [
        { kind: 'hunk', text: '@@ -1 +1 @@' },
        { kind: 'del', text: `old ${filePath}` },
        { kind: 'add', text: 'new' },
      ],
    })
    const Panel = (await import('../src/components/repo/CommitDetailPanel.vue')).default
    const w = mount(Panel, { props: { repoPath: '/r', commitId: 'old', head: HEAD } })
    await w.setProps({ commitId: 'new' })
    await flushPromises()
    first.resolve({ id: 'old', message: 'Old', author_name: 'A', author_email: 'a@x', time: 0, parents: [], files: [] })
    await flushPromises()
    expect(w.find('.title').text()).toBe('New')
    expect(native.sent('file_diff')).toEqual([{ path: '/r', id: 'new', filePath: 'b.txt' }])
    expect(w.findAll('.diff .line').map((l) => l.text())).toEqual(['@@ -1 +1 @@', '-old b.txt', '+new'])
    expect(w.find('.stat').text()).toBe('+1 −2')
    w.unmount()
  })

  it('a file diff answering after another file was picked is dropped', async () => {
    const slow = deferred()
    native = fakeNative({
      commit_detail: ({ id }) => ({
        id,
        message: 'T',
        author_name: 'A',
        author_email: 'a@x',
        time: 0,
        parents: [],
        files: [file('a'), file('b')],
      }),
      file_diff: ({ filePath }) => (filePath === 'a' ? slow.promise : [{ kind: 'add', text: 'from b' }]),
    })
    const Panel = (await import('../src/components/repo/CommitDetailPanel.vue')).default
    const w = mount(Panel, { props: { repoPath: '/r', commitId: 'c', head: HEAD } })
    await flushPromises()
    await w.find('[data-path="b"]').trigger('click')
    await flushPromises()
    slow.resolve([{ kind: 'add', text: 'from a' }])
    await flushPromises()
    expect(w.findAll('.diff .line').map((l) => l.text())).toEqual(['+from b'])
    w.unmount()
  })

  it('check-out buttons by where HEAD is; no branch or tag buttons where the screen does not listen', async () => {
    native = fakeNative({
      commit_detail: ({ id }) => ({
        id,
        message: 'T',
        author_name: 'A',
        author_email: 'a@x',
        time: 0,
        parents: [],
        files: [],
      }),
    })
    const Panel = (await import('../src/components/repo/CommitDetailPanel.vue')).default
    const refs = [
      { name: 'main', kind: 'local' },
      { name: 'topic', kind: 'local' },
      { name: 'origin/main', kind: 'remote' },
    ]
    const w = mount(Panel, { props: { repoPath: '/r', commitId: 'c1', head: HEAD, refs } })
    await flushPromises()
    expect(w.find('.here').text()).toBe('✓ main')
    expect(w.findAll('.actions button').map((b) => b.element.textContent)).toEqual([
      ' Check out topic ',
      ' Check out commit ',
    ])
    expect(w.text()).toContain('No file changes.')
    await w.setProps({ head: { commit: 'c1', branch: null }, refs: [] })
    expect(w.find('.here').text()).toBe('✓ detached here')
    expect(w.findAll('.actions button')).toHaveLength(0)
    w.unmount()
  })
})

describe('renames and the shared layout choice', () => {
  it('a rename reads old → new in list view, its name in tree view, both in its title; the choice carries to the working lists', async () => {
    native = fakeNative({
      commit_detail: ({ id }) => ({
        id,
        message: 'T',
        author_name: 'A',
        author_email: 'a@x',
        time: 0,
        parents: [],
        files: [file('src/new.js', { old_path: 'lib/old.js', status: 'renamed' })],
      }),
      file_diff: () => [],
    })
    const Detail = (await import('../src/components/repo/CommitDetailPanel.vue')).default
    const w = mount(Detail, { props: { repoPath: '/r', commitId: 'c', head: HEAD } })
    await flushPromises()
    const row = () => w.find('[data-path="src/new.js"]')
    expect(row().find('.name').text()).toBe('new.js')
    expect(row().attributes('title')).toBe('lib/old.js → src/new.js')
    await w
      .findAll('.switch button')
      .find((b) => b.text() === 'List')
      .trigger('click')
    expect(row().find('.name').text()).toBe('lib/old.js → src/new.js')
    w.unmount()
    const Working = (await import('../src/components/repo/WorkingChangesPanel.vue')).default
    const changes = {
      staged: [],
      unstaged: [{ path: 'a/b.txt', oldPath: null, status: 'modified', additions: 1, deletions: 0, submodule: false }],
      conflicted: [],
      merge: null,
    }
    const v = mount(Working, { props: { repoPath: '/r', changes } })
    expect(v.find('[data-path="a/b.txt"] .name').text()).toBe('a/b.txt')
    expect(v.findAll('.folder')).toHaveLength(0)
    v.unmount()
  })
})

describe('working changes', () => {
  const changes = (unstaged, staged = []) => ({ staged, unstaged, conflicted: [], merge: null })
  const page = (f) => ({ path: f.path, oldPath: null, status: f.status, additions: 1, deletions: 0, submodule: false })

  async function mountPanel(props) {
    const Panel = (await import('../src/components/repo/WorkingChangesPanel.vue')).default
    return mount(Panel, { props: { repoPath: '/r', identity: { name: 'Ada', email: 'ada@x' }, ...props } })
  }

  it('a picked file is reloaded while it stays in its list and cleared when it leaves', async () => {
    native = fakeNative({
      working_file_diff: ({ filePath, staged }) => [{ kind: 'add', text: `${filePath} ${staged}` }],
    })
    const a = page({ path: 'a', status: 'modified' })
    const w = await mountPanel({ changes: changes([a]) })
    await w.find('.unstaged [data-path="a"]').trigger('click')
    await flushPromises()
    expect(w.find('.diff').text()).toBe('+a false')
    await w.setProps({ changes: changes([a], [a]) })
    await flushPromises()
    expect(native.sent('working_file_diff')).toHaveLength(2)
    await w.setProps({ changes: changes([], [a]) })
    await flushPromises()
    expect(native.sent('working_file_diff')).toHaveLength(2)
    expect(w.findAll('.diff .line')).toHaveLength(0)
    w.unmount()
  })

  it('one staging action at a time; its message is raised, its error shown in the box', async () => {
    const stage = deferred()
    native = fakeNative({
      stage_paths: () => stage.promise,
      unstage_paths: () => Promise.reject(new Error('index.lock exists')),
    })
    const w = await mountPanel({
      changes: changes(
        [page({ path: 'a', status: 'added' }), page({ path: 'b', status: 'added' })],
        [page({ path: 'c', status: 'added' })],
      ),
    })
    await w.find('button[aria-label="Stage a"]').trigger('click')
    await w.find('button[aria-label="Stage b"]').trigger('click')
    expect(native.sent('stage_paths')).toEqual([{ path: '/r', paths: ['a'] }])
    expect(w.find('button[aria-label="Unstage c"]').attributes('disabled')).toBeDefined()
    stage.resolve({ message: 'Staged a.', commands: ['git add -- a'] })
    await flushPromises()
    expect(w.emitted('changed')).toEqual([['Staged a.']])
    await w.find('button[aria-label="Unstage c"]').trigger('click')
    await flushPromises()
    expect(w.find('.commit-box .error').text()).toBe('index.lock exists')
    w.unmount()
  })

  it('the commit box: counter, Ctrl+Enter, fields emptied, committed raised with the trimmed summary', async () => {
    native = fakeNative({ create_commit: () => ({ message: 'abcdef1234567890', commands: [] }) })
    const w = await mountPanel({ changes: changes([], [page({ path: 'a', status: 'added' })]) })
    const summary = w.find('input.summary')
    await summary.setValue('x'.repeat(73))
    expect(w.find('.counter').text()).toBe('-1')
    expect(w.find('.counter').classes()).toContain('over')
    await summary.setValue('  Add a  ')
    await w.find('textarea').setValue('why')
    await summary.trigger('keydown', { key: 'Enter', ctrlKey: true })
    await flushPromises()
    expect(native.sent('create_commit')).toEqual([
      { path: '/r', summary: '  Add a  ', description: 'why', authorName: 'Ada', authorEmail: 'ada@x' },
    ])
    expect(w.emitted('committed')).toEqual([['abcdef1234567890', 'Add a']])
    expect(summary.element.value).toBe('')
    w.unmount()
  })

  it('a merge fills blank fields and commits without staged files', async () => {
    native = fakeNative({})
    const merge = { source: 'topic', sourceId: 's', target: 'main', message: "Merge branch 'topic'\n\nDetails\n" }
    const w = await mountPanel({ changes: { staged: [], unstaged: [], conflicted: [], merge } })
    expect(w.find('input.summary').element.value).toBe("Merge branch 'topic'")
    expect(w.find('textarea').element.value).toBe('Details')
    const button = w.find('.commit-box button[type="submit"]')
    expect(button.text()).toBe('Commit merge')
    expect(button.attributes('disabled')).toBeUndefined()
    await w.setProps({ identity: null })
    expect(button.attributes('disabled')).toBeDefined()
    w.unmount()
  })
})

describe('branch list', () => {
  const local = (o = {}) => ({
    isHead: false,
    upstream: null,
    upstreamState: 'none',
    ahead: 0,
    behind: 0,
    unpublished: 0,
    heldBy: null,
    worktree: null,
    ...o,
  })
  const snapshot = {
    remotes: [{ name: 'origin', defaultBranch: 'main', checkedAt: null }],
    tagRows: [],
    rows: [
      {
        name: 'main',
        local: local({ isHead: true, upstream: 'origin/main', upstreamState: 'tracked' }),
        cells: [{ state: 'tracked', refName: 'origin/main', deletedOnServer: false, ahead: 0, behind: 0 }],
        containedIn: true,
        base: null,
        notInBase: 0,
      },
      {
        name: 'feature/a',
        local: local(),
        cells: [{ state: 'none', refName: null, deletedOnServer: false, ahead: 0, behind: 0 }],
        containedIn: false,
        base: null,
        notInBase: 0,
      },
      {
        name: 'old',
        local: null,
        cells: [{ state: 'present', refName: 'origin/old', deletedOnServer: false, ahead: 0, behind: 0 }],
        containedIn: false,
        base: null,
        notInBase: 0,
      },
    ],
  }

  async function mountPanel(props = {}) {
    const Panel = (await import('../src/components/repo/RefsPanel.vue')).default
    return mount(Panel, { props: { snapshot, ...props }, attachTo: document.body })
  }
  const branches = (w) => w.findAll('.branch-row').map((r) => r.attributes('data-branch'))

  it('a filter opens every folder; clearing it brings the stored states back', async () => {
    native = fakeNative({})
    const w = await mountPanel()
    await w.find('[data-key="refs:branches/feature"]').trigger('click')
    expect(branches(w)).toEqual(['main', 'old'])
    expect(JSON.parse(localStorage.getItem('tavrin:collapsed-nodes'))).toEqual(['refs:branches/feature'])
    await w.find('input.filter').setValue('FEAT')
    expect(branches(w)).toEqual(['feature/a'])
    await w.find('[data-key="refs:branches/feature"]').trigger('click')
    expect(branches(w)).toEqual(['feature/a'])
    await w.find('input.filter').trigger('keydown', { key: 'Escape' })
    expect(branches(w)).toEqual(['main', 'old'])
    w.unmount()
  })

  it('scopes, empty texts, and clicks naming the row’s ref', async () => {
    native = fakeNative({})
    const w = await mountPanel()
    await w.find('.branch-row[data-branch="old"]').trigger('click')
    await w.find('.branch-row[data-branch="old"]').trigger('dblclick')
    expect(w.emitted('select')).toEqual([['origin/old']])
    expect(w.emitted('checkout')).toEqual([[{ kind: 'remote', name: 'origin/old' }]])
    expect(w.find('.branch-row[data-branch="old"]').text()).toContain('remote only')
    await w.find('button[aria-expanded="false"][title^="Which branches"]').trigger('click')
    await w
      .findAll('.options button')
      .find((b) => b.text() === 'Mine')
      .trigger('click')
    await w.find('input.filter').setValue('zzz')
    expect(w.find('.branches .empty').text()).toBe('No match.')
    w.unmount()
    localStorage.setItem('tavrin:branch-scope', 'all')
    const fresh = mount((await import('../src/components/repo/RefsPanel.vue')).default, {
      props: { snapshot: { ...snapshot, rows: [] } },
    })
    expect(fresh.find('.branches .empty').text()).toBe('No branches.')
  })

  it('the kept section is closed at first and remembers being opened', async () => {
    native = fakeNative({})
    const kept = [
      { refname: 'refs/tavrin/kept/1', kind: 'work', branch: 'main', time: 0, id: 'abcdef123', summary: 's' },
    ]
    const w = await mountPanel({ kept })
    expect(w.findAll('.kept-row')).toHaveLength(0)
    await w.find('.kept .toggle').trigger('click')
    expect(w.findAll('.kept-row')).toHaveLength(1)
    expect(JSON.parse(localStorage.getItem('tavrin:collapsed-nodes'))).toEqual(['refs:kept-opened'])
    w.unmount()
  })
})

// The tag tree of a big repository in a box of 240 px scrolled by hand: the
// tags list stands 100 px below the box's top, rows are 24 px.
describe('a long ref tree draws only the rows in view', () => {
  const names = ['rel/a', 'rel/b', ...Array.from({ length: 498 }, (_, i) => `v${i}`)]
  const snapshot = { remotes: [], rows: [], tagRows: names.map((name) => ({ name, commit: 'c', cells: [] })) }
  // Tree rows: the folder rel/, its two tags, then v0 … v497 at index 3 + i.
  const LIST_TOP = 100
  let box

  async function mountTags(props = {}) {
    box = document.createElement('div')
    box.style.overflowY = 'auto'
    document.body.appendChild(box)
    let top = 0
    Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 240 })
    Object.defineProperty(box, 'scrollTop', {
      configurable: true,
      get: () => top,
      set(v) {
        top = v
      },
    })
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function () {
      const y = this.matches('.tags .ref-tree') ? LIST_TOP - top : 0
      return { top: y, bottom: y, left: 0, right: 0, width: 0, height: 0 }
    })
    const Panel = (await import('../src/components/repo/RefsPanel.vue')).default
    return mount(Panel, { props: { snapshot, ...props }, attachTo: box })
  }
  afterEach(() => {
    vi.restoreAllMocks()
    box?.remove()
  })
  const drawn = (w) => w.findAll('.tags .ref-tree > *').map((r) => r.attributes('data-tag') ?? r.attributes('data-key'))
  const scrollTo = async (w, top) => {
    box.scrollTop = top
    box.dispatchEvent(new Event('scroll'))
    await nextTick()
  }
  const focusedTag = () => document.activeElement?.dataset.tag ?? document.activeElement?.dataset.key

  it.each([
    // top: rows 0 … 5 in view and 20 more below.
    [0, 'refs:tags/rel', 'v22', 0],
    // 2,400 px down: rows 95 … 106 in view, 20 around them.
    [2400, 'v72', 'v122', 75],
    // the end: the last rows, nothing below them.
    [12000, 'v472', 'v497', 475],
  ])('scrolled to %i px: rows %s … %s drawn, the others kept as room', async (top, first, last, start) => {
    const w = await mountTags()
    await scrollTo(w, top)
    const rows = drawn(w)
    expect([rows[0], rows.at(-1)]).toEqual([first, last])
    const list = w.find('.tags .ref-tree').element
    expect(list.style.paddingTop).toBe(`${start * 24}px`)
    expect(start + rows.length + parseInt(list.style.paddingBottom) / 24).toBe(names.length + 1)
    w.unmount()
  })

  it('Up, Down, Home and End move the focus onto rows that were not drawn', async () => {
    const w = await mountTags()
    expect(drawn(w).at(-1)).toBe('v22')
    w.find('.tag-row[data-tag="v22"]').element.focus()
    await w.find('.tag-row[data-tag="v22"]').trigger('keydown', { key: 'ArrowDown' })
    await flushPromises()
    expect(focusedTag()).toBe('v23')
    // Row 26 at 724 px shows at the box's lower edge.
    expect(box.scrollTop).toBe(LIST_TOP + 27 * 24 - 240)
    await w.find('.tag-row[data-tag="v23"]').trigger('keydown', { key: 'End' })
    await flushPromises()
    expect(focusedTag()).toBe('v497')
    expect(drawn(w)).not.toContain('v22')
    await w.find('.tag-row[data-tag="v497"]').trigger('keydown', { key: 'ArrowUp' })
    await flushPromises()
    expect(focusedTag()).toBe('v496')
    await w.find('.tag-row[data-tag="v496"]').trigger('keydown', { key: 'Home' })
    await flushPromises()
    expect(focusedTag()).toBe('refs:tags/rel')
    expect(box.scrollTop).toBe(LIST_TOP)
    w.unmount()
  })

  it('Left goes to the folder and closes it, Right opens it again', async () => {
    const w = await mountTags()
    const row = w.find('.tag-row[data-tag="rel/b"]')
    row.element.focus()
    await row.trigger('keydown', { key: 'ArrowLeft' })
    await flushPromises()
    expect(focusedTag()).toBe('refs:tags/rel')
    await w.find('[data-key="refs:tags/rel"]').trigger('keydown', { key: 'ArrowLeft' })
    expect(drawn(w).slice(0, 2)).toEqual(['refs:tags/rel', 'v0'])
    expect(JSON.parse(localStorage.getItem('tavrin:collapsed-nodes'))).toEqual(['refs:tags/rel'])
    await w.find('[data-key="refs:tags/rel"]').trigger('keydown', { key: 'ArrowRight' })
    expect(drawn(w).slice(0, 3)).toEqual(['refs:tags/rel', 'rel/a', 'rel/b'])
    await w.find('[data-key="refs:tags/rel"]').trigger('keydown', { key: 'ArrowRight' })
    await flushPromises()
    expect(focusedTag()).toBe('rel/a')
    w.unmount()
  })

  it('a tag selected far down is drawn and scrolled into view', async () => {
    const w = await mountTags()
    await w.setProps({ highlighted: new Set(['v300']) })
    await flushPromises()
    expect(w.find('.tag-row[data-tag="v300"]').classes()).toContain('selected')
    expect(box.scrollTop).toBe(LIST_TOP + 304 * 24 - 240)
    w.unmount()
  })
})
