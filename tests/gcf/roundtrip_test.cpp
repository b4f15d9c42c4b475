// Property: any JSON value the encoder writes decodes back to an equal value
// (number kinds included). The random values lean on the shapes that pick
// the notation's forms: arrays of objects become tables with attachments,
// objects of objects keyed maps, scalar arrays inline lists.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "gcf/src/decode.h"
#include "gcf/src/encode.h"
#include "platform/json/json.h"

namespace {

using olnar::json::JsonArray;
using olnar::json::JsonObject;
using olnar::json::JsonValue;

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  JsonValue value(int depth) {
    const unsigned pick = rng_() % (depth > 3 ? 6 : 10);
    switch (pick) {
      case 0: return JsonValue();
      case 1: return JsonValue(rng_() % 2 == 0);
      case 2: return JsonValue(static_cast<std::int64_t>(rng_() % 2000) - 1000);
      // Integral floats are written like integers and come back as
      // integers by design; the writers of the program check for that.
      case 3: return JsonValue(static_cast<double>(2 * static_cast<int>(rng_() % 20001) - 20001) / 64.0);
      case 4:
      case 5: return JsonValue(text());
      case 6: return array(depth);
      case 7: return table(depth);
      case 8: return object(depth);
      default: return keyed(depth);
    }
  }

 private:
  std::string text() {
    static const char* kPieces[] = {"a", "B", "_", "0", "7", "-", "+", ".", " ", ",", "|", "\"",
                                    "\\", "#", "@", "^", "~", "=", ":", "[", "]", "{", "}", ">",
                                    "\t", "\n", "\xC3\xA9", "\xC2\xA0", "true", "null", "1e5"};
    std::string s;
    const std::size_t n = rng_() % 6;
    for (std::size_t i = 0; i < n; ++i) s += kPieces[rng_() % std::size(kPieces)];
    return s;
  }
  std::string name() {
    static const char* kNames[] = {"a", "b", "c", "id", "x y", "", "p>q", "@k", "n=1", "\"q\"", "é"};
    return kNames[rng_() % std::size(kNames)];
  }
  JsonValue array(int depth) {
    JsonArray a;
    const std::size_t n = rng_() % 4;
    for (std::size_t i = 0; i < n; ++i) a.push_back(value(depth + 1));
    return JsonValue(std::move(a));
  }
  JsonValue object(int depth) {
    JsonObject o;
    const std::size_t n = rng_() % 4;
    for (std::size_t i = 0; i < n; ++i) o.insert(name(), value(depth + 1));
    return JsonValue(std::move(o));
  }
  // An array of objects sharing some names: a table.
  JsonValue table(int depth) {
    JsonArray a;
    const std::size_t n = 1 + rng_() % 4;
    for (std::size_t i = 0; i < n; ++i) a.push_back(object(depth + 1));
    return JsonValue(std::move(a));
  }
  // An object whose members are all objects: a keyed map candidate.
  JsonValue keyed(int depth) {
    JsonObject o;
    const std::size_t n = 1 + rng_() % 4;
    for (std::size_t i = 0; i < n; ++i) o.insert(text(), object(depth + 1));
    return JsonValue(std::move(o));
  }

  std::mt19937 rng_;
};

TEST(RoundTrip, EncodedValuesDecodeToThemselves) {
  Generator gen(29);
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    const JsonValue v = gen.value(0);
    auto text = olnar::gcf::gcf_encode(v, olnar::gcf::kEncodeOptions, 1 << 20);
    ASSERT_TRUE(text.has_value()) << olnar::json::serialize(v);
    auto back = olnar::gcf::gcf_decode(*text, olnar::gcf::kNoByteLimit);
    ASSERT_TRUE(back.has_value()) << olnar::json::serialize(v) << "\n" << *text << "\n" << back.error();
    ASSERT_TRUE(olnar::json::json_equal(*back, v))
        << olnar::json::serialize(v) << "\n" << *text << "\n" << olnar::json::serialize(*back);
    ++checked;
  }
  EXPECT_EQ(checked, 3000);
}

}  // namespace
