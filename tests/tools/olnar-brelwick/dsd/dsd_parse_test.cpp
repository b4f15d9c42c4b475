// DSF and DSDIFF structure checks: every refusal and every read-only warning
// on files assembled field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/bytes/cursor.h"
#include "tests/tools/olnar-brelwick/dsd/dsd_builder.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/dff/dff_parse.h"
#include "tools/olnar-brelwick/src/dsf/dsf_parse.h"

namespace olnar::brelwick {
namespace {

using testing::build_dsf;
using testing::dff_chunk;
using testing::dff_dst_sound;
using testing::dff_form;
using testing::dff_fver;
using testing::dff_native_text;
using testing::dff_prop;
using testing::DsfSpec;
using testing::ScriptedStream;
using testing::simple_dff;

// Writes n as four big-endian bytes of seven bits each, the size form ID3v2 uses so that no size
// byte has its top bit set. 300 is 2 * 128 + 44 and becomes 00 00 02 2C. Bits above the 28th are
// dropped, so n must stay below 268,435,456.
std::string syncsafe(std::uint32_t n) {
  std::string out(4, '\0');
  // The lowest seven bits go into the last byte first, so the loop counts down. The index is
  // signed because the loop ends when i reaches -1.
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(n & 0x7F);
    n >>= 7;
  }
  return out;
}

// A version 2.4 tag holding one UTF-8 TIT2 frame, padded by `padding` bytes.
std::string id3_title_tag(std::string_view title, std::size_t padding = 0, char version = 4) {
  // The leading 0x03 is the encoding byte that marks the text as UTF-8, and it counts toward the
  // frame size: "Song" gives a body of 5 bytes.
  std::string body = std::string("\x03") + std::string(title);
  // The two zero flag bytes need an explicit length, since a string built from the bare literal
  // would stop at the first zero. With the 10-byte frame head, "Song" makes a frame of 15 bytes.
  std::string frame = "TIT2" + syncsafe(static_cast<std::uint32_t>(body.size())) +
                      std::string("\0\0", 2) + body;
  // Version 2.3 stores the frame size as a plain big-endian integer, so the frame is rebuilt from
  // the start. The size in the tag header below stays syncsafe for both versions.
  if (version == 3) {
    frame = "TIT2";
    bytes::append_u32be(frame, static_cast<std::uint32_t>(body.size()));
    frame += std::string("\0\0", 2) + body;
  }
  // Padding is counted in the tag's declared size. "Song" with 16 bytes of padding declares 31 and
  // takes 41 bytes with the 10-byte header. Zeros added after the returned string lie outside the
  // tag instead.
  std::string frames = frame + std::string(padding, '\0');
  // version is appended as a raw byte, so callers pass the number 4, not the character '4'. The
  // two zeros after it are the revision and the flags.
  return std::string("ID3") + version + std::string("\0\0", 2) +
         syncsafe(static_cast<std::uint32_t>(frames.size())) + frames;
}

// Outcome of one parse, reduced to what the case tables compare. An empty error means the file was
// accepted, and a refused file carries no warnings here.
struct Parsed {
  std::string error;
  std::vector<std::string> warnings;
};

// Parses the bytes as DSF through a scripted stream. Each accepted file is also checked for the
// rule that the model is read only exactly when it has at least one warning, so table rows need
// not state it.
Parsed run_dsf(const std::string& bytes) {
  ScriptedStream s(bytes, false);
  auto m = parse_dsf(s.stream());
  if (!m) return {m.error(), {}};
  EXPECT_EQ(m->read_only, !m->warnings.empty());
  return {"", m->warnings};
}

// The DFF counterpart of run_dsf, holding the accepted model to the same tie between read_only and
// warnings.
Parsed run_dff(const std::string& bytes) {
  ScriptedStream s(bytes, false);
  auto m = parse_dff(s.stream());
  if (!m) return {m.error(), {}};
  EXPECT_EQ(m->read_only, !m->warnings.empty());
  return {"", m->warnings};
}

// Takes the string by value, so the caller's good file stays unchanged for the next case. Eight
// bytes are overwritten in place and the length stays the same; at + 8 must not pass the end, as
// nothing here checks it.
std::string with_le64(std::string bytes, std::size_t at, std::uint64_t v) {
  bytes::store_u64le(bytes.data() + at, v);
  return bytes;
}

TEST(DsfParse, RefusalsAndWarnings) {
  const std::string tag = id3_title_tag("Song", 16);
  DsfSpec plain;
  DsfSpec tagged;
  tagged.tag = tag;
  const std::string good = build_dsf(plain);
  const std::uint64_t data_end = good.size();

  // One row per file. A refusal row leaves warnings empty, and a row with an empty error expects
  // the file to be accepted with exactly the listed warnings.
  struct Case {
    const char* name;
    // The size cases patch the good file at offset 4, the size of the 28-byte DSD chunk, and at 28
    // + 4 = 32, the size of the 52-byte fmt chunk. Each is set one off its fixed value. The short
    // case keeps 91 bytes, one less than the 28 + 52 + 12 bytes of the three heads.
    std::string bytes;
    std::string error;
    std::vector<std::string> warnings;
  };
  // Each case starts from a fresh default spec and changes only the fields it names, so one case
  // cannot affect another and a refusal can be traced to that change.
  auto spec = [](auto change) {
    DsfSpec s;
    change(s);
    return build_dsf(s);
  };
  // The overflow count is 2^64 - 32767. A block of 4096 bytes holds 32768 one-bit samples, so
  // rounding up adds 32767 and wraps to zero. For the disagreeing count, 70000 samples need 8750
  // bytes per channel, or three blocks, which for two channels is 24576 bytes against the 16384
  // declared. The pointer 9 before the end leaves less than a 10-byte ID3 header. The truncated
  // tag keeps its whole header but 5 of the 15 bytes it declares. Channel type 5 goes with four
  // channels, so the type is not a channel count.
  std::vector<Case> cases = {
      {"plain", good, "", {}},
      {"tagged", build_dsf(tagged), "", {}},
      {"short", good.substr(0, 91), "DSF size exceeds bounds", {}},
      {"bad id", "DSF " + good.substr(4), "Invalid DSF chunk headers", {}},
      {"dsd size", with_le64(good, 4, 29), "Invalid DSF chunk headers", {}},
      {"fmt size", with_le64(good, 32, 51), "Invalid DSF chunk headers", {}},
      {"channels 7", spec([](DsfSpec& s) { s.channels = 7; s.channel_type = 7; }),
       "Unsupported DSF audio description", {}},
      {"format id", spec([](DsfSpec& s) { s.format_id = 1; }), "Unsupported DSF audio description", {}},
      {"bits 4", spec([](DsfSpec& s) { s.bits = 4; }), "Unsupported DSF audio description", {}},
      {"block 2048", spec([](DsfSpec& s) { s.block_size = 2048; }),
       "Unsupported DSF audio description", {}},
      {"no samples", spec([](DsfSpec& s) { s.samples = 0; }), "Unsupported DSF audio description", {}},
      {"rate 50000001", spec([](DsfSpec& s) { s.frequency = 50000001; }),
       "Unsupported DSF audio description", {}},
      {"data size 11", spec([](DsfSpec& s) { s.data_size = 11; }), "Invalid DSF Data extent", {}},
      {"data past end", spec([](DsfSpec& s) { s.data_size = 12 + 2 * 2 * 4096 + 1; }),
       "Invalid DSF Data extent", {}},
      {"sample overflow", spec([](DsfSpec& s) { s.samples = 18446744073709518849ULL; }),
       "DSF sample count overflow", {}},
      {"samples disagree", spec([](DsfSpec& s) { s.samples = 70000; s.data_size = 12 + 2 * 2 * 4096; }),
       "DSF sample count and padded Data size disagree", {}},
      {"pointer inside data", spec([](DsfSpec& s) { s.tag = id3_title_tag("x"); s.pointer = 100; }),
       "Invalid DSF metadata pointer", {}},
      {"pointer 9 before end", spec([](DsfSpec& s) { s.after_data = std::string(9, '\0'); s.pointer = 92 + 2 * 2 * 4096; }),
       "Invalid DSF metadata pointer", {}},
      {"pointer not ID3", spec([](DsfSpec& s) { s.tag = std::string(12, 'x'); }),
       "DSF metadata pointer does not reference ID3", {}},
      {"truncated tag", spec([](DsfSpec& s) { s.tag = id3_title_tag("Song").substr(0, 15); }),
       "Truncated DSF ID3", {}},
      {"header check", spec([](DsfSpec& s) { s.tag = "ID3\x05" + std::string(8, '\0'); }),
       "Unsupported ID3 version/revision", {}},
      {"declared size", spec([](DsfSpec& s) { s.total_size = 5; }), "",
       {"Declared DSF size disagrees with physical file; metadata is read only"}},
      {"version", spec([](DsfSpec& s) { s.format_version = 2; }), "",
       {"Unknown DSF version/reserved data retained read only"}},
      {"reserved", spec([](DsfSpec& s) { s.reserved = 1; }), "",
       {"Unknown DSF version/reserved data retained read only"}},
      {"channel type 5 with 4", spec([](DsfSpec& s) { s.channel_type = 5; s.channels = 4; }), "", {}},
      {"channel type 5 with 5", spec([](DsfSpec& s) { s.channel_type = 5; s.channels = 5; }), "",
       {"Unknown/mismatched DSF channel type retained read only"}},
      {"channel type 0", spec([](DsfSpec& s) { s.channel_type = 0; s.channels = 1; }), "",
       {"Unknown/mismatched DSF channel type retained read only"}},
      {"byte after data", spec([](DsfSpec& s) { s.after_data = "x"; }), "",
       {"Unmodeled DSF bytes outside Data/ID3 retained read only"}},
      {"gap before tag", spec([](DsfSpec& s) { s.after_data = "x"; s.tag = id3_title_tag("a"); }), "",
       {"Unmodeled DSF bytes outside Data/ID3 retained read only"}},
      {"zeros after tag", spec([](DsfSpec& s) { s.tag = id3_title_tag("a"); s.after_tag = std::string(30, '\0'); }),
       "", {}},
      {"byte after tag", spec([](DsfSpec& s) { s.tag = id3_title_tag("a"); s.after_tag = std::string("\0\0\x01", 3); }),
       "", {"Additional/unmodeled DSF trailing metadata retained read only"}},
  };
  for (const auto& c : cases) {
    // The case name is attached to each failure inside the loop, including those raised in
    // run_dsf. The checks are EXPECTs, so a failing row does not hide the ones after it.
    SCOPED_TRACE(c.name);
    const Parsed p = run_dsf(c.bytes);
    EXPECT_EQ(p.error, c.error);
    // The whole vector is compared, so a repeated, extra or reordered warning fails the case too.
    EXPECT_EQ(p.warnings, c.warnings);
  }
  // Pins the layout that the pointer cases spell out by hand: 92 bytes of heads and 16384 of
  // audio, 16476 in all.
  EXPECT_EQ(data_end, 92u + 2 * 2 * 4096);
}

TEST(DsfParse, TagRegionAndOffsets) {
  DsfSpec s;
  s.tag = id3_title_tag("Song");
  // These zeros follow the tag without being part of its declared size, which lets the checks
  // below tell the tag from its region.
  s.after_tag = std::string(7, '\0');
  const std::string file = build_dsf(s);
  ScriptedStream stream(file, false);
  auto m = parse_dsf(stream.stream());
  // A fatal check, because the lines below dereference m and a refused file has no model.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->tag_offset, 92u + 2 * 2 * 4096);
  EXPECT_EQ(m->tag_length, s.tag.size());
  // The region runs from the tag to the end of the file, so it keeps the zeros: 25 bytes of tag
  // and 7 of zeros make 32, while tag_length stays at 25.
  EXPECT_EQ(m->tag_region, s.tag + s.after_tag);
  EXPECT_EQ(m->length, file.size());
  // Nothing but reads, seeks and the length query.
  for (auto op : stream.ops()) EXPECT_TRUE(op == STREAM_OP_READ || op == STREAM_OP_SEEK || op == STREAM_OP_LENGTH);

  DsfSpec none;
  ScriptedStream bare(build_dsf(none), false);
  auto b = parse_dsf(bare.stream());
  ASSERT_TRUE(b) << b.error();
  // Without a tag the offset is the end of the file, not zero, and length and region are empty.
  // Code that tests for a tag must therefore look at the length.
  EXPECT_EQ(b->tag_offset, bare.data.size());
  EXPECT_EQ(b->tag_length, 0u);
  EXPECT_TRUE(b->tag_region.empty());
}

TEST(DsfParse, FourGibBound) {
  // The length query answers with the virtual size; the prefix is never read
  // for a stream over the bound.
  ScriptedStream s(std::string(100, '\0'), false);
  // With the 100 bytes held, the virtual size is 4294967296 - 99 + 100 = 4294967297, one byte over
  // 4 GiB. The refusal text is the same as for a file that is too short.
  s.base = 4294967296ULL - 99;
  auto m = parse_dsf(s.stream());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "DSF size exceeds bounds");
}

