// Texts about refs that the branch list and the commit graph share: the check
// text of a remote, the titles of tag cells, the colour of a remote.
import { dateTime } from '../forms/format.js'

export function checkedText(remote) {
  return remote?.checkedAt != null ? `checked ${dateTime(remote.checkedAt)}` : 'never checked'
}

export function tagCellTitle(cell, tag, remote) {
  const r = remote?.name ?? ''
  const checked = checkedText(remote)
  switch (cell.state) {
    case 'same':
      return `${r}: has ${tag} (${checked})`
    case 'missing':
      return `${r}: no tag ${tag} (${checked}) — never pushed, or deleted there. Right-click to push it.`
    case 'different':
      return `${r}: has a tag ${tag} on another commit, ${(cell.serverCommit ?? '').slice(0, 7)} (${checked}). Pushing would be refused.`
    default:
      return `${r}: tags not checked yet — a fetch or Check remotes lists them`
  }
}

// The colour of remote number `index`; a remote not among the snapshot's is muted.
export const remoteColor = (index) => (index >= 0 ? `var(--color-remote-${(index % 6) + 1})` : 'var(--color-text-muted)')
