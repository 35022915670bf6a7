#pragma once
// Readable failure output for the diff records.
#include <ostream>

#include "git/views/diff.hpp"

namespace git {

inline void PrintTo(const DiffLine& l, std::ostream* os) { *os << "{" << l.kind << ", \"" << l.text << "\"}"; }

inline void PrintTo(const FileChange& c, std::ostream* os) {
  *os << "{" << c.path << ", " << (c.old_path ? *c.old_path : "null") << ", " << c.status << ", +" << c.additions
      << " -" << c.deletions << (c.submodule ? ", submodule" : "") << "}";
}

}  // namespace git
