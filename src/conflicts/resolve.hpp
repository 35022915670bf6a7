#pragma once
// Ending a conflict: a whole side taken into the working folder and the index,
// or a composed result written to the working file.
#include <expected>
#include <string>
#include <string_view>

#include "equiv/equiv.hpp"

namespace conflicts {

// The file path a resolution may write: empty components and single dots
// inside it are skipped; an empty or absolute path, a leading "./", "..",
// a ".git" component or a link in a parent folder is refused with
// "not a path inside the repository: {}" (the path as received).
[[nodiscard]] std::expected<std::string, std::string> plain_file(std::string_view workdir, std::string_view file);

// The side ("ours" or "theirs") becomes the file, in the working folder and the index.
[[nodiscard]] std::expected<equiv::Done, std::string> take_side(std::string_view repo_path, std::string_view file,
                                                                std::string_view side);

// Writes `content` to the working file in the conflict's line-end style; the
// index is not touched. On success, the path written (the file as cleaned).
[[nodiscard]] std::expected<std::string, std::string> save_result(std::string_view repo_path, std::string_view file,
                                                                  std::string_view content);

}  // namespace conflicts
