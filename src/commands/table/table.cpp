/*
 * Binds each command name to its handler, the way it is run and, for some, the rules for calls
 * from other machines, and puts all rows behind one Dispatcher. The rows are built once, when
 * dispatcher() is first reached, and the functions at the end are thin wrappers around that one
 * object. Lookups, listings and calls therefore work from the same rows, and a runner set through
 * one wrapper applies to the whole process. A call goes from a wrapper into the dispatcher, passes
 * the hook that sets up the Git library, and ends in the handler its row names.
 */
#include "commands/table/table.hpp"

#include "commands/handlers.hpp"
#include "git/core/git_error.hpp"

namespace commands {

namespace {

// Every command the page can send, in one list: its name, where it runs (main:
// on the window's thread, answered at once; task: on the async run time), its
// page keys and its handler. A built row takes its keys from its handler's
// argument type (commands/handlers.hpp); a planned row declares them here
// until its handler lands, and no call reaches it. A new command is one row
// here and its handler in commands/. A row that another machine of the fleet
// may call says how its keys are read from such a call (over_fleet).
std::vector<Command> all_commands() {
  namespace r = remote;
  // Changes made from afar carry this machine's author, never the caller's.
  const remote::Step author = r::identity("authorName", "authorEmail");
  // The order here is the order in which command_table() lists the rows. Rows for background jobs
  // are Kind::main because their handlers only start the job and return its id, while the slow
  // work happens elsewhere. A fixed step overrides the caller: a remote submodule_commits with
  // limit 1000 still runs with 200, which the command's 1..1000 range leaves as it is. The author
  // step is built once above and shared by the rows that write commits or stashes. The rows pass
  // through an initializer list, which hands out const elements, so a Command has to be copyable.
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
      command("open_repository", Kind::task, handlers::open_repository)
          .over_fleet(r::read({}).echoing_path().hiding_worktrees()),
      command("repo_status", Kind::task, handlers::repo_status).over_fleet(r::read({}).hiding_worktrees()),
      command("commit_log", Kind::task, handlers::commit_log)
          .over_fleet(r::read({r::record_or_none("filter"), r::number("skip"), r::number("limit")})),
      command("commit_detail", Kind::task, handlers::commit_detail).over_fleet(r::read({r::text("id")})),
      command("commit_context", Kind::task, handlers::commit_context).over_fleet(r::read({r::text("id")})),
      command("file_diff", Kind::task, handlers::file_diff).over_fleet(r::read({r::text("id"), r::text("filePath")})),
      command("working_changes", Kind::task, handlers::working_changes).over_fleet(r::read({})),
      command("working_file_diff", Kind::task, handlers::working_file_diff)
          .over_fleet(r::read({r::text("filePath"), r::flag_or("staged", false)})),
      command("branch_unique_commits", Kind::task, handlers::branch_unique_commits)
          .over_fleet(r::read({r::text("branch")})),
      command("list_stashes", Kind::task, handlers::list_stashes).over_fleet(r::read({})),
      command("list_submodules", Kind::task, handlers::list_submodules).over_fleet(r::read({})),
      // Always the window's full list: the caller's limit is not read.
      command("submodule_commits", Kind::task, handlers::submodule_commits)
          .over_fleet(r::read({r::text("subPath"), r::fixed("limit", 200)})),
      command("merge_preview", Kind::task, handlers::merge_preview)
          .over_fleet(r::read({r::if_text("target"), r::text("source")})),
      command("reset_preview", Kind::task, handlers::reset_preview).over_fleet(r::read({r::text("id")})),
      command("read_text_file", Kind::main, handlers::read_text_file),
      // Local changes, worktrees and conflicts.
      command("stage_paths", Kind::task, handlers::stage_paths).over_fleet(r::change({r::strings("paths")})),
      command("unstage_paths", Kind::task, handlers::unstage_paths).over_fleet(r::change({r::strings("paths")})),
      command("discard_changes", Kind::task, handlers::discard_changes)
          .over_fleet(r::change({r::strings_or_none("paths")}).counting()),
      command("discard_unstaged", Kind::task, handlers::discard_unstaged),
      command("ignore_pattern", Kind::task, handlers::ignore_pattern),
      command("create_commit", Kind::task, handlers::create_commit)
          .over_fleet(r::change({author, r::text("summary"), r::text_or("description", "")})),
      command("undo_commit", Kind::task, handlers::undo_commit).over_fleet(r::change({})),
      command("checkout", Kind::task, handlers::checkout).over_fleet(r::change({r::record("target")}).counting()),
      command("create_branch", Kind::task, handlers::create_branch)
          .over_fleet(r::change({r::text("name"), r::text("at")})),
      command("rename_branch", Kind::task, handlers::rename_branch)
          .over_fleet(r::change({r::text("branch"), r::text("name")})),
      command("delete_branch", Kind::task, handlers::delete_branch).over_fleet(r::change({r::text("branch")})),
      command("delete_branches", Kind::task, handlers::delete_branches).over_fleet(r::change({r::strings("names")})),
      command("track_branch", Kind::task, handlers::track_branch)
          .over_fleet(r::change({r::text("branch"), r::text("upstream")})),
      command("untrack_branch", Kind::task, handlers::untrack_branch).over_fleet(r::change({r::text("branch")})),
      // A lightweight tag needs no tagger.
      command("create_tag", Kind::task, handlers::create_tag)
          .over_fleet(r::change({r::text_or("message", ""), r::identity("taggerName", "taggerEmail", "message"),
                                 r::text("name"), r::text("at")})),
      command("delete_tag", Kind::task, handlers::delete_tag).over_fleet(r::change({r::text("tag")})),
      command("merge_into", Kind::task, handlers::merge_into)
          .over_fleet(r::change(
              {author, r::if_text("target"), r::if_flag("startConflicts"), r::if_flag("noFf"), r::text("source")})),
      command("abort_merge", Kind::task, handlers::abort_merge).over_fleet(r::change({}).unguarded()),
      command("reset", Kind::task, handlers::reset).over_fleet(r::change({r::text("id"), r::text("mode")}).counting()),
      command("revert_commit", Kind::task, handlers::revert_commit).over_fleet(r::change({author, r::text("id")})),
      command("cherry_pick", Kind::task, handlers::cherry_pick).over_fleet(r::change({author, r::text("id")})),
      command("stash_save", Kind::task, handlers::stash_save)
          .over_fleet(r::change({author, r::text_or("message", ""), r::flag_or("includeUntracked", true)}).counting()),
      command("stash_apply", Kind::task, handlers::stash_apply)
          .over_fleet(r::change({r::number("index"), r::flag_or("pop", false)}).counting()),
      command("stash_drop", Kind::task, handlers::stash_drop).over_fleet(r::change({r::number("index")})),
      command("stash_drop_many", Kind::task, handlers::stash_drop_many).over_fleet(r::change({r::numbers("indices")})),
      command("restore_kept", Kind::task, handlers::restore_kept)
          .over_fleet(r::change({r::text("refname")}).counting()),
      command("drop_kept", Kind::task, handlers::drop_kept).over_fleet(r::change({r::text("refname")})),
      command("drop_kept_many", Kind::task, handlers::drop_kept_many).over_fleet(r::change({r::strings("refnames")})),
      command("take_conflict_side", Kind::task, handlers::take_conflict_side),
      command("resolve_conflict", Kind::task, handlers::resolve_conflict),
      command("save_conflict_result", Kind::task, handlers::save_conflict_result),
      command("add_worktree", Kind::task, handlers::add_worktree),
      command("remove_worktree", Kind::task, handlers::remove_worktree),
      command("list_kept", Kind::task, handlers::list_kept).over_fleet(r::read({})),
      command("cleanup_plan", Kind::task, handlers::cleanup_plan).over_fleet(r::read({})),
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
      command("start_fetch_job", Kind::main, handlers::start_fetch_job).over_fleet(r::job({})),
      command("start_check_job", Kind::main, handlers::start_check_job).over_fleet(r::job({r::if_text("remote")})),
      command("start_pull_job", Kind::main, handlers::start_pull_job).over_fleet(r::job({r::text("branch")})),
      command("start_pull_all_job", Kind::main, handlers::start_pull_all_job).over_fleet(r::job({})),
      command("start_push_job", Kind::main, handlers::start_push_job)
          .over_fleet(r::job(
              {r::text("branch"), r::text("remote"), r::text("remoteBranch"), r::flag_or("setUpstream", false)})),
      command("start_push_tag_job", Kind::main, handlers::start_push_tag_job)
          .over_fleet(r::job({r::text("tag"), r::text("remote")})),
      command("start_delete_remote_job", Kind::main, handlers::start_delete_remote_job)
          .over_fleet(r::job({r::text("remote"), r::text("kind"), r::text("name")})),
      command("start_clone_job", Kind::main, handlers::start_clone_job),
      command("start_update_submodules_job", Kind::main, handlers::start_update_submodules_job)
          .over_fleet(r::job({r::strings("paths")})),
      command("start_align_job", Kind::main, handlers::start_align_job)
          .over_fleet(r::job({r::record("plan", "plan: ")})),
      command("start_lfs_pull_job", Kind::main, handlers::start_lfs_pull_job).over_fleet(r::job({})),
      command("start_lfs_lock_job", Kind::main, handlers::start_lfs_lock_job),
      command("clone_destination", Kind::main, handlers::clone_destination),
      // Git LFS.
      command("lfs_status", Kind::task, handlers::lfs_status).over_fleet(r::read({})),
      command("lfs_locks", Kind::task, handlers::lfs_locks),
      // Agent gateway.
      blocking_task("enable_agent_access", handlers::enable_agent_access),
      command("disable_agent_access", Kind::main, handlers::disable_agent_access),
      command("agent_access_status", Kind::main, handlers::agent_access_status),
      command("disconnect_agent", Kind::main, handlers::disconnect_agent),
      blocking_task("confirm_session_connections", handlers::confirm_session_connections),
      command("get_agent_access", Kind::main, handlers::get_agent_access),
      blocking_task("set_agent_access", handlers::set_agent_access),
      blocking_task("set_agent_rules", handlers::set_agent_rules),
      blocking_task("set_session_rules", handlers::set_session_rules),
      blocking_task("clear_agent_access", handlers::clear_agent_access),
      blocking_task("forget_session", handlers::forget_session),
      blocking_task("forget_unseen_sessions", handlers::forget_unseen_sessions),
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

// The language makes the first call build the table while other threads arriving meanwhile wait
// for it, so no lock is needed here. The object is reached through a pointer that is not deleted,
// so no destructor runs at exit and work still going on in another thread does not find the table
// gone. all_commands() must not call dispatcher() or a wrapper below, because entering a static's
// initialisation again from within itself is undefined. The lambda captures nothing, so it can be
// kept for the life of the dispatcher.
Dispatcher& dispatcher() {
  // Made on first use, never at static initialisation; lives until the process ends.
  // The Git library is set up on a command's way in (a no-op once done); the
  // application's own information needs none of it.
  static Dispatcher* table = new Dispatcher(all_commands(), [](const Command& c) {
    // The hook is given the row about to run and decides by its name: repo_status leads to
    // git_init(), app_info does not. The string must match the row in all_commands() exactly. If
    // that row were renamed alone, app_info would start to set up the Git library too. Another
    // command that has to answer without the library needs its own exception here.
    if (c.name != "app_info") git::git_init();
  });
  // A reference to the one shared object, not a copy: what a caller changes through it, such as a
  // runner, is seen by the callers after it.
  return *table;
}

// Searches the same rows that dispatch() and call() use, so a caller can look at a row before
// running it. The name is the string given in the table, such as "repo_status", with no namespace
// or handler name in it.
const Command* find_command(std::string_view name) { return dispatcher().find(name); }

// The vector is returned by value, so a caller may sort or filter it without touching the table.
std::vector<std::string> command_names() { return dispatcher().names(); }

// Made from the live rows at each call. A row added to all_commands() therefore shows up here with
// no second list to keep in step.
json::Json command_table() { return describe(dispatcher().rows()); }

// The runner belongs to the shared dispatcher and not to a Context, so it serves commands from
// every caller. As with the other wrappers, calling this first is enough to build the table. The
// runner is moved in, so whatever it captures must live as long as the dispatcher may use it.
void set_task_runner(TaskRunner runner) { dispatcher().set_task_runner(std::move(runner)); }

// Takes the same type as set_task_runner, so the compiler will not notice when the two are
// swapped. What the runner captures has to outlive its use here as well.
void set_blocking_runner(TaskRunner runner) { dispatcher().set_blocking_runner(std::move(runner)); }

// The command's answer arrives through `reply`; the returned bool comes from the dispatcher and is
// not that answer. Both `args` and `reply` are moved on, so they are used up once this is called.
// What `reply` captures must not depend on the caller's stack frame still being there, as a task
// may answer after this has returned.
bool dispatch(const Context& ctx, std::string_view name, json::Node args, Reply reply) {
  return dispatcher().dispatch(ctx, name, std::move(args), std::move(reply));
}

// The text is passed as a view and not copied here, so the caller's buffer has to stay valid at
// least until this returns. An example for repo_status is {"path": "/work/repo"}.
bool dispatch(const Context& ctx, std::string_view name, std::string_view args_json, Reply reply) {
  return dispatcher().dispatch(ctx, name, args_json, std::move(reply));
}

// For callers that want the answer as a return value: no Reply is involved, and a command that
// fails comes back as the error side of Answer. The result is marked nodiscard in the header,
// since dropping it would also drop that error.
Answer call(const Context& ctx, std::string_view name, json::Node args) {
  return dispatcher().call(ctx, name, std::move(args));
}

// Same result as the form above for a caller that holds text. The view is only borrowed, so its
// buffer must last for the whole call.
Answer call(const Context& ctx, std::string_view name, std::string_view args_json) {
  return dispatcher().call(ctx, name, args_json);
}

}  // namespace commands
