import { describe, expect, it } from 'vitest'
import {
  ageText,
  bossActive,
  canHandOver,
  cellParts,
  cellTarget,
  gridColumns,
  gridRows,
  handOverCounts,
  handOverItems,
  handOverRows,
  openHandOver,
  upToDateItems,
  usableMachines,
} from '../src/fleet/grid.js'

const R = (machine, key, over = {}) => ({
  machine,
  key,
  name: key,
  place: 'Work',
  branch: 'main',
  changed: 0,
  ahead: 0,
  behind: 0,
  at: 1000,
  url: `ssh://h/${key}.git`,
  ...over,
})
const M = (name, online = true) => ({ name, online, lastSeen: null, version: null })

describe('grid rows', () => {
  it.each([
    [
      'this machine names the row',
      [R('b', 'k', { name: 'theirs', place: 'X' }), R('me', 'k', { name: 'mine', place: 'Y' })],
      [['mine', 'Y']],
    ],
    [
      'else the first report',
      [R('b', 'k', { name: 'first', place: 'X' }), R('c', 'k', { name: 'second', place: 'Z' })],
      [['first', 'X']],
    ],
    [
      'by place, then name',
      [
        R('me', 'k1', { name: 'b', place: 'Work' }),
        R('me', 'k2', { name: 'a', place: 'Work' }),
        R('me', 'k3', { name: 'z', place: 'Home' }),
      ],
      [
        ['z', 'Home'],
        ['a', 'Work'],
        ['b', 'Work'],
      ],
    ],
  ])('%s', (_n, reports, expected) => {
    expect(gridRows({ here: 'me', reports }).map((r) => [r.name, r.place])).toEqual(expected)
  })

  it('one cell per machine, keyed by the machine', () => {
    const rows = gridRows({
      here: 'me',
      reports: [R('me', 'k', { path: '/w/k', repoId: 'r1' }), R('b', 'k', { branch: null })],
    })
    expect(rows).toHaveLength(1)
    expect(Object.keys(rows[0].cells)).toEqual(['me', 'b'])
    expect(rows[0].cells.b.branch).toBeNull()
  })
})

describe('columns and usable machines', () => {
  it.each([
    ['here first, then by name', [M('zed'), M('me'), M('alpha', false)], 'me', ['me', 'alpha', 'zed'], ['me', 'zed']],
    ['this machine is usable while the list says offline', [M('me', false), M('b')], 'me', ['me', 'b'], ['me', 'b']],
    ['alone', [M('me'), M('b', false)], 'me', ['me', 'b'], ['me']],
  ])('%s', (_n, machines, here, cols, usable) => {
    const columns = gridColumns({ machines }, here)
    expect(columns.map((c) => c.name)).toEqual(cols)
    expect(usableMachines(columns)).toEqual(usable)
  })
})

describe('cells', () => {
  it.each([
    [59, 'now'],
    [60, '1m'],
    [3599, '59m'],
    [3600, '1h'],
    [86399, '23h'],
    [86400, '1d'],
  ])('age of %i s reads %s', (s, text) => {
    expect(ageText(s)).toBe(text)
  })

  it.each([
    [{}, ['main', 'now']],
    [{ branch: null }, ['detached', 'now']],
    [{ changed: 2, ahead: 1, behind: 3 }, ['main', '✎2', '↑1', '↓3', 'now']],
    [{ behind: 1, at: 1000 - 3600 }, ['main', '↓1', '1h']],
  ])('%j shows %j', (over, parts) => {
    expect(cellParts(R('b', 'k', over), 1000)).toEqual(parts)
  })

  it.each([
    [
      'another machine offline',
      R('b', 'k'),
      { name: 'b', online: false, here: false },
      { disabled: true, title: 'b is offline: its last report', id: null },
    ],
    [
      'another machine online',
      R('b', 'k', { url: 'ssh://h/a b.git' }),
      { name: 'b', online: true, here: false },
      { disabled: false, title: 'Open app on b', id: 'fleet:b:ssh%3A%2F%2Fh%2Fa%20b.git' },
    ],
    [
      'this machine, by its library id',
      R('me', 'k', { repoId: 'r7' }),
      { name: 'me', online: false, here: true },
      { disabled: false, title: 'Open app on me', id: 'r7' },
    ],
    [
      'this machine without an id',
      R('me', 'k', { url: 'u' }),
      { name: 'me', online: true, here: true },
      { disabled: false, title: 'Open app on me', id: 'fleet:me:u' },
    ],
  ])('%s', (_n, report, column, target) => {
    expect(cellTarget(report, column, 'app')).toEqual(target)
  })

  it.each([
    [null, false],
    [{ bossUntil: null }, false],
    [{ bossUntil: 999 }, false],
    [{ bossUntil: 1000 }, false],
    [{ bossUntil: 1001 }, true],
  ])('status %j: session active %s at 1000', (status, active) => {
    expect(bossActive(status, 1000)).toBe(active)
  })
})

