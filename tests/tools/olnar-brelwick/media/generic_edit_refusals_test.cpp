// Documents the generic path refuses, on real files: each refusal is answered
// with its message and leaves the file as it was, without a single write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media/edit_matrix_support.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tools/olnar-brelwick/src/automation/structured.h"

namespace olnar::brelwick {
namespace {

using testing::AnswerLog;
using testing::error_json;
using testing::new_picture_json;
using testing::png_of_size;
using testing::run_edit;
using testing::ScriptedStream;

// Joins n copies with commas between them and none at either end, so the result fits straight
// between brackets: repeat("\"a\"", 3) gives "a","a","a", and n of 0 gives an empty string.
std::string repeat(const std::string& item, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out;
}

// Each case pairs a container with one document and the exact message expected. Several documents
// sit one step past a limit, such as 65 pictures, 65 values, 129 custom names or a title of 65537
// bytes, so moving a limit means changing the matching case here.
TEST(GenericEditRefusals, EveryMessageLeavesTheFileUntouched) {
  const std::string& mp3 = testing::edit_fixture_bytes("mp3_v23_v1");
  const std::string& flac = testing::edit_fixture_bytes("flac_no_padding");
  // The fixtures come back empty when the tool that makes them is absent, so the test skips rather
  // than compare refusals on empty files.
  if (mp3.empty() || flac.empty()) GTEST_SKIP() << "a media tool is missing";
  // Taken from the parser itself instead of being spelled out, so the first case checks that the
  // edit path passes the parser's own text through. The document breaks off after the colon, which
  // makes error() valid to read here.
  const std::string parse_error =
      automation::parse_edit_document("{\"title\":", automation::MAX_EDIT_DOCUMENT_BYTES)
          .error()
          .display();
  // Kept tiny so that 65 of them pass the 16 MiB artwork total and only the picture count can
  // refuse them.
  const std::string png = new_picture_json("d", png_of_size(64));
  // Below the 8 MiB allowed for one picture, so three of them, 18 MiB together, are refused for
  // their total and not for their single size.
  const std::string six_mib = new_picture_json("big", png_of_size(6 * 1024 * 1024));
  // 4,096 names x 4,096 bytes of comment: within every per-value limit, over
  // the 16 MiB of a comment block.
  std::string huge_custom;
  // One list at both per-value limits: 64 values of 4096 bytes, or 256 KiB. The 64 names that
  // share it below come to 64 x 64 x 4096 = 16,777,216 bytes, exactly 16 MiB, and the names
  // themselves carry the block over the limit.
  const std::string values = "[" + repeat("\"" + std::string(4096, 'v') + "\"", 64) + "]";
  for (int i = 0; i < 64; ++i)
    huge_custom += (i ? ",\"Name" : "\"Name") + std::to_string(i) + "\":" + values;

  struct Case {
    const char* on;  // "mp3" or "flac"
    std::string doc;
    std::string error;
  } cases[] = {
      {"flac", "{\"title\":", parse_error},
      {"flac", "[]", "Edits must be an object"},
      {"mp3", R"({"__lyrics":"x"})", "Unknown metadata field"},
      {"flac", R"({"Title":"x"})", "Unknown metadata field"},
      {"flac", R"({"__values":[]})", "__values must be an object"},
      {"mp3", R"({"__custom":null})", "__custom must be an object"},
      {"mp3", R"({"__values":{"title":["a"]}})",
       "Multiple-value editing unavailable for this container"},
      {"mp3", R"({"__custom":{"Mood2":["a"]}})", "Custom editing unavailable for this container"},
      {"flac", R"({"title":7})", "Fields must be strings"},
      {"mp3", R"({"album":"a\u0000b"})", "Invalid metadata field"},
      {"flac", R"({"title":")" + std::string(65537, 'a') + "\"}", "Invalid metadata field"},
      {"flac", R"({"__values":{"bpm":["120"]}})", "Unknown multiple-value field"},
      {"flac", R"({"__values":{"artist":"One"}})", "Values must be an array"},
      {"flac", R"({"__values":{"artist":[)" + repeat("\"a\"", 65) + "]}}",
       "At most 64 values are supported"},
      {"flac", R"({"__values":{"artist":[1]}})", "Values must be strings"},
      {"flac", R"({"__values":{"artist":[""]}})",
       "Each value must contain 1\u20134096 characters and no NUL"},
      {"mp3", R"({"__artwork":{}})", "Artwork must be an array"},
      {"mp3", R"({"__artwork":[)" + repeat(png, 65) + "]}", "At most 64 pictures are supported"},
      {"flac", R"({"__artwork":[{"type":3,"description":"","data":""}]})",
       "Picture MIME required"},
      {"mp3", R"({"__artwork":[{"mime":"image/png","type":21,"description":"","data":""}]})",
       "Invalid picture type"},
      {"flac", R"({"__artwork":[{"mime":"image/png","type":3,"data":""}]})",
       "Picture description required"},
      {"flac", R"({"__artwork":[{"mime":"image/png","type":3,"description":")" +
                   std::string(4097, 'd') + R"(","data":""}]})",
       "Invalid picture description"},
      {"flac", R"({"__artwork":[{"mime":"image/png","type":3,"description":""}]})",
       "Picture exceeds bounds"},
      {"mp3", R"({"__artwork":[{"mime":"image/png","type":3,"description":"","data":"QQ"}]})",
       "Invalid picture encoding"},
      {"flac", R"({"__artwork":[{"mime":"image/gif","type":3,"description":"","data":"R0lG"}]})",
       "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels"},
      {"flac", R"({"__artwork":[)" + repeat(six_mib, 3) + "]}", "Artwork exceeds 16 MiB"},
      {"mp3", R"({"__artwork":[)" + repeat(six_mib, 3) + "]}", "Artwork exceeds 16 MiB"},
      {"flac", R"({"__custom":{" Lead":["a"]}})",
       "Custom names must contain 1\u2013128 characters without surrounding spaces or control "
       "characters"},
      {"flac", R"({"__custom":{"mood":["a"]}})",
       "Invalid/reserved Vorbis custom name; use its dedicated field"},
      {"flac", R"({"__custom":{)" + [] {
         // Builds N0 to N128, which is 129 distinct names and one more than allowed. Their lists
         // are empty, so this also shows that an entry without values still counts as an edit.
         std::string m;
         for (int i = 0; i < 129; ++i) m += (i ? ",\"N" : "\"N") + std::to_string(i) + "\":[]";
         return m;
       }() + "}}",
       "At most 128 custom edits are supported"},
      {"flac", R"({"__custom":{"Foo":["a"],"FOO":["b"]}})", "Duplicate custom names"},
      {"flac", R"({"__custom":{"Foo":"a"}})", "Values must be an array"},
      {"flac", R"({"__custom":{)" + huge_custom + "}}", "Vorbis metadata exceeds 16 MiB"},
  };
  for (const Case& c : cases) {
    // The container is part of the trace because some messages, such as the artwork total, are
    // expected from both files.
    SCOPED_TRACE(std::string(c.on) + " " + c.error);
    const std::string& original = std::string(c.on) == "mp3" ? mp3 : flac;
    // The stream is writable so that the lack of writes below comes from the refusal and not from
    // a file that could not be written anyway.
    ScriptedStream st(original, /*writable=*/true);
    AnswerLog answers = run_edit(st, c.doc);
    EXPECT_EQ(answers.only(), error_json(c.error));
    // Looks at the calls as well as the bytes: a write that put the same bytes back, or a resize
    // to the same length, would pass the data comparison below but fail here.
    for (const testing::LoggedOp& op : st.log)
      EXPECT_TRUE(op.op != STREAM_OP_WRITE && op.op != STREAM_OP_SET_LENGTH) << "op " << op.op;
    EXPECT_TRUE(st.data == original);
  }
}

}  // namespace
}  // namespace olnar::brelwick
