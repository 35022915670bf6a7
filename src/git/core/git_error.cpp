/*
 * Turns libgit2's last error into text and sets the library up once for the process. The last
 * error is kept per thread, so the text must be asked for on the thread whose call failed, before
 * another libgit2 call replaces it. Settings given early wait in a list that git_init runs through
 * in the order given; once it has finished, git_setting applies new ones directly. One mutex
 * guards both the list and the flag that chooses between these two ways.
 */
#include "git/core/git_error.hpp"

#include <fmt/format.h>
#include <git2.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "git/core/tls.hpp"

namespace git {

namespace {

// By the library's constants: its numbering has moved between versions.
const char* class_name(int k) {
  switch (k) {
    case GIT_ERROR_NONE: return "None";
    case GIT_ERROR_NOMEMORY: return "NoMemory";
    case GIT_ERROR_OS: return "Os";
    case GIT_ERROR_INVALID: return "Invalid";
    case GIT_ERROR_REFERENCE: return "Reference";
    case GIT_ERROR_ZLIB: return "Zlib";
    case GIT_ERROR_REPOSITORY: return "Repository";
    case GIT_ERROR_CONFIG: return "Config";
    case GIT_ERROR_REGEX: return "Regex";
    case GIT_ERROR_ODB: return "Odb";
    case GIT_ERROR_INDEX: return "Index";
    case GIT_ERROR_OBJECT: return "Object";
    case GIT_ERROR_NET: return "Net";
    case GIT_ERROR_TAG: return "Tag";
    case GIT_ERROR_TREE: return "Tree";
    case GIT_ERROR_INDEXER: return "Indexer";
    case GIT_ERROR_SSL: return "Ssl";
    case GIT_ERROR_SUBMODULE: return "Submodule";
    case GIT_ERROR_THREAD: return "Thread";
    case GIT_ERROR_STASH: return "Stash";
    case GIT_ERROR_CHECKOUT: return "Checkout";
    case GIT_ERROR_FETCHHEAD: return "FetchHead";
    case GIT_ERROR_MERGE: return "Merge";
    case GIT_ERROR_SSH: return "Ssh";
    case GIT_ERROR_FILTER: return "Filter";
    case GIT_ERROR_REVERT: return "Revert";
    case GIT_ERROR_CALLBACK: return "Callback";
    case GIT_ERROR_CHERRYPICK: return "CherryPick";
    case GIT_ERROR_DESCRIBE: return "Describe";
    case GIT_ERROR_REBASE: return "Rebase";
    case GIT_ERROR_FILESYSTEM: return "Filesystem";
    case GIT_ERROR_PATCH: return "Patch";
    case GIT_ERROR_WORKTREE: return "Worktree";
    case GIT_ERROR_SHA: return "Sha1";
    case GIT_ERROR_HTTP: return "Http";
    case GIT_ERROR_INTERNAL: return "Internal";
    case GIT_ERROR_GRAFTS: return "Grafts";
    // A class not listed still shows its number in git_error's text.
    default: return "Unknown";
  }
}

const char* code_name(int c) {
  switch (c) {
    case GIT_OK: return "GenericError";
    case GIT_ERROR: return "GenericError";
    case GIT_ENOTFOUND: return "NotFound";
    case GIT_EEXISTS: return "Exists";
    case GIT_EAMBIGUOUS: return "Ambiguous";
    case GIT_EBUFS: return "BufSize";
    case GIT_EUSER: return "User";
    case GIT_EBAREREPO: return "BareRepo";
    case GIT_EUNBORNBRANCH: return "UnbornBranch";
    case GIT_EUNMERGED: return "Unmerged";
    case GIT_ENONFASTFORWARD: return "NotFastForward";
    case GIT_EINVALIDSPEC: return "InvalidSpec";
    case GIT_ECONFLICT: return "Conflict";
    case GIT_ELOCKED: return "Locked";
    case GIT_EMODIFIED: return "Modified";
    case GIT_EAUTH: return "Auth";
    case GIT_ECERTIFICATE: return "Certificate";
    case GIT_EAPPLIED: return "Applied";
    case GIT_EPEEL: return "Peel";
    case GIT_EEOF: return "Eof";
    case GIT_EINVALID: return "Invalid";
    case GIT_EUNCOMMITTED: return "Uncommitted";
    case GIT_EDIRECTORY: return "Directory";
    case GIT_EMERGECONFLICT: return "MergeConflict";
    case GIT_PASSTHROUGH: return "Passthrough";
    case GIT_ITEROVER: return "IterOver";
    case GIT_RETRY: return "Retry";
    case GIT_EMISMATCH: return "HashsumMismatch";
    case GIT_EINDEXDIRTY: return "IndexDirty";
    case GIT_EAPPLYFAIL: return "ApplyFail";
    case GIT_EOWNER: return "Owner";
    case GIT_TIMEOUT: return "Timeout";
    default: return "GenericError";
  }
}

}  // namespace

std::string git_error(int code) {
  // The leading :: picks libgit2's struct; inside this namespace the plain name means the
  // function.
  const ::git_error* e = git_error_last();
  std::string msg = e && e->message ? e->message : "an unknown error occurred";
  int klass = e ? e->klass : 0;
  // The class is left out when it is none, the code when it is the generic error.
  std::string out = msg;
  // With the message "m", class GIT_ERROR_REFERENCE (4) and code GIT_ENOTFOUND (-3), the result is
  // "m; class=Reference (4); code=NotFound (-3)". With code -1 it ends after the class.
  if (klass != 0) out += fmt::format("; class={} ({})", class_name(klass), klass);
  if (code != 0 && code != -1) out += fmt::format("; code={} ({})", code_name(code), code);
  return out;
}

std::unexpected<std::string> lib_error(int code) { return std::unexpected(git_error(code)); }

std::string git_message() {
  const ::git_error* e = git_error_last();
  return e && e->message ? e->message : "an unknown error occurred";
}

namespace {

// m guards both fields. ready goes from false to true once, and from then on nothing is added to
// kept.
struct Settings {
  std::mutex m;
  bool ready = false;
  std::vector<std::function<int()>> kept;
};

// Built on first use, so a setting may be given even while other static objects are still being
// constructed.
Settings& settings() {
  static Settings s;
  return s;
}

}  // namespace

void git_init() {
  // Threads that arrive during the first call wait until it ends, so none returns before the
  // settings are applied. A kept setting must therefore not call git_init itself.
  static std::once_flag once;
  std::call_once(once, [] {
    {
      // The certificate bundle is read by tls_ready(), when a remote may be reached.
      detail::TlsDeferral deferral;
      // The inner braces end the deferral as soon as the library is initialised, before any
      // setting runs.
      git_libgit2_init();
    }
    Settings& s = settings();
    // Held until ready is set: a setting given meanwhile waits and is then applied directly.
    // Otherwise it could join the list after the loop and be cleared without having run. A kept
    // setting must not call git_setting, which would lock this mutex again.
    std::lock_guard l(s.m);
    for (auto& apply : s.kept) {
      if (int rc = apply(); rc < 0) {
        // Isolation settings among them: never go on with the user's own configuration.
        std::fprintf(stderr, "could not apply a setting of the Git library: %s\n", git_error(rc).c_str());
        // _Exit runs no destructors or exit handlers and need not flush streams, so buffered
        // output is written out first.
        std::fflush(nullptr);
        std::_Exit(101);
      }
    }
    s.kept.clear();
    s.ready = true;
  });
}

// A kept callable runs later, possibly on another thread, so whatever it refers to must live until
// git_init has run.
std::optional<int> git_setting(std::function<int()> apply) {
  Settings& s = settings();
  {
    std::lock_guard l(s.m);
    if (!s.ready) {
      s.kept.push_back(std::move(apply));
      return std::nullopt;
    }
  }
  // Called outside the mutex, so settings applied directly from several threads may run at the
  // same time.
  return apply();
}

}  // namespace git
