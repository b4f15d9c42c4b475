// The staged stream against a plain MemoryStream taking the same operations
// (random sequences over small streams, so piece boundaries are hit), its
// comparison with the base, base and target failures, a long run of small
// writes, and real writers run through it and replayed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/audiometa/model.h"
#include "platform/audiometa/read.h"
#include "platform/audiometa/span_replacer.h"
#include "platform/audiometa/staged_stream.h"
#include "platform/audiometa/stream.h"
#include "platform/audiometa/vorbis_comment.h"
#include "platform/audiometa/write.h"
#include "tests/platform/audiometa/ogg_pages.h"
#include "tests/platform/audiometa/staged_oracle.h"

namespace olnar::audiometa {
namespace {

using testing::StagedOp;
using testing::StagedPair;

// A small alphabet, so rewritten bytes often equal what they cover.
std::string random_text(std::mt19937_64& rng, std::uint64_t n) {
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>('a' + rng() % 3);
  return out;
}

StagedOp random_op(std::mt19937_64& rng, const std::string& current) {
  const std::uint64_t length = current.size();
  auto upto = [&](std::uint64_t n) { return rng() % (n + 1); };
  StagedOp op;
  switch (rng() % 9) {
    case 0:
    case 1:
      op.kind = StagedOp::Kind::Write;
      op.position = upto(length + 6);
      op.bytes = random_text(rng, upto(10));
      break;
    case 2:  // the bytes already there, as a writer that changed nothing
      op.kind = StagedOp::Kind::Write;
      op.position = upto(length);
      op.bytes = current.substr(op.position, upto(length - op.position));
      break;
    case 3:
      op.kind = StagedOp::Kind::SetLength;
      op.position = upto(length + 6);
      break;
    case 4:
    case 5:
      op.kind = StagedOp::Kind::Replace;
      // Now and then a span that does not lie within the stream.
      op.position = rng() % 12 == 0 ? length + 1 + upto(2) : upto(length);
      op.count = op.position > length || rng() % 12 == 0
                     ? length - std::min(op.position, length) + 1 + upto(2)
                     : upto(length - op.position);
      op.bytes = rng() % 4 == 0 && op.position <= length
                     ? current.substr(op.position, op.count)  // same bytes back
                     : random_text(rng, upto(8));
      break;
    default:
      op.kind = StagedOp::Kind::Read;
      op.position = upto(length + 4);
      op.count = upto(12);
      break;
  }
  return op;
}

TEST(StagedStream, AnswersAsAMemoryStreamTakingTheSameOperations) {
  int unchanged = 0;
  int changed = 0;
  for (std::uint64_t seed = 0; seed < 3000; ++seed) {
    std::mt19937_64 rng(seed);
    StagedPair pair(random_text(rng, rng() % 20));
    const int ops = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < ops; ++i) {
      const StagedOp op = random_op(rng, pair.expected());
      const std::string diff = pair.apply(op);
      ASSERT_EQ(diff, "") << "seed " << seed << ", operation " << i;
    }
    ASSERT_EQ(pair.finish(), "") << "seed " << seed;
    auto same = pair.staged().same_as_base();
    ++(*same ? unchanged : changed);
  }
  // Both answers of same_as_base were reached often enough to mean something.
  EXPECT_GT(unchanged, 100);
  EXPECT_GT(changed, 100);
}

// ---- same_as_base ----------------------------------------------------------

TEST(StagedStream, SameAsBaseComparesBytesNotChanges) {
  const std::string digits = "0123456789";
  struct Case {
    const char* name;
    std::string base;
    std::function<void(StagedStream&)> edit;
    bool same;
  };
  auto write = [](StagedStream& s, std::uint64_t at, std::string_view bytes) {
    ASSERT_TRUE(write_at(s, at, bytes));
  };
  auto replace = [](StagedStream& s, std::uint64_t at, std::uint64_t old, std::string_view bytes) {
    ASSERT_TRUE(s.spans().replace(at, old, bytes));
  };
  const std::vector<Case> cases = {
      {"nothing", digits, [](StagedStream&) {}, true},
      {"same bytes rewritten", digits, [&](StagedStream& s) { write(s, 3, "345"); }, true},
      {"whole span replaced by itself", digits, [&](StagedStream& s) { replace(s, 0, 10, digits); },
       true},
      {"grown, then shrunk back", digits,
       [&](StagedStream& s) {
         replace(s, 2, 1, "2AB");
         replace(s, 3, 2, "");
       },
       true},
      {"first byte deleted and put back", digits,
       [&](StagedStream& s) {
         replace(s, 0, 1, "");
         replace(s, 0, 0, "0");
       },
       true},
      // The base's bytes now stand one place earlier, and still read the same.
      {"shifted base bytes equal to the base", "aaaaaaaaaa",
       [&](StagedStream& s) {
         replace(s, 0, 1, "");
         write(s, 9, "a");
       },
       true},
      {"extended, then cut back", digits,
       [&](StagedStream& s) {
         ASSERT_TRUE(s.set_length(14));
         ASSERT_TRUE(s.set_length(10));
       },
       true},
      {"written past the end, then cut back", digits,
       [&](StagedStream& s) {
         write(s, 15, "x");
         ASSERT_TRUE(s.set_length(10));
       },
       true},
      {"one byte changed", digits, [&](StagedStream& s) { write(s, 5, "x"); }, false},
      {"one byte longer", digits, [](StagedStream& s) { ASSERT_TRUE(s.set_length(11)); }, false},
      {"one byte shorter", digits, [](StagedStream& s) { ASSERT_TRUE(s.set_length(9)); }, false},
      {"shifted base bytes", digits,
       [&](StagedStream& s) {
         replace(s, 0, 1, "");
         write(s, 9, "9");
       },
       false},
      {"zeros over zeros, moved", std::string(4, '\0') + "ab",
       [&](StagedStream& s) { replace(s, 0, 1, ""); }, false},
  };
  for (const Case& c : cases) {
    MemoryStream base(c.base, false);
    StagedStream staged(base);
    c.edit(staged);
    auto same = staged.same_as_base();
    ASSERT_TRUE(same) << c.name;
    EXPECT_EQ(*same, c.same) << c.name;
  }
}

// Only what the changes cover is compared: the base's own bytes in place
// are not read again, and a write of the bytes already there kept nothing.
TEST(StagedStream, SameAsBaseReadsOnlyWhatChanged) {
  const std::string file(1 << 20, 'q');
  MemoryStream base(file, false);
  StagedStream staged(base);
  ASSERT_TRUE(write_at(staged, 500000, "qqqq"));
  ASSERT_TRUE(staged.spans().replace(1000, 2, "qq"));
  const std::uint64_t before = base.bytes_read();
  auto same = staged.same_as_base();
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same);
  EXPECT_EQ(base.bytes_read() - before, 2u);
  EXPECT_EQ(staged.changes().size(), 1u);
}

