// What agents may do: the action groups, rule sets resolved along a chain of
// levels, the cells of the permissions editor, presets and the one-line
// summary that the settings screen shows per repository. Pure functions only.

const RANK = { off: 0, ask: 1, allow: 2 }
const MODE_LABELS = Object.freeze({ off: 'Off', ask: 'Ask', allow: 'Allow' })
const MIXED = 'mixed'
export const modeLabel = (mode) => (mode === MIXED ? 'Mixed' : MODE_LABELS[mode])

const group = (id, label, actions, { asks = true, guarded = false, whole = false } = {}) =>
  Object.freeze({ id, label, actions: Object.freeze(actions), asks, guarded, whole })

// `guarded`: the native side confirms allowing these without asking in its own dialog.
export const GROUPS = Object.freeze([
  group(
    'read',
    'Read',
    [
      'list_refs',
      'commit_log',
      'commit_detail',
      'working_changes',
      'file_diff',
      'list_stashes',
      'list_submodules',
      'lfs_status',
      'list_worktrees',
    ],
    { asks: false, whole: true },
  ),
  group('fetch', 'Fetch', ['fetch', 'list_locks']),
  group('working_tree', 'Working tree', ['stage', 'unstage', 'stash', 'stash_apply']),
  group('branches', 'Branches and tags', ['create_branch', 'switch_branch', 'create_tag']),
  group('history', 'History', ['commit', 'merge', 'cherry_pick', 'revert']),
  group('worktrees', 'Worktrees', ['add_worktree', 'remove_worktree']),
  group('remote', 'Remote', ['push', 'push_tag'], { guarded: true }),
  group('destructive', 'Destructive', ['discard_changes', 'stash_drop'], { guarded: true }),
  group('other', 'LFS and submodules', ['lfs_pull', 'update_submodules', 'lock_file', 'unlock_file']),
])

export const ACTIONS = Object.freeze(GROUPS.flatMap((g) => g.actions))
const GROUP_OF = new Map(GROUPS.flatMap((g) => g.actions.map((a) => [a, g])))
const groupOf = (action) => GROUP_OF.get(action)

export const DESCRIPTIONS = Object.freeze({
  fetch: 'fetch',
  list_locks: 'list LFS locks',
  stage: 'stage',
  unstage: 'unstage',
  stash: 'stash',
  stash_apply: 'apply or pop a stash',
  create_branch: 'create a branch',
  switch_branch: 'switch branch',
  create_tag: 'create a tag',
  commit: 'commit',
  merge: 'merge',
  cherry_pick: 'cherry-pick',
  revert: 'revert',
  add_worktree: 'add a worktree',
  remove_worktree: 'remove a worktree',
  push: 'push',
  push_tag: 'push a tag',
  discard_changes: 'discard changes',
  stash_drop: 'drop a stash',
  lfs_pull: 'get LFS files',
  update_submodules: 'update submodules',
  lock_file: 'lock a file (LFS)',
  unlock_file: 'unlock a file (LFS)',
})

export const PRESETS = Object.freeze([
  { value: 'read', label: 'Read' },
  { value: 'fetch', label: 'Fetch' },
  { value: 'write_ask', label: 'Write, asking each time' },
  { value: 'write', label: 'Write' },
  { value: 'push', label: 'Push, asking each time' },
  { value: 'push_always', label: 'Push without asking' },
])

const has = (rules, key) => rules != null && Object.hasOwn(rules, key) && RANK[rules[key]] !== undefined
// A group that cannot ask treats a stored "ask" as off.
const asAllowed = (g, mode) => (!g.asks && mode === 'ask' ? 'off' : mode)

// Per action {mode, source}: source is the index of the level that decided it, or null.
export function resolveChain(chain) {
  const out = {}
  for (const g of GROUPS) {
    for (const a of g.actions) {
      let mode = 'off'
      let source = null
      chain.forEach((rules, i) => {
        // The group `fetch` and its action `fetch` share one key, read as the group rule.
        for (const key of [g.id, a]) {
          if (has(rules, key)) {
            mode = rules[key]
            source = i
          }
        }
      })
      out[a] = { mode: asAllowed(g, mode), source }
    }
  }
  return out
}

// Action → mode at the end of the chain.
export function effectiveModes(chain) {
  const out = {}
  for (const [a, r] of Object.entries(resolveChain(chain))) out[a] = r.mode
  return out
}

// The common mode of a group's actions, or MIXED.
export function commonMode(g, modes) {
  const first = modes[g.actions[0]]
  return g.actions.every((a) => modes[a] === first) ? first : MIXED
}

// The group cell at column c: the last group rule at or before c.
export function groupCell(chain, c, g) {
  let mode = 'off'
  for (let i = 0; i <= c; i++) if (has(chain[i], g.id)) mode = chain[i][g.id]
  return { mode: asAllowed(g, mode), own: has(chain[c], g.id) }
}

