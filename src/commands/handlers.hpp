#pragma once
// The handler of every command the page can send, one per name, grouped by the
// file that defines it. The table (commands/table/table.cpp) lists them.
#include "lib/dispatcher.hpp"

namespace commands::handlers {

// app_commands.cpp
Answer app_info(Context& c, const Args& a);
Answer pick_repository_folder(Context& c, const Args& a);
Answer toggle_devtools(Context& c, const Args& a);
Answer read_text_file(Context& c, const Args& a);
Answer write_text_file(Context& c, const Args& a);
Answer reset_app_state(Context& c, const Args& a);
Answer memory_report(Context& c, const Args& a);
Answer init_fixture_repos(Context& c, const Args& a);

// library_commands.cpp
Answer get_library(Context& c, const Args& a);
Answer create_profile(Context& c, const Args& a);
Answer update_profile(Context& c, const Args& a);
Answer delete_profile(Context& c, const Args& a);
Answer create_project(Context& c, const Args& a);
Answer rename_project(Context& c, const Args& a);
Answer delete_project(Context& c, const Args& a);
Answer move_project(Context& c, const Args& a);
Answer add_repository(Context& c, const Args& a);
Answer move_repository(Context& c, const Args& a);
Answer remove_repository(Context& c, const Args& a);
Answer trust_folder(Context& c, const Args& a);
Answer set_merge_commit(Context& c, const Args& a);
Answer set_project_auth(Context& c, const Args& a);
Answer set_repository_auth(Context& c, const Args& a);

// lfs_commands.cpp
Answer lfs_locks(Context& c, const Args& a);

// activity_commands.cpp
Answer log_append(Context& c, const Args& a);
Answer log_read(Context& c, const Args& a);
Answer log_clear(Context& c, const Args& a);
Answer log_days(Context& c, const Args& a);
Answer set_log_days(Context& c, const Args& a);

// practice_commands.cpp
Answer build_practice_repository(Context& c, const Args& a);
Answer practice_status(Context& c, const Args& a);

// snapshot_commands.cpp
Answer open_repository(Context& c, const Args& a);
Answer list_stashes(Context& c, const Args& a);

// log_commands.cpp
Answer commit_log(Context& c, const Args& a);

// diff_commands.cpp
Answer file_diff(Context& c, const Args& a);
Answer working_file_diff(Context& c, const Args& a);
Answer working_changes(Context& c, const Args& a);
Answer commit_detail(Context& c, const Args& a);
Answer commit_context(Context& c, const Args& a);

// status_commands.cpp
Answer list_submodules(Context& c, const Args& a);
Answer submodule_commits(Context& c, const Args& a);
Answer repo_status(Context& c, const Args& a);

// lfs_commands.cpp
Answer lfs_status(Context& c, const Args& a);
Answer merge_preview(Context& c, const Args& a);
Answer reset_preview(Context& c, const Args& a);
Answer branch_unique_commits(Context& c, const Args& a);

// jobs_commands.cpp
Answer answer_job_question(Context& c, const Args& a);
Answer adopt_agent_job(Context& c, const Args& a);

// remote_job_commands.cpp
Answer start_fetch_job(Context& c, const Args& a);
Answer start_check_job(Context& c, const Args& a);

// sync_job_commands.cpp
Answer start_clone_job(Context& c, const Args& a);
Answer start_pull_job(Context& c, const Args& a);
Answer start_pull_all_job(Context& c, const Args& a);
Answer start_lfs_pull_job(Context& c, const Args& a);
Answer start_lfs_lock_job(Context& c, const Args& a);
Answer start_update_submodules_job(Context& c, const Args& a);
Answer start_push_job(Context& c, const Args& a);
Answer start_push_tag_job(Context& c, const Args& a);
Answer start_delete_remote_job(Context& c, const Args& a);
Answer start_align_job(Context& c, const Args& a);
Answer clone_destination(Context& c, const Args& a);

// branch_commands.cpp
Answer checkout(Context& c, const Args& a);
Answer create_branch(Context& c, const Args& a);
Answer rename_branch(Context& c, const Args& a);
Answer delete_branch(Context& c, const Args& a);
Answer track_branch(Context& c, const Args& a);
Answer untrack_branch(Context& c, const Args& a);
Answer create_tag(Context& c, const Args& a);
Answer delete_tag(Context& c, const Args& a);

// commit_commands.cpp
Answer create_commit(Context& c, const Args& a);

// stage_commands.cpp
Answer stage_paths(Context& c, const Args& a);
Answer unstage_paths(Context& c, const Args& a);

// ignore_commands.cpp
Answer ignore_pattern(Context& c, const Args& a);

// merge_commands.cpp
Answer merge_into(Context& c, const Args& a);
Answer abort_merge(Context& c, const Args& a);
Answer cherry_pick(Context& c, const Args& a);
Answer revert_commit(Context& c, const Args& a);
Answer reset(Context& c, const Args& a);
Answer undo_commit(Context& c, const Args& a);

// settings_commands.cpp
Answer set_git_settings(Context& c, const Args& a);
Answer import_git_config_preview(Context& c, const Args& a);
Answer generated_git_config(Context& c, const Args& a);
Answer repository_own_config(Context& c, const Args& a);

// stash_commands.cpp
Answer stash_save(Context& c, const Args& a);
Answer stash_apply(Context& c, const Args& a);
Answer stash_drop(Context& c, const Args& a);
Answer stash_drop_many(Context& c, const Args& a);

// discard_commands.cpp
Answer discard_changes(Context& c, const Args& a);
Answer discard_unstaged(Context& c, const Args& a);

// host_key_commands.cpp
Answer known_hosts(Context& c, const Args& a);
Answer remove_known_host(Context& c, const Args& a);
Answer set_host_published_keys(Context& c, const Args& a);
Answer set_confirm_host_keys_over_https(Context& c, const Args& a);
Answer check_host_published_keys(Context& c, const Args& a);

// kept_commands.cpp
Answer list_kept(Context& c, const Args& a);
Answer restore_kept(Context& c, const Args& a);
Answer drop_kept(Context& c, const Args& a);
Answer drop_kept_many(Context& c, const Args& a);

// cleanup_commands.cpp
Answer cleanup_plan(Context& c, const Args& a);
Answer delete_branches(Context& c, const Args& a);

// worktree_commands.cpp
Answer add_worktree(Context& c, const Args& a);
Answer remove_worktree(Context& c, const Args& a);
Answer worktree_ignored_entries(Context& c, const Args& a);

// conflict_commands.cpp
Answer conflict_file(Context& c, const Args& a);
Answer take_conflict_side(Context& c, const Args& a);
Answer resolve_conflict(Context& c, const Args& a);
Answer save_conflict_result(Context& c, const Args& a);

// fleet_commands.cpp
Answer fleet_status(Context& c, const Args& a);
Answer fleet_join(Context& c, const Args& a);
Answer fleet_leave(Context& c, const Args& a);

}  // namespace commands::handlers
