// The routine operations over the page's command layer: local folders and
// fleet paths alike go through the repo dispatcher, jobs are awaited here,
// and a job's question is cancelled, since no one is there to answer it.
import { runJob } from '../stores/jobs.js'
import { authIn, identityIn } from '../stores/library.js'
import { answerJobQuestion, startFetchJob, startPullJob, startPushJob } from '../api/jobs.js'
import { checkout, createCommit, openRepository, repoStatus, stagePaths, workingChanges } from '../api/repo.js'

function questionNote(q) {
  if (q.kind === 'passphrase') return `it needs the passphrase for ${q.keyPath}`
  return `it asks whether to trust ${q.host}`
}

// Starts a job and answers its outcome event ("done" or "synced"); fails with
// the job's error, or with what it asked for when a question was cancelled.
export function awaitJob(start) {
  return new Promise((resolve, reject) => {
    let note = null
    let over = false
    let unlisten = null
    const finish = (settle) => {
      if (over) return
      over = true
      unlisten?.()
      settle()
    }
    runJob(start, (ev, jobId) => {
      if (over || ev.kind === 'progress') return
      if (ev.kind === 'question') {
        note = questionNote(ev.question)
        answerJobQuestion(jobId, { kind: 'cancel' }).catch(() => {})
        return
      }
      if (ev.kind === 'failed') {
        const text = note ? `${ev.error} — ${note}: run it from the repository instead` : ev.error
        finish(() => reject(new Error(text)))
      } else if (ev.kind === 'done' || ev.kind === 'synced') {
        finish(() => resolve(ev))
      }
    }).then(
      (r) => {
        unlisten = r.unlisten
        if (over) r.unlisten()
      },
      (err) => finish(() => reject(err)),
    )
  })
}

export function fetchMessage(summary) {
  const n = summary?.newCommits ?? 0
  if (n === 0) return 'Fetched: nothing new.'
  return `Fetched ${n} new ${n === 1 ? 'commit' : 'commits'}.`
}

export function checkoutMessage(outcome, target) {
  const name = outcome.branch ?? (outcome.head ?? '').slice(0, 7)
  if (outcome.created)
    return `Switched to ${name}, a new local branch tracking ${target.kind === 'remote' ? target.name : name}.`
  return `Switched to ${name}.`
}

function changedPaths(w) {
  const paths = new Set()
  for (const f of w.staged) paths.add(f.path)
  for (const f of w.unstaged) paths.add(f.path)
  for (const p of w.conflicted ?? []) paths.add(p)
  return [...paths]
}

// `library()` answers the library as it stands; `reloadGrid` reads the grid again.
export function routineOperations(library, reloadGrid) {
  const repoAt = (path) => library().repos.find((r) => r.path === path) ?? null
  const keyOf = (path) => {
    const repo = repoAt(path)
    return repo ? authIn(library(), repo) : { sshKeyPath: null, useAgent: false }
  }
  const identityOf = (path) => {
    const repo = repoAt(path)
    return (repo && identityIn(library(), repo)) ?? { name: '', email: '' }
  }
  return {
    async snapshot(path) {
      const s = await openRepository(path)
      return {
        branch: s.currentBranch ?? null,
        branches: s.branches.map((b) => ({
          name: b.name,
          upstream: b.upstream ?? null,
          ahead: b.ahead,
          behind: b.behind,
        })),
      }
    },
    async changes(path) {
      return changedPaths(await workingChanges(path))
    },
    stage: (path, paths) => stagePaths(path, paths),
    commit: (path, message) => createCommit(path, message, '', identityOf(path)),
    async push(path, target) {
      return (await awaitJob(() => startPushJob(path, target, keyOf(path)))).message
    },
    async fetch(path) {
      return fetchMessage((await awaitJob(() => startFetchJob(path, keyOf(path)))).summary)
    },
    async pull(path, branch) {
      return (await awaitJob(() => startPullJob(path, branch, keyOf(path)))).message
    },
    async checkout(path, target) {
      return checkoutMessage(await checkout(path, target), target)
    },
    status: (path) => repoStatus(path),
    reloadGrid,
  }
}
