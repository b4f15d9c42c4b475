/*
 * Answers the automation commands: it reports what the tool offers, converts documents between
 * JSON and GCF, and compares their sizes in both. run_automation decides whether the command line
 * is claimed, run_claimed parses the arguments and returns the answer as text, and write_answer
 * sends it to standard output. Helpers pass failures up as display texts, and run_automation turns
 * whichever one arrives into a single error object on standard error with exit code 1. Documents
 * are held whole in memory, so values are moved along and released early.
 */
#include "tools/olnar-brelwick/src/automation/automation.h"

#include <algorithm>
#include <expected>
#include <exception>
#include <new>
#include <utility>

#include "platform/json/json.h"
#include "platform/os/os.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/automation/structured.h"

namespace olnar::automation {
namespace {

constexpr std::string_view kDataUsage = "Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]";
constexpr std::string_view kFormatUsage = "--format requires json, gcf or auto";
constexpr std::string_view kCapabilitiesUsage = "capabilities accepts only --format";
constexpr std::string_view kOutOfMemory = "out of memory";

// The tool whose own commands follow the four automation commands.
constexpr std::string_view kIndexerTool = "olnar-indexer";

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

// A failure of a claimed command: the display text of the error object.
using Failure = std::string;

// The match is exact, so "JSON" is refused.
std::expected<StructuredFormat, Failure> format_named(std::string_view s) {
  if (s == "json") return StructuredFormat::json;
  if (s == "gcf") return StructuredFormat::gcf;
  if (s == "auto") return StructuredFormat::auto_;
  return std::unexpected(Failure(kFormatUsage));
}

// The command list depends on the tool's name: the indexer gets its own four commands and any
// other name gets the media ones. maximumBytes is the same limit that read_document applies.
JsonValue capabilities_report(std::string_view tool, std::string_view version) {
  JsonArray commands;
  for (const char* c : {"capabilities", "data encode", "data decode", "data stats"})
    commands.emplace_back(c);
  if (tool == kIndexerTool) {
    for (const char* c : {"build", "watch", "search", "bench"}) commands.emplace_back(c);
  } else {
    for (const char* c : {"inspect", "compatibility", "id3v1", "legacy"}) commands.emplace_back(c);
  }
  JsonObject o;
  o.append_unique("schemaVersion", JsonValue(std::uint64_t{1}));
  o.append_unique("tool", JsonValue(tool));
  o.append_unique("version", JsonValue(version));
  o.append_unique("formats", JsonValue(JsonArray{JsonValue("json"), JsonValue("gcf"), JsonValue("auto")}));
  o.append_unique("commands", JsonValue(std::move(commands)));
  o.append_unique("maximumBytes", JsonValue(std::uint64_t{MAX_STRUCTURED_BYTES}));
  o.append_unique("dataCommandsReadOnly", JsonValue(true));
  o.append_unique("mediaCommandsReadOnly", JsonValue(true));
  return JsonValue(std::move(o));
}

// Renders the document once in each format to measure it, so a document that cannot be written as
// GCF fails here as well. The sizes leave out the line feed that write_answer adds.
std::expected<JsonValue, Failure> stats_report(JsonValue doc) {
  // Passing doc as an lvalue picks the overload that leaves it intact for the second rendering.
  auto as_json = render_structured_output(doc, static_cast<unsigned>(StructuredFormat::json));
  if (!as_json) return std::unexpected(std::move(as_json.error()));
  const std::uint64_t json_bytes = as_json->size();
  // Swapping with an empty string gives the buffer back before the GCF rendering starts; clear()
  // could keep the capacity.
  std::string().swap(*as_json);
  auto as_gcf = render_structured_output(std::move(doc), static_cast<unsigned>(StructuredFormat::gcf));
  if (!as_gcf) return std::unexpected(std::move(as_gcf.error()));
  const std::uint64_t gcf_bytes = as_gcf->size();
  JsonObject o;
  o.append_unique("schemaVersion", JsonValue(std::uint64_t{1}));
  o.append_unique("jsonBytes", JsonValue(json_bytes));
  o.append_unique("gcfBytes", JsonValue(gcf_bytes));
  // A tie goes to JSON, as it does for the auto format: 100 against 100 bytes selects json, 99 for
  // GCF selects gcf.
  o.append_unique("selected", JsonValue(gcf_bytes < json_bytes ? "gcf" : "json"));
  return JsonValue(std::move(o));
}

// The limit is used twice: on the bytes as read, and inside read_structured_document on the JSON
// text that GCF input decodes to.
std::expected<StructuredDocument, Failure> read_document(const std::string& source) {
  auto bytes = source == "-" ? os::read_stdin_limited(MAX_STRUCTURED_BYTES)
                             : os::read_file_limited(source, MAX_STRUCTURED_BYTES);
  if (!bytes) return std::unexpected(std::move(bytes.error().message));
  auto doc = read_structured_document(*bytes, MAX_STRUCTURED_BYTES);
  if (!doc) return std::unexpected(doc.error().display());
  return std::move(*doc);
}

// The answer and its line feed, then a flush so that a closed pipe or a full
// disk is reported here rather than lost at exit.
std::expected<void, Failure> write_answer(std::string text) {
  // Rendered text that already ends in a line feed does not get a second one.
  if (text.empty() || text.back() != '\n') text += '\n';
  auto written = os::write_stdout(text);
  // The flush runs only after a successful write, so the first error is the one reported.
  if (written) written = os::flush_stdout();
  if (!written) return std::unexpected(std::move(written.error().message));
  return {};
}

// Everything after the command word; the answer's text or a failure.
std::expected<std::string, Failure> run_claimed(bool data, std::vector<std::string> args,
                                                std::string_view tool, std::string_view version) {
  std::string subcommand = "capabilities";
  if (data) {
    // The subcommand must come directly after "data"; --format may stand before or after the file,
    // but not before the subcommand.
    if (args.empty() || !text::is_valid_utf8(args.front())) return std::unexpected(Failure(kDataUsage));
    subcommand = std::move(args.front());
    args.erase(args.begin());
  }
  // Only encode defaults to GCF. An unknown subcommand gets JSON here and is refused further down.
  StructuredFormat format = subcommand == "encode" ? StructuredFormat::gcf : StructuredFormat::json;
  // Only the first --format is taken out. A second one stays in args and fails the argument checks
  // below, so a repeated option is an error and not an override.
  if (auto it = std::find(args.begin(), args.end(), "--format"); it != args.end()) {
    if (it + 1 == args.end()) return std::unexpected(Failure(kFormatUsage));
    auto named = format_named(*(it + 1));
    if (!named) return std::unexpected(std::move(named.error()));
    format = *named;
    args.erase(it, it + 2);
  }

  JsonValue answer;
  if (!data) {
    if (!args.empty()) return std::unexpected(Failure(kCapabilitiesUsage));
    answer = capabilities_report(tool, version);
  } else {
    // Both checks come before read_document, so a mistyped command fails at once instead of
    // waiting on standard input.
    if (args.size() != 1) return std::unexpected(Failure(kDataUsage));
    if (subcommand != "encode" && subcommand != "decode" && subcommand != "stats")
      return std::unexpected(Failure(kDataUsage));
    auto doc = read_document(args.front());
    if (!doc) return std::unexpected(std::move(doc.error()));
    // Stats is handled before the JSON shortcut, which would otherwise return the document itself.
    // Its --format applies to the report, not to the sizes measured.
    if (subcommand == "stats") {
      auto stats = stats_report(std::move(doc->value));
      if (!stats) return std::unexpected(std::move(stats.error()));
      answer = std::move(*stats);
    } else if (format == StructuredFormat::json && !doc->json_text.empty()) {
      // Read from GCF: its JSON text, already within the limit, is the answer.
      return std::move(doc->json_text);
    } else {
      // Reached by JSON input in any format and by GCF input that is to be written as gcf or auto.
      answer = std::move(doc->value);
    }
  }
  // Moving the answer picks the overload that may release the value before the GCF round-trip
  // check.
  return render_structured_output(std::move(answer), static_cast<unsigned>(format));
}

void write_error(std::string_view message) {
  JsonObject o;
  o.append_unique("schemaVersion", JsonValue(std::uint64_t{1}));
  o.append_unique("status", JsonValue("error"));
  o.append_unique("message", JsonValue(message));
  std::string line = json::serialize(JsonValue(std::move(o)));
  line += '\n';
  // Nowhere is left to report a failure to write the report itself.
  (void)os::write_stderr(line);
}

}  // namespace

std::optional<int> run_automation(const std::vector<std::string>& raw_args,
                                  std::string_view tool_name, std::string_view version) {
  if (raw_args.empty()) return std::nullopt;
  const std::string& word = raw_args.front();
  // Exact match on the first word; returning nothing below leaves the arguments untouched for the
  // caller.
  const bool data = word == "data";
  if (!data && word != "capabilities") return std::nullopt;

  // Running out of memory is answered like any other failure, with the
  // error object; what was held is released before it is written.
  std::expected<void, Failure> done;
  try {
    // A copy, because run_claimed removes arguments as it parses them.
    std::vector<std::string> args(raw_args.begin() + 1, raw_args.end());
    auto text = run_claimed(data, std::move(args), tool_name, version);
    // Writing is inside the try block too, so running out of memory while adding the line feed is
    // also reported.
    done = text ? write_answer(std::move(*text)) : std::unexpected(std::move(text.error()));
  } catch (const std::bad_alloc&) {
    // This handler must stand before the std::exception one, which would also catch bad_alloc and
    // report its what() text instead.
    done = std::unexpected(Failure(kOutOfMemory));
  } catch (const std::exception& e) {
    done = std::unexpected(Failure(e.what()));
  }
  if (done) return 0;
  write_error(done.error());
  return 1;
}

}  // namespace olnar::automation
