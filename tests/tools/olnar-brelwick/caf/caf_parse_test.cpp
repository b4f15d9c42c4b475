/*
 * Checks parse_caf and its string helpers against files assembled byte by byte with the CAF
 * builder. Most tests pass a byte string to parse(), which runs the parser over a read-only
 * scripted stream and also inspects the stream's log of operations. Tests that need a huge length,
 * an injected fault or a look at read sizes drive a stream themselves, and the chunk-count test
 * goes through a real file. Together they fix the exact error texts, the order of warnings, the
 * chunk offsets and the size limits, so a change to any of those in the parser shows up here.
 */
#include "tools/olnar-brelwick/src/caf/caf_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/fail.h"
#include "tests/tools/olnar-brelwick/caf/caf_builder.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/lib/file_stream.h"

namespace olnar::brelwick {
namespace {

using namespace testing;

// Expected on plain files as well as doubtful ones, and after any other warning, because the
// warning lists below are compared whole and in order.
constexpr std::string_view kPictureWarning =
    "CAF has no standard embedded-picture field; other chunks are preserved";
constexpr std::string_view kDoubtWarning = "Duplicate/invalid UTF-8 CAF entries retained read only";

// The log check uses EXPECT, so a forbidden operation marks the test as failed while the parse
// result still goes back to the caller for its own checks.
Result<CafModel> parse(const std::string& bytes) {
  ScriptedStream st(bytes, /*writable=*/false);
  auto m = parse_caf(st.stream());
  // Parsing never writes, changes the length or flushes.
  for (std::int32_t op : st.ops())
    EXPECT_TRUE(op == STREAM_OP_READ || op == STREAM_OP_SEEK || op == STREAM_OP_LENGTH) << op;
  return m;
}

TEST(CafParse, SmallestFile) {
  const std::string bytes = caf_header() + desc_chunk() + data_chunk();
  // 68 is the smallest length accepted: 8 bytes of file header, 12 + 32 for 'desc' and 12 + 4 for
  // 'data'. The offsets checked below follow from it, since a chunk's offset is where its 12-byte
  // header starts: 8, then 8 + 44 = 52.
  ASSERT_EQ(bytes.size(), 68u);
  auto m = parse(bytes);
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->info_chunk);
  EXPECT_TRUE(m->entries.empty());
  EXPECT_FALSE(m->read_only);
  EXPECT_FALSE(m->has_midi);
  EXPECT_EQ(m->warnings, std::vector<std::string>{std::string(kPictureWarning)});
  ASSERT_EQ(m->chunks.size(), 2u);
  EXPECT_EQ(m->chunks[0].offset, 8u);
  EXPECT_EQ(m->chunks[0].size, 32u);
  EXPECT_EQ(m->chunks[1].id, "data");
  EXPECT_EQ(m->chunks[1].offset, 52u);
  EXPECT_EQ(m->chunks[1].size, 4u);
}

TEST(CafParse, InfoEntriesAndTail) {
  // The 'free' body has an odd length on purpose: CAF chunks are not padded, so 'info' must start
  // directly behind its 17 bytes. The tail contains a NUL, which is why its length is passed
  // explicitly; a plain literal would end at "tail".
  const std::string bytes =
      caf_header() + desc_chunk() + caf_chunk("free", std::string(5, 'x')) +
      info_chunk({{"title", "T"}, {"artist", ""}, {"KARAOKE_PROVIDER", "ABC"}}, std::string("tail\0x", 6)) +
      data_chunk("abcd");
  auto m = parse(bytes);
  ASSERT_TRUE(m) << m.error();
  // info_chunk is an index into chunks, counted from 0 over all of them: 'desc' is 0, 'free' 1 and
  // 'info' 2. It has to hold before chunks[2] is read.
  ASSERT_EQ(m->info_chunk, 2u);
  EXPECT_EQ(m->chunks[2].id, "info");
  EXPECT_EQ(m->chunks[2].offset, 8u + 44 + 17);
  EXPECT_EQ(m->entries, (std::vector<CafInfoEntry>{
                            {"title", "T"}, {"artist", ""}, {"KARAOKE_PROVIDER", "ABC"}}));
  EXPECT_EQ(m->info_tail, std::string("tail\0x", 6));
  EXPECT_FALSE(m->read_only);

  // An 'info' chunk with a count of zero is still present: info_chunk is set although there are no
  // entries and no tail. In SmallestFile the chunk is absent and info_chunk is empty.
  auto empty = parse(caf_file({}));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->info_chunk);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_TRUE(empty->info_tail.empty());
}

