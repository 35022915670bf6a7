// The repository library: profiles, projects, repositories and the Git
// settings of each level. Every change answers the whole library.
import { invoke } from '../native.js'
import { repoCall } from './dispatch.js'
import { mapLibrary, mapPracticeBuilt, mapPracticeStatus } from './mapping.js'

const lib = async (name, args) => mapLibrary(await invoke(name, args))

export const getLibrary = () => lib('get_library')
export const createProfile = (name, color) => lib('create_profile', { name, color })

export function updateProfile(profile) {
  return lib('update_profile', {
    profileId: profile.id,
    name: profile.name,
    color: profile.color,
    sshKeyPath: profile.sshKeyPath ?? null,
    useAgent: profile.useAgent ?? false,
    authorName: profile.authorName ?? null,
    authorEmail: profile.authorEmail ?? null,
    alwaysMergeCommit: profile.alwaysMergeCommit ?? null,
  })
}

export const deleteProfile = (profileId) => lib('delete_profile', { profileId })
export const createProject = (profileId, name) => lib('create_project', { profileId, name })
export const renameProject = (projectId, name) => lib('rename_project', { projectId, name })
export const deleteProject = (projectId) => lib('delete_project', { projectId })
export const moveProject = (projectId, profileId) => lib('move_project', { projectId, profileId })
export const addRepository = (profileId, projectId, path) =>
  lib('add_repository', { profileId, projectId: projectId ?? null, path })
export const removeRepository = (repoId) => lib('remove_repository', { repoId })
export const moveRepository = (repoId, profileId, projectId) =>
  lib('move_repository', { repoId, profileId, projectId: projectId ?? null })
export const setProjectAuth = (projectId, sshKeyPath, useAgent) =>
  lib('set_project_auth', { projectId, sshKeyPath: sshKeyPath ?? null, useAgent: useAgent ?? null })
export const setRepositoryAuth = (repoId, sshKeyPath, useAgent) =>
  lib('set_repository_auth', { repoId, sshKeyPath: sshKeyPath ?? null, useAgent: useAgent ?? null })
export const setMergeCommit = (kind, id, value) => lib('set_merge_commit', { kind, id, value: value ?? null })
export const trustFolder = (path) => lib('trust_folder', { path })
export const setGitSettings = (kind, id, settings) => lib('set_git_settings', { kind, id: id ?? null, settings })

// The native folder dialog: the chosen folder, or null when cancelled.
export const pickRepositoryFolder = () => repoCall('pick_repository_folder', {})

export async function practiceStatus() {
  return mapPracticeStatus(await invoke('practice_status'))
}

export async function buildPracticeRepository() {
  return mapPracticeBuilt(await invoke('build_practice_repository'))
}

export const generatedGitConfig = (repoId = null) => invoke('generated_git_config', { repoId })
export const importGitConfigPreview = () => invoke('import_git_config_preview')
