import { describe, expect, it } from 'vitest'
import { mapLibrary } from '../src/api/mapping.js'
import {
  actionsText,
  agentActivity,
  anythingToClear,
  clearAllText,
  forgetUnseenText,
  rememberedSessions,
  repoGroups,
  repoLine,
  stateText,
  unseenCount,
} from '../src/settings/agentAccess.js'

const DAY = 86400
const NOW = 1_800_000_000
const ACCESS = (over = {}) => ({ tavrin: {}, profiles: {}, projects: {}, repos: {}, sessions: {}, ...over })
const session = (lastSeen, repos = {}, label = 'claude') => ({ label, folder: null, firstSeen: 1, lastSeen, repos })

describe("an agent's count since it connected", () => {
  // Agent 2 connected at NOW (seconds); line times are milliseconds.
  const agent = { id: 2, since: NOW }
  const line = (agentId, sec, text = 'Staged a.txt', repo = 'site') => ({
    agent: true,
    agentId,
    time: sec * 1000,
    text,
    repo,
  })
  it.each([
    ['no line', [], 0, null],
    ['a line of another agent', [line(1, NOW + 5)], 0, null],
    ['its line from before it connected (an earlier connection with the same id)', [line(2, NOW - 1)], 0, null],
    ['a line in the very second it connected', [line(2, NOW)], 1, 'Staged a.txt'],
    [
      'its lines among others, the last one named',
      [line(2, NOW + 1, 'Fetched'), line(1, NOW + 2), line(2, NOW + 3, 'Committed'), line(2, NOW - 60)],
      2,
      'Committed',
    ],
    ['a line without an agent id', [{ agent: true, time: (NOW + 1) * 1000, text: 'x' }], 0, null],
  ])('%s', (_, lines, count, last) => {
    const got = agentActivity(agent, lines)
    expect(got.count).toBe(count)
    expect(got.last?.text ?? null).toBe(last)
  })
  it.each([
    [1, '1 action since it connected'],
    [3, '3 actions since it connected'],
  ])('%i reads %j', (n, text) => expect(actionsText(n)).toBe(text))
})

describe('when "forget unseen" shows', () => {
  it.each([
    ['no session', {}, 0],
    ['seen just now', { a: session(NOW) }, 0],
    ['seen exactly 30 days ago', { a: session(NOW - 30 * DAY) }, 0],
    ['seen 30 days and a second ago', { a: session(NOW - 30 * DAY - 1) }, 1],
    ['two old, one recent', { a: session(NOW - 40 * DAY), b: session(NOW - DAY), c: session(NOW - 400 * DAY) }, 2],
  ])('%s: %i', (_, sessions, want) => expect(unseenCount(ACCESS({ sessions }), NOW)).toBe(want))
  it.each([
    [1, 'Forget the session unseen for 30 days'],
    [2, 'Forget 2 sessions unseen for 30 days'],
  ])('%i reads %j', (n, text) => expect(forgetUnseenText(n)).toBe(text))
})

const LIB = mapLibrary({
  profiles: [
    { id: 'p', name: 'Work' },
    { id: 'q', name: 'Home' },
    { id: 'e', name: 'Empty' },
  ],
  projects: [
    { id: 'j', profile_id: 'p', name: 'Tools' },
    { id: 'k', profile_id: 'p', name: 'Unused' },
  ],
  repos: [
    { id: 'r', profile_id: 'p', project_id: 'j', name: 'api', path: '/w/api' },
    { id: 'loose', profile_id: 'p', name: 'notes', path: '/w/notes' },
    { id: 'h', profile_id: 'q', name: 'dots', path: '/h/dots' },
  ],
})

