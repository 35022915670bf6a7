// Texts about refs that the branch list and the commit graph share: the check
// text of a remote, the cells and status of a branch row, the titles of tag
// cells, the colour of a remote, lock texts and short ages.
import { dateTime } from '../forms/format.js'

// A count as shown: anything above 999 reads "999+".
const count = (n) => (n > 999 ? '999+' : String(n ?? 0))

const plural = (n, one, many = one + 's') => (n === 1 ? one : many)

export function checkedText(remote) {
  return remote?.checkedAt != null ? `checked ${dateTime(remote.checkedAt)}` : 'never checked'
}

// The colour of remote number `index`; a remote not among the snapshot's is muted.
export const remoteColor = (index) =>
  index >= 0 ? `var(--color-remote-${(index % 6) + 1})` : 'var(--color-text-muted)'

// The position of the remote whose name prefixes a remote-tracking ref, or -1.
export function remoteIndexOf(remotes, ref) {
  if (typeof ref !== 'string') return -1
  let best = -1
  ;(remotes ?? []).forEach((r, i) => {
    if (ref.startsWith(r.name + '/') && (best < 0 || r.name.length > remotes[best].name.length)) best = i
  })
  return best
}

// "↑a ↓b" with zero parts left out; empty when both are zero.
function aheadBehind(ahead, behind) {
  const parts = []
  if (ahead > 0) parts.push(`↑${count(ahead)}`)
  if (behind > 0) parts.push(`↓${count(behind)}`)
  return parts.join(' ')
}

// At most three names, then how many more.
export function heldByText(names) {
  const list = names ?? []
  const shown = list.slice(0, 3).join(', ')
  return list.length > 3 ? `${shown} and ${list.length - 3} more` : shown
}

// {text, tone, title} of a branch row; the first matching case wins.
export function branchStatus(row) {
  const local = row.local
  const cells = row.cells ?? []
  const deleted = cells.find((c) => c.deletedOnServer)
  if (!local) {
    if (deleted) {
      return {
        text: 'deleted on server',
        tone: 'warn',
        title: `The last check didn't find it on the server; ${deleted.refName} is what's left here.`,
      }
    }
    return {
      text: 'remote only',
      tone: 'muted',
      title: 'Only on the remote. Double-click to check it out as a local branch.',
    }
  }
  if (deleted && deleted.state === 'tracked') {
    return {
      text: 'upstream deleted on server',
      tone: 'warn',
      title: `Tracks ${deleted.refName}, which the last check didn't find on the server.`,
    }
  }
  const { upstream, ahead, behind, unpublished } = local
  switch (local.upstreamState) {
    case 'tracked': {
      if (!ahead && !behind) return { text: 'in sync', tone: 'muted', title: `Same commit as ${upstream}` }
      const head = `${count(ahead)} ahead of, ${count(behind)} behind ${upstream}.`
      if (ahead > 0 && !unpublished) {
        const held = local.heldBy?.length ? ` (${heldByText(local.heldBy)})` : ''
        return {
          text: aheadBehind(ahead, behind),
          tone: behind > 0 ? 'plain' : 'muted',
          title: `${head} All ${count(ahead)} ahead are already on the server through other branches${held}: pushing would only move ${upstream}, adding no commits.`,
        }
      }
      return {
        text: aheadBehind(ahead, behind),
        tone: 'plain',
        title: unpublished > 0 ? `${head} ${count(unpublished)} of them on no remote.` : head,
      }
    }
    case 'gone':
      return {
        text: 'upstream gone',
        tone: 'bad',
        title: `Tracks ${upstream}, which no longer exists here (pruned or deleted).`,
      }
    case 'remote_missing':
      return {
        text: 'remote missing',
        tone: 'bad',
        title: `Tracks ${upstream}, but that remote isn't configured any more.`,
      }
    default: {
      if (unpublished > 0) {
        return {
          text: `${count(unpublished)} on no remote`,
          tone: 'warn',
          title: `Not tracking anything; ${count(unpublished)} ${plural(unpublished, 'commit')} on no remote branch.`,
        }
      }
      const namesake = cells.find((c) => c.state === 'namesake')
      if (namesake) {
        return {
          text: 'not tracked',
          tone: 'warn',
          title: `${namesake.refName} exists, but ${row.name} doesn't track it. Every commit is on a remote.`,
        }
      }
      return { text: 'not tracked', tone: 'muted', title: 'Not tracking anything. Every commit is on a remote branch.' }
    }
  }
}

// {icon, tone, title} of the cell for this machine.
export function localCell(row) {
  if (!row.local) return { icon: null, tone: 'muted', title: 'Not on this machine' }
  const status = branchStatus(row).title
  if (row.local.isHead) return { icon: 'pc', tone: 'accent', title: `On this machine, checked out. ${status}` }
  return { icon: 'pc', tone: 'plain', title: `On this machine. ${status}` }
}

const REMOTE_ICONS = { tracked: 'cloud', present: 'cloud', namesake: 'cloud-question', gone: 'cloud-off' }