TEST(CafParse, DataChunkOfAllOnesRunsToTheEnd) {
  // The stored size would be negative as a signed number; only 'data' may
  // use it, and what follows is its body, even bytes that look like a chunk.
  const std::string tail = "audio" + info_chunk({{"title", "x"}});
  const std::string open = caf_header() + desc_chunk() +
                           caf_chunk_sized("data", ~std::uint64_t{0}, be(0, 4) + tail);
  auto m = parse(open);
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->chunks.size(), 2u);
  // The model holds the resolved size, not the stored all-ones value: the 4 bytes in front of the
  // audio plus everything up to the end of the file. The 'info' bytes inside the tail therefore
  // give no chunk of their own.
  EXPECT_EQ(m->chunks[1].size, 4 + tail.size());
  EXPECT_FALSE(m->info_chunk);

  // A sized 'data' chunk is followed by chunks walked as usual.
  auto sized = parse(caf_header() + desc_chunk() + data_chunk("ab") + info_chunk({{"title", "x"}}));
  ASSERT_TRUE(sized) << sized.error();
  EXPECT_EQ(sized->info_chunk, 2u);

  // The same all-ones size on a 'free' chunk is refused, even though it is the last chunk and
  // could be read as running to the end.
  auto other = parse(caf_header() + desc_chunk() + data_chunk() +
                     caf_chunk_sized("free", ~std::uint64_t{0}, ""));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Unsupported negative CAF chunk extent");
}

