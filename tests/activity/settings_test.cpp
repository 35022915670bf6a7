#include <gtest/gtest.h>

#include <filesystem>

#include "activity/activity.hpp"
#include "support/support.hpp"

using support::TempDir;
using support::write_file;

// The days to keep that open reads from settings.json in the log's folder.
TEST(ActivityLogOpen, DaysFromTheSettingsFile) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no settings file
    uint32_t days;
  };
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, 7},
      {"empty file", "", 7},
      {"not JSON", "days=30", 7},
      {"cut short", "{\"days\":3", 7},
      {"trailing text", "{\"days\":3}x", 7},
      {"empty object", "{}", 7},
      {"not an object", "[30]", 7},
      {"stored as a string", R"({"days":"30"})", 7},
      {"stored as a float", R"({"days":30.0})", 7},
      {"stored negative", R"({"days":-3})", 7},
      {"null", R"({"days":null})", 7},
      {"beyond 32 bits", R"({"days":4294967296})", 7},
      {"repeated key", R"({"days":3,"days":4})", 7},
      {"plain value", R"({"days":30})", 30},
      {"pretty and with unknown keys", "{\n  \"theme\": \"dark\",\n  \"days\": 12\n}\n", 12},
      {"zero reads as one", R"({"days":0})", 1},
      {"one", R"({"days":1})", 1},
      {"365", R"({"days":365})", 365},
      {"366 reads as 365", R"({"days":366})", 365},
      {"1000 reads as 365", R"({"days":1000})", 365},
      {"largest 32-bit value reads as 365", R"({"days":4294967295})", 365},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto dir = t.path() / "activity";
    if (c.text) {
      std::filesystem::create_directory(dir);
      write_file(dir / "settings.json", *c.text);
    }
    auto log = activity::ActivityLog::open(dir);
    EXPECT_EQ(log.days(), c.days);
    EXPECT_EQ(log.dir(), dir);
  }
}

TEST(ActivityLogOpen, FolderInPlaceOfTheSettingsFileGivesTheDefault) {
  TempDir t;
  auto dir = t.path() / "activity";
  std::filesystem::create_directories(dir / "settings.json");
  EXPECT_EQ(activity::ActivityLog::open(dir).days(), 7u);
}

TEST(ActivityLogOpen, CreatesNothing) {
  TempDir t;
  auto dir = t.path() / "activity";
  auto log = activity::ActivityLog::open(dir);
  EXPECT_EQ(log.days(), 7u);
  EXPECT_FALSE(std::filesystem::exists(dir));

  // A file where the folder should be is not touched either.
  write_file(dir, "not a folder");
  EXPECT_EQ(activity::ActivityLog::open(dir).days(), 7u);
  EXPECT_EQ(support::read_file(dir), "not a folder");
}
