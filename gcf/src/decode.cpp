// The document entry: the header line, the profile it names, the body lines
// and their summary counts, then the root value.

#include "gcf/src/decode.h"

#include <unordered_set>

#include "gcf/src/generic.h"
#include "gcf/src/graph.h"
#include "gcf/src/scalar.h"
#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::gcf {

using detail::Decoder;
using detail::Lines;
using json::JsonObject;
using json::JsonValue;

namespace detail {

// ---- Summary counts -------------------------------------------------------------------

namespace {

// "[?]" is a list and "[?:]" a keyed map whose header leaves the count open. The marker is
// searched for anywhere in the heading, after its name as well as before a field declaration.
bool opens_deferred_section(std::string_view t) {
  return t.starts_with("## ") &&
         (t.find("[?]") != std::string_view::npos || t.find("[?:]") != std::string_view::npos);
}

// A summary entry: digits with one optional leading '+'; leading zeros are
// fine here, unlike in a section count.
bool read_summary_entry(std::string_view text, std::uint64_t& out) {
  return read_decimal_digits(text.starts_with('+') ? text.substr(1) : text, out);
}

// Compares the counts listed in the summary, in document order, with the lines found under each
// open-count heading. A summary without a "counts=" word, or with nothing after it, passes
// unchecked.
Result<void> check_summary_counts(std::string_view summary, std::size_t deferred,
                                  const Lines& lines) {
  std::string_view counts;
  bool found = false;
  for (std::string_view piece : text::split_white_space_lenient(summary)) {
    if (piece.size() >= 7 && piece.starts_with("counts=")) {
      counts = piece.substr(7);
      found = true;
      break;
    }
  }
  if (!found || counts.empty()) return {};
  std::vector<std::string_view> pieces;
  {
    std::size_t s = 0;
    // Splits by hand so that empty pieces survive: "2,,1" gives three pieces, and the empty one is
    // refused as an invalid count.
    while (true) {
      const std::size_t comma = counts.find(',', s);
      pieces.push_back(counts.substr(s, comma == std::string_view::npos ? std::string_view::npos
                                                                         : comma - s));
      if (comma == std::string_view::npos) break;
      s = comma + 1;
    }
  }
  // Checked before counting, so entries and sections can be paired by index from here on.
  if (pieces.size() != deferred)
    return fail("count_mismatch: summary has " + text::format_u64(pieces.size()) +
                " count entries but " + text::format_u64(deferred) + " deferred sections");
  std::vector<std::uint64_t> actual;
  bool open = false;
  std::uint64_t counter = 0;
  for (std::string_view line : lines) {
    const std::string_view t = text::trim_white_space_start_lenient(line);
    if (opens_deferred_section(t)) {
      if (open) actual.push_back(counter);
      open = true;
      counter = 0;
    } else if (t.starts_with("## ")) {
      // Any other "## " heading closes the open section, and its lines belong to no counted
      // section.
      if (open) actual.push_back(counter);
      open = false;
    } else if (open && !t.starts_with('.')) {
      ++counter;
    }
  }
  // The last open section has no heading after it to record its count.
  if (open) actual.push_back(counter);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::uint64_t v = 0;
    if (!read_summary_entry(pieces[i], v))
      return fail("count_mismatch: invalid count value '" + std::string(pieces[i]) + "'");
    if (i < actual.size() && actual[i] != v)
      return fail("count_mismatch: section " + text::format_u64(i) + " declared " +
                  text::format_u64(v) + " in summary, actual " + text::format_u64(actual[i]));
  }
  return {};
}

}  // namespace

}  // namespace detail

// ---- The document ---------------------------------------------------------------------