// Each case damages one thing in an otherwise valid file and names the one error expected. Cases
// with a null error sit just inside a limit, such as 64 channels or a rate of 768000, and show
// that the bound itself is accepted.
TEST(CafParse, StructuralFaults) {
  const std::string h = caf_header();
  const std::string d = desc_chunk();
  const std::string data = data_chunk();
  auto rate = [](double r) { Desc x; x.rate = r; return desc_chunk(x); };
  auto channels = [](std::uint32_t c) { Desc x; x.channels = c; return desc_chunk(x); };
  Desc variable;
  // Zero bytes per packet, or below zero frames per packet, means that the value varies from
  // packet to packet. Either one alone makes a 'pakt' chunk mandatory.
  variable.bytes_per_packet = 0;
  Desc variable_frames;
  variable_frames.frames_per_packet = 0;
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // nullptr: parses
  };
  // Apart from the first, the inputs must reach 68 bytes, or the length test would answer before
  // the fault under test. That is why "data of 3 bytes" carries an extra 'free' chunk: 8 + 44 + 15
  // is only 67 bytes, and the 13 added bytes make it 80. "no data" uses a 'free' body of 20 bytes
  // for the same reason.
  const std::vector<Case> cases = {
      {"67 bytes", (h + d + data).substr(0, 67), "CAF file length exceeds bounds"},
      {"68 bytes of junk", std::string(68, 'x'), "Unsupported CAF header/version"},
      {"version 2", caf_header(0, 2) + d + data, "Unsupported CAF header/version"},
      {"version 0", caf_header(0, 0) + d + data, "Unsupported CAF header/version"},
      {"CAFF", "CAFF" + h.substr(4) + d + data, "Unsupported CAF header/version"},
      {"1 byte after the last chunk", h + d + data + "x", "CAF chunk count/extent exceeds bounds"},
      {"11 bytes after the last chunk", h + d + data + std::string(11, '\0'),
       "CAF chunk count/extent exceeds bounds"},
      {"12 bytes: an empty chunk", h + d + data + caf_chunk("free", ""), nullptr},
      {"desc second", h + caf_chunk("free", "") + d + data,
       "CAF description must be first and 32 bytes"},
      {"desc of 33 bytes", h + caf_chunk("desc", desc_body() + "x") + data,
       "CAF description must be first and 32 bytes"},
      {"data first", h + data + d, "CAF description must be first and 32 bytes"},
      {"second desc", h + d + caf_chunk("desc", "x") + data, "Ambiguous CAF description"},
      {"second desc of 32 bytes", h + d + data + d, "Ambiguous CAF description"},
      {"rate 0", h + rate(0.0) + data, "CAF rate/channels exceed supported bounds"},
      {"rate -44100", h + rate(-44100.0) + data, "CAF rate/channels exceed supported bounds"},
      {"rate NaN", h + rate(std::nan("")) + data, "CAF rate/channels exceed supported bounds"},
      {"rate inf", h + rate(std::numeric_limits<double>::infinity()) + data,
       "CAF rate/channels exceed supported bounds"},
      {"rate 768000.5", h + rate(768000.5) + data, "CAF rate/channels exceed supported bounds"},
      {"rate 768000", h + rate(768000.0) + data, nullptr},
      {"rate subnormal", h + rate(std::numeric_limits<double>::denorm_min()) + data, nullptr},
      {"0 channels", h + channels(0) + data, "CAF rate/channels exceed supported bounds"},
      {"65 channels", h + channels(65) + data, "CAF rate/channels exceed supported bounds"},
      {"64 channels", h + channels(64) + data, nullptr},
      {"negative extent", h + d + caf_chunk_sized("free", 0x8000000000000000u, "") + data,
       "Unsupported negative CAF chunk extent"},
      {"chunk past the end", h + d + data + caf_chunk_sized("free", 1, ""), "Truncated CAF chunk"},
      {"data of 3 bytes", h + d + caf_chunk("free", "x") + caf_chunk("data", "abc"), "CAF requires exactly one Audio Data chunk"},
      {"two data chunks", h + d + data + data, "CAF requires exactly one Audio Data chunk"},
      {"no data", h + d + caf_chunk("free", std::string(20, '\0')), "Missing CAF Audio Data"},
      {"variable packets without pakt", h + desc_chunk(variable) + data,
       "Variable CAF packets require a Packet Table"},
      {"variable frames without pakt", h + desc_chunk(variable_frames) + data,
       "Variable CAF packets require a Packet Table"},
      {"variable packets with pakt", h + desc_chunk(variable) + pakt_chunk() + data, nullptr},
      {"pakt of 23 bytes", h + d + caf_chunk("pakt", std::string(23, '\0')) + data,
       "Invalid/duplicate CAF Packet Table"},
      {"two pakt", h + d + pakt_chunk() + pakt_chunk() + data, "Invalid/duplicate CAF Packet Table"},
      {"negative packets", h + d + pakt_chunk(-1) + data, "Invalid CAF Packet Table counts"},
      {"negative frames", h + d + pakt_chunk(1, -1) + data, "Invalid CAF Packet Table counts"},
      {"negative priming", h + d + pakt_chunk(1, 1, -1) + data, "Invalid CAF Packet Table counts"},
      {"negative remainder", h + d + pakt_chunk(1, 1, 0, -1) + data,
       "Invalid CAF Packet Table counts"},
      {"pakt with descriptions", h + d + caf_chunk("pakt", std::string(24, '\0') + "\xFF\xFF") + data,
       nullptr},
      {"info of 3 bytes", h + d + caf_chunk("info", "abc") + data, "Truncated CAF Information count"},
      {"info count above 65536", h + d + caf_chunk("info", be(65537, 4)) + data,
       "CAF Information exceeds bounds"},
      {"info count 2, one entry", h + d + caf_chunk("info", be(2, 4) + std::string("a\0b\0", 4)) + data,
       "Missing CAF string terminator"},
      {"info value without terminator", h + d + caf_chunk("info", be(1, 4) + std::string("a\0b", 3)) + data,
       "Missing CAF string terminator"},
      {"empty key", h + d + caf_chunk("info", be(1, 4) + std::string("\0b\0", 3)) + data,
       "Empty CAF Information key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse(c.bytes);
    // A null error means the bytes must parse. Otherwise the whole message is compared, so the
    // order in which the parser tests its rules matters wherever an input could break two of them.
    if (c.error == nullptr) {
      EXPECT_TRUE(m) << m.error();
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error(), c.error);
    }
  }
}

