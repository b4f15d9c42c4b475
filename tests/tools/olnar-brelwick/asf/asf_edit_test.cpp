// The edit road over memory streams: validation order and messages, what is
// stored where, and that nothing is written when nothing changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base64/base64.h"
#include "platform/fail.h"
#include "tests/tools/olnar-brelwick/asf/asf_fixtures.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/asf/asf_header.h"

namespace olnar::brelwick::asf {
namespace {

using namespace testing;
using brelwick::testing::ScriptedStream;

std::string png(std::uint32_t w, std::uint32_t h) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
         std::string("\x08\x02\x00\x00\x00", 5) + be32(0);
}

std::string picture_value(std::uint8_t type, std::string_view mime, std::string_view data) {
  return std::string(1, static_cast<char>(type)) + le32(data.size()) + u16z(mime) + u16z("") +
         std::string(data);
}

std::string picture_json(std::uint8_t type, const std::string& data) {
  return R"({"mime":"image/png","type":)" + std::to_string(type) + R"(,"description":"","data":")" +
         base64::encode(data) + R"("})";
}

bool wrote(const ScriptedStream& st) {
  for (const auto& op : st.log)
    if (op.op == STREAM_OP_WRITE || op.op == STREAM_OP_SET_LENGTH) return true;
  return false;
}

FileSpec tagged() {
  FileSpec spec;
  spec.children = {content_description(u16z("Song"), u16z("Band"), "", "", ""),
                   attribute_list(kAsfExtendedContentGuid,
                                  {ext_record(u16z("WM/Year"), 3, le32(2024)),
                                   ext_record(u16z("WM/Genre"), 3, le32(7)),
                                   ext_record(u16z("Mood"), 0, u16z("calm"))}),
                   header_extension(attribute_list(
                       kAsfMetadataLibraryGuid,
                       {lib_record(u16z("WM/Picture"), 1, picture_value(3, "image/png", png(1, 1)))}))};
  spec.packet_bytes = std::string(3000, 'p');
  return spec;
}

TEST(AsfEdits, RefusalsLeaveTheStreamUntouched) {
  const std::string file = asf_file(tagged());
  FileSpec marked = tagged();
  marked.trailing = object(kAsfMarkerGuid, "");
  const std::string read_only = asf_file(marked);
  std::string many_custom = "{";
  for (int i = 0; i < 129; ++i) many_custom += (i ? "," : "") + std::string("\"c") + std::to_string(i) + "\":[]";
  many_custom += "}";
  std::string many_pictures = "[";
  for (int i = 0; i < 65; ++i) many_pictures += (i ? "," : "") + picture_json(3, png(1, 1));
  many_pictures += "]";

  struct Case {
    const std::string* bytes;
    std::string edits;
    const char* message;
  };
  const std::vector<Case> cases = {
      {&file, "[]", "Edits must be an object"},
      {&file, R"({"__lyrics":[]})", "Unknown ASF edit field"},
      {&file, R"({"Title":"x"})", "Unknown ASF edit field"},
      {&file, R"({"__values":[]})", "__values must be an object"},
      {&file, R"({"__custom":null})", "__custom must be an object"},
      {&file, R"({"__values":{"year":["1"]}})", "Unknown ASF multiple-value field"},
      {&file, R"({"__values":{"nope":["1"]}})", "Unknown ASF multiple-value field"},
      {&file, R"({"title":5})", "Fields must be strings"},
      {&file, R"({"title":"a\u0000b"})", "Invalid ASF field"},
      {&file, "{\"title\":\"" + std::string(65537, 'x') + "\"}", "Invalid ASF field"},
      {&file, R"({"__values":{"title":"A"}})", "Values must be an array"},
      {&file, R"({"__values":{"title":[""]}})", "Each value must contain 1\u20134096 characters and no NUL"},
      {&file, R"({"genre":"Rock"})", "Scoped/non-text native ASF values are read only"},
      {&read_only, R"({"title":"Other"})", "Protected/unmodeled ASF is read only"},
      {&file, R"({"__custom":)" + many_custom + "}", "At most 128 custom edits are supported"},
      {&file, R"({"__custom":{" pad":["x"]}})",
       "Custom names must contain 1\u2013128 characters without surrounding spaces or control characters"},
      {&file, R"({"__custom":{"WM/Year":["1"]}})", "Reserved/duplicate ASF custom name"},
      {&file, R"({"__custom":{"wm/picture":["1"]}})", "Reserved/duplicate ASF custom name"},
      {&file, R"({"__custom":{"Tempo":["1"],"TEMPO":["2"]}})", "Reserved/duplicate ASF custom name"},
      {&file, R"({"__custom":{"Mood":"calm"}})", "Values must be an array"},
      {&read_only, R"({"__custom":{"Mood":["warm"]}})", "ASF is read only"},
      {&read_only, R"({"__artwork":[]})", "ASF native artwork is read only"},
      {&file, R"({"__artwork":{}})", "Artwork must be an array"},
      {&file, R"({"__artwork":)" + many_pictures + "}", "At most 64 pictures are supported"},
      {&file, R"({"__artwork":[5]})", "Picture MIME required"},
      {&file, R"({"__artwork":[{"mime":"image/png","type":21,"description":"","data":""}]})", "Invalid picture type"},
      // The first failure wins: fields before custom names before pictures.
      {&file, R"({"__artwork":{},"__custom":{"WM/Year":[]},"title":1})", "Fields must be strings"},
  };
  for (const Case& c : cases) {
    auto edits = json::parse(c.edits);
    ASSERT_TRUE(edits) << c.edits.substr(0, 80);
    ScriptedStream st(*c.bytes, true);
    Result<json::JsonValue> a = inspect_or_edit_asf(st.stream(), &*edits);
    ASSERT_FALSE(a) << c.edits.substr(0, 80);
    EXPECT_EQ(a.error(), c.message) << c.edits.substr(0, 80);
    EXPECT_FALSE(wrote(st)) << c.edits.substr(0, 80);
    EXPECT_EQ(st.data, *c.bytes);
  }
}

