import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { deferred, fakeNative, freshPage } from './support/fakeNative.js'

const STATUS = { current_branch: 'main', changed_files: 0, ahead: 0, behind: 0, unpushed_branches: 0, worktrees: [] }

function nativeLibrary(n) {
  return {
    profiles: [{ id: 'p', name: 'Work', color: '#fff', ssh_key_path: '/k/id', use_agent: false }],
    projects: [],
    repos: Array.from({ length: n }, (_, i) => ({
      id: `r${i + 1}`,
      profile_id: 'p',
      name: `R${i + 1}`,
      path: `/w/r${i + 1}`,
    })),
  }
}

let jobsStore
let library
let native
let queue

// A page with a library of `n` repositories; start commands answer "job-{path}".
async function page(n, handlers = {}) {
  await freshPage(vi)
  native = fakeNative({
    get_library: () => nativeLibrary(n),
    repo_status: () => STATUS,
    answer_job_question: () => null,
    log_append: (a) => ({
      id: `e-${a.text}`,
      time: 1,
      repo_id: a.repoId,
      repo: '',
      kind: a.kind,
      text: a.text,
      commands: a.commands,
    }),
    ...Object.fromEntries(
      ['start_fetch_job', 'start_check_job', 'start_pull_job', 'start_push_job'].map((c) => [
        c,
        (a) => `job-${a.repoPath}`,
      ]),
    ),
    ...handlers,
  })
  library = (await import('../src/stores/library.js')).useLibrary()
  jobsStore = (await import('../src/stores/jobs.js')).useJobs()
  queue = (await import('../src/api/dispatch.js')).commandQueue
  await library.load()
  return library.library.repos
}

const emit = (jobId, event) => native.emit('job-event', { job_id: jobId, event })
const done = (path, extra = {}) => emit(`job-${path}`, { kind: 'done', snapshot: null, summary: null, ...extra })
const ask = (path, keyPath) =>
  emit(`job-${path}`, { kind: 'question', question: { kind: 'passphrase', key_path: keyPath } })
const answersSent = () => native.sent('answer_job_question').map((a) => [a.jobId, a.answer])

afterEach(() => {
  delete window.webkit
})

describe('job runner', () => {
  it('hands over events that came before the job id, in order, then the live ones, and only its own', async () => {
    await page(0)
    const { runJob } = await import('../src/stores/jobs.js')
    const got = []
    const started = await runJob(
      async () => {
        emit('j1', { kind: 'progress', message: 'one' })
        emit('j0', { kind: 'progress', message: 'other job' })
        emit('j1', { kind: 'progress', message: 'two' })
        return 'j1'
      },
      (e, id) => got.push([id, e.message]),
    )
    emit('j1', { kind: 'progress', message: 'three' })
    started.unlisten()
    emit('j1', { kind: 'progress', message: 'after the end' })
    expect(started.jobId).toBe('j1')
    expect(got).toEqual([
      ['j1', 'one'],
      ['j1', 'two'],
      ['j1', 'three'],
    ])
  })

  it('a failed start ends the subscription and fails with the same text', async () => {
    await page(0)
    const { runJob } = await import('../src/stores/jobs.js')
    const got = []
    await expect(
      runJob(
        () => Promise.reject('a job is already running for /w/r1'),
        (e) => got.push(e),
      ),
    ).rejects.toBe('a job is already running for /w/r1')
    emit('j1', { kind: 'progress', message: 'x' })
    expect(got).toEqual([])
  })
})

