#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/audiometa/apev2.h"
#include "platform/base64/base64.h"
#include "tests/tools/olnar-brelwick/ape/ape_support.h"

namespace olnar::brelwick::testing {
namespace {

using audiometa::ApeParseMode;
using audiometa::MemoryStream;

// key=value lines of the tag in the bytes, in stored order, read back
// strictly (values with NUL shown as |, Binary values by length).
std::string items_of(const std::string& bytes) {
  MemoryStream io(bytes);
  auto r = audiometa::read_ape_tag(io, ApeParseMode::Strict);
  if (!r) return "error: " + r.error();
  std::string out;
  for (const auto& item : r->found.tag.items) {
    std::string v = item.value;
    if (item.kind() == audiometa::ApeValueKind::Binary) v = "<" + std::to_string(v.size()) + ">";
    std::replace(v.begin(), v.end(), '\0', '|');
    out += item.key + "=" + v + (item.read_only() ? " ro" : "") + "\n";
  }
  return out;
}

std::string jpeg_bytes() {
  // SOI, an APP0 segment, then a baseline frame header of 4 x 5 pixels.
  return std::string("\xFF\xD8\xFF\xE0\x00\x04xx\xFF\xC0\x00\x0B\x08\x00\x05\x00\x04\x01\x01\x11\x00",
                     21);
}

std::string picture_json(int type, const std::string& mime, const std::string& data,
                         const std::string& description = "") {
  return R"({"mime":")" + mime + R"(","type":)" + std::to_string(type) +
         R"(,"description":")" + description + R"(","data":")" + base64::encode(data) + "\"}";
}

// The tag as an independent reader sees it: mutagen's items in its order
// as [key, kind, text or hex], beside the same view from our strict read.
std::string mutagen_view(const std::string& bytes) {
  ScratchDir dir;
  const std::string path = dir / "t.wv";
  write_bytes(path, bytes);
  auto run = run_program({"/usr/bin/python3", "-c",
                          "import sys, json, mutagen.apev2 as a\n"
                          "t = a.APEv2(sys.argv[1])\n"
                          "out = [[k, t[k].kind, t[k].value.hex() if t[k].kind == a.BINARY\n"
                          "        else t[k].value] for k in t.keys()]\n"
                          "print(json.dumps(out, ensure_ascii=False, separators=(',', ':')))\n",
                          path});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

std::string our_view(const std::string& bytes) {
  MemoryStream io(bytes);
  auto r = audiometa::read_ape_tag(io, ApeParseMode::Strict);
  if (!r) return "error: " + r.error();
  json::JsonArray out;
  for (const auto& item : r->found.tag.items) {
    const bool binary = item.kind() == audiometa::ApeValueKind::Binary;
    json::JsonArray row;
    row.emplace_back(item.key);
    row.emplace_back(static_cast<std::uint64_t>(item.kind()));
    row.emplace_back(binary ? hex_of(item.value) : item.value);
    out.emplace_back(json::JsonValue(std::move(row)));
  }
  return json::serialize(json::JsonValue(std::move(out))) + "\n";
}

const std::string kAudio = "AUDIO" + std::string(100, 'z');

// The file most cases start from: a tag and an ID3v1 tail.
std::string base_file() {
  const std::string body =
      ape_item(0, "TITLE", "Old") + ape_item(0, "ARTIST", std::string("A\0B", 3)) +
      ape_item(2, "cover art (front)", std::string("f\0", 2) + png_bytes()) +
      ape_item(0, "Foo", "f") + ape_item(2, "Cover Art (Back)", std::string("b\0", 2) + png_bytes());
  return kAudio + ape_tag(body, 5) + id3v1_bytes();
}

TEST(ApeEdits, RefusalsLeaveTheStreamUntouched) {
  std::string customs = "{";
  for (int i = 0; i < 129; ++i) customs += (i ? "," : "") + ("\"C" + std::to_string(i) + "\":[\"v\"]");
  customs += "}";
  auto pictures_of = [](int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i)
      list += (i ? "," : "") + picture_json(i % 21, "image/png", png_bytes());
    return list + "]";
  };
  const std::string pictures = pictures_of(22);
  struct Case {
    std::string edits;
    std::string error;
  };
  const Case cases[] = {
      {"[]", "Edits must be an object"},
      {R"({"title":"x","Title":"y"})", "Unknown metadata field"},
      {R"({"__lyrics":{}})", "Unknown metadata field"},
      {R"({"__values":null})", "__values must be an object"},
      {R"({"__custom":[]})", "__custom must be an object"},
      {R"({"__values":{"year":["2001"]}})", "Multiple-value editing unavailable for this field"},
      {R"({"title":5})", "Fields must be strings"},
      {R"({"title":"a\u0000b"})", "Invalid metadata field"},
      {R"({"title":")" + std::string(65537, 'x') + "\"}", "Invalid metadata field"},
      {R"({"__values":{"artist":["x"],"foo":["x"]}})", "Unknown multiple-value field"},
      {R"({"__values":{"artist":[""]}})", "Each value must contain 1\u20134096 characters and no NUL"},
      {R"({"__custom":)" + customs + "}", "At most 128 custom edits are supported"},
      {R"({"__custom":{"Mine":["a"],"MINE":["b"]}})",
       "Duplicate/reserved custom name; use its dedicated field"},
      {R"({"__custom":{"Title":["a"]}})", "Duplicate/reserved custom name; use its dedicated field"},
      {R"({"__custom":{"publisher":["a"]}})",
       "Duplicate/reserved custom name; use its dedicated field"},
      {R"J({"__custom":{"cover art (back)":["a"]}})J",
       "Duplicate/reserved custom name; use its dedicated field"},
      {R"({"__custom":{"albumartist":["a"]}})",
       "Duplicate/reserved custom name; use its dedicated field"},
      {R"({"__custom":{"OggS":["a"]}})", "Duplicate/reserved custom name; use its dedicated field"},
      {R"({"__custom":{"X":["a"]}})", "item key has an invalid length (< 2 || > 255)"},
      {R"({"__custom":{"Caf\u00e9":["a"]}})", "item key contains invalid characters"},
      {R"({"__custom":{" Mine":["a"]}})",
       "Custom names must contain 1\u2013128 characters without surrounding spaces or control "
       "characters"},
      {R"({"__custom":{"Mine":"a"}})", "Values must be an array"},
      {R"({"__artwork":{}})", "Artwork must be an array"},
      {R"({"__artwork":)" + pictures + "}", "APE permits one picture per type (21 types)"},
      {R"({"__artwork":)" + pictures_of(65) + "}", "APE permits one picture per type (21 types)"},
      {R"({"__artwork":[)" + picture_json(3, "image/png", png_bytes()) + "," +
           picture_json(3, "image/jpeg", jpeg_bytes()) + "]}",
       "APE permits only one picture of each type"},
      {R"({"__artwork":[{"type":21}]})", "Invalid picture type"},
      {R"({"__artwork":[{"type":3.0}]})", "Invalid picture type"},
      {R"({"__artwork":[{"mime":"image/png","type":3,"description":"","data":"a"}]})",
       "Invalid picture encoding"},
      {R"({"__artwork":[)" + picture_json(3, "image/jpg", jpeg_bytes()) + "]}",
       "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels"},
      // A field edit applied before a later refusal is never written.
      {R"({"album":"New","__custom":{"Title":["a"]}})",
       "Duplicate/reserved custom name; use its dedicated field"},
  };
  const std::string file = base_file();
  for (const Case& c : cases) {
    ApeRun r = run_ape(file, "WavPack", c.edits.c_str());
    EXPECT_EQ(error_of(r), c.error) << c.edits.substr(0, 120);
    EXPECT_EQ(r.bytes, file) << c.edits.substr(0, 120);
  }
}

