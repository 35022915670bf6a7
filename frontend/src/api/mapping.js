// The one place that reads the native side's answer keys: each answer becomes
// the page's camelCase record with exactly the fields the page uses, and the
// defaults for keys the native side leaves out.
import { markRaw } from 'vue'

const or = (v, d) => (v === undefined || v === null ? d : v)
const opt = (v) => or(v, null)
const list = (v, fn) => (Array.isArray(v) ? v.map(fn) : [])

function camel(key) {
  return key.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase())
}

// A record without a listed page form: its own keys turned camelCase.
function camelKeys(v) {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return v
  const out = {}
  for (const [k, x] of Object.entries(v)) out[camel(k)] = x
  return out
}

function renameKey(v, from, to) {
  if (!v || typeof v !== 'object' || !(from in v)) return v
  const out = {}
  for (const [k, x] of Object.entries(v)) out[k === from ? to : k] = x
  return out
}

export function mapAppInfo(a) {
  return { name: a.name, version: a.version, identifier: a.identifier, dataDir: a.data_dir, debugBuild: a.debug_build }
}

export function mapLibrary(l) {
  return {
    profiles: list(l?.profiles, (p) => ({
      id: p.id,
      name: p.name,
      color: opt(p.color),
      sshKeyPath: opt(p.ssh_key_path),
      useAgent: opt(p.use_agent),
      authorName: opt(p.author_name),
      authorEmail: opt(p.author_email),
      alwaysMergeCommit: or(p.always_merge_commit, false),
      git: or(p.git, {}),
    })),
    projects: list(l?.projects, (p) => ({
      id: p.id,
      profileId: p.profile_id,
      name: p.name,
      sshKeyPath: opt(p.ssh_key_path),
      useAgent: opt(p.use_agent),
      alwaysMergeCommit: opt(p.always_merge_commit),
      git: or(p.git, {}),
    })),
    repos: list(l?.repos, (r) => ({
      id: r.id,
      profileId: r.profile_id,
      projectId: opt(r.project_id),
      name: r.name,
      path: r.path,
      sshKeyPath: opt(r.ssh_key_path),
      useAgent: opt(r.use_agent),
      alwaysMergeCommit: opt(r.always_merge_commit),
      git: or(r.git, {}),
    })),
    git: or(l?.git, {}),
  }
}

export function mapPracticeStatus(p) {
  return { path: p.path, exists: p.exists, repoId: opt(p.repo_id) }
}

export function mapPracticeBuilt(p) {
  return { library: mapLibrary(p.library), repoId: p.repo_id }
}

function mapKnownKey(k) {
  return {
    kind: k.kind,
    fingerprint: k.fingerprint,
    trustedAt: opt(k.trusted_at),
    how: opt(k.how),
    lastSeen: opt(k.last_seen),
  }
}

export function mapKnownHosts(v) {
  return {
    confirmOverHttps: v.confirm_over_https,
    hosts: list(v.hosts, (h) => ({
      host: h.host,
      keys: list(h.keys, mapKnownKey),
      replaced: list(h.replaced, (r) => ({
        kind: r.kind,
        fingerprint: r.fingerprint,
        replacedAt: opt(r.replaced_at),
        by: opt(r.by),
      })),
      published: opt(h.published),
      usedBy: or(h.used_by, []),
    })),
  }
}

export function mapWorktree(w) {
  return {
    name: w.name,
    path: w.path,
    isMain: w.is_main,
    isCurrent: w.is_current,
    branch: opt(w.branch),
    head: opt(w.head),
    changedFiles: w.changed_files,
    locked: w.locked,
    missing: w.missing,
  }
}

export function mapSnapshot(s) {
  if (!s) return null
  return {
    path: s.path,
    currentBranch: opt(s.current_branch),
    head: opt(s.head),
    detached: s.detached,
    branches: list(s.branches, (b) => ({
      name: b.name,
      isHead: b.is_head,
      upstream: opt(b.upstream),
      ahead: b.ahead,
      behind: b.behind,
    })),
    remoteBranches: or(s.remote_branches, []),
    tags: or(s.tags, []),
    remotes: list(s.remotes, (r) => ({
      name: r.name,
      defaultBranch: opt(r.default_branch),
      checkedAt: opt(r.checked_at),
    })),
    worktrees: list(s.worktrees, mapWorktree),
    tagRows: list(s.tag_rows, (t) => ({
      name: t.name,
      commit: t.commit,
      cells: list(t.cells, (c) => ({ state: c.state, serverCommit: opt(c.server_commit) })),
    })),
    rows: list(s.rows, (r) => ({
      name: r.name,
      local: r.local
        ? {
            isHead: r.local.is_head,
            upstream: opt(r.local.upstream),
            upstreamState: r.local.upstream_state,
            ahead: r.local.ahead,
            behind: r.local.behind,
            unpublished: r.local.unpublished,
            heldBy: opt(r.local.held_by),
            worktree: opt(r.local.worktree),
          }
        : null,
      cells: list(r.cells, (c) => ({
        state: c.state,
        refName: opt(c.ref_name),
        deletedOnServer: c.deleted_on_server,
        ahead: c.ahead,
        behind: c.behind,
      })),
      containedIn: r.contained_in,
      base: opt(r.base),
      notInBase: r.not_in_base,
    })),
  }
}