// The action cell at column c: the chain's result over columns 0..c.
export function actionCell(chain, c, action) {
  return { mode: resolveChain(chain.slice(0, c + 1))[action].mode, own: has(chain[c], action) }
}

// The rule set after a click on the cell `key`: the next of
// [inherit, Allow, Ask, Off] after its own rule, Ask left out where a group
// cannot ask; inherit deletes the key.
export function cycleRule(rules, key, asks = true) {
  const order = asks ? [null, 'allow', 'ask', 'off'] : [null, 'allow', 'off']
  let own = has(rules, key) ? rules[key] : null
  if (!asks && own === 'ask') own = 'off'
  const next = order[(order.indexOf(own) + 1) % order.length]
  const out = { ...(rules ?? {}) }
  if (next === null) delete out[key]
  else out[key] = next
  return out
}

export const canAsk = (key) => (GROUPS.find((g) => g.id === key) ?? groupOf(key))?.asks ?? true

const PRESET_INDEX = new Map(PRESETS.map((p, i) => [p.value, i]))
const WRITE_ACTIONS = new Set([
  'stage',
  'unstage',
  'stash',
  'stash_apply',
  'create_branch',
  'switch_branch',
  'create_tag',
  'commit',
  'merge',
  'cherry_pick',
  'revert',
  'lfs_pull',
  'update_submodules',
])
const GUARDED_ACTIONS = new Set(['push', 'push_tag', 'remove_worktree', 'discard_changes', 'stash_drop'])

function presetMode(p, g, action) {
  const atLeast = (value) => p >= PRESET_INDEX.get(value)
  const pick = (allowFrom, askFrom) => (atLeast(allowFrom) ? 'allow' : askFrom && atLeast(askFrom) ? 'ask' : 'off')
  if (g.id === 'read') return 'allow'
  if (action === 'fetch' || action === 'list_locks') return pick('fetch')
  if (WRITE_ACTIONS.has(action)) return pick('write', 'write_ask')
  if (action === 'add_worktree') return pick('push_always', 'write_ask')
  if (action === 'lock_file' || action === 'unlock_file') return pick('push')
  if (GUARDED_ACTIONS.has(action)) return pick('push_always', 'push')
  return 'off'
}

// The rule set of a preset: a group whose actions agree becomes one group rule.
export function presetRules(value) {
  const p = PRESET_INDEX.get(value)
  if (p === undefined) throw new Error(`not a preset: ${value}`)
  const out = {}
  for (const g of GROUPS) {
    const modes = g.actions.map((a) => presetMode(p, g, a))
    if (modes.every((m) => m === modes[0])) out[g.id] = modes[0]
    else g.actions.forEach((a, i) => (out[a] = modes[i]))
  }
  return out
}

// ---- levels and columns ----

const count = (n, one, many) => `${n} ${n === 1 ? one : many}`
export const shortId = (id) => String(id).slice(0, 8)

// The chain of levels from the application down to a place, each
// {scope, id, title, name, rules}; empty when the place is not in the library.
export function levelColumns(access, library, scope, id) {
  const tavrin = { scope: 'tavrin', id: null, title: 'Tavrin', name: 'all repositories', rules: access.tavrin ?? {} }
  const profileCol = (p) => ({
    scope: 'profile',
    id: p.id,
    title: 'Profile',
    name: p.name,
    rules: access.profiles?.[p.id] ?? {},
  })
  const projectCol = (j) => ({
    scope: 'project',
    id: j.id,
    title: 'Project',
    name: j.name,
    rules: access.projects?.[j.id] ?? {},
  })
  const profileOf = (pid) => library.profiles.find((p) => p.id === pid)
  const projectOf = (jid) => library.projects.find((j) => j.id === jid)
  if (scope === 'tavrin') return [tavrin]
  if (scope === 'profile') {
    const p = profileOf(id)
    return p ? [tavrin, profileCol(p)] : []
  }
  if (scope === 'project') {
    const j = projectOf(id)
    const p = j && profileOf(j.profileId)
    return p ? [tavrin, profileCol(p), projectCol(j)] : []
  }
  const r = library.repos.find((x) => x.id === id)
  const p = r && profileOf(r.profileId)
  if (!p) return []
  const j = r.projectId != null ? projectOf(r.projectId) : null
  const repoCol = { scope: 'repo', id: r.id, title: 'Repository', name: r.name, rules: access.repos?.[r.id] ?? {} }
  return [tavrin, profileCol(p), ...(j ? [projectCol(j)] : []), repoCol]
}

export function dialogTitle(columns) {
  const names = columns.slice(1).map((c) => c.name)
  return `Agent permissions — ${names.length ? names.join(' › ') : 'Tavrin'}`
}

export const presetLabel = (column) => `Fill the ${column.title.toLowerCase()} column from a preset`
export const resetLabel = (column) =>
  column.scope === 'tavrin' ? 'Clear the Tavrin column' : 'Inherit everything here'

