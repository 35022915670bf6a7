#pragma once
// Test access to the job manager's locks.
#include "jobs/job_manager.hpp"

namespace jobs {

struct JobManagerProbe {
  static void poison_busy(JobManager& m) { (*m.busy_.lock()).poison(); }
  static void poison_pending(JobManager& m) { (*m.pending_.lock()).poison(); }
  static void poison_adoptable(JobManager& m) { (*m.adoptable_.lock()).poison(); }
};

}  // namespace jobs