// ---- refusals and limits ---------------------------------------------------

TEST(StagedStream, SpansOutsideTheStreamAndOverflowingEndsAreRefusedAndChangeNothing) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t offset, old_length;
    std::string bytes;
    std::string_view text;
  } cases[] = {
      {11, 0, "x", kSpanPastEndText},  {10, 1, "x", kSpanPastEndText},
      {0, 11, "x", kSpanPastEndText},  {kMax, 2, "x", kSpanPastEndText},
      {2, kMax, "", kSpanPastEndText}, {kMax, kMax, "", kSpanPastEndText},
  };
  for (const auto& c : cases) {
    MemoryStream base("0123456789", false);
    StagedStream staged(base);
    ASSERT_TRUE(write_at(staged, 2, "ab"));
    auto r = staged.spans().replace(c.offset, c.old_length, c.bytes);
    ASSERT_FALSE(r) << c.offset << "+" << c.old_length;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(staged.changes().size(), 1u);
    EXPECT_EQ(read_up_to(staged, 0, 100), "01ab456789");
  }

  // A write whose end does not fit in 64 bits.
  MemoryStream base("0123456789", false);
  StagedStream staged(base);
  ASSERT_TRUE(staged.seek(kMax - 1));
  auto w = staged.write("abcd", 4);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, kStagedTooLargeText);
  EXPECT_TRUE(staged.changes().empty());
  EXPECT_EQ(staged.length(), 10u);

  // Far past the end is no refusal: the gap reads as zeros without being
  // held in memory.
  constexpr std::uint64_t kFar = std::uint64_t{1} << 40;
  ASSERT_TRUE(write_at(staged, kFar, "z"));
  EXPECT_EQ(staged.length(), kFar + 1);
  EXPECT_EQ(read_up_to(staged, kFar - 2, 10), std::string("\0\0z", 3));
  EXPECT_EQ(read_up_to(staged, 8, 4), std::string("89\0\0", 4));
  ASSERT_TRUE(staged.seek(kFar + 5));
  char buffer[4];
  EXPECT_EQ(staged.read(buffer, 4), 0u);
}

