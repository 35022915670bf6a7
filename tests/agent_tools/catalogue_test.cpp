// The catalogue agents receive, against the file written from its tables.
#include <gtest/gtest.h>

#include "agent_tools/tools.hpp"
#include "support/support.hpp"

namespace {

TEST(Catalogue, EqualsTheWrittenCatalogue) {
  const json::Json tools = agent_tools::list();
  const std::string golden = support::read_file(std::filesystem::path(AGENT_TOOLS_TESTS) / "catalogue.json");
  // The file has to match to the character, including the single newline added at its end.
  EXPECT_EQ(json::pretty(tools) + "\n", golden);
  EXPECT_EQ(json::compact(agent_tools::list()), json::compact(tools));

  ASSERT_EQ(tools.size(), 35u);
  size_t repo_id = 0, worktree = 0, required = 0;
  for (const auto& t : tools) {
    const auto& schema = t["inputSchema"];
    // Each contains gives true or false, which adds 1 or 0 to the count.
    repo_id += schema["properties"].contains("repo_id");
    // remove_worktree is left out of this count even if its schema has a worktree property, so a
    // new tool changes these totals by its own parameters.
    worktree += schema["properties"].contains("worktree") && t["name"] != "remove_worktree";
    required += schema.contains("required");
  }
  EXPECT_EQ(repo_id, 32u);
  EXPECT_EQ(worktree, 29u);
  EXPECT_EQ(required, 33u);
}

}  // namespace