export function mapRepoStatus(s) {
  return {
    currentBranch: opt(s.current_branch),
    upstream: opt(s.upstream),
    changedFiles: s.changed_files,
    ahead: s.ahead,
    behind: s.behind,
    unpushedBranches: s.unpushed_branches,
    submodulesOut: or(s.submodules_out, 0),
    lastActivity: opt(s.last_activity),
    worktrees: list(s.worktrees, mapWorktree),
  }
}

// One row of the commit log as the page keeps it: the native record and no
// more. The lane lists of a page share one typed array, and the lists are
// views made when a row is drawn; Vue never wraps a row (the flag is on the
// prototype, so it costs no field per row).
const NO_REFS = Object.freeze([])
export class LogRow {
  constructor(r, lanes, at) {
    this.id = r.id
    this.summary = r.summary
    this.author = r.author
    this.time = r.time
    this.parents = r.parents
    this.refs = r.refs?.length ? r.refs : NO_REFS
    this.lane = r.lane
    // Where this row's incoming, outgoing and through lanes sit in `lanes`.
    this.lanes = lanes
    this.at = at
    this.nIn = r.incoming.length
    this.nOut = r.outgoing.length
    this.nThrough = r.through.length
    if (r.short_id !== r.id.slice(0, 7)) this.short = r.short_id
  }
  get shortId() {
    return this.short ?? this.id.slice(0, 7)
  }
  get incoming() {
    return this.lanes.subarray(this.at, this.at + this.nIn)
  }
  get outgoing() {
    const from = this.at + this.nIn
    return this.lanes.subarray(from, from + this.nOut)
  }
  get through() {
    const from = this.at + this.nIn + this.nOut
    return this.lanes.subarray(from, from + this.nThrough)
  }
}
Object.defineProperty(LogRow.prototype, '__v_skip', { value: true })

export function mapCommitLog(l) {
  const native = Array.isArray(l.rows) ? l.rows : []
  let size = 0
  for (const r of native) size += r.incoming.length + r.outgoing.length + r.through.length
  const lanes = (l.lane_count ?? 0) > 255 ? new Uint16Array(size) : new Uint8Array(size)
  let at = 0
  const rows = new Array(native.length)
  native.forEach((r, i) => {
    rows[i] = new LogRow(r, lanes, at)
    for (const list of [r.incoming, r.outgoing, r.through]) for (const x of list) lanes[at++] = x
  })
  // Thousands of rows: kept out of Vue's deep reactivity.
  return { rows: markRaw(rows), laneCount: l.lane_count, hasMore: l.has_more }
}

export function mapCommitContext(c) {
  return {
    onLineOf: c.on_line_of,
    merged: list(c.merged, (m) => ({ merge: m.merge, shortId: m.short_id, summary: m.summary, into: m.into })),
    containedIn: c.contained_in,
  }
}

export function mapFile(f) {
  return {
    path: f.path,
    oldPath: opt(f.old_path),
    status: f.status,
    additions: f.additions,
    deletions: f.deletions,
    submodule: or(f.submodule, false),
  }
}

export function mapCommitDetail(d) {
  return {
    id: d.id,
    message: d.message,
    authorName: d.author_name,
    authorEmail: d.author_email,
    time: d.time,
    parents: d.parents,
    files: list(d.files, mapFile),
  }
}

export function mapWorkingChanges(w) {
  return {
    staged: list(w.staged, mapFile),
    unstaged: list(w.unstaged, mapFile),
    conflicted: or(w.conflicted, []),
    merge: w.merge
      ? { source: w.merge.source, sourceId: w.merge.source_id, target: w.merge.target, message: w.merge.message }
      : null,
  }
}

export function mapConflictFile(c) {
  return {
    path: c.path,
    kind: c.kind,
    ours: c.ours,
    theirs: c.theirs,
    base: c.base,
    regions: c.regions,
    eol: c.eol,
    finalNewline: c.final_newline,
    saved: opt(c.saved),
  }
}

export function mapIgnoredEntries(entries) {
  return list(entries, (e) => ({ path: e.path, isDir: e.is_dir, size: opt(e.size) }))
}

export function mapLocks(l) {
  return {
    checkedAt: opt(l.checked_at),
    locks: list(l.locks, (k) => ({ id: k.id, path: k.path, owner: k.owner, lockedAt: k.locked_at, mine: k.mine })),
  }
}

export function mapResetPreview(p) {
  return { branch: opt(p.branch), leaving: p.leaving, unique: p.unique, changedFiles: p.changed_files }
}

