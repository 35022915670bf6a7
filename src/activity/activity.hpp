#pragma once
// Placeholder until the activity log lands.
namespace activity {
class ActivityLog {};
}  // namespace activity
