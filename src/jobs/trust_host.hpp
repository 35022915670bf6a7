#pragma once
// A host-key trust question as the job question the page answers.
#include "hostkeys/trust.hpp"
#include "jobs/events.hpp"

namespace jobs {

// The "trust_host" job question: the key views and the confirmation in the
// host-key store's own JSON forms.
JobQuestion trust_host_question(const hostkeys::TrustQuestion& q);

}  // namespace jobs