Result<JsonValue> gcf_decode(std::string_view text, std::uint64_t byte_limit) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.empty()) return fail("missing_header: empty input");

  std::size_t line_end = text.find('\n');
  std::string_view header = text.substr(0, line_end);
  while (!header.empty() && header.back() == '\r') header.remove_suffix(1);
  if (!header.starts_with("GCF ")) return fail("missing_header: first line does not begin with GCF");

  const auto fields = text::split_white_space_lenient(header);
  std::unordered_set<std::string_view> keys;
  std::string_view profile;
  // Starts at 1 to skip the "GCF" word. Each further word must be key=value with a new key; keys
  // other than "profile" are accepted and not looked at again.
  for (std::size_t f = 1; f < fields.size(); ++f) {
    const std::size_t eq = fields[f].find('=');
    if (eq == std::string_view::npos) return fail("malformed_header_field: " + std::string(fields[f]));
    const std::string_view key = fields[f].substr(0, eq);
    if (!keys.insert(key).second) return fail("duplicate_header_field: " + std::string(key));
    if (key == "profile") profile = fields[f].substr(eq + 1);
  }
  if (profile.empty()) return fail("missing_profile");
  // The graph decoder gets the full text with its header, because it reads its own lines; the line
  // splitting below serves the generic profile only.
  if (profile == "graph") {
    auto doc = decode_graph_profile(text, byte_limit);
    if (!doc) return fail(doc.error().text());
    return graph_to_json(std::move(*doc));
  }
  if (profile != "generic") return fail("unknown_profile: " + std::string(profile));

  Lines lines;
  {
    // Counted by memchr rather than a byte-at-a-time loop: this scan runs
    // over the whole document before any line is read.
    std::size_t line_feeds = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
      ++line_feeds;
    lines.reserve(line_feeds);
  }
  std::string_view summary;
  std::size_t deferred = 0;
  // Collects the lines that carry data as views into the text. Empty lines, "# " comments and "##!
  // " summaries are left out here, so the section readers can treat neighbouring entries as
  // consecutive.
  while (line_end != std::string_view::npos) {
    const std::size_t begin = line_end + 1;
    line_end = text.find('\n', begin);
    std::string_view line = text.substr(begin, line_end == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : line_end - begin);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line of blanks alone is not empty and stays in the list.
    if (line.empty()) continue;
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos && line[first] == '\t')
      return fail("tab_indentation: tabs in leading whitespace");
    const std::string_view t = text::trim_white_space_start_lenient(line);
    // Most lines are rows or members; only lines that begin with '#' need
    // the closer looks.
    if (!t.empty() && t[0] == '#') {
      if (t.starts_with("# ")) continue;
      // A later summary line replaces an earlier one, so the last in the document is the one
      // checked.
      if (t.starts_with("##! ")) {
        summary = t;
        continue;
      }
      // Counted on the way, so that a document without open counts skips the second scan of its
      // lines.
      if (detail::opens_deferred_section(t)) ++deferred;
    }
    lines.push_back(line);
  }
  if (!summary.empty() && deferred >= 1) {
    if (auto r = detail::check_summary_counts(summary, deferred, lines); !r) return fail(r.error());
  }

  Decoder dec(lines, byte_limit);
  // A header with no body stands for the empty object.
  if (lines.empty()) return JsonValue::object();
  const std::string_view f = text::trim_white_space_start_lenient(lines[0]);
  if (!f.empty() && f[0] == '=') {
    // A root scalar takes the whole document; for "=5" the value text is what follows the sign.
    if (lines.size() > 1) return fail("trailing_characters: extra lines after root scalar");
    auto v = parse_scalar_json(f.substr(1));
    if (!v) return fail(std::move(v.error()));
    if (auto over = dec.charge(detail::scalar_json_size(*v))) return *over;
    return std::move(*v);
  }
  // A heading with no name before the bracket makes the root an array or a keyed map instead of an
  // object with a named section.
  if (f.size() >= 4 && f.starts_with("## [")) {
    auto section = dec.parse_section_suffix(0, 0, f.substr(3));
    if (!section) return fail(std::move(section.error()));
    // The section reader stops at the first line that is not its own. At the root nobody else
    // could read that line, so leftovers are an error.
    if (section->consumed < lines.size())
      return fail("count_mismatch: declared count is fewer than the rows present");
    if (auto over = dec.budget()) return *over;
    return std::move(section->value);
  }
  JsonObject root;
  if (auto over = dec.charge_container()) return *over;
  // The body is read at depth 0, where no line can end it by its indentation, so it runs to the
  // last line or to an error.
  auto consumed = dec.parse_object_body(0, 0, root);
  if (!consumed) return fail(std::move(consumed.error()));
  if (auto over = dec.budget()) return *over;
  return JsonValue(std::move(root));
}

}  // namespace olnar::gcf
