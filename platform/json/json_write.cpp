// The compact serialiser.

#include "platform/json/json.h"
#include "platform/json/kept_objects.h"
#include "platform/json/text_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/bytes/word_scan.h"
#include "platform/text/text.h"

namespace olnar::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

using detail::ControlForm;
using detail::Writer;

}  // namespace

void Writer::grow(std::size_t n) {
  const auto used = static_cast<std::size_t>(cursor_ - out_.data());
  // The new tail is written before it is read: no need to clear it. Room
  // up to the capacity costs nothing; past it the string grows
  // geometrically by itself, so a writer that only appends one string
  // does not inflate the capacity of a long text.
  out_.resize_and_overwrite(std::max({used + n, out_.capacity(), std::size_t{256}}),
                            [](char*, std::size_t size) { return size; });
  cursor_ = out_.data() + used;
  limit_ = out_.data() + out_.size();
}

void Writer::unsigned_number(std::uint64_t n) {
  char* p = room(24);
  done(std::to_chars(p, p + 24, n).ptr);
}

void Writer::value(const JsonValue& v) {
  switch (v.kind()) {
    case Kind::Null: put("null"); return;
    case Kind::Bool: put(v.as_bool() ? std::string_view("true") : std::string_view("false")); return;
    case Kind::Number: {
      if (v.number_kind() == NumberKind::Float) {
        real(v.as_float());
        return;
      }
      if (v.number_kind() == NumberKind::Unsigned) {
        unsigned_number(v.as_unsigned());
        return;
      }
      char* p = room(24);
      done(std::to_chars(p, p + 24, v.as_negative()).ptr);
      return;
    }
    case Kind::String: quoted(v.as_string()); return;
    case Kind::Array: {
      put('[');
      bool first = true;
      for (const JsonValue& item : v.as_array()) {
        if (!first) put(',');
        first = false;
        value(item);
      }
      put(']');
      return;
    }
    case Kind::Object: {
      put('{');
      bool first = true;
      for (const auto& [name, item] : v.as_object()) {
        if (!first) put(',');
        first = false;
        quoted(name);
        put(':');
        value(item);
      }
      put('}');
      return;
    }
  }
}

void Writer::quoted(std::string_view s) {
  put('"');
  escaped<ControlForm::Json>(s);
  put('"');
}

template <ControlForm kForm>
void Writer::escaped(std::string_view s) {
  // Room for the text unescaped; each escape asks for its own extra room.
  char* o = room(s.size() + 1);
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    const char* run = p;
    bool any_high = false;  // bytes above 0x7F are written as they are
    p += bytes::plain_quoted_run(p, static_cast<std::size_t>(end - p), any_high);
    std::memcpy(o, run, static_cast<std::size_t>(p - run));
    o += p - run;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    done(o);
    o = room(static_cast<std::size_t>(end - p) + 7);
    *o++ = '\\';
    switch (c) {
      case '"': *o++ = '"'; continue;
      case '\\': *o++ = '\\'; continue;
      case '\t': *o++ = 't'; continue;
      case '\n': *o++ = 'n'; continue;
      case '\r': *o++ = 'r'; continue;
      case '\b':
        if constexpr (kForm == ControlForm::Json) {
          *o++ = 'b';
          continue;
        }
        break;
      case '\f':
        if constexpr (kForm == ControlForm::Json) {
          *o++ = 'f';
          continue;
        }
        break;
      default:
        break;
    }
    *o++ = 'u';
    *o++ = '0';
    *o++ = '0';
    *o++ = kHex[c >> 4];
    *o++ = kHex[c & 15];
  }
  done(o);
}

void Writer::real(double d) {
  if (!std::isfinite(d)) {
    put("null");
    return;
  }
  const text::ShortestDigitBuffer sd = text::shortest_digit_buffer(d);
  const char* digits = sd.digits;
  const int n = sd.count;
  const int exponent = sd.exponent;
  const bool exp_negative = exponent < 0;
  char* o = room(40);  // sign, 17 digits, up to 5 zeros and ".0" or "e-324"
  if (sd.negative) *o++ = '-';
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      *o++ = '0';
      *o++ = '.';
      for (int i = -1; i > exponent; --i) *o++ = '0';
      for (int i = 0; i < n; ++i) *o++ = digits[i];
    } else {
      for (int i = 0; i <= exponent; ++i) *o++ = i < n ? digits[i] : '0';
      *o++ = '.';
      if (n > exponent + 1)
        for (int i = exponent + 1; i < n; ++i) *o++ = digits[i];
      else
        *o++ = '0';
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    *o++ = exp_negative ? '-' : '+';
    o = std::to_chars(o, o + 4, exp_negative ? -exponent : exponent).ptr;
  }
  done(o);
}

void append_quoted(std::string_view s, std::string& out) { Writer(out).quoted(s); }

void append_escaped_for_template(std::string_view s, std::string& out) {
  Writer(out).escaped<ControlForm::ReportTemplate>(s);
}

void append_float(double d, std::string& out) { Writer(out).real(d); }

void serialize_to(const JsonValue& v, std::string& out) { Writer(out).value(v); }

// Large texts are written into a kept buffer (see kept_objects.h) and copied
// out once at their exact size: growing a fresh string by doubling would copy
// and fault in about twice the memory of the text on every call.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 26;

std::string serialize(const JsonValue& v) {
  if (!v.is_array() && !v.is_object()) {
    std::string out;
    serialize_to(v, out);
    return out;
  }
  detail::KeptObjects<std::string>::Lease kept(detail::KeptObjects<std::string>::shared());
  std::string& buffer = *kept;
  buffer.clear();
  serialize_to(v, buffer);
  std::string out(buffer);
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
  return out;
}

}  // namespace olnar::json
