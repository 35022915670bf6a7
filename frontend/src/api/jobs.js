// Starts of background jobs, answers to their questions, and the adoption of
// an agent's job. Each start answers the job id; the job reports through
// "job-event" (see the jobs store).
import { listen } from '../native.js'
import { repoCall } from './dispatch.js'
import { mapAgentJob, mapJobEventPayload } from './mapping.js'

// The repository's effective SSH key choice as the start commands take it.
function auth(choice) {
  return { sshKeyPath: choice?.sshKeyPath ?? null, useAgent: choice?.useAgent ?? false }
}

export const startFetchJob = (repoPath, choice) => repoCall('start_fetch_job', { repoPath, ...auth(choice) })

export const startCheckJob = (repoPath, remote, choice) =>
  repoCall('start_check_job', { repoPath, remote: remote ?? null, ...auth(choice) })

export const startPullJob = (repoPath, branch, choice) =>
  repoCall('start_pull_job', { repoPath, branch, ...auth(choice) })

export const startPullAllJob = (repoPath, choice) => repoCall('start_pull_all_job', { repoPath, ...auth(choice) })

export function startPushJob(repoPath, { branch, remote, remoteBranch, setUpstream }, choice) {
  return repoCall('start_push_job', { repoPath, branch, remote, remoteBranch, setUpstream, ...auth(choice) })
}

export const startPushTagJob = (repoPath, tag, remote, choice) =>
  repoCall('start_push_tag_job', { repoPath, tag, remote, ...auth(choice) })

export function startDeleteRemoteJob(repoPath, { remote, kind, name }, choice) {
  return repoCall('start_delete_remote_job', { repoPath, remote, kind, name, ...auth(choice) })
}

export const startCloneJob = (url, dest, submodules, choice) =>
  repoCall('start_clone_job', { url, dest, submodules, ...auth(choice) })

export const startUpdateSubmodulesJob = (repoPath, paths, choice) =>
  repoCall('start_update_submodules_job', { repoPath, paths, ...auth(choice) })

export function startAlignJob(repoPath, plan, choice) {
  const sent = {
    new_branch: plan.newBranch,
    tag: plan.tag,
    push_tag: plan.pushTag,
    items: (plan.items ?? []).map((i) => ({ path: i.path, commit: i.commit, tag: i.tag, push_tag: i.pushTag })),
    message: plan.message,
    push: plan.push,
    author_name: plan.authorName,
    author_email: plan.authorEmail,
  }
  return repoCall('start_align_job', { repoPath, plan: sent, ...auth(choice) })
}

export const startLfsPullJob = (repoPath, choice) => repoCall('start_lfs_pull_job', { repoPath, ...auth(choice) })

export const startLfsLockJob = (repoPath, action, choice) =>
  repoCall('start_lfs_lock_job', { repoPath, action, ...auth(choice) })

export const cloneDestination = (profileId, url) => repoCall('clone_destination', { profileId, url })

export const answerJobQuestion = (jobId, answer) => repoCall('answer_job_question', { jobId, answer })

export const adoptAgentJob = (jobId) => repoCall('adopt_agent_job', { jobId })

// Every "job-event", as {jobId, event}; answers the function that stops listening.
export function onJobEvent(fn) {
  return listen('job-event', (e) => fn(mapJobEventPayload(e.payload)))
}

// Every "agent-job", as {jobId, repoId, kind}; answers the function that stops listening.
export function onAgentJob(fn) {
  return listen('agent-job', (e) => fn(mapAgentJob(e.payload)))
}
