// Texts and decisions of the repository screen's dialogs: what each
// confirmation says, whether and where a push goes, what publishing a branch
// would do, how a refused merge turns into a question, the default worktree
// folder and the alignment plan. Pure functions; the screen runs the commands.
import { remoteIndexOf } from './refs.js'

// "1 commit", "{n} commits"; `capped` reads anything above 999 as "999+ commits".
export function commitCount(n, capped = false) {
  if (capped && n > 999) return '999+ commits'
  return n === 1 ? '1 commit' : `${n} commits`
}
const id7 = (id) => String(id ?? '').slice(0, 7)

// A confirmation lists this many files, then how many more.
const FILES_SHOWN = 12
export function shownFiles(files) {
  const list = files ?? []
  return { shown: list.slice(0, FILES_SHOWN), more: Math.max(0, list.length - FILES_SHOWN) }
}

// ---- confirmations: {title, help, lines, files, action} ----

export function deleteBranchAsk(branch, unique, upstream) {
  const lines = [
    unique > 0
      ? `${branch} has ${commitCount(unique, true)} on no other branch, tag or remote. Once it's deleted, they're reachable only by their ids, until git cleans them up.`
      : `Every commit of ${branch} is also on another branch, tag or remote: nothing is lost.`,
  ]
  if (upstream) lines.push(`${upstream} on the server stays as it is.`)
  return { title: `Delete branch ${branch}`, help: 'delete-branch', lines, action: 'Delete branch' }
}

export const deleteTagAsk = (tag) => ({
  title: `Delete tag ${tag}`,
  help: 'delete-tag',
  lines: [`Deletes ${tag} here. Copies on remotes stay; "Delete on …" removes one there.`],
  action: 'Delete tag',
})

export function deleteRemoteAsk(remote, kind, name, localBranchExists) {
  const lines = [`Deletes ${kind} ${name} on ${remote}, for everyone who uses that remote.`]
  if (kind === 'tag') lines.push(`Your tag ${name} here stays.`)
  else
    lines.push(
      localBranchExists ? `Your local branch ${name} stays.` : 'Nothing here changes but its remote-tracking ref.',
    )
  return {
    title: `Delete ${kind} ${name} on ${remote}`,
    help: 'delete-on-server',
    lines,
    action: 'Delete on the server',
  }
}

export const dropStashAsk = (stash) => ({
  title: `Drop stash@{${stash.index}}`,
  help: 'stashes',
  lines: [
    `${stash.message}${stash.branch ? ` (made on ${stash.branch})` : ''}: its changes leave the list.`,
    'Tavrin keeps it 30 days as a backup ref, named in the note, so it can still be found.',
  ],
  action: 'Drop',
})

export const dropStashesAsk = (stashes) => ({
  title: `Drop ${stashes.length === 1 ? 'a stash' : `${stashes.length} stashes`}`,
  help: 'stashes',
  lines: ['Their changes leave the list. Tavrin keeps each 30 days under Kept, so they can still be put back.'],
  files: stashes.map((s) => `stash@{${s.index}}: ${s.message}`),
  action: 'Drop',
})

export function restoreKeptAsk(kept) {
  const line =
    kept.kind === 'stash'
      ? 'It goes back to the Stashes list as stash@{0}.'
      : kept.kind === 'branch'
        ? `${kept.branch} goes back to ${id7(kept.id)} (${kept.summary}). Where it is now is kept first, so this can be undone the same way.`
        : 'Its changes come back into the working tree, unstaged, on top of what is checked out now. If they no longer fit, nothing changes.'
  return { title: 'Put it back', help: 'kept', lines: [line], action: 'Put it back' }
}

export const dropKeptAsk = (refname) => ({
  title: 'Delete what was kept',
  help: 'kept',
  lines: [`${refname} goes. Commits only it holds can then be found by their id alone, until git cleans them up.`],
  action: 'Delete',
})

export const dropKeptManyAsk = (kept) => ({
  title: kept.length === 1 ? 'Delete what was kept' : `Delete ${kept.length} kept refs`,
  help: 'kept',
  lines: [
    'This is final: nothing keeps them. Commits only they hold can then be found by their id alone, until git cleans them up.',
  ],
  files: kept.map((k) => `${k.refname} — ${k.summary}`),
  action: 'Delete',
})

