// Start-up without a window, until the window shell is part of the build.
#include <cstdio>

#include "datadir/datadir.hpp"
#include "diagnostics/diagnostics.hpp"
#include "footprint/footprint.hpp"
#include "lib/app.hpp"
#include "library/library.hpp"

namespace lib {

int run() {
  footprint::limit();
  diagnostics::install(diagnostics::log_plugin());
  diagnostics::announce();
  auto dir = datadir::app_data_dir();
  if (!dir) {
    diagnostics::error("tavrin_lib", "{}", dir.error());
    return 1;
  }
  auto lib = library::Library::load(*dir / "library.json");
  if (!lib) {
    diagnostics::error("tavrin_lib", "{}", lib.error());
    return 1;
  }
  diagnostics::error("tavrin_lib", "this build has no window");
  return 1;
}

}  // namespace lib
