import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import App from '../src/App.vue'
import HelpLink from '../src/components/HelpLink.vue'
import { makeRouter } from '../src/router.js'
import { fakeNative, loadScreens } from './support/fakeNative.js'
import { widthAfterDrag } from '../src/help/width.js'

const LIBRARY = { profiles: [], projects: [], repos: [] }
const PRACTICE = { id: 'pr', profile_id: 'p', project_id: null, name: 'recipe-book', path: '/d/practice/recipe-book' }
const WITH_PRACTICE = {
  profiles: [{ id: 'p', name: 'Practice', color: '#a6e3a1', ssh_key_path: null, use_agent: false }],
  projects: [],
  repos: [PRACTICE],
}

let native
let w
let router
let practice
const key = (init, target = window) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))
const $ = (sel) => document.querySelector(sel)
const $$ = (sel) => [...document.querySelectorAll(sel)]
const type = async (text) => {
  const input = $('.help-pane input')
  input.value = text
  input.dispatchEvent(new Event('input'))
  await flushPromises()
}

beforeAll(async () => {
  await loadScreens()
  native = fakeNative({
    get_library: () => LIBRARY,
    app_info: () => ({ name: 'Tavrin', version: '0.2.0', identifier: 'x', data_dir: '/d', debug_build: false }),
    practice_status: () => practice.status,
    build_practice_repository: () => practice.build(),
  })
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
beforeEach(async () => {
  localStorage.clear()
  if ($('.help-pane')) {
    key({ key: 'F1' })
    await flushPromises()
  }
})

describe('the help pane', () => {
  it('opens with the search focused, searches, says when nothing matches, and Escape clears before it closes', async () => {
    key({ key: 'F1' })
    await flushPromises()
    expect(document.activeElement).toBe($('.help-pane input'))
    expect($('.help-pane input').placeholder).toBe('Search Help')
    expect(
      $$('.help-doc .doc-title').map((b) => [
        b.textContent.trim().replace(/\d+$/, ''),
        b.getAttribute('aria-expanded'),
      ]),
    ).toEqual(
      [
        'The Library',
        'The repository view',
        'Changes and commits',
        'Branches, tags and checkout',
        'Push, pull and fetch',
        'Changing history',
        'Settings',
        'Tour',
      ].map((t) => [t, 'false']),
    )

    await type('  all PULL ')
    const shown = $$('.help-topic').map((t) => [t.dataset.topic, t.querySelector('.category').textContent])
    expect(shown[0]).toEqual(['pull-all', 'The Library'])
    expect(shown.map((s) => s[0])).toContain('pull')
    await type('  <b>nothing  ')
    expect($('.no-match').textContent).toBe('No topic matches “<b>nothing”.')
    expect($('.no-match b')).toBeNull()

    key({ key: 'Escape' }, $('.help-pane input'))
    await flushPromises()
    expect($('.help-pane input').value).toBe('')
    expect($('.help-pane')).not.toBeNull()
    key({ key: 'Escape' }, $('.help-pane input'))
    await flushPromises()
    expect($('.help-pane')).toBeNull()

    key({ key: 'F1' })
    await flushPromises()
    key({ key: 'Escape' }, $('.help-pane .doc-title'))
    await flushPromises()
    expect($('.help-pane')).toBeNull()
  })

  it('goes to a topic from a link: expanded, at the top, its title focused and highlighted for 1200 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const link = mount(HelpLink, { props: { topic: 'stashes' }, attachTo: document.body })
      expect(link.attributes('title')).toBe('Help: Stashes')
      expect(link.attributes('aria-label')).toBe('Help: Stashes')
      await link.trigger('click')
      await flushPromises()
      const stashes = () => $('[data-topic="stashes"]')
      expect($('[data-doc="Changes and commits"] .doc-title').getAttribute('aria-expanded')).toBe('true')
      expect(stashes().querySelector('.topic-title').getAttribute('aria-expanded')).toBe('true')
      expect(document.activeElement).toBe(stashes().querySelector('.topic-title'))
      expect(stashes().classList.contains('highlighted')).toBe(true)
      expect(stashes().querySelector('h5').textContent).toBe('What it is')

      vi.advanceTimersByTime(700)
      stashes().querySelector('[data-link="kept"]').click()
      await flushPromises()
      const kept = $('[data-topic="kept"]')
      expect(document.activeElement).toBe(kept.querySelector('.topic-title'))
      // The earlier highlight runs its own course.
      vi.advanceTimersByTime(499)
      await flushPromises()
      expect(stashes().classList.contains('highlighted')).toBe(true)
      vi.advanceTimersByTime(1)
      await flushPromises()
      expect(stashes().classList.contains('highlighted')).toBe(false)
      expect(kept.classList.contains('highlighted')).toBe(true)
      vi.advanceTimersByTime(700)
      await flushPromises()
      expect(kept.classList.contains('highlighted')).toBe(false)

      // A link into the pane while a query is typed clears it; an unknown topic does nothing.
      await type('stash')
      await link.trigger('click')
      await flushPromises()
      expect($('.help-pane input').value).toBe('')
      const unknown = mount(HelpLink, { props: { topic: 'nowhere', label: 'More' }, attachTo: document.body })
      expect(unknown.attributes('title')).toBe('Help: nowhere')
      expect(unknown.attributes('aria-label')).toBeUndefined()
      expect(unknown.text()).toBe('More')
      await type('stash')
      await unknown.trigger('click')
      await flushPromises()
      expect($('.help-pane input').value).toBe('stash')
      link.unmount()
      unknown.unmount()
    } finally {
      vi.useRealTimers()
    }
  })

  it.each([
    ['narrower when dragged right', 380, 100, 1, 280],
    ['stops at 260', 380, 900, 1, 260],
    ['stops at 720', 380, -900, 1, 720],
    ['travel divided by the zoom', 380, -100, 1.25, 460],
  ])('the grip: %s', (_, start, travel, zoom, width) => {
    expect(widthAfterDrag(start, travel, zoom)).toBe(width)
  })
})

