// What the Library screen derives from the library and the jobs store: which
// repositories need attention, the filtered tree, the titles, the status
// chips, the rows of Pull all, the valid drops, the worktree names and the
// rows a first frame draws.

export const SWATCHES = Object.freeze([
  '#89b4fa',
  '#a6e3a1',
  '#f9e2af',
  '#fab387',
  '#f38ba8',
  '#cba6f7',
  '#94e2d5',
  '#f5c2e7',
])

const count = (n, one, many) => `${n} ${n === 1 ? one : many}`

export function needsAttention(s) {
  if (!s) return false
  if (s.statusError) return true
  if (s.lastFetch?.error) return true
  const st = s.status
  if (!st) return false
  return st.changedFiles > 0 || st.ahead > 0 || st.behind > 0 || st.unpushedBranches > 0 || st.submodulesOut > 0
}

// A scope whose profile or project no longer exists acts as "all".
export function effectiveScope(library, scope) {
  if (scope?.kind === 'profile' && library.profiles.some((p) => p.id === scope.id)) return scope
  if (scope?.kind === 'project' && library.projects.some((p) => p.id === scope.id)) return scope
  if (scope?.kind === 'attention') return scope
  return { kind: 'all' }
}

export function filterTree(tree, library, scope, search, stateOf) {
  const sc = effectiveScope(library, scope)
  const text = String(search ?? '')
    .trim()
    .toLowerCase()
  const filtering = sc.kind === 'attention' || text !== ''
  const passes = (repo) => {
    if (sc.kind === 'attention' && !needsAttention(stateOf(repo.id))) return false
    if (text === '') return true
    const branch = stateOf(repo.id)?.status?.currentBranch ?? ''
    return [repo.name, repo.path, branch].some((v) =>
      String(v ?? '')
        .toLowerCase()
        .includes(text),
    )
  }
  const scopedProject = sc.kind === 'project' ? library.projects.find((p) => p.id === sc.id) : null
  const out = []
  for (const node of tree) {
    if (sc.kind === 'profile' && node.profile.id !== sc.id) continue
    if (scopedProject && node.profile.id !== scopedProject.profileId) continue
    let projects = node.projects
      .filter((p) => !scopedProject || p.project.id === scopedProject.id)
      .map((p) => ({ project: p.project, repos: p.repos.filter(passes) }))
    if (filtering) projects = projects.filter((p) => p.repos.length > 0)
    const repos = scopedProject ? [] : node.repos.filter(passes)
    if (!filtering || projects.length > 0 || repos.length > 0) out.push({ profile: node.profile, projects, repos })
  }
  return out
}

export const nodeRepos = (node) => [...node.projects.flatMap((p) => p.repos), ...node.repos]
export const shownRepos = (nodes) => nodes.flatMap(nodeRepos)

export function scopeTitle(library, scope) {
  const sc = effectiveScope(library, scope)
  if (sc.kind === 'attention') return 'Needs attention'
  if (sc.kind === 'profile') return library.profiles.find((p) => p.id === sc.id)?.name || 'Profile'
  if (sc.kind === 'project') {
    const project = library.projects.find((p) => p.id === sc.id)
    const profile = library.profiles.find((p) => p.id === project.profileId)
    return `${profile?.name ?? ''} › ${project.name}`
  }
  return 'All repositories'
}

export function avatarLetter(name) {
  const t = String(name ?? '').trim()
  return t === '' ? '?' : [...t][0].toUpperCase()
}

// "SSH agent", the key path, or "no key set".
export function keyChoiceText(sshKeyPath, useAgent) {
  if (useAgent) return 'SSH agent'
  return sshKeyPath || 'no key set'
}

// The auth chip of a project or repository with its own key choice, or null.
export function authChip(item) {
  if (item.sshKeyPath === null && item.useAgent === null) return null
  if (item.useAgent) return { text: 'agent', tip: 'Uses your SSH agent' }
  return { text: 'own key', tip: `Uses ${item.sshKeyPath || 'no key'}` }
}