TEST(DffParse, RefusalsAndWarnings) {
  using V = std::vector<std::string>;
  // 4096 bytes divide evenly between two channels. The interleave case uses 1001 bytes, which do
  // not, and is refused.
  const std::string audio(4096, '\x69');
  const std::string sound = dff_chunk("DSD ", audio);
  // 15 bytes of frame and 20 of padding give a tag of 45 bytes. Cut to 20, it still has a full
  // header but only 10 of the 35 bytes declared, which is the truncated case.
  const std::string tag = id3_title_tag("Song", 20);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
    V warnings;
  };
  // The last argument sets the pad byte that follows data of odd length. Both chunks here are odd,
  // with 3 bytes and 1, and both pads are nonzero, yet the case expects a single warning.
  std::string odd_pad = dff_form({dff_fver(), dff_prop(), sound, dff_chunk("COMT", "abc", '\x01'),
                                  dff_chunk("ABCD", "x", '\x01')});
  // The compression chunk holds a 4-byte id, a count byte, the name and a pad when that sum is
  // odd. "DSD ", 2 and "ab" make 7 bytes, so an eighth is the pad and only warns when nonzero,
  // while a ninth is refused. Native text warnings, unlike pad warnings, come once per text: one
  // text counts 6 characters but holds 5, the other has a byte outside ASCII. The 65-channel file
  // keeps its audio a multiple of 65, so the channel count alone is at fault. Literals such as
  // "\x7F" "C" are split because a hex escape would swallow the next hex digit.
  std::vector<Case> cases = {
      {"plain", simple_dff(), "", {}},
      {"15 bytes", simple_dff().substr(0, 15), "DFF file size exceeds bounds", {}},
      {"form id", "FRM9" + simple_dff().substr(4), "Invalid DFF Form", {}},
      {"form size", dff_form({dff_fver(), dff_prop(), sound}, 5), "",
       {"DFF Form/physical size mismatch retained read only"}},
      {"stray zeros", simple_dff() + std::string(3, '\0'), "DFF chunk extent exceeds bounds", {}},
      {"chunk past end", simple_dff({dff_chunk("COMT", "abcdef").substr(0, 15)}),
       "Invalid DFF chunk header/extent", {}},
      {"space id", simple_dff({dff_chunk(" ABC", "ab")}), "Invalid DFF chunk header/extent", {}},
      {"0x7F id", simple_dff({dff_chunk("AB\x7F" "C", "ab")}), "Invalid DFF chunk header/extent", {}},
      {"odd pads", odd_pad, "", {"Nonzero DFF alignment padding retained read only"}},
      {"no FVER", dff_form({dff_prop(), sound}), "DFF requires one FVER chunk", {}},
      {"PROP first", dff_form({dff_prop(), dff_fver(), sound}), "",
       {"Nonstandard DFF version placement retained read only"}},
      {"FVER 1.6", dff_form({dff_fver(std::string_view("\x01\x06\x00\x00", 4)), dff_prop(), sound}), "",
       {"Unknown DFF version retained read only"}},
      {"FVER 2.0", dff_form({dff_fver(std::string_view("\x02\x00\x00\x00", 4)), dff_prop(), sound}), "",
       {"Unknown DFF version retained read only"}},
      {"FVER 3 bytes", dff_form({dff_chunk("FVER", std::string("\x01\x05\x00", 3)), dff_prop(), sound}),
       "Invalid DFF format version", {}},
      {"PROP type", dff_form({dff_fver(), dff_chunk("PROP", "SNX "), sound}), "Invalid DFF Sound Property", {}},
      {"no FS", dff_form({dff_fver(), dff_chunk("PROP", "SND "), sound}), "DFF requires one FS   chunk", {}},
      {"rate 50000000", dff_form({dff_fver(), dff_prop(50000000), sound}), "", {}},
      {"rate 50000001", dff_form({dff_fver(), dff_prop(50000001), sound}), "Invalid DFF audio description", {}},
      {"65 channels", dff_form({dff_fver(), dff_prop(2822400, 65), dff_chunk("DSD ", std::string(65 * 2, 'x'))}),
       "Invalid DFF audio description", {}},
      {"name pad nonzero",
       dff_form({dff_fver(),
                 dff_chunk("PROP", "SND " + dff_chunk("FS  ", std::string("\0\x2b\x11\0", 4)) +
                                       dff_chunk("CHNL", std::string("\0\x02SLFTSRGT", 10)) +
                                       dff_chunk("CMPR", std::string("DSD \x02" "abx", 8))),
                 sound}),
       "", {"Nonzero DFF alignment padding retained read only"}},
      {"name size off by two", dff_form({dff_fver(),
                 dff_chunk("PROP", "SND " + dff_chunk("FS  ", std::string("\0\x2b\x11\0", 4)) +
                                       dff_chunk("CHNL", std::string("\0\x02SLFTSRGT", 10)) +
                                       dff_chunk("CMPR", std::string("DSD \x02" "abxy", 9))),
                 sound}),
       "Invalid DFF audio description", {}},
      {"odd name unpadded", dff_form({dff_fver(), dff_prop(2822400, 2, "DSD ", "abc"), sound}), "", {}},
      {"DST sound for DSD", dff_form({dff_fver(), dff_prop(), dff_dst_sound(2)}),
       "DFF sound/compression identity mismatch", {}},
      {"two sounds", dff_form({dff_fver(), dff_prop(), sound, sound}), "DFF sound/compression identity mismatch", {}},
      {"sound first", dff_form({dff_fver(), sound, dff_prop()}), "",
       {"Nonstandard DFF property placement retained read only"}},
      {"interleave", dff_form({dff_fver(), dff_prop(), dff_chunk("DSD ", std::string(1001, 'x'))}),
       "DFF interleaved DSD length mismatch", {}},
      {"DST good", dff_form({dff_fver(), dff_prop(2822400, 2, "DST ", "DST Encoded"), dff_dst_sound(3)}), "", {}},
      {"DST rate 74", dff_form({dff_fver(), dff_prop(2822400, 2, "DST ", "DST"), dff_dst_sound(3, true, 74)}),
       "Unsupported DFF DST frame count/rate", {}},
      {"DST no CRC", dff_form({dff_fver(), dff_prop(2822400, 2, "DST ", "DST"), dff_dst_sound(3, false)}), "", {}},
      {"DSTI in DSD", simple_dff({dff_chunk("DSTI", std::string(12, '\0'))}), "",
       {"Unmodeled DFF DST index retained read only"}},
      {"two DIIN", simple_dff({dff_chunk("DIIN", ""), dff_chunk("DIIN", "")}), "",
       {"Duplicate DFF native containers retained read only"}},
      {"native nonstandard twice",
       simple_dff({dff_chunk("DIIN", dff_chunk("DITI", std::string("\0\0\0\x06" "abcde", 9)) +
                                         dff_chunk("DIAR", std::string("\0\0\0\x01\xE9", 5)))}),
       "",
       {"Nonstandard DFF native ASCII text retained read only",
        "Nonstandard DFF native ASCII text retained read only"}},
      {"native truncated", simple_dff({dff_chunk("DIIN", dff_chunk("DITI", "ab"))}), "",
       {"Truncated DFF native text"}},
      {"duplicate title", simple_dff({dff_chunk("DIIN", dff_chunk("DITI", dff_native_text("a")) +
                                                         dff_chunk("DITI", dff_native_text("b")))}),
       "", {"Duplicate native title retained read only"}},
      {"ID3 no header", simple_dff({dff_chunk("ID3 ", "ID")}), "DFF ID3 chunk lacks an ID3 header", {}},
      {"ID3 truncated", simple_dff({dff_chunk("ID3 ", tag.substr(0, 20))}), "Truncated DFF ID3", {}},
      {"ID3 zero tail", simple_dff({dff_chunk("ID3 ", tag + std::string(20, '\0'))}), "", {}},
      {"ID3 tail byte", simple_dff({dff_chunk("ID3 ", tag + std::string(19, '\0') + "x")}), "",
       {"Unmodeled DFF ID3 trailing bytes retained read only"}},
      {"two ID3", dff_form({dff_fver(), dff_prop(2822400, 2, "DSD ", "not compressed", dff_chunk("ID3 ", tag)),
                            sound, dff_chunk("id3 ", tag)}),
       "", {"Multiple DFF ID3 tags require explicit source resolution; retained read only"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = run_dff(c.bytes);
    EXPECT_EQ(p.error, c.error);
    // Order and count matter here as well, as the row that expects the same text twice shows.
    EXPECT_EQ(p.warnings, c.warnings);
  }
}

TEST(DffParse, DstCrcSequence) {
  using V = std::vector<std::string>;
  const std::string prop = dff_prop(2822400, 2, "DST ", "DST");
  // Six bytes of data are an even length, so no pad follows and the rows differ only in the order
  // and kind of their chunks.
  auto frame = [](char c) { return dff_chunk("DSTF", std::string(6, c)); };
  const std::string crc = dff_chunk("DSTC", "abcd");
  std::string frte;
  // The Frame Information is 6 bytes: a 4-byte frame count, then a 2-byte rate. Each row is judged
  // against this count of 2, so one frame is too few and a third is refused.
  bytes::append_u32be(frte, 2);
  bytes::append_u16be(frte, 75);
  // Puts the Frame Information first and then the row's chunks, so a row lists only what follows
  // it.
  auto dst = [&](const std::string& locals) {
    return dff_form({dff_fver(), prop, dff_chunk("DST ", dff_chunk("FRTE", frte) + locals)});
  };
  struct Case {
    const char* name;
    std::string locals;
    std::string error;
    V warnings;
  };
  // A checksum belongs directly after its frame. Order and number are judged apart: a leading
  // checksum with two in total draws only the ordering warning, and with one in total it draws
  // both. A sound with no checksums is not incomplete, which is why the unknown chunk row expects
  // just its own warning.
  const std::vector<Case> cases = {
      {"crc after each", frame('a') + crc + frame('b') + crc, "", {}},
      {"one crc missing", frame('a') + crc + frame('b'), "",
       {"Incomplete DFF DST CRC sequence retained read only"}},
      {"crc first", crc + frame('a') + frame('b') + crc, "",
       {"Unmodeled DFF DST CRC ordering/size retained read only"}},
      {"crc first, one short", crc + frame('a') + frame('b'), "",
       {"Unmodeled DFF DST CRC ordering/size retained read only",
        "Incomplete DFF DST CRC sequence retained read only"}},
      {"crc size 5", frame('a') + dff_chunk("DSTC", "abcde") + frame('b') + crc, "",
       {"Unmodeled DFF DST CRC ordering/size retained read only"}},
      {"unknown local", frame('a') + dff_chunk("XXXX", "") + frame('b'), "",
       {"Unknown DFF DST local chunk retained read only"}},
      {"too few frames", frame('a'), "DFF DST frame count mismatch", {}},
      {"too many frames", frame('a') + frame('b') + frame('c'), "DFF DST frame count/size exceeds bounds", {}},
      {"empty frame", frame('a') + dff_chunk("DSTF", ""), "DFF DST frame count/size exceeds bounds", {}},
      {"second FRTE", frame('a') + dff_chunk("FRTE", frte), "Duplicate DFF DST Frame Information", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = run_dff(dst(c.locals));
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.warnings, c.warnings);
  }
  // FRTE of 7 bytes.
  const Parsed bad = run_dff(dff_form({dff_fver(), prop, dff_chunk("DST ", dff_chunk("FRTE", frte + "x"))}));
  // Seven bytes instead of six: a Frame Information chunk of the wrong size is refused with the
  // text for a missing one, even though it stands first.
  EXPECT_EQ(bad.error, "DFF DST must start with one Frame Information chunk");
}

// The DST walk reads its local chunk heads through a window: the calls on
// the stream follow the bytes walked, not the number of chunks (a seek and
// a read per 12-byte head made a million-frame file slow to inspect). The
// frames found are the ones laid out, heads across window edges included.
TEST(DffParse, DstHeadsAreReadThroughAWindow) {
  constexpr std::uint32_t kFrames = 3000;  // frames of 5 to 3,004 bytes, each with its CRC
  const std::string sound = dff_dst_sound(kFrames);
  const std::string before = dff_fver() + dff_prop(2822400, 2, "DST ", "DST");
  const std::string file = dff_form({before, sound});
  // Where each frame's data lies, by a walk of the bytes as built.
  std::vector<std::uint64_t> offsets;
  // The form head takes 12 bytes and its type 4, which gives 16. The 18 are the 12-byte head of
  // the Frame Information chunk and its 6 bytes of data.
  std::uint64_t at = 16 + before.size() + 12 + 18;  // form, chunks, DST head, FRTE
  // The sound is the last chunk of the form, so its local chunks run to the end of the file and no
  // separate end is needed.
  while (at < file.size()) {
    // The 8-byte big-endian size follows the 4-byte id.
    bytes::Cursor c(std::string_view(file).substr(at + 4, 8));
    const std::uint64_t size = *c.u64be();
    // The offset recorded is that of the data, past the 12-byte head, to match data_offset in the
    // model. Checksum chunks are stepped over without being recorded.
    if (file.compare(at, 4, "DSTF") == 0) offsets.push_back(at + 12);
    // The size field leaves out the pad, so size & 1 adds it back. A frame of 5 bytes advances by
    // 12 + 5 + 1 = 18; without the pad the walk would lose step at the first odd frame.
    at += 12 + size + (size & 1);
  }
  // Checks this walk itself before its offsets are used to judge the parser.
  ASSERT_EQ(offsets.size(), kFrames);

  ScriptedStream s(file, false);
  auto m = parse_dff(s.stream());
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->warnings.empty());
  // Fatal, as the loop indexes up to kFrames - 1. The checks inside the loop are fatal too, so one
  // shift in the offsets is reported once and not thousands of times.
  ASSERT_EQ(m->dst_frames.size(), kFrames);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(m->dst_frames[i].data_offset, offsets[i]) << i;
    ASSERT_EQ(m->dst_frames[i].size, 5u + i) << i;
  }
  const auto ops = s.ops();
  const auto reads = static_cast<std::size_t>(std::count(ops.begin(), ops.end(), STREAM_OP_READ));
  // 6,000 local chunks in about 4.5 MB: one read per 8 KiB and a few for the
  // other chunks, where a read per head would be 6,000 and more.
  EXPECT_LT(reads, file.size() / 8192 + 64) << file.size();
}

