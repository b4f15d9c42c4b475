/*
 * Tests the checks that edit requests go through: lists of text values, custom names, optional
 * object members and pictures, and also the JSON form in which a picture is reported. Most tests
 * are tables with rows on both sides of a limit. Where an input breaks several rules, the expected
 * message fixes which check comes first. Picture headers are built byte by byte, and the limits
 * are tried again on images from ImageMagick where it is installed. png_header also feeds the edit
 * and report tests, so a change to it reaches all of them.
 */
#include "tools/olnar-brelwick/src/lib/validators.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base64/base64.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace olnar::brelwick {
namespace {

using json::JsonValue;

// A bad literal is recorded as a failure and yields a null value, so the caller can go on without
// reading a result that is not there.
JsonValue parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : JsonValue();
}

// Code point 0 has to give a string with one NUL byte, as the loop over the control characters
// below starts there.
std::string utf8(char32_t cp) {
  std::string s;
  text::append_utf8(cp, s);
  return s;
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The U+2013 dash is the three bytes E2 80 93.
const std::string kValueMessage = "Each value must contain 1\xE2\x80\x93" "4096 characters and no NUL";
// The literal is split after \x93 because a hexadecimal escape takes in every hex digit that
// follows; "\x93128" would be read as one oversized escape.
const std::string kNameMessage =
    "Custom names must contain 1\xE2\x80\x93" "128 characters without surrounding spaces or "
    "control characters";
// The edit tests expect this one text for a wrong MIME type, for too many decoded bytes and for
// data that is no image.
const std::string kImageMessage =
    "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels";

TEST(ValidateValuesArray, Table) {
  // 64 is the largest accepted count. The 65 elements further down are numbers, each invalid by
  // itself, so getting the count message proves that the count is checked before the elements.
  std::vector<JsonValue> strings64(64, JsonValue("v"));
  std::vector<JsonValue> mixed65(65, JsonValue(1));
  // U+1F600 takes four bytes in UTF-8, so 4096 of them are 16,384 bytes. That they are accepted
  // shows that the limit counts characters and not bytes.
  const std::string four_byte = utf8(0x1F600);
  struct Case {
    const char* name;
    JsonValue value;
    std::string error;  // empty: accepted
    std::size_t count;
  };
  // In "first failure wins" both the null and the empty string are wrong; the null comes first and
  // decides the message. An empty string, a NUL and a text that is too long share one message.
  const Case cases[] = {
      {"string", JsonValue("a"), "Values must be an array", 0},
      {"object", JsonValue::object(), "Values must be an array", 0},
      {"null", JsonValue(), "Values must be an array", 0},
      {"empty", JsonValue::array(), "", 0},
      {"64 strings", JsonValue(json::JsonArray(strings64)), "", 64},
      {"65 elements, counted before any is looked at", JsonValue(json::JsonArray(mixed65)),
       "At most 64 values are supported", 0},
      {"number", parse(R"(["a", 1])"), "Values must be strings", 0},
      {"first failure wins", parse(R"(["a", null, ""])"), "Values must be strings", 0},
      {"empty string", parse(R"(["a", ""])"), kValueMessage, 0},
      {"NUL", parse(R"(["a\u0000b"])"), kValueMessage, 0},
      {"4096 four-byte characters", JsonValue(json::JsonArray{JsonValue(repeat(four_byte, 4096))}),
       "", 1},
      {"4097 characters", JsonValue(json::JsonArray{JsonValue(repeat("a", 4097))}),
       kValueMessage, 0},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure in this round, so the checks below need not repeat it.
    SCOPED_TRACE(c.name);
    auto r = validate_values_array(c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->size(), c.count);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto texts = validate_values_array(parse(R"(["x", "y\u00e9", "z"])"));
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (std::vector<std::string>{"x", "y\xC3\xA9", "z"}));
}

TEST(ValidateCustomName, LengthEdgesAndControls) {
  // The 25 code points with the White_Space property.
  const char32_t white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                  0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                  0x2029, 0x202F, 0x205F, 0x3000};
  // At either end of a name all of these are refused. Between letters they are allowed unless they
  // are control characters too: U+0020 and U+3000 pass, U+0009 and U+0085 do not.
  for (char32_t cp : white_space) {
    SCOPED_TRACE(static_cast<std::uint32_t>(cp));
    EXPECT_FALSE(validate_custom_name(utf8(cp) + "name"));
    EXPECT_FALSE(validate_custom_name("name" + utf8(cp)));
    // Control characters are U+0000 to U+001F and U+007F to U+009F. Six entries of the list fall
    // into these ranges: U+0009 to U+000D and U+0085.
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    EXPECT_EQ(validate_custom_name("na" + utf8(cp) + "me").has_value(), !control);
  }
  // Ends at 0xA0, one past the second control range, so the loop crosses each edge: 1F to 20, 7E
  // to 7F and 9F to A0.
  for (char32_t cp = 0; cp <= 0xA0; ++cp) {
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    EXPECT_EQ(validate_custom_name("a" + utf8(cp) + "b").has_value(), !control)
        << static_cast<std::uint32_t>(cp);
  }
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // The limit counts characters: 128 two-byte ones are 256 bytes and pass. Two literals are split
  // before "a" because a is a hex digit and would become part of the escape.
  const Case cases[] = {
      {"empty", "", false},
      {"128 two-byte characters", repeat("\xC3\xA9", 128), true},
      {"129 characters", repeat("a", 129), false},
      {"mixed case and punctuation", "My_Tag:Name (v2)", true},
      {"zero width space is not White_Space", "\xE2\x80\x8B" "a\xE2\x80\x8B", true},
      {"Mongolian vowel separator is not White_Space", "\xE1\xA0\x8E" "a", true},
      {"invalid UTF-8", "a\xFF", false},
  };
  for (const Case& c : cases) {
    auto r = validate_custom_name(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      // One message serves all refused names, including those that are not valid UTF-8.
      EXPECT_EQ(r.error(), kNameMessage) << c.name;
    }
  }
}

