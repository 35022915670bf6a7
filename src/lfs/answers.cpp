/*
 * Parses a server's JSON answer and refuses it when an object at any depth repeats a key.
 */
#include "lfs/answers.hpp"

#include <set>
#include <vector>

namespace lfs {

json::Result<json::Node> read_answer(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return node;
  // Iterative: answers come from servers and may nest deeply.
  std::vector<const json::Node*> todo{&*node};
  while (!todo.empty()) {
    const json::Node* n = todo.back();
    todo.pop_back();
    if (n->type == json::Node::Type::Object) {
      // One set per object: {"a":1,"a":2} fails at the second "a", while {"a":{"a":1}} passes.
      std::set<std::string_view> seen;
      for (const auto& m : n->members) {
        if (!seen.insert(m.key).second)
          return std::unexpected(json::Error{"duplicate field `" + m.key + "`", m.key_end});
        todo.push_back(&m.value);
      }
    } else if (n->type == json::Node::Type::Array) {
      for (const auto& it : n->items) todo.push_back(&it);
    }
  }
  return node;
}

}  // namespace lfs
