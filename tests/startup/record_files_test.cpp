// Record files of the data folder that are no regular file of sane size: the
// start ends (its panic record naming the file) or logs as for any unreadable
// file, within a bound, and the file is left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fsutil/fsutil.hpp"
#include "support/support.hpp"

using support::TempDir;
namespace fs = std::filesystem;

namespace {

enum class Shape { fifo, dev_zero, folder, link_loop, oversized };

void make(const fs::path& p, Shape s) {
  fs::create_directories(p.parent_path());
  switch (s) {
    case Shape::fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); break;
    case Shape::dev_zero: fs::create_symlink("/dev/zero", p); break;
    case Shape::folder: fs::create_directory(p); break;
    case Shape::link_loop: fs::create_symlink(p.filename(), p); break;
    case Shape::oversized:
      // Sparse: costs nothing on disk, and nothing may read it.
      support::write_file(p, "");
      fs::resize_file(p, fsutil::kRecordFileLimit + 1);
      break;
  }
}

// What identifies the file without reading it.
std::string identity(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "gone";
  return std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST(RecordFiles, SpecialFilesEndOrAreLoggedWithinABound) {
  struct Shaped {
    Shape shape;
    std::string why;
  };
  const std::vector<Shaped> shapes = {{Shape::fifo, "not a regular file"},
                                      {Shape::dev_zero, "not a regular file"},
                                      {Shape::folder, "Is a directory (os error 21)"},
                                      {Shape::link_loop, "Too many levels of symbolic links (os error 40)"},
                                      {Shape::oversized, "larger than 64 MiB, the most read from it"}};
  enum class Then { stops, logged, silent };
  struct File {
    std::string rel;
    Then then;
    std::string warning;  // for a logged file: the end of its warning
  };
  const std::vector<File> files = {
      {"known_hosts.json", Then::stops, ""},
      {"library.json", Then::stops, ""},
      {"remote-checks.json", Then::stops, ""},
      {"agent-access.json", Then::logged, "): no repository is open to agents"},
      {"fleet.json", Then::logged, "): this machine is in no fleet"},
      {"activity/settings.json", Then::silent, ""},
  };
  for (const auto& f : files) {
    for (const auto& s : shapes) {
      SCOPED_TRACE(f.rel + " as " + s.why);
      TempDir t;
      auto data = t / "data";
      make(data / f.rel, s.shape);
      if (HasFatalFailure()) return;
      auto before = identity(data / f.rel);
      support::RunOptions o;
      o.timeout_ms = 20000;
      auto r = support::run({support::tavrin_cmd_bin(), "--data-dir", data.string(), "app_info"}, o);
      ASSERT_FALSE(r.timed_out) << "the start did not end";
      std::string log = fs::exists(data / "logs/Tavrin.log") ? support::read_file(data / "logs/Tavrin.log") : "";
      // The folder and the link loop as a record file are opened and fail with
      // the system's own text.
      bool refused = s.shape != Shape::folder && s.shape != Shape::link_loop;
      switch (f.then) {
        case Then::stops: {
          EXPECT_EQ(r.status, 1);
          const std::string record =
              "panic: the set-up failed: \"" + (data / f.rel).string() + "\" is unreadable (" + s.why + ")";
          EXPECT_TRUE(contains(r.err, record)) << r.err;
          EXPECT_TRUE(contains(log, record)) << log;
          EXPECT_EQ(r.out, "");
          break;
        }
        case Then::logged:
          EXPECT_EQ(r.status, 0) << r.err;
          if (refused)
            EXPECT_TRUE(contains(log, "[WARN]") &&
                        contains(log, "\"" + (data / f.rel).string() + "\" is unreadable (" + s.why + f.warning))
                << log;
          else
            EXPECT_FALSE(contains(log, "WARN")) << log;
          break;
        case Then::silent:
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_FALSE(contains(log, "WARN")) << log;
          break;
      }
      EXPECT_EQ(identity(data / f.rel), before) << "the file is left as it was";
    }
  }
}