const NEW_STATES = new Set(['added', 'untracked'])
// Each path once, staged and unstaged merged; `only` limits them to the given paths.
function discardFiles(lists, only) {
  const want = only ? new Set(only) : null
  const seen = new Map()
  for (const f of lists.flat()) {
    if (want && !want.has(f.path)) continue
    const isNew = NEW_STATES.has(f.status)
    if (!seen.has(f.path)) seen.set(f.path, isNew)
    else if (!isNew) seen.set(f.path, false)
  }
  return [...seen].map(([p, isNew]) => (isNew ? `${p} (new: deleted)` : p))
}
const bare = (line) => line.replace(/ \(new: deleted\)$/, '')

export function discardAsk(changes, paths) {
  const files = discardFiles([changes?.staged ?? [], changes?.unstaged ?? []], paths)
  return {
    title: files.length === 1 ? `Discard changes to ${bare(files[0])}` : `Discard ${files.length} changed files`,
    help: 'discard',
    lines: [
      'They go back to their last commit — staged and unstaged changes both. A copy of every uncommitted change is kept first, for 30 days (the note names it).',
    ],
    files,
    action: 'Discard',
  }
}

export function discardUnstagedAsk(changes, paths) {
  const files = discardFiles([changes?.unstaged ?? []], paths)
  return {
    title:
      files.length === 1
        ? `Discard the unstaged changes to ${bare(files[0])}`
        : `Discard ${files.length} unstaged changes`,
    help: 'discard',
    lines: [
      'Their files go back to what is staged (or to the last commit); what is staged stays. A copy of every uncommitted change is kept first, for 30 days (the note names it).',
    ],
    files,
    action: 'Discard',
  }
}

// {leaving}; {effect} of a reset to a commit.
function resetLeaving(r, leaving, unique) {
  if (!leaving) return `No commit leaves ${r}`
  let text = `${commitCount(leaving, true)} ${leaving === 1 ? 'leaves' : 'leave'} ${r}`
  if (unique > 0) {
    const which = leaving === 1 ? 'it is' : unique >= leaving ? 'all of them' : `${unique} of them`
    text += ` — ${which} on no other branch, tag or remote, reachable afterwards only by id`
  }
  return text
}
function resetEffect(mode, changed) {
  if (mode === 'soft') return 'their changes stay, staged.'
  if (mode === 'mixed') return 'their changes stay in your files, unstaged.'
  if (changed > 0)
    return `their changes are discarded, and so are your ${changed} uncommitted change${changed === 1 ? '' : 's'}. This can't be undone.`
  return "their changes are discarded. This can't be undone."
}
// `files`: the uncommitted paths, listed for a hard reset.
export function resetAsk(preview, id, mode, files = []) {
  const r = preview.branch ?? 'HEAD'
  return {
    title: `Reset ${r} to ${id7(id)} (${mode})`,
    help: 'reset',
    lines: [
      `Moves ${r} to ${id7(id)}. ${resetLeaving(r, preview.leaving, preview.unique)}; ${resetEffect(mode, preview.changedFiles)}`,
    ],
    files: mode === 'hard' ? files : undefined,
    action: `Reset (${mode})`,
  }
}

export const abortMergeAsk = (source) => ({
  title: `Abort merging ${source}?`,
  help: 'resolve-conflicts',
  lines: [
    'HEAD, the staged changes and the files go back to how they were before the merge started.',
    'What you resolved so far is lost, the results you saved included.',
  ],
  action: 'Abort merge',
})

export const forceUnlockAsk = (file, owner) => ({
  title: `Unlock ${file}`,
  help: 'git-lfs',
  lines: [
    `${owner || 'someone else'} holds this lock. Forcing it releases it for everyone: if they're still working on the file, their changes may clash with someone else's.`,
    'Better: ask them to unlock it.',
  ],
  action: 'Force unlock',
})

