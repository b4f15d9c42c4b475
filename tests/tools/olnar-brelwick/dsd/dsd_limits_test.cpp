// DSF and DSDIFF handlers at their limits: files near 4 GiB (a stream that
// stores only the bytes around the audio), tags at the 16 MiB bounds, a
// stream that changes under the handler, the warnings that make a file read
// only, and damaged files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/dsd/dsd_builder.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/dff/dff_parse.h"
#include "tools/olnar-brelwick/src/dsf/dsf_parse.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {
namespace {

using testing::build_dsf;
using testing::dff_chunk;
using testing::dff_form;
using testing::dff_fver;
using testing::dff_native_text;
using testing::dff_prop;
using testing::dsf_header;
using testing::DsfSpec;
using testing::id3v24_tag;
using testing::simple_dff;

constexpr std::uint64_t kFourGiB = 4294967296;

// Real head bytes, then `run` bytes of `fill` that are never stored, then
// real tail bytes: a file near 4 GiB whose audio costs nothing. Writes land
// in the head or the tail; one into the run fails the test. `after_write`
// runs after every write, so a test can change the file under the handler.
class SparseStream {
 public:
  SparseStream(std::string head_bytes, std::uint64_t run_length, char fill_byte, std::string tail_bytes)
      : head(std::move(head_bytes)), tail(std::move(tail_bytes)), run(run_length), fill(fill_byte) {}
  explicit SparseStream(std::string bytes) : SparseStream({}, 0, 0, std::move(bytes)) {}

  std::string head;
  std::string tail;
  std::uint64_t run;
  char fill;
  std::uint64_t pos = 0;
  std::size_t writes = 0;
  std::function<void(SparseStream&, std::uint64_t at)> after_write;

  CallerStream stream() { return CallerStream{&SparseStream::callback, this, true}; }
  std::uint64_t tail_start() const { return head.size() + run; }
  std::uint64_t length() const { return tail_start() + tail.size(); }
  // The stored bytes, for a small file (no head, no run).
  const std::string& bytes() const { return tail; }

 private:
  static std::int64_t callback(void* ctx, std::int32_t op, std::int64_t offset, std::uint8_t* buffer,
                               std::uint64_t n) {
    return static_cast<SparseStream*>(ctx)->serve(op, offset, buffer, n);
  }