TEST(OptionalObjectMember, AbsentObjectOrError) {
  JsonValue doc = parse(R"({"a": {"x": 1}, "n": null, "l": []})");
  const json::JsonObject& o = doc.as_object();
  // An absent member is a success that holds a null pointer, while a member present with the value
  // null is an error. Callers have to look at both the result and the pointer.
  EXPECT_EQ(optional_object_member(o, "missing").value(), nullptr);
  auto a = optional_object_member(o, "a");
  ASSERT_TRUE(a);
  // Compares addresses: the result points into doc and is no copy, so it can be used only while
  // doc lives.
  EXPECT_EQ(*a, &o.find("a")->as_object());
  EXPECT_EQ(optional_object_member(o, "n").error(), "n must be an object");
  EXPECT_EQ(optional_object_member(o, "l").error(), "l must be an object");
}

// A PNG header: signature, IHDR length and name, width, height.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  // The length is given because the literal contains NUL bytes. Signature, chunk length and name
  // take 8 + 4 + 4 = 16 bytes, so the width starts at offset 16 and the height at 20.
  std::string s("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  // PNG numbers are big-endian, so the highest byte goes first: 640 becomes 00 00 02 80.
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  // These five bytes complete the 13 of IHDR. Neither a chunk CRC nor image data follows, so the
  // result passes only a check that looks at the header alone.
  return s + std::string("\x08\x02\0\0\0", 5);
}

// The length counts its own two bytes but not the marker: a payload of 14 bytes gives 16, stored
// as 00 10. The payload may have at most 65,533 bytes, or the length no longer fits.
std::string segment(unsigned char marker, std::string payload) {
  std::string s = {'\xFF', static_cast<char>(marker)};
  std::size_t len = payload.size() + 2;
  s += static_cast<char>(len >> 8);
  s += static_cast<char>(len & 0xFF);
  return s + payload;
}

