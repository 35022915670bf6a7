#pragma once
// The upstreams of many local branches of one repository from one snapshot of
// its configuration: the Git library's upstream lookup takes a snapshot of the
// whole configuration, and looks the remote up again, for every branch.
#include <git2.h>

#include <map>
#include <string>

#include "git/core/handle.hpp"

namespace git {

class Upstreams {
 public:
  explicit Upstreams(git_repository* repo);

  // What git_branch_upstream(out, branch) gives: 0 with the upstream's
  // reference, or the library's code (with its error set) when the branch has
  // no upstream that exists.
  int find(git_reference** out, const git_reference* branch);

 private:
  struct Known {
    Remote remote;
    int code = 0;        // of the lookup, when it failed
    bool plain = false;  // every refspec as the library matches it
  };
  const Known& remote(const std::string& name);

  git_repository* repo_;
  Config config_;  // null: every branch is left to the library
  std::map<std::string, Known> remotes_;
};

}  // namespace git
