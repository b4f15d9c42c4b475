// ID3v2 and ID3v1 tags built by hand, byte by byte, read into the model.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/audiometa/id3v1.h"
#include "platform/audiometa/id3v2.h"

namespace olnar::audiometa {
namespace {

std::string syncsafe(std::uint32_t v) {
  std::string s;
  for (int shift : {21, 14, 7, 0}) s += static_cast<char>((v >> shift) & 0x7F);
  return s;
}
std::string be32(std::uint32_t v) {
  std::string s;
  for (int shift : {24, 16, 8, 0}) s += static_cast<char>((v >> shift) & 0xFF);
  return s;
}

// A v2.3 (plain sizes) or v2.4 (syncsafe sizes) frame.
std::string frame(std::uint8_t major, std::string_view id, std::string_view body,
                  std::uint8_t format = 0) {
  std::string f(id);
  f += major == 4 ? syncsafe(static_cast<std::uint32_t>(body.size()))
                  : be32(static_cast<std::uint32_t>(body.size()));
  f += '\0';
  f += static_cast<char>(format);
  return f + std::string(body);
}
std::string tag(std::uint8_t major, std::string_view frames, std::uint8_t flags = 0) {
  std::string t("ID3", 3);
  t += static_cast<char>(major);
  t += '\0';
  t += static_cast<char>(flags);
  return t + syncsafe(static_cast<std::uint32_t>(frames.size())) + std::string(frames);
}
// The bytes of a literal, embedded zeros included.
template <std::size_t N>
std::string s(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

struct Seen {
  std::string key;
  std::string text;
};
std::vector<Seen> seen(const GenericTag& t) {
  std::vector<Seen> out;
  for (const TagItem& i : t.items) out.push_back({item_key_name(i), i.text});
  return out;
}
void expect_items(const GenericTag& t, const std::vector<Seen>& want) {
  const auto got = seen(t);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].key, want[i].key) << i;
    EXPECT_EQ(got[i].text, want[i].text) << i;
  }
}

TEST(Id3v2Reader, Version4TextListsUserFramesCommentsAndUnknownFrames) {
  const std::string frames =
      frame(4, "TIT2", s("\x03Title\0")) +                 // UTF-8, final terminator
      frame(4, "TPE1", s("\x03One\0Two")) +                // two values
      frame(4, "TRCK", s("\x00" "3/12")) +                    // number and total
      frame(4, "TCON", s("\x00" "17")) +                   // genre reference
      frame(4, "TXXX", s("\x03KARAOKE_PROVIDER\0SF")) +
      frame(4, "TXXX", s("\x03" "catalognumber\0" "C1")) + // mapped, any case
      frame(4, "COMM", s("\x03" "eng\0Hello")) +
      frame(4, "COMM", s("\x03" "engiTunNORM\0x")) +       // described: not the comment
      frame(4, "WOAR", "http://a") +
      frame(4, "PRIV", s("owner\0\x01\x02")) +
      frame(4, "TPOS", s("\x00" "1")) +
      frame(4, "TIT2", s("\x03"));                         // an empty value is kept
  auto t = parse_id3v2_tag(tag(4, frames + std::string(20, '\0')));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->id3_version, 4);
  expect_items(*t, {{"TrackTitle", "Title"},
                    {"TrackArtist", "One"},
                    {"TrackArtist", "Two"},
                    {"TrackNumber", "3"},
                    {"TrackTotal", "12"},
                    {"Genre", "Rock"},
                    {"Unknown(\"TXXX:KARAOKE_PROVIDER\")", "SF"},
                    {"CatalogNumber", "C1"},
                    {"Comment", "Hello"},
                    {"Unknown(\"COMM:iTunNORM\")", "x"},
                    {"TrackArtistUrl", "http://a"},
                    {"Unknown(\"PRIV\")", ""},
                    {"DiscNumber", "1"},
                    {"TrackTitle", ""}});
  EXPECT_EQ(t->items[8].language, "eng");
  EXPECT_EQ(t->items[11].kind, ValueKind::Binary);
  EXPECT_EQ(t->items[11].raw, s("owner\0\x01\x02"));
  EXPECT_EQ(t->items[10].kind, ValueKind::Locator);
  // Every frame is kept as stored, and knows the items it made.
  ASSERT_EQ(t->stored.size(), 12u);
  EXPECT_EQ(t->stored[1].item_count, 2u);
  EXPECT_EQ(t->stored[2].item_count, 2u);
  EXPECT_EQ(t->items[4].source, 2u);
}