describe("each repository's summary over its resolved rule sets", () => {
  it.each([
    ['nothing set anywhere', ACCESS(), 'r', 'Closed'],
    ['the application opens reading to all', ACCESS({ tavrin: { read: 'allow' } }), 'h', 'Reads'],
    [
      'a profile adds fetch',
      ACCESS({ tavrin: { read: 'allow' }, profiles: { p: { fetch: 'allow' } } }),
      'loose',
      'Reads, fetches',
    ],
    [
      'a project rule reaches only its repositories',
      ACCESS({ tavrin: { read: 'allow' }, projects: { j: { working_tree: 'ask' } } }),
      'loose',
      'Reads',
    ],
    [
      'a project asks, its repository allows one action',
      ACCESS({ tavrin: { read: 'allow' }, projects: { j: { working_tree: 'ask' } }, repos: { r: { stage: 'allow' } } }),
      'r',
      'Reads, changes (some asked)',
    ],
    [
      'a repository closes what the application opened',
      ACCESS({ tavrin: { read: 'allow', remote: 'allow' }, repos: { r: { read: 'off' } } }),
      'r',
      'Closed',
    ],
    [
      'the repository tightens the profile',
      ACCESS({ profiles: { p: { read: 'allow', remote: 'allow' } }, repos: { r: { push_tag: 'ask' } } }),
      'r',
      'Reads, pushes (some asked)',
    ],
    [
      'one session with rules here',
      ACCESS({
        tavrin: { read: 'allow' },
        sessions: { s1: session(NOW, { r: { push: 'allow' } }), s2: session(NOW, { h: { push: 'allow' } }) },
      }),
      'r',
      'Reads · 1 session with its own rules',
    ],
    [
      'two sessions; one with an empty rule set does not count',
      ACCESS({
        sessions: {
          s1: session(NOW, { r: { push: 'allow' } }),
          s2: session(NOW, { r: { fetch: 'off' } }),
          s3: session(NOW, { r: {} }),
        },
      }),
      'r',
      'Closed · 2 sessions with their own rules',
    ],
  ])('%s', (_, access, repo, want) => expect(repoLine(access, LIB, repo)).toBe(want))

  it('groups by profile in library order: projects with repositories, then the profile in no project', () => {
    expect(repoGroups(LIB).map((g) => [g.scope, g.id, g.label, g.repos.map((r) => r.name)])).toEqual([
      ['project', 'j', 'Work › Tools', ['api']],
      ['profile', 'p', 'Work', ['notes']],
      ['profile', 'q', 'Home', ['dots']],
    ])
    expect(repoGroups(mapLibrary({ profiles: [{ id: 'p', name: 'Work' }] }))).toEqual([])
  })
})

describe('remembered sessions and Clear all', () => {
  it('lists last seen first and names repositories, or their ids when gone from the library', () => {
    const access = ACCESS({
      sessions: {
        old: session(NOW - DAY, { r: { push: 'allow' }, gone: { fetch: 'allow' } }, 'old'),
        new: session(NOW, { h: {} }, 'new'),
      },
    })
    expect(rememberedSessions(access, LIB).map((s) => [s.id, s.repos])).toEqual([
      ['new', ['dots']],
      ['old', ['api', 'gone']],
    ])
  })
  it.each([
    ['nothing stored', ACCESS(), false],
    ['empty rule sets only', ACCESS({ profiles: { p: {} }, repos: { r: {} } }), false],
    ['an application rule', ACCESS({ tavrin: { read: 'allow' } }), true],
    ['a project rule', ACCESS({ projects: { j: { fetch: 'off' } } }), true],
    ['a remembered session alone', ACCESS({ sessions: { s: session(NOW) } }), true],
  ])('has something to clear with %s: %s', (_, access, want) => expect(anythingToClear(access)).toBe(want))
  it.each([
    [1, '1 repository is open to agents now; all of them close.'],
    [0, '0 repositories are open to agents now; all of them close.'],
    [3, '3 repositories are open to agents now; all of them close.'],
  ])('asks with the count %i', (n, head) =>
    expect(clearAllText(n)).toBe(`${head} Every level's permissions and every remembered session's rules are cleared.`),
  )
  it.each([
    [null, 'Off'],
    [{ enabled: false, connected: false }, 'Off'],
    [{ enabled: true, connected: false }, 'On — waiting for an agent'],
    [{ enabled: true, connected: true }, 'On — an agent is connected'],
  ])('the state of %j reads %j', (status, want) => expect(stateText(status)).toBe(want))
})