describe('the hand-over form', () => {
  const rows = gridRows({
    here: 'me',
    reports: [
      R('me', 'both', { name: 'both', path: '/w/both', changed: 2, ahead: 1 }),
      R('b', 'both', { name: 'both' }),
      R('me', 'blocked', { name: 'blocked', path: '/w/blocked' }),
      R('b', 'blocked', { name: 'blocked', changed: 3 }),
      R('me', 'mine', { name: 'mine', path: '/w/mine' }),
      R('b', 'theirs', { name: 'theirs' }),
      R('me', 'clean', { name: 'clean', path: '/w/clean' }),
      R('b', 'clean', { name: 'clean' }),
    ],
  })

  it.each([
    [['me', 'b', 'c'], 'me', 'b', 'me'],
    [['b', 'c'], 'me', 'b', 'c'],
    [['me'], 'me', 'me', null],
  ])('usable %j, here %s: from %s to %s', (usable, here, from, to) => {
    const form = openHandOver(usable, here, rows)
    expect([form.from, form.to]).toEqual([from, to])
    expect(Object.values(form.include).every(Boolean)).toBe(true)
    expect(form.messages).toEqual({})
    expect(canHandOver(form)).toBe(to !== null)
  })

  it('rows from b to this machine: blocked by changes here, possible, missing at either end', () => {
    const form = { from: 'b', to: 'me', include: {}, messages: {} }
    const ticked = rows.filter((r) => r.key !== 'blocked')
    const view = handOverRows(form, ticked).map((r) => [r.row.key, r.possible, r.note])
    expect(view).toEqual([
      ['both', false, '✎2 on me: commit or discard there first'],
      ['clean', true, 'clean'],
      ['mine', false, 'not on b'],
      ['theirs', false, 'not on me'],
    ])
  })

  it('rows from this machine to b, with counts, message fields and items', () => {
    const form = openHandOver(['me', 'b'], 'me', rows)
    form.from = 'me'
    form.to = 'b'
    const view = handOverRows(form, rows)
    expect(view.map((r) => [r.row.key, r.possible, r.blocked, r.note, r.asksMessage])).toEqual([
      ['blocked', false, true, '✎3 on b: commit or discard there first', false],
      ['both', true, false, '✎2 · ↑1', true],
      ['clean', true, false, 'clean', false],
      ['mine', false, false, 'not on b', false],
      ['theirs', false, false, 'not on me', false],
    ])
    expect(handOverCounts(form, view)).toEqual({ picked: 2, possible: 2 })
    form.messages.both = 'Work in progress'
    expect(handOverItems(form, view, 'me')).toEqual([
      {
        repo: 'both',
        from: { machine: 'me', path: '/w/both' },
        to: { machine: 'b', path: 'fleet://b/ssh%3A%2F%2Fh%2Fboth.git' },
        message: 'Work in progress',
      },
      {
        repo: 'clean',
        from: { machine: 'me', path: '/w/clean' },
        to: { machine: 'b', path: 'fleet://b/ssh%3A%2F%2Fh%2Fclean.git' },
        message: '',
      },
    ])
    form.include.both = false
    const again = handOverRows(form, rows)
    expect(handOverCounts(form, again)).toEqual({ picked: 1, possible: 2 })
    expect(again.find((r) => r.row.key === 'both').asksMessage).toBe(false)
  })

  it('Bring up to date takes the ticked rows that machine reports', () => {
    expect(upToDateItems('b', rows, 'me')).toEqual([
      { repo: 'blocked', path: 'fleet://b/ssh%3A%2F%2Fh%2Fblocked.git' },
      { repo: 'both', path: 'fleet://b/ssh%3A%2F%2Fh%2Fboth.git' },
      { repo: 'clean', path: 'fleet://b/ssh%3A%2F%2Fh%2Fclean.git' },
      { repo: 'theirs', path: 'fleet://b/ssh%3A%2F%2Fh%2Ftheirs.git' },
    ])
    expect(upToDateItems('me', rows, 'me').map((i) => i.path)).toEqual(['/w/blocked', '/w/both', '/w/clean', '/w/mine'])
  })
})