// `kind`: "switch" (a checkout) or "merge".
export function stashRetryAsk(kind, name, refusal) {
  const switching = kind === 'switch'
  return {
    title: switching ? `Stash and switch to ${name}?` : `Stash and merge ${name}?`,
    help: 'stashes',
    lines: [
      refusal.replace(/( — commit them first|: commit or discard them first)$/, '.'),
      'Your changes, untracked files included, go into the Stashes list first; pop them back when you want them.',
    ],
    action: switching ? 'Stash and switch' : 'Stash and merge',
  }
}
export const stashRetryMessage = (kind, name) =>
  kind === 'switch' ? `Before switching to ${name}` : `Before merging ${name}`

export const mergeConflictsAsk = (source, into, files) => ({
  title: `Merge ${source} with conflicts?`,
  help: 'resolve-conflicts',
  lines: [
    `Merging ${source} into ${into} conflicts in ${files.length === 1 ? 'one file' : `${files.length} files`}.`,
    'The merge stays in progress: the files get conflict markers, you resolve each one in the merge view, then commit. Abort puts everything back.',
  ],
  files,
  action: 'Start the merge',
})

// The name a checkout target is asked about by.
export function targetName(target) {
  if (target.kind !== 'commit') return target.name
  const m = /^refs\/(?:tags|heads)\/(.+)$/.exec(target.id)
  return m ? m[1] : id7(target.id)
}

// ---- merge ----

export const mergeInto = (target, currentBranch) => target ?? currentBranch ?? 'the checked-out branch'
export const fastForwardPreset = (kind, setting) => kind === 'fast_forward' && !setting?.value
export const mergeNoFf = (kind, fastForward) => kind === 'fast_forward' && !fastForward

// What a refused merge becomes: {kind: "stash"}, {kind: "conflicts", files} or null.
const CONFLICT_END = ': start it to resolve them.'
export function mergeRefusal(error) {
  if (typeof error !== 'string') return null
  if (error.includes('has uncommitted changes')) return { kind: 'stash' }
  const end = error.indexOf(CONFLICT_END)
  if (end < 0) return null
  const start = error.lastIndexOf('conflicts in ', end)
  const list = start < 0 ? '' : error.slice(start + 'conflicts in '.length, end)
  return { kind: 'conflicts', files: list ? list.split(', ') : [] }
}

// ---- push and publish ----

// {remote, branch} of an upstream: the longest remote name prefixing it, else its first part.
export function splitUpstream(upstream, remotes) {
  const i = remoteIndexOf(remotes, upstream)
  if (i >= 0) return { remote: remotes[i].name, branch: upstream.slice(remotes[i].name.length + 1) }
  const slash = upstream.indexOf('/')
  return slash < 0
    ? { remote: upstream, branch: '' }
    : { remote: upstream.slice(0, slash), branch: upstream.slice(slash + 1) }
}

export const NO_REMOTE = 'This repository has no remote to push to.'

// {kind: "refuse"|"publish"|"recreate"|"nothing"|"push", text?, remote?, remoteBranch?}.
export function pushDecision(name, row, remotes) {
  const L = row?.local
  if (!L) return { kind: 'refuse', text: `${name} isn't a branch here: check it out first.` }
  const up = L.upstream
  if (!up || L.upstreamState === 'none' || L.upstreamState === 'remote_missing') return { kind: 'publish' }
  if (L.upstreamState === 'gone') {
    return {
      kind: 'recreate',
      text: `${up} isn't here any more (deleted on the server, or pruned). Push to recreate it?`,
    }
  }
  if ((row.cells ?? []).some((c) => c.refName === up && c.deletedOnServer)) {
    return { kind: 'recreate', text: `${up} was deleted on the server, as of the last check. Push to recreate it?` }
  }
  if (L.ahead > 0 && L.behind > 0) {
    return {
      kind: 'refuse',
      text: `Can't push: ${name} and ${up} have diverged (${L.ahead} here, ${L.behind} there). That needs a merge first, which isn't built yet.`,
    }
  }
  if (!(L.ahead > 0)) {
    const behind = L.behind > 0 ? ` It's ${commitCount(L.behind)} behind: Pull brings them.` : ''
    return { kind: 'nothing', text: `Nothing to push: ${up} already has ${name}.${behind}` }
  }
  const { remote, branch } = splitUpstream(up, remotes)
  return { kind: 'push', remote, remoteBranch: branch }
}

