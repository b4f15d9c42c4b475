// The automation commands as a parent application sees them: the real
// program run with arguments and standard input, its standard output,
// standard error and exit code compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/olnar-brelwick/src/automation/automation.h"

namespace {

namespace fs = std::filesystem;

const std::string kUsage = "Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]";
const std::string kFormat = "--format requires json, gcf or auto";

// Has no line end, unlike the GCF text below, which already closes with one. Comparisons with the
// JSON output therefore add "\n".
const std::string kCapabilitiesJson =
    R"({"schemaVersion":1,"tool":"olnar-indexer","version":"0.1.0","formats":["json","gcf","auto"],)"
    R"("commands":["capabilities","data encode","data decode","data stats","build","watch","search","bench"],)"
    R"("maximumBytes":67108864,"dataCommandsReadOnly":true,"mediaCommandsReadOnly":true})";

// Worked out by hand: member lines, two inline lists, no quoting needed.
const std::string kCapabilitiesGcf =
    "GCF profile=generic\n"
    "schemaVersion=1\n"
    "tool=olnar-indexer\n"
    "version=0.1.0\n"
    "formats[3]: json,gcf,auto\n"
    "commands[8]: capabilities,data encode,data decode,data stats,build,watch,search,bench\n"
    "maximumBytes=67108864\n"
    "dataCommandsReadOnly=true\n"
    "mediaCommandsReadOnly=true\n";

// Takes the message as finished JSON, quotes included, so a case can supply its own escapes.
std::string error_object(const std::string& message_json) {
  return R"({"schemaVersion":1,"status":"error","message":)" + message_json + "}\n";
}
// Adds quotes but escapes nothing, so the text must not contain quotes, backslashes or control
// characters.
std::string error_text(const std::string& plain) { return error_object("\"" + plain + "\""); }

struct Outcome {
  // Stays -1 unless the command exited normally, so it cannot be mistaken for an exit code.
  int code = -1;
  std::string out;
  std::string err;
};

// Gives each test a scratch directory and runs the real binary through the shell. Input, output
// and errors all pass through files there, which keeps the two output streams apart and their
// bytes unchanged.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("olnar-automation-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The seed and test name can be the same in a later run, so whatever an interrupted run left
    // behind is removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before any program is started to read it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Gives an empty string when the file cannot be opened, which compares the same as empty output.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static std::string shell_quote(const std::string& s) {
    std::string q = "'";
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote is
    // added and the string is opened again: it's becomes 'it'\''s'. Other bytes, even invalid
    // UTF-8, pass unchanged.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

  // Runs the program with `args`, `input` on standard input; `stdout_to`
  // replaces the captured standard output (e.g. /dev/full).
  Outcome run(const std::vector<std::string>& args, const std::string& input = "",
          const std::string& stdout_to = "") {
    // Standard input is a file even when the input is empty, so the program meets the end of input
    // and does not wait for a terminal.
    std::string in = file("stdin.bin", input);
    std::string cmd = shell_quote(OLNAR_INDEXER_BIN);
    for (const std::string& a : args) cmd += " " + shell_quote(a);
    fs::path out = dir_ / "stdout.bin", err = dir_ / "stderr.bin";
    cmd += " <" + shell_quote(in) + " >" + shell_quote(stdout_to.empty() ? out.string() : stdout_to) +
           " 2>" + shell_quote(err.string());
    // The shell splits this line again, which is why every argument and path was quoted above.
    int status = std::system(cmd.c_str());
    Outcome r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // With a replaced standard output, stdout.bin is not written by this run and could hold text
    // from an earlier one, so it is not read.
    r.out = stdout_to.empty() ? slurp(out) : "";
    r.err = slurp(err);
    return r;
  }

  // The contract for failures: exit code 1, nothing on standard output, and a single error object
  // on standard error.
  void expect_error(const std::vector<std::string>& args, const std::string& input,
                    const std::string& stderr_text, const std::string& label) {
    Outcome r = run(args, input);
    EXPECT_EQ(r.code, 1) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, stderr_text) << label;
  }

  fs::path dir_;
};