describe('the Tour', () => {
  const openTour = async () => {
    key({ key: 'F1' })
    await flushPromises()
    $('[data-doc="Tour"] .doc-title').click()
    await flushPromises()
    $('[data-topic="tour-library"] .topic-title').click()
    await flushPromises()
  }
  const buttons = () => $$('.tour-actions button').map((b) => [b.textContent.trim(), b.disabled])
  const box = () => $('[data-task="tour-library/Try it#0.1"]')

  it('builds the first time keeping the ticks, and a confirmed rebuild clears them and re-enters a shown route', async () => {
    practice = {
      status: { path: '/d/practice/recipe-book', exists: false, repo_id: null },
      build: () => {
        practice.status = { path: '/d/practice/recipe-book', exists: true, repo_id: 'pr' }
        return { library: WITH_PRACTICE, repo_id: 'pr' }
      },
    }
    await openTour()
    expect(buttons()).toEqual([['Make the practice repository', false]])
    box().click()
    await flushPromises()
    expect(JSON.parse(localStorage.getItem('tavrin:tour-checked'))).toEqual(['tour-library/Try it#0.1'])

    $('.tour-actions button').click()
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/repo/pr')
    expect(box().checked).toBe(true)
    expect(buttons()).toEqual([
      ['Open it', false],
      ['Rebuild', false],
    ])
    expect($('.tour-actions .folder').textContent).toBe('/d/practice/recipe-book')
    expect($$('.tour-actions button')[1].title).toBe('Build it afresh, throwing away what the exercises changed')

    // Cancel changes nothing; a confirmed rebuild clears every tick.
    $$('.tour-actions button')[1].click()
    await flushPromises()
    expect($('[role="dialog"] h2').textContent).toBe('Throw away what the exercises changed, and start over?')
    expect($$('[role="dialog"] button').map((b) => b.textContent)).toEqual(['Cancel', 'Rebuild'])
    $$('[role="dialog"] button')[0].click()
    await flushPromises()
    expect(native.sent('build_practice_repository')).toHaveLength(1)
    expect(box().checked).toBe(true)

    const seen = []
    const stop = router.afterEach((to) => seen.push(to.fullPath))
    $$('.tour-actions button')[1].click()
    await flushPromises()
    $$('[role="dialog"] button')[1].click()
    await flushPromises()
    stop()
    expect(native.sent('build_practice_repository')).toHaveLength(2)
    expect(seen).toEqual(['/', '/repo/pr'])
    expect(box().checked).toBe(false)
    expect(localStorage.getItem('tavrin:tour-checked')).toBe('[]')
  })

  it('shows a failed build and brings the buttons back', async () => {
    practice = {
      status: { path: '/d/practice/recipe-book', exists: false, repo_id: null },
      build: () => {
        throw new Error('could not build the practice repository: <disk full>')
      },
    }
    await openTour()
    $('.tour-actions button').click()
    await flushPromises()
    expect($('.tour-actions .error').textContent).toBe('could not build the practice repository: <disk full>')
    expect(buttons()).toEqual([['Make the practice repository', false]])
  })
})
