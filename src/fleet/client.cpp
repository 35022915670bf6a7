#include "fleet/client.hpp"

#include "diagnostics/diagnostics.hpp"
#include "util/text.hpp"

namespace fleet::client {

namespace {

constexpr std::string_view kTarget = "tavrin_lib::fleet::client";

}  // namespace

Fleet::Fleet() : state_(std::make_shared<State>()) {}

Fleet Fleet::create(const std::filesystem::path& path) {
  Fleet f;
  f.path_ = path;
  auto id = identity::Identity::load(path);
  if (id) {
    if (auto keys = id->keys(); !keys) {
      diagnostics::warn(kTarget, "{} is unreadable (box_secret: {}): this machine is in no fleet", util::quoted(path),
                        keys.error());
      id.reset();
    }
  }
  f.state_->shared.identity = std::move(id);
  return f;
}

Fleet::Held Fleet::lock() const { return Held(state_->m, state_->shared); }

void Fleet::start(const commands::Context&) {}

void Fleet::forward_job(std::string_view, const jobs::JobEventPayload&) {}

std::optional<std::string> Fleet::remote_job_machine(std::string_view) const { return std::nullopt; }

void Fleet::report(const commands::Context&, std::string_view, const git::RepoStatus&) {}

}  // namespace fleet::client