TEST(CafParse, StreamLengthBounds) {
  // A 4 GiB + 1 stream is refused from its length alone.
  ScriptedStream huge;
  // base gives the stream a virtual length without storing the bytes, here 2^32 + 1. The log must
  // then show the length query and nothing else, which proves that no read came first.
  huge.base = 4294967297;
  auto m = parse_caf(huge.stream());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "CAF file length exceeds bounds");
  EXPECT_EQ(huge.ops(), std::vector<std::int32_t>{STREAM_OP_LENGTH});

  // Exactly 4 GiB passes the length test; the virtual bytes are no header.
  ScriptedStream max;
  max.base = 4294967296;
  m = parse_caf(max.stream());
  ASSERT_FALSE(m);
  // The header error, in place of the length error, shows that 2^32 itself is inside the bound and
  // that parsing went on to the first bytes.
  EXPECT_EQ(m.error(), "Unsupported CAF header/version");
}

TEST(CafParse, AtMost65536Chunks) {
  // Through a real file: the scripted stream's log is too slow for 131,072
  // operations.
  ScratchDir dir;
  // Writes the bytes to the scratch directory and parses them through the file callback. The
  // descriptor lives in ctx and must stay open until parse_caf has returned.
  auto parse_file = [&](const std::string& bytes) {
    write_bytes(dir / "many.caf", bytes);
    FileStreamContext ctx{::open((dir / "many.caf").c_str(), O_RDONLY | O_CLOEXEC), false};
    auto m = parse_caf(CallerStream{&file_stream_callback, &ctx, false});
    ::close(ctx.fd);
    return m;
  };
  std::string bytes = caf_header() + desc_chunk() + data_chunk();
  // Counting starts at 2 because 'desc' and 'data' are already there, so the loop brings the total
  // to exactly 65536. One more empty chunk then crosses the limit.
  for (int i = 2; i < 65536; ++i) bytes += caf_chunk("free", "");
  auto m = parse_file(bytes);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->chunks.size(), 65536u);
  m = parse_file(bytes + caf_chunk("free", ""));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "CAF chunk count/extent exceeds bounds");
}

TEST(CafParse, InfoBytesAreBoundedBeforeTheyAreRead) {
  // Two 'info' chunks of 8 MiB + 1 together pass 16 MiB: refused before the
  // second body is read.
  const std::string body = info_body({{"a", std::string(8 * 1048576 - 8, 'v')}});
  // The body is a 4-byte count, "a" with its NUL, the value and its NUL: 7 bytes around the value,
  // 8388607 in all. The second body has 10 more, 8388617, and the sum of 16777224 is 8 bytes over
  // 16 MiB.
  ASSERT_EQ(body.size(), 8u * 1048576 - 8 + 7);
  const std::string bytes = caf_header() + desc_chunk() + caf_chunk("info", body) +
                            caf_chunk("info", body + std::string(10, '\0')) + data_chunk();
  ScriptedStream st(bytes, false);
  auto m = parse_caf(st.stream());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "CAF Information exceeds 16 MiB");
  for (const LoggedOp& o : st.log)
    if (o.op == STREAM_OP_READ) {
      // The second body is 10 bytes longer than the first, so reading it in one piece would log a
      // length above this bound.
      EXPECT_LE(o.length, body.size());
    }

  // A single chunk that claims more than 16 MiB is refused before reading.
  ScriptedStream big(caf_header() + desc_chunk() + data_chunk() +
                         caf_chunk_sized("info", MAX_CAF_INFO_BYTES + 1, ""),
                     false);
  // The claimed bytes really are in the stream. Without them the chunk would run past the end of
  // the file, and the truncation error could answer in place of the size limit.
  big.data += std::string(MAX_CAF_INFO_BYTES + 1, '\0');
  m = parse_caf(big.stream());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "CAF Information exceeds 16 MiB");
}

