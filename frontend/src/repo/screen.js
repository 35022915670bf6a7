// The repository screen's rules that need no component: which repository a
// route names, the header's buttons, the notes operations leave, the filter
// read's timing and the guards against answers that come too late.
import { markRaw } from 'vue'
import { fleetPath } from '../api/dispatch.js'
import { topicSummary } from '../help/index.js'

const FLEET_ID = /^fleet:([^:]+):(.+)$/

const queryText = (v) => (typeof v === 'string' && v !== '' ? v : null)

// The name a repository of another machine goes by: its address without
// ".git", after the last "/" or ":"; the whole address when that is empty.
function addressName(address) {
  const bare = address.endsWith('.git') ? address.slice(0, -4) : address
  const cut = bare.slice(Math.max(bare.lastIndexOf('/'), bare.lastIndexOf(':')) + 1)
  return cut === '' ? address : cut
}

// What the route shows: {repo, machine, address, sub, mainPath}, or null when
// it names nothing (also a fleet id whose address is not valid percent-encoding).
export function resolveRoute(id, query, findRepo) {
  const m = FLEET_ID.exec(id ?? '')
  if (m) {
    let address
    try {
      address = decodeURIComponent(m[2])
    } catch {
      return null
    }
    const machine = m[1]
    return {
      repo: {
        id,
        profileId: '',
        projectId: null,
        name: addressName(address),
        path: fleetPath(machine, address),
        sshKeyPath: null,
        useAgent: null,
        alwaysMergeCommit: null,
        git: {},
      },
      machine,
      address,
      sub: queryText(query?.sub),
      mainPath: null,
    }
  }
  const entry = findRepo(id)
  if (!entry) return null
  const wt = queryText(query?.wt)
  return {
    repo: wt ? { ...entry, path: wt } : entry,
    machine: null,
    address: null,
    sub: queryText(query?.sub),
    mainPath: entry.path,
  }
}

// ---- header ----

const localRowOf = (snapshot) => {
  if (!snapshot || snapshot.detached || !snapshot.currentBranch) return null
  return snapshot.rows.find((r) => r.name === snapshot.currentBranch && r.local) ?? null
}

// The checked-out branch's commits on no remote; not measured reads 0.
const unpublishedOf = (local) => local?.unpublished ?? 0

const pill = (n) => (n > 0 ? n : null)

// {pull, pullAll, push, fetch}: each {enabled, title, pill}.
export function syncButtons(snapshot, busy) {
  const row = localRowOf(snapshot)
  const branch = row?.name ?? null
  const local = row?.local ?? null
  const state = local?.upstreamState ?? 'none'
  const tracks = state === 'tracked' || state === 'gone'

  const pull = !local
    ? { enabled: false, title: 'Check out a branch to pull it', pill: null }
    : !tracks
      ? { enabled: false, title: `${branch} doesn't track anything: Push publishes it`, pill: null }
      : {
          enabled: true,
          title: `Fetch ${local.upstream} and fast-forward ${branch} to it`,
          pill: state === 'tracked' ? pill(local.behind) : null,
        }

  const rows = snapshot?.rows ?? []
  const tracked = rows.filter((r) => r.local?.upstreamState === 'tracked')
  const behindOnly = tracked.filter((r) => r.local.behind > 0 && r.local.ahead === 0).length
  const pullAll = tracked.length
    ? {
        enabled: true,
        title: `Pull all branches: fetch, then fast-forward every branch that is only behind what it tracks (${behindOnly} as last fetched)`,
        pill: pill(behindOnly),
      }
    : { enabled: false, title: 'No branch here tracks anything', pill: null }

  const publishes = !local?.upstream || state === 'none' || state === 'remote_missing'
  const push = !local
    ? { enabled: false, title: 'Check out a branch to push it', pill: null }
    : {
        enabled: true,
        title: publishes ? `Push ${branch} (publish it)` : `Push ${branch} to ${local.upstream}`,
        pill: pill(state === 'tracked' ? local.ahead : unpublishedOf(local)),
      }

  const fetch = { enabled: !!snapshot, title: topicSummary('fetch'), pill: null }
  const all = { pull, pullAll, push, fetch }
  if (busy) for (const b of Object.values(all)) b.enabled = false
  return all
}

const short = (id) => (id ?? '').slice(0, 7)