// ---- failures of the base and of the target --------------------------------

// A base that fails reads touching [fail_from, ...), and whose length may
// claim more bytes than it has.
class BrokenBase final : public Stream {
 public:
  BrokenBase(std::string bytes, std::uint64_t fail_from, std::uint64_t claimed_length)
      : inner_(std::move(bytes), false), fail_from_(fail_from), claimed_(claimed_length) {}
  bool fail_length = false;

  StreamResult<std::uint64_t> read(void* buffer, std::uint64_t n) override {
    if (n > 0 && pos_ + n > fail_from_) return std::unexpected(StreamFailure{kReadText});
    (void)inner_.seek(pos_);
    auto got = inner_.read(buffer, n);
    if (got) pos_ += *got;
    return got;
  }
  StreamResult<std::uint64_t> seek(std::uint64_t position) override { return pos_ = position; }
  StreamResult<std::uint64_t> length() override {
    if (fail_length) return std::unexpected(StreamFailure{kLengthText});
    return claimed_;
  }
  StreamResult<void> write(const void*, std::uint64_t) override { std::abort(); }
  StreamResult<void> set_length(std::uint64_t) override { std::abort(); }
  StreamResult<void> flush() override { std::abort(); }

  static constexpr const char* kReadText = "Input/output error (os error 5)";
  static constexpr const char* kLengthText = "Bad file descriptor (os error 9)";

 private:
  MemoryStream inner_;
  std::uint64_t pos_ = 0;
  std::uint64_t fail_from_;
  std::uint64_t claimed_;
};

TEST(StagedStream, BaseFailuresSurfaceWithTheBasesOwnText) {
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  const std::string digits = "0123456789";
  {
    // A read that reaches the failing part fails with the base's text and
    // without end_of_stream. A write over that part reads it first, to keep
    // only what differs: it fails the same way and changes nothing. Bytes
    // written past the end read without the base.
    BrokenBase base(digits, 6, 10);
    StagedStream staged(base);
    EXPECT_EQ(read_at(staged, 0, 6), "012345");
    auto r = read_at(staged, 4, 4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, BrokenBase::kReadText);
    EXPECT_FALSE(r.error().end_of_stream);
    auto w = write_at(staged, 6, "abcd");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, BrokenBase::kReadText);
    EXPECT_TRUE(staged.changes().empty());
    ASSERT_TRUE(write_at(staged, 12, "xy"));
    EXPECT_EQ(read_at(staged, 10, 4), std::string("\0\0xy", 4));
    EXPECT_EQ(staged.length(), 14u);
  }
  {
    // A base holding fewer bytes than its length says: end_of_stream.
    BrokenBase base(digits, kNever, 20);
    StagedStream staged(base);
    auto r = read_at(staged, 8, 4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kFillWholeBufferText);
    EXPECT_TRUE(r.error().end_of_stream);
  }
  {
    // A failing length fails every operation that needs it, with its text,
    // and no change is recorded.
    BrokenBase base(digits, kNever, 10);
    base.fail_length = true;
    StagedStream staged(base);
    EXPECT_TRUE(staged.seek(3));
    EXPECT_EQ(staged.length().error().message, BrokenBase::kLengthText);
    EXPECT_EQ(staged.write("x", 1).error().message, BrokenBase::kLengthText);
    EXPECT_EQ(staged.set_length(2).error().message, BrokenBase::kLengthText);
    EXPECT_EQ(staged.spans().replace(0, 1, "x").error(), BrokenBase::kLengthText);
    char c;
    EXPECT_EQ(staged.read(&c, 1).error().message, BrokenBase::kLengthText);
    EXPECT_TRUE(staged.changes().empty());
    // Once the base answers, the stream works.
    base.fail_length = false;
    EXPECT_EQ(read_at(staged, 0, 10), digits);
  }
}