// Doubtful metadata does not fail the parse. It sets read_only and adds a warning, and the bytes
// are kept as they were. MIDI is the milder case: it warns about key and tempo but leaves the file
// writable.
TEST(CafParse, DoubtfulMetadataIsReadOnly) {
  const std::string h = caf_header();
  const std::string d = desc_chunk();
  const std::string data = data_chunk();
  const std::string flags = "Unknown CAF file flags; metadata read only";
  const std::string multiple = "Multiple CAF Information chunks retained read only";
  const std::string midi =
      "MIDI takes precedence over CAF key/tempo text; those fields are read only";
  const std::string picture(kPictureWarning);
  const std::string doubt(kDoubtWarning);
  struct Case {
    const char* name;
    std::string bytes;
    bool read_only;
    std::vector<std::string> warnings;
  };
  // The order of the warnings is part of the expectation. The entry check adds its warning only
  // when nothing else has made the file read only: a repeated key gives the doubt text alone, but
  // with unknown flags only the flags text appears, and two 'info' chunks hide the invalid value
  // in the second. Keys that differ in case are distinct and raise no doubt.
  const std::vector<Case> cases = {
      {"flags", caf_header(1) + d + data, true, {flags, picture}},
      {"repeated key", h + d + info_chunk({{"title", "a"}, {"title", "b"}}) + data, true,
       {doubt, picture}},
      {"keys differing in case", h + d + info_chunk({{"title", "a"}, {"Title", "b"}}) + data, false,
       {picture}},
      {"repeated key and flags", caf_header(0x8000) + d + info_chunk({{"title", "a"}, {"title", "b"}}) + data,
       true, {flags, picture}},
      {"invalid value", h + d + info_chunk({{"title", "\xFF"}}) + data, true, {doubt, picture}},
      {"invalid key", h + d + info_chunk({{"ti\xC3", "x"}}) + data, true, {doubt, picture}},
      {"midi", h + d + caf_chunk("midi", "MThd") + data, false, {midi, picture}},
      {"two info chunks", h + d + info_chunk({{"title", "a"}}) + data + info_chunk({{"title", "a"}}),
       true, {multiple, picture}},
      {"two info chunks and midi",
       h + d + info_chunk({}) + caf_chunk("midi", "") + info_chunk({{"x", "\xFF"}}) + data, true,
       {multiple, midi, picture}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse(c.bytes);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->read_only, c.read_only);
    EXPECT_EQ(m->warnings, c.warnings);
  }

  // The first 'info' chunk is the one modelled; the second is parsed in
  // full (its damage fails the file) and dropped.
  auto two = parse(h + d + info_chunk({{"title", "first"}}, "t1") + data +
                   info_chunk({{"title", "second"}}, "t2"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->info_chunk, 1u);
  EXPECT_EQ(two->entries, (std::vector<CafInfoEntry>{{"title", "first"}}));
  EXPECT_EQ(two->info_tail, "t1");
  // The second 'info' claims one entry, but its key has no NUL. The file fails although the first
  // chunk, the one that would be modelled, is intact.
  auto broken_second =
      parse(h + d + info_chunk({{"title", "first"}}) + data + caf_chunk("info", be(1, 4) + "x"));
  ASSERT_FALSE(broken_second);
  EXPECT_EQ(broken_second.error(), "Missing CAF string terminator");

  // An entry that is not UTF-8 keeps its bytes.
  auto invalid = parse(h + d + info_chunk({{"title", "a\xFF"}}) + data);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->entries[0].value, "a\xFF");
}