// A repository's effective permissions: application, profile, project, repository.
function repoModes(access, library, repoId) {
  return effectiveModes(levelColumns(access, library, 'repo', repoId).map((c) => c.rules))
}

// ---- the one-line summary ----

const SUMMARY_PARTS = [
  ['fetches', ['fetch']],
  [
    'changes',
    [
      ...GROUPS.filter((g) => ['working_tree', 'branches', 'history', 'worktrees', 'other'].includes(g.id)).flatMap(
        (g) => g.actions,
      ),
    ],
  ],
  ['pushes', ['push', 'push_tag']],
  ['discards', ['discard_changes', 'stash_drop']],
]

export function permissionSummary(modes) {
  if (modes.list_refs !== 'allow') return 'Closed'
  const parts = ['reads']
  for (const [word, actions] of SUMMARY_PARTS) {
    const got = actions.map((a) => modes[a] ?? 'off')
    if (got.every((m) => m === 'off')) continue
    const allow = got.includes('allow')
    const ask = got.includes('ask')
    parts.push(!allow ? `${word} (asks)` : ask ? `${word} (some asked)` : word)
  }
  const text = parts.join(', ')
  return text[0].toUpperCase() + text.slice(1)
}

export const repoSummary = (access, library, repoId) => permissionSummary(repoModes(access, library, repoId))

// ---- agent sessions of a repository ----

const hasRules = (rules) => rules != null && Object.keys(rules).length > 0

// Columns: sessions with rules here (in the policy's order), then the
// sessions of connected agents, then those added by hand; each once.
export function sessionColumns(access, status, repoId, added = []) {
  const agents = status?.enabled === false ? [] : (status?.agents ?? [])
  const remembered = access.sessions ?? {}
  const order = []
  const push = (s) => {
    if (s != null && !order.includes(s)) order.push(s)
  }
  for (const [s, rec] of Object.entries(remembered)) if (hasRules(rec.repos?.[repoId])) push(s)
  for (const a of agents) push(a.session)
  for (const s of added) push(s)
  return order.map((session) => {
    const agent = agents.find((a) => a.session === session)
    const rec = remembered[session]
    return {
      session,
      label: agent?.label || rec?.label || shortId(session),
      folder: agent?.folder ?? rec?.folder ?? null,
      connected: agent != null,
      confirmed: agent ? (agent.confirmed ?? null) : null,
      lastSeen: rec?.lastSeen ?? null,
      rules: rec?.repos?.[repoId] ?? {},
      remembered: hasRules(rec?.repos?.[repoId]),
    }
  })
}

// Remembered sessions that have no column yet, as {session, text} for the chooser.
export function addableSessions(access, columns) {
  const shown = new Set(columns.map((c) => c.session))
  return Object.entries(access.sessions ?? {})
    .filter(([s]) => !shown.has(s))
    .map(([s, rec]) => ({ session: s, text: `${rec.label || shortId(s)} — ${shortId(s)}` }))
}

// Per action the session's mode: its action rule, else its group rule, else the repository's result.
function sessionModes(rules, repoResult) {
  const out = {}
  for (const g of GROUPS) {
    for (const a of g.actions) {
      const mode = has(rules, a) ? rules[a] : has(rules, g.id) ? rules[g.id] : (repoResult[a] ?? 'off')
      out[a] = asAllowed(g, mode)
    }
  }
  return out
}

// Actions a session may do beyond the repository's result.
export function sessionExtras(rules, repoResult) {
  const modes = sessionModes(rules, repoResult)
  return ACTIONS.filter((a) => RANK[modes[a]] > RANK[repoResult[a] ?? 'off'])
}

// A session's cell, for a group (key = group id) or an action.
export function sessionCell(rules, repoResult, key) {
  const modes = sessionModes(rules, repoResult)
  const g = GROUPS.find((x) => x.id === key)
  const actions = g ? g.actions : [key]
  const mode = g ? commonMode(g, modes) : modes[key]
  const extra = actions.some((a) => RANK[modes[a]] > RANK[repoResult[a] ?? 'off'])
  return { mode, own: has(rules, key), extra }
}

export const cellText = (cell) => modeLabel(cell.mode) + (cell.extra ? ' +' : '')

export function extrasNote(n, column) {
  if (n === 0) return null
  const head = count(n, 'extra', 'extras')
  if (!column.connected) return `${head}: asked when it connects`
  if (column.confirmed === true) return `${head}: granted to this connection`
  if (column.confirmed === false) return `${head}: refused for this connection`
  return `${head}: asked when you close this`
}

// Whether closing asks the native side to confirm the connections first.
export function confirmOnClose(sessionRulesChanged, columns, repoResult) {
  if (!sessionRulesChanged) return false
  return columns.some((c) => c.connected && c.confirmed !== true && sessionExtras(c.rules, repoResult).length > 0)
}