// A target whose k-th change (counting writes, length changes and span
// replacements together) fails.
class FailingTarget final : public Stream, public SpanReplacer {
 public:
  FailingTarget(std::string bytes, int fail_at)
      : inner_(std::move(bytes)), spans_(inner_), fail_at_(fail_at) {}
  const std::string& bytes() const { return inner_.bytes(); }
  int calls() const { return calls_; }

  StreamResult<std::uint64_t> read(void* buffer, std::uint64_t n) override {
    return inner_.read(buffer, n);
  }
  StreamResult<std::uint64_t> seek(std::uint64_t position) override {
    return inner_.seek(position);
  }
  StreamResult<std::uint64_t> length() override { return inner_.length(); }
  StreamResult<void> write(const void* bytes, std::uint64_t n) override {
    if (fails()) return std::unexpected(StreamFailure{"No space left on device (os error 28)"});
    return inner_.write(bytes, n);
  }
  StreamResult<void> set_length(std::uint64_t length) override {
    if (fails()) return std::unexpected(StreamFailure{"File too large (os error 27)"});
    return inner_.set_length(length);
  }
  StreamResult<void> flush() override { return inner_.flush(); }
  Result<void> replace(std::uint64_t offset, std::uint64_t old_length,
                       std::string_view bytes) override {
    if (fails()) return fail("moving the rest of the file failed");
    return spans_.replace(offset, old_length, bytes);
  }

 private:
  bool fails() { return calls_++ == fail_at_; }

  MemoryStream inner_;
  MemorySpanReplacer spans_;
  int fail_at_;
  int calls_ = 0;
};

TEST(StagedStream, ReplayStopsAtTheTargetsFirstFailureWithItsText) {
  const std::string base_bytes = "0123456789";
  // Each change, and the content after it.
  const std::vector<std::function<void(Stream&, SpanReplacer&)>> edits = {
      [](Stream& s, SpanReplacer&) { ASSERT_TRUE(write_at(s, 8, "abcd")); },
      [](Stream&, SpanReplacer& r) { ASSERT_TRUE(r.replace(1, 2, "XYZW")); },
      [](Stream& s, SpanReplacer&) { ASSERT_TRUE(s.set_length(9)); },
      [](Stream& s, SpanReplacer&) { ASSERT_TRUE(write_at(s, 0, "!")); },
  };
  const char* texts[] = {"No space left on device (os error 28)",
                         "moving the rest of the file failed", "File too large (os error 27)",
                         "No space left on device (os error 28)"};
  MemoryStream base(base_bytes, false);
  StagedStream staged(base);
  for (const auto& edit : edits) edit(staged, staged.spans());
  ASSERT_EQ(staged.changes().size(), edits.size());

  for (int fail_at = 0; fail_at <= static_cast<int>(edits.size()); ++fail_at) {
    MemoryStream expected(base_bytes);
    MemorySpanReplacer expected_spans(expected);
    for (int i = 0; i < fail_at && i < static_cast<int>(edits.size()); ++i)
      edits[static_cast<std::size_t>(i)](expected, expected_spans);

    FailingTarget target(base_bytes, fail_at);
    auto r = staged.replay(target, target);
    if (fail_at == static_cast<int>(edits.size())) {
      EXPECT_TRUE(r);
      EXPECT_EQ(target.calls(), fail_at);
    } else {
      ASSERT_FALSE(r) << fail_at;
      EXPECT_EQ(r.error(), texts[fail_at]);
      EXPECT_EQ(target.calls(), fail_at + 1) << "nothing is tried after the failure";
    }
    EXPECT_EQ(target.bytes(), expected.bytes()) << fail_at;
  }
}

