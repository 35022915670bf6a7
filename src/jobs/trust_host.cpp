/*
 * Turns a host-key question into the form the page shows, copying the plain texts and converting
 * key views and the confirmation to JSON. The situation is carried over case by case, so the page
 * can tell a changed key from a new host.
 */
#include "jobs/trust_host.hpp"

namespace jobs {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

JobQuestion trust_host_question(const hostkeys::TrustQuestion& q) {
  using TH = JobQuestion::TrustHost;
  using S = hostkeys::Situation;
  TH t;
  t.host = q.host;
  t.key_type = q.key_type;
  t.fingerprint = q.fingerprint;
  // Each lambda names the common variant as its return type, because std::visit needs one type
  // from all cases.
  t.situation = std::visit(Overloaded{
                               [](const S::Changed& s) -> decltype(t.situation) {
                                 return TH::Changed{json::Json(s.old), s.was_replaced};
                               },
                               [](const S::NewHost&) -> decltype(t.situation) { return TH::NewHost{}; },
                               [](const S::NewType& s) -> decltype(t.situation) {
                                 TH::NewType n;
                                 // Keeps the order of the trusted keys; none gives an empty list.
                                 for (const auto& k : s.trusted) n.trusted.push_back(json::Json(k));
                                 return n;
                               },
                           },
                           q.situation.what);
  t.confirmation = json::Json(q.confirmation);
  return JobQuestion{std::move(t)};
}

}  // namespace jobs
