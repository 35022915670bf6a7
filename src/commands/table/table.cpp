#include "commands/table/table.hpp"

#include "commands/handlers.hpp"

namespace commands {

namespace {

// Every command the page can send: its name, where it runs (main: on the
// window's thread, answered at once; task: on the async run time) and its
// handler. A new command is one row here and its handler in commands/.
std::vector<Command> all_commands() {
  return {
      // app_commands.cpp
      {"app_info", Kind::main, handlers::app_info},
      {"pick_repository_folder", Kind::task, handlers::pick_repository_folder},
      {"toggle_devtools", Kind::main, handlers::toggle_devtools},
      {"read_text_file", Kind::main, handlers::read_text_file},
      {"write_text_file", Kind::main, handlers::write_text_file},
      {"reset_app_state", Kind::main, handlers::reset_app_state},
      {"memory_report", Kind::main, handlers::memory_report},
      {"init_fixture_repos", Kind::main, handlers::init_fixture_repos},
      // library_commands.cpp
      {"get_library", Kind::main, handlers::get_library},
      {"create_profile", Kind::main, handlers::create_profile},
      {"update_profile", Kind::main, handlers::update_profile},
      {"delete_profile", Kind::main, handlers::delete_profile},
      {"create_project", Kind::main, handlers::create_project},
      {"rename_project", Kind::main, handlers::rename_project},
      {"delete_project", Kind::main, handlers::delete_project},
      {"move_project", Kind::main, handlers::move_project},
      {"add_repository", Kind::main, handlers::add_repository},
      {"move_repository", Kind::main, handlers::move_repository},
      {"remove_repository", Kind::main, handlers::remove_repository},
      {"trust_folder", Kind::main, handlers::trust_folder},
      {"set_merge_commit", Kind::main, handlers::set_merge_commit},
      {"set_project_auth", Kind::main, handlers::set_project_auth},
      {"set_repository_auth", Kind::main, handlers::set_repository_auth},
      // practice_commands.cpp
      {"build_practice_repository", Kind::task, handlers::build_practice_repository},
      {"practice_status", Kind::main, handlers::practice_status},
      // snapshot_commands.cpp
      {"open_repository", Kind::task, handlers::open_repository},
      {"lfs_locks", Kind::task, handlers::lfs_locks},
      {"list_stashes", Kind::task, handlers::list_stashes},
      // log_commands.cpp
      {"commit_log", Kind::task, handlers::commit_log},
      // diff_commands.cpp
      {"file_diff", Kind::task, handlers::file_diff},
      {"working_file_diff", Kind::task, handlers::working_file_diff},
      {"working_changes", Kind::task, handlers::working_changes},
      {"commit_detail", Kind::task, handlers::commit_detail},
      {"commit_context", Kind::task, handlers::commit_context},
      // status_commands.cpp
      {"list_submodules", Kind::task, handlers::list_submodules},
      {"submodule_commits", Kind::task, handlers::submodule_commits},
      {"repo_status", Kind::task, handlers::repo_status},
      {"lfs_status", Kind::task, handlers::lfs_status},
      {"merge_preview", Kind::task, handlers::merge_preview},
      {"reset_preview", Kind::task, handlers::reset_preview},
      {"branch_unique_commits", Kind::task, handlers::branch_unique_commits},
      // jobs_commands.cpp
      {"answer_job_question", Kind::task, handlers::answer_job_question},
      {"adopt_agent_job", Kind::main, handlers::adopt_agent_job},
      {"start_fetch_job", Kind::main, handlers::start_fetch_job},
      {"start_check_job", Kind::main, handlers::start_check_job},
      // sync_job_commands.cpp
      {"start_clone_job", Kind::main, handlers::start_clone_job},
      {"start_pull_job", Kind::main, handlers::start_pull_job},
      {"start_pull_all_job", Kind::main, handlers::start_pull_all_job},
      {"start_push_job", Kind::main, handlers::start_push_job},
      {"start_push_tag_job", Kind::main, handlers::start_push_tag_job},
      {"start_delete_remote_job", Kind::main, handlers::start_delete_remote_job},
      {"start_lfs_pull_job", Kind::main, handlers::start_lfs_pull_job},
      {"start_lfs_lock_job", Kind::main, handlers::start_lfs_lock_job},
      {"start_update_submodules_job", Kind::main, handlers::start_update_submodules_job},
      {"start_align_job", Kind::main, handlers::start_align_job},
      {"clone_destination", Kind::main, handlers::clone_destination},
      // branch_commands.cpp
      {"checkout", Kind::task, handlers::checkout},
      {"create_branch", Kind::task, handlers::create_branch},
      {"rename_branch", Kind::task, handlers::rename_branch},
      {"delete_branch", Kind::task, handlers::delete_branch},
      {"track_branch", Kind::task, handlers::track_branch},
      {"untrack_branch", Kind::task, handlers::untrack_branch},
      {"create_tag", Kind::task, handlers::create_tag},
      {"delete_tag", Kind::task, handlers::delete_tag},
      // commit_commands.cpp
      {"create_commit", Kind::task, handlers::create_commit},
      // stage_commands.cpp
      {"stage_paths", Kind::task, handlers::stage_paths},
      {"unstage_paths", Kind::task, handlers::unstage_paths},
      // ignore_commands.cpp
      {"ignore_pattern", Kind::task, handlers::ignore_pattern},
      // merge_commands.cpp
      {"merge_into", Kind::task, handlers::merge_into},
      {"abort_merge", Kind::task, handlers::abort_merge},
      {"cherry_pick", Kind::task, handlers::cherry_pick},
      {"revert_commit", Kind::task, handlers::revert_commit},
      {"reset", Kind::task, handlers::reset},
      {"undo_commit", Kind::task, handlers::undo_commit},
      // settings_commands.cpp
      {"set_git_settings", Kind::main, handlers::set_git_settings},
      {"import_git_config_preview", Kind::main, handlers::import_git_config_preview},
      {"generated_git_config", Kind::main, handlers::generated_git_config},
      {"repository_own_config", Kind::main, handlers::repository_own_config},
      // stash_commands.cpp
      {"stash_save", Kind::task, handlers::stash_save},
      {"stash_apply", Kind::task, handlers::stash_apply},
      {"stash_drop", Kind::task, handlers::stash_drop},
      {"stash_drop_many", Kind::task, handlers::stash_drop_many},
      // discard_commands.cpp
      {"discard_changes", Kind::task, handlers::discard_changes},
      {"discard_unstaged", Kind::task, handlers::discard_unstaged},
      // host_key_commands.cpp
      {"known_hosts", Kind::main, handlers::known_hosts},
      {"remove_known_host", Kind::main, handlers::remove_known_host},
      {"set_host_published_keys", Kind::main, handlers::set_host_published_keys},
      {"set_confirm_host_keys_over_https", Kind::main, handlers::set_confirm_host_keys_over_https},
      {"check_host_published_keys", Kind::task, handlers::check_host_published_keys},
      // kept_commands.cpp
      {"list_kept", Kind::task, handlers::list_kept},
      {"restore_kept", Kind::task, handlers::restore_kept},
      {"drop_kept", Kind::task, handlers::drop_kept},
      {"drop_kept_many", Kind::task, handlers::drop_kept_many},
      // cleanup_commands.cpp
      {"cleanup_plan", Kind::task, handlers::cleanup_plan},
      {"delete_branches", Kind::task, handlers::delete_branches},
      // worktree_commands.cpp
      {"add_worktree", Kind::task, handlers::add_worktree},
      {"remove_worktree", Kind::task, handlers::remove_worktree},
      {"worktree_ignored_entries", Kind::task, handlers::worktree_ignored_entries},
      // activity_commands.cpp
      {"log_append", Kind::main, handlers::log_append},
      {"log_read", Kind::main, handlers::log_read},
      {"log_clear", Kind::main, handlers::log_clear},
      {"log_days", Kind::main, handlers::log_days},
      {"set_log_days", Kind::main, handlers::set_log_days},
      // conflict_commands.cpp
      {"conflict_file", Kind::task, handlers::conflict_file},
      {"take_conflict_side", Kind::task, handlers::take_conflict_side},
      {"resolve_conflict", Kind::task, handlers::resolve_conflict},
      {"save_conflict_result", Kind::task, handlers::save_conflict_result},
      // fleet_commands.cpp
      {"fleet_status", Kind::main, handlers::fleet_status},
      {"fleet_join", Kind::task, handlers::fleet_join},
      {"fleet_leave", Kind::main, handlers::fleet_leave},
  };
}

}  // namespace

Dispatcher& dispatcher() {
  // Made on first use, never at static initialisation; lives until the process ends.
  static Dispatcher* table = new Dispatcher(all_commands());
  return *table;
}

const Command* find_command(std::string_view name) { return dispatcher().find(name); }

std::vector<std::string> command_names() { return dispatcher().names(); }

void set_task_runner(TaskRunner runner) { dispatcher().set_task_runner(std::move(runner)); }

bool dispatch(const Context& ctx, std::string_view name, std::string_view args_json, Reply reply) {
  return dispatcher().dispatch(ctx, name, args_json, std::move(reply));
}

Answer call(const Context& ctx, std::string_view name, std::string_view args_json) {
  return dispatcher().call(ctx, name, args_json);
}

}  // namespace commands