// The menu context the menus of the screen read.
export function menuContext(snapshot, busy) {
  const detached = !!snapshot?.detached
  const row = localRowOf(snapshot)
  return {
    remotes: snapshot?.remotes ?? [],
    rows: snapshot?.rows ?? [],
    tagRows: snapshot?.tagRows ?? [],
    busy,
    detachedAt: detached ? (snapshot.head ?? null) : null,
    head: snapshot?.head ?? null,
    headName: detached ? 'HEAD' : (snapshot?.currentBranch ?? 'HEAD'),
    headBranch: detached ? null : (snapshot?.currentBranch ?? null),
    headUnpublished: unpublishedOf(row?.local) > 0,
  }
}

export function headBadge(snapshot) {
  if (snapshot?.detached) {
    return {
      text: `detached · ${short(snapshot.head)}`,
      title: 'HEAD is detached: commits made now belong to no branch. Click to switch to a branch.',
    }
  }
  return { text: snapshot?.currentBranch ?? 'no commits yet', title: 'The checked-out branch. Click to switch.' }
}

// The label of a worktree in the switcher.
export function worktreeLabel(w) {
  if (w.isMain) return 'main folder'
  const parts = w.path.split('/').filter(Boolean)
  return parts.at(-1) ?? w.path
}

export function worktreeNote(w) {
  if (w.missing) return 'missing'
  return w.branch ?? 'detached'
}

// ---- job questions ----

export function questionTitle(question, agent) {
  let text =
    question.kind === 'passphrase'
      ? 'unlock the SSH key'
      : question.situation === 'changed'
        ? `${question.host}'s host key changed`
        : 'trust this server?'
  if (agent) text = 'For an agent: ' + text
  return text.charAt(0).toUpperCase() + text.slice(1)
}

export const questionHelp = (question) => (question.kind === 'passphrase' ? 'ssh' : 'host-keys')

// What closing a question's dialog answers.
export function dismissAnswer(question) {
  return question.kind === 'passphrase' ? { kind: 'passphrase', passphrase: '' } : { kind: 'trust_host', trust: false }
}

// ---- notes ----

export function checkoutNote(outcome) {
  let text
  if (outcome.unchanged) text = outcome.branch ? `Already on ${outcome.branch}.` : `Already at ${short(outcome.head)}.`
  else if (outcome.branch && outcome.created) text = `Switched to a new branch ${outcome.branch}, tracking its remote.`
  else if (outcome.branch) text = `Switched to ${outcome.branch}.`
  else text = `Checked out ${short(outcome.head)} — HEAD is detached, not on any branch.`
  return outcome.note ? `${text} ${outcome.note}` : text
}

const plural = (n, word, many = word + 's') => `${n} ${n === 1 ? word : many}`

// The note after checking remotes, from the snapshot read afterwards.
export function checkNote(remote, snapshot) {
  const n = (snapshot?.rows ?? []).filter((r) => r.cells.some((c) => c.deletedOnServer)).length
  const m = (snapshot?.tagRows ?? []).filter((t) =>
    t.cells.some((c) => c.state === 'missing' || c.state === 'different'),
  ).length
  let text = `Checked ${remote ?? 'the remotes'}: `
  text +=
    n > 0
      ? `${plural(n, 'branch', 'branches')} deleted on the server, marked in the branch list`
      : 'every branch here still exists on the server'
  if (m > 0) text += `; ${plural(m, 'tag')} missing or different there`
  return text + '.'
}

export const failuresText = (failures) => (failures ?? []).map((f) => `${f.remote}: ${f.error}`).join(' · ')

export const committedNote = (id, summary) => `Committed ${short(id)} "${summary}".`

// ---- banners ----

export function lfsNotice(lfs) {
  if (lfs?.state !== 'files' || !(lfs.stubs > 0)) return null
  return (
    `${lfs.stubs} of ${lfs.total} Git LFS ` +
    (lfs.total === 1 ? 'file isn' : 'files aren') +
    "'t downloaded: " +
    (lfs.stubs === 1 ? 'it is a stub' : 'they are stubs') +
    ' on disk.'
  )
}

const BLOCKED = /^(.+?) at [0-9a-f]{7} isn't on its server yet/