TEST(ApeEdits, FieldAndCustomEditsGiveTheseItems) {
  struct Case {
    std::string edits;
    std::string items;  // empty: nothing written
  };
  const Case cases[] = {
      {R"({"title":"Old"})", ""},
      {R"({"artist":"A"})", ""},  // equals the first of several values: all kept
      {R"({"__values":{"artist":["A","B"]}})", ""},
      {R"({"__custom":{"Foo":["f"]}})", ""},
      {R"({"__custom":{"Absent":[]}})", ""},
      {R"({"title":"Old","__values":{}})", ""},
      {R"({"title":"New"})",
       "ARTIST=A|B\ncover art (front)=<31>\nFoo=f\nCover Art (Back)=<31>\nTitle=New\n"},
      {R"({"title":""})", "ARTIST=A|B\ncover art (front)=<31>\nFoo=f\nCover Art (Back)=<31>\n"},
      {R"({"__values":{"artist":["B","A"]}})",
       "TITLE=Old\ncover art (front)=<31>\nFoo=f\nCover Art (Back)=<31>\nArtist=B|A\n"},
      {R"({"__values":{"artist":[]}})",
       "TITLE=Old\ncover art (front)=<31>\nFoo=f\nCover Art (Back)=<31>\n"},
      // The list wins; the field's own member is not read at all.
      {R"({"title":5,"__values":{"title":["a","b"]}})",
       "ARTIST=A|B\ncover art (front)=<31>\nFoo=f\nCover Art (Back)=<31>\nTitle=a|b\n"},
      {R"({"__custom":{"FOO":[]}})",
       "TITLE=Old\nARTIST=A|B\ncover art (front)=<31>\nCover Art (Back)=<31>\n"},
      // New items: fields in field order, then custom items in member order.
      {R"({"__custom":{"Zed":["z"],"Foo":["g","h"]},"language":"eng","key":"Am","album":"Al"})",
       "TITLE=Old\nARTIST=A|B\ncover art (front)=<31>\nCover Art (Back)=<31>\nAlbum=Al\n"
       "language=eng\nINITIALKEY=Am\nZed=z\nFoo=g|h\n"},
      {R"({"comment":")" + std::string(65536, 'c') + "\"}",
       "TITLE=Old\nARTIST=A|B\ncover art (front)=<31>\nFoo=f\nCover Art (Back)=<31>\nComment=" +
           std::string(65536, 'c') + "\n"},
  };
  const std::string file = base_file();
  for (const Case& c : cases) {
    ApeRun r = run_ape(file, "WavPack", c.edits.c_str());
    ASSERT_TRUE(r.answer.has_value()) << c.edits.substr(0, 100) << ": " << r.answer.error();
    if (c.items.empty()) {
      EXPECT_EQ(r.bytes, file) << c.edits;
      continue;
    }
    EXPECT_EQ(items_of(r.bytes), c.items) << c.edits.substr(0, 100);
    if (have_mutagen()) {
      EXPECT_EQ(mutagen_view(r.bytes), our_view(r.bytes)) << c.edits.substr(0, 100);
    }
    EXPECT_EQ(r.bytes.substr(0, kAudio.size()), kAudio);
    EXPECT_EQ(r.bytes.substr(r.bytes.size() - 128), id3v1_bytes());
    // The report is the one a fresh inspection of the written file gives.
    ApeRun again = run_ape(r.bytes, "WavPack");
    ASSERT_TRUE(again.answer.has_value());
    EXPECT_EQ(json::serialize(*r.answer), json::serialize(*again.answer)) << c.edits;
  }
}

