// The agent access section's own rules: what each connected agent did since it
// connected, the remembered sessions, the repositories grouped as the library
// holds them with their permission summary, and the texts of "Clear all".
import { libraryTree } from '../stores/library.js'
import { repoSummary, shortId } from '../agents/permissions.js'

const count = (n, one, many) => (n === 1 ? `1 ${one}` : `${n} ${many}`)
const hasRules = (rules) => rules != null && Object.keys(rules).length > 0

export const UNSEEN_DAYS = 30
const DAY = 86400

export function stateText(status) {
  if (!status?.enabled) return 'Off'
  return status.connected ? 'On — an agent is connected' : 'On — waiting for an agent'
}

export const sessionShort = (id) => `${shortId(id)}…`

// The agent's lines of the "agents" list from the moment it connected
// (`since` in seconds, line times in milliseconds): {count, last}.
export function agentActivity(agent, lines) {
  const from = agent.since * 1000
  const mine = lines.filter((l) => l.agentId === agent.id && l.time >= from)
  return { count: mine.length, last: mine.at(-1) ?? null }
}

export const actionsText = (n) => `${count(n, 'action', 'actions')} since it connected`

// Remembered sessions, last seen first, each {id, label, folder, lastSeen, repos: [name or id]}.
export function rememberedSessions(access, library) {
  const nameOf = (id) => library.repos.find((r) => r.id === id)?.name ?? id
  return Object.entries(access.sessions ?? {})
    .map(([id, s]) => ({
      id,
      label: s.label,
      folder: s.folder ?? null,
      lastSeen: s.lastSeen,
      repos: Object.keys(s.repos ?? {}).map(nameOf),
    }))
    .sort((a, b) => b.lastSeen - a.lastSeen)
}

// How many remembered sessions were last seen more than `days` days before `now` (seconds).
export function unseenCount(access, now, days = UNSEEN_DAYS) {
  return Object.values(access.sessions ?? {}).filter((s) => now - s.lastSeen > days * DAY).length
}

export const forgetUnseenText = (n, days = UNSEEN_DAYS) =>
  `Forget ${n === 1 ? 'the session' : `${n} sessions`} unseen for ${days} days`

// Whether "Clear all" has anything to clear: a level's rules or a remembered session.
export function anythingToClear(access) {
  const levels = [access.tavrin, ...['profiles', 'projects', 'repos'].flatMap((k) => Object.values(access[k] ?? {}))]
  return levels.some(hasRules) || Object.keys(access.sessions ?? {}).length > 0
}

export const clearAllText = (n) =>
  `${n} ${n === 1 ? 'repository is' : 'repositories are'} open to agents now; all of them close. Every level's permissions and every remembered session's rules are cleared.`

// How many remembered sessions have rules of their own for a repository.
function sessionsWithRules(access, repoId) {
  return Object.values(access.sessions ?? {}).filter((s) => hasRules(s.repos?.[repoId])).length
}

// A repository's line: its summary over the resolved levels, then its sessions with rules.
export function repoLine(access, library, repoId) {
  const n = sessionsWithRules(access, repoId)
  const summary = repoSummary(access, library, repoId)
  return n === 0 ? summary : `${summary} · ${count(n, 'session with its own rules', 'sessions with their own rules')}`
}

// Per profile in library order: one group per project with repositories, then
// the profile's repositories in no project; each {key, scope, id, label, repos}.
export function repoGroups(library) {
  return libraryTree(library).flatMap(({ profile, projects, repos }) => [
    ...projects
      .filter((p) => p.repos.length > 0)
      .map(({ project, repos: rs }) => ({
        key: `project:${project.id}`,
        scope: 'project',
        id: project.id,
        label: `${profile.name} › ${project.name}`,
        repos: rs,
      })),
    ...(repos.length > 0
      ? [{ key: `profile:${profile.id}`, scope: 'profile', id: profile.id, label: profile.name, repos }]
      : []),
  ])
}
