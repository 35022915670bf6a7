/*
 * Turns libgit2's last error into text for a report and starts the library once per process. Both
 * message functions read the error that libgit2 keeps per thread, so they belong on the thread
 * where the call failed, before a further libgit2 call can replace it.
 */
#include "util/git_error.hpp"

#include <fmt/format.h>
#include <git2.h>

#include <mutex>

namespace util {

namespace {

// The table is indexed by libgit2's class number, so the order of the names must follow that
// enumeration: 4 gives "Reference". A number outside the table gives "Unknown" instead of a read
// past its end.
const char* class_name(int k) {
  static const char* names[] = {"None",       "NoMemory", "Os",         "Invalid",   "Reference", "Zlib",
                                "Repository", "Config",   "Regex",      "Odb",       "Index",     "Object",
                                "Net",        "Tag",      "Tree",       "Indexer",   "Ssl",       "Submodule",
                                "Thread",     "Stash",    "Checkout",   "FetchHead", "Merge",     "Ssh",
                                "Filter",     "Revert",   "Callback",   "CherryPick", "Describe", "Rebase",
                                "Filesystem", "Patch",    "Worktree",   "Sha1",      "Http",      "None"};
  if (k >= 0 && k < static_cast<int>(sizeof names / sizeof names[0])) return names[k];
  return "Unknown";
}

// A code without a case of its own, such as -2, shares the generic error's name.
const char* code_name(int c) {
  switch (c) {
    case 0: return "GenericError";
    case -1: return "GenericError";
    case -3: return "NotFound";
    case -4: return "Exists";
    case -5: return "Ambiguous";
    case -6: return "BufSize";
    case -7: return "User";
    case -8: return "BareRepo";
    case -9: return "UnbornBranch";
    case -10: return "Unmerged";
    case -11: return "NotFastForward";
    case -12: return "InvalidSpec";
    case -13: return "Conflict";
    case -14: return "Locked";
    case -15: return "Modified";
    case -16: return "Auth";
    case -17: return "Certificate";
    case -18: return "Applied";
    case -19: return "Peel";
    case -20: return "Eof";
    case -21: return "Invalid";
    case -22: return "Uncommitted";
    case -23: return "Directory";
    case -24: return "MergeConflict";
    case -30: return "Passthrough";
    case -31: return "IterOver";
    case -32: return "Retry";
    case -33: return "HashsumMismatch";
    case -34: return "IndexDirty";
    case -35: return "ApplyFail";
    case -36: return "Owner";
    case -37: return "Timeout";
    default: return "GenericError";
  }
}

}  // namespace

// The code is passed in because libgit2 keeps just the message and the class. With class 4 and
// code -3 the text ends in "; class=Reference (4); code=NotFound (-3)".
std::string git_error(int code) {
  // The leading :: picks libgit2's struct; inside util the plain name means this function.
  const ::git_error* e = git_error_last();
  std::string msg = e && e->message ? e->message : "an unknown error occurred";
  int klass = e ? e->klass : 0;
  // The class is left out when it is none, the code when it is the generic error.
  std::string out = msg;
  if (klass != 0) out += fmt::format("; class={} ({})", class_name(klass), klass);
  if (code != 0 && code != -1) out += fmt::format("; code={} ({})", code_name(code), code);
  return out;
}

std::string git_message() {
  const ::git_error* e = git_error_last();
  return e && e->message ? e->message : "an unknown error occurred";
}

// Threads may call this at the same time: one runs the start, the others wait until it is done.
void git_init() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

}  // namespace util