TEST(ApeEdits, ArtworkEchoReorderReplaceAndRemove) {
  const std::string file = base_file();
  ApeRun inspected = run_ape(file, "WavPack");
  ASSERT_TRUE(inspected.answer.has_value());
  const json::JsonValue artwork = member(inspected, "artwork");
  ASSERT_EQ(artwork.as_array().size(), 2u);
  const std::string echo = json::serialize(artwork);
  json::JsonArray reversed = artwork.as_array();
  std::swap(reversed[0], reversed[1]);
  json::JsonArray changed_description = artwork.as_array();
  changed_description[0].as_object().insert("description", "new words");

  struct Case {
    std::string artwork;
    std::string items;  // empty: nothing written
  };
  const Case cases[] = {
      {echo, ""},
      // Stored items kept byte for byte (the lower-case name too), in the
      // new order after every other item.
      {json::serialize(json::JsonValue(reversed)),
       "TITLE=Old\nARTIST=A|B\nFoo=f\nCover Art (Back)=<31>\ncover art (front)=<31>\n"},
      {"[]", "TITLE=Old\nARTIST=A|B\nFoo=f\n"},
      // A changed element is a new picture under the canonical name.
      {json::serialize(json::JsonValue(changed_description)),
       "TITLE=Old\nARTIST=A|B\nFoo=f\nCover Art (Front)=<39>\nCover Art (Back)=<31>\n"},
      {"[" + picture_json(0, "image/jpeg", jpeg_bytes(), "j") + "," +
           picture_json(20, "image/png", png_bytes()) + "]",
       "TITLE=Old\nARTIST=A|B\nFoo=f\nCover Art (Other)=<23>\n"
       "Cover Art (Publisher Logotype)=<30>\n"},
  };
  for (const Case& c : cases) {
    const std::string edits = R"({"__artwork":)" + c.artwork + "}";
    ApeRun r = run_ape(file, "WavPack", edits.c_str());
    ASSERT_TRUE(r.answer.has_value()) << c.artwork.substr(0, 100) << ": " << r.answer.error();
    if (c.items.empty()) {
      EXPECT_EQ(r.bytes, file);
      continue;
    }
    EXPECT_EQ(items_of(r.bytes), c.items) << c.artwork.substr(0, 100);
    if (have_mutagen()) {
      EXPECT_EQ(mutagen_view(r.bytes), our_view(r.bytes));
    }
    EXPECT_EQ(r.bytes.substr(0, kAudio.size()), kAudio);
    EXPECT_EQ(r.bytes.substr(r.bytes.size() - 128), id3v1_bytes());
  }
  // An empty array on a file without pictures changes nothing.
  const std::string plain = kAudio + ape_tag(ape_item(0, "Title", "t"), 1);
  EXPECT_EQ(run_ape(plain, "WavPack", R"({"__artwork":[]})").bytes, plain);
}

