/*
 * Orders reference labels by kind and then name, and turns a label into JSON.
 */
#include "git/ref_label.hpp"

#include <algorithm>

namespace git {

namespace {

// Any other kind text ranks last, together with tags.
int kind_rank(const std::string& kind) {
  if (kind == "local") return 0;
  if (kind == "remote") return 1;
  return 2;
}

}  // namespace

json::Json to_json(const RefLabel& label) {
  json::Json j = json::Json::object();
  j["name"] = label.name;
  j["kind"] = label.kind;
  return j;
}

void sort_labels(std::vector<RefLabel>& labels) {
  std::stable_sort(labels.begin(), labels.end(), [](const RefLabel& a, const RefLabel& b) {
    int ka = kind_rank(a.kind), kb = kind_rank(b.kind);
    // Names count only within one kind: remote "a" still follows local "z".
    if (ka != kb) return ka < kb;
    return a.name < b.name;  // char_traits<char> compares as unsigned bytes
  });
}

}  // namespace git
