// The jobs store and the job runner: background jobs of the window and of
// agents, one window job per repository, at most four repositories in flight
// for Fetch all, Pull all and status loads, and the questions that wait for
// the user, answered once per run from the run's answer cache.
import { computed, markRaw, reactive, shallowReactive } from 'vue'
import { errorText } from '../native.js'
import * as jobsApi from '../api/jobs.js'
import { repoStatus } from '../api/repo.js'
import { commandQueue } from '../api/dispatch.js'
import { useLibrary } from './library.js'
import { useStatusLog } from './statusLog.js'
import { fetchSummaryText, messageKind } from './lines.js'

export const LIMIT = 4

// Subscribes before the start, so events that come before the job id is
// known are kept and handed over, in order, once it is.
export async function runJob(start, handler) {
  let jobId = null
  const early = []
  const unlisten = await jobsApi.onJobEvent((e) => {
    if (jobId === null) early.push(e)
    else if (e.jobId === jobId) handler(e.event, jobId)
  })
  let id
  try {
    id = await start()
  } catch (err) {
    unlisten()
    throw err
  }
  jobId = id
  for (const e of early.splice(0)) if (e.jobId === id) handler(e.event, id)
  return { jobId: id, unlisten }
}

// Runs `fn` over the items, at most `limit` at a time, in list order.
export async function runWithLimit(items, fn, limit = LIMIT) {
  let next = 0
  const worker = async () => {
    while (next < items.length) {
      const item = items[next++]
      try {
        await fn(item)
      } catch {
        // One item's failure does not stop the others.
      }
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker))
}

export function newAnswerCache() {
  return markRaw({ passphrases: new Map(), trustedHosts: new Set() })
}

export function questionKey(q) {
  return q.kind === 'passphrase' ? 'p:' + q.keyPath : 'h:' + q.host + ' ' + q.fingerprint
}

function cachedAnswer(cache, q) {
  if (q.kind === 'passphrase') {
    return cache.passphrases.has(q.keyPath)
      ? { kind: 'passphrase', passphrase: cache.passphrases.get(q.keyPath) }
      : null
  }
  return cache.trustedHosts.has(questionKey(q)) ? { kind: 'trust_host', trust: true } : null
}

function emptyState() {
  return {
    status: null,
    statusError: null,
    fetching: false,
    checking: false,
    syncing: false,
    progress: null,
    progressAgent: false,
    lastFetch: null,
    lastCheck: null,
    lastSync: null,
  }
}

const NO_STATE = Object.freeze(emptyState())

let store = null