TEST(ApeEdits, ReadOnlyTagsAndItems) {
  // The tag-wide flag: unchanged fields pass, changed ones and every custom
  // entry are refused.
  const std::string ro = kAudio + ape_tag(ape_item(0, "Title", "T") + ape_item(0, "Mine", "m"), 2,
                                          /*read_only=*/true);
  EXPECT_EQ(error_of(run_ape(ro, "Ape", R"({"title":"T"})")), "(ok)");
  EXPECT_EQ(error_of(run_ape(ro, "Ape", R"({"title":"U"})")), "title is read-only");
  EXPECT_EQ(error_of(run_ape(ro, "Ape", R"({"__custom":{"Mine":["m"]}})")),
            "Custom item is read-only or non-text");
  EXPECT_EQ(error_of(run_ape(ro, "Ape", R"({"__artwork":[]})")), "(ok)");

  // A read-only item: its field is refused, others still write.
  const std::string item_ro = kAudio + ape_tag(ape_item(1, "Album", "Al") +
                                                   ape_item(1, "Cover Art (Front)", "x") +
                                                   ape_item(2, "Blob", "b"),
                                               3);
  EXPECT_EQ(error_of(run_ape(item_ro, "Mpc", R"({"album":"B"})")), "album is read-only");
  EXPECT_EQ(error_of(run_ape(item_ro, "Mpc", R"({"__custom":{"Blob":["t"]}})")),
            "Custom item is read-only or non-text");
  // Any read-only item under a picture name blocks artwork changes, even a
  // Text one (it would be removed with the pictures).
  const std::string new_picture =
      R"({"__artwork":[)" + picture_json(3, "image/png", png_bytes()) + "]}";
  EXPECT_EQ(error_of(run_ape(item_ro, "Mpc", new_picture.c_str())), "APE artwork is read-only");
  ApeRun field = run_ape(item_ro, "Mpc", R"({"title":"T"})");
  ASSERT_TRUE(field.answer.has_value()) << field.answer.error();
  EXPECT_EQ(items_of(field.bytes), "Album=Al ro\nCover Art (Front)=x ro\nBlob=<1>\nTitle=T\n");

  // Items the library would not write itself stay byte for byte and block
  // edits of their own name only.
  const std::string odd_body = ape_item(0, "Comment", "caf\xE9") + ape_item(0, "B\xE4r", "x");
  const std::string odd = kAudio + ape_tag(odd_body, 2);
  EXPECT_EQ(error_of(run_ape(odd, "WavPack", R"({"comment":"c"})")), "comment is read-only");
  ApeRun kept = run_ape(odd, "WavPack", R"({"title":"T"})");
  ASSERT_TRUE(kept.answer.has_value()) << kept.answer.error();
  EXPECT_EQ(kept.bytes, kAudio + ape_tag(odd_body + ape_item(0, "Title", "T"), 3));
}