TEST(Id3v2Reader, Version3Utf16UnsynchronisationAndExtendedHeader) {
  // UTF-16 with a byte-order mark per value; the second value has none and
  // takes the first one's order.
  const std::string tit2 = frame(3, "TIT2", s("\x01\xff\xfeT\0i\0\0\0\xff\xfe" "2\0"));
  const std::string tpe1 = frame(3, "TPE1", s("\x01\xfe\xff\0A\0\0\0B"));
  // A picture whose data holds 0xFF 0x00 sequences: unsynchronisation adds a
  // zero after every 0xFF; reading undoes it.
  const std::string apic_body = s("\x00image/png\0\x03" "d\0\xff\x00\xff\xe0");
  const std::string apic = frame(3, "APIC", apic_body);
  std::string raw = tit2 + tpe1 + apic;
  std::string unsynced;
  for (char c : raw) {
    unsynced += c;
    if (static_cast<unsigned char>(c) == 0xFF) unsynced += '\0';
  }
  // Extended header: size 6, flags, padding size.
  const std::string ext = be32(6) + std::string(6, '\0');
  auto t = parse_id3v2_tag(tag(3, ext + unsynced, 0x80 | 0x40));
  ASSERT_TRUE(t);
  expect_items(*t, {{"TrackTitle", "Ti"}, {"TrackTitle", "2"}, {"TrackArtist", "A"},
                    {"TrackArtist", "B"}});
  ASSERT_EQ(t->pictures.size(), 1u);
  EXPECT_EQ(t->pictures[0].mime, "image/png");
  EXPECT_EQ(t->pictures[0].type, 3u);
  EXPECT_EQ(t->pictures[0].description, "d");
  EXPECT_EQ(t->pictures[0].data, s("\xff\x00\xff\xe0"));
  EXPECT_FALSE(t->pictures[0].info);
}

TEST(Id3v2Reader, FrameFlagsCompressedEncryptedAndDataLength) {
  // v2.3: a compressed TIT2 is kept as bytes; a grouped TALB is read.
  const std::string v3 = frame(3, "TIT2", s("\0\0\0\x10xyz"), 0x80) +
                         frame(3, "TALB", s("\x07\x00" "Album"), 0x20);
  auto t3 = parse_id3v2_tag(tag(3, v3));
  ASSERT_TRUE(t3);
  expect_items(*t3, {{"Unknown(\"TIT2\")", ""}, {"AlbumTitle", "Album"}});
  EXPECT_EQ(t3->items[0].kind, ValueKind::Binary);
  EXPECT_EQ(t3->stored[0].format_flags, 0x80);
  // v2.4: data length indicator and frame unsynchronisation.
  const std::string body = s("\0\0\0\x05\x00\xff\x00\xe0z");  // DLI, then "\0\xff\xe0z"
  auto t4 = parse_id3v2_tag(tag(4, frame(4, "TIT2", body, 0x03) +
                                       frame(4, "TPE1", s("\x00" "A"), 0x04)));
  ASSERT_TRUE(t4);
  ASSERT_EQ(t4->items.size(), 2u);
  EXPECT_EQ(t4->items[0].key, GenericKey::TrackTitle);
  EXPECT_EQ(t4->items[0].raw, s("\x00\xff\xe0z"));
  EXPECT_EQ(t4->items[1].kind, ValueKind::Binary);  // encrypted
}

TEST(Id3v2Reader, Version22FramesAndPictures) {
  auto f22 = [](std::string_view id, std::string_view body) {
    std::string f(id);
    f += static_cast<char>(body.size() >> 16);
    f += static_cast<char>((body.size() >> 8) & 0xFF);
    f += static_cast<char>(body.size() & 0xFF);
    return f + std::string(body);
  };
  const std::string frames = f22("TT2", s("\x00Old")) + f22("TYE", s("\x00" "1999")) +
                             f22("PIC", s("\x00PNG\x03\0DATA")) + f22("XYZ", "q");
  auto t = parse_id3v2_tag(tag(2, frames));
  ASSERT_TRUE(t);
  expect_items(*t, {{"TrackTitle", "Old"}, {"RecordingDate", "1999"}, {"Unknown(\"XYZ\")", ""}});
  ASSERT_EQ(t->pictures.size(), 1u);
  EXPECT_EQ(t->pictures[0].mime, "image/png");
  EXPECT_EQ(t->pictures[0].data, "DATA");
}