TEST(AsfEdits, EditsEqualToTheStoredValuesWriteNothingEvenWhenReadOnly) {
  FileSpec marked = tagged();
  marked.trailing = object(kAsfMarkerGuid, "");
  for (const std::string& file : {asf_file(tagged()), asf_file(marked)}) {
    auto report = inspect_bytes(file);
    ASSERT_TRUE(report) << report.error();
    const std::string artwork = json::serialize(*report->get("artwork"));
    for (std::string edits :
         {std::string(R"({"title":"Song","year":"2024","genre":"7"})"),
          std::string(R"({"__values":{"artist":["Band"]},"artist":5})"),
          std::string(R"({"__custom":{"Mood":["calm"],"Absent":[]}})"),
          R"({"__artwork":)" + artwork + "}"}) {
      auto parsed = json::parse(edits);
      ASSERT_TRUE(parsed);
      ScriptedStream st(file, true);
      Result<json::JsonValue> a = inspect_or_edit_asf(st.stream(), &*parsed);
      ASSERT_TRUE(a) << edits << ": " << a.error();
      EXPECT_FALSE(wrote(st)) << edits;
      EXPECT_EQ(*a, *report) << edits;
    }
  }
}

// The objects of a loaded header by GUID, for byte comparisons.
std::string object_bytes(const std::string& file, const Guid& guid) {
  std::size_t at = 30;
  const std::size_t end = rd64(file, 16);
  while (at + 24 <= end) {
    std::uint64_t size = rd64(file, at + 16);
    if (std::memcmp(file.data() + at, guid.data(), 16) == 0) return file.substr(at, size);
    at += size;
  }
  return {};
}