TEST(ApeEdits, TagSizeLimit) {
  // 15 custom items of 64 values of 4,096 four-byte characters, and a 16th
  // that brings value + name + 9 over all items to the limit or one past it.
  const std::string four = "\xF0\x9F\x8E\xA4";
  std::string full_value = "[";
  for (int v = 0; v < 64; ++v) {
    full_value += v ? ",\"" : "\"";
    for (int c = 0; c < 4096; ++c) full_value += four;
    full_value += "\"";
  }
  full_value += "]";
  auto document = [&](std::size_t last_bytes) {
    std::string doc = R"({"__custom":{)";
    for (int i = 0; i < 15; ++i) doc += "\"K" + std::to_string(10 + i) + "\":" + full_value + ",";
    doc += R"("K99":[)";
    for (int v = 0; v < 63; ++v) {
      doc += "\"";
      for (int c = 0; c < 4096; ++c) doc += four;
      doc += "\",";
    }
    doc += "\"";
    for (std::size_t c = 0; c < last_bytes / 4; ++c) doc += four;
    doc += std::string(last_bytes % 4, 'a') + "\"]}}";
    return doc;
  };
  // Each full item: 64 * 16,384 + 63 + 3 + 9 = 1,048,651 bytes; 15 of them
  // 15,729,765; the 16th holds 63 full values, 63 NULs and the last value.
  const std::size_t at_limit = 16777152 - 15729765 - 3 - 9 - 63 * 16384 - 63;
  ASSERT_EQ(at_limit, 15120u);
  ApeRun over = run_ape(kAudio, "WavPack", document(at_limit + 1).c_str());
  EXPECT_EQ(error_of(over), "APE metadata exceeds 16 MiB");
  EXPECT_EQ(over.bytes, kAudio);
  ApeRun fits = run_ape(kAudio, "WavPack", document(at_limit).c_str());
  ASSERT_TRUE(fits.answer.has_value()) << fits.answer.error();
  EXPECT_EQ(fits.bytes.size(), kAudio.size() + 16777216);
}

// Damaged and truncated tags: inspection and an edit always answer; an edit
// that succeeds leaves a tag that reads back with the new item; a refused
// one leaves the bytes as they were.
TEST(ApeEdits, DamagedTagsAlwaysAnswer) {
  const std::string file = base_file();
  auto check = [](const std::string& bytes) {
    (void)run_ape(bytes, "Mpc");
    ApeRun edited = run_ape(bytes, "Mpc", R"({"title":"T","__custom":{"Mine":["m"]}})");
    if (edited.answer) {
      // Damaged items are kept as they were, so read back as leniently.
      MemoryStream io(edited.bytes);
      auto back = audiometa::read_ape_tag(io, ApeParseMode::Lenient);
      ASSERT_TRUE(back.has_value()) << back.error();
      const audiometa::ApeItem* title = audiometa::ape_tag_get(back->found.tag, "Title");
      ASSERT_NE(title, nullptr);
      EXPECT_EQ(title->value, "T");
    } else {
      EXPECT_EQ(edited.bytes, bytes);
    }
  };
  for (std::size_t n = 0; n <= file.size(); ++n) check(file.substr(0, n));
  std::mt19937 rng(16);
  for (int round = 0; round < 300; ++round) {
    std::string damaged = file;
    for (int k = 0; k < 2; ++k)
      damaged[kAudio.size() + rng() % (damaged.size() - kAudio.size())] = static_cast<char>(rng());
    check(damaged);
  }
}

