// The byte cursor against hand-worked values, its failure at the end of
// the buffer, and the checksums against bit-by-bit references and a real
// Ogg page written by an independent encoder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"
#include "platform/bytes/word_scan.h"
#include "platform/os/os.h"

namespace olnar::bytes {
namespace {

using namespace std::string_view_literals;

// 01 02 ... 10: every byte differs, so a swapped or shifted byte shows.
const std::string kSixteen = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10";

struct ReaderCase {
  const char* name;
  std::size_t width;
  // The value read, as a number; views are compared through `view`.
  std::function<std::optional<std::uint64_t>(Cursor&)> read;
  std::uint64_t expected;
};

template <typename T>
std::optional<std::uint64_t> widen(std::optional<T> v) {
  if (!v) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

// Views are reduced to their first and last byte and length, enough to
// tell an offset or length error.
std::optional<std::uint64_t> view_summary(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  if (v->empty()) return 0;
  return (std::uint64_t{static_cast<unsigned char>(v->front())} << 16) |
         (std::uint64_t{static_cast<unsigned char>(v->back())} << 8) | v->size();
}

const std::vector<ReaderCase>& reader_cases() {
  static const std::vector<ReaderCase> cases = {
      {"u8", 1, [](Cursor& c) { return widen(c.u8()); }, 0x01},
      {"u16be", 2, [](Cursor& c) { return widen(c.u16be()); }, 0x0102},
      {"u16le", 2, [](Cursor& c) { return widen(c.u16le()); }, 0x0201},
      {"u24be", 3, [](Cursor& c) { return widen(c.u24be()); }, 0x010203},
      {"u24le", 3, [](Cursor& c) { return widen(c.u24le()); }, 0x030201},
      {"u32be", 4, [](Cursor& c) { return widen(c.u32be()); }, 0x01020304},
      {"u32le", 4, [](Cursor& c) { return widen(c.u32le()); }, 0x04030201},
      {"u64be", 8, [](Cursor& c) { return widen(c.u64be()); }, 0x0102030405060708},
      {"u64le", 8, [](Cursor& c) { return widen(c.u64le()); }, 0x0807060504030201},
      {"fourcc", 4, [](Cursor& c) { return view_summary(c.fourcc()); }, 0x010404},
      {"guid", 16, [](Cursor& c) { return view_summary(c.guid()); }, 0x011010},
      {"take5", 5, [](Cursor& c) { return view_summary(c.take(5)); }, 0x010505},
  };
  return cases;
}

TEST(BytesCursor, ReadsEachWidthAndByteOrder) {
  for (const ReaderCase& rc : reader_cases()) {
    Cursor c(kSixteen);
    EXPECT_EQ(rc.read(c), rc.expected) << rc.name;
    EXPECT_EQ(c.pos(), rc.width) << rc.name;
    EXPECT_EQ(c.remaining(), kSixteen.size() - rc.width) << rc.name;
  }
}

TEST(BytesCursor, HighBytesStayUnsigned) {
  const std::string ff(8, '\xFF');
  Cursor c(ff);
  EXPECT_EQ(c.u8(), 0xFFu);
  EXPECT_EQ(c.u24le(), 0xFFFFFFu);
  EXPECT_EQ(c.u32be(), 0xFFFFFFFFu);
  Cursor d(ff);
  EXPECT_EQ(d.u64le(), 0xFFFFFFFFFFFFFFFFu);
  Cursor e("\x80\x00\x00\x00\x00\x00\x00\x00"sv);
  EXPECT_EQ(e.u64be(), 0x8000000000000000u);
}

TEST(BytesCursor, EveryReaderAtAndPastTheEnd) {
  for (const ReaderCase& rc : reader_cases()) {
    // Exactly enough left: the read succeeds and ends at size().
    {
      Cursor c(kSixteen);
      ASSERT_TRUE(c.seek(kSixteen.size() - rc.width)) << rc.name;
      EXPECT_TRUE(rc.read(c).has_value()) << rc.name;
      EXPECT_EQ(c.pos(), kSixteen.size()) << rc.name;
      EXPECT_EQ(c.remaining(), 0u) << rc.name;
    }
    // One byte short, and at the very end: fails without moving.
    for (std::size_t at : {kSixteen.size() - rc.width + 1, kSixteen.size()}) {
      Cursor c(kSixteen);
      ASSERT_TRUE(c.seek(at)) << rc.name;
      EXPECT_FALSE(rc.read(c).has_value()) << rc.name << " at " << at;
      EXPECT_EQ(c.pos(), at) << rc.name << " at " << at;
    }
    // An empty buffer.
    Cursor empty(""sv);
    EXPECT_FALSE(rc.read(empty).has_value()) << rc.name;
    EXPECT_EQ(empty.pos(), 0u) << rc.name;
  }
}

TEST(BytesCursor, SkipSeekAndTakeBounds) {
  Cursor c(kSixteen);
  EXPECT_TRUE(c.skip(0));
  EXPECT_TRUE(c.skip(10));
  EXPECT_FALSE(c.skip(7));
  EXPECT_EQ(c.pos(), 10u);
  EXPECT_FALSE(c.skip(SIZE_MAX));  // no wrap-around of pos + n
  EXPECT_EQ(c.pos(), 10u);
  EXPECT_TRUE(c.skip(6));
  EXPECT_EQ(c.remaining(), 0u);
  EXPECT_TRUE(c.take(0).has_value());
  EXPECT_FALSE(c.seek(17));
  EXPECT_EQ(c.pos(), 16u);
  EXPECT_TRUE(c.seek(3));
  EXPECT_FALSE(c.take(SIZE_MAX).has_value());
  EXPECT_EQ(c.pos(), 3u);
  EXPECT_EQ(c.take(2), "\x04\x05"sv);
  EXPECT_EQ(c.size(), 16u);
}

TEST(BytesWrite, AppendAndStoreGiveHandWorkedBytes) {
  std::string out;
  append_u16be(out, 0x0102);
  append_u16le(out, 0x0102);
  append_u24be(out, 0x010203);
  append_u24le(out, 0x010203);
  append_u32be(out, 0x01020304);
  append_u32le(out, 0x01020304);
  append_u64be(out, 0x0102030405060708);
  append_u64le(out, 0x0102030405060708);
  EXPECT_EQ(out,
            "\x01\x02" "\x02\x01" "\x01\x02\x03" "\x03\x02\x01" "\x01\x02\x03\x04"
            "\x04\x03\x02\x01" "\x01\x02\x03\x04\x05\x06\x07\x08"
            "\x08\x07\x06\x05\x04\x03\x02\x01"sv);

  std::string buf(30, '.');
  store_u16be(buf.data() + 1, 0xA1B2);
  store_u16le(buf.data() + 3, 0xA1B2);
  store_u32be(buf.data() + 5, 0xA1B2C3D4);
  store_u32le(buf.data() + 9, 0xA1B2C3D4);
  store_u64be(buf.data() + 13, 0xFF00000000000001);
  store_u64le(buf.data() + 21, 0xFF00000000000001);
  EXPECT_EQ(buf,
            ".\xA1\xB2\xB2\xA1\xA1\xB2\xC3\xD4\xD4\xC3\xB2\xA1"
            "\xFF\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\xFF."sv);
}

TEST(BytesWrite, ReadBackGivesTheValue) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t v = rng();
    std::string out;
    append_u16be(out, static_cast<std::uint16_t>(v));
    append_u16le(out, static_cast<std::uint16_t>(v));
    append_u24be(out, static_cast<std::uint32_t>(v) & 0xFFFFFF);
    append_u24le(out, static_cast<std::uint32_t>(v) & 0xFFFFFF);
    append_u32be(out, static_cast<std::uint32_t>(v));
    append_u32le(out, static_cast<std::uint32_t>(v));
    append_u64be(out, v);
    append_u64le(out, v);
    Cursor c(out);
    EXPECT_EQ(c.u16be(), static_cast<std::uint16_t>(v));
    EXPECT_EQ(c.u16le(), static_cast<std::uint16_t>(v));
    EXPECT_EQ(c.u24be(), v & 0xFFFFFF);
    EXPECT_EQ(c.u24le(), v & 0xFFFFFF);
    EXPECT_EQ(c.u32be(), static_cast<std::uint32_t>(v));
    EXPECT_EQ(c.u32le(), static_cast<std::uint32_t>(v));
    EXPECT_EQ(c.u64be(), v);
    EXPECT_EQ(c.u64le(), v);
    EXPECT_EQ(c.remaining(), 0u);
    // The unchecked loads at the same offsets.
    const char* p = out.data();
    EXPECT_EQ(load_u16be(p), static_cast<std::uint16_t>(v));
    EXPECT_EQ(load_u16le(p + 2), static_cast<std::uint16_t>(v));
    EXPECT_EQ(load_u24be(p + 4), v & 0xFFFFFF);
    EXPECT_EQ(load_u32be(p + 10), static_cast<std::uint32_t>(v));
    EXPECT_EQ(load_u32le(p + 14), static_cast<std::uint32_t>(v));
    EXPECT_EQ(load_u64be(p + 18), v);
    EXPECT_EQ(load_u64le(p + 26), v);
  }
}

// Bit by bit, straight from the definitions: oracles for the table code.
std::uint32_t bitwise_msb_first(std::string_view bytes, std::uint32_t poly, int width,
                                std::uint32_t init) {
  const std::uint64_t top = std::uint64_t{1} << width;
  std::uint64_t c = init;
  for (const char ch : bytes) {
    c ^= std::uint64_t{static_cast<unsigned char>(ch)} << (width - 8);
    for (int k = 0; k < 8; ++k) {
      c <<= 1;
      if (c & top) c ^= top | poly;
    }
  }
  return static_cast<std::uint32_t>(c);
}

// Least significant bit first, initial value and final complement all ones.
std::uint32_t bitwise_reflected(std::string_view bytes, std::uint32_t poly) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? poly : 0u);
  }
  return ~c;
}

