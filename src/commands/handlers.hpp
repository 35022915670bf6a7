/*
 * Declares the contract between the page and the C++ handlers: an alias in keys fixes the names
 * and kinds of a command's arguments, and the function of the same name receives them decoded,
 * together with the Context. The aliases sit in a namespace of their own because a type and a
 * function cannot share a name so in one scope. Aliases with equal key lists are one and the same
 * type, so the compiler cannot tell their handlers apart by signature. A new command therefore
 * needs an alias, a declaration, a definition and a table entry that agree on the name.
 */
#pragma once
// The handler of every command the page can send, one per name, grouped by the
// file that defines it, and the page keys each one reads (in parameter order;
// values the shell supplies are in Context, not here). The table
// (commands/table/table.cpp) lists them; its wrapper decodes exactly these keys
// before the handler runs.
#include "git/remote/align.hpp"
#include "git/change/checkout.hpp"
#include "git/history/commit_log.hpp"
#include "gitsettings/settings.hpp"
#include "lfs/actions/lock_action.hpp"
#include "lib/shell/dispatcher.hpp"
#include "worktrees/manage.hpp"

namespace commands::handlers {

namespace keys {

// app_commands.cpp
using app_info = NoArgs;
using pick_repository_folder = NoArgs;
using toggle_devtools = NoArgs;
using read_text_file = Args<Key<"path", arg::text>>;
using write_text_file = Args<Key<"path", arg::text>, Key<"contents", arg::text>>;
using reset_app_state = NoArgs;
using memory_report = NoArgs;
using init_fixture_repos = Args<Key<"basePath", arg::text>>;

// library_commands.cpp
using get_library = NoArgs;
using create_profile = Args<Key<"name", arg::text>, Key<"color", arg::text>>;
using update_profile =
    Args<Key<"profileId", arg::text>, Key<"name", arg::text>, Key<"color", arg::text>, Key<"sshKeyPath", arg::opt_text>,
         Key<"useAgent", arg::flag>, Key<"authorName", arg::opt_text>, Key<"authorEmail", arg::opt_text>,
         Key<"alwaysMergeCommit", arg::opt_flag>>;
using delete_profile = Args<Key<"profileId", arg::text>>;
using create_project = Args<Key<"profileId", arg::text>, Key<"name", arg::text>>;
using rename_project = Args<Key<"projectId", arg::text>, Key<"name", arg::text>>;
using delete_project = Args<Key<"projectId", arg::text>>;
using move_project = Args<Key<"projectId", arg::text>, Key<"profileId", arg::text>>;
using add_repository = Args<Key<"profileId", arg::text>, Key<"projectId", arg::opt_text>, Key<"path", arg::text>>;
using move_repository = Args<Key<"repoId", arg::text>, Key<"profileId", arg::text>, Key<"projectId", arg::opt_text>>;
using remove_repository = Args<Key<"repoId", arg::text>>;
using trust_folder = Args<Key<"path", arg::text>>;
using set_merge_commit = Args<Key<"kind", arg::text>, Key<"id", arg::text>, Key<"value", arg::opt_flag>>;
using set_project_auth =
    Args<Key<"projectId", arg::text>, Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::opt_flag>>;
using set_repository_auth =
    Args<Key<"repoId", arg::text>, Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::opt_flag>>;

// lfs_commands.cpp
using lfs_locks = Args<Key<"path", arg::text>>;

// fleet_commands.cpp
using fleet_status = NoArgs;
using fleet_join =
    Args<Key<"joinString", arg::text>, Key<"name", arg::text>, Key<"password", arg::text>, Key<"code", arg::text>>;
using fleet_leave = NoArgs;
using fleet_take_command = Args<Key<"password", arg::text>, Key<"code", arg::text>>;
using fleet_drop_command = NoArgs;
using fleet_grid = NoArgs;
using fleet_call = Args<Key<"machine", arg::text>, Key<"command", arg::text>, Key<"args", arg::value>>;

// activity_commands.cpp
using log_read = Args<Key<"scope", arg::text>, Key<"repoId", arg::opt_text>, Key<"before", arg::opt_text>,
                      Key<"limit", arg::opt_index>>;
using log_days = NoArgs;
using log_append =
    Args<Key<"repoId", arg::text>, Key<"kind", arg::text>, Key<"text", arg::text>, Key<"commands", arg::texts>>;
using log_clear = Args<Key<"scope", arg::text>, Key<"repoId", arg::opt_text>>;
using set_log_days = Args<Key<"days", arg::count>>;

// practice_commands.cpp
using build_practice_repository = NoArgs;
using practice_status = NoArgs;

// snapshot_commands.cpp
using open_repository = Args<Key<"path", arg::text>>;
using list_stashes = Args<Key<"path", arg::text>>;

// log_commands.cpp
using commit_log = Args<Key<"path", arg::text>, Key<"skip", arg::index>, Key<"limit", arg::index>,
                        Key<"filter", arg::opt_record<git::LogFilter, git::read_log_filter, "LogFilter">>>;

// diff_commands.cpp
using file_diff = Args<Key<"path", arg::text>, Key<"id", arg::text>, Key<"filePath", arg::text>>;
using working_file_diff = Args<Key<"path", arg::text>, Key<"filePath", arg::text>, Key<"staged", arg::flag>>;
using working_changes = Args<Key<"path", arg::text>>;
using commit_detail = Args<Key<"path", arg::text>, Key<"id", arg::text>>;
using commit_context = Args<Key<"path", arg::text>, Key<"id", arg::text>>;

// status_commands.cpp
using list_submodules = Args<Key<"path", arg::text>>;
using submodule_commits = Args<Key<"path", arg::text>, Key<"subPath", arg::text>, Key<"limit", arg::opt_index>>;
using repo_status = Args<Key<"path", arg::text>>;

// lfs_commands.cpp
using lfs_status = Args<Key<"path", arg::text>>;
using merge_preview = Args<Key<"path", arg::text>, Key<"target", arg::opt_text>, Key<"source", arg::text>>;
using reset_preview = Args<Key<"path", arg::text>, Key<"id", arg::text>>;
using branch_unique_commits = Args<Key<"path", arg::text>, Key<"branch", arg::text>>;

// jobs_commands.cpp
using answer_job_question = Args<Key<"jobId", arg::text>, Key<"answer", arg::value>>;
using adopt_agent_job = Args<Key<"jobId", arg::text>>;

// remote_job_commands.cpp
using start_fetch_job = Args<Key<"repoPath", arg::text>, Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::flag>>;
using start_check_job = Args<Key<"repoPath", arg::text>, Key<"remote", arg::opt_text>, Key<"sshKeyPath", arg::opt_text>,
                             Key<"useAgent", arg::flag>>;

// sync_job_commands.cpp
using start_clone_job = Args<Key<"url", arg::text>, Key<"dest", arg::text>, Key<"submodules", arg::flag>,
                             Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::flag>>;
using start_pull_job = Args<Key<"repoPath", arg::text>, Key<"branch", arg::text>, Key<"sshKeyPath", arg::opt_text>,
                            Key<"useAgent", arg::flag>>;
using start_pull_all_job =
    Args<Key<"repoPath", arg::text>, Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::flag>>;
using start_lfs_pull_job =
    Args<Key<"repoPath", arg::text>, Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::flag>>;
using start_lfs_lock_job =
    Args<Key<"repoPath", arg::text>, Key<"action", arg::record<lfs::LockAction, lfs::read_lock_action, "LockAction">>,
         Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::flag>>;
using start_update_submodules_job = Args<Key<"repoPath", arg::text>, Key<"paths", arg::texts>,
                                         Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::flag>>;
using start_push_job =
    Args<Key<"repoPath", arg::text>, Key<"branch", arg::text>, Key<"remote", arg::text>, Key<"remoteBranch", arg::text>,
         Key<"setUpstream", arg::flag>, Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::flag>>;
using start_push_tag_job = Args<Key<"repoPath", arg::text>, Key<"tag", arg::text>, Key<"remote", arg::text>,
                                Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::flag>>;
using start_delete_remote_job =
    Args<Key<"repoPath", arg::text>, Key<"remote", arg::text>, Key<"kind", arg::text>, Key<"name", arg::text>,
         Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::flag>>;
using start_align_job =
    Args<Key<"repoPath", arg::text>, Key<"plan", arg::record<git::AlignPlan, git::read_align_plan, "AlignPlan">>,
         Key<"sshKeyPath", arg::opt_text>, Key<"useAgent", arg::flag>>;
using clone_destination = Args<Key<"profileId", arg::text>, Key<"url", arg::text>>;

// branch_commands.cpp
using checkout = Args<Key<"path", arg::text>,
                      Key<"target", arg::record<git::CheckoutTarget, git::read_checkout_target, "CheckoutTarget">>>;
using create_branch = Args<Key<"path", arg::text>, Key<"name", arg::text>, Key<"at", arg::text>>;
using rename_branch = Args<Key<"path", arg::text>, Key<"branch", arg::text>, Key<"name", arg::text>>;
using delete_branch = Args<Key<"path", arg::text>, Key<"branch", arg::text>>;
using track_branch = Args<Key<"path", arg::text>, Key<"branch", arg::text>, Key<"upstream", arg::text>>;
using untrack_branch = Args<Key<"path", arg::text>, Key<"branch", arg::text>>;
using create_tag = Args<Key<"path", arg::text>, Key<"name", arg::text>, Key<"at", arg::text>, Key<"message", arg::text>,
                        Key<"taggerName", arg::text>, Key<"taggerEmail", arg::text>>;
using delete_tag = Args<Key<"path", arg::text>, Key<"tag", arg::text>>;

// commit_commands.cpp
using create_commit = Args<Key<"path", arg::text>, Key<"summary", arg::text>, Key<"description", arg::text>,
                           Key<"authorName", arg::text>, Key<"authorEmail", arg::text>>;

// stage_commands.cpp
using stage_paths = Args<Key<"path", arg::text>, Key<"paths", arg::texts>>;
using unstage_paths = Args<Key<"path", arg::text>, Key<"paths", arg::texts>>;

// ignore_commands.cpp
using ignore_pattern = Args<Key<"path", arg::text>, Key<"pattern", arg::text>, Key<"local", arg::flag>>;

// merge_commands.cpp
using merge_into =
    Args<Key<"path", arg::text>, Key<"target", arg::opt_text>, Key<"source", arg::text>, Key<"authorName", arg::text>,
         Key<"authorEmail", arg::text>, Key<"startConflicts", arg::opt_flag>, Key<"noFf", arg::opt_flag>>;
using abort_merge = Args<Key<"path", arg::text>>;
using cherry_pick =
    Args<Key<"path", arg::text>, Key<"id", arg::text>, Key<"authorName", arg::text>, Key<"authorEmail", arg::text>>;
using revert_commit =
    Args<Key<"path", arg::text>, Key<"id", arg::text>, Key<"authorName", arg::text>, Key<"authorEmail", arg::text>>;
using reset = Args<Key<"path", arg::text>, Key<"id", arg::text>, Key<"mode", arg::text>>;
using undo_commit = Args<Key<"path", arg::text>>;

// settings_commands.cpp
using set_git_settings =
    Args<Key<"kind", arg::text>, Key<"id", arg::opt_text>,
         Key<"settings", arg::record<gitsettings::GitSettings, gitsettings::git_settings_from, "GitSettings">>>;
using import_git_config_preview = NoArgs;
using generated_git_config = Args<Key<"repoId", arg::opt_text>>;
using repository_own_config = Args<Key<"path", arg::text>>;

// stash_commands.cpp
using stash_save = Args<Key<"path", arg::text>, Key<"message", arg::text>, Key<"includeUntracked", arg::flag>,
                        Key<"authorName", arg::text>, Key<"authorEmail", arg::text>>;
using stash_apply = Args<Key<"path", arg::text>, Key<"index", arg::index>, Key<"pop", arg::flag>>;
using stash_drop = Args<Key<"path", arg::text>, Key<"index", arg::index>>;
using stash_drop_many = Args<Key<"path", arg::text>, Key<"indices", arg::indices>>;

// discard_commands.cpp
using discard_changes = Args<Key<"path", arg::text>, Key<"paths", arg::opt_texts>>;
using discard_unstaged = Args<Key<"path", arg::text>, Key<"paths", arg::opt_texts>>;

// host_key_commands.cpp
using known_hosts = NoArgs;
using remove_known_host = Args<Key<"host", arg::text>, Key<"fingerprint", arg::opt_text>>;
using set_host_published_keys = Args<Key<"host", arg::text>, Key<"url", arg::opt_text>>;
using set_confirm_host_keys_over_https = Args<Key<"on", arg::flag>>;
using check_host_published_keys = Args<Key<"host", arg::text>>;

// kept_commands.cpp
using list_kept = Args<Key<"path", arg::text>>;
using restore_kept = Args<Key<"path", arg::text>, Key<"refname", arg::text>>;
using drop_kept = Args<Key<"path", arg::text>, Key<"refname", arg::text>>;
using drop_kept_many = Args<Key<"path", arg::text>, Key<"refnames", arg::texts>>;

// cleanup_commands.cpp
using cleanup_plan = Args<Key<"path", arg::text>>;
using delete_branches = Args<Key<"path", arg::text>, Key<"names", arg::texts>>;

// worktree_commands.cpp
using add_worktree =
    Args<Key<"path", arg::text>,
         Key<"request", arg::record<worktrees::AddWorktree, worktrees::read_add_worktree, "AddWorktree">>>;
using remove_worktree = Args<Key<"path", arg::text>, Key<"name", arg::text>, Key<"force", arg::flag>>;
using worktree_ignored_entries = Args<Key<"path", arg::text>>;

// conflict_commands.cpp
using conflict_file = Args<Key<"path", arg::text>, Key<"file", arg::text>>;
using take_conflict_side = Args<Key<"path", arg::text>, Key<"file", arg::text>, Key<"side", arg::text>>;
using resolve_conflict = Args<Key<"path", arg::text>, Key<"file", arg::text>, Key<"content", arg::text>>;
using save_conflict_result = Args<Key<"path", arg::text>, Key<"file", arg::text>, Key<"content", arg::text>>;

}  // namespace keys

// app_commands.cpp
[[nodiscard]] Answer app_info(Context& c, const keys::app_info& a);
// Reads nothing from the page, so a starting folder cannot be passed in without changing the
// alias.
[[nodiscard]] Answer pick_repository_folder(Context& c, const keys::pick_repository_folder& a);
[[nodiscard]] Answer toggle_devtools(Context& c, const keys::toggle_devtools& a);
[[nodiscard]] Answer read_text_file(Context& c, const keys::read_text_file& a);
// Both values are text, so a swap would not show in the types; fetching them by key name is what
// keeps path and contents apart.
[[nodiscard]] Answer write_text_file(Context& c, const keys::write_text_file& a);
// Shares its NoArgs signature with app_info and memory_report, so a wrong function name in the
// table would still fit by type. Check the name by eye when editing that entry.
[[nodiscard]] Answer reset_app_state(Context& c, const keys::reset_app_state& a);
[[nodiscard]] Answer memory_report(Context& c, const keys::memory_report& a);
// The key is basePath here, not the path that the repository commands read.
[[nodiscard]] Answer init_fixture_repos(Context& c, const keys::init_fixture_repos& a);

// library_commands.cpp
[[nodiscard]] Answer get_library(Context& c, const keys::get_library& a);
[[nodiscard]] Answer create_profile(Context& c, const keys::create_profile& a);
// The key path, author name, author email and alwaysMergeCommit are optional, while useAgent is a
// plain flag. The handler can thus tell an absent merge choice from false, but has no such third
// state for the agent.
[[nodiscard]] Answer update_profile(Context& c, const keys::update_profile& a);
[[nodiscard]] Answer delete_profile(Context& c, const keys::delete_profile& a);
// A project is created under a profile, so profileId is required here, while rename_project and
// delete_project need only the project's own id.
[[nodiscard]] Answer create_project(Context& c, const keys::create_project& a);
[[nodiscard]] Answer rename_project(Context& c, const keys::rename_project& a);
[[nodiscard]] Answer delete_project(Context& c, const keys::delete_project& a);
// Both keys are ids held as text; projectId names what moves and profileId where it goes.
[[nodiscard]] Answer move_project(Context& c, const keys::move_project& a);
// projectId is optional, so a repository can be added to a profile without naming a project. The
// handler has to deal with both forms.
[[nodiscard]] Answer add_repository(Context& c, const keys::add_repository& a);
// Takes the full destination each time: the profile is required and the project may be absent.
// Unlike add_repository, it names the repository by its id and not by its path.
[[nodiscard]] Answer move_repository(Context& c, const keys::move_repository& a);
[[nodiscard]] Answer remove_repository(Context& c, const keys::remove_repository& a);
// Works on a path instead of a library id, so the folder need not be named by a stored entry to
// make the request.
[[nodiscard]] Answer trust_folder(Context& c, const keys::trust_folder& a);
// The value is an optional flag with three states: true, false and absent. Treating absent as
// false would lose the third. kind is declared as plain text, so the key list itself does not
// restrict its words.
[[nodiscard]] Answer set_merge_commit(Context& c, const keys::set_merge_commit& a);
// useAgent is optional here, unlike in update_profile, so a project can leave the choice open.
// Keep absent and false apart when passing it on.
[[nodiscard]] Answer set_project_auth(Context& c, const keys::set_project_auth& a);
// Has the same optional settings as set_project_auth but is keyed by repoId, which makes the two
// argument types distinct.
[[nodiscard]] Answer set_repository_auth(Context& c, const keys::set_repository_auth& a);

// lfs_commands.cpp
[[nodiscard]] Answer lfs_locks(Context& c, const keys::lfs_locks& a);
// The command lines arrive as a list beside the text, not joined into it, so each line keeps its
// own bounds.
[[nodiscard]] Answer log_append(Context& c, const keys::log_append& a);
// Only scope is required. Without repoId, before or limit the request is still valid, so the
// handler must supply the behavior for each absent value.
[[nodiscard]] Answer log_read(Context& c, const keys::log_read& a);
// Accepts scope and repoId but no before, so a page cannot ask through these keys for only the
// older entries to be cleared.
[[nodiscard]] Answer log_clear(Context& c, const keys::log_clear& a);
[[nodiscard]] Answer log_days(Context& c, const keys::log_days& a);
// Uses arg::count where log_read uses an optional index for its limit; the day count must be sent.
[[nodiscard]] Answer set_log_days(Context& c, const keys::set_log_days& a);

// practice_commands.cpp
[[nodiscard]] Answer build_practice_repository(Context& c, const keys::build_practice_repository& a);
[[nodiscard]] Answer practice_status(Context& c, const keys::practice_status& a);

// snapshot_commands.cpp
[[nodiscard]] Answer open_repository(Context& c, const keys::open_repository& a);
// The indices that the stash commands take refer to positions, so a listing is only good until the
// stash changes.
[[nodiscard]] Answer list_stashes(Context& c, const keys::list_stashes& a);

// log_commands.cpp
[[nodiscard]] Answer commit_log(Context& c, const keys::commit_log& a);

// diff_commands.cpp
[[nodiscard]] Answer file_diff(Context& c, const keys::file_diff& a);
// staged is required, so the page must say which diff it wants; there is no default in the key
// list.
[[nodiscard]] Answer working_file_diff(Context& c, const keys::working_file_diff& a);
// Has the same argument type as the other handlers that read only path, such as repo_status and
// list_stashes.
[[nodiscard]] Answer working_changes(Context& c, const keys::working_changes& a);
[[nodiscard]] Answer commit_detail(Context& c, const keys::commit_detail& a);
// Shares its argument type with commit_detail and reset_preview: a path and an id, both text.
[[nodiscard]] Answer commit_context(Context& c, const keys::commit_context& a);

// status_commands.cpp
[[nodiscard]] Answer list_submodules(Context& c, const keys::list_submodules& a);
// path is the outer repository and subPath the submodule within the request; limit may be absent.
[[nodiscard]] Answer submodule_commits(Context& c, const keys::submodule_commits& a);
[[nodiscard]] Answer repo_status(Context& c, const keys::repo_status& a);

// lfs_commands.cpp
[[nodiscard]] Answer lfs_status(Context& c, const keys::lfs_status& a);
// target is optional and source required, the same pairing as in merge_into, so the page can send
// the same two values to the preview and then to the merge.
[[nodiscard]] Answer merge_preview(Context& c, const keys::merge_preview& a);
// Takes no mode, though reset does, so the answer cannot depend on which mode the user will pick.
[[nodiscard]] Answer reset_preview(Context& c, const keys::reset_preview& a);
// Has the same argument type as delete_branch, so the page can ask about a branch with exactly the
// values it would delete it with.
[[nodiscard]] Answer branch_unique_commits(Context& c, const keys::branch_unique_commits& a);

// jobs_commands.cpp
[[nodiscard]] Answer answer_job_question(Context& c, const keys::answer_job_question& a);
// Identifies the job by jobId alone; no repository path comes with it.
[[nodiscard]] Answer adopt_agent_job(Context& c, const keys::adopt_agent_job& a);

// remote_job_commands.cpp
[[nodiscard]] Answer start_fetch_job(Context& c, const keys::start_fetch_job& a);
// remote is optional and sits between repoPath and sshKeyPath. start_fetch_job has no such key, so
// a fetch cannot be narrowed to one remote through its arguments.
[[nodiscard]] Answer start_check_job(Context& c, const keys::start_check_job& a);

// sync_job_commands.cpp
[[nodiscard]] Answer start_clone_job(Context& c, const keys::start_clone_job& a);
// From here to start_align_job, the jobs name their repository with repoPath, not path, and end
// with sshKeyPath and useAgent. A handler copied from a direct command must change the key it
// reads.
[[nodiscard]] Answer start_pull_job(Context& c, const keys::start_pull_job& a);
// Has the same argument type as start_fetch_job and start_lfs_pull_job, so an exchange of these
// three in the table would not be seen by type.
[[nodiscard]] Answer start_pull_all_job(Context& c, const keys::start_pull_all_job& a);
[[nodiscard]] Answer start_lfs_pull_job(Context& c, const keys::start_lfs_pull_job& a);
// The action is read by lfs::read_lock_action before the handler runs, so the handler gets an
// lfs::LockAction and no loose text.
[[nodiscard]] Answer start_lfs_lock_job(Context& c, const keys::start_lfs_lock_job& a);
// paths is a required list, so an update of everything cannot be asked for by leaving the key out.
[[nodiscard]] Answer start_update_submodules_job(Context& c, const keys::start_update_submodules_job& a);
// branch and remoteBranch are separate keys, so a local branch can be pushed under another name:
// branch fix with remoteBranch review/fix is a valid request. setUpstream must be sent either way.
[[nodiscard]] Answer start_push_job(Context& c, const keys::start_push_job& a);
[[nodiscard]] Answer start_push_tag_job(Context& c, const keys::start_push_tag_job& a);
// kind and name are both plain text, and the key list does not limit kind to known words. A
// handler should settle kind before it deletes by name.
[[nodiscard]] Answer start_delete_remote_job(Context& c, const keys::start_delete_remote_job& a);
// The plan comes from the page as a git::AlignPlan record, so it may have been made before the
// repository last changed.
[[nodiscard]] Answer start_align_job(Context& c, const keys::start_align_job& a);
// Takes the same url key as start_clone_job, with a profileId in place of the destination, which
// is a separate value in the clone request.
[[nodiscard]] Answer clone_destination(Context& c, const keys::clone_destination& a);

// branch_commands.cpp
[[nodiscard]] Answer checkout(Context& c, const keys::checkout& a);
// at is required text, as in create_tag, so the page states the starting point and does not rely
// on a default.
[[nodiscard]] Answer create_branch(Context& c, const keys::create_branch& a);
// branch is the existing name and name the new one; both are text, so mixing them up still
// compiles.
[[nodiscard]] Answer rename_branch(Context& c, const keys::rename_branch& a);
[[nodiscard]] Answer delete_branch(Context& c, const keys::delete_branch& a);
[[nodiscard]] Answer track_branch(Context& c, const keys::track_branch& a);
// Has the same argument type as delete_branch, though one drops only the link to the upstream and
// the other the branch. The names in the table are what keeps them apart.
[[nodiscard]] Answer untrack_branch(Context& c, const keys::untrack_branch& a);
// The message and the tagger's name and email are required keys, not optional ones, so a tag
// without a message has to be sent with empty text.
[[nodiscard]] Answer create_tag(Context& c, const keys::create_tag& a);
[[nodiscard]] Answer delete_tag(Context& c, const keys::delete_tag& a);

// commit_commands.cpp
[[nodiscard]] Answer create_commit(Context& c, const keys::create_commit& a);

// stage_commands.cpp
[[nodiscard]] Answer stage_paths(Context& c, const keys::stage_paths& a);
// Has the same argument type as stage_paths. The list is required in both, in contrast to the
// optional list of the discard commands.
[[nodiscard]] Answer unstage_paths(Context& c, const keys::unstage_paths& a);

// ignore_commands.cpp
[[nodiscard]] Answer ignore_pattern(Context& c, const keys::ignore_pattern& a);

// merge_commands.cpp
[[nodiscard]] Answer merge_into(Context& c, const keys::merge_into& a);
// Needs only the path: the merge to abort is found in the repository's own state, not named by the
// page.
[[nodiscard]] Answer abort_merge(Context& c, const keys::abort_merge& a);
// Shares its argument type with revert_commit, whose effect is the opposite; the author's name and
// email come from the page in both.
[[nodiscard]] Answer cherry_pick(Context& c, const keys::cherry_pick& a);
[[nodiscard]] Answer revert_commit(Context& c, const keys::revert_commit& a);
// mode is text in the key list, so a check of its value belongs to the code behind it, before
// files are touched.
[[nodiscard]] Answer reset(Context& c, const keys::reset& a);
// Carries no commit id, so the page cannot say which commit it saw; the choice rests on the
// repository's state when the command runs.
[[nodiscard]] Answer undo_commit(Context& c, const keys::undo_commit& a);

// settings_commands.cpp
[[nodiscard]] Answer set_git_settings(Context& c, const keys::set_git_settings& a);
[[nodiscard]] Answer import_git_config_preview(Context& c, const keys::import_git_config_preview& a);
// repoId is optional here, and it is a library id; repository_own_config takes a path instead, so
// the two are not interchangeable.
[[nodiscard]] Answer generated_git_config(Context& c, const keys::generated_git_config& a);
[[nodiscard]] Answer repository_own_config(Context& c, const keys::repository_own_config& a);

// stash_commands.cpp
[[nodiscard]] Answer stash_save(Context& c, const keys::stash_save& a);
// pop is a required flag, so applying an entry and applying then removing it are one command with
// two outcomes.
[[nodiscard]] Answer stash_apply(Context& c, const keys::stash_apply& a);
// Git renumbers its stash after a drop: once entry 1 is gone, the former entry 2 is entry 1. An
// index from an older listing may thus name another entry.
[[nodiscard]] Answer stash_drop(Context& c, const keys::stash_drop& a);
// Takes a whole list in one request, so the page need not work out shifted positions between
// single drops.
[[nodiscard]] Answer stash_drop_many(Context& c, const keys::stash_drop_many& a);

// discard_commands.cpp
[[nodiscard]] Answer discard_changes(Context& c, const keys::discard_changes& a);
// Same argument type as discard_changes, but it asks for git::Discard::unstaged instead of
// git::Discard::all. An exchange of the two would compile and discard a different set of changes.
[[nodiscard]] Answer discard_unstaged(Context& c, const keys::discard_unstaged& a);

// host_key_commands.cpp
[[nodiscard]] Answer known_hosts(Context& c, const keys::known_hosts& a);
// fingerprint is optional, so a request can name a host alone or one key of that host.
[[nodiscard]] Answer remove_known_host(Context& c, const keys::remove_known_host& a);
// url is optional; its absence is a valid request and must not be confused with empty text.
[[nodiscard]] Answer set_host_published_keys(Context& c, const keys::set_host_published_keys& a);
[[nodiscard]] Answer set_confirm_host_keys_over_https(Context& c, const keys::set_confirm_host_keys_over_https& a);
[[nodiscard]] Answer check_host_published_keys(Context& c, const keys::check_host_published_keys& a);

// kept_commands.cpp
[[nodiscard]] Answer list_kept(Context& c, const keys::list_kept& a);
[[nodiscard]] Answer restore_kept(Context& c, const keys::restore_kept& a);
// Same argument type as restore_kept: a path and a refname. One brings kept work back and the
// other gives it up, so take care with the table entry.
[[nodiscard]] Answer drop_kept(Context& c, const keys::drop_kept& a);
[[nodiscard]] Answer drop_kept_many(Context& c, const keys::drop_kept_many& a);

// cleanup_commands.cpp
[[nodiscard]] Answer cleanup_plan(Context& c, const keys::cleanup_plan& a);
// Gets the branch names themselves, not a plan, so the repository may have changed since
// cleanup_plan answered.
[[nodiscard]] Answer delete_branches(Context& c, const keys::delete_branches& a);

// worktree_commands.cpp
[[nodiscard]] Answer add_worktree(Context& c, const keys::add_worktree& a);
// name picks the worktree and path is a separate key; force must be sent, so the page cannot leave
// that choice unstated.
[[nodiscard]] Answer remove_worktree(Context& c, const keys::remove_worktree& a);
[[nodiscard]] Answer worktree_ignored_entries(Context& c, const keys::worktree_ignored_entries& a);

// conflict_commands.cpp
[[nodiscard]] Answer conflict_file(Context& c, const keys::conflict_file& a);
[[nodiscard]] Answer take_conflict_side(Context& c, const keys::take_conflict_side& a);
// Has the same argument type as save_conflict_result; content is the whole text sent by the page,
// not a choice of side as in take_conflict_side.
[[nodiscard]] Answer resolve_conflict(Context& c, const keys::resolve_conflict& a);
[[nodiscard]] Answer save_conflict_result(Context& c, const keys::save_conflict_result& a);

// fleet_commands.cpp
[[nodiscard]] Answer fleet_status(Context& c, const keys::fleet_status& a);
// The arguments include a password and a code, so keep them out of logs and error texts, as with
// fleet_take_command.
[[nodiscard]] Answer fleet_join(Context& c, const keys::fleet_join& a);
[[nodiscard]] Answer fleet_leave(Context& c, const keys::fleet_leave& a);
[[nodiscard]] Answer fleet_take_command(Context& c, const keys::fleet_take_command& a);
[[nodiscard]] Answer fleet_drop_command(Context& c, const keys::fleet_drop_command& a);
// args stays a raw value and is passed on as JSON, since its shape depends on the command named
// beside it. Like the other fleet handlers, it answers with an error when the Context holds no
// fleet client.
[[nodiscard]] Answer fleet_call(Context& c, const keys::fleet_call& a);
[[nodiscard]] Answer fleet_grid(Context& c, const keys::fleet_grid& a);

}  // namespace commands::handlers