TEST_F(Cli, CapabilitiesInEachFormat) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"capabilities"}, kCapabilitiesJson + "\n"},
      {{"capabilities", "--format", "json"}, kCapabilitiesJson + "\n"},
      {{"capabilities", "--format", "gcf"}, kCapabilitiesGcf},
      // The GCF text is the shorter.
      {{"capabilities", "--format", "auto"}, kCapabilitiesGcf},
  };
  // The auto case below relies on this. If the texts changed so that JSON became the shorter, the
  // failure would show here first.
  ASSERT_LT(kCapabilitiesGcf.size(), kCapabilitiesJson.size());
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.code, 0) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, "") << c.args.back();
  }
}

// The first --format pair is taken out wherever it stands. What remains after "data" must be a
// known subcommand and one input, and after "capabilities" nothing. "data convert --format xml" is
// wrong twice and reports the format, which shows the order of the checks.
TEST_F(Cli, ArgumentErrorsInCheckOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"data"}, kUsage},
      {{"data", "\xff"}, kUsage},
      {{"data", "encode"}, kUsage},
      {{"data", "encode", "a", "b"}, kUsage},
      {{"data", "convert", "x"}, kUsage},
      {{"data", "convert"}, kUsage},
      // --format is checked before the count and the subcommand name.
      {{"data", "encode", "x", "--format"}, kFormat},
      {{"data", "convert", "--format", "xml"}, kFormat},
      {{"data", "encode", "x", "--format", "JSON"}, kFormat},
      {{"data", "encode", "x", "--format", "\xff"}, kFormat},
      // Only the first pair is taken; the second counts as two arguments.
      {{"data", "encode", "x", "--format", "json", "--format", "gcf"}, kUsage},
      // An equals sign does not join the value to the option.
      {{"data", "encode", "x", "--format=json"}, kUsage},
      {{"capabilities", "x"}, "capabilities accepts only --format"},
      {{"capabilities", "--format", "json", "--format", "json"}, "capabilities accepts only --format"},
      {{"capabilities", "--format"}, kFormat},
  };
  for (const Case& c : cases) {
    std::string label;
    // The label joins the arguments, since many cases expect the same message and would look alike
    // in a failure.
    for (const auto& a : c.args) label += a + " ";
    expect_error(c.args, "", error_text(c.message), label);
  }
}

// The subcommand sets just the default output format. The input format is recognised from the
// text, so "decode" accepts JSON and "encode" accepts GCF, and --format overrides the default for
// either.
TEST_F(Cli, EncodeDecodeAndStatsOnFilesAndStandardInput) {
  const std::string doc = R"({"a":1,"b":[1,2],"c":{"d":true}})";
  const std::string gcf = "GCF profile=generic\na=1\nb[2]: 1,2\n## c\n  d=true\n";
  // The blanks and the line end are absent from the output and from the count: stats reports 32
  // bytes for this file, the size of the compact text.
  std::string json_path = file("doc.json", "  " + doc + "\n");
  std::string gcf_path = file("doc.gcf", gcf);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {{"data", "encode", json_path}, "", gcf},
      {{"data", "encode", "-"}, doc, gcf},
      {{"data", "decode", gcf_path}, "", doc + "\n"},
      {{"data", "decode", "-"}, gcf, doc + "\n"},
      {{"data", "decode", "-", "--format", "gcf"}, doc, gcf},
      {{"data", "decode", "--format", "gcf", json_path}, "", gcf},
      {{"data", "encode", json_path, "--format", "gcf"}, "", gcf},
      {{"data", "encode", "--format", "json", "-"}, gcf, doc + "\n"},
      // auto: the JSON text (32 bytes) is shorter than the GCF text.
      {{"data", "encode", "-", "--format", "auto"}, doc, doc + "\n"},
      {{"data", "stats", json_path},
       "",
       R"({"schemaVersion":1,"jsonBytes":32,"gcfBytes":48,"selected":"json"})"
       "\n"},
      {{"data", "stats", "-", "--format", "gcf"},
       doc,
       "GCF profile=generic\nschemaVersion=1\njsonBytes=32\ngcfBytes=48\nselected=json\n"},
      // Scalars: a string root, and an empty object whose GCF is the header.
      {{"data", "decode", "-"}, "GCF profile=generic\n=\"x\"\n", "\"x\"\n"},
      {{"data", "encode", "-"}, "{}", "GCF profile=generic\n"},
      // Leading White_Space (here U+00A0 and U+3000) before the GCF header,
      // and a header line ending in CR LF.
      {{"data", "decode", "-"}, "\u00a0\u3000 GCF profile=generic\r\nx=1\n", "{\"x\":1}\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args, c.input);
    std::string label = c.args[1] + " " + c.args[2] + " " + c.input;
    // The captured standard error is added to the label, so that an unexpected failure shows its
    // reason.
    EXPECT_EQ(r.code, 0) << label << r.err;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, "") << label;
  }
}