TEST(BytesChecksums, CheckValuesAndHandWorkedBytes) {
  // The catalogued check values of the two CRCs over "123456789".
  EXPECT_EQ(crc32_ogg("123456789"), 0x89A1897Fu);
  EXPECT_EQ(crc24_tak("123456789"), 0x21CF02u);
  EXPECT_EQ(crc32_ieee("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_ieee(""), 0u);
  // Nothing fed: the initial registers.
  EXPECT_EQ(crc32_ogg(""), 0u);
  EXPECT_EQ(crc24_tak(""), 0xB704CEu);
  // From a zero register, one byte 0x01 shifted through leaves exactly the
  // polynomial; zero bytes keep a zero register zero.
  EXPECT_EQ(crc32_ogg("\x01"sv), 0x04C11DB7u);
  EXPECT_EQ(crc32_ogg("\x00\x00\x00"sv), 0u);
}

TEST(BytesChecksums, TablesMatchBitwiseReferencesAndChain) {
  std::mt19937 rng(5);
  std::string data;
  for (int n = 0; n < 300; ++n) {
    const std::uint32_t ogg = crc32_ogg(data);
    ASSERT_EQ(ogg, bitwise_msb_first(data, 0x04C11DB7u, 32, 0)) << "length " << data.size();
    ASSERT_EQ(crc24_tak(data), bitwise_msb_first(data, 0x864CFBu, 24, 0xB704CEu))
        << "length " << data.size();
    ASSERT_EQ(crc32_ieee(data), bitwise_reflected(data, 0xEDB88320u)) << "length " << data.size();
    const std::string_view all(data);
    const std::size_t split = data.size() / 3;
    ASSERT_EQ(crc32_ogg(all.substr(split), crc32_ogg(all.substr(0, split))), ogg);
    data.push_back(static_cast<char>(rng()));
  }
}

// A mono 8 kHz 16-bit WAV of a short ramp, written by hand.
std::string small_wav() {
  std::string pcm;
  for (int i = 0; i < 4000; ++i) append_u16le(pcm, static_cast<std::uint16_t>((i * 97) & 0x3FFF));
  std::string wav = "RIFF";
  append_u32le(wav, static_cast<std::uint32_t>(36 + pcm.size()));
  wav += "WAVEfmt ";
  append_u32le(wav, 16);
  append_u16le(wav, 1);     // PCM
  append_u16le(wav, 1);     // channels
  append_u32le(wav, 8000);  // sample rate
  append_u32le(wav, 16000);
  append_u16le(wav, 2);
  append_u16le(wav, 16);
  wav += "data";
  append_u32le(wav, static_cast<std::uint32_t>(pcm.size()));
  return wav + pcm;
}

TEST(BytesChecksums, OggCrcMatchesPagesOfAnIndependentEncoder) {
  if (std::system("command -v oggenc >/dev/null 2>&1") != 0) GTEST_SKIP() << "oggenc absent";
  const std::string dir =
      os::temp_directory() + "/olnar-bytes-test-" + std::to_string(::getpid());
  ASSERT_TRUE(os::create_directories(dir).has_value());
  ASSERT_TRUE(os::write_file(dir + "/in.wav", small_wav()).has_value());
  const std::string cmd = "oggenc -Q -o '" + dir + "/out.ogg' '" + dir + "/in.wav'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto ogg = os::read_file(dir + "/out.ogg");
  ASSERT_TRUE(os::remove_tree(dir).has_value());
  ASSERT_TRUE(ogg.has_value());

  // Walk the pages: 27-byte header, segment table, body; the stored CRC is
  // over the whole page with its CRC field zeroed.
  Cursor c(*ogg);
  int pages = 0;
  while (c.remaining() > 0) {
    const std::size_t start = c.pos();
    ASSERT_EQ(c.fourcc(), "OggS"sv);
    ASSERT_TRUE(c.skip(18));
    const auto stored = c.u32le();
    const auto segments = c.u8();
    ASSERT_TRUE(stored && segments);
    const auto table = c.take(*segments);
    ASSERT_TRUE(table);
    std::size_t body = 0;
    for (const char lace : *table) body += static_cast<unsigned char>(lace);
    ASSERT_TRUE(c.skip(body));
    std::string page = ogg->substr(start, c.pos() - start);
    store_u32le(page.data() + 22, 0);
    EXPECT_EQ(crc32_ogg(page), *stored) << "page " << pages;
    ++pages;
  }
  EXPECT_GE(pages, 3);  // identification, comment/setup, audio
}

// The run a quoted string holds as it is, against a byte-by-byte scan: one
// stop byte (each kind) at every position of texts of every length up to
// past two wide steps, plain bytes of every value around it, and the high
// byte flag whenever the run holds a byte above 0x7F.
TEST(WordScan, PlainQuotedRunMatchesAByteScan) {
  auto stops = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; };
  std::string plain, ascii;
  for (int c = 0x20; c < 0x100; ++c) {
    if (stops(static_cast<unsigned char>(c))) continue;
    plain += static_cast<char>(c);
    if (c < 0x80) ascii += static_cast<char>(c);
  }
  std::mt19937 rng(3);
  for (std::size_t n = 0; n <= 80; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (char stop : {'"', '\\', '\0', '\x1F'}) {
        // Half the texts are ASCII only, so the flag is seen both ways.
        const std::string& pool = rng() % 2 ? plain : ascii;
        std::string text(n, 'a');
        for (char& c : text) c = pool[rng() % pool.size()];
        if (at < n) text[at] = stop;
        bool high = false;
        ASSERT_EQ(plain_quoted_run(text.data(), n, high), at) << n << ' ' << at;
        // The wide scan on its own, at every length, short ones included.
        bool high_wide = false;
        ASSERT_EQ(plain_quoted_run_wide(text.data(), n, high_wide), at) << n << ' ' << at;
        high = high && high_wide;
        bool run_high = false;
        for (std::size_t i = 0; i < at; ++i) run_high |= static_cast<unsigned char>(text[i]) > 0x7F;
        if (run_high) {
          ASSERT_TRUE(high) << n << ' ' << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace olnar::bytes
