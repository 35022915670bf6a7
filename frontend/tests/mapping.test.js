import { describe, expect, it } from 'vitest'
import * as m from '../src/api/mapping.js'

const WT = {
  name: 'main',
  path: '/w/r',
  is_main: true,
  is_current: true,
  branch: 'main',
  head: 'c1',
  changed_files: 2,
  locked: false,
  missing: false,
}
const WT_PAGE = {
  name: 'main',
  path: '/w/r',
  isMain: true,
  isCurrent: true,
  branch: 'main',
  head: 'c1',
  changedFiles: 2,
  locked: false,
  missing: false,
}
const KNOWN = { kind: 'ssh-ed25519', fingerprint: 'SHA256:a', trusted_at: 10, how: 'asked', last_seen: 20 }
const KNOWN_PAGE = { kind: 'ssh-ed25519', fingerprint: 'SHA256:a', trustedAt: 10, how: 'asked', lastSeen: 20 }

// [record, mapping, native answer, page record]; the page records are the
// mapping table's fields, with its defaults where the native side leaves keys out.
const CASES = [
  ['AppInfo', m.mapAppInfo, { name: 'Tavrin', version: '0.2.0', identifier: 'i', data_dir: '/d', debug_build: true }, { name: 'Tavrin', version: '0.2.0', identifier: 'i', dataDir: '/d', debugBuild: true }],
  [
    'Library with every optional key left out',
    m.mapLibrary,
    {
      profiles: [{ id: 'p', name: 'Work', color: '#fff', ssh_key_path: null, use_agent: false }],
      projects: [{ id: 'j', profile_id: 'p', name: 'Tools' }],
      repos: [{ id: 'r', profile_id: 'p', name: 'R', path: '/w/r' }],
    },
    {
      profiles: [{ id: 'p', name: 'Work', color: '#fff', sshKeyPath: null, useAgent: false, authorName: null, authorEmail: null, alwaysMergeCommit: false, git: {} }],
      projects: [{ id: 'j', profileId: 'p', name: 'Tools', sshKeyPath: null, useAgent: null, alwaysMergeCommit: null, git: {} }],
      repos: [{ id: 'r', profileId: 'p', projectId: null, name: 'R', path: '/w/r', sshKeyPath: null, useAgent: null, alwaysMergeCommit: null, git: {} }],
      git: {},
    },
  ],
  [
    'Library with every key given',
    m.mapLibrary,
    {
      profiles: [{ id: 'p', name: 'W', color: '#fff', ssh_key_path: '/k', use_agent: true, author_name: 'A', author_email: 'a@x', always_merge_commit: true, git: { values: { a: '1' } } }],
      projects: [{ id: 'j', profile_id: 'p', name: 'T', ssh_key_path: '/k2', use_agent: false, always_merge_commit: false, git: { raw: {} } }],
      repos: [{ id: 'r', profile_id: 'p', project_id: 'j', name: 'R', path: '/w/r', ssh_key_path: '/k3', use_agent: true, always_merge_commit: true, git: {} }],
      git: { values: { b: '2' } },
    },
    {
      profiles: [{ id: 'p', name: 'W', color: '#fff', sshKeyPath: '/k', useAgent: true, authorName: 'A', authorEmail: 'a@x', alwaysMergeCommit: true, git: { values: { a: '1' } } }],
      projects: [{ id: 'j', profileId: 'p', name: 'T', sshKeyPath: '/k2', useAgent: false, alwaysMergeCommit: false, git: { raw: {} } }],
      repos: [{ id: 'r', profileId: 'p', projectId: 'j', name: 'R', path: '/w/r', sshKeyPath: '/k3', useAgent: true, alwaysMergeCommit: true, git: {} }],
      git: { values: { b: '2' } },
    },
  ],
  ['PracticeStatus outside the library', m.mapPracticeStatus, { path: '/h/practice', exists: false }, { path: '/h/practice', exists: false, repoId: null }],
  [
    'PracticeBuilt',
    m.mapPracticeBuilt,
    { library: { profiles: [], projects: [], repos: [] }, repo_id: 'r9' },
    { library: { profiles: [], projects: [], repos: [], git: {} }, repoId: 'r9' },
  ],
  [
    'AgentStatus',
    m.mapAgentStatus,
    { enabled: true, connected: 1, agents: [{ id: 3, label: 'claude' }], open: 2, change: 1, push: 0, push_unasked: 1, setup_command: 'claude mcp add tavrin' },
    { enabled: true, connected: 1, agents: [{ id: 3, label: 'claude' }], counts: { open: 2, change: 1, push: 0, pushUnasked: 1 }, setupCommand: 'claude mcp add tavrin' },
  ],
  [
    'AgentStatus without agents',
    m.mapAgentStatus,
    { enabled: false, connected: 0, open: 0, change: 0, push: 0, push_unasked: 0, setup_command: 'x' },
    { enabled: false, connected: 0, agents: [], counts: { open: 0, change: 0, push: 0, pushUnasked: 0 }, setupCommand: 'x' },
  ],
  [
    'AgentAccess keeps the rule maps native',
    m.mapAgentAccess,
    { repos: { r1: { push_unasked: 'ask' } }, sessions: { s1: { label: 'claude', first_seen: 1, last_seen: 2 }, s2: { label: 'x', folder: '/w', first_seen: 3, last_seen: 4, repos: { r1: { push: 'allow' } } } } },
    {
      tavrin: {},
      profiles: {},
      projects: {},
      repos: { r1: { push_unasked: 'ask' } },
      sessions: {
        s1: { label: 'claude', folder: null, firstSeen: 1, lastSeen: 2, repos: {} },
        s2: { label: 'x', folder: '/w', firstSeen: 3, lastSeen: 4, repos: { r1: { push: 'allow' } } },
      },
    },
  ],
  [
    'FleetStatus',
    m.mapFleetStatus,
    { joined: true, machine: 'desk', join_string: 'J', state: 'online', note: null, retry_in: null, machines: [{ name: 'lap', online: true, last_seen: 5, version: '0.2.0' }], boss_until: 99, revision: 7 },
    { joined: true, machine: 'desk', joinString: 'J', state: 'online', note: null, retryIn: null, machines: [{ name: 'lap', online: true, lastSeen: 5, version: '0.2.0' }], bossUntil: 99, revision: 7 },
  ],
  [
    'fleet_grid renames only repo_id',
    m.mapFleetGrid,
    { here: 'desk', reports: [{ repo_id: 'r1', url: 'u', name: 'R', place: 'W', branch: 'main', changed: 1, ahead: 0, behind: 2, unpushed: 0, at: 9, by_machine: {} }] },
    { here: 'desk', reports: [{ repoId: 'r1', url: 'u', name: 'R', place: 'W', branch: 'main', changed: 1, ahead: 0, behind: 2, unpushed: 0, at: 9, by_machine: {} }] },
  ],
  [
    'KnownHostsView',
    m.mapKnownHosts,
    { confirm_over_https: true, hosts: [{ host: 'h', keys: [KNOWN], replaced: [{ kind: 'ssh-rsa', fingerprint: 'SHA256:b', replaced_at: 30, by: 'SHA256:a' }], published: 'https://h/keys', used_by: ['r1'] }] },
    { confirmOverHttps: true, hosts: [{ host: 'h', keys: [KNOWN_PAGE], replaced: [{ kind: 'ssh-rsa', fingerprint: 'SHA256:b', replacedAt: 30, by: 'SHA256:a' }], published: 'https://h/keys', usedBy: ['r1'] }] },
  ],
  [
    'RepoSnapshot',
    m.mapSnapshot,
    {
      path: '/w/r',
      current_branch: 'main',
      head: 'c1',
      detached: false,
      branches: [{ name: 'main', is_head: true, upstream: 'origin/main', ahead: 1, behind: 0 }],
      remote_branches: ['origin/main'],
      tags: ['v1'],
      remotes: [{ name: 'origin', default_branch: 'main', checked_at: 5 }],
      worktrees: [WT],
      tag_rows: [{ name: 'v1', commit: 'c0', cells: [{ state: 'same', server_commit: 'c0' }] }],
      rows: [
        {
          name: 'main',
          local: { is_head: true, upstream: 'origin/main', upstream_state: 'ok', ahead: 1, behind: 0, unpublished: false, held_by: null, worktree: null },
          cells: [{ state: 'ahead', ref_name: 'origin/main', deleted_on_server: false, ahead: 1, behind: 0 }],
          contained_in: [],
          base: 'main',
          not_in_base: 0,
        },
        { name: 'gone', local: null, cells: [], contained_in: ['main'], not_in_base: 3 },
      ],
    },
    {
      path: '/w/r',
      currentBranch: 'main',
      head: 'c1',
      detached: false,
      branches: [{ name: 'main', isHead: true, upstream: 'origin/main', ahead: 1, behind: 0 }],
      remoteBranches: ['origin/main'],
      tags: ['v1'],
      remotes: [{ name: 'origin', defaultBranch: 'main', checkedAt: 5 }],
      worktrees: [WT_PAGE],
      tagRows: [{ name: 'v1', commit: 'c0', cells: [{ state: 'same', serverCommit: 'c0' }] }],
      rows: [
        {
          name: 'main',
          local: { isHead: true, upstream: 'origin/main', upstreamState: 'ok', ahead: 1, behind: 0, unpublished: false, heldBy: null, worktree: null },
          cells: [{ state: 'ahead', refName: 'origin/main', deletedOnServer: false, ahead: 1, behind: 0 }],
          containedIn: [],
          base: 'main',
          notInBase: 0,
        },
        { name: 'gone', local: null, cells: [], containedIn: ['main'], base: null, notInBase: 3 },
      ],
    },
  ],
  [
    'RepoStatus with its defaults',
    m.mapRepoStatus,
    { current_branch: 'main', changed_files: 3, ahead: 1, behind: 2, unpushed_branches: 0, worktrees: [WT] },
    { currentBranch: 'main', upstream: null, changedFiles: 3, ahead: 1, behind: 2, unpushedBranches: 0, submodulesOut: 0, lastActivity: null, worktrees: [WT_PAGE] },
  ],
  [
    'CommitLog',
    (l) => {
      // A row's fields as the page reads them (the lane lists are typed views).
      const page = m.mapCommitLog(l)
      const rows = page.rows.map((r) => ({
        id: r.id,
        shortId: r.shortId,
        summary: r.summary,
        author: r.author,
        time: r.time,
        parents: r.parents,
        refs: r.refs,
        lane: r.lane,
        incoming: [...r.incoming],
        outgoing: [...r.outgoing],
        through: [...r.through],
      }))
      return { ...page, rows }
    },
    {
      rows: [
        { id: 'c1', short_id: 'c1', summary: 's', author: 'A', time: 1, parents: ['c0'], refs: [], lane: 0, incoming: [], outgoing: [], through: [] },
        { id: 'c0ffee1234', short_id: 'c0ffee1', summary: 't', author: 'B', time: 2, parents: ['a', 'b'], refs: [{ name: 'main', kind: 'local' }], lane: 2, incoming: [2], outgoing: [0, 3], through: [1, 4] },
      ],
      lane_count: 5,
      has_more: false,
    },
    {
      rows: [
        { id: 'c1', shortId: 'c1', summary: 's', author: 'A', time: 1, parents: ['c0'], refs: [], lane: 0, incoming: [], outgoing: [], through: [] },
        { id: 'c0ffee1234', shortId: 'c0ffee1', summary: 't', author: 'B', time: 2, parents: ['a', 'b'], refs: [{ name: 'main', kind: 'local' }], lane: 2, incoming: [2], outgoing: [0, 3], through: [1, 4] },
      ],
      laneCount: 5,
      hasMore: false,
    },
  ],
  [
    'CommitContext',
    m.mapCommitContext,
    { on_line_of: 'main', merged: [{ merge: 'm1', short_id: 'm1', summary: 'Merge', into: 'main' }], contained_in: ['main'] },
    { onLineOf: 'main', merged: [{ merge: 'm1', shortId: 'm1', summary: 'Merge', into: 'main' }], containedIn: ['main'] },
  ],
  [
    'CommitDetail, a file without submodule mark',
    m.mapCommitDetail,
    { id: 'c1', message: 'm', author_name: 'A', author_email: 'a@x', time: 1, parents: [], files: [{ path: 'b', old_path: 'a', status: 'renamed', additions: 1, deletions: 0 }] },
    { id: 'c1', message: 'm', authorName: 'A', authorEmail: 'a@x', time: 1, parents: [], files: [{ path: 'b', oldPath: 'a', status: 'renamed', additions: 1, deletions: 0, submodule: false }] },
  ],
  [
    'WorkingChanges during a merge',
    m.mapWorkingChanges,
    { staged: [{ path: 'a', status: 'modified', additions: 1, deletions: 1, submodule: true }], unstaged: [], conflicted: ['c'], merge: { source: 'topic', source_id: 't1', target: 'main', message: 'Merge' } },
    { staged: [{ path: 'a', oldPath: null, status: 'modified', additions: 1, deletions: 1, submodule: true }], unstaged: [], conflicted: ['c'], merge: { source: 'topic', sourceId: 't1', target: 'main', message: 'Merge' } },
  ],
  ['WorkingChanges outside a merge', m.mapWorkingChanges, { staged: [], unstaged: [], conflicted: [] }, { staged: [], unstaged: [], conflicted: [], merge: null }],
  [
    'ConflictFile',
    m.mapConflictFile,
    { path: 'a', kind: 'text', ours: { label: 'main', commit: 'c1' }, theirs: { label: 'topic', commit: 't1' }, base: { label: 'base', commit: 'b1' }, regions: [{ kind: 'same', base: ['x'], ours: ['x'], theirs: ['x'] }], eol: '\n', final_newline: true, saved: null },
    { path: 'a', kind: 'text', ours: { label: 'main', commit: 'c1' }, theirs: { label: 'topic', commit: 't1' }, base: { label: 'base', commit: 'b1' }, regions: [{ kind: 'same', base: ['x'], ours: ['x'], theirs: ['x'] }], eol: '\n', finalNewline: true, saved: null },
  ],
  ['IgnoredEntry list', m.mapIgnoredEntries, [{ path: '.env', is_dir: false, size: 12 }, { path: 'node_modules', is_dir: true, size: null }], [{ path: '.env', isDir: false, size: 12 }, { path: 'node_modules', isDir: true, size: null }]],
  [
    'Locks',
    m.mapLocks,
    { checked_at: 7, locks: [{ id: '1', path: 'a.psd', owner: 'ada', locked_at: 3, mine: true }] },
    { checkedAt: 7, locks: [{ id: '1', path: 'a.psd', owner: 'ada', lockedAt: 3, mine: true }] },
  ],
  ['ResetPreview', m.mapResetPreview, { branch: null, leaving: 2, unique: 1, changed_files: 0 }, { branch: null, leaving: 2, unique: 1, changedFiles: 0 }],
  [
    'SubmoduleInfo renames checked_out only',
    m.mapSubmodules,
    [{ path: 'lib', checked_out: 'c1', recorded_commit: 'c0' }],
    [{ path: 'lib', checkedOut: 'c1', recorded_commit: 'c0' }],
  ],
  ['CommitChoice renames on_server only', m.mapCommitChoices, [{ id: 'c1', summary: 's', on_server: true }], [{ id: 'c1', summary: 's', onServer: true }]],
  [
    'StashInfo renames untracked_commit only',
    m.mapStashes,
    [{ index: 0, id: 's', message: 'wip', branch: null, time: 1, untracked: true, untracked_commit: 'u1' }],
    [{ index: 0, id: 's', message: 'wip', branch: null, time: 1, untracked: true, untrackedCommit: 'u1' }],
  ],
  [
    'Entry without commands or agent',
    m.mapEntry,
    { id: '5-1', time: 5, repo_id: 'r1', repo: 'R', kind: 'info', text: 'Pulled.' },
    { id: '5-1', time: 5, repoId: 'r1', repo: 'R', kind: 'info', text: 'Pulled.', commands: [], agent: false, agentName: null, agentId: null },
  ],
  [
    "An agent's Entry",
    m.mapEntry,
    { id: '6-2', time: 6, repo_id: 'r1', repo: 'R', kind: 'success', text: 'Pushed.', commands: ['git push'], agent: true, agent_name: 'claude', agent_id: 3 },
    { id: '6-2', time: 6, repoId: 'r1', repo: 'R', kind: 'success', text: 'Pushed.', commands: ['git push'], agent: true, agentName: 'claude', agentId: 3 },
  ],
  [
    'Page of the log',
    m.mapLogPage,
    { entries: [{ id: '5-1', time: 5, repo_id: 'r1', repo: 'R', kind: 'error', text: 'x' }], more: true },
    { entries: [{ id: '5-1', time: 5, repoId: 'r1', repo: 'R', kind: 'error', text: 'x', commands: [], agent: false, agentName: null, agentId: null }], more: true },
  ],
  ['agent-job', m.mapAgentJob, { job_id: 'j1', repo_id: 'r1', kind: 'fetch' }, { jobId: 'j1', repoId: 'r1', kind: 'fetch' }],
  [
    'agent-activity without summary or commands',
    m.mapAgentActivity,
    { repo_id: 'r1', tool: 'stage', message: 'Staged.' },
    { repoId: 'r1', tool: 'stage', message: 'Staged.', commands: [] },
  ],
  [
    'agent-activity of a fetch',
    m.mapAgentActivity,
    { repo_id: 'r1', tool: 'fetch', summary: { new_commits: 1, updated_refs: ['main'], new_refs: [], deleted_refs: [] }, message: 'Fetched.', commands: ['git fetch'] },
    { repoId: 'r1', tool: 'fetch', summary: { newCommits: 1, updatedRefs: ['main'], newRefs: [], deletedRefs: [] }, message: 'Fetched.', commands: ['git fetch'] },
  ],
]