// ---- a long run of small writes --------------------------------------------

// Page renumbering over a long file: tens of thousands of small writes at
// scattered places of a large base. A table that costs a pass over all its
// pieces per write would take minutes here; the change log and the pieces
// share each write's bytes.
TEST(StagedStream, ManySmallWritesOverALargeBase) {
  const std::string file = [] {
    std::string f(std::size_t{8} << 20, '\0');
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<char>(i * 131 % 251);
    return f;
  }();
  MemoryStream base(file, false);
  StagedStream staged(base);
  MemoryStream oracle(file);
  constexpr std::uint64_t kWrites = 50000;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < kWrites; ++i) {
    const std::uint64_t at = i * 7919 * 167 % (file.size() - 8);
    const std::string bytes = std::to_string(i % 10000);
    ASSERT_TRUE(write_at(staged, at, bytes));
    ASSERT_TRUE(write_at(oracle, at, bytes));
  }
  ASSERT_TRUE(staged.spans().replace(12, 3, std::string(1 << 20, 'p')));
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf(
      "%llu writes and a replacement: %lld ms\n", static_cast<unsigned long long>(kWrites),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(staged.changes().back().bytes.use_count(), 2);
  MemorySpanReplacer oracle_spans(oracle);
  ASSERT_TRUE(oracle_spans.replace(12, 3, std::string(1 << 20, 'p')));

  EXPECT_EQ(read_up_to(staged, 0, oracle.bytes().size() + 1), oracle.bytes());
  EXPECT_FALSE(*staged.same_as_base());
  MemoryStream target(file);
  MemorySpanReplacer target_spans(target);
  ASSERT_TRUE(staged.replay(target, target_spans));
  EXPECT_TRUE(target.bytes() == oracle.bytes());
}

// ---- real writers ----------------------------------------------------------

// Runs the same saves on a MemoryStream and on a StagedStream over the same
// bytes: after every save the two hold the same bytes, and a replay of the
// staged changes onto a copy gives them too.
class StagedSaves {
 public:
  explicit StagedSaves(const std::string& file)
      : file_(file), memory_(file), memory_spans_(memory_), base_(file, false), staged_(base_) {}

  template <typename Save>
  void save(const Save& save_with) {
    auto a = save_with(memory_, memory_spans_);
    auto b = save_with(staged_, staged_.spans());
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
    ASSERT_TRUE(read_up_to(staged_, 0, memory_.bytes().size() + 1) == memory_.bytes());
  }

  void check_replay() {
    MemoryStream copy(file_);
    MemorySpanReplacer copy_spans(copy);
    ASSERT_TRUE(staged_.replay(copy, copy_spans));
    EXPECT_TRUE(copy.bytes() == memory_.bytes());
    auto same = staged_.same_as_base();
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, memory_.bytes() == file_);
  }

  StagedStream& staged() { return staged_; }
  const std::string& edited() const { return memory_.bytes(); }

 private:
  std::string file_;
  MemoryStream memory_;
  MemorySpanReplacer memory_spans_;
  MemoryStream base_;
  StagedStream staged_;
};

GenericTag titled(TagKind kind, const std::string& title) {
  GenericTag t(kind);
  EXPECT_TRUE(t.insert_text(GenericKey::TrackTitle, title));
  return t;
}