// A frame header payload: precision, height, width, one component.
std::string frame(std::uint16_t w, std::uint16_t h) {
  // Height comes before width in a JPEG frame header, the reverse of the parameters. The braces
  // build the string from single characters, so zero bytes are kept.
  return std::string{8, static_cast<char>(h >> 8), static_cast<char>(h & 0xFF),
                     static_cast<char>(w >> 8), static_cast<char>(w & 0xFF), 1, 1, 0x11, 0};
}

const std::string kSoi = "\xFF\xD8";
const std::string kApp0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
// One byte for the table's number and 64 entries.
const std::string kDqt = segment(0xDB, std::string(65, '\x01'));
// The last two bytes take the place of compressed data. They lie outside the segment's length and
// do not start with 0xFF, so they are no marker.
const std::string kScan = segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + "\x12\x34";

TEST(CheckPictureImage, HandBuiltHeaders) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* mime;
    bool ok;
  };
  // 4000 x 4000 is exactly 16,000,000 and passes, so a megapixel is a million pixels and the limit
  // is inclusive. 65536 x 65536 and 2^31 x 2 are both 2^32, which is 0 in 32 bits. A PNG is judged
  // by its first 24 bytes, where the height ends. In a JPEG, a segment length of 1 is impossible
  // because the length counts itself, and a restart marker has no length. The frame header cut to
  // 10 bytes still holds both sizes but is refused because its segment is not whole.
  const Case cases[] = {
      {"png 4000x4000", png_header(4000, 4000), "image/png", true},
      {"png 4096x3906 (15,998,976 pixels)", png_header(4096, 3906), "image/png", true},
      {"png 4096x3907", png_header(4096, 3907), "image/png", false},
      {"png 4001x4000", png_header(4001, 4000), "image/png", false},
      {"png 4097x1", png_header(4097, 1), "image/png", false},
      {"png width 0", png_header(0, 10), "image/png", false},
      {"png 65536x65536 must not wrap to 0", png_header(65536, 65536), "image/png", false},
      {"png 2^31 x 2", png_header(0x80000000u, 2), "image/png", false},
      {"png 24 bytes only", png_header(1, 1).substr(0, 24), "image/png", true},
      {"png 23 bytes", png_header(1, 1).substr(0, 23), "image/png", false},
      {"png bad signature", "\x88" + png_header(1, 1).substr(1), "image/png", false},
      {"png no IHDR", png_header(1, 1).replace(12, 4, "IHDX"), "image/png", false},
      {"png as image/PNG", png_header(1, 1), "image/PNG", false},
      {"png as image/jpeg", png_header(1, 1), "image/jpeg", false},
      {"jpeg as image/jpg", kSoi + kApp0 + segment(0xC0, frame(5, 5)), "image/jpg", false},
      {"jpeg after APP0 and DQT", kSoi + kApp0 + kDqt + segment(0xC0, frame(4096, 1)) + kScan,
       "image/jpeg", true},
      {"jpeg 4097 wide", kSoi + kApp0 + segment(0xC0, frame(4097, 1)) + kScan, "image/jpeg",
       false},
      {"jpeg 4000x4001", kSoi + segment(0xC2, frame(4000, 4001)), "image/jpeg", false},
      {"jpeg height 0", kSoi + segment(0xC0, frame(10, 0)), "image/jpeg", false},
      {"jpeg scan before frame", kSoi + kApp0 + kScan + segment(0xC0, frame(5, 5)),
       "image/jpeg", false},
      {"jpeg end of image first", kSoi + "\xFF\xD9" + segment(0xC0, frame(5, 5)), "image/jpeg",
       false},
      {"jpeg ends inside a segment", kSoi + kApp0 + kDqt.substr(0, 30), "image/jpeg", false},
      {"jpeg frame header cut short", kSoi + segment(0xC0, frame(5, 5)).substr(0, 10),
       "image/jpeg", false},
      {"jpeg fill bytes", kSoi + "\xFF\xFF\xFF" + kApp0.substr(1) + segment(0xC1, frame(7, 7)),
       "image/jpeg", true},
      {"jpeg only fill bytes", kSoi + "\xFF\xFF\xFF\xFF\xFF\xFF", "image/jpeg", false},
      {"jpeg restart marker", kSoi + "\xFF\xD0" + segment(0xC3, frame(7, 7)), "image/jpeg", true},
      {"jpeg restart marker near the end", kSoi + "\xFF\xD0\xFF\xC0", "image/jpeg", false},
      {"jpeg DHT is no frame header", kSoi + segment(0xC4, frame(9000, 9000)) +
       segment(0xC0, frame(8, 8)), "image/jpeg", true},
      {"jpeg short SOF is an ordinary segment",
       kSoi + segment(0xC0, "ab") + segment(0xC9, frame(8, 8)), "image/jpeg", true},
      {"jpeg segment length 1", kSoi + std::string("\xFF\xE0\x00\x01", 4) + segment(0xC0, frame(8, 8)),
       "image/jpeg", false},
      {"jpeg no marker after a segment", kSoi + kApp0 + std::string(4, '\0') +
       segment(0xC0, frame(8, 8)), "image/jpeg", false},
      {"jpeg segment with fewer than 4 bytes behind", kSoi + kApp0 + std::string("\xFF\xC0\x00", 3),
       "image/jpeg", false},
      {"jpeg 5 bytes", std::string("\xFF\xD8\xFF\xC0\x00", 5), "image/jpeg", false},
      {"jpeg without SOI", "\xFF\xD9" + kApp0 + segment(0xC0, frame(8, 8)), "image/jpeg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_picture_image(c.bytes, c.mime), c.ok) << c.name;

  // Every frame-header marker, and the three C-range markers that are not.
  for (int code = 0xC0; code <= 0xCF; ++code) {
    // C4, C8 and CC start no frame header. Nothing follows the segment here, so for these three
    // the data ends without one and the image is refused.
    const bool frame_marker = code != 0xC4 && code != 0xC8 && code != 0xCC;
    std::string jpeg = kSoi + segment(static_cast<unsigned char>(code), frame(16, 16));
    EXPECT_EQ(check_picture_image(jpeg, "image/jpeg"), frame_marker) << std::hex << code;
  }
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, which
// the pixel test checks for before it judges the image.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Real images from ImageMagick, made once per run.
class RealImages : public ::testing::Test {
 protected:
  // Runs once, before the first test of the group. Without convert, dir_ stays null; SetUp takes
  // that as the sign to skip, and TearDownTestSuite then removes nothing.
  static void SetUpTestSuite() {
    if (std::system("command -v convert >/dev/null 2>&1") != 0) return;
    // The process id keeps apart runs that share a temporary directory.
    dir_ = new std::filesystem::path(std::filesystem::path(::testing::TempDir()) /
                                     ("brelwick-images-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
  }
  static void TearDownTestSuite() {
    if (dir_) std::filesystem::remove_all(*dir_);
    delete dir_;
    // Back to null, so that a repeated run in the same process starts afresh and does not see a
    // deleted path.
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "ImageMagick convert is not installed";
  }
  // The extension in name picks the output format. args go to the shell as they stand, so special
  // characters in them need quoting. ASSERT cannot be used in a function that returns a value, so
  // a failed command is recorded and the caller goes on.
  static std::string make(const std::string& name, const std::string& args) {
    std::filesystem::path out = *dir_ / name;
    std::string cmd = "convert " + args + " '" + out.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(out);
  }
  // Static because GoogleTest makes a new fixture object for each test, while one directory serves
  // them all.
  static std::filesystem::path* dir_;
};
std::filesystem::path* RealImages::dir_ = nullptr;

TEST_F(RealImages, PixelBounds) {
  struct Case {
    const char* file;
    const char* args;
    const char* mime;
    bool ok;
  };
  // Tries the limits on files with all their usual segments. -interlace JPEG makes progressive
  // files, whose frame header has the marker C2 and not C0. The text comment in exif.jpg is stored
  // in a segment of its own, which the check has to step over.
  const Case cases[] = {
      {"1x1.png", "-size 1x1 xc:white", "image/png", true},
      {"4000x4000.png", "-size 4000x4000 xc:red", "image/png", true},
      {"4001x4000.png", "-size 4001x4000 xc:red", "image/png", false},
      {"4096x1.png", "-size 4096x1 xc:blue", "image/png", true},
      {"4097x1.png", "-size 4097x1 xc:blue", "image/png", false},
      {"4000x4000.jpg", "-size 4000x4000 xc:red", "image/jpeg", true},
      {"4000x4001.jpg", "-size 4000x4001 xc:red", "image/jpeg", false},
      {"1x4096-progressive.jpg", "-size 1x4096 xc:green -interlace JPEG", "image/jpeg", true},
      {"4097x1-progressive.jpg", "-size 4097x1 xc:green -interlace JPEG", "image/jpeg", false},
      {"exif.jpg", "-size 64x48 xc:gray -set comment hello", "image/jpeg", true},
  };
  for (const Case& c : cases) {
    std::string bytes = make(c.file, c.args);
    ASSERT_FALSE(bytes.empty()) << c.file;
    EXPECT_EQ(check_picture_image(bytes, c.mime), c.ok) << c.file;
  }
}

TEST_F(RealImages, TruncatedJpeg) {
  std::string jpeg = make("trunc.jpg", "-size 300x200 xc:orange");
  // The whole file has to pass first, or the refusals below would prove nothing about the cuts.
  ASSERT_TRUE(check_picture_image(jpeg, "image/jpeg"));
  // Cut inside the segments that come before the frame header: refused.
  for (std::size_t cut : {2, 3, 6, 10, 21, 40}) {
    EXPECT_FALSE(check_picture_image(jpeg.substr(0, cut), "image/jpeg")) << cut;
  }
  // Cut inside the compressed data: the header is whole, so it still passes.
  EXPECT_TRUE(check_picture_image(jpeg.substr(0, jpeg.size() - 10), "image/jpeg"));
}

TEST(ValidatePictureEdit, ChecksInOrder) {
  const std::string png = png_header(640, 480);
  const std::string png64 = base64::encode(png);
  auto obj = [&](std::string members) {
    return parse("{" + members + "}");
  };
  // Supplies a good description and good data, so that rows about MIME or type have no other
  // fault.
  const std::string ok_tail = R"("description": "front", "data": ")" + png64 + "\"";
  // A is a valid base64 character and the text is four characters over the limit, so it is the
  // length that draws the message and not the encoding.
  std::string huge_b64(kMaxPictureBase64Bytes + 4, 'A');
  // Valid base64 of 8 MiB + 3 bytes: a PNG header followed by zeros.
  std::string over_8mib = png;
  // resize keeps the header and appends zeros. The 8,388,611 bytes become 11,184,816 characters of
  // base64, below the 12,582,912 allowed for the text, so the row passes that check and fails on
  // the decoded size.
  over_8mib.resize(kMaxPictureBytes + 3);
  struct Case {
    const char* name;
    JsonValue value;
    std::string error;
  };
  // The order is MIME, type, description, length of the data text, encoding, image. The row with
  // only "type": 99 lacks a MIME as well, and the MIME message shows which check is first. A type
  // of 3.0 is refused although it equals 3. In "QR==" the R stands for 17, binary 010001; one
  // decoded byte needs only its top two bits, and the other four must be zero. "QUJD" is correct
  // base64 for "ABC" and fails only as an image.
  const Case cases[] = {
      {"no mime", obj(R"("type": 3, )" + ok_tail), "Picture MIME required"},
      {"mime not a string", obj(R"("mime": 1, "type": 3, )" + ok_tail), "Picture MIME required"},
      {"mime before type", obj(R"("type": 99)"), "Picture MIME required"},
      {"no type", obj(R"("mime": "image/png", )" + ok_tail), "Invalid picture type"},
      {"type 21", obj(R"("mime": "image/png", "type": 21, )" + ok_tail), "Invalid picture type"},
      {"type -1", obj(R"("mime": "image/png", "type": -1, )" + ok_tail), "Invalid picture type"},
      {"type 3.0", obj(R"("mime": "image/png", "type": 3.0, )" + ok_tail),
       "Invalid picture type"},
      {"type string", obj(R"("mime": "image/png", "type": "3", )" + ok_tail),
       "Invalid picture type"},
      {"type before description", obj(R"("mime": "image/png", "type": 21)"),
       "Invalid picture type"},
      {"no description", obj(R"("mime": "image/png", "type": 3, "data": ")" + png64 + "\""),
       "Picture description required"},
      {"description null", obj(R"("mime": "image/png", "type": 3, "description": null)"),
       "Picture description required"},
      {"description of 4097 bytes",
       obj(R"("mime": "image/png", "type": 3, "description": ")" + std::string(4097, 'd') + "\""),
       "Invalid picture description"},
      {"description with NUL", obj(R"("mime": "image/png", "type": 3, "description": "a\u0000")"),
       "Invalid picture description"},
      {"no data", obj(R"("mime": "image/png", "type": 3, "description": "")"),
       "Picture exceeds bounds"},
      {"data not a string", obj(R"("mime": "image/png", "type": 3, "description": "", "data": 7)"),
       "Picture exceeds bounds"},
      {"data above 12 MiB of text",
       obj(R"("mime": "image/png", "type": 3, "description": "", "data": ")" + huge_b64 + "\""),
       "Picture exceeds bounds"},
      {"line break", obj(R"("mime": "image/png", "type": 3, "description": "", "data": ")" +
                         png64.substr(0, 8) + "\\n" + png64.substr(8) + "\""),
       "Invalid picture encoding"},
      {"missing padding", obj(R"("mime": "image/png", "type": 3, "description": "", "data": "QQ")"),
       "Invalid picture encoding"},
      {"nonzero trailing bits",
       obj(R"("mime": "image/png", "type": 3, "description": "", "data": "QR==")"),
       "Invalid picture encoding"},
      {"decoded above 8 MiB", obj(R"("mime": "image/png", "type": 3, "description": "", "data": ")" +
                                  base64::encode(over_8mib) + "\""),
       kImageMessage},
      {"image/jpg", obj(R"("mime": "image/jpg", "type": 3, )" + ok_tail), kImageMessage},
      {"not an image", obj(R"("mime": "image/png", "type": 3, "description": "", "data": "QUJD")"),
       kImageMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate_picture_edit(c.value.as_object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }

  const std::string long_description(4096, 'd');
  // Takes the largest accepted type and description together, plus an unknown member, which is
  // ignored. The parsed object is a temporary that is gone after this statement, so the result
  // must not point into it.
  auto ok = validate_picture_edit(
      obj(R"("mime": "image/png", "type": 20, "extra": [1], "description": ")" +
          long_description + R"(", "data": ")" + png64 + "\"")
          .as_object());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->mime, "image/png");
  EXPECT_EQ(ok->type, 20u);
  EXPECT_EQ(ok->description, long_description);
  EXPECT_EQ(ok->data, png);
}

