#include "platform/json/tree_writer.h"

#include <cassert>

namespace olnar::json {

void TreeWriter::open(JsonValue container) {
  open_.push_back({std::move(container), std::move(key_)});
  key_.clear();
}

void TreeWriter::close() {
  assert(!open_.empty());
  Open done = std::move(open_.back());
  open_.pop_back();
  key_ = std::move(done.key);
  put(std::move(done.container));
}

void TreeWriter::put(JsonValue v) {
  if (open_.empty()) {
    result_ = std::move(v);
    return;
  }
  JsonValue& into = open_.back().container;
  if (into.is_array()) {
    into.as_array().push_back(std::move(v));
  } else {
    // insert, not append_unique: a name written twice ends as parse would
    // read the text the same calls write.
    into.as_object().insert(std::move(key_), std::move(v));
    key_.clear();
  }
}

void TreeWriter::raw(std::string_view json_text) {
  auto v = parse(json_text);
  assert(v.has_value());
  put(v ? std::move(*v) : JsonValue());
}

JsonValue TreeWriter::take() {
  assert(open_.empty());
  return std::exchange(result_, JsonValue());
}

}  // namespace olnar::json