  std::int64_t serve(std::int32_t op, std::int64_t offset, std::uint8_t* buffer, std::uint64_t n) {
    switch (op) {
      case STREAM_OP_READ: {
        const std::uint64_t k = pos >= length() ? 0 : std::min(n, length() - pos);
        for (std::uint64_t i = 0; i < k;) {
          const std::uint64_t at = pos + i;
          std::uint64_t step = 0;
          if (at < head.size()) {
            step = std::min(k - i, head.size() - at);
            std::memcpy(buffer + i, head.data() + at, step);
          } else if (at < tail_start()) {
            step = std::min(k - i, tail_start() - at);
            std::memset(buffer + i, fill, step);
          } else {
            step = k - i;
            std::memcpy(buffer + i, tail.data() + (at - tail_start()), step);
          }
          i += step;
        }
        pos += k;
        return static_cast<std::int64_t>(k);
      }
      case STREAM_OP_WRITE: {
        const std::uint64_t at = pos;
        if (at + n <= head.size()) {
          std::memcpy(head.data() + at, buffer, n);
        } else if (at >= tail_start()) {
          const std::uint64_t into = at - tail_start();
          if (tail.size() < into + n) tail.resize(into + n);
          std::memcpy(tail.data() + into, buffer, n);
        } else {
          ADD_FAILURE() << "write into the unstored run at " << at;
          return -1;
        }
        pos += n;
        ++writes;
        if (after_write) after_write(*this, at);
        return static_cast<std::int64_t>(n);
      }
      case STREAM_OP_SEEK:
        return testing::seek_stream_position(pos, length(), offset, n);
      case STREAM_OP_LENGTH:
        return static_cast<std::int64_t>(length());
      case STREAM_OP_SET_LENGTH: {
        const auto want = static_cast<std::uint64_t>(offset);
        if (want < tail_start()) {
          ADD_FAILURE() << "length cut into the unstored run";
          return -1;
        }
        tail.resize(want - tail_start());
        return 0;
      }
      case STREAM_OP_FLUSH:
        return 0;
    }
    ADD_FAILURE() << "unknown operation " << op;
    return -1;
  }
};

struct Answer {
  std::string error;
  json::JsonValue report;
  bool ok() const { return error.empty(); }
};

using Handler = Result<json::JsonValue> (*)(const CallerStream&, const json::JsonValue*);

Answer run(const CallerStream& s, Handler handler, const char* edits_json = nullptr) {
  json::JsonValue edits;
  if (edits_json != nullptr) {
    auto parsed = json::parse(edits_json);
    EXPECT_TRUE(parsed) << edits_json;
    if (parsed) edits = *parsed;
  }
  auto answer = handler(s, edits_json != nullptr ? &edits : nullptr);
  if (!answer) return {answer.error(), {}};
  return {"", *answer};
}

std::string text_frame(std::string_view id, std::string_view text) {
  std::string frame;
  append_id3_frame(frame, id, "\x03" + std::string(text), 4);
  return frame;
}

// A version 2.4 tag of exactly `size` bytes: a title, then a private frame
// that takes the rest.
std::string tag_of_size(std::string_view title, std::size_t size) {
  const std::string head = text_frame("TIT2", title);
  const std::size_t body = size - 10 - head.size() - 10;
  std::string priv;
  append_id3_frame(priv, "PRIV", "owner" + std::string(1, '\0') + std::string(body - 6, 'p'), 4);
  std::string tag = id3v24_tag(head + priv);
  EXPECT_EQ(tag.size(), size);
  return tag;
}

bool warns(const Answer& a, std::string_view text) {
  const json::JsonValue* list = a.report.get("warnings");
  if (list == nullptr || !list->is_array()) return false;
  for (const auto& w : list->as_array()) {
    if (w.is_string() && w.as_string() == text) return true;
  }
  return false;
}

bool read_only(const Answer& a) {
  const json::JsonValue* v = a.report.get("sourceReadOnly");
  return v != nullptr && v->is_bool() && v->as_bool();
}

// ---- 4 GiB ---------------------------------------------------------------

// One channel of 1,048,575 blocks: 92 + 4,294,963,200 bytes before the tag,
// which leaves 4,004 bytes for a tag within 4 GiB.
TEST(DsdLimits, DsfNearFourGib) {
  DsfSpec spec;
  spec.channels = 1;
  spec.channel_type = 1;
  spec.samples = 1048575ull * 32768;
  spec.tag = tag_of_size("T", 4002);  // the file is 2 bytes short of 4 GiB
  const std::string header = dsf_header(spec);
  const std::uint64_t audio = testing::dsf_data_bytes(spec);
  ASSERT_EQ(header.size() + audio + spec.tag.size(), kFourGiB - 2);

  SparseStream s(header, audio, '\x69', spec.tag);
  Answer r = run(s.stream(), inspect_or_edit_dsf);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(read_only(r));

  const std::string head_before = s.head;
  const std::string tail_before = s.tail;
  Answer grown = run(s.stream(), inspect_or_edit_dsf, R"({"title":"Tabc"})");
  EXPECT_EQ(grown.error, "Edited DSF exceeds 4 GiB");
  EXPECT_EQ(s.writes, 0u);
  EXPECT_TRUE(s.head == head_before && s.tail == tail_before);

  // Two more bytes still fit exactly, and the header words follow the tag.
  Answer at_bound = run(s.stream(), inspect_or_edit_dsf, R"({"title":"Tab"})");
  ASSERT_TRUE(at_bound.ok()) << at_bound.error;
  EXPECT_EQ(s.length(), kFourGiB);
  bytes::Cursor total(std::string_view(s.head).substr(12, 8));
  EXPECT_EQ(total.u64le().value_or(0), kFourGiB);
}

// A DSD file whose sound chunk is an unstored run: the head holds the form
// header, `before` chunks and the sound chunk header; the tail holds `after`.
SparseStream sparse_dff(const std::string& before, std::uint64_t audio, const std::string& after) {
  std::string head = "FRM8";
  const std::uint64_t total = 16 + before.size() + 12 + audio + after.size();
  bytes::append_u64be(head, total - 12);
  head += "DSD ";
  head += before;
  head += "DSD ";
  bytes::append_u64be(head, audio);
  return SparseStream(head, audio, '\x69', after);
}

TEST(DsdLimits, DffNearFourGib) {
  const std::string long_title(600, 'L');
  const std::string diin = dff_chunk("DIIN", dff_chunk("DITI", dff_native_text(long_title)));
  const std::string id3 = dff_chunk("ID3 ", id3v24_tag(text_frame("TIT2", long_title)));
  const std::string before = dff_fver() + dff_prop() + diin;
  const std::uint64_t fixed = 16 + before.size() + 12 + id3.size();

  {
    // A tag that grows past the bound moves the end of the file past it.
    SparseStream s = sparse_dff(before, kFourGiB - 2 - fixed, id3);
    ASSERT_EQ(s.length(), kFourGiB - 2);
    Answer r = run(s.stream(), inspect_or_edit_dff);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_FALSE(read_only(r)) << json::serialize(*r.report.get("warnings"));
    Answer grown = run(s.stream(), inspect_or_edit_dff, R"({"album":"Album"})");
    EXPECT_EQ(grown.error, "DFF relocated offset exceeds bounds");
    EXPECT_EQ(s.writes, 0u);
  }
  {
    // Removing the native texts shrinks the file overall, but the tag at
    // the end is written first and would carry the stream past 4 GiB on
    // the way: refused before anything is written.
    SparseStream s = sparse_dff(before, kFourGiB - 8 - fixed, id3);
    const std::string head_before = s.head;
    const std::string tail_before = s.tail;
    Answer r = run(s.stream(), inspect_or_edit_dff, R"({"album":"Album","__dff":{"native":"remove"}})");
    EXPECT_EQ(r.error, "Edited stream exceeds 4 GiB");
    EXPECT_EQ(s.writes, 0u);
    EXPECT_TRUE(s.head == head_before && s.tail == tail_before);
  }
  {
    // The same edit on a file with room for the tag: the DIIN chunk in the
    // head shrinks and the sound moves; this stream cannot move it, so only
    // check the tag-only edit that fits.
    SparseStream s = sparse_dff(before, kFourGiB - 64 - fixed, id3);
    Answer r = run(s.stream(), inspect_or_edit_dff, R"({"album":"Album"})");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(s.length(), kFourGiB - 64 + 16);
    bytes::Cursor form(std::string_view(s.head).substr(4, 8));
    EXPECT_EQ(form.u64be().value_or(0), s.length() - 12);
  }
}

// ---- 16 MiB ----------------------------------------------------------------

TEST(DsdLimits, DffSixteenMibBounds) {
  // The largest ID3 chunk a file may hold: any rewrite of it needs a span of
  // its tag plus the chunk header, above the budget.
  const std::string full = simple_dff({dff_chunk("ID3 ", tag_of_size("Old", DFF_METADATA_LIMIT))});
  SparseStream s(full);
  Answer r = run(s.stream(), inspect_or_edit_dff);
  ASSERT_TRUE(r.ok()) << r.error;
  Answer edited = run(s.stream(), inspect_or_edit_dff, R"({"title":"New"})");
  EXPECT_EQ(edited.error, "DFF changed metadata exceeds the complete 16 MiB span budget");
  EXPECT_EQ(s.writes, 0u);
  EXPECT_TRUE(s.bytes() == full);

  // One byte more cannot even be read.
  const std::string over =
      simple_dff({dff_chunk("ID3 ", tag_of_size("Old", DFF_METADATA_LIMIT) + std::string(1, '\0'))});
  SparseStream o(over);
  EXPECT_EQ(run(o.stream(), inspect_or_edit_dff).error, "DFF metadata exceeds 16 MiB");
}

// ---- the file changes under the handler ------------------------------------

TEST(DsdLimits, ReadbackNoticesAChangedFile) {
  {
    DsfSpec spec;
    spec.tag = id3v24_tag(text_frame("TIT2", "Title") + text_frame("TALB", "Album"));
    SparseStream s(build_dsf(spec));
    // When the header words are written, something else rewrites a letter
    // of the album behind the (already verified) tag.
    s.after_write = [](SparseStream& self, std::uint64_t at) {
      if (at == 12) {
        const auto album = self.tail.rfind("Album");
        if (album != std::string::npos) self.tail[album] = 'X';
      }
    };
    Answer r = run(s.stream(), inspect_or_edit_dsf, R"({"title":"Other"})");
    EXPECT_EQ(r.error, "Exact DSF ID3/header readback failed");
  }
  {
    const std::string file = simple_dff(
        {dff_chunk("ID3 ", id3v24_tag(text_frame("TIT2", "Title") + text_frame("TALB", "Album")))});
    SparseStream s(file);
    s.after_write = [](SparseStream& self, std::uint64_t at) {
      if (at == 4) {  // the form size, written last
        const auto album = self.tail.rfind("Album");
        if (album != std::string::npos) self.tail[album] = 'X';
      }
    };
    Answer r = run(s.stream(), inspect_or_edit_dff, R"({"title":"Other"})");
    EXPECT_EQ(r.error, "DFF complete metadata/index readback failed");
  }
}

// ---- warnings and read-only files ------------------------------------------

// A version 2.2 tag: only the review of older tags reads it.
std::string v22_tag() {
  std::string frames = "TT2";
  frames += std::string("\0\0\x06", 3);
  frames += std::string("\0Title", 6);
  std::string tag("ID3\x02\0\0\0\0\0", 9);
  tag.push_back(static_cast<char>(frames.size()));
  return tag + frames;
}

TEST(DsdLimits, WarningsAndReadOnlyRefusals) {
  const std::string title_tag = id3v24_tag(text_frame("TIT2", "Id3 title"));
  DsfSpec legacy_dsf;
  legacy_dsf.tag = v22_tag();
  struct Case {
    const char* name;
    Handler handler;
    std::string file;
    const char* warning;
    bool read_only;
  };
  const Case cases[] = {
      {"DSF v2.2", inspect_or_edit_dsf, build_dsf(legacy_dsf),
       "Older/special DSF ID3 is read only; container conversion review remains pending", true},
      {"DFF v2.2", inspect_or_edit_dff, simple_dff({dff_chunk("ID3 ", v22_tag())}),
       "Older/special DFF ID3 retained read only; container conversion review remains pending", true},
      {"two DIAR", inspect_or_edit_dff,
       simple_dff({dff_chunk("DIIN", dff_chunk("DIAR", dff_native_text("A")) +
                                         dff_chunk("DIAR", dff_native_text("B")))}),
       "Duplicate native artist retained read only", true},
      {"COMT", inspect_or_edit_dff, simple_dff({dff_chunk("COMT", std::string(2, '\0'))}),
       "Native dated/scoped DFF comments remain preserved; comment editing targets ID3", false},
      {"title differs", inspect_or_edit_dff,
       simple_dff({dff_chunk("DIIN", dff_chunk("DITI", dff_native_text("Native title"))),
                   dff_chunk("ID3 ", title_tag)}),
       "Native DFF title differs from primary ID3; retained for explicit review", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SparseStream s(c.file);
    Answer r = run(s.stream(), c.handler);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(warns(r, c.warning)) << json::serialize(r.report);
    EXPECT_EQ(read_only(r), c.read_only);
    if (c.read_only) {
      Answer edited = run(s.stream(), c.handler, R"({"album":"New"})");
      EXPECT_EQ(edited.error, c.handler == inspect_or_edit_dsf
                                  ? "DSF metadata is read only; unchanged copies preserve exact bytes"
                                  : "DFF metadata is read only; unchanged copies preserve exact bytes");
      EXPECT_TRUE(s.bytes() == c.file);
    }
  }
}

TEST(DsdLimits, DstIndexesAndCounts) {
  const std::string prop = dff_prop(2822400, 2, "DST ", "DST");
  const std::string sound = testing::dff_dst_sound(2);
  {
    const std::string file =
        dff_form({dff_fver(), prop, sound, dff_chunk("DSTI", std::string(24, '\0')),
                  dff_chunk("DSTI", std::string(24, '\0'))});
    SparseStream s(file);
    Answer r = run(s.stream(), inspect_or_edit_dff);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(warns(r, "Duplicate DFF DST indexes retained read only"));
    EXPECT_TRUE(read_only(r));
  }
  {
    // Local chunks inside the DST sound chunk after its frame information:
    // the walk reads 2,000,001 of them and stops before one more.
    std::string frte;
    bytes::append_u32be(frte, 1);
    bytes::append_u16be(frte, 75);
    std::string body = dff_chunk("FRTE", frte);
    const std::string empty = dff_chunk("XXXX", "");
    body.reserve(body.size() + empty.size() * (MAX_DST_LOCAL_CHUNKS + 2));
    for (std::size_t i = 0; i < MAX_DST_LOCAL_CHUNKS + 1; ++i) body += empty;
    SparseStream at_bound(dff_form({dff_fver(), prop, dff_chunk("DST ", body)}));
    EXPECT_EQ(run(at_bound.stream(), inspect_or_edit_dff).error, "DFF DST frame count mismatch");
    body += empty;
    SparseStream over(dff_form({dff_fver(), prop, dff_chunk("DST ", body)}));
    EXPECT_EQ(run(over.stream(), inspect_or_edit_dff).error, "DFF DST chunk count exceeds bounds");
  }
  {
    // A compression chunk too short to hold its type and name.
    const std::string short_cmpr =
        dff_chunk("PROP", "SND " + dff_chunk("FS  ", std::string("\0\x2B\x11\0", 4)) +
                              dff_chunk("CHNL", std::string("\0\x02SLFTSRGT", 10)) + dff_chunk("CMPR", "DSD "));
    SparseStream s(dff_form({dff_fver(), short_cmpr, dff_chunk("DSD ", std::string(16, '\x69'))}));
    EXPECT_EQ(run(s.stream(), inspect_or_edit_dff).error, "Truncated DFF audio description");
  }
}

// ---- lyrics ------------------------------------------------------------------

TEST(DsdLimits, LyricsEditsRoundTrip) {
  const char* edit =
      R"({"__lyrics":[{"kind":"plain","language":"eng","description":"","text":"first line\nsecond"}]})";
  DsfSpec spec;
  spec.tag = id3v24_tag(text_frame("TIT2", "Song"));
  const std::string files[] = {build_dsf(spec), simple_dff({dff_chunk("ID3 ", spec.tag)})};
  const Handler handlers[] = {inspect_or_edit_dsf, inspect_or_edit_dff};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "DSF" : "DFF");
    SparseStream s(files[i]);
    Answer r = run(s.stream(), handlers[i], edit);
    ASSERT_TRUE(r.ok()) << r.error;
    const json::JsonValue* lyrics = r.report.get("lyrics");
    ASSERT_TRUE(lyrics != nullptr && lyrics->is_array() && lyrics->as_array().size() == 1)
        << json::serialize(r.report);
    EXPECT_EQ(json::serialize(*lyrics->as_array()[0].get("text")), R"("first line\nsecond")");
    EXPECT_NE(s.bytes().find("USLT"), std::string::npos);
    // Sending the report's lyrics back changes nothing; an empty list
    // removes them.
    const std::string echoed = s.bytes();
    json::JsonObject echo;
    echo.insert("__lyrics", *lyrics);
    auto again = handlers[i](s.stream(), nullptr);
    ASSERT_TRUE(again);
    const json::JsonValue echo_document(echo);
    auto same = handlers[i](s.stream(), &echo_document);
    ASSERT_TRUE(same) << same.error();
    EXPECT_TRUE(s.bytes() == echoed);
    Answer removed = run(s.stream(), handlers[i], R"({"__lyrics":[]})");
    ASSERT_TRUE(removed.ok()) << removed.error;
    EXPECT_TRUE(removed.report.get("lyrics")->as_array().empty());
    EXPECT_EQ(s.bytes().find("USLT"), std::string::npos);
  }
}

