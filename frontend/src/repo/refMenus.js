// The branch list's menus. Each item calls a screen operation by name; an
// operation the screen does not offer (absent, or named in `act.hidden`) takes
// its item away, so nothing is shown that would do nothing.
import { DIVIDER, cleanItems } from '../frame/menu.js'
import { remoteIndexOf } from './refs.js'

export const BUSY = 'A job is running for this repository'
export const DIRTY = 'Commit, stash or discard your changes first'
const DAY = 86400

export const offered = (act, name) => typeof act?.[name] === 'function' && !act.hidden?.has(name)

// An item that calls `act[name](...args)`, or nothing when the screen lacks it.
function op(act, name, label, args, more = {}) {
  if (!offered(act, name)) return null
  return { label, ...more, run: () => act[name](...args) }
}

function copyMenu(act, entries) {
  if (!offered(act, 'copy')) return null
  const children = entries
    .filter(Boolean)
    .map(([label, text]) => ({ label, run: () => act.copy(text, label.toLowerCase()) }))
  return { label: 'Copy', icon: 'copy', children }
}

// Deleting a branch on its server: the remote prefixing the upstream, or why not.
function remoteDeletion(act, ctx, ref, label) {
  const i = remoteIndexOf(ctx.remotes, ref)
  const remote = i >= 0 ? ctx.remotes[i].name : null
  const disabled = remote == null ? 'Its remote is not configured' : ctx.busy ? BUSY : false
  return op(act, 'deleteRemote', label, [remote, 'branch', remote == null ? ref : ref.slice(remote.length + 1)], {
    danger: true,
    icon: 'trash',
    disabled,
  })
}

export function branchMenu(row, ctx, act) {
  if (!row.local) return remoteOnlyMenu(row, ctx, act)
  const b = row.name
  const L = row.local
  const elsewhere = !!L.worktree
  const tracksNothing = L.upstreamState === 'none' || L.upstreamState === 'remote_missing'
  const items = []
  if (elsewhere) items.push(op(act, 'openWorktree', 'Open its worktree', [L.worktree], { icon: 'folder' }))
  else if (!L.isHead)
    items.push(op(act, 'checkout', `Check out ${b}`, [{ kind: 'branch', name: b }], { icon: 'check' }))
  items.push(DIVIDER)
  items.push(
    op(act, 'pull', `Pull ${b}`, [b], {
      icon: 'arrow-down',
      disabled: ctx.busy ? BUSY : tracksNothing ? `${b} tracks nothing: Push publishes it` : false,
    }),
  )
  if (tracksNothing) items.push(op(act, 'push', `Publish ${b}…`, [b], { icon: 'arrow-up' }))
  else items.push(op(act, 'push', `Push ${b}`, [b], { icon: 'arrow-up', disabled: ctx.busy ? BUSY : false }))
  items.push(DIVIDER)
  if (L.upstream && L.upstreamState !== 'none') items.push(op(act, 'untrack', `Stop tracking ${L.upstream}`, [b]))
  else
    items.push(op(act, 'track', 'Track a remote branch…', [b], { disabled: ctx.remotes.length ? false : 'No remotes' }))
  items.push(DIVIDER)
  if (ctx.headBranch && ctx.headBranch !== b) {
    items.push(
      op(act, 'merge', `Merge ${ctx.headBranch} into ${b}`, [b, ctx.headBranch], {
        icon: 'merge',
        disabled: elsewhere ? 'Checked out in another worktree: merge there' : false,
      }),
    )
    items.push(op(act, 'merge', `Merge ${b} into ${ctx.headBranch}`, [null, b], { icon: 'merge' }))
    items.push(DIVIDER)
  }
  items.push(op(act, 'create', 'New branch from here…', ['branch', b], { icon: 'branch' }))
  items.push(op(act, 'create', 'New tag here…', ['tag', b], { icon: 'tag' }))
  if (!elsewhere && !L.isHead) items.push(op(act, 'newWorktree', 'Open in a new worktree…', [b], { icon: 'folder' }))
  items.push(DIVIDER)
  items.push(copyMenu(act, [['Branch name', b], L.upstream ? ['Upstream name', L.upstream] : null]))
  items.push(DIVIDER)
  items.push(
    op(act, 'rename', 'Rename…', [b], {
      icon: 'edit',
      disabled: elsewhere ? 'Checked out in another worktree: rename it there' : false,
    }),
  )
  items.push(
    op(act, 'deleteBranch', `Delete ${b}…`, [b], {
      icon: 'trash',
      danger: true,
      disabled: L.isHead
        ? 'Checked out here: switch to another branch first'
        : elsewhere
          ? 'Checked out in another worktree'
          : false,
    }),
  )
  if (L.upstream && L.upstreamState === 'tracked') {
    items.push(DIVIDER)
    items.push(remoteDeletion(act, ctx, L.upstream, `Delete ${L.upstream} on the server…`))
  }
  return cleanItems(items)
}

