#include <gtest/gtest.h>

#include <string>

#include "platform/audiometa/frame_sync.h"
#include "platform/audiometa/read.h"
#include "tests/platform/audiometa/media_tools.h"

namespace olnar::audiometa {
namespace {

using testing::have_tool;
using testing::run;
using testing::shell_quote;

std::optional<MediaFileType> probe(const std::string& bytes) {
  MemoryStream s(bytes, false);
  auto r = probe_file_type(s);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::nullopt;
}

std::string id3v2_tag(std::uint32_t body) {
  std::string t("ID3\x04\x00\x00", 6);
  t += static_cast<char>((body >> 21) & 0x7F);
  t += static_cast<char>((body >> 14) & 0x7F);
  t += static_cast<char>((body >> 7) & 0x7F);
  t += static_cast<char>(body & 0x7F);
  return t + std::string(body, '\0');
}

std::string ogg_first_page(std::string_view packet) {
  std::string p("OggS\0\x02", 6);
  p += std::string(20, '\0');  // granule, serial, sequence, CRC
  p += '\x01';
  p += static_cast<char>(packet.size());
  return p + std::string(packet);
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, no padding: 417-byte frames.
const std::string kMpegHeader("\xFF\xFB\x90\x00", 4);
std::string mpeg_frames(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kMpegHeader + std::string(413, '\x55');
  return out;
}
const std::string kAdtsHeader("\xFF\xF1\x50\x80\x02\x1F\xFC", 7);

TEST(Probe, FixedSignatures) {
  const std::pair<std::string, std::optional<FileKind>> cases[] = {
      {"fLaC" + std::string(40, '\0'), FileKind::Flac},
      {id3v2_tag(100) + "fLaC" + std::string(40, '\0'), FileKind::Flac},
      {id3v2_tag(0) + id3v2_tag(5) + "fLaC", FileKind::Flac},
      {ogg_first_page(std::string("\x01vorbis", 7) + std::string(23, '\0')), FileKind::Vorbis},
      {ogg_first_page("OpusHead" + std::string(11, '\0')), FileKind::Opus},
      {ogg_first_page("Speex   " + std::string(72, '\0')), FileKind::Speex},
      {ogg_first_page("\x7f" "FLAC" + std::string(40, '\0')), std::nullopt},
      {std::string("OggS\0\x02", 6), std::nullopt},
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), FileKind::Wav},
      {std::string("RIFF\x24\0\0\0AVI LIST", 16), std::nullopt},
      {std::string("FORM\0\0\0\x20" "AIFFCOMM", 16), FileKind::Aiff},
      {std::string("FORM\0\0\0\x20" "AIFCFVER", 16), FileKind::Aiff},
      {"MAC \x96\x0f" + std::string(20, '\0'), FileKind::Ape},
      {"MPCK" + std::string(20, '\0'), FileKind::Mpc},
      {"MP+\x07" + std::string(20, '\0'), FileKind::Mpc},
      {"wvpk" + std::string(28, '\0'), FileKind::WavPack},
      {std::string("\0\0\0\x20" "ftypM4A ", 12), FileKind::Mp4},
      {std::string("\0\0\0\x20" "ftyp", 8), FileKind::Mp4},
      {"", std::nullopt},
      {"fLa", std::nullopt},
      {std::string(4000, '\0'), std::nullopt},
  };
  for (const auto& [bytes, kind] : cases) {
    auto got = probe(bytes);
    if (kind) {
      ASSERT_TRUE(got) << testing::shell_quote(bytes.substr(0, 16));
      EXPECT_EQ(got->kind, *kind);
    } else {
      EXPECT_FALSE(got) << file_type_name(*got);
    }
  }
}

// Containers whose tags are not read here: a frame sync in their payload
// must not type them, or an edit would put an ID3v2 tag in front of them.
TEST(Probe, UnreadContainersAreNotTypedByTheirPayload) {
  const std::string adts = kAdtsHeader + std::string(9, '\0');
  const std::string mpeg = mpeg_frames(3);
  const std::string signatures[] = {
      std::string("\x1A\x45\xDF\xA3", 4),  // Matroska, WebM
      ".snd",
      "dns.",
      std::string("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 16),  // Wave64
      "nut/multimedia container",
      ".SoX",
      "XoS.",
      ogg_first_page("\x7f" "FLAC\x01"),
      ogg_first_page("\x80theora"),
      ogg_first_page("fishead"),
  };
  for (const std::string& sig : signatures) {
    for (const std::string& payload : {adts, mpeg}) {
      // The payload alone is typed: it is the sync that must be ignored.
      ASSERT_TRUE(probe(payload));
      for (const std::string& lead : {std::string(), id3v2_tag(100)}) {
        auto got = probe(lead + sig + payload);
        EXPECT_FALSE(got) << shell_quote(sig) << " after " << lead.size() << ": "
                          << file_type_name(*got);
      }
    }
  }
  // Wave64 is told by its whole GUID, not "riff" alone; and such bytes in
  // the audio of an MPEG or ADTS stream change nothing.
  auto riff = probe("riff" + std::string(12, 'x') + mpeg);
  ASSERT_TRUE(riff);
  EXPECT_EQ(riff->kind, FileKind::Mpeg);
  for (const std::string& sig : signatures) {
    std::string in_audio = mpeg;
    in_audio.replace(4, sig.size(), sig);
    auto got = probe(in_audio);
    ASSERT_TRUE(got) << shell_quote(sig);
    EXPECT_EQ(got->kind, FileKind::Mpeg);
    auto aac = probe(adts + sig);
    ASSERT_TRUE(aac) << shell_quote(sig);
    EXPECT_EQ(aac->kind, FileKind::Aac);
  }
}

TEST(Probe, FrameSyncWithinTheJunkBound) {
  for (std::size_t junk : {0u, 1u, 500u, 1024u, 1025u, 3000u}) {
    const bool in_bound = junk <= 1024;
    auto mp3 = probe(std::string(junk, 'j') + mpeg_frames(3));
    EXPECT_EQ(mp3.has_value(), in_bound) << junk;
    if (mp3) { EXPECT_EQ(mp3->kind, FileKind::Mpeg); }
    auto aac = probe(std::string(junk, '\0') + kAdtsHeader + std::string(9, '\0'));
    EXPECT_EQ(aac.has_value(), in_bound) << junk;
    if (aac) { EXPECT_EQ(aac->kind, FileKind::Aac); }
  }
  // The junk is counted after a leading ID3v2 tag, not from the file start.
  auto tagged = probe(id3v2_tag(5000) + std::string(1000, 'j') + mpeg_frames(2));
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->kind, FileKind::Mpeg);
}

TEST(Probe, AnMpegHeaderNeedsAConsistentNextHeader) {
  // One header followed by nothing like a header.
  EXPECT_FALSE(probe(kMpegHeader + std::string(2000, '\0')));
  // Next header of another sample rate (48 kHz).
  std::string other = mpeg_frames(1) + std::string("\xFF\xFB\x94\x00", 4) + std::string(500, '\0');
  EXPECT_FALSE(probe(other));
  // A false sync in the junk is passed over for the real stream after it.
  auto r = probe(std::string("\xFF\xFB\x90\x00", 4) + std::string(20, 'j') + mpeg_frames(2));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, FileKind::Mpeg);
}