TEST(PictureToJson, MembersInOrderAndReadOnly) {
  const std::string png = png_header(2, 2);
  // Compares the serialized text, so the order of the members counts as well as their values.
  EXPECT_EQ(json::serialize(picture_to_json("image/png", 3, "Cover", png, 7)),
            R"({"mime":"image/png","type":3,"description":"Cover","data":")" +
                base64::encode(png) + R"(","sourceIndex":7,"readOnly":false})");
  // readOnly becomes true for a picture that the image check would not accept: here the MIME type
  // image/jpg, then empty data, then one byte above the size limit.
  EXPECT_EQ(*picture_to_json("image/jpg", 3, "", png, 0).get("readOnly"), JsonValue(true));
  EXPECT_EQ(*picture_to_json("image/png", 0, "", "", 0).get("readOnly"), JsonValue(true));
  std::string big = png;
  big.resize(kMaxPictureBytes + 1);
  EXPECT_EQ(*picture_to_json("image/png", 0, "", big, 1).get("readOnly"), JsonValue(true));
  // Shrinking to exactly the limit keeps the PNG header at the front, so the size alone turns
  // readOnly back to false.
  big.resize(kMaxPictureBytes);
  EXPECT_EQ(*picture_to_json("image/png", 0, "", big, 1).get("readOnly"), JsonValue(false));
}

