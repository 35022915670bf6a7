#pragma once
// Placeholder until the fleet client lands.
namespace fleet::client {
class Fleet {};
}  // namespace fleet::client