TEST_F(Cli, StatsSelectsGcfOnlyWhenStrictlyShorter) {
  // 1000 rows of one column: 8001 bytes of JSON against 20 + 13 ("## [1000]{a}")
  // + 2000 bytes of GCF.
  std::string table = "[";
  // The remainder keeps every value to one digit, so each row is exactly 7 bytes: 7000 for the
  // rows, 999 commas and 2 brackets make 8001.
  for (int i = 0; i < 1000; ++i)
    table += (i ? ",{\"a\":" : "{\"a\":") + std::to_string(i % 10) + "}";
  table += "]";
  Outcome r = run({"data", "stats", "-"}, table);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, R"({"schemaVersion":1,"jsonBytes":8001,"gcfBytes":2033,"selected":"gcf"})"
                   "\n");
  // k one-letter strings: 1 + 4k bytes of JSON, 20 + "## [k]: " + 2k bytes
  // of GCF; they tie at k = 14, and a tie selects json.
  std::string tie = "[";
  // With 14 strings JSON has 1 + 56 bytes and GCF 20 + 9 + 28, so both come to 57.
  for (int i = 0; i < 14; ++i) tie += i ? ",\"a\"" : "\"a\"";
  tie += "]";
  Outcome t = run({"data", "stats", "-"}, tie);
  EXPECT_EQ(t.out, R"({"schemaVersion":1,"jsonBytes":57,"gcfBytes":57,"selected":"json"})"
                   "\n");
}

TEST_F(Cli, InputErrors) {
  std::string deep_gcf = "GCF profile=generic\n";
  // Each level is indented two blanks more than its parent, which nests the 128 sections inside
  // one another. As JSON each level opens with the 5 bytes {"a": so the 128th brace stands at
  // column 5 * 127 + 1 = 636.
  for (int i = 0; i < 128; ++i) deep_gcf += std::string(2 * i, ' ') + "## a\n";
  struct Case {
    std::string input;
    // Already in JSON form. For bad UTF-8 the texts tell a sequence cut off by the end of input
    // from one broken by a wrong byte, and the index counts bytes from 0.
    std::string message_json;
  } cases[] = {
      {"", "\"EOF while parsing a value at line 1 column 0\""},
      {"[1]x", "\"trailing characters at line 1 column 4\""},
      {"[1,\n2", "\"EOF while parsing a list at line 2 column 1\""},
      {std::string(128, '[') + std::string(128, ']'), "\"recursion limit exceeded at line 1 column 128\""},
      {"[\"a\xff\"]", "\"invalid utf-8 sequence of 1 bytes from index 3\""},
      {"[\"\xe2\x82", "\"incomplete utf-8 byte sequence from index 2\""},
      {"\"\xe2\x82x\"", "\"invalid utf-8 sequence of 2 bytes from index 1\""},
      {"GCFX profile=generic\n", "\"Expected a complete generic GCF snapshot\""},
      {"GCF profile=graph\n", "\"Expected a complete generic GCF snapshot\""},
      {"GCF profile=generic session=1\n", "\"Expected a complete generic GCF snapshot\""},
      {"GCF profile=generic delta=2\n", "\"Expected a complete generic GCF snapshot\""},
      {"GCF\nprofile=generic\n", "\"Expected a complete generic GCF snapshot\""},
      {"GCF profile=generic\nx=~\n", "\"invalid_missing: ~ outside tabular row cell\""},
      {"GCF profile=generic\nx=\"a\n", "\"unterminated_quote\""},
      // Read from GCF, 128 nested objects fail as their JSON text would.
      {deep_gcf, "\"recursion limit exceeded at line 1 column " + std::to_string(5 * 127 + 1) + "\""},
  };
  // Text that starts with GCF is judged as GCF even if its header is wrong, so "GCFX" gives the
  // snapshot message and not a JSON error. The label is cut at 40 bytes to keep the deep inputs
  // out of the log.
  for (const Case& c : cases)
    expect_error({"data", "decode", "-"}, c.input, error_object(c.message_json), c.input.substr(0, 40));
}

