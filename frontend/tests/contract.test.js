import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { TABLE, contractFault, fakeNative, freshPage } from './support/fakeNative.js'

let api
let native

beforeEach(async () => {
  await freshPage(vi)
  api = (await import('../src/api/index.js')).api
})

afterEach(() => {
  delete window.webkit
})

const P = '/w/repo'
const ME = { name: 'Ada', email: 'ada@example.org' }
const KEY = { sshKeyPath: '/home/a/.ssh/id', useAgent: false }
const PROFILE = {
  id: 'p1',
  name: 'Work',
  color: '#89b4fa',
  sshKeyPath: null,
  useAgent: true,
  authorName: null,
  authorEmail: null,
  alwaysMergeCommit: false,
  git: {},
}
const FLEET = () => api.fleet.fleetPath('laptop', 'ssh://git@host/x.git')

// Every function of every command module, called once.
const CALLS = {
  app: [
    ['appInfo'],
    ['toggleDevtools'],
    ['readTextFile', '/w/a.txt'],
    ['writeTextFile', '/w/a.txt', 'text'],
    ['resetAppState'],
    ['initFixtureRepos', '/tmp/base'],
    ['memoryReport'],
    ['writeClipboard', 'git status'],
    ['openPath', P],
    ['showInFileManager', P],
  ],
  library: [
    ['getLibrary'],
    ['createProfile', 'Work', '#89b4fa'],
    ['updateProfile', PROFILE],
    ['deleteProfile', 'p1'],
    ['createProject', 'p1', 'Tools'],
    ['renameProject', 'j1', 'Tooling'],
    ['deleteProject', 'j1'],
    ['moveProject', 'j1', 'p2'],
    ['addRepository', 'p1', null, P],
    ['removeRepository', 'r1'],
    ['moveRepository', 'r1', 'p2', undefined],
    ['setProjectAuth', 'j1', null, null],
    ['setRepositoryAuth', 'r1', '/k', false],
    ['setMergeCommit', 'repo', 'r1', null],
    ['trustFolder', P],
    ['setGitSettings', 'tavrin', null, { values: { 'core.autocrlf': 'input' } }],
    ['pickRepositoryFolder'],
    ['practiceStatus'],
    ['buildPracticeRepository'],
    ['generatedGitConfig'],
    ['importGitConfigPreview'],
  ],
  repo: [
    ['openRepository', P],
    ['repoStatus', P],
    ['commitLog', P, 0, 200],
    ['commitDetail', P, 'abc'],
    ['commitContext', P, 'abc'],
    ['fileDiff', P, 'abc', 'a.txt'],
    ['workingChanges', P],
    ['workingFileDiff', P, 'a.txt', true],
    ['branchUniqueCommits', P, 'main'],
    ['listStashes', P],
    ['listSubmodules', P],
    ['submoduleCommits', P, 'lib'],
    ['mergePreview', P, undefined, 'topic'],
    ['resetPreview', P, 'abc'],
    ['listKept', P],
    ['cleanupPlan', P],
    ['conflictFile', P, 'a.txt'],
    ['worktreeIgnoredEntries', P],
    ['lfsStatus', P],
    ['lfsLocks', P],
    ['repositoryOwnConfig', P],
    ['remoteIdentity', FLEET],
    ['stagePaths', P, ['a.txt']],
    ['unstagePaths', P, ['a.txt']],
    ['discardChanges', P],
    ['discardUnstaged', P, ['a.txt']],
    ['ignorePattern', P, 'build/', false],
    ['createCommit', P, 'Summary', '', null],
    ['undoCommit', P],
    ['checkout', P, { kind: 'branch', name: 'main' }],
    ['createBranch', P, 'topic', 'HEAD'],
    ['renameBranch', P, 'topic', 'feature'],
    ['deleteBranch', P, 'topic'],
    ['deleteBranches', P, ['a', 'b']],
    ['trackBranch', P, 'topic', 'origin/topic'],
    ['untrackBranch', P, 'topic'],
    ['createTag', P, 'v1', 'HEAD', '', ME],
    ['deleteTag', P, 'v1'],
    ['mergeInto', P, null, 'topic', ME],
    ['abortMerge', P],
    ['reset', P, 'abc', 'hard'],
    ['revertCommit', P, 'abc', ME],
    ['cherryPick', P, 'abc', null],
    ['stashSave', P, 'wip', true, ME],
    ['stashApply', P, 0, false],
    ['stashDrop', P, 1],
    ['stashDropMany', P, [0, 2]],
    ['restoreKept', P, 'refs/kept/work/1'],
    ['dropKept', P, 'refs/kept/work/1'],
    ['dropKeptMany', P, ['refs/kept/work/1']],
    ['takeConflictSide', P, 'a.txt', 'ours'],
    ['resolveConflict', P, 'a.txt', 'merged\n'],
    ['saveConflictResult', P, 'a.txt', 'half\n'],
    ['addWorktree', P, { branch: 'topic', createAt: 'HEAD', folder: null, ignoreInMain: true, copy: ['.env'] }],
    ['removeWorktree', P, 'topic', false],
  ],
  jobs: [
    ['startFetchJob', P, KEY],
    ['startCheckJob', P, undefined, KEY],
    ['startPullJob', P, 'main', KEY],
    ['startPullAllJob', P, KEY],
    ['startPushJob', P, { branch: 'main', remote: 'origin', remoteBranch: 'main', setUpstream: false }, KEY],
    ['startPushTagJob', P, 'v1', 'origin', KEY],
    ['startDeleteRemoteJob', P, { remote: 'origin', kind: 'branch', name: 'old' }, KEY],
    ['startCloneJob', 'ssh://git@host/x.git', '/w/x', true, null],
    ['startUpdateSubmodulesJob', P, ['lib'], KEY],
    [
      'startAlignJob',
      P,
      {
        newBranch: 'align',
        tag: null,
        pushTag: false,
        items: [{ path: 'lib', commit: 'abc', tag: null, pushTag: false }],
        message: 'Align',
        push: false,
        authorName: 'Ada',
        authorEmail: 'ada@example.org',
      },
      KEY,
    ],
    ['startLfsPullJob', P, KEY],
    ['startLfsLockJob', P, { kind: 'lock', path: 'big.psd' }, KEY],
    ['cloneDestination', 'p1', 'ssh://git@host/x.git'],
    ['answerJobQuestion', 'j1', { kind: 'cancel' }],
    ['adoptAgentJob', 'j1'],
  ],
  hosts: [
    ['knownHosts'],
    ['removeKnownHost', 'host'],
    ['setHostPublishedKeys', 'host', 'https://host/keys'],
    ['setConfirmHostKeysOverHttps', true],
    ['checkHostPublishedKeys', 'host'],
  ],
  agents: [
    ['enableAgentAccess'],
    ['disableAgentAccess'],
    ['agentAccessStatus'],
    ['disconnectAgent', 3],
    ['confirmSessionConnections'],
    ['getAgentAccess'],
    ['setAgentAccess', ['r1'], 'read'],
    ['setAgentRules', 'repo', 'r1', { push: 'ask' }],
    ['setSessionRules', 's1', 'r1', { push: 'allow' }],
    ['clearAgentAccess'],
    ['forgetSession', 's1'],
    ['forgetUnseenSessions', 30],
  ],
  activity: [
    ['logRead', 'repo', 'r1'],
    ['logDays'],
    ['setLogDays', 14],
    ['logAppend', 'r1', 'info', 'Pulled.', []],
    ['logClear', 'all'],
  ],
  fleet: [
    ['fleetStatus'],
    ['fleetJoin', 'join-string', 'desk', 'pw', '123456'],
    ['fleetLeave'],
    ['fleetTakeCommand', 'pw', '123456'],
    ['fleetDropCommand'],
    ['fleetGrid'],
    ['machineRepositories', 'laptop'],
  ],
}

