#pragma once
// Placeholder until the host-key store lands.
namespace hostkeys {
struct KnownHosts {};
}  // namespace hostkeys
