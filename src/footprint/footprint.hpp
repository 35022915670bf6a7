#pragma once

namespace footprint {

// Process-wide limits set once before any other thread starts: keeps the web view
// off its DMA-BUF renderer and GTK off GL unless the user chose otherwise, and
// caps the Git library's memory windows and object cache.
void limit();

}  // namespace footprint