// An ID3v1 tag whose album field holds `bytes` at its start.
std::string id3v1_with(std::string_view bytes) {
  std::string t = "TAG" + std::string(125, '\0');
  t.replace(63, bytes.size(), bytes);
  return t;
}

// An APEv2 header or footer (version 2000, one item unless told) that
// claims `size`.
std::string ape_frame(std::uint32_t size, std::uint32_t flags, std::uint32_t count = 1,
                      std::uint32_t version = 2000) {
  std::string f = "APETAGEX";
  for (std::uint32_t v : {version, size, count, flags})
    for (int b = 0; b < 4; ++b) f += static_cast<char>((v >> (8 * b)) & 0xFF);
  return f + std::string(8, '\0');
}
constexpr std::uint32_t kHasHeader = 1u << 31;

// An APEv2 tag (header, one item holding `value`, footer).
std::string apev2_with(std::string_view value, bool with_header = true) {
  std::string item(8, '\0');
  item[0] = static_cast<char>(value.size());
  item += "Comment";
  item += '\0';
  item += value;
  const auto size = static_cast<std::uint32_t>(item.size() + 32);
  const std::uint32_t flags = with_header ? kHasHeader : 0;
  return (with_header ? ape_frame(size, flags | 1u << 29) : "") + item + ape_frame(size, flags);
}

// apev2_with(kMpegHeader) whose footer claims `extra` more bytes than the
// tag holds, its header flag kept or cleared; the header stays where the
// tag starts, so it is missing where the footer claims it (unless extra is
// 0).
std::string damaged_apev2(std::uint32_t extra, bool header_flag = true) {
  std::string tag = apev2_with(kMpegHeader);
  const std::uint32_t size = static_cast<std::uint32_t>(tag.size() - 32) + extra;
  tag.replace(tag.size() - 32, 32, ape_frame(size, header_flag ? kHasHeader : 0));
  return tag;
}

