// Compact JSON written straight into a string, without a tree: for a large
// report made once and sent whole. The text is byte for byte what serialize
// gives for the tree the same calls describe; commas are placed by the
// writer, the caller keeps the nesting right.
//
//   std::string out;
//   {
//     json::TextWriter w(out);
//     w.begin_object();
//     w.key("ok");
//     w.boolean(true);
//     w.key("names");
//     w.raw(kNamesJson);  // a constant list serialised once
//     w.end_object();
//   }  // out is cut to what was written when the writer goes
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace olnar::json {

namespace detail {

// Which controls have a short escape: compact JSON writes \b and \f, the
// report templates only \t, \n and \r (the others as \u00xx).
enum class ControlForm { Json, ReportTemplate };

// Appends to a string through a raw cursor: room is made in large steps and
// every token writes without further size checks. The string is cut to the
// written length when the writer goes away, and holds nothing meaningful
// past the text already there until then.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out), start_(out.size()) {
    cursor_ = out_.data() + start_;
    limit_ = cursor_;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { out_.resize(static_cast<std::size_t>(cursor_ - out_.data())); }

  // Returns a cursor with room for at least n bytes; hand it back with done().
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - cursor_) < n) grow(n);
    return cursor_;
  }
  void done(char* cursor) { cursor_ = cursor; }

  void put(char c) { *room(1) = c, ++cursor_; }
  void put(std::string_view s) {
    char* p = room(s.size());
    std::memcpy(p, s.data(), s.size());
    cursor_ = p + s.size();
  }

  void value(const JsonValue& v);
  void quoted(std::string_view s);
  template <ControlForm kForm>
  void escaped(std::string_view s);
  void real(double d);
  void unsigned_number(std::uint64_t n);

 private:
  void grow(std::size_t n);

  std::string& out_;
  std::size_t start_;
  char* cursor_;
  char* limit_;
};

}  // namespace detail

class TextWriter {
 public:
  // Appends to `out`, which is not to be used until the writer goes.
  explicit TextWriter(std::string& out) : w_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // A member name; its value follows.
  void key(std::string_view name) {
    separate();
    w_.quoted(name);
    w_.put(':');
    comma_ = false;
  }
  void string(std::string_view s) {
    separate();
    w_.quoted(s);
    comma_ = true;
  }
  void boolean(bool b) {
    separate();
    w_.put(b ? std::string_view("true") : std::string_view("false"));
    comma_ = true;
  }
  void number(std::uint64_t n) {
    separate();
    w_.unsigned_number(n);
    comma_ = true;
  }
  // A tree, written in place.
  void value(const JsonValue& v) {
    separate();
    w_.value(v);
    comma_ = true;
  }
  // A value already written as compact JSON text.
  void raw(std::string_view json_text) {
    separate();
    w_.put(json_text);
    comma_ = true;
  }
  // A string of exactly `size` bytes that need no escape (base64 text, say),
  // written in place by fill(char* at): no copy of it is made.
  template <typename Fill>
  void plain_string(std::size_t size, Fill&& fill) {
    separate();
    char* at = w_.room(size + 2);
    *at++ = '"';
    fill(at);
    at[size] = '"';
    w_.done(at + size + 1);
    comma_ = true;
  }

 private:
  void separate() {
    if (comma_) w_.put(',');
  }
  void open(char c) {
    separate();
    w_.put(c);
    comma_ = false;
  }
  void close(char c) {
    w_.put(c);
    comma_ = true;
  }

  detail::Writer w_;
  bool comma_ = false;
};

}  // namespace olnar::json