// The chips of one repository (`single`) or of a group, each {id, text, tone, tip}.
export function statusChips(repos, stateOf, single) {
  const chips = []
  const states = repos.map((r) => ({ repo: r, s: stateOf(r.id) }))
  const fetching = states.filter((x) => x.s.fetching)
  const fetched = states.filter((x) => x.s.lastFetch)
  const failed = fetched.filter((x) => x.s.lastFetch.error).map((x) => `${x.repo.name}: ${x.s.lastFetch.error}`)
  let commits = 0
  const moved = []
  for (const x of fetched) {
    const sum = x.s.lastFetch.summary
    if (!sum) continue
    commits += sum.newCommits ?? 0
    for (const ref of sum.newRefs ?? []) moved.push(`new ${ref}`)
    for (const ref of sum.updatedRefs ?? []) moved.push(`moved ${ref}`)
  }
  if (fetching.length > 0) {
    const tip = fetching.at(-1).s.progress ?? ''
    chips.push({
      id: 'fetch',
      text: single || fetching.length === 1 ? 'fetching…' : `fetching ${fetching.length}…`,
      tone: 'busy',
      tip,
    })
  } else if (fetched.length > 0) {
    const lines = [...failed, ...moved]
    const tip = lines.length ? lines.join('\n') : 'Nothing new on the remote'
    if (single && failed.length > 0) {
      chips.push({ id: 'fetch', text: 'fetch failed', tone: 'bad', tip })
    } else {
      let text =
        commits > 0 ? '+' + count(commits, 'new commit', 'new commits') : moved.length > 0 ? 'refs moved' : 'up to date'
      if (failed.length > 0) text += ` · ${failed.length} failed`
      const tone = failed.length > 0 ? 'bad' : commits > 0 ? 'news' : 'quiet'
      chips.push({ id: 'fetch', text, tone, tip })
    }
  }
  const unreadable = states.filter((x) => x.s.statusError)
  if (unreadable.length > 0) {
    chips.push({
      id: 'unreadable',
      text: single ? 'unreadable' : `${unreadable.length} unreadable`,
      tone: 'bad',
      tip: unreadable.map((x) => `${x.repo.name}: ${x.s.statusError}`).join('\n'),
    })
  }
  const read = states.filter((x) => x.s.status).map((x) => x.s.status)
  const sum = (f) => read.reduce((n, st) => n + (st[f] ?? 0), 0)
  // A plain count chip, shown only when there is something to count.
  const plain = (id, n, text, tip, icon) => {
    if (n > 0) chips.push({ id, ...(icon && { icon }), text, tone: 'plain', tip })
  }
  const changed = single ? sum('changedFiles') : read.filter((st) => st.changedFiles > 0).length
  const changedTip = single
    ? count(changed, 'uncommitted change', 'uncommitted changes')
    : `${count(changed, 'repository', 'repositories')} with uncommitted changes`
  plain('changes', changed, String(changed), changedTip, 'pencil')
  const ahead = sum('ahead')
  plain('ahead', ahead, `↑${ahead}`, `${count(ahead, 'commit', 'commits')} to push on the checked-out branch`)
  const behind = sum('behind')
  plain('behind', behind, `↓${behind}`, `${count(behind, 'commit', 'commits')} to pull, as of the last fetch`)
  const unpushed = sum('unpushedBranches')
  plain(
    'unpushed',
    unpushed,
    String(unpushed),
    `${count(unpushed, 'branch', 'branches')} with unpushed commits`,
    'branch',
  )
  const subs = sum('submodulesOut')
  const subsTip = `${count(subs, 'submodule', 'submodules')} out of sync: moved, changed inside or not set up`
  plain('submodules', subs, String(subs), subsTip, 'stack')
  return chips
}