TEST(StagedStream, MpegTagSavesMatchTheMemoryStreamAndReplay) {
  const std::string audio = std::string("\xFF\xFB\x90\x00", 4) + std::string(3000, 'a');
  StagedSaves saves(audio);
  auto tag_save = [](const GenericTag& tag) {
    return
        [&tag](Stream& s, SpanReplacer& spans) { return save_tag(s, spans, FileKind::Mpeg, tag); };
  };
  const GenericTag v2 = titled(TagKind::Id3v2, "First");
  const GenericTag v2_long = titled(TagKind::Id3v2, std::string(2000, 'u'));
  const GenericTag v1 = titled(TagKind::Id3v1, "Tail");
  const GenericTag ape = titled(TagKind::Ape, "ApeT");
  saves.save(tag_save(v2));       // a new leading tag
  saves.save(tag_save(v1));       // a new closing tag
  saves.save(tag_save(ape));      // before the closing tag
  saves.save(tag_save(v2_long));  // the leading tag grows past its padding

  // Read back through the staged stream, as the checks of an edit will.
  auto media = read_tagged_file(saves.staged(), FileKind::Mpeg);
  ASSERT_TRUE(media) << media.error().message;
  ASSERT_TRUE(media->tag(TagKind::Id3v2) && media->tag(TagKind::Id3v1) && media->tag(TagKind::Ape));
  EXPECT_EQ(media->tag(TagKind::Id3v2)->first_text(GenericKey::TrackTitle), std::string(2000, 'u'));
  EXPECT_EQ(media->tag(TagKind::Id3v1)->first_text(GenericKey::TrackTitle), "Tail");
  EXPECT_EQ(media->tag(TagKind::Ape)->first_text(GenericKey::TrackTitle), "ApeT");
  saves.check_replay();

  // Every tag removed again: the bytes are the base's, whatever was done.
  for (TagKind kind : {TagKind::Id3v2, TagKind::Ape, TagKind::Id3v1}) {
    const GenericTag empty(kind);
    saves.save(tag_save(empty));
  }
  EXPECT_TRUE(saves.edited() == audio);
  saves.check_replay();
}

// An Ogg stream of tiny pages: a comment packet that needs more pages
// renumbers every later page (written back a window at a time, each write
// covering many pieces of the table), and one that shrinks back renumbers
// them again.
TEST(StagedStream, OggCommentSavesRenumberingManyPagesMatchAndReplay) {
  VorbisComments vc;
  vc.vendor = "v";
  const std::string ident = std::string("\x01vorbis", 7) + std::string(23, '\0');
  const std::string comment =
      std::string("\x03vorbis", 7) + render_vorbis_comment_block(vc) + '\x01';
  const std::string setup = std::string("\x05vorbis", 7) + std::string(40, 's');
  std::string file = ogg_page(0, 2, {ident}) + ogg_page(1, 0, {comment, setup});
  std::uint32_t sequence = 2;
  while (file.size() < (std::size_t{1} << 20)) {
    file += ogg_page(sequence, 0,
                     {std::string(1 + sequence % 3, static_cast<char>('a' + sequence % 26))});
    ++sequence;
  }
  file += ogg_page(sequence, 4, {"end"});
  StagedSaves saves(file);

  auto comments = read_vorbis_comments(saves.staged(), FileKind::Vorbis);
  ASSERT_TRUE(comments);
  auto save = [&](Stream& s, SpanReplacer& spans) {
    return save_vorbis_comments(s, spans, FileKind::Vorbis, *comments);
  };
  for (int i = 0; i < 40; ++i) comments->push("BIG", std::string(4000, 'x'));
  saves.save(save);
  auto again = read_vorbis_comments(saves.staged(), FileKind::Vorbis);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->comments, comments->comments);
  saves.check_replay();

  comments->comments.resize(comments->comments.size() - 40);
  saves.save(save);
  saves.check_replay();
}

}  // namespace
}  // namespace olnar::audiometa
