/*
 * Checks CAF inspection and metadata edits on files held in memory. Most tests build a file from
 * chunk helpers, pass it with a JSON edits text through run, and compare the answer, the bytes
 * left in the stream and the operations it recorded. A successful edit must answer the same report
 * as a fresh inspection of the resulting bytes, and an edit refused because of its content must
 * leave the stream unwritten. Tests of stream faults set up their own streams, since run offers no
 * way to inject one.
 */
#include "tools/olnar-brelwick/src/caf/caf_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/caf/caf_builder.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/caf/caf_fields.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {
namespace {

using json::JsonValue;
using namespace testing;

// Holds copies taken after the call, so a test can examine them once the stream itself is gone.
struct Outcome {
  Result<json::JsonValue> answer;
  std::string bytes;  // the stream afterwards
  std::vector<std::int32_t> ops;
};

// A null edits_json means inspection, while the text "null" is a document whose value is JSON
// null. If the text does not parse, the test is marked failed and the call goes on as an
// inspection.
Outcome run(const std::string& bytes, const char* edits_json) {
  std::optional<JsonValue> edits;
  if (edits_json != nullptr) {
    auto parsed = json::parse(edits_json);
    EXPECT_TRUE(parsed) << edits_json;
    if (parsed) edits = std::move(*parsed);
  }
  // The second argument makes the stream writable just when there are edits, so inspections run on
  // a read-only stream.
  ScriptedStream st(bytes, edits.has_value());
  Result<json::JsonValue> a = inspect_or_edit_caf(st.stream(), edits ? &*edits : nullptr);
  return {std::move(a), st.data, st.ops()};
}

// A length change or a flush counts as well as a write, so a test that expects no writing also
// catches an edit that merely flushes.
bool wrote(const Outcome& o) {
  return std::any_of(o.ops.begin(), o.ops.end(), [](std::int32_t op) {
    return op == STREAM_OP_WRITE || op == STREAM_OP_SET_LENGTH || op == STREAM_OP_FLUSH;
  });
}

TEST(CafEdit, InspectionIsTheReport) {
  const std::string bytes = caf_file({{"title", "T"}});
  Outcome o = run(bytes, nullptr);
  ASSERT_TRUE(o.answer) << o.answer.error();
  ScriptedStream st(bytes, false);
  // Parsing and reporting by hand must give the same JSON, so the entry adds nothing of its own to
  // an inspection.
  EXPECT_EQ(json::serialize(*o.answer), json::serialize(build_caf_report(*parse_caf(st.stream()))));
  EXPECT_FALSE(wrote(o));
  // A parse failure is the answer.
  o = run(bytes.substr(0, 70), nullptr);
  // Header (8), desc (44) and the info chunk's own header (12) take 64 bytes, so a cut at 70
  // leaves six of the 12 body bytes.
  ASSERT_FALSE(o.answer);
  EXPECT_EQ(o.answer.error(), "Truncated CAF chunk");
}

TEST(CafEdit, InsertsAChunkInFrontOfTheAudio) {
  // The chan chunk shows that the new chunk goes directly before data, not directly after desc.
  const std::string head = caf_header() + desc_chunk() + caf_chunk("chan", std::string(12, '\1'));
  const std::string data = data_chunk("\x10\x20\x30\x40");
  Outcome o = run(head + data, R"({"title":"New"})");
  ASSERT_TRUE(o.answer) << o.answer.error();
  // Spelled out by hand instead of with info_chunk, so the check does not lean on the builder. The
  // size byte 0E is 14: a count of 4 bytes, "title" with its NUL 6, "New" with its NUL 4. The
  // explicit length keeps the NULs in the literal.
  const std::string chunk = std::string("info") + std::string(7, '\0') + '\x0E' +
                            std::string("\0\0\0\x01title\0New\0", 14);
  ASSERT_EQ(chunk.size(), 26u);
  EXPECT_EQ(o.bytes, head + chunk + data);
  const JsonValue& r = *o.answer;
  EXPECT_EQ(r.get("fields")->get("title")->as_string(), "New");
  ASSERT_EQ(r.get("raw")->as_array().size(), 1u);
}

// Each case changes the entries and nothing else: the chunks around info, the bytes after its last
// entry and the audio must come through as they were, even where the chunk grows or shrinks and
// the audio moves.
TEST(CafEdit, RewritesTheInfoChunkInPlace) {
  // Starts with a NUL and ends with a byte that is not UTF-8, so it survives only if it is copied
  // as raw bytes. The length is given because the literal would otherwise end at the first NUL.
  const std::string tail("\0tail\xFF", 6);
  const std::string before = caf_header() + desc_chunk() + caf_chunk("free", "ff");
  const std::string after = data_chunk("AUDIO") + caf_chunk("free", "zz");
  struct Case {
    const char* name;
    Entries entries;
    const char* edits;
    Entries expected;
  };
  // Lists are stored joined by commas, replaced entries keep their place and new ones go to the
  // end. An alias already in the file stays the key, so an edit of year rewrites date. A plain
  // edit equal to the first value of a stored list counts as unchanged: artist "A" leaves "A,B"
  // alone.
  const std::vector<Case> cases = {
      {"alias stays the key", {{"date", "2001"}}, R"({"year":"1999"})", {{"date", "1999"}}},
      {"comment alias", {{"comment", "a"}}, R"({"comment":"b,c"})", {{"comment", "b,c"}}},
      {"new field appended", {{"title", "T"}}, R"({"track":"3/9"})",
       {{"title", "T"}, {"track number", "3/9"}}},
      {"empty removes", {{"artist", "A"}, {"title", "T"}}, R"({"artist":""})", {{"title", "T"}}},
      {"last entry removed", {{"artist", "A"}}, R"({"artist":""})", {}},
      {"value list", {{"artist", "A"}}, R"({"__values":{"artist":["A","B"]}})", {{"artist", "A,B"}}},
      {"list wins over plain", {}, R"({"artist":5,"__values":{"artist":["X"]}})", {{"artist", "X"}}},
      {"empty list clears empty text", {{"artist", ""}, {"title", "T"}},
       R"({"__values":{"artist":[]}})", {{"title", "T"}}},
      {"field order, not document order", {},
       R"({"genre":"G","title":"T","__values":{"album":["L"]}})",
       {{"title", "T"}, {"album", "L"}, {"genre", "G"}}},
      {"custom appended", {{"title", "T"}}, R"({"__custom":{"KARAOKE_PROVIDER":["ABC"]}})",
       {{"title", "T"}, {"KARAOKE_PROVIDER", "ABC"}}},
      {"custom list", {}, R"({"__custom":{"Singers":["A","B"]}})", {{"Singers", "A,B"}}},
      {"custom removed", {{"KARAOKE_PROVIDER", "ABC"}, {"title", "T"}},
       R"({"__custom":{"KARAOKE_PROVIDER":[]}})", {{"title", "T"}}},
      {"custom after fields", {{"X", "1"}},
       R"({"__custom":{"X":["2"]},"title":"T"})", {{"X", "2"}, {"title", "T"}}},
      {"shown value of a list skipped", {{"artist", "A,B"}}, R"({"artist":"A","title":"T"})",
       {{"artist", "A,B"}, {"title", "T"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = before + info_chunk(c.entries, tail) + after;
    Outcome o = run(bytes, c.edits);
    ASSERT_TRUE(o.answer) << o.answer.error();
    // Comparing the whole file also covers the info chunk's stored size and entry count.
    EXPECT_EQ(o.bytes, before + info_chunk(c.expected, tail) + after);
    EXPECT_EQ(json::serialize(*o.answer),
              json::serialize(*run(o.bytes, nullptr).answer));
  }
}

// The documents repeat what the file shows or clear what it lacks. Artist "A" is the first value
// of "A,B", year finds its value under date, and an empty string matches both an empty entry and a
// missing one. The midi chunk makes key and tempo read only, yet empty values for them pass
// because they change nothing.
TEST(CafEdit, UnchangedDocumentsWriteNothing) {
  const std::string bytes = caf_header() + desc_chunk() +
                            info_chunk({{"artist", "A,B"}, {"date", "2001"}, {"album", ""},
                                        {"KARAOKE_PROVIDER", "X"}, {"encoder", "Lavf"}}) +
                            caf_chunk("midi", "") + data_chunk();
  const std::string inspected = json::serialize(*run(bytes, nullptr).answer);
  for (const char* edits :
       {R"({})", R"({"artist":"A","year":"2001","album":"","title":"","key":"","bpm":""})",
        R"({"__values":{"artist":["A","B"],"title":[]},"__artwork":[]})",
        R"({"__custom":{"KARAOKE_PROVIDER":["X"],"Other":[]}})"}) {
    SCOPED_TRACE(edits);
    Outcome o = run(bytes, edits);
    ASSERT_TRUE(o.answer) << o.answer.error();
    EXPECT_FALSE(wrote(o));
    EXPECT_EQ(o.bytes, bytes);
    EXPECT_EQ(json::serialize(*o.answer), inspected);
  }
  // A read-only source still answers an unchanged document.
  const std::string flagged = caf_header(1) + bytes.substr(8);
  Outcome o = run(flagged, R"({"artist":"A"})");
  ASSERT_TRUE(o.answer) << o.answer.error();
  EXPECT_FALSE(wrote(o));
}

TEST(CafEdit, RefusalsLeaveTheStreamUntouched) {
  // Each entry sets up one refusal: "A,,B" and "x," contain an empty value, year and date are two
  // aliases of one field, and 64 commas separate 65 values, one over the limit.
  const std::string plain = caf_file({{"title", "T"}, {"artist", "A,,B"}, {"year", "1"},
                                      {"date", "2"}, {"Bad", "x,"}, {"LOT", std::string(64, ',')}});
  const std::string midi = caf_header() + desc_chunk() + caf_chunk("midi", "") + data_chunk();
  const std::string flagged = caf_header(2) + desc_chunk() + data_chunk();
  // The byte FF is not valid UTF-8. It blocks the edit of its own entry and also an edit of the
  // title, each with its own message.
  const std::string invalid = caf_file({{"title", "T"}, {"CUSTOM", "\xFF"}});
  // Names K0 to K128 make 129 edits, one over the limit. Their lists are empty and the names are
  // absent from the file, so the count is the one thing left to refuse.
  std::string many_custom = R"({"__custom":{)";
  for (int i = 0; i < 129; ++i) many_custom += (i ? ",\"K" : "\"K") + std::to_string(i) + "\":[]";
  many_custom += "}}";
  const std::string long_field = R"({"comment":")" + std::string(65537, 'c') + "\"}";
  const std::string max_field = R"({"comment":")" + std::string(65536, 'c') + "\"}";
  struct Case {
    std::string bytes;
    std::string edits;
    std::string error;
  };
  // Several documents have two faults, and the expected message fixes the order of the checks. An
  // unknown key is reported before a title of the wrong type, a bad __values before a bad
  // __custom, a bad __custom before a bad title, and a bad title before a bad custom name.
  // Reordering the checks in the editor changes these answers.
  const std::vector<Case> cases = {
      {plain, "[]", "Edits must be an object"},
      {plain, "null", "Edits must be an object"},
      {plain, R"({"title":"x","__lyrics":[]})", "Unknown CAF edit field"},
      {plain, R"({"__chapters":[],"title":5})", "Unknown CAF edit field"},
      {plain, R"({"Title":"x"})", "Unknown CAF edit field"},
      {plain, R"({"__artwork":[{}]})", "CAF has no standard embedded-picture field"},
      {plain, R"({"__artwork":{}})", "CAF has no standard embedded-picture field"},
      {plain, R"({"__values":null})", "__values must be an object"},
      {plain, R"({"__custom":[],"__values":[]})", "__values must be an object"},
      {plain, R"({"__custom":"x","title":5})", "__custom must be an object"},
      {plain, R"({"__values":{"year":["1"]}})", "Unknown CAF multiple-value field"},
      {plain, R"({"__values":{"key":["C"]}})", "Unknown CAF multiple-value field"},
      {plain, R"({"title":5})", "CAF fields must be strings"},
      {plain, R"({"title":null,"__custom":{"lower":[]}})", "CAF fields must be strings"},
      {plain, R"({"title":"a\u0000b"})", "Invalid CAF field"},
      {plain, long_field, "Invalid CAF field"},
      {plain, R"({"__values":{"title":"x"}})", "Values must be an array"},
      {plain, R"({"__values":{"title":[1]}})", "Values must be strings"},
      {plain, R"({"__values":{"title":[""]}})",
       "Each value must contain 1\u20134096 characters and no NUL"},
      {plain, R"({"__values":{"title":["A,B"]}})", kCafListCommaText.data()},
      {plain, R"({"title":"A,B"})", kCafListCommaText.data()},
      {plain, R"({"artist":"X"})", "Each value must contain 1\u20134096 characters and no NUL"},
      {plain, R"({"year":"1999"})", "Conflicting CAF aliases are read only"},
      {midi, R"({"key":"C"})", "MIDI overrides CAF key/tempo text"},
      {midi, R"({"__values":{"title":["x"]},"bpm":"120"})", "MIDI overrides CAF key/tempo text"},
      {flagged, R"({"title":"x"})", "CAF source is read only"},
      {flagged, R"({"__custom":{"NEW":["x"]}})", "CAF source is read only"},
      {plain, many_custom, "At most 128 CAF custom edits"},
      {plain, R"({"__custom":{"title":["x"]}})", kCafCustomNameText.data()},
      {plain, R"({"__custom":{".x":["x"]}})", kCafCustomNameText.data()},
      {plain, R"({"__custom":{"Release date":["x"]}})", kCafCustomNameText.data()},
      {plain, R"({"__custom":{"lowercase":["x"]}})", kCafCustomNameText.data()},
      {plain, R"({"__custom":{" X":["x"]}})",
       "Custom names must contain 1\u2013128 characters without surrounding spaces or control "
       "characters"},
      {plain, R"({"__custom":{"X":"x"}})", "Values must be an array"},
      {plain, R"({"__custom":{"X":["a,b"]}})", kCafListCommaText.data()},
      {plain, R"({"__custom":{"Bad":["y"]}})",
       "Each value must contain 1\u20134096 characters and no NUL"},
      {plain, R"({"__custom":{"LOT":["y"]}})", "At most 64 values are supported"},
      {invalid, R"({"__custom":{"CUSTOM":["y"]}})", "Invalid CAF UTF-8 retained read only"},
      {invalid, R"({"title":"U"})", "CAF source is read only"},
  };
  for (const Case& c : cases) {
    // Cut short because the field-length case is more than 65,000 characters long.
    SCOPED_TRACE(c.edits.substr(0, 80));
    Outcome o = run(c.bytes, c.edits.c_str());
    ASSERT_FALSE(o.answer);
    EXPECT_EQ(o.answer.error(), c.error);
    // The operations are checked as well as the bytes, since writing back identical bytes would
    // leave the data equal.
    EXPECT_FALSE(wrote(o));
    EXPECT_EQ(o.bytes, c.bytes);
  }
  // A field of exactly 65,536 bytes is accepted.
  EXPECT_TRUE(run(plain.substr(0, 0) + caf_file({}), max_field.c_str()).answer);
}

TEST(CafEdit, EncodedChunkBounds) {
  // 65,536 entries are the most one chunk holds.
  Entries full;
  // The names differ, so the file has 65,536 separate entries and no duplicates; one new name is
  // then one too many.
  for (int i = 0; i < 65536; ++i) full.push_back({"K" + std::to_string(i), "v"});
  const std::string bytes = caf_file(full);
  Outcome o = run(bytes, R"({"__custom":{"NEW":["x"]}})");
  ASSERT_FALSE(o.answer);
  EXPECT_EQ(o.answer.error(), "CAF Information count exceeds bounds");
  EXPECT_FALSE(wrote(o));
  // Replacing a value keeps the count.
  o = run(bytes, R"({"__custom":{"K7":["x"]}})");
  ASSERT_TRUE(o.answer) << o.answer.error();

  // A body of 16,777,204 bytes with its header fills 16 MiB; one more byte
  // is refused before anything is written.
  const std::size_t body = MAX_CAF_INFO_BYTES - 12;
  // Fills the body exactly: 4 bytes of count, 3 + 2 for "BIG" and two NULs, 5 + 3 for "SMALL", its
  // one-letter value and two NULs, and 3 for the tail. That leaves 16,777,184 of the 16,777,204
  // bytes for the filler.
  const std::string filler(body - 4 - (3 + 2) - (5 + 3) - 3, 'v');
  const std::string big = caf_file({{"BIG", filler}, {"SMALL", "a"}}, "xyz");
  // A new title entry needs eight bytes, "title" and "T" with a NUL each, and there is no room
  // left.
  Outcome grow = run(big, R"({"title":"T"})");
  ASSERT_FALSE(grow.answer);
  EXPECT_EQ(grow.answer.error(), "CAF Information exceeds 16 MiB");
  EXPECT_FALSE(wrote(grow));
  // Swapping one letter for another keeps the length, so the full chunk can still be edited.
  Outcome same = run(big, R"({"__custom":{"SMALL":["b"]}})");
  ASSERT_TRUE(same.answer) << same.answer.error();
  ScriptedStream st(same.bytes, false);
  auto m = parse_caf(st.stream());
  ASSERT_TRUE(m) << m.error();
  // The chunk must still be exactly full after the edit, and SMALL must still be its last entry.
  EXPECT_EQ(m->chunks[*m->info_chunk].size, body);
  EXPECT_EQ(m->entries.back().value, "b");
}

// A stream that serves the parse after the write with other bytes than it
// stored, as a faulty disk cache would.
struct LyingStream {
  ScriptedStream inner;
  bool flushed = false;
  int reads_after_flush = 0;
  // The context must be the LyingStream, not its inner stream. The inner stream serves the call
  // first and keeps the right bytes; only the caller's buffer is altered afterwards, turning "New"
  // into "Mew".
  static std::int64_t callback(void* ctx, std::int32_t op, std::int64_t offset,
                               std::uint8_t* buffer, std::uint64_t n) {
    auto* self = static_cast<LyingStream*>(ctx);
    std::int64_t r = ScriptedStream::callback(&self->inner, op, offset, buffer, n);
    if (op == STREAM_OP_FLUSH) self->flushed = true;
    // The first read after the flush is the span's own readback.
    if (op == STREAM_OP_READ && self->flushed && ++self->reads_after_flush > 1)
      for (std::int64_t i = 0; i + 2 < r; ++i)
        if (std::memcmp(buffer + i, "New", 3) == 0) buffer[i] = 'M';
    // The count is passed on unchanged, so the altered read looks like a success. A negative count
    // skips the loop above, and its bound keeps the three-byte compare inside the bytes read.
    return r;
  }
};

// Each block breaks a different stage, and the message tells which check caught it.
TEST(CafEdit, WriteFailuresPassThrough) {
  const std::string bytes = caf_file({{"title", "Old"}});
  auto edits = json::parse(R"({"title":"New"})");
  {
    // The stored bytes are right and the readback of the written span passes, so this can be
    // caught only by the later parse of the whole file.
    LyingStream lying{ScriptedStream(bytes)};
    CallerStream s{&LyingStream::callback, &lying, true};
    Result<json::JsonValue> a = inspect_or_edit_caf(s, &*edits);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Complete CAF metadata readback failed");
  }
  {
    ScriptedStream st(bytes);
    // The first write is damaged, so the readback of the span itself fails, before the complete
    // check is reached.
    st.inject(STREAM_OP_WRITE, 0, Fault::Corrupt);
    Result<json::JsonValue> a = inspect_or_edit_caf(st.stream(), &*edits);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Exact staged span readback failed");
  }
  {
    // Here the stream refuses writing, not the file's flags, hence a message other than "CAF
    // source is read only".
    ScriptedStream st(bytes, /*writable=*/false);
    Result<json::JsonValue> a = inspect_or_edit_caf(st.stream(), &*edits);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Read-only stream");
  }
  {
    ScriptedStream st(bytes);
    // The bytes may already be written when the flush fails, so this block checks the message and
    // says nothing about the stream's contents.
    st.inject(STREAM_OP_FLUSH, 0, Fault::Negative);
    Result<json::JsonValue> a = inspect_or_edit_caf(st.stream(), &*edits);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Caller stream operation failed or was cancelled");
  }
}

// Damaged files: an edit either is refused with the stream untouched, or
// succeeds and answers the report of what the stream now holds.
TEST(CafEdit, DamagedFilesAreRefusedOrEditedWhole) {
  // Gives the edit work of each kind: title is replaced, year goes to the alias date, X loses a
  // list and Y is new. The tail and the chunk after the audio add more places for damage to land.
  const std::string good =
      caf_header() + desc_chunk() + info_chunk({{"title", "T"}, {"date", "1"}, {"X", "a,b"}}, "tl") +
      data_chunk("abcdefgh") + caf_chunk("free", "z");
  const char* edits = R"({"title":"New","year":"2","__custom":{"X":["c"],"Y":["d"]}})";
  auto check = [&](const std::string& bytes) {
    Outcome o = run(bytes, edits);
    if (!o.answer) {
      // Refusal is a valid outcome for a damaged file, but a partly written stream is not.
      EXPECT_EQ(o.bytes, bytes) << o.answer.error();
      return;
    }
    Outcome again = run(o.bytes, nullptr);
    ASSERT_TRUE(again.answer) << again.answer.error();
    EXPECT_EQ(json::serialize(*o.answer), json::serialize(*again.answer));
    // Holds even if the damage hit the old title entry, as the edit must then supply one.
    EXPECT_EQ(again.answer->get("fields")->get("title")->as_string(), "New");
  };
  // Runs through each prefix, from the empty file to the undamaged one.
  for (std::size_t n = 0; n <= good.size(); ++n) check(good.substr(0, n));
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937_64 rng(1709);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    // Replaces one, two or three bytes in turn. Two hits may fall on the same place, and a random
    // byte may equal the old one.
    for (int k = 0; k < 1 + round % 3; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    check(bytes);
  }
}

}  // namespace
}  // namespace olnar::brelwick
