#pragma once
// A cheap first look at a commit's attribute files: does any of them mention
// a property at all? The patterns are not evaluated here.
#include <git2.h>

#include <functional>
#include <string_view>

namespace lfs {

using AttributesTest = std::function<bool(std::string_view text)>;

// True when `accepts` takes the text of info/attributes in the common Git
// folder, or of any ".gitattributes" file in `commit`'s tree.
bool attributes_say(git_repository* repo, const git_oid& commit, const AttributesTest& accepts);

}  // namespace lfs