// The newest activity of the group in seconds, or null.
export function newestActivity(repos, stateOf) {
  let newest = null
  for (const r of repos) {
    const t = stateOf(r.id).status?.lastActivity ?? null
    if (t !== null && (newest === null || t > newest)) newest = t
  }
  return newest
}

// One row of Pull all per shown repository: {repo, branch, pickable, note}.
export function pullRows(repos, stateOf) {
  return repos.map((repo) => {
    const s = stateOf(repo.id)
    const row = (pickable, note, branch = null) => ({ repo, branch, pickable, note })
    if (s.fetching || s.checking || s.syncing) return row(false, 'busy: a fetch, push or pull is running')
    const st = s.status
    if (!st) return row(false, "couldn't be read")
    const branch = st.currentBranch
    if (!branch) return row(false, 'detached HEAD: no branch to pull')
    if (!st.upstream) return row(false, `${branch} doesn't track anything`)
    if (st.ahead > 0 && st.behind > 0) {
      return row(false, `diverged from ${st.upstream} (${st.ahead} here, ${st.behind} there): needs a merge`, branch)
    }
    let note = `${branch}: `
    if (st.behind > 0) note += `${st.behind} behind ${st.upstream}`
    else if (st.ahead > 0) note += `${st.ahead} ahead of ${st.upstream}`
    else note += `up to date with ${st.upstream} as last fetched`
    if (st.changedFiles > 0) {
      note += `; ${count(st.changedFiles, 'uncommitted file', 'uncommitted files')}, kept unless the pull would overwrite them`
    }
    return row(true, note, branch)
  })
}

// What a ticked Pull all row shows once the pulls started.
export function pullResult(state, waiting, startedAt) {
  const sync = state.lastSync
  if (sync && sync.at >= startedAt) return { text: sync.error ?? sync.message ?? '', error: !!sync.error }
  if (waiting) return { text: 'Waiting for the answer below…', error: false }
  return { text: state.progress || 'Waiting…', error: false }
}

// A drag {kind "repo"|"project", profileId, projectId} onto a target {profileId, projectId}.
export function validDrop(drag, target) {
  if (!drag || !target) return false
  if (drag.kind === 'project') return target.projectId === null && target.profileId !== drag.profileId
  if (drag.kind === 'repo')
    return target.profileId !== drag.profileId || (target.projectId ?? null) !== (drag.projectId ?? null)
  return false
}

// The last component of the path, else the worktree name, else the path.
export function worktreeName(wt) {
  const last = String(wt.path ?? '')
    .split(/[/\\]/)
    .filter((p) => p !== '')
    .at(-1)
  return last || wt.name || wt.path
}

export const linkedWorktrees = (status) => (status?.worktrees ?? []).filter((w) => !w.isMain)

export const errorNotOwned = (text) =>
  String(text ?? '')
    .toLowerCase()
    .includes('not owned by current user')

// The least height of the list's rows (its heads, repositories and worktrees)
// and of its "No repositories yet" lines, in page pixels.
export const ROW_PX = 28
export const NONE_PX = 20

// The ids of the repositories whose rows start within `room` page pixels of
// the list's top when every row takes its least height: all a first frame of
// a list that starts scrolled to its top can show; null when that is every
// repository the list draws. Heads are always drawn; `collapsed` holds the
// folded profiles and projects.
export function repositoriesInView(nodes, collapsed, room) {
  const ids = new Set()
  let y = 0
  let cut = false
  const take = (repos) => {
    for (const r of repos) {
      if (y >= room) {
        cut = true
        return
      }
      ids.add(r.id)
      y += ROW_PX
    }
  }
  for (const node of nodes) {
    y += ROW_PX
    if (collapsed.has(node.profile.id)) continue
    for (const p of node.projects) {
      y += ROW_PX
      if (collapsed.has(p.project.id)) continue
      if (p.repos.length === 0) y += NONE_PX
      take(p.repos)
    }
    take(node.repos)
    if (node.projects.length === 0 && node.repos.length === 0) y += NONE_PX
  }
  return cut ? ids : null
}
