// The fleet screen's routines, "Hand over" and "Bring up to date", as plain
// step sequences over a small set of repository operations (`ops`), so they
// run the same against the real command layer and against a fake.
//
// ops: snapshot(path) → {branch, branches: [{name, upstream, ahead, behind}]},
// changes(path) → changed paths, stage(path, paths), commit(path, message),
// push(path, {branch, remote, remoteBranch, setUpstream}), fetch(path),
// pull(path, branch), checkout(path, target) (each answering its message),
// status(path) and reloadGrid() for the refresh after a routine.

export const files = (n) => (n === 1 ? 'file' : 'files')

// A step's work failed: the routine stops here.
class StepFailure extends Error {}
const fail = (message) => {
  throw new StepFailure(message)
}
const done = (message) => ({ outcome: 'done', message })
const skipped = (message) => ({ outcome: 'skipped', message })

function localBranch(snap, name) {
  return (snap.branches ?? []).find((b) => b.name === name) ?? null
}

async function check(ops, machine, path) {
  const n = (await ops.changes(path)).length
  if (n > 0) fail(`${n} uncommitted ${files(n)} on ${machine}: commit or discard them there first`)
  return done('no uncommitted changes')
}

async function fastForward(ops, machine, path, only = null) {
  const [snap, changed] = await Promise.all([ops.snapshot(path), ops.changes(path)])
  const current = snap.branch
  if (!current) return skipped('a detached HEAD: nothing to fast-forward')
  if (only !== null && current !== only) return skipped(`on ${current}, not ${only}`)
  const local = localBranch(snap, current)
  if (!local?.upstream) return skipped(`${current} tracks nothing`)
  if (!(local.behind > 0)) return skipped(`${current} is up to date`)
  if (local.ahead > 0) return skipped(`diverged: ${local.ahead} here, ${local.behind} on ${local.upstream}`)
  const n = changed.length
  if (n > 0) fail(`${n} uncommitted ${files(n)} on ${machine} appeared meanwhile: not fast-forwarded`)
  return done(await ops.pull(path, current))
}

// Runs steps, reporting each; the first failure (or thrown error) stops the rest.
function stepper(onStep) {
  let stopped = false
  return {
    get stopped() {
      return stopped
    },
    async run(machine, repo, step, work) {
      if (stopped) return null
      let result
      try {
        result = await work()
      } catch (err) {
        result = { outcome: 'failed', message: err instanceof Error ? err.message : String(err) }
        stopped = true
      }
      onStep({ machine, repo, step, outcome: result.outcome, message: result.message })
      return result
    },
  }
}

async function refresh(ops, paths) {
  await Promise.all(
    [...new Set(paths)].map((p) =>
      Promise.resolve()
        .then(() => ops.status(p))
        .catch(() => {}),
    ),
  )
  try {
    await ops.reloadGrid()
  } catch {
    // The grid keeps what it showed.
  }
}

// items: [{repo, from: {machine, path}, to: {machine, path}, message}], in row order.
// Answers "finished", "stopped" or "empty".
export async function handOver(ops, items, onStep) {
  if (items.length === 0) {
    await refresh(ops, [])
    return 'empty'
  }
  const steps = stepper(onStep)
  for (const { repo, from, to, message } of items) {
    await steps.run(to.machine, repo, 'check', () => check(ops, to.machine, to.path))
    await steps.run(from.machine, repo, 'commit', async () => {
      const paths = await ops.changes(from.path)
      if (paths.length === 0) return skipped('nothing to commit')
      const text = (message ?? '').trim()
      if (text === '') fail(`${paths.length} uncommitted ${files(paths.length)} and no commit message`)
      await ops.stage(from.path, paths)
      return done(await ops.commit(from.path, text))
    })
    // The branch and how far it is ahead are read after the commit step:
    // that commit is what there is to push, and the push carries this head.
    let branch = null
    let upstream = null
    await steps.run(from.machine, repo, 'push', async () => {
      const snap = await ops.snapshot(from.path)
      if (!snap.branch) fail('a detached HEAD: check out a branch first')
      branch = snap.branch
      const local = localBranch(snap, branch)
      upstream = local?.upstream ?? `origin/${branch}`
      if (!local?.upstream) {
        return done(await ops.push(from.path, { branch, remote: 'origin', remoteBranch: branch, setUpstream: true }))
      }
      if (!(local.ahead > 0)) return skipped(`nothing to push: ${upstream} has ${branch}`)
      const slash = upstream.indexOf('/')
      const remote = slash < 0 ? upstream : upstream.slice(0, slash)
      const remoteBranch = slash < 0 ? branch : upstream.slice(slash + 1)
      return done(await ops.push(from.path, { branch, remote, remoteBranch, setUpstream: false }))
    })
    await steps.run(to.machine, repo, 'fetch', async () => done(await ops.fetch(to.path)))
    await steps.run(to.machine, repo, 'switch', async () => {
      const [snap, changed] = await Promise.all([ops.snapshot(to.path), ops.changes(to.path)])
      if (snap.branch === branch) return skipped(`already on ${branch}`)
      const n = changed.length
      if (n > 0) fail(`${n} uncommitted ${files(n)} on ${to.machine} appeared meanwhile: not switched to ${branch}`)
      const target = localBranch(snap, branch) ? { kind: 'branch', name: branch } : { kind: 'remote', name: upstream }
      return done(await ops.checkout(to.path, target))
    })
    await steps.run(to.machine, repo, 'fast-forward', () => fastForward(ops, to.machine, to.path, branch))
    if (steps.stopped) break
  }
  await refresh(
    ops,
    items.flatMap((i) => [i.from.path, i.to.path]),
  )
  return steps.stopped ? 'stopped' : 'finished'
}

// items: [{repo, path}] of the ticked rows that machine has, in row order.
export async function bringUpToDate(ops, machine, items, onStep) {
  const steps = stepper(onStep)
  for (const { repo, path } of items) {
    await steps.run(machine, repo, 'check', () => check(ops, machine, path))
    await steps.run(machine, repo, 'fetch', async () => done(await ops.fetch(path)))
    await steps.run(machine, repo, 'fast-forward', () => fastForward(ops, machine, path))
    if (steps.stopped) break
  }
  await refresh(
    ops,
    items.map((i) => i.path),
  )
  return steps.stopped ? 'stopped' : 'finished'
}