// A row that only remotes have: its first remote-tracking ref stands for it,
// unless `ref` names one of its others.
export function remoteOnlyMenu(row, ctx, act, ref = row.cells.find((c) => c.refName)?.refName ?? row.name) {
  const i = remoteIndexOf(ctx.remotes, ref)
  const items = [
    op(act, 'checkout', 'Check out as a local branch', [{ kind: 'remote', name: ref }], { icon: 'check' }),
    op(act, 'create', 'New branch from here…', ['branch', ref], { icon: 'branch' }),
    op(act, 'trackFrom', 'Track it from a local branch…', [ref]),
  ]
  if (ctx.headBranch)
    items.push(op(act, 'merge', `Merge ${ref} into ${ctx.headBranch}`, [null, ref], { icon: 'merge' }))
  items.push(DIVIDER)
  if (i >= 0)
    items.push(
      op(act, 'check', `Check ${ctx.remotes[i].name}`, [ctx.remotes[i].name], {
        icon: 'refresh',
        disabled: ctx.busy ? BUSY : false,
      }),
    )
  items.push(
    copyMenu(act, [
      ['Branch name', row.name],
      ['Remote ref', ref],
    ]),
  )
  items.push(DIVIDER)
  items.push(remoteDeletion(act, ctx, ref, `Delete ${ref} on the server…`))
  return cleanItems(items)
}

// One item per ref on a commit (`refs`: its labels {name, kind}), each opening
// that ref's own menu; a ref whose menu would be empty is left out.
export function refLabelMenus(refs, ctx, act) {
  const menuOf = (label) => {
    if (label.kind === 'tag') return tagMenu(label.name, ctx, act)
    if (label.kind === 'local') {
      const row = (ctx.rows ?? []).find((r) => r.local && r.name === label.name)
      return row ? branchMenu(row, ctx, act) : []
    }
    const row = (ctx.rows ?? []).find((r) => r.cells.some((c) => c.refName === label.name))
    if (row) return remoteOnlyMenu(row, ctx, act, label.name)
    const i = remoteIndexOf(ctx.remotes, label.name)
    const cut = i >= 0 ? ctx.remotes[i].name.length + 1 : label.name.indexOf('/') + 1
    return remoteOnlyMenu({ name: label.name.slice(cut), cells: [] }, ctx, act, label.name)
  }
  return (refs ?? [])
    .map((label) => ({ label: label.name, icon: label.kind === 'tag' ? 'tag' : 'branch', children: menuOf(label) }))
    .filter((item) => item.children.length)
}

export function tagMenu(name, ctx, act) {
  const row = ctx.tagRows.find((t) => t.name === name)
  const cellOf = (i) => row?.cells[i] ?? { state: null }
  const items = [
    op(act, 'checkout', 'Check out (detached)', [{ kind: 'commit', id: `refs/tags/${name}` }], { icon: 'check' }),
    DIVIDER,
  ]
  ctx.remotes.forEach((r, i) => {
    const there = cellOf(i).state === 'same' ? ' (already there)' : ''
    items.push(
      op(act, 'pushTag', `Push to ${r.name}${there}`, [name, r.name], {
        icon: 'arrow-up',
        disabled: ctx.busy ? BUSY : false,
      }),
    )
  })
  items.push(DIVIDER, op(act, 'create', 'New branch from here…', ['branch', name], { icon: 'branch' }), DIVIDER)
  items.push(copyMenu(act, [['Tag name', name]]), DIVIDER)
  items.push(op(act, 'deleteTag', `Delete ${name}…`, [name], { icon: 'trash', danger: true }))
  ctx.remotes.forEach((r, i) => {
    if (cellOf(i).state === 'missing') return
    items.push(
      op(act, 'deleteRemote', `Delete ${name} on ${r.name}…`, [r.name, 'tag', name], {
        icon: 'trash',
        danger: true,
        disabled: ctx.busy ? BUSY : false,
      }),
    )
  })
  return cleanItems(items)
}

// `picked`: the keys picked in the list; `dropMany` the screen's bulk step, if any.
export function stashMenu(stash, { clean, picked = [], dropMany = null }, act) {
  const key = String(stash.index)
  if (picked.length >= 2 && picked.includes(key)) {
    if (!dropMany) return []
    return [
      {
        label: `Drop ${picked.length} stashes…`,
        icon: 'trash',
        danger: true,
        run: () => dropMany({ kind: 'stash', indices: picked.map(Number) }),
      },
    ]
  }
  const dirty = clean ? false : DIRTY
  return cleanItems([
    op(act, 'stashApply', 'Pop (apply and drop)', [stash.index, true], { disabled: dirty }),
    op(act, 'stashApply', 'Apply (keep it)', [stash.index, false], { disabled: dirty }),
    DIVIDER,
    op(act, 'stashDrop', 'Drop…', [stash.index], { icon: 'trash', danger: true }),
  ])
}

const RESTORE = { work: 'Restore the files…', stash: 'Back to the stashes…', branch: 'Put the branch back…' }

