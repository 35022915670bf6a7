/*
 * Ties each libgit2 object type to its own free function, so that leaving a scope releases the
 * object on early returns too. Objects reached by pointer get a unique_ptr alias, which can be
 * moved; the two structs wrap values that libgit2 fills in place.
 */
#pragma once
// RAII owners for libgit2 objects: every object is freed by its owner.
#include <git2.h>

#include <memory>

namespace git {

// The free function is part of the type, so the deleter stores nothing and an owner can be made
// from the raw pointer alone.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

using Repo = Owned<git_repository, git_repository_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Object = Owned<git_object, git_object_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Blob = Owned<git_blob, git_blob_free>;
using Tag = Owned<git_tag, git_tag_free>;
using Index = Owned<git_index, git_index_free>;
using Diff = Owned<git_diff, git_diff_free>;
using Patch = Owned<git_patch, git_patch_free>;
using Revwalk = Owned<git_revwalk, git_revwalk_free>;
using Config = Owned<git_config, git_config_free>;
using StatusList = Owned<git_status_list, git_status_list_free>;
using ReferenceIterator = Owned<git_reference_iterator, git_reference_iterator_free>;
using BranchIterator = Owned<git_branch_iterator, git_branch_iterator_free>;
using Remote = Owned<git_remote, git_remote_free>;
using Submodule = Owned<git_submodule, git_submodule_free>;
using Worktree = Owned<git_worktree, git_worktree_free>;
using Signature = Owned<git_signature, git_signature_free>;
using AnnotatedCommit = Owned<git_annotated_commit, git_annotated_commit_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;

// git_buf and git_strarray are values that own memory.
struct Buf {
  git_buf buf = GIT_BUF_INIT;
  Buf() = default;
  // A copy would dispose the same memory twice. Declaring these also leaves the struct without a
  // move, so it stays where it was made.
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf() { git_buf_dispose(&buf); }
  // Lets &b go straight to a libgit2 out-parameter; the address of the wrapper itself needs
  // std::addressof.
  git_buf* operator&() { return &buf; }
};

// Disposal frees the strings as well as the array, so arr must hold only memory that libgit2
// allocated, not the caller's own strings.
struct StrArray {
  git_strarray arr{nullptr, 0};
  StrArray() = default;
  StrArray(const StrArray&) = delete;
  StrArray& operator=(const StrArray&) = delete;
  ~StrArray() { git_strarray_dispose(&arr); }
  git_strarray* operator&() { return &arr; }
};

}  // namespace git
