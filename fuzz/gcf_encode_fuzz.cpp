// The fuzz input is a recipe for a JSON value (so every input builds a
// valid document); the value is written as GCF and must come back equal,
// re-encode to the same bytes, and fail only for the two known reasons: an
// integer above int64 (the encoder's out_of_range text) or an integral float
// below 2^53, whose GCF text reads back as an integer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gcf/src/encode.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/automation/structured.h"

namespace {

using olnar::json::JsonArray;
using olnar::json::JsonObject;
using olnar::json::JsonValue;

const char* const kTexts[] = {"", " ", "a b", "-", "~", "^", "^{x}", "true", "null", "1", "-1.5",
                              "007", "+1", ".5", "#c", "@a", "x[1]: y", "a,b", "a|b", "q\"",
                              "\\", "\t", "\n", "\x01", "\x7f", "\xc2\xa0", "\xe2\x80\xa8",
                              "\xef\xbb\xbf", "key", "_key", "a>b", "x}", "k", "v"};
constexpr std::size_t kTextCount = sizeof kTexts / sizeof kTexts[0];

class Recipe {
 public:
  Recipe(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  JsonValue value(int depth) {
    switch (depth > 6 ? next() % 4 : next() % 10) {
      case 0: return JsonValue();
      case 1: return JsonValue(next() % 2 == 0);
      case 2: return number();
      case 3: return JsonValue(text());
      case 4: case 5: {
        JsonArray a;
        for (int n = next() % 5; n > 0; --n) a.push_back(value(depth + 1));
        return JsonValue(std::move(a));
      }
      case 6: return rows(depth);
      default: {
        JsonObject o;
        for (int n = next() % 5; n > 0; --n) o.insert(text(), value(depth + 1));
        return JsonValue(std::move(o));
      }
    }
  }

 private:
  std::uint8_t next() { return p_ < end_ ? *p_++ : 0; }

  std::string text() {
    std::uint8_t b = next();
    if (b < 200) return kTexts[b % kTextCount];
    std::string s;
    for (int n = b % 6; n > 0 && p_ < end_; --n) s += static_cast<char>(next() % 0x60 + 0x20);
    return s;
  }

  JsonValue number() {
    switch (next() % 9) {
      case 0: return JsonValue(std::uint64_t{next()});
      case 1: return JsonValue(std::int64_t{-1} - next());
      case 2: return JsonValue(std::uint64_t{9223372036854775807u} - next() % 2);
      case 3: return JsonValue(INT64_MIN);
      case 4: return JsonValue(std::uint64_t{18446744073709551615u});  // refused
      case 5: return JsonValue(static_cast<double>(next()));           // integral: refused
      case 6: return JsonValue(next() * 0.001 + 0.0005);
      case 7: return JsonValue(std::ldexp(1.0, 53 + next() % 20));     // integral, >= 2^53: fine
      default: return JsonValue(std::ldexp(1.0, -(next() % 60)) * 3);
    }
  }

  // An array of objects sharing member names: tables, constants, inline
  // and list schemas, and keyed maps when it becomes an object.
  JsonValue rows(int depth) {
    int n = next() % 6, width = next() % 5;
    const bool keyed = next() % 3 == 0;
    JsonArray a;
    JsonObject m;
    for (int r = 0; r < n; ++r) {
      JsonObject row;
      for (int c = 0; c < width; ++c) {
        if (next() % 4 == 0) continue;
        std::uint8_t kind = next() % 4;
        JsonValue v = kind == 0   ? value(depth + 2)
                      : kind == 1 ? JsonValue(JsonObject())
                                  : (kind == 2 ? number() : JsonValue(text()));
        row.insert(kTexts[(c * 7 + 28) % kTextCount], std::move(v));
      }
      if (keyed)
        m.insert(text(), JsonValue(std::move(row)));
      else
        a.push_back(JsonValue(std::move(row)));
    }
    return keyed ? JsonValue(std::move(m)) : JsonValue(std::move(a));
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

struct Traits {
  bool huge = false;
  bool integral_float = false;
};

void scan(const JsonValue& v, Traits& t) {
  if (v.is_unsigned() && v.as_unsigned() > static_cast<std::uint64_t>(INT64_MAX)) t.huge = true;
  if (v.is_float() && std::fabs(v.as_float()) < 9007199254740992.0 &&
      v.as_float() == std::trunc(v.as_float()))
    t.integral_float = true;
  if (v.is_array())
    for (const JsonValue& e : v.as_array()) scan(e, t);
  if (v.is_object())
    for (const auto& m : v.as_object()) scan(m.second, t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace olnar::automation;
  JsonValue doc = Recipe(data, size).value(0);
  Traits traits;
  scan(doc, traits);
  // Odd sizes go through the writer that is given the value up (a copy).
  auto gcf = size % 2 == 0
                 ? render_structured_output(doc, static_cast<unsigned>(StructuredFormat::gcf))
                 : render_structured_output(JsonValue(doc), static_cast<unsigned>(StructuredFormat::gcf));
  if (!gcf) {
    if (traits.huge) {
      if (gcf.error().rfind("out_of_range: integer ", 0) != 0) std::abort();
    } else if (!traits.integral_float || gcf.error() != "GCF output cannot round-trip exactly") {
      std::abort();
    }
    return 0;
  }
  if (traits.huge || traits.integral_float) std::abort();
  auto back = parse_structured_input(*gcf, MAX_STRUCTURED_BYTES);
  if (!back || !olnar::json::json_equal(*back, doc)) std::abort();
  auto again = olnar::gcf::gcf_encode(*back, olnar::gcf::kEncodeOptions, MAX_STRUCTURED_BYTES);
  if (!again || *again != *gcf) std::abort();
  return 0;
}
