#pragma once
// Placeholder until the job manager lands.
namespace jobs {
class JobManager {};
}  // namespace jobs