// The policy member is taken out of the document by moving its last member
// into its place, and plain fields are written in document order: with the
// policy first, the album frame comes before the title frame.
TEST(DsdLimits, PolicyRemovalReordersFields) {
  const std::string file = simple_dff({dff_chunk("ID3 ", id3v24_tag(text_frame("TCON", "Pop")))});
  const std::pair<const char*, bool> cases[] = {
      {R"({"title":"T","album":"A"})", true},
      {R"({"__dff":{"native":"preserve"},"title":"T","album":"A"})", false},
      {R"({"title":"T","__dff":{"native":"preserve"},"album":"A"})", true},
  };
  for (const auto& [edits, title_first] : cases) {
    SCOPED_TRACE(edits);
    SparseStream s(file);
    Answer r = run(s.stream(), inspect_or_edit_dff, edits);
    ASSERT_TRUE(r.ok()) << r.error;
    const auto title = s.bytes().find("TIT2");
    const auto album = s.bytes().find("TALB");
    ASSERT_NE(title, std::string::npos);
    ASSERT_NE(album, std::string::npos);
    EXPECT_EQ(title < album, title_first);
  }
}

// ---- damage ------------------------------------------------------------------

// Every truncation of small tagged files, then random byte damage, through
// inspection and an edit: an answer every time (the sanitizers catch a read
// outside a buffer; the stream bounds every read).
TEST(DsdLimits, TruncationsAndDamage) {
  DsfSpec spec;
  spec.samples = 100;
  spec.tag = id3v24_tag(text_frame("TIT2", "Song") + text_frame("TPE1", "Artist"));
  const std::string dff_tag = id3v24_tag(text_frame("TIT2", "Song"));
  const std::string files[] = {
      build_dsf(spec),
      dff_form({dff_fver(), dff_prop(2822400, 2, "DST ", "DST"), testing::dff_dst_sound(2),
                dff_chunk("DIIN", dff_chunk("DITI", dff_native_text("Song"))), dff_chunk("ID3 ", dff_tag)}),
  };
  const Handler handlers[] = {inspect_or_edit_dsf, inspect_or_edit_dff};
  const char* edits[] = {R"({"title":"Edited"})", R"({"title":"Edited","__dff":{"native":"sync"}})"};
  std::mt19937 random(20261217);
  for (int f = 0; f < 2; ++f) {
    const std::string& file = files[f];
    // The DSF audio is long and uniform: truncate in its blocks coarsely.
    for (std::size_t cut = 0; cut < file.size(); cut += (f == 0 && cut > 92 && cut + 64 < file.size()) ? 97 : 1) {
      SparseStream s(file.substr(0, cut));
      (void)run(s.stream(), handlers[f]);
      (void)run(s.stream(), handlers[f], edits[f]);
    }
    for (int round = 0; round < 300; ++round) {
      std::string damaged = file;
      const int hits = 1 + static_cast<int>(random() % 4);
      for (int h = 0; h < hits; ++h) {
        damaged[random() % damaged.size()] = static_cast<char>(random() & 0xFF);
      }
      SparseStream s(damaged);
      (void)run(s.stream(), handlers[f]);
      (void)run(s.stream(), handlers[f], edits[f]);
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