// The text form is written in place for speed, the tree form goes through
// the tree writer: both come from one function and must agree byte for
// byte, whatever the texts hold.
TEST(PictureToJson, TextAndTreeFormsAgree) {
  const std::string png = png_header(2, 2);
  std::string large = png;
  large.resize(3 << 20, '\xFF');  // a picture of megabytes, past any first room
  // read_only is what the caller passes and expect_read_only what must come out: true when the
  // caller asks for it or the picture would be refused as an edit. A caller's false cannot
  // override a refused picture, as "all empty" shows.
  struct Case {
    const char* name;
    std::string mime;
    std::uint32_t type;
    std::string description;
    std::string data;
    std::uint64_t source_index;
    bool read_only;
    bool expect_read_only;
  };
  // UINT64_MAX as an index has to survive both forms and the reading back, which a signed or
  // floating-point step would spoil. The large picture has 3,145,728 bytes, within the size limit,
  // so it is not read-only.
  const Case cases[] = {
      {"all empty", "", 0, "", "", 0, false, true},
      {"valid png", "image/png", 3, "Cover", png, 7, false, false},
      {"valid png forced read only", "image/png", 3, "Cover", png, 7, true, true},
      {"non-ASCII", "image/png", 20, "\u00e9t\u00e9 \U0001F3B5 \u4e2d", png, 1, false, false},
      {"controls and escapes", "image/\"png\\", 1, std::string("a\0b\x01\b\f\n\r\t\x1F\x7F\"\\", 13),
       std::string("\0\0\0", 3), 2, false, true},
      {"bytes that are not UTF-8", "image/jpeg", 4, "\xFF\xC3", "\xFF\xD8", 3, false, true},
      {"large data", "image/png", 0, std::string(4096, 'd'), large, UINT64_MAX, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a character that is not part of the picture: the writer must append to what is
    // there, not replace it. The character is removed before the comparison.
    std::string text = "[";
    {
      // The inner block ends the writer's life before text is changed and read.
      json::TextWriter w(text);
      picture_to_json(w, c.mime, c.type, c.description, c.data, c.source_index, c.read_only);
    }
    text.erase(0, 1);
    const JsonValue tree =
        picture_to_json(c.mime, c.type, c.description, c.data, c.source_index, c.read_only);
    ASSERT_EQ(json::serialize(tree), text);
    // Checks the tree against the row's own values, because two forms that agree could still be
    // wrong in the same way.
    EXPECT_EQ(tree.get("data")->as_string(), base64::encode(c.data));
    EXPECT_EQ(tree.get("description")->as_string(), c.description);
    EXPECT_EQ(*tree.get("readOnly"), JsonValue(c.expect_read_only));
    // A description that is not UTF-8 may leave the text invalid as JSON. Such a row is held to
    // the agreement of both forms but not to reading back.
    if (text::is_valid_utf8(text)) {
      auto back = json::parse(text);
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(*back, tree);
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
