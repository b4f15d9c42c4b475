// A tree built by the calls of TextWriter, so that a piece of a report is
// written once, as a template over JsonWriter, and gives both forms: the
// text straight into a string for a large report sent whole, the tree for
// code that compares or amends it. The tree is what parse gives for the
// text the same calls write (a repeated member name keeps its first
// position and takes the last value).
//
//   template <json::JsonWriter W>
//   void write_point(W& w, std::uint64_t x) {
//     w.begin_object();
//     w.key("x");
//     w.number(x);
//     w.end_object();
//   }
//   json::JsonValue tree = json::build_tree([&](auto& w) { write_point(w, 3); });
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/text_writer.h"

namespace olnar::json {

// The calls TextWriter and TreeWriter share.
template <typename W>
concept JsonWriter = requires(W& w, std::string_view s, std::uint64_t n, bool b, const JsonValue& v) {
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.key(s);
  w.string(s);
  w.boolean(b);
  w.number(n);
  w.value(v);
  w.raw(s);
  w.plain_string(n, [](char*) {});
};

class TreeWriter {
 public:
  TreeWriter() = default;
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;

  void begin_object() { open(JsonValue::object()); }
  void end_object() { close(); }
  void begin_array() { open(JsonValue::array()); }
  void end_array() { close(); }
  // A member name; its value follows.
  void key(std::string_view name) { key_.assign(name); }
  void string(std::string_view s) { put(JsonValue(s)); }
  void boolean(bool b) { put(JsonValue(b)); }
  void number(std::uint64_t n) { put(JsonValue(n)); }
  void value(const JsonValue& v) { put(JsonValue(v)); }
  // A value given as compact JSON text, parsed.
  // REQUIRES: json_text is one valid JSON value.
  void raw(std::string_view json_text);
  // A string of exactly `size` bytes, written in place by fill(char* at).
  template <typename Fill>
  void plain_string(std::size_t size, Fill&& fill) {
    std::string s;
    // The size given, not the second argument: g++ 12's library passes the
    // capacity there.
    s.resize_and_overwrite(size, [&](char* at, std::size_t) {
      fill(at);
      return size;
    });
    put(JsonValue(std::move(s)));
  }

  // The value written; the writer is empty afterwards.
  // REQUIRES: exactly one value written at the top, every container closed.
  JsonValue take();

 private:
  // A container being filled and the name it will have in its parent.
  struct Open {
    JsonValue container;
    std::string key;
  };
  void open(JsonValue container);
  void close();
  void put(JsonValue v);

  std::vector<Open> open_;
  std::string key_;
  JsonValue result_;
};

static_assert(JsonWriter<TextWriter>);
static_assert(JsonWriter<TreeWriter>);

// The tree that write(TreeWriter&) describes.
template <typename Write>
JsonValue build_tree(Write&& write) {
  TreeWriter t;
  write(t);
  return t.take();
}

}  // namespace olnar::json