TEST(CafParse, CStrings) {
  std::size_t cursor = 0;
  // Length 5 is given explicitly because the bytes contain NULs. A successful read leaves the
  // cursor behind the terminator: "ab" moves it from 0 to 3, the empty string at 3 moves it to 4,
  // and "c" at 4 has no terminator left.
  const std::string_view body("ab\0\0c", 5);
  auto s = read_caf_cstring(body, cursor);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "ab");
  EXPECT_EQ(cursor, 3u);
  s = read_caf_cstring(body, cursor);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "");
  EXPECT_EQ(cursor, 4u);
  s = read_caf_cstring(body, cursor);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Missing CAF string terminator");
  // A cursor exactly at the end is a legal position with no terminator after it, while one past
  // the end is reported as truncation. An 'info' count larger than its entries ends in the first
  // case.
  cursor = 5;
  EXPECT_EQ(read_caf_cstring(body, cursor).error(), "Missing CAF string terminator");
  cursor = 6;
  EXPECT_EQ(read_caf_cstring(body, cursor).error(), "Truncated CAF string");
  // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids although the byte pattern
  // looks regular. C3 A9 is a valid two-byte character and comes back unchanged.
  EXPECT_EQ(decode_caf_utf8("\xED\xA0\x80").error(), "Invalid CAF UTF-8 retained read only");
  EXPECT_EQ(*decode_caf_utf8("\xC3\xA9"), "\xC3\xA9");
}

TEST(CafParse, StreamFailuresPassThrough) {
  const std::string bytes = caf_file({{"title", "x"}});
  // Every read and seek, failing in turn, gives the stream's own text.
  for (std::int32_t op : {STREAM_OP_READ, STREAM_OP_SEEK, STREAM_OP_LENGTH}) {
    // nth counts from 0 within one kind of operation. Eight is only an upper bound for the loop,
    // since the parse may use fewer operations of a kind.
    for (std::size_t nth = 0; nth < 8; ++nth) {
      ScriptedStream st(bytes, false);
      st.inject(op, nth, Fault::Negative);
      auto m = parse_caf(st.stream());
      const auto ops = st.ops();
      // When the log holds no more than nth operations of this kind, the fault never fired and the
      // parse has nothing to report, so the round is skipped.
      if (std::count(ops.begin(), ops.end(), op) <= static_cast<std::ptrdiff_t>(nth)) continue;
      ASSERT_FALSE(m) << op << " " << nth;
      EXPECT_EQ(m.error(), "Caller stream operation failed or was cancelled");
    }
  }
  ScriptedStream st(bytes, false);
  // A read that answers with an impossible count is told apart from one that fails: the parser's
  // own text appears here, not the stream's.
  st.inject(STREAM_OP_READ, 1, Fault::Oversize);
  EXPECT_EQ(parse_caf(st.stream()).error(), "Invalid read count");
}

// Every cut of a valid file and a few hundred random damages give an
// answer; a model that comes back still satisfies the walk's invariants.
TEST(CafParse, DamageGivesAnAnswer) {
  // Variable packets make 'pakt' mandatory, so cuts and damage can also reach the rules that tie
  // chunks to each other, beyond those within a single chunk.
  Desc variable;
  variable.bytes_per_packet = 0;
  const std::string good = caf_header() + desc_chunk(variable) + pakt_chunk() +
                           caf_chunk("midi", "M") +
                           info_chunk({{"title", "T"}, {"artist", "A,B"}}, "xy") +
                           data_chunk("abcdefgh");
  auto check = [](const std::string& bytes) {
    auto m = parse(bytes);
    if (!m) {
      EXPECT_FALSE(m.error().empty());
      return;
    }
    // The chunks must cover the file without gaps or overlap: the first starts behind the 8-byte
    // header, each next one 12 + size bytes later, and the last ends at the final byte. This also
    // holds for a 'data' chunk of open size, because the model stores its resolved size.
    std::uint64_t pos = 8;
    for (const CafChunk& c : m->chunks) {
      EXPECT_EQ(c.offset, pos);
      pos = c.offset + 12 + c.size;
    }
    EXPECT_EQ(pos, bytes.size());
  };
  for (std::size_t n = 0; n <= good.size(); ++n) check(good.substr(0, n));
  // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
  std::mt19937_64 rng(17);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    // Rounds change 1, 2, 3 or 4 bytes in turn. The right side of the assignment is evaluated
    // first, so each pair of draws gives the new byte and then its position; a draw may hit the
    // same place twice or leave the byte as it was.
    for (int k = 0; k < 1 + round % 4; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    check(bytes);
  }
}

}  // namespace
}  // namespace olnar::brelwick