TEST(DffParse, ModelContents) {
  // The tag is placed inside the PROP chunk, not at the top level, so both the search there and
  // the recorded location are tested.
  const std::string tag = id3_title_tag("Song", 20);
  std::string diin = dff_chunk("DIIN", dff_chunk("DITI", dff_native_text("Title")) +
                                           dff_chunk("DIAR", dff_native_text("Artist")));
  const std::string file = dff_form(
      {dff_fver(), dff_prop(2822400, 2, "DSD ", "not compressed", dff_chunk("id3 ", tag)),
       dff_chunk("DSD ", std::string(4096, 'x')), diin, dff_chunk("COMT", "c")});
  ScriptedStream s(file, false);
  auto m = parse_dff(s.stream());
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->warnings.empty());
  ASSERT_TRUE(m->id3.has_value());
  // The id is kept in the lower case found in the file, not turned into "ID3 ".
  EXPECT_EQ(m->id3->id, "id3 ");
  EXPECT_EQ(m->id3_location, Id3Location::Prop);
  EXPECT_EQ(m->tag, tag);
  ASSERT_EQ(m->native.size(), 2u);
  EXPECT_EQ(*m->native_text("title"), "Title");
  EXPECT_EQ(*m->native_text("artist"), "Artist");
  // Only top-level chunks are counted: version, property, sound, DIIN and COMT. The tag inside
  // PROP and the texts inside DIIN are not among them.
  ASSERT_EQ(m->chunks.size(), 5u);
  EXPECT_EQ(m->chunks[2].id, "DSD ");
  // The stored size includes head and pad: COMT with one byte of data takes 12 + 1 + 1 = 14. The
  // last chunk must therefore end exactly where the file does.
  EXPECT_EQ(m->chunks[4].offset + m->chunks[4].stored_size(), file.size());

  // A DSTI whose entries match the frames passes; one that differs warns.
  std::string index;
  const std::string prop = dff_prop(2822400, 2, "DST ", "DST");
  // Parsed first without an index to learn where the frames lie. The index is later appended after
  // the sound, so it does not move the frames and the offsets stay right.
  const std::string with_dst = dff_form({dff_fver(), prop, dff_dst_sound(2)});
  ScriptedStream d(with_dst, false);
  auto dm = parse_dff(d.stream());
  ASSERT_TRUE(dm) << dm.error();
  ASSERT_EQ(dm->dst_frames.size(), 2u);
  // An index entry is 12 bytes, an 8-byte offset of the frame's data and a 4-byte size, both
  // big-endian and in frame order.
  for (const auto& f : dm->dst_frames) {
    bytes::append_u64be(index, f.data_offset);
    bytes::append_u32be(index, static_cast<std::uint32_t>(f.size));
  }
  EXPECT_TRUE(run_dff(dff_form({dff_fver(), prop, dff_dst_sound(2), dff_chunk("DSTI", index)})).warnings.empty());
  std::string wrong = index;
  // Byte 7 is the lowest byte of the first big-endian offset, so only that offset changes. The
  // index keeps its length, and the warning comes from the content alone.
  wrong[7] = static_cast<char>(wrong[7] + 1);
  EXPECT_EQ(run_dff(dff_form({dff_fver(), prop, dff_dst_sound(2), dff_chunk("DSTI", wrong)})).warnings,
            std::vector<std::string>{"DFF DST index/frame offsets mismatch retained read only"});
}

