/*
 * Resolves local branches to their upstreams from one configuration snapshot and a cache of
 * remotes. find reads the branch's remote and merge settings, maps the merge reference through a
 * fetch refspec and looks up the result. Cases it does not work out itself go to
 * git_branch_upstream. The snapshot is taken once, so an object should not outlive a configuration
 * change that matters to it.
 */
#include "git/core/upstream.hpp"

#include <cstring>
#include <string_view>

namespace git {

namespace {

std::string_view view(const Buf& b) { return b.buf.ptr ? std::string_view(b.buf.ptr, b.buf.size) : std::string_view(); }

constexpr std::string_view kHeads = "refs/heads/";

}  // namespace

Upstreams::Upstreams(git_repository* repo) : repo_(repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) == 0) config_.reset(raw);
}

const Upstreams::Known& Upstreams::remote(const std::string& name) {
  // A failed lookup keeps its entry too, so a missing remote is tried once. Map nodes do not move,
  // so the returned reference stays valid as remotes are added.
  auto [it, added] = remotes_.try_emplace(name);
  Known& k = it->second;
  if (!added) return k;
  git_remote* raw = nullptr;
  k.code = git_remote_lookup(&raw, repo_, name.c_str());
  if (k.code != 0) return k;
  k.remote.reset(raw);
  // The library matches against the refspecs as a connection would complete
  // them; before one, that changes only a destination outside refs/.
  k.plain = true;
  for (size_t i = 0, n = git_remote_refspec_count(raw); i < n; ++i) {
    const git_refspec* spec = git_remote_get_refspec(raw, i);
    const char* dst = spec ? git_refspec_dst(spec) : nullptr;
    if (!spec || (dst && std::strncmp(dst, "refs/", 5) != 0)) k.plain = false;
  }
  return k;
}

int Upstreams::find(git_reference** out, const git_reference* branch) {
  const std::string_view full = git_reference_name(branch);
  if (!config_ || !full.starts_with(kHeads)) return git_branch_upstream(out, branch);
  const std::string name(full.substr(kHeads.size()));
  Buf remote_name, merge;
  if (int rc = git_config_get_string_buf(&remote_name, config_.get(), ("branch." + name + ".remote").c_str()); rc < 0)
    return rc;
  if (int rc = git_config_get_string_buf(&merge, config_.get(), ("branch." + name + ".merge").c_str()); rc < 0)
    return rc;
  if (view(remote_name).empty() || view(merge).empty()) return git_branch_upstream(out, branch);

  std::string target(view(merge));
  // A remote of "." means this repository itself: merge already names the upstream and needs no
  // mapping.
  if (view(remote_name) != ".") {
    const Known& r = remote(std::string(view(remote_name)));
    if (!r.remote) return git_branch_upstream(out, branch);
    if (!r.plain) return git_branch_upstream(out, branch);
    const git_refspec* match = nullptr;
    for (size_t i = 0, n = git_remote_refspec_count(r.remote.get()); i < n && !match; ++i) {
      const git_refspec* spec = git_remote_get_refspec(r.remote.get(), i);
      if (git_refspec_direction(spec) != GIT_DIRECTION_PUSH && git_refspec_src_matches(spec, target.c_str()))
        match = spec;
    }
    if (!match) return GIT_ENOTFOUND;
    Buf mapped;
    if (int rc = git_refspec_transform(&mapped, match, target.c_str()); rc < 0) return rc;
    target = view(mapped);
  }
  return git_reference_lookup(out, repo_, target.c_str());
}

}  // namespace git