TEST(AsfEdits, RewritesTheHeaderAndMovesTheRestUnchanged) {
  const std::string file = asf_file(tagged());
  const std::size_t old_header = rd64(file, 16);
  EditOutcome out = edit_bytes(file, R"({"title":"A much longer title","year":"1999"})");
  ASSERT_TRUE(out.answer) << out.answer.error();
  const std::string& now = out.bytes;
  const std::size_t new_header = rd64(now, 16);
  // Title: 20 characters more; year: a DWORD record replaced by text.
  EXPECT_EQ(now.substr(new_header), file.substr(old_header));
  const std::string props = object_bytes(now, kAsfFilePropertiesGuid);
  EXPECT_EQ(rd64(props, 24 + 16), now.size());
  EXPECT_EQ(object_bytes(now, kAsfHeaderExtensionGuid), object_bytes(file, kAsfHeaderExtensionGuid));
  EXPECT_EQ(object_bytes(now, kAsfContentDescriptionGuid),
            content_description(u16z("A much longer title"), u16z("Band"), "", "", ""));
  // The year moves to the end of the same object's records, as text.
  EXPECT_EQ(object_bytes(now, kAsfExtendedContentGuid),
            attribute_list(kAsfExtendedContentGuid, {ext_record(u16z("WM/Genre"), 3, le32(7)),
                                                     ext_record(u16z("Mood"), 0, u16z("calm")),
                                                     ext_record(u16z("WM/Year"), 0, u16z("1999"))}));
  const json::JsonValue& r = *out.answer;
  EXPECT_EQ(r.get("fields")->get("title")->as_string(), "A much longer title");
  EXPECT_EQ(r.get("fields")->get("year")->as_string(), "1999");
  EXPECT_EQ(*inspect_bytes(now), r);

  // Shrinking works the same way.
  EditOutcome back = edit_bytes(now, R"({"title":"S"})");
  ASSERT_TRUE(back.answer) << back.answer.error();
  EXPECT_EQ(rd64(object_bytes(back.bytes, kAsfFilePropertiesGuid), 24 + 16), back.bytes.size());
  EXPECT_EQ(back.bytes.substr(rd64(back.bytes, 16)), file.substr(old_header));
}

TEST(AsfEdits, ValuesCustomNamesAndPicturesLandWhereTheyBelong) {
  const std::string file = asf_file({});
  EditOutcome out = edit_bytes(
      file, R"({"title":"ignored","__values":{"title":["A","B"]},"__custom":{"Mood":["calm","warm"]},)"
            R"("__artwork":[)" + picture_json(3, png(2, 2)) + "," + picture_json(4, png(1, 1)) + "]}");
  ASSERT_TRUE(out.answer) << out.answer.error();
  AsfHeader h = [&] {
    ScriptedStream st(out.bytes, false);
    return load_asf_header(st.stream()).value();
  }();
  // File Properties, Content Description (A), Header Extension (the library:
  // B, warm, pictures), Extended Content (calm), in the order created.
  ASSERT_EQ(h.objects.size(), 4u);
  EXPECT_EQ(h.objects[1].slots[kAsfSlotTitle], u16z("A"));
  ASSERT_EQ(h.objects[2].kind, AsfPayload::HeaderExtension);
  const auto& lib = h.objects[2].children.at(0).records;
  ASSERT_EQ(lib.size(), 4u);
  EXPECT_EQ(lib[0].raw, lib_record(u16z("Title"), 0, u16z("B")));
  EXPECT_EQ(lib[1].raw, lib_record(u16z("Mood"), 0, u16z("warm")));
  EXPECT_EQ(lib[2].raw, lib_record(u16z("WM/Picture"), 1, picture_value(3, "image/png", png(2, 2))));
  EXPECT_EQ(lib[3].raw, lib_record(u16z("WM/Picture"), 1, picture_value(4, "image/png", png(1, 1))));
  EXPECT_EQ(h.objects[3].records.at(0).raw, ext_record(u16z("Mood"), 0, u16z("calm")));
  const json::JsonValue& r = *out.answer;
  EXPECT_EQ(json::serialize(*r.get("multiple")->get("title")), R"(["A","B"])");
  EXPECT_EQ(r.get("artwork")->as_array().size(), 2u);

  // Empty lists remove; the emptied objects stay.
  EditOutcome cleared = edit_bytes(out.bytes, R"({"__values":{"title":[]},"__custom":{"Mood":[]},"__artwork":[]})");
  ASSERT_TRUE(cleared.answer) << cleared.answer.error();
  const json::JsonValue& c = *cleared.answer;
  EXPECT_EQ(json::serialize(*c.get("multiple")->get("title")), "[]");
  EXPECT_TRUE(c.get("custom")->as_array().empty());
  EXPECT_TRUE(c.get("artwork")->as_array().empty());
  EXPECT_TRUE(c.get("raw")->as_array().empty());
}