// A sync is confirmed only by headers in the audio: a header hidden in the
// tags that close the file (which edits rewrite) must not make a file MPEG
// or AAC, or an edit of those tags would change what the file is.
TEST(Probe, FrameSyncStopsAtTheClosingTags) {
  // One frame whose next header would start right after it.
  const std::string one = mpeg_frames(1);
  const std::pair<std::string, std::optional<FileKind>> cases[] = {
      // Real files: the frames stand before the tags.
      {mpeg_frames(2) + id3v1_with(""), FileKind::Mpeg},
      {mpeg_frames(2) + apev2_with("x"), FileKind::Mpeg},
      {mpeg_frames(2) + apev2_with("x") + id3v1_with(""), FileKind::Mpeg},
      {kAdtsHeader + std::string(9, '\0') + id3v1_with(""), FileKind::Aac},
      // The only confirming header lies in an ID3v1 tag (its album field,
      // 63 bytes in).
      {one.substr(0, 417 - 63) + id3v1_with(kMpegHeader), std::nullopt},
      // ... in an APEv2 item (48 bytes into the tag), with and without an
      // ID3v1 tag after it.
      {one.substr(0, 417 - 48) + apev2_with(kMpegHeader), std::nullopt},
      {one.substr(0, 417 - 48) + apev2_with(kMpegHeader) + id3v1_with(""), std::nullopt},
      // ... in a tag without a header, whose items start the tail.
      {one.substr(0, 417 - 16) + apev2_with(kMpegHeader, false), std::nullopt},
      // An ADTS header in an ID3v1 tag.
      {std::string(100, '\0') + id3v1_with(kAdtsHeader), std::nullopt},
      // Damaged APEv2 footers, which the lenient reader refuses (so no edit
      // rewrites them): one claiming more bytes than the file holds, one
      // whose header would start before the file, one whose header is
      // missing (twice: audio before its claimed items, then an ADTS header
      // among them). Only the footer's own bytes close the file.
      {kAdtsHeader + std::string(9, '\0') + ape_frame(2000, 0), FileKind::Aac},
      {kAdtsHeader + std::string(9, '\0') + std::string(15, 'i') + ape_frame(47, kHasHeader),
       FileKind::Aac},
      {std::string(40, '\0') + kAdtsHeader + std::string(13, '\0') + std::string(15, 'i') +
           ape_frame(47, kHasHeader),
       FileKind::Aac},
      {std::string(40, '\0') + kAdtsHeader + std::string(15, 'i') + ape_frame(54, kHasHeader),
       FileKind::Aac},
      // MPEG frames and a tag whose footer claims that the tag starts 60
      // bytes into the audio (a header promised, none there; with and
      // without an ID3v1 tag after it), that its header starts 10 bytes
      // before the audio, or that the whole tag does.
      {mpeg_frames(3) + damaged_apev2(3 * 417 - 60), FileKind::Mpeg},
      {mpeg_frames(3) + damaged_apev2(3 * 417 - 60) + id3v1_with(""), FileKind::Mpeg},
      {mpeg_frames(3) + damaged_apev2(3 * 417 + 10), FileKind::Mpeg},
      {mpeg_frames(3) + damaged_apev2(3 * 417 + 100), FileKind::Mpeg},
      // A footer that promises no header is trusted where its items fill
      // the bytes it claims: the confirming frame header among its items
      // stays a tag byte.
      {one.substr(0, 417 - 48) + damaged_apev2(0, false), std::nullopt},
      // ... and only there, for its footer alone vouches for its claim: the
      // same footer claiming that its items start 92 bytes into the audio
      // (with and without an ID3v1 tag after it) or 68 bytes before it; a
      // version 1000 footer (no header, whatever its flags) claiming that
      // they start 60 bytes into the audio; and a footer of the right size
      // (after one 20-byte item) that counts two items, which leaves the
      // confirming header to the audio.
      {mpeg_frames(3) + damaged_apev2(3 * 417 - 60, false), FileKind::Mpeg},
      {mpeg_frames(3) + damaged_apev2(3 * 417 - 60, false) + id3v1_with(""), FileKind::Mpeg},
      {mpeg_frames(3) + damaged_apev2(3 * 417 + 100, false), FileKind::Mpeg},
      {mpeg_frames(3) + ape_frame(3 * 417 - 60 + 32, kHasHeader, 1, 1000), FileKind::Mpeg},
      {one.substr(0, 417 - 16) + apev2_with(kMpegHeader, false).substr(0, 20) +
           ape_frame(20 + 32, 0, 2),
       FileKind::Mpeg},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // An edit may put a leading ID3v2 tag in or change its size: what the
    // file is must not change with it.
    for (const std::string& lead : {std::string(), id3v2_tag(10), id3v2_tag(3000)}) {
      auto got = probe(lead + cases[i].first);
      if (cases[i].second) {
        EXPECT_TRUE(got && got->kind == *cases[i].second)
            << i << " after " << lead.size() << ": " << (got ? file_type_name(*got) : "nothing");
      } else {
        EXPECT_FALSE(got) << i << " after " << lead.size() << ": " << file_type_name(*got);
      }
    }
  }
}