// {icon, tone, title} of a branch row's cell for one remote.
export function remoteCell(cell, remote, row) {
  const r = remote?.name ?? ''
  if (cell.deletedOnServer) {
    return {
      icon: 'cloud-x',
      tone: 'warn',
      title: `${r}: deleted on the server (${checkedText(remote)}); ${cell.refName} is still here`,
    }
  }
  const icon = REMOTE_ICONS[cell.state] ?? null
  switch (cell.state) {
    case 'tracked':
      return { icon, tone: 'plain', title: `${r}: tracked, ${cell.refName}` }
    case 'present':
      return { icon, tone: 'plain', title: `${r}: has ${cell.refName}` }
    case 'namesake':
      return { icon, tone: 'plain', title: `${r}: has ${cell.refName}, which ${row.name} doesn't track` }
    case 'gone':
      return { icon, tone: 'plain', title: `${r}: tracks ${cell.refName}, which no longer exists here` }
    default:
      return { icon: null, tone: 'muted', title: `${r}: not there` }
  }
}

// {icon, text, tone, title} of the counts column.
export function countsCell(row) {
  const local = row.local
  if (!local) return { icon: null, text: '', tone: 'muted', title: '' }
  const status = branchStatus(row)
  if (local.upstreamState === 'remote_missing') return { icon: 'alert', text: '', tone: 'bad', title: status.title }
  if (local.upstreamState === 'tracked')
    return { icon: null, text: aheadBehind(local.ahead, local.behind), tone: status.tone, title: status.title }
  if (local.upstreamState === 'none' && local.unpublished > 0) {
    return { icon: null, text: `↑${count(local.unpublished)}`, tone: 'warn', title: status.title }
  }
  return { icon: null, text: '', tone: 'muted', title: status.title }
}

// {icon, title} of the base column.
export function baseCell(row) {
  if (!row.base) return { icon: null, title: '' }
  if (row.containedIn) return { icon: 'merge', title: `In main: every commit of ${row.name} is in ${row.base}.` }
  const n = row.notInBase
  return {
    icon: null,
    title: `Not in main: ${count(n)} ${plural(n, 'commit')} of ${row.name} ${n === 1 ? "isn't" : "aren't"} in ${row.base}.`,
  }
}

// " → upstream" when the upstream's branch part differs from the branch's name.
export function upstreamSuffix(row) {
  const local = row.local
  if (!local?.upstream || local.upstreamState === 'none') return ''
  const slash = local.upstream.indexOf('/')
  const part = slash >= 0 ? local.upstream.slice(slash + 1) : local.upstream
  return part === row.name ? '' : ` → ${local.upstream}`
}

export function tagCellTitle(cell, tag, remote) {
  return tagCell(cell, tag, remote).title
}

// {icon, tone, title} of a tag's cell for one remote.
export function tagCell(cell, tag, remote) {
  const r = remote?.name ?? ''
  const checked = checkedText(remote)
  switch (cell.state) {
    case 'same':
      return { icon: 'cloud', tone: 'plain', title: `${r}: has ${tag} (${checked})` }
    case 'missing':
      return {
        icon: 'cloud-x',
        tone: 'warn',
        title: `${r}: no tag ${tag} (${checked}) — never pushed, or deleted there. Right-click to push it.`,
      }
    case 'different':
      return {
        icon: 'cloud-alert',
        tone: 'bad',
        title: `${r}: has a tag ${tag} on another commit, ${(cell.serverCommit ?? '').slice(0, 7)} (${checked}). Pushing would be refused.`,
      }
    default:
      return { icon: null, tone: 'muted', title: `${r}: tags not checked yet — a fetch or Check remotes lists them` }
  }
}

const nowSeconds = () => Date.now() / 1000

// Under an hour "{m}m" (at least 1), under a day "{h}h", else "{d}d".
export function shortAge(seconds, now = nowSeconds()) {
  const s = Math.max(0, now - seconds)
  if (s < 3600) return `${Math.max(1, Math.floor(s / 60))}m`
  if (s < 86400) return `${Math.floor(s / 3600)}h`
  return `${Math.floor(s / 86400)}d`
}

// Unix seconds of a lock's text date, or null.
export function lockSeconds(lock) {
  const ms = lock?.lockedAt ? Date.parse(lock.lockedAt) : NaN
  return Number.isFinite(ms) ? ms / 1000 : null
}

export function lockText(lock, now = nowSeconds()) {
  const at = lockSeconds(lock)
  const who = lock.mine ? 'Locked by you' : `Locked by ${lock.owner}`
  const when = at != null ? `, ${shortAge(at, now)} ago` : ''
  return `${who}${when}. ${lock.mine ? 'Unlock it from its menu when you’re done.' : 'Ask them to unlock it before you change it.'}`
}

// When the lock server last answered, for the refresh button's title.
export function askedText(checkedAt, now = nowSeconds()) {
  if (checkedAt == null) return 'never'
  const s = Math.max(0, now - checkedAt)
  if (s < 60) return 'just now'
  if (s < 3600) return `${Math.floor(s / 60)}m ago`
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`
  return `${Math.floor(s / 86400)}d ago`
}
