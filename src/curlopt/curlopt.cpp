#include "curlopt/curlopt.hpp"

namespace curlopt {

std::expected<void, std::string> Options::result() const {
  if (refused_ == CURLE_OK) return {};
  const curl_easyoption* known = curl_easy_option_by_id(option_);
  const std::string name = known && known->name ? known->name : std::to_string(static_cast<int>(option_));
  return std::unexpected("the HTTP client refused its option " + name + " (" + curl_easy_strerror(refused_) + ")");
}

}  // namespace curlopt