// A stream whose first bytes are real and whose rest reads as zeros: a file
// at the 4 GiB bound without 4 GiB of memory. Writes are refused.
struct SparseStream {
  std::string head;
  std::uint64_t length = 0;
  std::uint64_t pos = 0;
  bool written = false;
  static std::int64_t serve(void* ctx, std::int32_t op, std::int64_t offset, std::uint8_t* buf,
                            std::uint64_t n) {
    auto* s = static_cast<SparseStream*>(ctx);
    switch (op) {
      case STREAM_OP_READ: {
        std::uint64_t k = s->pos >= s->length ? 0 : std::min(n, s->length - s->pos);
        for (std::uint64_t i = 0; i < k; ++i)
          buf[i] = s->pos + i < s->head.size() ? static_cast<std::uint8_t>(s->head[s->pos + i]) : 0;
        s->pos += k;
        return static_cast<std::int64_t>(k);
      }
      case STREAM_OP_SEEK:
        if (n != SEEK_FROM_START) return -1;
        s->pos = static_cast<std::uint64_t>(offset);
        return offset;
      case STREAM_OP_LENGTH:
        return static_cast<std::int64_t>(s->length);
      default:
        s->written = true;
        return -1;
    }
  }
};

TEST(AsfEdits, AnEditBeyondFourGibIsRefusedBeforeWriting) {
  // A Data object that runs to exactly 4 GiB, its packets virtual zeros.
  FileSpec spec;
  std::string file = asf_file(spec);
  const std::uint64_t length = 4294967296ull;
  const std::uint64_t header = rd64(file, 16);
  file.replace(header + 16, 8, le64(length - header));
  file.replace(30 + 24 + 16, 8, le64(length));
  SparseStream s{file, length};
  CallerStream cs{&SparseStream::serve, &s, true};
  auto report = inspect_or_edit_asf(cs, nullptr);
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(report->get("sourceReadOnly")->as_bool());
  auto edits = json::parse(R"({"title":"x"})");
  auto a = inspect_or_edit_asf(cs, &*edits);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Edited ASF exceeds 4 GiB");
  EXPECT_FALSE(s.written);
}

// A stream that stores what is written, but once the span has been read
// back shows one changed byte inside the header to every later read: what
// a cache that lies about the written file would look like.
struct LyingStream {
  ScriptedStream* inner = nullptr;
  int reads_after_flush = -1;
  static std::int64_t serve(void* ctx, std::int32_t op, std::int64_t offset, std::uint8_t* buf,
                            std::uint64_t n) {
    auto* s = static_cast<LyingStream*>(ctx);
    const std::uint64_t at = s->inner->pos;
    std::int64_t r = ScriptedStream::callback(s->inner, op, offset, buf, n);
    if (op == STREAM_OP_FLUSH) s->reads_after_flush = 0;
    if (op == STREAM_OP_READ && s->reads_after_flush >= 0 && s->reads_after_flush++ >= 1) {
      // The File Properties creation date: the header still parses.
      const std::uint64_t target = 30 + 24 + 24;
      if (r > 0 && at <= target && target < at + static_cast<std::uint64_t>(r)) buf[target - at] ^= 1;
    }
    return r;
  }
};

TEST(AsfEdits, AWriteThatDoesNotReadBackFailsWithItsMessage) {
  const std::string file = asf_file(tagged());
  auto edits = json::parse(R"({"title":"Changed"})");
  {
    // The header grows: the first write moves the tail, the second is the
    // header itself, which is read back.
    ScriptedStream st(file, true);
    st.inject(STREAM_OP_WRITE, 1, brelwick::testing::Fault::Corrupt);
    auto a = inspect_or_edit_asf(st.stream(), &*edits);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Exact staged span readback failed");
  }
  {
    // A damaged tail is found by the load after the write, whose message
    // is the answer.
    ScriptedStream st(file, true);
    st.inject(STREAM_OP_WRITE, 0, brelwick::testing::Fault::Corrupt);
    auto a = inspect_or_edit_asf(st.stream(), &*edits);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "ASF Data must follow Header");
  }
  {
    ScriptedStream st(file, true);
    LyingStream lying{&st};
    CallerStream cs{&LyingStream::serve, &lying, true};
    auto a = inspect_or_edit_asf(cs, &*edits);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Complete ASF header readback mismatch; do not publish staging");
  }
  {
    // A failing length query before the write passes its text on.
    ScriptedStream st(file, true);
    st.inject(STREAM_OP_LENGTH, 1, brelwick::testing::Fault::Negative);
    auto a = inspect_or_edit_asf(st.stream(), &*edits);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Caller stream operation failed or was cancelled");
    EXPECT_EQ(st.data, file);
  }
}

}  // namespace
}  // namespace olnar::brelwick::asf