export const mapSubmodules = (rows) => list(rows, (r) => renameKey(r, 'checked_out', 'checkedOut'))
export const mapCommitChoices = (rows) => list(rows, (r) => renameKey(r, 'on_server', 'onServer'))
export const mapStashes = (rows) => list(rows, (r) => renameKey(r, 'untracked_commit', 'untrackedCommit'))

export function mapCheckoutOutcome(o) {
  return {
    branch: opt(o.branch),
    head: o.head,
    created: o.created,
    unchanged: o.unchanged,
    note: opt(o.note),
    commands: or(o.commands, []),
  }
}

// ---- agent access ----

export function mapAgentStatus(s) {
  return {
    enabled: s.enabled,
    connected: s.connected,
    agents: list(s.agents, camelKeys),
    counts: { open: s.open, change: s.change, push: s.push, pushUnasked: s.push_unasked },
    setupCommand: s.setup_command,
  }
}

export function mapAgentAccess(a) {
  const sessions = {}
  for (const [id, s] of Object.entries(or(a?.sessions, {}))) {
    sessions[id] = {
      label: s.label,
      folder: opt(s.folder),
      firstSeen: s.first_seen,
      lastSeen: s.last_seen,
      repos: or(s.repos, {}),
    }
  }
  return {
    tavrin: or(a?.tavrin, {}),
    profiles: or(a?.profiles, {}),
    projects: or(a?.projects, {}),
    repos: or(a?.repos, {}),
    sessions,
  }
}

export function emptyAgentAccess() {
  return mapAgentAccess({})
}

// ---- activity log ----

export function mapEntry(e) {
  return {
    id: e.id,
    time: e.time,
    repoId: e.repo_id,
    repo: e.repo,
    kind: e.kind,
    text: e.text,
    commands: or(e.commands, []),
    agent: or(e.agent, false),
    agentName: opt(e.agent_name),
    agentId: opt(e.agent_id),
  }
}

export function mapLogPage(p) {
  return { entries: list(p.entries, mapEntry), more: p.more }
}

// ---- fleet ----

export function mapFleetStatus(s) {
  return {
    joined: s.joined,
    machine: opt(s.machine),
    joinString: opt(s.join_string),
    state: s.state,
    note: opt(s.note),
    retryIn: opt(s.retry_in),
    machines: list(s.machines, (m) => ({
      name: m.name,
      online: m.online,
      lastSeen: opt(m.last_seen),
      version: opt(m.version),
    })),
    bossUntil: opt(s.boss_until),
    revision: s.revision,
  }
}

export function mapFleetGrid(g) {
  return {
    here: g.here,
    reports: list(g.reports, (r) => {
      const { repo_id: repoId, ...rest } = r
      return { repoId, ...rest }
    }),
  }
}

// ---- jobs ----

export function mapFetchSummary(s) {
  if (!s) return null
  return {
    newCommits: s.new_commits,
    updatedRefs: or(s.updated_refs, []),
    newRefs: or(s.new_refs, []),
    deletedRefs: or(s.deleted_refs, []),
  }
}

export function mapJobQuestion(q) {
  if (q.kind === 'passphrase') return { kind: 'passphrase', keyPath: q.key_path }
  const out = {
    kind: q.kind,
    host: q.host,
    keyType: q.key_type,
    fingerprint: q.fingerprint,
    confirmation: q.confirmation,
    situation: q.situation,
  }
  if (q.situation === 'new_type') out.trusted = list(q.trusted, mapKnownKey)
  if (q.situation === 'changed') {
    out.old = q.old ? mapKnownKey(q.old) : null
    out.wasReplaced = q.was_replaced
  }
  return out
}

export function mapJobEvent(e) {
  switch (e.kind) {
    case 'progress':
      return { kind: 'progress', message: e.message }
    case 'question':
      return { kind: 'question', question: mapJobQuestion(e.question) }
    case 'done':
      return {
        kind: 'done',
        snapshot: mapSnapshot(e.snapshot),
        summary: mapFetchSummary(e.summary),
        commands: or(e.commands, []),
      }
    case 'checked':
      return {
        kind: 'checked',
        snapshot: mapSnapshot(e.snapshot),
        failures: list(e.failures, camelKeys),
        commands: or(e.commands, []),
      }
    case 'synced':
      return { kind: 'synced', snapshot: mapSnapshot(e.snapshot), message: e.message, commands: or(e.commands, []) }
    case 'cloned':
      return { kind: 'cloned', path: e.path, message: e.message, commands: or(e.commands, []) }
    case 'failed':
      return { kind: 'failed', error: e.error }
    default:
      return { ...e }
  }
}

// A "job-event": whose job it is and what happened.
export function mapJobEventPayload(p) {
  return { jobId: p.job_id, event: mapJobEvent(p.event) }
}

export function mapAgentJob(p) {
  return { jobId: p.job_id, repoId: p.repo_id, kind: p.kind }
}

export function mapAgentActivity(p) {
  const out = { repoId: p.repo_id, tool: p.tool, message: p.message, commands: or(p.commands, []) }
  if (p.summary) out.summary = mapFetchSummary(p.summary)
  return out
}