export function useJobs() {
  if (store) return store
  const library = useLibrary()
  const states = reactive({})
  const questions = shallowReactive([])

  // Read back through the reactive map: the object assigned is the raw one,
  // and changes made to it would reach no screen.
  const stateFor = (repoId) => {
    if (!states[repoId]) states[repoId] = emptyState()
    return states[repoId]
  }
  const busy = (s) => s.fetching || s.checking || s.syncing

  const running = computed(() =>
    library.library.repos
      .filter((r) => states[r.id]?.progress)
      .map((r) => ({ repoId: r.id, repo: r.name, text: states[r.id].progress, agent: states[r.id].progressAgent })),
  )

  async function loadStatus(repo) {
    const s = stateFor(repo.id)
    try {
      s.status = await repoStatus(repo.path)
      s.statusError = null
    } catch (err) {
      s.status = null
      s.statusError = errorText(err)
    }
  }

  function dropQuestions(jobId) {
    for (let i = questions.length - 1; i >= 0; i--) if (questions[i].jobId === jobId) questions.splice(i, 1)
  }

  // One job of one repository; settles after its outcome has been handled
  // and the repository's status has been read again.
  function runOne(repo, cache, start, onOutcome, agent = false) {
    const s = stateFor(repo.id)
    s.progress = 'Starting…'
    s.progressAgent = agent
    const fromCache = new Set()
    return new Promise((resolve) => {
      let finished = false
      let unlisten = null
      let jobId = null

      async function finish(outcome) {
        if (finished) return
        finished = true
        if (unlisten) unlisten()
        if (jobId !== null) dropQuestions(jobId)
        s.progress = null
        try {
          onOutcome(outcome)
        } catch (err) {
          console.error('a job outcome could not be recorded', err)
        }
        await loadStatus(repo)
        resolve()
      }

      function handle(ev, id) {
        if (finished) return
        jobId = id
        if (ev.kind === 'progress') {
          s.progress = ev.message
        } else if (ev.kind === 'question') {
          const key = questionKey(ev.question)
          const cached = fromCache.has(key) ? null : cachedAnswer(cache, ev.question)
          if (cached) {
            fromCache.add(key)
            jobsApi.answerJobQuestion(id, cached).catch(() => {})
          } else {
            s.progress = null
            questions.push({
              jobId: id,
              repoId: repo.id,
              repoName: repo.name,
              question: ev.question,
              run: cache,
              agent,
            })
          }
        } else if (ev.kind !== 'cloned') {
          finish(ev)
        }
      }

      runJob(start, handle).then(
        (r) => {
          jobId = r.jobId
          if (finished) r.unlisten()
          else unlisten = r.unlisten
        },
        (err) => finish({ kind: 'failed', error: errorText(err) }),
      )
    })
  }

  // A window job: nothing when the repository already runs one.
  function exclusive(repo, flag, cache, start, onOutcome) {
    const s = stateFor(repo.id)
    if (busy(s)) return Promise.resolve()
    s[flag] = true
    return runOne(repo, cache, start, (outcome) => {
      s[flag] = false
      onOutcome(outcome)
    })
  }

  const auth = (repo) => library.authOf(repo)
  const now = () => Date.now()

  function fetchOne(repo, cache, keep) {
    const s = stateFor(repo.id)
    return exclusive(
      repo,
      'fetching',
      cache,
      () => jobsApi.startFetchJob(repo.path, auth(repo)),
      (o) => {
        if (keep) {
          const log = useStatusLog()
          if (o.kind === 'failed') log.append(repo.id, 'error', o.error, [])
          else if (o.kind === 'done') {
            const text = fetchSummaryText(o.summary)
            if (!text.endsWith('already up to date.')) log.append(repo.id, 'success', text, o.commands)
          }
        } else if (o.kind === 'done') {
          commandQueue.append(repo.path, o.commands)
        }
        s.lastFetch =
          o.kind === 'done'
            ? { at: now(), summary: o.summary, error: null }
            : { at: now(), summary: null, error: o.kind === 'failed' ? o.error : null }
      },
    )
  }

  function sync(repo, start, extra = null, cache = newAnswerCache()) {
    const s = stateFor(repo.id)
    return exclusive(repo, 'syncing', cache, start, (o) => {
      if (extra) extra(o)
      if (o.kind === 'synced') commandQueue.append(repo.path, o.commands)
      s.lastSync =
        o.kind === 'synced'
          ? { at: now(), message: o.message, error: null }
          : { at: now(), message: null, error: o.error ?? null }
    })
  }

  async function answer(waiting, reply) {
    const q = waiting.question
    const positive = reply.kind === 'passphrase' || (reply.kind === 'trust_host' && reply.trust === true)
    if (reply.kind === 'passphrase' && q.kind === 'passphrase') waiting.run.passphrases.set(q.keyPath, reply.passphrase)
    if (reply.kind === 'trust_host' && reply.trust === true && q.kind === 'trust_host') {
      waiting.run.trustedHosts.add(questionKey(q))
    }
    const key = questionKey(q)
    const targets = questions.filter(
      (w) => w === waiting || (positive && w.run === waiting.run && questionKey(w.question) === key),
    )
    if (!targets.includes(waiting)) targets.unshift(waiting)
    for (const t of targets) {
      const i = questions.indexOf(t)
      if (i >= 0) questions.splice(i, 1)
    }
    await Promise.allSettled(targets.map((t) => jobsApi.answerJobQuestion(t.jobId, reply)))
  }

  function onAgentJob(job) {
    const repo = library.findRepo(job.repoId)
    if (!repo || (job.kind !== 'fetch' && job.kind !== 'push')) return
    const s = stateFor(repo.id)
    const flag = job.kind === 'push' ? 'syncing' : 'fetching'
    s[flag] = true
    runOne(
      repo,
      newAnswerCache(),
      () => jobsApi.adoptAgentJob(job.jobId).then(() => job.jobId),
      (o) => {
        s[flag] = false
        if (flag === 'syncing') {
          s.lastSync =
            o.kind === 'synced'
              ? { at: now(), message: o.message, error: null }
              : { at: now(), message: null, error: o.error ?? null }
        } else {
          s.lastFetch =
            o.kind === 'done'
              ? { at: now(), summary: o.summary, error: null }
              : { at: now(), summary: null, error: o.kind === 'failed' ? o.error : null }
        }
      },
      true,
    )
  }

  store = {
    questions,
    get running() {
      return running.value
    },
    stateOf: (repoId) => states[repoId] ?? NO_STATE,

    loadStatuses: (repos) => runWithLimit(repos, loadStatus),

    // Fetch all: one answer cache for every repository of the call.
    refresh(repos, { keep = false } = {}) {
      const cache = newAnswerCache()
      return runWithLimit(repos, (repo) => fetchOne(repo, cache, keep))
    },

    check(repo, remote = null) {
      const s = stateFor(repo.id)
      return exclusive(
        repo,
        'checking',
        newAnswerCache(),
        () => jobsApi.startCheckJob(repo.path, remote, auth(repo)),
        (o) => {
          if (o.kind === 'checked') commandQueue.append(repo.path, o.commands)
          s.lastCheck =
            o.kind === 'checked'
              ? { at: now(), failures: o.failures, error: null }
              : { at: now(), failures: [], error: o.error ?? null }
        },
      )
    },

    push: (repo, { branch, remote, remoteBranch, setUpstream }) =>
      sync(repo, () => jobsApi.startPushJob(repo.path, { branch, remote, remoteBranch, setUpstream }, auth(repo))),
    pull: (repo, branch) => sync(repo, () => jobsApi.startPullJob(repo.path, branch, auth(repo))),

    // Pull all: each item's outcome is also a line of the activity log.
    pullAll(items) {
      const cache = newAnswerCache()
      const log = useStatusLog()
      return runWithLimit(items, ({ repo, branch }) =>
        sync(
          repo,
          () => jobsApi.startPullJob(repo.path, branch, auth(repo)),
          (o) => {
            if (o.kind === 'synced') log.append(repo.id, messageKind(o.message), o.message, o.commands)
            else if (o.kind === 'failed') log.append(repo.id, 'error', o.error, [])
          },
          cache,
        ),
      )
    },

    pullAllBranches: (repo) => sync(repo, () => jobsApi.startPullAllJob(repo.path, auth(repo))),
    lfsPull: (repo) => sync(repo, () => jobsApi.startLfsPullJob(repo.path, auth(repo))),
    lfsLock: (repo, action) => sync(repo, () => jobsApi.startLfsLockJob(repo.path, action, auth(repo))),
    updateSubmodules: (repo, paths) => sync(repo, () => jobsApi.startUpdateSubmodulesJob(repo.path, paths, auth(repo))),
    align: (repo, plan) => sync(repo, () => jobsApi.startAlignJob(repo.path, plan, auth(repo))),
    pushTag: (repo, tag, remote) => sync(repo, () => jobsApi.startPushTagJob(repo.path, tag, remote, auth(repo))),
    deleteRemote: (repo, { remote, kind, name }) =>
      sync(repo, () => jobsApi.startDeleteRemoteJob(repo.path, { remote, kind, name }, auth(repo))),

    answer,

    // The "agent-job" subscription; answers the function that ends it.
    startAgentJobs() {
      let stop = null
      let ended = false
      jobsApi.onAgentJob(onAgentJob).then((unlisten) => {
        if (ended) unlisten()
        else stop = unlisten
      })
      return () => {
        ended = true
        if (stop) stop()
      }
    },
  }
  return store
}