TEST_F(Cli, ByteLimits) {
  // 64 MiB, the same number that the capabilities report as maximumBytes.
  constexpr std::size_t kLimit = 67108864;
  // "[1]" padded with blanks to exactly the limit is read; one byte more is not.
  std::string doc = "[1]" + std::string(kLimit - 3, ' ');
  std::string at_limit = file("at.json", doc);
  // The padding counts towards the limit although it is not part of the value, so the output is
  // just "[1]".
  Outcome ok = run({"data", "decode", at_limit});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "[1]\n");
  // The same text goes in by file and by standard input, since both ways must stop at the same
  // length.
  doc += ' ';
  std::string over = file("over.json", doc);
  expect_error({"data", "decode", over}, "", error_text("Structured input exceeds byte limit"), "file");
  expect_error({"data", "decode", "-"}, doc, error_text("Structured input exceeds byte limit"), "stdin");

  // A small GCF document whose constant column is copied into every row
  // stands for far more than the limit; reading stops at the limit.
  std::string bomb = "GCF profile=generic\n## [20000]{c=" + std::string(4000, 'x') + ",n}\n";
  // Each row is 2 bytes here but stands for more than 4000 once the constant column is filled in:
  // 20000 rows pass 80,000,000 bytes, from an input of about 44 KB.
  for (int i = 0; i < 20000; ++i) bomb += "1\n";
  expect_error({"data", "decode", "-"}, bomb, error_text("Decoded input exceeds byte limit"), "bomb");
}

TEST_F(Cli, OutputErrors) {
  const std::string no_round_trip = error_text("GCF output cannot round-trip exactly");
  // An integral float below 2^53 reads back as an integer.
  expect_error({"data", "encode", "-"}, R"({"a":1.0})", no_round_trip, "encode 1.0");
  // Stats has to produce the GCF text to count it, so it fails on the same documents as encode.
  expect_error({"data", "stats", "-"}, R"({"a":1.0})", no_round_trip, "stats 1.0");
  // With auto a value that GCF cannot carry is no error: the JSON text is written, and 1.0 keeps
  // its fraction.
  Outcome fallback = run({"data", "encode", "-", "--format", "auto"}, R"({"a":1.0})");
  EXPECT_EQ(fallback.code, 0);
  EXPECT_EQ(fallback.out, "{\"a\":1.0}\n");
  expect_error({"data", "encode", "-"}, "[18446744073709551615]",
               error_text("out_of_range: integer 18446744073709551615 is outside the canonical int64 "
                          "domain [-9223372036854775808, 9223372036854775807]; model larger values as "
                          "strings (SPEC 2.3.2)"),
               "huge integer");
  // The integer limit belongs to GCF output. Going from JSON to JSON, the largest unsigned 64-bit
  // value passes unchanged.
  Outcome json_ok = run({"data", "decode", "-"}, "[18446744073709551615]");
  EXPECT_EQ(json_ok.out, "[18446744073709551615]\n");

  // A sparse array of objects would become a table of 20000 columns and
  // 20000 rows (about 800 MB of "~" cells): refused by the byte budget.
  std::string sparse = "[";
  // Every row has a name of its own, so no two rows share a column and the table grows with the
  // square of the row count.
  for (int i = 0; i < 20000; ++i) sparse += (i ? ",{\"k" : "{\"k") + std::to_string(i) + "\":0}";
  sparse += "]";
  expect_error({"data", "encode", "-"}, sparse, no_round_trip, "sparse");
  // The refusal leaves the JSON text available, so auto still succeeds on this document.
  Outcome sparse_auto = run({"data", "encode", "-", "--format", "auto"}, sparse);
  EXPECT_EQ(sparse_auto.code, 0);
  EXPECT_EQ(sparse_auto.out, sparse + "\n");
}

