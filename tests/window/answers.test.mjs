// Real answers of the native side, read through the page's command modules:
// each record comes out with exactly the page's field names, nothing more and
// nothing missing, on a repository made with the git CLI.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp } from './harness.mjs'
import { bareRemote, git, makeRepo } from './fixtures.mjs'

const keys = (o) => Object.keys(o).sort()
const sorted = (...names) => names.sort()

describe('answers through the page mapping', () => {
  let app
  let repo

  before(async () => {
    app = await startApp()
    await app.mounted()
    repo = makeRepo(path.join(app.home, 'src', 'app'), [{ 'a.txt': 'a\n', 'b.txt': 'b\n' }])
    bareRemote(repo, path.join(app.home, 'remotes', 'app.git'))
    git(repo, 'fetch', '-q', 'origin')
    git(repo, 'branch', '-q', '--set-upstream-to=origin/main', 'main')
    git(repo, 'tag', 'v1')
    git(repo, 'branch', '-q', 'topic')
    fs.writeFileSync(path.join(repo, 'a.txt'), 'staged\n')
    git(repo, 'add', 'a.txt')
    fs.writeFileSync(path.join(repo, 'a.txt'), 'staged, then changed again\n')
    fs.writeFileSync(path.join(repo, 'new.txt'), 'untracked\n')
    const profile = (await app.call('create_profile', { name: 'Work', color: '#a6e3a1' })).profiles.at(-1)
    const project = (await app.call('create_project', { profileId: profile.id, name: 'Apps' })).projects.at(-1)
    await app.call('add_repository', { profileId: profile.id, projectId: project.id, path: repo })
  })
  after(async () => {
    await app?.stop()
  })

  it('maps get_library, open_repository, repo_status and working_changes to exactly the page fields', async () => {
    const got = JSON.parse(
      await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const api = window.__TAVRIN__.api;
         Promise.all([
           api.library.getLibrary(),
           api.repo.openRepository(arguments[0]),
           api.repo.repoStatus(arguments[0]),
           api.repo.workingChanges(arguments[0]),
         ]).then(([library, snapshot, status, changes]) => done(JSON.stringify({ library, snapshot, status, changes })),
                 (e) => done(JSON.stringify({ error: String(e) })));`,
        repo,
      ),
    )
    assert.equal(got.error, undefined)
    const { library, snapshot, status, changes } = got

    assert.deepEqual(keys(library), sorted('profiles', 'projects', 'repos', 'git'))
    assert.deepEqual(
      keys(library.profiles[0]),
      sorted('id', 'name', 'color', 'sshKeyPath', 'useAgent', 'authorName', 'authorEmail', 'alwaysMergeCommit', 'git'),
    )
    assert.deepEqual(
      keys(library.projects[0]),
      sorted('id', 'profileId', 'name', 'sshKeyPath', 'useAgent', 'alwaysMergeCommit', 'git'),
    )
    assert.deepEqual(
      keys(library.repos[0]),
      sorted('id', 'profileId', 'projectId', 'name', 'path', 'sshKeyPath', 'useAgent', 'alwaysMergeCommit', 'git'),
    )
    assert.equal(library.repos[0].path, repo)
    assert.equal(library.profiles[0].alwaysMergeCommit, false)
    assert.equal(library.repos[0].useAgent, null)

    assert.deepEqual(
      keys(snapshot),
      sorted('path', 'currentBranch', 'head', 'detached', 'branches', 'remoteBranches', 'tags', 'remotes', 'worktrees',
        'tagRows', 'rows'),
    )
    assert.equal(snapshot.currentBranch, 'main')
    assert.deepEqual(keys(snapshot.branches[0]), sorted('name', 'isHead', 'upstream', 'ahead', 'behind'))
    assert.deepEqual(keys(snapshot.remotes[0]), sorted('name', 'defaultBranch', 'checkedAt'))
    const worktree = sorted('name', 'path', 'isMain', 'isCurrent', 'branch', 'head', 'changedFiles', 'locked', 'missing')
    assert.deepEqual(keys(snapshot.worktrees[0]), worktree)
    assert.deepEqual(keys(snapshot.tagRows[0]), sorted('name', 'commit', 'cells'))
    const main = snapshot.rows.find((r) => r.name === 'main')
    assert.deepEqual(keys(main), sorted('name', 'local', 'cells', 'containedIn', 'base', 'notInBase'))
    assert.deepEqual(
      keys(main.local),
      sorted('isHead', 'upstream', 'upstreamState', 'ahead', 'behind', 'unpublished', 'heldBy', 'worktree'),
    )
    assert.deepEqual(keys(main.cells[0]), sorted('state', 'refName', 'deletedOnServer', 'ahead', 'behind'))

    assert.deepEqual(
      keys(status),
      sorted('currentBranch', 'upstream', 'changedFiles', 'ahead', 'behind', 'unpushedBranches', 'submodulesOut',
        'lastActivity', 'worktrees'),
    )
    assert.equal(status.changedFiles, 2)
    assert.deepEqual(keys(status.worktrees[0]), worktree)

    assert.deepEqual(keys(changes), sorted('staged', 'unstaged', 'conflicted', 'merge'))
    const file = sorted('path', 'oldPath', 'status', 'additions', 'deletions', 'submodule')
    assert.deepEqual(keys(changes.staged[0]), file)
    assert.deepEqual(keys(changes.unstaged[0]), file)
    assert.deepEqual(changes.staged.map((f) => f.path), ['a.txt'])
    assert.deepEqual(changes.unstaged.map((f) => f.path).sort(), ['a.txt', 'new.txt'])
    assert.equal(changes.merge, null)
  })
})