describe('jobs store', () => {
  it('a screen reading a repository before its first job sees the status and the outcome arrive', async () => {
    const { computed } = await import('vue')
    const gate = deferred()
    const repos = await page(1, { repo_status: () => gate.promise })
    const seen = computed(() => [
      jobsStore.stateOf('r1').status?.currentBranch ?? null,
      jobsStore.stateOf('r1').lastFetch?.error ?? null,
    ])
    expect(seen.value).toEqual([null, null])
    const loading = jobsStore.loadStatuses(repos)
    await flushPromises()
    expect(seen.value).toEqual([null, null])
    gate.resolve(STATUS)
    await loading
    expect(seen.value).toEqual(['main', null])
    const run = jobsStore.refresh(repos)
    await flushPromises()
    emit('job-/w/r1', { kind: 'failed', error: 'could not read from the remote' })
    await run
    expect(seen.value).toEqual(['main', 'could not read from the remote'])
  })

  it('Fetch all keeps four in flight; the fifth starts after an outcome and its status read', async () => {
    const gate = deferred()
    const repos = await page(6, { repo_status: (a) => (a.path === '/w/r2' ? gate.promise : STATUS) })
    const starts = () => native.sent('start_fetch_job').map((a) => a.repoPath)
    const all = jobsStore.refresh(repos)
    await flushPromises()
    expect(starts()).toEqual(['/w/r1', '/w/r2', '/w/r3', '/w/r4'])
    expect(native.sent('start_fetch_job')[0]).toEqual({ repoPath: '/w/r1', sshKeyPath: '/k/id', useAgent: false })

    done('/w/r2')
    await flushPromises()
    expect(jobsStore.stateOf('r2')).toMatchObject({
      fetching: false,
      progress: null,
      lastFetch: { summary: null, error: null },
    })
    expect(starts()).toHaveLength(4)

    gate.resolve(STATUS)
    await flushPromises()
    expect(starts()).toEqual(['/w/r1', '/w/r2', '/w/r3', '/w/r4', '/w/r5'])
    expect(jobsStore.stateOf('r2').status).toMatchObject({ currentBranch: 'main', submodulesOut: 0 })

    for (const p of ['/w/r1', '/w/r3', '/w/r4', '/w/r5']) done(p)
    await flushPromises()
    done('/w/r6')
    await all
    expect(starts()).toHaveLength(6)
  })

  it('one run asks a passphrase once; a repeated question of one job, or another run, asks again', async () => {
    const repos = await page(3)
    const all = jobsStore.refresh(repos)
    await flushPromises()
    ask('/w/r1', '/k/id')
    ask('/w/r2', '/k/id')
    expect(jobsStore.questions.map((q) => [q.repoId, q.question.keyPath])).toEqual([
      ['r1', '/k/id'],
      ['r2', '/k/id'],
    ])
    expect(jobsStore.stateOf('r1').progress).toBeNull()

    await jobsStore.answer(jobsStore.questions[0], { kind: 'passphrase', passphrase: 'pw' })
    expect(jobsStore.questions).toEqual([])
    ask('/w/r3', '/k/id')
    await flushPromises()
    expect(jobsStore.questions).toEqual([])
    const pw = { kind: 'passphrase', passphrase: 'pw' }
    expect(answersSent()).toEqual([
      ['job-/w/r1', pw],
      ['job-/w/r2', pw],
      ['job-/w/r3', pw],
    ])

    // The cached one was wrong: the same job asks again, and the user sees it.
    ask('/w/r3', '/k/id')
    expect(jobsStore.questions.map((q) => q.jobId)).toEqual(['job-/w/r3'])
    for (const p of ['/w/r1', '/w/r2', '/w/r3']) done(p)
    await all
    expect(jobsStore.questions).toEqual([])

    // A new run has a cache of its own.
    const again = jobsStore.refresh([repos[0]])
    await flushPromises()
    ask('/w/r1', '/k/id')
    expect(jobsStore.questions).toHaveLength(1)
    done('/w/r1')
    await again
  })

  it('trust goes to the run’s other jobs asking about the same key; a refusal only to its own', async () => {
    const repos = await page(4)
    const all = jobsStore.refresh(repos)
    await flushPromises()
    const host = (path, fingerprint) =>
      emit(`job-${path}`, {
        kind: 'question',
        question: {
          kind: 'trust_host',
          host: 'git.example',
          key_type: 'ssh-ed25519',
          fingerprint,
          confirmation: {},
          situation: 'new_host',
        },
      })
    host('/w/r1', 'SHA256:a')
    host('/w/r2', 'SHA256:a')
    host('/w/r3', 'SHA256:a')
    host('/w/r4', 'SHA256:b')
    const no = { kind: 'trust_host', trust: false }
    const yes = { kind: 'trust_host', trust: true }
    await jobsStore.answer(jobsStore.questions[0], no)
    expect(answersSent()).toEqual([['job-/w/r1', no]])
    await jobsStore.answer(jobsStore.questions[0], yes)
    expect(answersSent().slice(1)).toEqual([
      ['job-/w/r2', yes],
      ['job-/w/r3', yes],
    ])
    expect(jobsStore.questions.map((q) => q.jobId)).toEqual(['job-/w/r4'])
    await jobsStore.answer(jobsStore.questions[0], { kind: 'cancel' })
    expect(jobsStore.questions).toEqual([])
    for (const r of repos) done(r.path)
    await all
  })

  it('a fetch or check while a pull runs does nothing and settles at once', async () => {
    const [r1] = await page(1)
    const pulling = jobsStore.pull(r1, 'main')
    await flushPromises()
    expect(jobsStore.stateOf('r1')).toMatchObject({ syncing: true, progress: 'Starting…' })
    await jobsStore.refresh([r1])
    await jobsStore.check(r1)
    await jobsStore.push(r1, { branch: 'main', remote: 'origin', remoteBranch: 'main', setUpstream: false })
    expect(native.sent('start_fetch_job')).toEqual([])
    expect(native.sent('start_check_job')).toEqual([])
    expect(native.sent('start_push_job')).toEqual([])
    emit('job-/w/r1', { kind: 'synced', snapshot: null, message: 'Pulled 1 commit.', commands: ['git pull'] })
    await pulling
    expect(jobsStore.stateOf('r1')).toMatchObject({
      syncing: false,
      lastSync: { message: 'Pulled 1 commit.', error: null },
    })
    expect(queue.take('/w/r1')).toEqual(['git pull'])
  })

  it('a job whose events all come before its id still finishes', async () => {
    const [r1] = await page(1, {
      start_fetch_job: () => {
        emit('job-early', { kind: 'progress', message: 'Receiving' })
        emit('job-early', { kind: 'done', snapshot: null, summary: null, commands: ['git fetch'] })
        return 'job-early'
      },
    })
    await jobsStore.refresh([r1])
    expect(jobsStore.stateOf('r1')).toMatchObject({
      fetching: false,
      progress: null,
      lastFetch: { summary: null, error: null },
    })
    expect(queue.take('/w/r1')).toEqual(['git fetch'])
  })

  it('a start that fails is a failed outcome: flag cleared, error kept, status read again', async () => {
    const [r1] = await page(1, {
      start_fetch_job: () => {
        throw new Error('a job is already running for /w/r1')
      },
      repo_status: () => {
        throw new Error('could not open /w/r1')
      },
    })
    await jobsStore.refresh([r1])
    expect(jobsStore.stateOf('r1')).toMatchObject({
      fetching: false,
      progress: null,
      lastFetch: { summary: null, error: 'a job is already running for /w/r1' },
      status: null,
      statusError: 'could not open /w/r1',
    })
  })

  it('Fetch all that keeps its outcomes logs failures and news, not "already up to date"', async () => {
    const repos = await page(3)
    const all = jobsStore.refresh(repos, { keep: true })
    await flushPromises()
    emit('job-/w/r1', { kind: 'failed', error: 'could not read from remote' })
    done('/w/r2', {
      summary: { new_commits: 0, updated_refs: [], new_refs: [], deleted_refs: [] },
      commands: ['git fetch'],
    })
    done('/w/r3', {
      summary: { new_commits: 1, updated_refs: ['main'], new_refs: [], deleted_refs: [] },
      commands: ['git fetch'],
    })
    await all
    expect(native.sent('log_append')).toEqual([
      { repoId: 'r1', kind: 'error', text: 'could not read from remote', commands: [] },
      { repoId: 'r3', kind: 'success', text: 'Fetched — 1 new commit · moved: main', commands: ['git fetch'] },
    ])
    expect(queue.take('/w/r3')).toEqual([])
  })

  it('Pull all logs "Already …" as info, a pull as success, a failure as error', async () => {
    const repos = await page(3)
    const all = jobsStore.pullAll(repos.map((repo) => ({ repo, branch: 'main' })))
    await flushPromises()
    expect(native.sent('start_pull_job').map((a) => a.branch)).toEqual(['main', 'main', 'main'])
    emit('job-/w/r1', { kind: 'synced', snapshot: null, message: 'Already up to date.', commands: [] })
    emit('job-/w/r2', {
      kind: 'synced',
      snapshot: null,
      message: 'Pulled 2 commits.',
      commands: ['git pull --ff-only'],
    })
    emit('job-/w/r3', { kind: 'failed', error: 'main has diverged' })
    await all
    expect(native.sent('log_append')).toEqual([
      { repoId: 'r1', kind: 'info', text: 'Already up to date.', commands: [] },
      { repoId: 'r2', kind: 'success', text: 'Pulled 2 commits.', commands: ['git pull --ff-only'] },
      { repoId: 'r3', kind: 'error', text: 'main has diverged', commands: [] },
    ])
    expect(jobsStore.stateOf('r3').lastSync).toMatchObject({ message: null, error: 'main has diverged' })
  })

  it('adopts an agent’s fetch or push of a library repository and ignores the rest', async () => {
    const [r1] = await page(1, { adopt_agent_job: () => null })
    const stop = jobsStore.startAgentJobs()
    await flushPromises()
    native.emit('agent-job', { job_id: 'a0', repo_id: 'nope', kind: 'fetch' })
    native.emit('agent-job', { job_id: 'a1', repo_id: 'r1', kind: 'check' })
    native.emit('agent-job', { job_id: 'a2', repo_id: 'r1', kind: 'fetch' })
    await flushPromises()
    expect(native.sent('adopt_agent_job')).toEqual([{ jobId: 'a2' }])
    emit('a2', { kind: 'progress', message: 'Receiving' })
    expect(jobsStore.stateOf('r1')).toMatchObject({ fetching: true, progressAgent: true })
    expect(jobsStore.running).toEqual([{ repoId: 'r1', repo: 'R1', text: 'Receiving', agent: true }])
    emit('a2', { kind: 'done', snapshot: null, summary: null, commands: ['git fetch'] })
    await flushPromises()
    expect(jobsStore.stateOf('r1')).toMatchObject({ fetching: false, lastFetch: { error: null } })
    expect(jobsStore.running).toEqual([])
    expect(queue.take(r1.path)).toEqual([])
    expect(native.sent('log_append')).toEqual([])
    stop()
    native.emit('agent-job', { job_id: 'a3', repo_id: 'r1', kind: 'push' })
    await flushPromises()
    expect(native.sent('adopt_agent_job')).toHaveLength(1)
  })

  it('a repository without a job state reads as an empty one', async () => {
    await page(0)
    const s = jobsStore.stateOf('unknown')
    expect(s).toMatchObject({ status: null, fetching: false, syncing: false, progress: null, lastFetch: null })
    expect(Object.isFrozen(s)).toBe(true)
  })
})