// The remote a publish starts with.
export const publishRemote = (remotes) =>
  remotes.some((r) => r.name === 'origin') ? 'origin' : (remotes[0]?.name ?? null)

// {note, push, track}: the labels of the buttons offered, or null.
export function publishAdvice(row, remote, typed, snapshot) {
  const branch = row.name
  const name = (typed ?? '').trim()
  if (!name) return { note: 'Name the branch on the server.', push: null, track: null }
  const t = `${remote}/${name}`
  const i = (snapshot?.remotes ?? []).findIndex((r) => r.name === remote)
  const cell = i >= 0 ? row.cells?.[i] : null
  if (cell && cell.state === 'namesake' && cell.refName === t) {
    const ahead = cell.ahead ?? 0
    const behind = cell.behind ?? 0
    if (ahead > 0 && behind > 0) {
      return {
        note: `${t} exists and has diverged from ${branch} (${ahead} here, ${behind} there): pushing onto it would be refused. Track it without pushing (pull needs a merge then), or publish under another name.`,
        push: null,
        track: `Track ${t}`,
      }
    }
    if (!(ahead > 0)) {
      const more = behind > 0 ? ` It has ${commitCount(behind)} ${branch} doesn't; Pull brings them.` : ''
      return { note: `${t} already has everything ${branch} has.${more}`, push: null, track: `Track ${t}` }
    }
    return {
      note: `${t} exists, and ${branch} is ${commitCount(ahead)} ahead of it: the same branch, not tracked yet.`,
      push: `Track and push ${commitCount(ahead)}`,
      track: null,
    }
  }
  if ((snapshot?.remoteBranches ?? []).includes(t)) {
    return { note: `${t} already exists and isn't ${branch}'s namesake: choose another name.`, push: null, track: null }
  }
  const unpublished = row.local?.unpublished ?? 0
  const with_ = unpublished > 0 ? ` with ${commitCount(unpublished)} it doesn't have yet` : ''
  return {
    note: `Creates ${t} on the server${with_}, and ${branch} tracks it.`,
    push: `Publish to ${remote}`,
    track: null,
  }
}

// What Enter in the publish form presses: "push", "track" or nothing.
export const publishEnter = (advice) => (advice?.push ? 'push' : advice?.track ? 'track' : null)

// ---- clean-up ----

export const cleanupTicks = (plan) => new Set(plan.candidates.filter((c) => !(c.unique > 0)).map((c) => c.name))
// "checked", "mixed" or "clear" for an all-box over `n` rows with `k` ticked.
export const allBox = (k, n) => (n > 0 && k === n ? 'checked' : k > 0 ? 'mixed' : 'clear')
export const cleanupButton = (k) => (k === 1 ? 'Delete 1 branch' : `Delete ${k} branches`)
export const neverTouched = (kept) =>
  kept.length ? ` Never touched: ${kept.map((k) => `${k.name} (${k.reason})`).join(', ')}. ` : ''

// ---- create ----

const FULL_ID = /^[0-9a-f]{40}$/i
// "HEAD (main)", a short id or the ref name, with " · {summary}" when the commit is loaded.
export function startLabel(start, snapshot, rows) {
  let label
  let row
  if (start === 'HEAD') {
    const headId = snapshot?.head ?? ''
    label = `HEAD (${(!snapshot?.detached && snapshot?.currentBranch) || id7(headId)})`
    row = rows?.find((r) => r.id === headId)
  } else if (FULL_ID.test(start)) {
    label = id7(start)
    row = rows?.find((r) => r.id === start)
  } else {
    label = start
    row = rows?.find((r) => r.refs?.some((l) => l.name === start))
  }
  return row ? `${label} · ${row.summary}` : label
}

