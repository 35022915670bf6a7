#include "commands/table/table.hpp"

#include "commands/handlers.hpp"
#include "git/core/git_error.hpp"

namespace commands {

namespace {

using Rules = arg::planned_shape<"map of action name to Mode">;

// Every command the page can send, in one list: its name, where it runs (main:
// on the window's thread, answered at once; task: on the async run time), its
// page keys and its handler. A built row takes its keys from its handler's
// argument type (commands/handlers.hpp); a planned row declares them here
// until its handler lands, and no call reaches it. A new command is one row
// here and its handler in commands/.
std::vector<Command> all_commands() {
  return {
      // Application shell, job manager and repository library.
      command("get_library", Kind::main, handlers::get_library),
      command("create_profile", Kind::main, handlers::create_profile),
      command("update_profile", Kind::main, handlers::update_profile),
      command("delete_profile", Kind::main, handlers::delete_profile),
      command("create_project", Kind::main, handlers::create_project),
      command("rename_project", Kind::main, handlers::rename_project),
      command("delete_project", Kind::main, handlers::delete_project),
      command("move_project", Kind::main, handlers::move_project),
      command("add_repository", Kind::main, handlers::add_repository),
      command("remove_repository", Kind::main, handlers::remove_repository),
      command("move_repository", Kind::main, handlers::move_repository),
      command("set_project_auth", Kind::main, handlers::set_project_auth),
      command("set_repository_auth", Kind::main, handlers::set_repository_auth),
      command("set_merge_commit", Kind::main, handlers::set_merge_commit),
      command("trust_folder", Kind::main, handlers::trust_folder),
      command("pick_repository_folder", Kind::task, handlers::pick_repository_folder),
      command("practice_status", Kind::main, handlers::practice_status),
      command("build_practice_repository", Kind::task, handlers::build_practice_repository),
      command("answer_job_question", Kind::task, handlers::answer_job_question),
      command("adopt_agent_job", Kind::main, handlers::adopt_agent_job),
      command("write_text_file", Kind::main, handlers::write_text_file),
      command("app_info", Kind::main, handlers::app_info),
      command("toggle_devtools", Kind::main, handlers::toggle_devtools),
      command("reset_app_state", Kind::main, handlers::reset_app_state),
      command("init_fixture_repos", Kind::main, handlers::init_fixture_repos),
      command("memory_report", Kind::main, handlers::memory_report),
      // Repository core and reading.
      command("open_repository", Kind::task, handlers::open_repository),
      command("repo_status", Kind::task, handlers::repo_status),
      command("commit_log", Kind::task, handlers::commit_log),
      command("commit_detail", Kind::task, handlers::commit_detail),
      command("commit_context", Kind::task, handlers::commit_context),
      command("file_diff", Kind::task, handlers::file_diff),
      command("working_changes", Kind::task, handlers::working_changes),
      command("working_file_diff", Kind::task, handlers::working_file_diff),
      command("branch_unique_commits", Kind::task, handlers::branch_unique_commits),
      command("list_stashes", Kind::task, handlers::list_stashes),
      command("list_submodules", Kind::task, handlers::list_submodules),
      command("submodule_commits", Kind::task, handlers::submodule_commits),
      command("merge_preview", Kind::task, handlers::merge_preview),
      command("reset_preview", Kind::task, handlers::reset_preview),
      command("read_text_file", Kind::main, handlers::read_text_file),
      // Local changes, worktrees and conflicts.
      command("stage_paths", Kind::task, handlers::stage_paths),
      command("unstage_paths", Kind::task, handlers::unstage_paths),
      command("discard_changes", Kind::task, handlers::discard_changes),
      command("discard_unstaged", Kind::task, handlers::discard_unstaged),
      command("ignore_pattern", Kind::task, handlers::ignore_pattern),
      command("create_commit", Kind::task, handlers::create_commit),
      command("undo_commit", Kind::task, handlers::undo_commit),
      command("checkout", Kind::task, handlers::checkout),
      command("create_branch", Kind::task, handlers::create_branch),
      command("rename_branch", Kind::task, handlers::rename_branch),
      command("delete_branch", Kind::task, handlers::delete_branch),
      command("delete_branches", Kind::task, handlers::delete_branches),
      command("track_branch", Kind::task, handlers::track_branch),
      command("untrack_branch", Kind::task, handlers::untrack_branch),
      command("create_tag", Kind::task, handlers::create_tag),
      command("delete_tag", Kind::task, handlers::delete_tag),
      command("merge_into", Kind::task, handlers::merge_into),
      command("abort_merge", Kind::task, handlers::abort_merge),
      command("reset", Kind::task, handlers::reset),
      command("revert_commit", Kind::task, handlers::revert_commit),
      command("cherry_pick", Kind::task, handlers::cherry_pick),
      command("stash_save", Kind::task, handlers::stash_save),
      command("stash_apply", Kind::task, handlers::stash_apply),
      command("stash_drop", Kind::task, handlers::stash_drop),
      command("stash_drop_many", Kind::task, handlers::stash_drop_many),
      command("restore_kept", Kind::task, handlers::restore_kept),
      command("drop_kept", Kind::task, handlers::drop_kept),
      command("drop_kept_many", Kind::task, handlers::drop_kept_many),
      command("take_conflict_side", Kind::task, handlers::take_conflict_side),
      command("resolve_conflict", Kind::task, handlers::resolve_conflict),
      command("save_conflict_result", Kind::task, handlers::save_conflict_result),
      command("add_worktree", Kind::task, handlers::add_worktree),
      command("remove_worktree", Kind::task, handlers::remove_worktree),
      command("list_kept", Kind::task, handlers::list_kept),
      command("cleanup_plan", Kind::task, handlers::cleanup_plan),
      command("conflict_file", Kind::task, handlers::conflict_file),
      command("worktree_ignored_entries", Kind::task, handlers::worktree_ignored_entries),
      // Git environment.
      command("known_hosts", Kind::main, handlers::known_hosts),
      command("remove_known_host", Kind::main, handlers::remove_known_host),
      command("set_host_published_keys", Kind::main, handlers::set_host_published_keys),
      command("set_confirm_host_keys_over_https", Kind::main, handlers::set_confirm_host_keys_over_https),
      command("check_host_published_keys", Kind::task, handlers::check_host_published_keys),
      command("set_git_settings", Kind::main, handlers::set_git_settings),
      command("generated_git_config", Kind::main, handlers::generated_git_config),
      command("import_git_config_preview", Kind::main, handlers::import_git_config_preview),
      command("repository_own_config", Kind::main, handlers::repository_own_config),
      // Remote operations and background jobs.
      command("start_fetch_job", Kind::main, handlers::start_fetch_job),
      command("start_check_job", Kind::main, handlers::start_check_job),
      command("start_pull_job", Kind::main, handlers::start_pull_job),
      command("start_pull_all_job", Kind::main, handlers::start_pull_all_job),
      command("start_push_job", Kind::main, handlers::start_push_job),
      command("start_push_tag_job", Kind::main, handlers::start_push_tag_job),
      command("start_delete_remote_job", Kind::main, handlers::start_delete_remote_job),
      command("start_clone_job", Kind::main, handlers::start_clone_job),
      command("start_update_submodules_job", Kind::main, handlers::start_update_submodules_job),
      command("start_align_job", Kind::main, handlers::start_align_job),
      command("start_lfs_pull_job", Kind::main, handlers::start_lfs_pull_job),
      command("start_lfs_lock_job", Kind::main, handlers::start_lfs_lock_job),
      command("clone_destination", Kind::main, handlers::clone_destination),
      // Git LFS.
      command("lfs_status", Kind::task, handlers::lfs_status),
      command("lfs_locks", Kind::task, handlers::lfs_locks),
      // Agent gateway: declared, their handlers come with agent access and the activity log.
      planned<NoArgs>("enable_agent_access", Kind::task),
      planned<NoArgs>("disable_agent_access", Kind::main),
      planned<NoArgs>("agent_access_status", Kind::main),
      planned<Args<Key<"id", arg::number>>>("disconnect_agent", Kind::main),
      planned<Args<Key<"session", arg::opt_text>>>("confirm_session_connections", Kind::task),
      planned<NoArgs>("get_agent_access", Kind::main),
      planned<Args<Key<"repoIds", arg::texts>, Key<"level", arg::planned_shape<"Level?">>>>("set_agent_access",
                                                                                            Kind::task),
      planned<Args<Key<"scope", arg::planned_shape<"Scope">>, Key<"id", arg::opt_text>, Key<"rules", Rules>>>(
          "set_agent_rules", Kind::task),
      planned<Args<Key<"session", arg::text>, Key<"repoId", arg::text>, Key<"rules", Rules>>>("set_session_rules",
                                                                                              Kind::task),
      planned<NoArgs>("clear_agent_access", Kind::task),
      planned<Args<Key<"session", arg::text>, Key<"repoId", arg::opt_text>>>("forget_session", Kind::task),
      planned<Args<Key<"days", arg::count>>>("forget_unseen_sessions", Kind::task),
      command("log_read", Kind::main, handlers::log_read),
      command("log_days", Kind::main, handlers::log_days),
      command("log_append", Kind::main, handlers::log_append),
      command("log_clear", Kind::main, handlers::log_clear),
      command("set_log_days", Kind::main, handlers::set_log_days),
      // Fleet.
      command("fleet_status", Kind::main, handlers::fleet_status),
      command("fleet_join", Kind::task, handlers::fleet_join),
      command("fleet_leave", Kind::main, handlers::fleet_leave),
      command("fleet_take_command", Kind::task, handlers::fleet_take_command),
      command("fleet_drop_command", Kind::task, handlers::fleet_drop_command),
      command("fleet_call", Kind::task, handlers::fleet_call),
      command("fleet_grid", Kind::main, handlers::fleet_grid),
  };
}

}  // namespace

Dispatcher& dispatcher() {
  // Made on first use, never at static initialisation; lives until the process ends.
  // The Git library is set up on a command's way in (a no-op once done); the
  // application's own information needs none of it.
  static Dispatcher* table = new Dispatcher(all_commands(), [](const Command& c) {
    if (c.name != "app_info") git::git_init();
  });
  return *table;
}

const Command* find_command(std::string_view name) { return dispatcher().find(name); }

std::vector<std::string> command_names() { return dispatcher().names(); }

json::Json command_table() { return describe(dispatcher().rows()); }

void set_task_runner(TaskRunner runner) { dispatcher().set_task_runner(std::move(runner)); }

bool dispatch(const Context& ctx, std::string_view name, std::string_view args_json, Reply reply) {
  return dispatcher().dispatch(ctx, name, args_json, std::move(reply));
}

Answer call(const Context& ctx, std::string_view name, std::string_view args_json) {
  return dispatcher().call(ctx, name, args_json);
}

}  // namespace commands