// New pictures of up to 8 MiB each pass one by one; together they may not
// pass 16 MiB, counted with their descriptions and separators.
TEST(ApeEdits, NewArtworkSizeLimit) {
  const std::uint64_t each = (16777216 - 3 * 2) / 3;  // description "d" and a NUL each
  auto document = [&](std::uint64_t last) {
    std::string doc = R"({"__artwork":[)";
    for (int i = 0; i < 3; ++i) {
      std::string png = png_bytes();
      png.resize(i == 2 ? last : each, '\x42');
      doc += (i ? "," : "") + picture_json(i, "image/png", png, "d");
    }
    return doc + "]}";
  };
  const std::uint64_t fits = 16777216 - 2 * (each + 2) - 2;
  ApeRun over = run_ape(kAudio, "WavPack", document(fits + 1).c_str());
  EXPECT_EQ(error_of(over), "Artwork exceeds 16 MiB");
  EXPECT_EQ(over.bytes, kAudio);
  // At the limit the pictures pass, and the whole tag is then too large.
  ApeRun at = run_ape(kAudio, "WavPack", document(fits).c_str());
  EXPECT_EQ(error_of(at), "APE metadata exceeds 16 MiB");
  EXPECT_EQ(at.bytes, kAudio);
}

// A WavPack file tagged by wavpack and mutagen, with an ID3v1 tag after the
// APEv2 tag, edited and read back by mutagen; the audio before the tag and
// the ID3v1 tag are unchanged.
TEST(ApeEdits, RealWavPackFileReadBackByMutagen) {
  for (const char* tool : {"ffmpeg", "wavpack"})
    if (!tool_on_path(tool)) GTEST_SKIP() << tool << " is not installed";
  if (!have_mutagen()) GTEST_SKIP() << "mutagen is not installed";
  ScratchDir dir;
  const std::string wav = dir / "s.wav", wv = dir / "s.wv";
  ASSERT_EQ(run_program({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=330:duration=0.2", "-ac", "1", "-ar", "22050", wav})
                .exit_code,
            0);
  ASSERT_EQ(run_program({"wavpack", "-q", "-y", "-w", "Artist=First", "-w", "Genre=Pop", wav,
                         "-o", wv})
                .exit_code,
            0);
  std::string file = read_bytes(wv);
  MemoryStream io(file);
  auto found = audiometa::read_ape_tag(io, ApeParseMode::Strict);
  ASSERT_TRUE(found.has_value() && found->found.present);
  const std::uint64_t tag_at = found->found.span.offset;
  file += id3v1_bytes();

  const std::string edits =
      R"({"artist":"Second","__values":{"composer":["C1","C2"]},)"
      R"("__custom":{"KARAOKE_PROVIDER":["SF"]},"__artwork":[)" +
      picture_json(3, "image/jpeg", jpeg_bytes(), "cover") + "]}";
  ApeRun r = run_ape(file, "WavPack", edits.c_str());
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  EXPECT_EQ(r.bytes.substr(0, tag_at), file.substr(0, tag_at));
  EXPECT_EQ(r.bytes.substr(r.bytes.size() - 128), id3v1_bytes());
  write_bytes(wv, r.bytes);
  const std::string jpeg_hex = hex_of(std::string("cover\0", 6) + jpeg_bytes());
  EXPECT_EQ(mutagen_items(wv), "Artist 0 'Second'\n"
                               "Composer 0 'C1\\x00C2'\n"
                               "Cover Art (Front) 1 '" + jpeg_hex + "'\n"
                               "Genre 0 'Pop'\n"
                               "KARAOKE_PROVIDER 0 'SF'\n");
  // ffprobe reads the tag written with the has-footer flag too (without the
  // ID3v1 tail, which it would prefer).
  if (tool_on_path("ffprobe")) {
    const std::string bare = dir / "bare.wv";
    write_bytes(bare, r.bytes.substr(0, r.bytes.size() - 128));
    auto probe = run_program({"ffprobe", "-loglevel", "error", "-show_entries",
                              "format_tags=artist,genre", "-of", "compact=p=0:nk=1", bare});
    EXPECT_EQ(probe.out, "Pop|Second\n") << probe.err;
  }
}

}  // namespace
}  // namespace olnar::brelwick::testing