export const createdTagNote = (name, message) => `Created tag ${name}${(message ?? '').trim() ? ' (annotated)' : ''}.`
export function createdBranchNote(name, checkout, switched) {
  if (!checkout) return `Created branch ${name}.`
  return switched ? `Created branch ${name} and switched to it.` : `Created branch ${name}, but stayed where you were.`
}

// ---- worktree ----

// The default folder: .worktrees/{branch, "/" and "\" as "-"} inside the main folder.
// Always joined with "/": on Linux a "\" is just a character of a file name.
export function worktreeFolder(mainPath, branch) {
  const main = String(mainPath ?? '').replace(/\/+$/, '')
  const leaf = branch ? branch.replace(/[/\\]/g, '-') : '<branch>'
  return `${main}/.worktrees/${leaf}`
}

export function sizeText(entry) {
  if (entry.isDir || entry.size == null) return 'folder'
  return entry.size < 1024 ? `${entry.size} B` : `${Math.round(entry.size / 1024)} KB`
}

export const firstCopies = (entries) => entries.filter((e) => !e.isDir && e.path.startsWith('.env')).map((e) => e.path)

// {mode, start, existing}: how the dialog opens.
export function worktreeStart(branches, branch, at) {
  const mode = at || !branches.length ? 'new' : 'existing'
  const existing = branches.includes(branch) ? branch : (branches[0] ?? null)
  return { mode, start: at || 'HEAD', existing }
}

// ---- align submodules ----

// The name of a commit among `choices`: its first tag, else its short id.
export function commitName(id, choices) {
  if (!id) return 'nothing'
  const c = (choices ?? []).find((x) => x.id === id)
  return c?.tags?.[0] ?? id7(id)
}

export const rowChanged = (row) => !!row.chosen && row.chosen !== row.recorded
export const rowTag = (row, topTag) => (rowChanged(row) ? ((row.tag || topTag) ?? '').trim() : '')
const rowPushTag = (row, topTag) => rowTag(row, topTag) !== '' && row.pushTag !== false

// rows: {path, depth, recorded, chosen, tag, pushTag, changes, choices}.
export function alignMessage(topTag, rows) {
  const top = (topTag ?? '').trim()
  const lines = rows.map((r) => {
    const indent = '  '.repeat(Math.max(0, (r.depth ?? 1) - 1))
    if (!rowChanged(r)) return `${indent}${r.path}: unchanged`
    const tag = rowTag(r, top)
    return `${indent}${r.path}: ${commitName(r.recorded, r.choices)} → ${commitName(r.chosen, r.choices)}${tag ? ` (tag ${tag})` : ''}`
  })
  return [top ? `Align submodules for ${top}` : 'Align submodules', '', ...lines].join('\n')
}

// Why the plan cannot go yet, or null.
export function alignRefusal({ identity, rows, onNewBranch, newBranch }) {
  if (!identity?.name || !identity?.email)
    return 'Set a name and email on the profile first: the commits are made as it.'
  const dirty = rows.find((r) => r.changes)
  if (dirty) return `${dirty.path} has changes of its own: commit, stash or discard them in it first.`
  if (onNewBranch && !(newBranch ?? '').trim()) return 'Name the new branch.'
  if (!rows.some(rowChanged)) return 'Pick a commit for at least one submodule.'
  return null
}

export function alignPlan({ identity, rows, onNewBranch, newBranch, tag, pushTag, message, push }) {
  const top = (tag ?? '').trim()
  return {
    newBranch: onNewBranch ? newBranch.trim() : null,
    tag: top || null,
    pushTag: !!pushTag,
    items: rows.map((r) => {
      const t = rowTag(r, top)
      return { path: r.path, commit: rowChanged(r) ? r.chosen : null, tag: t || null, pushTag: rowPushTag(r, top) }
    }),
    message,
    push: !!push,
    authorName: identity?.name ?? '',
    authorEmail: identity?.email ?? '',
  }
}

// "today", "yesterday" or "{n} days ago" for unix seconds `time` at `now`.
export function whenText(time, now) {
  const days = Math.floor((now - time) / 86400)
  return days < 1 ? 'today' : days === 1 ? 'yesterday' : `${days} days ago`
}
