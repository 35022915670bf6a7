import { afterEach, describe, expect, it, vi } from 'vitest'
import { defaultPref, parsePref, prefNames, readPref, storageKey, writePref } from '../src/frame/prefs.js'

afterEach(() => {
  vi.restoreAllMocks()
  localStorage.clear()
})

it('owns the sixteen preferences under the product slug', () => {
  expect(prefNames).toEqual([
    'appearance',
    'help-width',
    'tour-checked',
    'collapsed-nodes',
    'library-scope',
    'status-log',
    'panel-widths',
    'detail-split',
    'wip-split',
    'commit-message',
    'files-view',
    'refs-view',
    'branch-scope',
    'branch-options',
    'graph-columns',
    'merge-view',
  ])
  expect(storageKey('help-width')).toBe('tavrin:help-width')
})

describe('a stored value that does not parse or is out of range reads as the default', () => {
  it.each([
    ['help-width', '720', 720],
    ['help-width', '259', 380],
    ['help-width', 'wide', 380],
    ['help-width', '', 380],
    ['detail-split', '0.15', 0.15],
    ['wip-split', '0.9', 0.4],
    ['commit-message', 'open', 'open'],
    ['commit-message', '"open"', 'folded'],
    ['branch-scope', 'remote', 'remote'],
    ['files-view', 'flat', 'tree'],
    ['tour-checked', '["clone","fetch"]', ['clone', 'fetch']],
    ['tour-checked', '["clone",3]', []],
    ['collapsed-nodes', '{', []],
    ['library-scope', '{"kind":"project","id":"p1"}', { kind: 'project', id: 'p1' }],
    ['library-scope', '{"kind":"profile"}', { kind: 'all' }],
    ['status-log', '{"expanded":true,"height":79,"tab":"all"}', { expanded: false, height: 180, tab: 'repo' }],
    ['status-log', '{"expanded":true,"height":300,"tab":"agents"}', { expanded: true, height: 300, tab: 'agents' }],
    ['panel-widths', '{"refs":420,"detail":261}', { refs: 420, detail: 261 }],
    ['panel-widths', '{"refs":100,"detail":400}', { refs: 280, detail: 400 }],
    [
      'graph-columns',
      '{"refs":150,"graph":null,"author":128,"date":124,"sha":64}',
      { refs: 150, graph: null, author: 128, date: 124, sha: 64 },
    ],
    [
      'graph-columns',
      '{"refs":"wide","graph":90,"author":128,"date":124,"sha":64}',
      { refs: 150, graph: null, author: 128, date: 124, sha: 64 },
    ],
    [
      'merge-view',
      '{"preset":"grid","showBase":true,"linkedScroll":false}',
      { preset: 'grid', showBase: true, linkedScroll: false, sizes: {} },
    ],
    [
      'merge-view',
      '{"preset":"tabs","showBase":true,"linkedScroll":false}',
      { preset: 'classic', showBase: true, linkedScroll: false, sizes: {} },
    ],
    ['appearance', '{"theme":"light","scale":"big","accent":"mauve"}', { theme: 'light', scale: 100, accent: 'mauve' }],
    ['appearance', 'null', { theme: 'dark', scale: 100, accent: 'blue' }],
  ])('%s = %s', (name, raw, value) => {
    expect(parsePref(name, raw)).toEqual(value)
  })
})

it('round-trips through local storage, bare words as text and records as JSON', () => {
  writePref('refs-view', 'plain')
  writePref('panel-widths', { refs: 300, detail: 500 })
  expect(localStorage.getItem('tavrin:refs-view')).toBe('plain')
  expect(localStorage.getItem('tavrin:panel-widths')).toBe('{"refs":300,"detail":500}')
  expect(readPref('refs-view')).toBe('plain')
  expect(readPref('panel-widths')).toEqual({ refs: 300, detail: 500 })
})

it('falls back to the defaults when storage fails and ignores failing writes', () => {
  vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
    throw new Error('SecurityError')
  })
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw new Error('QuotaExceededError')
  })
  expect(readPref('status-log')).toEqual({ expanded: false, height: 180, tab: 'repo' })
  expect(() => writePref('help-width', 400)).not.toThrow()
})

it('hands out defaults that a caller cannot change for the next one', () => {
  defaultPref('panel-widths').refs = 1
  readPref('collapsed-nodes').push('x')
  expect(defaultPref('panel-widths').refs).toBe(280)
  expect(readPref('collapsed-nodes')).toEqual([])
})
