// Library commands and the page form of the library.
import { invoke } from '../native.js'

const or = (v, d) => (v === undefined ? d : v)

export function mapLibrary(l) {
  return {
    profiles: (l?.profiles ?? []).map((p) => ({
      id: p.id,
      name: p.name,
      color: p.color,
      sshKeyPath: p.ssh_key_path,
      useAgent: p.use_agent,
      authorName: or(p.author_name, null),
      authorEmail: or(p.author_email, null),
      alwaysMergeCommit: or(p.always_merge_commit, false),
      git: or(p.git, {}),
    })),
    projects: (l?.projects ?? []).map((p) => ({
      id: p.id,
      profileId: p.profile_id,
      name: p.name,
      sshKeyPath: or(p.ssh_key_path, null),
      useAgent: or(p.use_agent, null),
      alwaysMergeCommit: or(p.always_merge_commit, null),
      git: or(p.git, {}),
    })),
    repos: (l?.repos ?? []).map((r) => ({
      id: r.id,
      profileId: r.profile_id,
      projectId: r.project_id,
      name: r.name,
      path: r.path,
      sshKeyPath: or(r.ssh_key_path, null),
      useAgent: or(r.use_agent, null),
      alwaysMergeCommit: or(r.always_merge_commit, null),
      git: or(r.git, {}),
    })),
    git: or(l?.git, {}),
  }
}

export async function getLibrary() {
  return mapLibrary(await invoke('get_library'))
}