const SNAP = { path: '/w/r', detached: true, branches: [], remote_branches: [], tags: [], remotes: [], worktrees: [], tag_rows: [], rows: [] }
const SNAP_PAGE = { path: '/w/r', currentBranch: null, head: null, detached: true, branches: [], remoteBranches: [], tags: [], remotes: [], worktrees: [], tagRows: [], rows: [] }

const EVENTS = [
  ['progress', { kind: 'progress', message: 'Receiving 10%' }, { kind: 'progress', message: 'Receiving 10%' }],
  [
    'done',
    { kind: 'done', snapshot: SNAP, summary: { new_commits: 2, updated_refs: ['main'], new_refs: ['topic'], deleted_refs: [] } },
    { kind: 'done', snapshot: SNAP_PAGE, summary: { newCommits: 2, updatedRefs: ['main'], newRefs: ['topic'], deletedRefs: [] }, commands: [] },
  ],
  [
    'checked',
    { kind: 'checked', snapshot: SNAP, failures: [{ remote: 'up', error: 'gone' }], commands: ['git ls-remote'] },
    { kind: 'checked', snapshot: SNAP_PAGE, failures: [{ remote: 'up', error: 'gone' }], commands: ['git ls-remote'] },
  ],
  ['synced', { kind: 'synced', snapshot: SNAP, message: 'Pulled.' }, { kind: 'synced', snapshot: SNAP_PAGE, message: 'Pulled.', commands: [] }],
  ['cloned', { kind: 'cloned', path: '/w/x', message: 'Cloned.', commands: ['git clone'] }, { kind: 'cloned', path: '/w/x', message: 'Cloned.', commands: ['git clone'] }],
  ['failed', { kind: 'failed', error: 'a job is already running for /w/r' }, { kind: 'failed', error: 'a job is already running for /w/r' }],
  [
    'passphrase question',
    { kind: 'question', question: { kind: 'passphrase', key_path: '/k' } },
    { kind: 'question', question: { kind: 'passphrase', keyPath: '/k' } },
  ],
  [
    'question of a new host',
    { kind: 'question', question: { kind: 'trust_host', host: 'h', key_type: 'ssh-ed25519', fingerprint: 'SHA256:a', confirmation: { state: 'none', source: null, why: 'x' }, situation: 'new_host' } },
    { kind: 'question', question: { kind: 'trust_host', host: 'h', keyType: 'ssh-ed25519', fingerprint: 'SHA256:a', confirmation: { state: 'none', source: null, why: 'x' }, situation: 'new_host' } },
  ],
  [
    'question of a new key type',
    { kind: 'question', question: { kind: 'trust_host', host: 'h', key_type: 'ssh-rsa', fingerprint: 'SHA256:b', confirmation: {}, situation: 'new_type', trusted: [KNOWN] } },
    { kind: 'question', question: { kind: 'trust_host', host: 'h', keyType: 'ssh-rsa', fingerprint: 'SHA256:b', confirmation: {}, situation: 'new_type', trusted: [KNOWN_PAGE] } },
  ],
  [
    'question of a changed key',
    { kind: 'question', question: { kind: 'trust_host', host: 'h', key_type: 'ssh-ed25519', fingerprint: 'SHA256:c', confirmation: {}, situation: 'changed', old: KNOWN, was_replaced: false } },
    { kind: 'question', question: { kind: 'trust_host', host: 'h', keyType: 'ssh-ed25519', fingerprint: 'SHA256:c', confirmation: {}, situation: 'changed', old: KNOWN_PAGE, wasReplaced: false } },
  ],
]

describe('answer mapping', () => {
  it.each(CASES)('%s', (_, map, native, page) => {
    expect(map(native)).toStrictEqual(page)
  })
})

describe('job event mapping', () => {
  it.each(EVENTS)('%s', (_, native, page) => {
    expect(m.mapJobEvent(native)).toStrictEqual(page)
  })
})