TEST(DffParse, ChunkCountBound) {
  // 65,536 empty chunks after the required ones fill the walk exactly; one
  // more is refused.
  auto file_with = [](std::size_t n) {
    // These three chunks count toward the bound as well, which is why the calls below subtract
    // from 65536.
    std::vector<std::string> chunks = {dff_fver(), dff_prop(), dff_chunk("DSD ", std::string(4096, 'x'))};
    for (std::size_t i = 0; i < n; ++i) chunks.push_back(dff_chunk("COMT", ""));
    return dff_form(chunks);
  };
  // 65533 added chunks and the three required make 65536, the largest count accepted. One more
  // makes 65537 and is refused. Each added chunk is just a 12-byte head, so the file stays under 1
  // MB.
  EXPECT_EQ(run_dff(file_with(65536 - 3)).error, "");
  EXPECT_EQ(run_dff(file_with(65536 - 2)).error, "DFF chunk count exceeds bounds");
}

TEST(DffParse, EncodeChunk) {
  // The size field says 3 and leaves out the pad, which brings the chunk to 12 + 3 + 1 = 16 bytes.
  // The literal is split after \x03 because a, b and c are hex digits, and its length is given
  // because it contains zeros.
  EXPECT_EQ(encode_dff_chunk("DITI", "abc"), std::string("DITI\0\0\0\0\0\0\0\x03" "abc\0", 16));
  // Empty data has an even length, so the chunk is the 12-byte head with no pad.
  EXPECT_EQ(encode_dff_chunk("ID3 ", ""), std::string("ID3 \0\0\0\0\0\0\0\0", 12));
}

}  // namespace
}  // namespace olnar::brelwick