// The submodule path a refused push names, when that submodule is listed.
export function pushBlocked(error, submodules) {
  const m = BLOCKED.exec(error ?? '')
  if (!m || !(submodules ?? []).some((s) => s.path === m[1])) return null
  return m[1]
}

export function mergeState(merge, conflicted) {
  const n = conflicted.length
  return {
    source: merge.source,
    target: merge.target || 'HEAD',
    rest: n > 0 ? `${plural(n, 'file')} with conflicts.` : 'all resolved: commit to finish it.',
  }
}

export const NOT_OWNED = /not owned by current user/i

// ---- the working summary, selection and reads ----

export function workingSummary(changes) {
  if (!changes) return null
  const paths = new Set([
    ...changes.staged.map((f) => f.path),
    ...changes.unstaged.map((f) => f.path),
    ...changes.conflicted,
  ])
  return paths.size ? { count: paths.size } : null
}

// The selected item after a log read.
export function checkedSelection(selected, { log, wip, stashes, kept }) {
  const rows = log?.rows ?? []
  if (selected === 'wip' && wip) return 'wip'
  if (selected && selected !== 'wip') {
    if (rows.some((r) => r.id === selected)) return selected
    if ((stashes ?? []).some((s) => s.id === selected) || (kept ?? []).some((k) => k.id === selected)) return selected
  }
  return rows[0]?.id ?? null
}

export const EMPTY_FILTER = Object.freeze({ author: null, since: null, until: null })

export function normFilter(f) {
  const author = typeof f?.author === 'string' && f.author.trim() !== '' ? f.author.trim() : null
  return { author, since: f?.since ?? null, until: f?.until ?? null }
}

export function sameFilter(a, b) {
  const x = normFilter(a)
  const y = normFilter(b)
  return x.author === y.author && x.since === y.since && x.until === y.until
}

const FILTER_WAIT_MS = 250

// How long to wait before reading the log for an edited filter: 250 ms when
// only the author differs from the page on screen, else none.
export function filterWait(edited, onScreen) {
  const x = normFilter(edited)
  const y = normFilter(onScreen)
  return x.since === y.since && x.until === y.until ? FILTER_WAIT_MS : 0
}

// A page of more rows joined to the log it was asked for; null when the log
// on screen is no longer that one.
export function appendPage(asked, onScreen, page) {
  if (!asked || asked !== onScreen) return null
  return {
    rows: markRaw([...asked.rows, ...page.rows]),
    laneCount: Math.max(asked.laneCount, page.laneCount),
    hasMore: page.hasMore,
  }
}

// The LFS pull that a full read starts by itself: once per "{HEAD}:{stubs}".
export function lfsFollowUp(lfs, head, lastPair) {
  if (lfs?.state !== 'files' || !(lfs.stubs > 0)) return null
  const pair = `${head}:${lfs.stubs}`
  return pair === lastPair ? null : pair
}

// The submodules to update after a listing: moved now, in sync before with
// another recorded commit and the same checked-out one. {paths, key} or null
// when there are none or the same set was the last one updated.
export function submoduleFollowUp(before, now, lastKey) {
  const prev = new Map((before ?? []).map((s) => [s.path, s]))
  const moved = (now ?? []).filter((s) => {
    const p = prev.get(s.path)
    return (
      s.state === 'moved' && p && p.state === 'in_sync' && p.recorded !== s.recorded && p.checkedOut === s.checkedOut
    )
  })
  if (!moved.length) return null
  const key = moved.map((s) => `${s.path}@${s.recorded}`).join(' ')
  return key === lastKey ? null : { paths: moved.map((s) => s.path), key }
}

// ---- panels ----

const PANEL_BOUNDS = Object.freeze({ refs: [140, 420], detail: [260, 760] })

const clamp = (v, [lo, hi]) => Math.min(hi, Math.max(lo, v))

// A splitter's width while dragging: the refs column grows to the right, the
// detail column to the left; pointer travel comes unzoomed.
export function dragWidth(which, start, travel, zoom) {
  const z = zoom > 0 ? zoom : 1
  const w = which === 'refs' ? start + travel / z : start - travel / z
  return Math.round(clamp(w, PANEL_BOUNDS[which]))
}

export const panelColumns = (w) => `${w.refs}px 4px minmax(0, 1fr) 4px ${w.detail}px`