export function keptMenu(kept, { clean, picked = [], dropMany = null }, act) {
  if (picked.length >= 2 && picked.includes(kept.refname)) {
    if (!dropMany) return []
    return [
      {
        label: `Delete ${picked.length} kept…`,
        icon: 'trash',
        danger: true,
        run: () => dropMany({ kind: 'kept', refnames: [...picked] }),
      },
    ]
  }
  return cleanItems([
    op(act, 'restoreKept', RESTORE[kept.kind] ?? RESTORE.work, [kept.refname], {
      disabled: kept.kind === 'work' && !clean ? DIRTY : false,
    }),
    op(act, 'create', 'New branch here…', ['branch', kept.id], { icon: 'branch' }),
    DIVIDER,
    op(act, 'dropKept', 'Delete…', [kept.refname], { icon: 'trash', danger: true }),
  ])
}

// How many of `items` are more than `days` days old at `now` (unix seconds).
const olderThan = (items, days, now) => items.filter((x) => now - x.time > days * DAY)

function bulk(items, now, { all, none, older, noneOld, drop, keyOf }) {
  const entry = (label, list, disabled) => ({
    label,
    icon: 'trash',
    danger: true,
    disabled,
    run: () => drop(list.map(keyOf)),
  })
  const out = [entry(all(items.length), items, items.length ? false : none)]
  for (const d of [7, 30, 90]) {
    const old = olderThan(items, d, now)
    out.push(entry(older(d, old.length), old, old.length ? false : noneOld))
  }
  return out
}

export function stashBulkMenu(stashes, now, dropMany) {
  return bulk(stashes, now, {
    all: (n) => `Drop all ${n} ${n === 1 ? 'stash' : 'stashes'}…`,
    none: 'No stashes',
    older: (d, k) => `Drop older than ${d} days (${k})…`,
    noneOld: 'None is that old',
    keyOf: (s) => s.index,
    drop: (indices) => dropMany({ kind: 'stash', indices }),
  })
}

export function keptBulkMenu(kept, now, dropMany) {
  return bulk(kept, now, {
    all: (n) => `Delete all ${n} kept…`,
    none: 'Nothing kept',
    older: (d, k) => `Delete older than ${d} days (${k})…`,
    noneOld: 'None is that old',
    keyOf: (k) => k.refname,
    drop: (refnames) => dropMany({ kind: 'kept', refnames }),
  })
}

// `unlock(path, force)`; `force` false leaves someone else's lock without an item.
export function lockMenu(lock, { unlock, copy, force = true }) {
  const items = []
  if (lock.mine) items.push({ label: 'Unlock', icon: 'lock-open', run: () => unlock(lock.path, false) })
  else if (force)
    items.push({
      label: `Unlock (${lock.owner} holds it)…`,
      icon: 'lock-open',
      danger: true,
      run: () => unlock(lock.path, true),
    })
  items.push({ label: 'Copy the path', icon: 'copy', run: () => copy(lock.path) })
  return cleanItems(items)
}

export function submoduleMenu(sub, { open, update }) {
  const notSetUp = sub.state === 'not_set_up'
  const items = [
    {
      label: 'Open it',
      icon: 'folder',
      disabled: notSetUp ? 'It is not set up here yet' : false,
      run: () => open(sub),
    },
  ]
  const upd = (label, disabled = false) => ({ label, icon: 'refresh', disabled, run: () => update([sub.path]) })
  if (notSetUp) items.push(upd('Set it up'))
  else if (sub.state === 'changed')
    items.push(
      upd('Update to the recorded commit', 'It has changes of its own: commit, stash or discard them in it first'),
    )
  else if (sub.state === 'moved') items.push(upd('Update to the recorded commit'))
  else items.push(upd('Update to the recorded commit', 'It is at its recorded commit already'))
  return items
}

// Expand all and Collapse all over `keys`; `setOpen(keys, open)`.
export function foldItems(keys, setOpen) {
  const none = keys.length ? false : 'No folders'
  return [
    { label: 'Expand all', icon: 'chevron-down', disabled: none, run: () => setOpen(keys, true) },
    { label: 'Collapse all', icon: 'chevron-right', disabled: none, run: () => setOpen(keys, false) },
  ]
}

// `create`, `check` and `cleanup` are the panel's own events, or null where unheard.
export function branchHeadingMenu({ remotes, checking, keys, setOpen, create, check, cleanup }) {
  return cleanItems([
    create && { label: 'New branch at HEAD…', icon: 'plus', run: () => create('branch') },
    check && {
      label: 'Check remotes',
      icon: 'refresh',
      disabled: !remotes.length ? 'No remotes' : checking ? BUSY : false,
      run: () => check(null),
    },
    cleanup && { label: 'Clean up branches…', icon: 'trash', run: () => cleanup() },
    DIVIDER,
    ...foldItems(keys, setOpen),
  ])
}

export function tagHeadingMenu({ keys, setOpen, create }) {
  return cleanItems([
    create && { label: 'New tag at HEAD…', icon: 'plus', run: () => create('tag') },
    DIVIDER,
    ...foldItems(keys, setOpen),
  ])
}
