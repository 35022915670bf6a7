import { describe, expect, it } from 'vitest'
import {
  appendLine,
  clockTime,
  dayLabel,
  fetchSummaryText,
  messageKind,
  runningLines,
  setProgressLine,
} from '../src/stores/lines.js'

describe('status log texts', () => {
  it.each([
    [null, 'Fetched.'],
    [{ newCommits: 0, newRefs: [], updatedRefs: [], deletedRefs: [] }, 'Fetched — already up to date.'],
    [{ newCommits: 1, newRefs: [], updatedRefs: ['main'], deletedRefs: [] }, 'Fetched — 1 new commit · moved: main'],
    [
      { newCommits: 12, newRefs: ['a', 'b'], updatedRefs: [], deletedRefs: ['old'] },
      'Fetched — 12 new commits · new: a, b · gone: old',
    ],
  ])('fetch summary %j', (summary, text) => {
    expect(fetchSummaryText(summary)).toBe(text)
  })

  it.each([
    ['Already up to date.', 'info'],
    ['Nothing to push.', 'info'],
    ['No new commits on origin/main.', 'info'],
    ['Pulled 3 commits.', 'success'],
    ['Nothingness ahead', 'success'],
    ['Notable change', 'success'],
    ['Alreadyish', 'success'],
  ])('%s is %s', (message, kind) => {
    expect(messageKind(message)).toBe(kind)
  })

  it('clock time and day labels', () => {
    const now = new Date(2026, 11, 27, 9, 5, 3).getTime()
    const hour = 3600 * 1000
    expect(clockTime(now)).toBe('09:05:03')
    expect(dayLabel(now - hour, null, now)).toBeNull()
    expect(dayLabel(now - hour, now - 2 * hour, now)).toBeNull()
    expect(dayLabel(now - 24 * hour, null, now)).toBe('Yesterday')
    expect(dayLabel(now, now - 24 * hour, now)).toBe('Today')
    expect(dayLabel(now - 72 * hour, null, now)).toBe(
      new Date(now - 72 * hour).toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric' }),
    )
  })
})

describe('line operations', () => {
  it('append keeps the newest lines within the cap, with fresh ids', () => {
    let lines = []
    for (const text of ['a', 'b', 'c']) lines = appendLine(lines, { kind: 'info', source: 'note', text }, 2)
    expect(lines.map((l) => l.text)).toEqual(['b', 'c'])
    expect(lines[1].id).toBeGreaterThan(lines[0].id)
    expect(lines[1].commands).toEqual([])
  })

  it('one progress line at the end at most; without a text it goes', () => {
    let lines = appendLine([], { kind: 'info', source: 'note', text: 'x' })
    lines = setProgressLine(lines, 'Receiving 10%')
    lines = setProgressLine(lines, 'Receiving 50%')
    expect(lines.map((l) => [l.kind, l.text])).toEqual([
      ['info', 'x'],
      ['progress', 'Receiving 50%'],
    ])
    lines = appendLine(lines, { kind: 'success', source: 'note', text: 'done' })
    lines = setProgressLine(lines, 'Again')
    expect(lines.map((l) => l.text)).toEqual(['x', 'done', 'Again'])
    expect(setProgressLine(lines, null).map((l) => l.text)).toEqual(['x', 'done'])
  })

  it('each running repository keeps its own negative id', () => {
    const first = runningLines([{ repoId: 'a', repo: 'A', text: 'Starting…', agent: false }])
    const later = runningLines([
      { repoId: 'b', repo: 'B', text: 'x', agent: true },
      { repoId: 'a', repo: 'A', text: 'y', agent: false },
    ])
    expect(first[0].id).toBeLessThan(0)
    expect(later.map((l) => l.id)).toEqual([first[0].id - 1, first[0].id])
    expect(later[0]).toMatchObject({ kind: 'progress', repoId: 'b', repo: 'B', text: 'x', agent: true })
  })
})