// Exports that are not one call of the native side.
// Listeners (on…) subscribe to events rather than call.
const NOT_CALLS = /^(map|on[A-Z]|fleetPath$|parseFleetPath$|isFleetPath$)/

describe('page contract', () => {
  it('every module function sends only what the command table declares, through the one channel', async () => {
    native = fakeNative({ start_fetch_job: () => 'j1' })
    for (const [subject, calls] of Object.entries(CALLS)) {
      const mod = api[subject]
      const functions = Object.keys(mod).filter((k) => typeof mod[k] === 'function' && !NOT_CALLS.test(k))
      expect(calls.map(([fn]) => fn).sort(), `functions of ${subject}`).toEqual(functions.sort())
      for (const [fn, ...args] of calls) {
        const values = args.map((a) => (typeof a === 'function' ? a() : a))
        await mod[fn](...values).catch(() => {})
      }
    }
    expect(native.faults).toEqual([])
    // Every command of the table is reached by some function.
    const reached = new Set(native.calls.map((c) => c.cmd))
    expect(TABLE.map((r) => r.name).filter((n) => !reached.has(n))).toEqual([])
    expect(native.shell.map((s) => s.action)).toEqual(['write_clipboard', 'open_path', 'show_in_folder'])
    expect(native.shell[2].args).toEqual({ paths: [P] })
  })

  it('the check refuses an unknown name, an undeclared key and a missing or mistyped one', () => {
    const cases = [
      ['App_info', {}, 'Command App_info not found'],
      ['app_info ', {}, 'Command app_info  not found'],
      ['stage_paths', { path: P }, 'command stage_paths missing required key paths'],
      ['stage_paths', { path: P, paths: null }, 'command stage_paths missing required key paths'],
      ['stage_paths', { path: P, paths: ['a'], repoPath: P }, 'stage_paths does not declare the key repoPath'],
      ['stash_apply', { path: P, index: -1, pop: false }, 'stash_apply: index is not of the kind index'],
      ['stash_apply', { path: P, index: 1.5, pop: false }, 'stash_apply: index is not of the kind index'],
      ['checkout', { path: P, target: 'main' }, 'checkout: target is not of the kind CheckoutTarget'],
      ['fleet_call', { machine: 'm', command: 'rm_rf', args: {} }, 'fleet_call of the unknown command rm_rf'],
    ]
    for (const [name, args, fault] of cases) expect(contractFault(name, args), name).toBe(fault)
    // Not built natively yet, but part of the table: the page may call it.
    expect(contractFault('fleet_status', {})).toBeNull()
    expect(contractFault('discard_changes', { path: P, paths: null })).toBeNull()
  })

  it('only the bridge module talks to the web view’s channel', () => {
    const src = join(process.cwd(), 'src')
    const walk = (dir) =>
      readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? walk(join(dir, n)) : [join(dir, n)]))
    const talkers = walk(src)
      .filter((f) => readFileSync(f, 'utf8').includes('messageHandlers'))
      .map((f) => f.slice(src.length + 1))
    expect(talkers).toEqual(['native.js'])
  })
})
