#pragma once
// The product's identity. The version is the project's version in CMakeLists.txt.

namespace util {

inline constexpr const char* kProductName = "Tavrin";
inline constexpr const char* kVersion = TAVRIN_VERSION;
// The application identifier: names the data folder.
inline constexpr const char* kIdentifier = "dev.vantrelle.tavrin";

}  // namespace util
