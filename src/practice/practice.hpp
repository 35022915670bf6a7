#pragma once
// The practice repository: a small sample history written with libgit2 into
// the data folder, a bare "origin" and a clone of it to work in, so a new user
// can try everything without risking real work.
#include <git2.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "git/core/handle.hpp"

namespace practice {

struct Identity {
  std::string_view name;
  std::string_view email;
};

// Fictional people who sign the sample history.
inline constexpr Identity first_author{"Mira Holloway", "mira.holloway@example.com"};
inline constexpr Identity second_author{"Tobias Quill", "tobias.quill@example.org"};

// Step 0 of the history, 2026-01-05 09:00:00 UTC; every step is three hours later.
inline constexpr int64_t first_step_time = 1767603600;
inline constexpr int64_t step_seconds = 10800;

// The practice folder inside the data folder, and the clone in it.
std::filesystem::path practice_dir(const std::filesystem::path& data_dir);
std::filesystem::path work_dir(const std::filesystem::path& data_dir);
// The clone's path as UTF-8 text: the job key, the library path and what the page is told.
std::string work_path_text(const std::filesystem::path& data_dir);
// The folder that holds the library file ("." when the path has no parent).
std::filesystem::path data_dir_of(const std::filesystem::path& library_path);
// The data folder made absolute with its links resolved, as libgit2 reports
// the clone's folder: the library then stores exactly the path the commands
// look for, also when the data folder was given relative or through a link.
std::filesystem::path resolved_data_dir(const std::filesystem::path& data_dir);

// "practice.old-N", N the nanoseconds since the epoch (0 before it).
std::string old_folder_name(std::chrono::system_clock::time_point now);
inline constexpr std::string_view old_folder_prefix = "practice.old-";

// Author and committer of a step; fails only when libgit2 refuses the identity.
[[nodiscard]] std::expected<git::Signature, std::string> signature(const Identity& who, int step);

// One scripted commit: a single file written over the first parent's tree (or
// the empty tree), the branch moved to the new commit. Errors are libgit2's text.
[[nodiscard]] std::expected<git_oid, std::string> commit(git_repository* repo, std::string_view branch,
                                                         const Identity& who, int step, std::string_view message,
                                                         std::string_view path, std::string_view contents,
                                                         std::span<const git_oid> parents);

// Writes the whole history into a freshly created practice folder.
[[nodiscard]] std::expected<void, std::string> seed(const std::filesystem::path& practice_folder);

struct Folders {
  std::filesystem::path practice;
  std::filesystem::path work;
};

// Moves an existing practice folder aside, deletes old practice folders,
// creates the folder anew and seeds it.
[[nodiscard]] std::expected<Folders, std::string> build(const std::filesystem::path& data_dir);

}  // namespace practice