TEST(Id3v2Reader, DamagedTagsKeepTheWholeFramesBeforeTheDamage) {
  const std::string good = frame(4, "TIT2", s("\x03T"));
  // A frame claiming more bytes than the tag holds ends the walk.
  auto cut = parse_id3v2_tag(tag(4, good + frame(4, "TPE1", s("\x03" "Artist")).substr(0, 12)));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->items.size(), 1u);
  // Garbage where a frame id should be is taken as padding.
  auto junk = parse_id3v2_tag(tag(4, good + "t!t2\0\0\0\x01\0\0x"));
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->items.size(), 1u);
  // Not a tag at all.
  EXPECT_FALSE(parse_id3v2_tag("ID3\x05\0\0\0\0\0\0"));
  EXPECT_FALSE(parse_id3v2_tag(s("ID3\x04\0\0\x80\0\0\0")));
  EXPECT_FALSE(parse_id3v2_tag("ID3"));
}

TEST(Id3v1Reader, FieldsTrackAndGenre) {
  std::string t = "TAG";
  auto field = [&](std::string v, std::size_t width) {
    v.resize(width, '\0');
    t += v;
  };
  field("Title  ", 30);
  field("Art\xe9", 30);  // Latin-1
  field("", 30);
  field("2001", 4);
  field("Comment", 28);
  t += '\0';
  t += '\x07';
  t += '\x11';  // 17: Rock
  auto tag1 = parse_id3v1_tag(t);
  ASSERT_TRUE(tag1);
  expect_items(*tag1, {{"TrackTitle", "Title"},
                       {"TrackArtist", "Art\xc3\xa9"},
                       {"RecordingDate", "2001"},
                       {"Comment", "Comment"},
                       {"TrackNumber", "7"},
                       {"Genre", "Rock"}});
  EXPECT_EQ(tag1->items[0].native_key, "Title");
  // Rendering the same fields gives back the same 128 bytes.
  std::string expect = t;
  expect.replace(3, 30, std::string("Title") + std::string(25, '\0'));
  EXPECT_EQ(render_id3v1_tag(*tag1), expect);
  // Genre 255 and a comment using all 30 bytes: no genre, no track.
  t[127] = '\xff';
  t[125] = 'x';
  auto tag2 = parse_id3v1_tag(t);
  ASSERT_TRUE(tag2);
  EXPECT_FALSE(tag2->first_text(GenericKey::Genre));
  EXPECT_FALSE(tag2->first_text(GenericKey::TrackNumber));
  EXPECT_FALSE(parse_id3v1_tag(t.substr(0, 127)));
}

