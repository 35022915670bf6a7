// The library store: the profiles, projects and repositories as the native
// side last answered them, and the rules by which a repository inherits its
// SSH key choice, merge default, identity and Git settings.
import { computed, shallowReactive } from 'vue'
import { api as modules } from '../api/index.js'

const api = modules.library

function emptyLibrary() {
  return { profiles: [], projects: [], repos: [], git: {} }
}

// One node per profile in library order: its projects with their
// repositories, then its repositories outside any project.
export function libraryTree(library) {
  return library.profiles.map((profile) => ({
    profile,
    projects: library.projects
      .filter((p) => p.profileId === profile.id)
      .map((project) => ({ project, repos: library.repos.filter((r) => r.projectId === project.id) })),
    repos: library.repos.filter((r) => r.profileId === profile.id && r.projectId === null),
  }))
}

const findIn = (items, id) => items.find((x) => x.id === id) ?? null

export function placeIn(library, repo) {
  const profile = findIn(library.profiles, repo.profileId)
  const project = repo.projectId === null ? null : findIn(library.projects, repo.projectId)
  return { profile, project: project ? project.name : null }
}

// The SSH key choice a repository's jobs use, and the level it comes from.
export function authIn(library, repo) {
  if (repo.sshKeyPath !== null || repo.useAgent !== null) {
    return { sshKeyPath: repo.sshKeyPath, useAgent: repo.useAgent ?? false, source: 'repo' }
  }
  const project = repo.projectId === null ? null : findIn(library.projects, repo.projectId)
  if (project && (project.sshKeyPath !== null || project.useAgent !== null)) {
    return { sshKeyPath: project.sshKeyPath, useAgent: project.useAgent ?? false, source: 'project' }
  }
  const profile = findIn(library.profiles, repo.profileId)
  return { sshKeyPath: profile?.sshKeyPath ?? null, useAgent: profile?.useAgent ?? false, source: 'profile' }
}

export function mergeDefaultIn(library, repo) {
  if (repo.alwaysMergeCommit !== null) return { value: repo.alwaysMergeCommit, source: 'repo' }
  const project = repo.projectId === null ? null : findIn(library.projects, repo.projectId)
  if (project && project.alwaysMergeCommit !== null) return { value: project.alwaysMergeCommit, source: 'project' }
  const profile = findIn(library.profiles, repo.profileId)
  return { value: profile?.alwaysMergeCommit ?? false, source: 'profile' }
}

export function identityIn(library, repo) {
  const profile = findIn(library.profiles, repo.profileId)
  if (!profile || !profile.authorName || !profile.authorEmail) return null
  return { name: profile.authorName, email: profile.authorEmail }
}

function isWindows() {
  return /Windows/i.test(globalThis.navigator?.userAgent ?? '')
}

// The levels a Git settings level inherits from, outermost first, each {label, settings}.
// `profileId` names the profile of a level not yet in the library.
export function levelChainIn(library, kind, id, profileId = null) {
  const chain = [{ label: 'Tavrin’s default', settings: isWindows() ? { values: { autocrlf: 'true' } } : {} }]
  if (kind === 'tavrin') return chain
  chain.push({ label: 'Tavrin', settings: library.git })
  let project = null
  let profile = null
  if (kind === 'profile') {
    return chain
  } else if (kind === 'project') {
    project = findIn(library.projects, id)
    profile = findIn(library.profiles, project?.profileId ?? profileId)
    project = null
  } else if (kind === 'repo') {
    const repo = findIn(library.repos, id)
    project = repo && repo.projectId !== null ? findIn(library.projects, repo.projectId) : null
    profile = findIn(library.profiles, repo?.profileId ?? project?.profileId ?? profileId)
  }
  if (profile) chain.push({ label: 'the profile ' + profile.name, settings: profile.git })
  if (project) chain.push({ label: 'the project ' + project.name, settings: project.git })
  return chain
}

let store = null

export function useLibrary() {
  if (store) return store
  // Replaced whole by every answer, never patched: shallow is enough.
  const state = shallowReactive({ library: emptyLibrary(), loaded: false })
  const tree = computed(() => libraryTree(state.library))
  const take = (library) => {
    state.library = library
    state.loaded = true
    return library
  }
  const change =
    (fn) =>
    async (...args) =>
      take(await fn(...args))

  store = {
    get library() {
      return state.library
    },
    get loaded() {
      return state.loaded
    },
    get tree() {
      return tree.value
    },
    load: change(api.getLibrary),
    findRepo: (id) => findIn(state.library.repos, id),
    createProfile: change(api.createProfile),
    updateProfile: change(api.updateProfile),
    deleteProfile: change(api.deleteProfile),
    createProject: change(api.createProject),
    renameProject: change(api.renameProject),
    deleteProject: change(api.deleteProject),
    addRepository: change(api.addRepository),
    removeRepository: change(api.removeRepository),
    setProjectAuth: change(api.setProjectAuth),
    setRepositoryAuth: change(api.setRepositoryAuth),
    setMergeCommit: change(api.setMergeCommit),
    moveRepository: change(api.moveRepository),
    moveProject: change(api.moveProject),
    setGitSettings: change(api.setGitSettings),
    trustFolder: change(api.trustFolder),
    async buildPractice() {
      const built = await api.buildPracticeRepository()
      take(built.library)
      return built.repoId
    },
    placeOf: (repo) => placeIn(state.library, repo),
    authOf: (repo) => authIn(state.library, repo),
    mergeDefaultOf: (repo) => mergeDefaultIn(state.library, repo),
    identityOf: (repo) => identityIn(state.library, repo),
    levelChain: (kind, id, profileId = null) => levelChainIn(state.library, kind, id, profileId),
  }
  return store
}
