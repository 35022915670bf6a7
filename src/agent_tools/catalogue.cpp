/*
 * Builds the JSON list that tells an agent which tools exist and which arguments they take. Small
 * helpers make the schema of one argument, tool() joins them into an entry with a name, a
 * description and an input schema, and list() appends the entries in a fixed order. A last pass
 * then adds an optional worktree argument to the repository tools; it works on the finished JSON,
 * so it relies on the keys tool() writes. No state is kept between calls: list() builds the whole
 * array anew. Tool names and argument keys must match the strings that the handlers compare and
 * read.
 */
#include <vector>

#include "agent_tools/tools.hpp"

namespace agent_tools {

namespace {

using json::Json;

// One argument: its schema under its name, and whether the call needs it.
struct Arg {
  // Used by tool() as the key under properties and, when the argument is needed, also as an entry
  // of the required array.
  std::string name;
  Json schema;
  // False unless given, so a two-part initialiser such as {"at", text(kAt)} declares an optional
  // argument, and a third part of true makes it required.
  bool required = false;
};

// A null description leaves the key out instead of writing an empty one; arguments declared that
// way lean on the description of the tool itself.
Json text(const char* description = nullptr) {
  Json s = json::sorted({{"type", "string"}});
  if (description) json::put_sorted(s, "description", description);
  return s;
}

// Bounds are inclusive, as JSON Schema defines them, and an absent bound writes no key: integer(1,
// 200) gives minimum 1 and maximum 200, while integer(0, std::nullopt) gives minimum 0 and no
// upper limit.
Json integer(std::optional<int> minimum, std::optional<int> maximum, const char* description = nullptr) {
  Json s = json::sorted({{"type", "integer"}});
  // Tests whether a bound is present, not its value, so a minimum of 0 is still written.
  if (minimum) json::put_sorted(s, "minimum", *minimum);
  if (maximum) json::put_sorted(s, "maximum", *maximum);
  if (description) json::put_sorted(s, "description", description);
  return s;
}

// The schema carries no default. What a left-out flag means is told in the tool's description and
// applied by its handler: include_untracked counts as true, pop as false.
Json boolean() { return json::sorted({{"type", "boolean"}}); }

// With min_items 1, as for stage and unstage, an empty list is invalid against the schema. Without
// it an empty list is valid, and the handler decides what it means.
Json texts(std::optional<int> min_items, const char* description = nullptr) {
  Json s = json::sorted({{"items", json::sorted({{"type", "string"}})}, {"type", "array"}});
  if (min_items) json::put_sorted(s, "minItems", *min_items);
  if (description) json::put_sorted(s, "description", description);
  return s;
}

// A null repo_id marks a tool that isn't about one repository. That choice also decides the
// worktree argument later, because list() looks for the repo_id key in the finished entry. The
// arguments are taken by value so their schemas can be moved into the result.
Json tool(const char* name, const char* description, const Json* repo_id, std::vector<Arg> args) {
  Json properties = Json::object();
  Json required = Json::array();
  // Goes in before the other arguments, so repo_id leads the required array: commit_detail ends up
  // with repo_id, then commit.
  if (repo_id) {
    json::put_sorted(properties, "repo_id", *repo_id);
    required.push_back("repo_id");
  }
  for (auto& a : args) {
    if (a.required) required.push_back(a.name);
    // Moves the schema alone; the name is copied, since it may be needed in both places.
    json::put_sorted(properties, a.name, std::move(a.schema));
  }
  Json schema = json::sorted({{"properties", std::move(properties)}, {"type", "object"}});
  // Left out when nothing is required: library_status gets an empty properties object and no
  // required key, and list_repositories has two optional filters and no required key either.
  if (!required.empty()) json::put_sorted(schema, "required", std::move(required));
  return json::sorted({{"description", description}, {"inputSchema", std::move(schema)}, {"name", name}});
}

// Shared by create_branch and create_tag, whose handlers put in HEAD when the argument is missing.
// A change of that default has to be made in both places.
const char* const kAt = "A commit id, branch or tag; HEAD when left out.";

}  // namespace

// The descriptions are instructions the agent acts on, so a change in what a tool does needs its
// text changed along with it. To add a tool, add an entry here and a handler that answers to the
// same name.
json::Json list() {
  const Json repo = text("A repository id from list_repositories.");
  // Points at the local above, which outlives the tool() calls. The pointee is const, so each
  // entry takes its own copy of the schema.
  const Json* r = &repo;
  Json tools = Json::array();
  auto add = [&](Json entry) { tools.push_back(std::move(entry)); };

  // Takes no repo_id because this is where an agent learns the ids the other tools ask for.
  add(tool("list_repositories",
           "The repositories the user allowed this agent to reach, with where each sits in their library (profile › "
           "project › repository), its folder, and what you may do there: `allowed` tools run, `asks_first` tools "
           "wait for the user's yes in Tavrin's window, any other is off. The user sets this per repository, and may "
           "restrict your session further.",
           nullptr,
           {{"profile", text("Only this profile's (by name).")}, {"project", text("Only this project's (by name).")}}));
  add(tool("library_status",
           "For every allowed repository at once: the checked-out branch, uncommitted files, ahead/behind its "
           "upstream, branches not on any remote, and each worktree's changes. What a crawl over many folders would "
           "give, in one call.",
           nullptr, {}));
  add(tool("list_refs", "A repository's branches (local and remote, with upstream and ahead/behind), tags and remotes.",
           r, {}));
  // The limit admits 1 to 200, so 0 and 201 are invalid. The two dates have no bounds, so negative
  // seconds, meaning times before 1970, are valid as well.
  add(tool("commit_log",
           "A page of history across all branches and tags, newest first; optionally only one author's (name or "
           "email, part of it) and within dates.",
           r,
           {{"skip", integer(0, std::nullopt)},
            {"limit", integer(1, 200)},
            {"author", text()},
            {"since", integer(std::nullopt, std::nullopt, "Unix seconds, inclusive.")},
            {"until", integer(std::nullopt, std::nullopt, "Unix seconds, inclusive.")}}));
  add(tool("commit_detail", "A commit's full message, author, parents and changed files.", r,
           {{"commit", text("A commit id (full or abbreviated)."), true}}));
  add(tool("working_changes",
           "What isn't committed yet: the staged and unstaged files (path, status, lines added and removed) and any "
           "conflicted ones.",
           r, {}));
  add(tool("fetch",
           "Fetches the repository's origin, with the credentials the user set for it in Tavrin (never shown to "
           "you). If the key needs a passphrase or the server is unknown, Tavrin asks the user in its window, and "
           "this waits for their answer. Returns what came in, and the git command that does the same.",
           r, {}));
  add(tool("create_branch", "Creates a local branch at a commit (HEAD by default), without switching to it.", r,
           {{"name", text(), true}, {"at", text(kAt)}}));
  // The presence of message picks the kind of tag, and the handler counts a message of blanks as
  // none. The annotated kind needs an author identity, the lightweight kind doesn't.
  add(tool("create_tag",
           "Creates a tag at a commit (HEAD by default): annotated, as the identity the user set on the repository's "
           "profile in Tavrin, when a message is given — a release tag's message becomes its release notes — "
           "lightweight otherwise. Local only: push_tag publishes it.",
           r, {{"name", text(), true}, {"at", text(kAt)}, {"message", text()}}));
  // One argument serves local and remote names: the handler tries the text as a local branch first
  // and as a remote one when no such branch exists.
  add(tool("switch_branch",
           "Checks out a local branch, or a remote one (origin/x) as a local branch tracking it. Uncommitted changes "
           "come along unless they'd be overwritten, which refuses it and changes nothing.",
           r, {{"branch", text(), true}}));
  add(tool("stage", "Stages files (new, changed or deleted), as git add.", r, {{"paths", texts(1), true}}));
  add(tool("unstage", "Unstages files, keeping their changes in the folder.", r, {{"paths", texts(1), true}}));
  add(tool("commit",
           "Commits what is staged, as the identity the user set on the repository's profile in Tavrin. Fetches "
           "origin first: if anything came in, nothing is committed and you stop and tell the user, who reviews it "
           "in Tavrin. The branch's previous position is kept as a backup ref.",
           r, {{"summary", text(), true}, {"description", text()}}));
  // Shares its handler with revert, which tells the two apart by the tool name; the argument keys
  // of both entries must therefore stay the same.
  add(tool("cherry_pick",
           "Applies a commit's changes onto the checked-out branch as a new commit (its author kept). Refused, "
           "changing nothing, if it would conflict or overwrite uncommitted changes. Backup ref first.",
           r, {{"commit", text(), true}}));
  add(tool("revert",
           "Adds a commit undoing another, on the checked-out branch. Refused, changing nothing, if it would "
           "conflict. Backup ref first.",
           r, {{"commit", text(), true}}));
  // Leaving out into changes more than the target: the handler then backs up the checked-out
  // branch instead of a named one.
  add(tool("merge",
           "Merges a branch (or remote branch, or commit) into a local branch — the checked-out one unless 'into' "
           "names another, which is merged without being checked out. A fast-forward when possible, otherwise a "
           "merge commit. Refused, changing nothing, on conflicts or over uncommitted changes in the checked-out "
           "branch. Backup ref first.",
           r, {{"source", text(), true}, {"into", text("A local branch; the checked-out one when left out.")}}));
  add(tool("list_stashes",
           "The repository's stashes, newest first: index (stash@{index}), message, the branch it was made on, when, "
           "whether it holds untracked files.",
           r, {}));
  add(tool("stash",
           "Puts the uncommitted work aside as a new stash (stash@{0}), untracked files included unless "
           "include_untracked is false; the working tree goes back to the last commit.",
           r, {{"message", text()}, {"include_untracked", boolean()}}));
  // The index is required even for the newest stash, which is 0; there is no default to fall back
  // on.
  add(tool("stash_apply",
           "Brings a stash's changes back into the working tree; with pop, drops the stash after. Only onto a clean "
           "working tree, and all or nothing: if it would conflict, nothing changes.",
           r, {{"index", integer(0, std::nullopt), true}, {"pop", boolean()}}));
  // Takes an index, which shifts when stashes are added or dropped. The handler therefore
  // remembers the id of the stash it showed the user and compares it before dropping.
  add(tool("stash_drop",
           "Drops a stash (kept by Tavrin as a backup ref for 30 days). A request the user approves in Tavrin, "
           "unless the user allows it without asking.",
           r, {{"index", integer(0, std::nullopt), true}}));
  add(tool("push",
           "Pushes a local branch (the checked-out one by default) to origin, never forced; a new branch there is "
           "set as its upstream unless set_upstream is false. Fetches origin first: if anything came in, nothing is "
           "pushed and you stop and tell the user, who reviews it in Tavrin. Then the user approves exactly these "
           "commits in a dialog in Tavrin — this waits for them — unless the user allows it without asking. Git LFS "
           "files the commits bring are uploaded first, with the repository's key.",
           r, {{"branch", text()}, {"set_upstream", boolean()}}));
  add(tool("push_tag",
           "Pushes a tag to origin, never forced. Fetches first and stops on anything new, and asks the user, as "
           "push does; Git LFS files are uploaded first, as push does.",
           r, {{"tag", text(), true}}));
  add(tool("file_diff", "One file's diff in a commit, against its first parent (capped, as in the app).", r,
           {{"commit", text(), true}, {"path", text(), true}}));
  add(tool("list_submodules",
           "The repository's submodules, theirs too (depth), each with the commit its parent records, the one "
           "checked out, and its state: in_sync, moved (ahead/behind), changed (changes of its own inside) or "
           "not_set_up.",
           r, {}));
  add(tool("update_submodules",
           "Puts submodules at the commits their parents record, as Update in Tavrin does: sets up missing ones, "
           "fetches with the repository's key, never touches one with changes of its own (the message says which "
           "were left and why). paths: from the repository, as list_submodules gives them; left out, every one "
           "moved or not set up.",
           r, {{"paths", texts(std::nullopt)}}));
  add(tool("lfs_status",
           "Whether the checked-out commit has Git LFS files, and how many are still stubs (small pointer files) on "
           "disk instead of the real files: Tavrin's own operations write them as stubs when the files aren't "
           "downloaded yet.",
           r, {}));
  add(tool("lfs_pull",
           "Downloads the checked-out commit's Git LFS files in place of their stubs, with the repository's key, as "
           "Get LFS files in Tavrin does.",
           r, {}));
  add(tool("list_locks",
           "The Git LFS locks on origin's LFS server, asked now with the repository's key: each locked file's path, "
           "who holds it, since when, and whether it's yours.",
           r, {}));
  add(tool("lock_file",
           "Locks a file on origin's Git LFS server, so others see it's being worked on (for files that can't be "
           "merged). Refused if someone else holds it.",
           r, {{"path", text(), true}}));
  add(tool("unlock_file",
           "Releases your Git LFS lock on a file. Someone else's lock is the user's to force, in Tavrin: this "
           "refuses it.",
           r, {{"path", text(), true}}));
  // An absent list and an empty one differ: leaving out paths selects everything uncommitted,
  // while an empty array selects no file and is answered with an error. The schema sets no
  // minimum, so the handler has to keep the two apart.
  add(tool("discard_changes",
           "Puts files back to their last commit, staged and unstaged both; a file the last commit doesn't have is "
           "deleted. Leave out paths to discard everything uncommitted. What goes is kept first, 30 days, in "
           "Tavrin's Kept list (all the uncommitted work, as the app's own discard keeps it), so the user can bring "
           "it back. The user approves it in Tavrin's window (unless they allow it without asking).",
           r, {{"paths", texts(std::nullopt, "Files to discard; all uncommitted changes when left out.")}}));
  add(tool("list_worktrees",
           "A repository's worktrees: the main folder and each linked one, with its name, folder, branch and "
           "uncommitted file count. Any other tool acts in a linked worktree when given its name as `worktree`.",
           r, {}));
  // Whether create_at is given separates the two uses: with it the branch is made first, without
  // it the branch must exist.
  add(tool(
      "add_worktree",
      "Checks a branch out in a new folder of its own, a linked worktree, so work there leaves the main folder "
      "alone; creates the branch at `create_at` first when given. The folder is <main folder>/.worktrees/<branch> "
      "unless `folder` says otherwise. The user approves it in Tavrin's window (unless they allow it without "
      "asking). Then pass `worktree` (its name, from the result or list_worktrees) to the other tools.",
      r,
      {{"branch", text(), true},
       {"create_at", text("A commit id, branch or tag to create the branch at; leave out for an existing branch.")},
       {"folder", text("A folder of your choosing instead of the default.")}}));
  // Declares worktree itself, as a required argument naming the folder to remove, unlike the
  // optional one added below that says where to act.
  add(tool("remove_worktree",
           "Removes a linked worktree and deletes its folder; the branch stays. Refused while it has uncommitted "
           "changes: commit or stash them first (nothing is ever discarded). The user approves it in Tavrin's window "
           "(unless they allow it without asking).",
           r, {{"worktree", text("Its name, from list_worktrees."), true}}));
  add(tool("introduce",
           "Tells the user which agent session you are, for Tavrin's log, its list of connected agents and its "
           "approval dialogs. Call it once, at the start, with your session's name if you have one (the title the "
           "user gave this session). It changes nothing about what you may do.",
           nullptr, {{"name", text("Your session's name, up to 60 characters."), true}}));

  // Every tool that acts on a repository may act in one of its linked
  // worktrees instead, except those about worktrees themselves.
  const Json worktree = text(
      "A linked worktree's name (list_worktrees): act in its folder instead of the main one. Leave out for the "
      "main folder.");
  // Iterates by reference, so the additions land in the array that is returned. Running after the
  // last add() spares each entry from declaring the argument, and a new repository tool gets it
  // without further work.
  for (auto& entry : tools) {
    const std::string name = entry["name"];
    // A reference into the entry, not a copy; adding to a copy would leave the catalogue
    // unchanged.
    Json& properties = entry["inputSchema"]["properties"];
    // Skips list_repositories, library_status and introduce, which were built with a null repo_id
    // and so have no main folder to replace.
    if (!properties.contains("repo_id")) continue;
    // These three are matched by name, so renaming one means changing this line too. For
    // remove_worktree the skip also protects its own worktree schema, already in place.
    if (name == "list_worktrees" || name == "add_worktree" || name == "remove_worktree") continue;
    // Not added to required, so calls without it stay valid and act in the main folder.
    json::put_sorted(properties, "worktree", worktree);
  }
  return tools;
}

}  // namespace agent_tools