// An edit of some fields rewrites only their bytes: the others keep what the
// file stored (blanks for padding, bytes after a zero, a genre byte that
// names no genre), and the track takes the number before a '/'.
TEST(Id3v1Writer, OnlyChangedFieldsAreRewritten) {
  auto field = [](std::string v, std::size_t width) {
    v.resize(width, ' ');
    return v;
  };
  // Blank-padded fields, a comment with bytes after its zero, no track,
  // genre byte 200.
  const std::string stored = "TAG" + field("Title", 30) + field("Artist", 30) +
                             field("Album", 30) + "1999" +
                             std::string("Note\0junk", 9) + std::string(21, ' ') + "\xc8";
  ASSERT_EQ(stored.size(), kId3v1TagSize);
  const GenericTag read = *parse_id3v1_tag(stored);

  struct Case {
    const char* name;
    GenericKey key;
    const char* value;  // "" removes the field
    std::size_t at;
    std::string bytes;  // what lands at `at`; every other byte stays
  };
  const Case cases[] = {
      {"title", GenericKey::TrackTitle, "New", 3, std::string("New") + std::string(27, '\0')},
      {"cleared artist", GenericKey::TrackArtist, "", 33, std::string(30, '\0')},
      {"year", GenericKey::RecordingDate, "2024-05-01", 93, "2024"},
      {"track with total", GenericKey::TrackNumber, "3/12", 125, std::string("\0\x03", 2)},
      {"genre", GenericKey::Genre, "Rock", 127, "\x11"},
      {"comment", GenericKey::Comment, "C\xc3\xa9", 97,
       std::string("C\xe9") + std::string(28, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenericTag tag = read;
    if (*c.value) {
      ASSERT_TRUE(tag.insert_text(c.key, c.value));
    } else {
      tag.remove_key(c.key);
    }
    std::string expect = stored;
    expect.replace(c.at, c.bytes.size(), c.bytes);
    EXPECT_EQ(render_id3v1_tag(tag, stored), expect);
  }
  // Nothing changed: the stored bytes.
  EXPECT_EQ(render_id3v1_tag(read, stored), stored);

  // A track number added beside an unchanged 30-byte comment takes its last
  // two bytes; removed again, the comment keeps the first 28.
  const std::string long_comment = "TAG" + std::string(94, '\0') + field("c", 30) + "\xff";
  GenericTag tracked = *parse_id3v1_tag(long_comment);
  ASSERT_TRUE(tracked.insert_text(GenericKey::TrackNumber, "7"));
  std::string with_track = long_comment;
  with_track.replace(125, 2, std::string("\0\x07", 2));
  EXPECT_EQ(render_id3v1_tag(tracked, long_comment), with_track);
  GenericTag untracked = *parse_id3v1_tag(with_track);
  untracked.remove_key(GenericKey::TrackNumber);
  std::string without_track = with_track;
  without_track[126] = '\0';
  EXPECT_EQ(render_id3v1_tag(untracked, with_track), without_track);
}

// One edit that sets the comment and changes the track: the comment is cut
// to 28 bytes only when a track follows it, a cleared track leaves a
// comment rendered at full width whole, and a tag that stored no track
// keeps its stored comment's last bytes unless a track takes them. Every
// combination reads back as the edit asked; the key rows are checked byte
// for byte.
TEST(Id3v1Writer, CommentAndTrackInOneEdit) {
  auto padded = [](std::string v, std::size_t width) {
    v.resize(width, '\0');
    return v;
  };
  const std::string head = "TAG" + padded("Title", 30) + padded("Artist", 30) +
                           padded("Album", 30) + "1999";
  // ID3v1.1: a 28-byte comment, track 7, Rock. ID3v1.0: a 30-byte comment.
  const std::string tracked = head + padded("Stored", 28) + s("\0\x07") + "\x11";
  const std::string untracked = head + std::string(28, 'w') + "YZ" + "\x11";
  ASSERT_EQ(tracked.size(), kId3v1TagSize);
  ASSERT_EQ(untracked.size(), kId3v1TagSize);
  const std::string c28 = std::string(27, 'n') + "M";
  const std::string c30 = std::string(28, 'n') + "PQ";

  // Kept, Changed and Cleared edit the tracked tag; Absent (left without a
  // track), Added and Unwritable (a number no byte holds) the untracked one.
  enum class Track { Kept, Changed, Cleared, Absent, Added, Unwritable };
  struct Edit {
    std::optional<std::string> comment;  // none: unchanged; "": cleared
    Track track;
  };
  // The stored tag an edit applies to, and that edit's tag.
  auto stored_for = [&](Track t) -> const std::string& {
    return t == Track::Kept || t == Track::Changed || t == Track::Cleared ? tracked : untracked;
  };
  auto edited = [&](const Edit& e) {
    GenericTag tag = *parse_id3v1_tag(stored_for(e.track));
    if (e.comment && e.comment->empty()) tag.remove_key(GenericKey::Comment);
    if (e.comment && !e.comment->empty()) {
      EXPECT_TRUE(tag.insert_text(GenericKey::Comment, *e.comment));
    }
    if (e.track == Track::Changed || e.track == Track::Added) {
      EXPECT_TRUE(tag.insert_text(GenericKey::TrackNumber, "9"));
    }
    if (e.track == Track::Unwritable) {
      EXPECT_TRUE(tag.insert_text(GenericKey::TrackNumber, "0"));
    }
    if (e.track == Track::Cleared) tag.remove_key(GenericKey::TrackNumber);
    return render_id3v1_tag(tag, stored_for(e.track));
  };

  // Every combination, read back: the other fields as stored, the comment
  // (the new one, or the stored one) cut to the width the track leaves.
  const std::optional<std::string> comments[] = {std::nullopt, c28, c30, ""};
  for (const Track t : {Track::Kept, Track::Changed, Track::Cleared, Track::Absent,
                        Track::Added, Track::Unwritable}) {
    for (const auto& comment : comments) {
      SCOPED_TRACE(::testing::Message() << "track case " << static_cast<int>(t) << ", comment '"
                                        << comment.value_or("(unchanged)") << "'");
      const std::string out = edited({comment, t});
      ASSERT_EQ(out.size(), kId3v1TagSize);
      std::optional<std::string> track;
      if (t == Track::Kept) track = "7";
      if (t == Track::Changed || t == Track::Added) track = "9";
      const std::size_t width = track ? kId3v1TrackedCommentWidth : kId3v1TextWidth;
      const std::string stored_comment =
          stored_for(t) == tracked ? "Stored" : std::string(28, 'w') + "YZ";
      const std::string want_comment =
          id3v1_field_copy(comment.value_or(stored_comment), width);
      std::vector<Seen> want = {{"TrackTitle", "Title"},
                                {"TrackArtist", "Artist"},
                                {"AlbumTitle", "Album"},
                                {"RecordingDate", "1999"}};
      if (!want_comment.empty()) want.push_back({"Comment", want_comment});
      if (track) want.push_back({"TrackNumber", *track});
      want.push_back({"Genre", "Rock"});
      auto back = parse_id3v1_tag(out);
      ASSERT_TRUE(back);
      expect_items(*back, want);
      // Only the comment and track bytes may change.
      EXPECT_EQ(out.substr(0, 97), stored_for(t).substr(0, 97));
      EXPECT_EQ(out[127], '\x11');
    }
  }

  // Bytes 97 to 126 (comment, and the track after a zero) worked by hand.
  struct Golden {
    const char* name;
    Edit edit;
    std::string bytes;
  };
  const Golden golden[] = {
      {"30-byte comment, track cleared", {c30, Track::Cleared}, c30},
      {"comment unchanged, track cleared", {std::nullopt, Track::Cleared}, padded("Stored", 30)},
      {"comment cleared, track cleared", {"", Track::Cleared}, std::string(30, '\0')},
      {"30-byte comment, track kept", {c30, Track::Kept}, std::string(28, 'n') + s("\0\x07")},
      {"28-byte comment, track changed", {c28, Track::Changed}, c28 + s("\0\x09")},
      {"30-byte comment, no track stored", {c30, Track::Absent}, c30},
      {"comment unchanged, track added", {std::nullopt, Track::Added},
       std::string(28, 'w') + s("\0\x09")},
      {"30-byte comment, track added", {c30, Track::Added}, std::string(28, 'n') + s("\0\x09")},
      {"comment unchanged, unwritable track", {std::nullopt, Track::Unwritable},
       std::string(28, 'w') + "YZ"},
      {"30-byte comment, unwritable track", {c30, Track::Unwritable}, c30},
  };
  for (const Golden& g : golden) {
    SCOPED_TRACE(g.name);
    std::string want = stored_for(g.edit.track);
    want.replace(97, 30, g.bytes);
    EXPECT_EQ(edited(g.edit), want);
  }
}

// What a field shows of a value once written: the Latin-1 copy, cut to the
// width, blanks and what follows a zero dropped.
TEST(Id3v1Writer, FieldCopy) {
  EXPECT_EQ(id3v1_field_copy("\xe6\x97\xa5\xe6\x9c\xac tail", 30), "?? tail");
  EXPECT_EQ(id3v1_field_copy(std::string(29, 'a') + " b", 30), std::string(29, 'a'));
  EXPECT_EQ(id3v1_field_copy("caf\xc3\xa9", 30), "caf\xc3\xa9");
  EXPECT_EQ(id3v1_field_copy("1999-05-01", kId3v1YearWidth), "1999");
}

}  // namespace
}  // namespace olnar::audiometa