TEST_F(Cli, SystemErrors) {
  expect_error({"data", "decode", (dir_ / "missing.json").string()}, "",
               error_text("No such file or directory (os error 2)"), "missing");
  expect_error({"data", "decode", dir_.string()}, "", error_text("Is a directory (os error 21)"),
               "directory");
  // Writes to /dev/full fail with ENOSPC, so the failure appears while the output is being
  // written. It must still end in exit code 1 and an error object.
  Outcome full = run({"capabilities"}, "", "/dev/full");
  EXPECT_EQ(full.code, 1);
  EXPECT_EQ(full.err, error_text("No space left on device (os error 28)"));

  // Standard output is a pipe whose reader is already gone.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Closed before the fork, so that the child inherits no read end. With one still open the write
  // would succeed and the error would not occur.
  close(fds[0]);
  const std::string err_path = (dir_ / "pipe.err").string();
  pid_t pid = fork();
  // In the child, nothing but system calls up to exec, because a forked copy of the test program
  // must not run test code or flush its buffers.
  if (pid == 0) {
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fds[1], 1);
    dup2(err, 2);
    // The list of arguments ends at a null pointer, and the cast is needed because a variadic call
    // does not convert the macro to a pointer type.
    execl(OLNAR_INDEXER_BIN, OLNAR_INDEXER_BIN, "capabilities", static_cast<char*>(nullptr));
    // Reached when exec fails. _exit skips the exit handlers of the copied test program, and 127
    // cannot pass for the expected 1.
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default. A normal
  // exit shows that the program received the write error and could report it.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(slurp(err_path), error_text("Broken pipe (os error 32)"));
}

// An empty result means that the command line is not one of the automation commands and the caller
// should go on with it. The first argument must match exactly: another case, a longer word, or a
// last letter from another alphabet that merely looks like an a does not count.
TEST(RunAutomation, LeavesOtherCommandLinesAlone) {
  using olnar::automation::run_automation;
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"build"}, {"Data"}, {"\xff"}, {"capabilities2"}, {"datа"}, {"--format", "json"}})
    EXPECT_FALSE(run_automation(args, "olnar-indexer", "0.1.0").has_value());
}

TEST(RunAutomation, OtherToolsListTheirOwnCommands) {
  testing::internal::CaptureStdout();
  // Called in this process and not through the binary, so a tool name and version of the test's
  // choice can be passed in. The first four commands are the same as for the indexer; the rest of
  // the list depends on the tool name.
  auto code = olnar::automation::run_automation({"capabilities"}, "other-tool", "2.0");
  // Ends the capture before the checks, so that messages from failed checks reach the real output.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out,
            R"({"schemaVersion":1,"tool":"other-tool","version":"2.0","formats":["json","gcf","auto"],)"
            R"("commands":["capabilities","data encode","data decode","data stats","inspect","compatibility","id3v1","legacy"],)"
            R"("maximumBytes":67108864,"dataCommandsReadOnly":true,"mediaCommandsReadOnly":true})"
            "\n");
}

}  // namespace
