#pragma once
// Placeholder until the stored remote checks land.
namespace git {
struct RemoteChecks {};
}  // namespace git