TEST(Probe, ReadsOnlyTheLeadingBytes) {
  // A large file of zeros: the probe must not scan it.
  MemoryStream s(std::string(8 << 20, '\0'), false);
  auto r = probe_file_type(s);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_LT(s.bytes_read(), 4096u);
}

class FailingStream : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  StreamResult<std::uint64_t> read(void*, std::uint64_t) override {
    return std::unexpected(StreamFailure{"Caller stream operation failed or was cancelled"});
  }
};

TEST(Probe, StreamFailuresPassThroughUnchanged) {
  FailingStream s(std::string("fLaC"), false);
  auto r = probe_file_type(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Caller stream operation failed or was cancelled");
  EXPECT_FALSE(r.error().end_of_stream);
}

TEST(FrameHeaders, LengthsOfCommonFrames) {
  // Frame lengths by the standard formulas, worked by hand.
  EXPECT_EQ(mpeg_frame_length(std::string("\xFF\xFB\x90\x00", 4)), 417u);   // 144*128000/44100
  EXPECT_EQ(mpeg_frame_length(std::string("\xFF\xFB\x92\x00", 4)), 418u);   // padded
  EXPECT_EQ(mpeg_frame_length(std::string("\xFF\xF3\x90\x00", 4)), 261u);   // v2 L3 80k 22.05k: 72*80000/22050
  EXPECT_EQ(mpeg_frame_length(std::string("\xFF\xFF\x90\x00", 4)), 312u);   // v1 L1 288k 44.1k: (12*288000/44100)*4
  EXPECT_FALSE(mpeg_frame_length(std::string("\xFF\xFB\xF0\x00", 4)));      // bitrate 15
  EXPECT_FALSE(mpeg_frame_length(std::string("\xFF\xFB\x00\x00", 4)));      // free format
  EXPECT_FALSE(mpeg_frame_length(std::string("\xFF\xEB\x90\x00", 4)));      // reserved version
  EXPECT_FALSE(mpeg_frame_length(std::string("\xFF\xF9\x90\x00", 4)));      // reserved layer
  EXPECT_FALSE(mpeg_frame_length(std::string("\xFF\xFB\x9C\x00", 4)));      // reserved rate
  EXPECT_TRUE(is_adts_header(kAdtsHeader));
  EXPECT_FALSE(is_adts_header(std::string("\xFF\xF1\x74\x80\x02\x1F\xFC", 7)));  // rate 13
}

// Files made by ffmpeg and the reference encoders are typed as their tools say.
class ProbeRealFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = testing::make_temp_dir("probe"); }
  static void TearDownTestSuite() { (void)os::remove_tree(dir_); }
  static std::string dir_;
};
std::string ProbeRealFiles::dir_;

TEST_F(ProbeRealFiles, EncodersOutputs) {
  if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::pair<std::string, FileKind> cases[] = {
      {"-c:a libmp3lame x.mp3", FileKind::Mpeg},
      {"-c:a aac -f adts x.aac", FileKind::Aac},
      {"x.wav", FileKind::Wav},
      {"x.aiff", FileKind::Aiff},
      {"x.flac", FileKind::Flac},
      {"-c:a libvorbis x.ogg", FileKind::Vorbis},
      {"-c:a libopus x.opus", FileKind::Opus},
      {"-c:a aac x.m4a", FileKind::Mp4},
      {"-c:a libmp3lame -metadata title=T -id3v2_version 3 y.mp3", FileKind::Mpeg},
  };
  for (const auto& [args, kind] : cases) {
    const std::string out = args.substr(args.rfind(' ') + 1);
    const std::string path = dir_ + "/" + out;
    const std::string cmd = "cd " + shell_quote(dir_) + " && ffmpeg -v error -y " +
                            testing::sine_input() + " " + args + " 2>/dev/null";
    if (!run(cmd)) {
      ADD_FAILURE() << "ffmpeg could not make " << out;
      continue;
    }
    auto got = probe(testing::file_bytes(path));
    ASSERT_TRUE(got) << out;
    EXPECT_EQ(got->kind, kind) << out;
  }
  if (have_tool("speexenc")) {
    ASSERT_TRUE(run("cd " + shell_quote(dir_) + " && speexenc --quiet x.wav x.spx"));
    auto got = probe(testing::file_bytes(dir_ + "/x.spx"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, FileKind::Speex);
  }
}

}  // namespace
}  // namespace olnar::audiometa
