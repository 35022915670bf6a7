// The order in which the window's shared objects are searched
// (cmake/loader_order.cmake), on a project of its own made by the test: two
// libraries built with the compiler, "narrow" linked before "wide", wide
// taking thousands of bindings of its own symbols. Moving wide ahead must not
// change which object any symbol binds to, and a probe that cannot run leaves
// the order alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;

// A function per number and a table of pointers to them: each entry is a
// binding of wide's own symbol when it is loaded.
std::string wide_source(bool with_pick) {
  std::string s = "extern \"C\" {\n";
  for (int i = 0; i < 5000; ++i) s += "int wide_" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
  if (with_pick) s += "int pick() { return 2; }\n";
  s += "int (*wide_table[])() = {\n";
  for (int i = 0; i < 5000; ++i) s += "wide_" + std::to_string(i) + ",\n";
  if (with_pick) s += "pick,\n";
  s += "};\n}\n";
  return s;
}

void compile_library(const fs::path& source, const fs::path& out) {
  auto r = support::run({TAVRIN_CXX, "-shared", "-fPIC", "-O0", source.string(), "-o", out.string()}, {});
  ASSERT_EQ(r.status, 0) << r.err;
}

struct Project {
  std::string configure_output;
  std::string order;  // the cache's TAVRIN_LOADER_ORDER
  std::string app_output;
  std::string loaded;  // the objects in the order the loader searches them
};

// Configures and builds the project that links narrow then wide; `stops`
// makes narrow end any program that loads it.
Project build_project(const support::TempDir& t, bool duplicate, bool stops) {
  Project p;
  support::write_file(t / "narrow.cpp", std::string("#include <unistd.h>\nextern \"C\" int pick() { return 1; }\n") +
                                            (stops ? "__attribute__((constructor)) static void stop() { _exit(3); }\n"
                                                   : ""));
  support::write_file(t / "wide.cpp", wide_source(duplicate));
  compile_library(t / "narrow.cpp", t / "libnarrow.so");
  compile_library(t / "wide.cpp", t / "libwide.so");
  support::write_file(t / "src/app.cpp",
                      "#include <cstdio>\nextern \"C\" int pick();\nint main() { std::printf(\"%d\\n\", pick()); }\n");
  support::write_file(t / "src/CMakeLists.txt",
                      "cmake_minimum_required(VERSION 3.25)\nproject(fixture CXX)\ninclude(" +
                          std::string(support::source_dir()) + "/cmake/loader_order.cmake)\n" +
                          "add_executable(app app.cpp)\ntarget_link_libraries(app PRIVATE " + (t / "libnarrow.so").string() +
                          " " + (t / "libwide.so").string() + ")\ntavrin_loader_order(app)\n");
  auto conf = support::run({TAVRIN_CMAKE, "-S", (t / "src").string(), "-B", (t / "build").string(),
                            "-DCMAKE_CXX_COMPILER=" + std::string(TAVRIN_CXX)},
                           {});
  EXPECT_EQ(conf.status, 0) << conf.out << conf.err;
  p.configure_output = conf.out;
  std::string cache = support::read_file(t / "build/CMakeCache.txt");
  auto at = cache.find("TAVRIN_LOADER_ORDER:INTERNAL=");
  if (at != std::string::npos) {
    auto end = cache.find('\n', at);
    p.order = cache.substr(at + 29, end - at - 29);
  }
  auto made = support::run({TAVRIN_CMAKE, "--build", (t / "build").string()}, {});
  EXPECT_EQ(made.status, 0) << made.out << made.err;
  if (stops) return p;
  p.app_output = support::run({(t / "build/app").string()}, {}).out;
  support::RunOptions trace;
  trace.extra_env = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
  p.loaded = support::run({(t / "build/app").string()}, trace).out;
  return p;
}

TEST(LoaderOrder, TheMostBoundObjectIsSearchedFirstUnlessThatChangesABinding) {
  struct Case {
    const char* name;
    bool duplicate;  // wide defines narrow's pick as well
    // Which library the program finds first, and what pick answers: narrow's
    // as when linked in the libraries' own order.
    const char* first;
  };
  const Case cases[] = {
      {"distinct symbols", false, "libwide.so"},
      {"both define pick", true, "libnarrow.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir t;
    Project p = build_project(t, c.duplicate, false);
    EXPECT_NE(p.configure_output.find("app: the loader searches"), std::string::npos) << p.configure_output;
    EXPECT_NE(p.order.find("libwide.so"), std::string::npos) << p.order;
    EXPECT_EQ(p.app_output, "1\n");
    const std::string other = std::string(c.first) == "libwide.so" ? "libnarrow.so" : "libwide.so";
    auto first = p.loaded.find(c.first);
    ASSERT_NE(first, std::string::npos) << p.loaded;
    ASSERT_NE(p.loaded.find(other), std::string::npos) << p.loaded;
    EXPECT_LT(first, p.loaded.find(other)) << p.loaded;
    // Ahead of the C library too: only wide's own bindings were counted high.
    if (!c.duplicate) {
      EXPECT_LT(first, p.loaded.find("libc.so")) << p.loaded;
    }
  }
}

TEST(LoaderOrder, AProbeThatCannotRunLeavesTheLibrariesOrderAlone) {
  support::TempDir t;
  Project p = build_project(t, false, true);
  EXPECT_NE(p.configure_output.find("app: shared objects left in the libraries' own order: the probe did not run ("),
            std::string::npos)
      << p.configure_output;
  EXPECT_EQ(p.order, "");
}

}  // namespace
