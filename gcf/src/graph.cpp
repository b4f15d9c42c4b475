// The graph profile.

#include "gcf/src/graph.h"

#include <cmath>
#include <unordered_map>

#include "gcf/src/generic.h"
#include "gcf/src/scalar.h"
#include "platform/text/text.h"

namespace olnar::gcf {

namespace {

using Error = GraphProfileError;
using Kind = GraphProfileError::Kind;

// Callers pass only the part of the message that varies, because GraphProfileError::text adds the
// prefix that belongs to the kind. OutputLimit passes an empty detail, since its text is fixed.
std::unexpected<Error> graph_fail(Kind kind, std::string detail) {
  return std::unexpected(Error{kind, std::move(detail)});
}

// Symbol and edge ids: digits with one optional leading '+'.
bool read_graph_id(std::string_view text, std::uint64_t& out) {
  // "+7" and "7" name the same id. "-7", "++7" and a lone "+" fail, because a non-empty run of
  // digits must follow the one optional sign.
  return detail::read_decimal_digits(text.starts_with('+') ? text.substr(1) : text, out);
}

// The budget and tokens header fields: one optional sign, then digits,
// within the signed 64-bit range.
bool read_token_count(std::string_view text, std::int64_t& out) {
  const bool negative = text.starts_with('-');
  // Only one sign is removed, so "+-5" reaches the digit reader as "-5" and fails there, as does a
  // lone "-" with nothing after it.
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t magnitude = 0;
  if (!detail::read_decimal_digits(text, magnitude)) return false;
  // The negative side reaches one further: a magnitude of 2^63 is accepted after "-", but 2^63 - 1
  // is the most without it.
  const std::uint64_t max = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude > max) return false;
  // The negation is done on the unsigned value, where it wraps instead of overflowing: for a
  // magnitude of 2^63, 0 - 2^63 is 2^63 again modulo 2^64, and the cast turns that into INT64_MIN.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// A section count: like a token count, for a signed 64-bit value.
bool read_section_count(std::string_view text, std::int64_t& out) {
  // Negative counts pass here; decode_graph_profile keeps an edge count only when it is zero or
  // more.
  return read_token_count(text, out);
}

// The N of a distance_N section: an optional sign and digits in the signed
// 32-bit range.
bool read_distance(std::string_view text, std::int32_t& out) {
  std::int64_t v = 0;
  // `out` is written only after the range check, so a caller that ignores the result keeps its old
  // value: "3000000000" fits 64 bits but not 32 and changes nothing.
  if (!read_token_count(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// Skips one character (all its UTF-8 bytes) at `pos`.
std::size_t skip_char(std::string_view s, std::size_t pos) {
  // At the end of the text nothing is read and `pos` comes back unchanged, so the edge reader can
  // ask for the character after a '<' that ends its field.
  if (pos >= s.size()) return pos;
  text::next_code_point_lenient(s, pos);
  return pos;
}

const std::unordered_map<std::string_view, std::string_view>& symbol_kind_aliases() {
  // Allocated once and never deleted, so the table stays usable while other static objects are
  // destroyed. Its keys and values view string literals, which live as long as the program.
  static const auto* table = new std::unordered_map<std::string_view, std::string_view>{
      {"fn", "function"}, {"type", "type"},         {"method", "method"},
      {"iface", "interface"}, {"var", "var"},       {"const", "const"},
      {"resource", "resource"}, {"table", "table"}, {"class", "class"},
      {"selector", "selector"}, {"field", "field"}, {"route", "route_handler"},
      {"ext", "external"},      {"file", "file"},   {"pkg", "package"},
      {"svc", "service"},
  };
  return *table;
}

// One object per row, each filled by `fill` from the row it may move from.
template <typename Row, typename Fill>
json::JsonValue rows_to_json(std::vector<Row>& rows, Fill fill) {
  json::JsonArray out;
  out.reserve(rows.size());
  for (Row& row : rows) {
    json::JsonObject o;
    fill(row, o);
    out.emplace_back(std::move(o));
  }
  return json::JsonValue(std::move(out));
}

}  // namespace

std::string GraphProfileError::text() const {
  switch (kind) {
    case Kind::EmptyInput:
      return "gcf: empty input";
    case Kind::InvalidHeader:
      return "gcf: invalid header, expected 'GCF ...' got " + quote_string(detail);
    case Kind::Message:
      return "gcf: " + detail;
    case Kind::InvalidNodeLine:
      return "invalid_node_line: " + detail;
    case Kind::InvalidEdgeSyntax:
      return "invalid_edge_syntax: " + detail;
    case Kind::UnknownEdgeReference:
      return "unknown_edge_reference: " + detail;
    case Kind::OutputLimit:
      break;
  }
  // Reached for OutputLimit, whose detail is not used. Here `detail::` means the namespace
  // although a member named detail is in scope, because lookup before "::" ignores data members.
  return std::string(detail::kByteLimitMessage);
}

std::string normalize_symbol_kind(std::string_view kind) {
  const auto& aliases = symbol_kind_aliases();
  auto it = aliases.find(kind);
  return std::string(it == aliases.end() ? kind : it->second);
}

std::expected<GraphDocument, GraphProfileError> decode_graph_profile(std::string_view text,
                                                                     std::uint64_t byte_limit) {
  std::vector<std::string_view> lines;
  // A text that ends in a line feed yields one more, empty line, which the main loop skips. At
  // least one line is pushed even for an empty text, so lines[0] exists. A text of just one line
  // feed gives two lines and fails as a bad header, not as empty input.
  for (std::size_t start = 0;;) {
    const std::size_t lf = text.find('\n', start);
    lines.push_back(text.substr(start, lf == std::string_view::npos ? std::string_view::npos
                                                                     : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (lines.size() == 1 && lines[0].empty()) return graph_fail(Kind::EmptyInput, "");
  const std::string_view first = lines[0];
  if (!first.starts_with("GCF ")) return graph_fail(Kind::InvalidHeader, std::string(first));

  GraphDocument doc;
  for (std::string_view token : text::split_white_space_lenient(first.substr(4))) {
    const std::size_t eq = token.find('=');
    // The first '=' splits the token, so "tool=a=b" gives the tool "a=b". Tokens without '=' and
    // keys not named below, such as profile, are skipped, and a repeated key takes its last value.
    if (eq == std::string_view::npos) continue;
    const std::string_view key = token.substr(0, eq);
    const std::string_view value = token.substr(eq + 1);
    if (key == "pack_root") {
      doc.pack_root.assign(value);
    } else if (key == "tool") {
      doc.tool.assign(value);
    } else if (key == "budget") {
      if (!read_token_count(value, doc.token_budget))
        return graph_fail(Kind::Message, "invalid budget " + std::string(value));
    } else if (key == "tokens") {
      if (!read_token_count(value, doc.tokens_used))
        return graph_fail(Kind::Message, "invalid tokens " + std::string(value));
    }
  }
  const bool delta = first.find("delta=true") != std::string_view::npos;

  // Lower bound of the JSON text built so far (see gcf_decode).
  std::uint64_t used = doc.tool.size() + doc.pack_root.size();
  // Each symbol and edge is charged before it is stored, so decoding stops at the first row that
  // takes the bound past byte_limit; a bound equal to the limit still passes.
  auto charge = [&](std::uint64_t bytes) {
    used += bytes;
    return used <= byte_limit;
  };

  bool edges_mode = false;
  std::int32_t distance = 0;
  std::optional<std::int64_t> declared_edges;
  // Symbol id to index in doc.symbols. An index stays valid when the vector reallocates, where a
  // pointer would not.
  std::unordered_map<std::uint64_t, std::size_t> symbol_of;

  for (std::size_t li = 1; li < lines.size(); ++li) {
    std::string_view line = lines[li];
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() >= 4 && line.starts_with("##! ")) continue;
    if (line.starts_with("## ")) {
      const std::string_view rest = line.substr(3);
      // In "targets [3]" the space is at 7 and the closing bracket at 10, so the name is the first
      // 7 characters and the count is the single character at 9. Without " [" or a closing bracket
      // the count stays open.
      const std::size_t open = rest.find(" [");
      std::string_view name = rest;
      bool open_count = true;
      std::int64_t count = 0;
      if (open != std::string_view::npos) {
        name = rest.substr(0, open);
        const std::size_t close = rest.find(']', open + 2);
        if (close != std::string_view::npos) {
          const std::string_view count_text = rest.substr(open + 2, close - (open + 2));
          if (count_text != "?") {
            if (!read_section_count(count_text, count))
              return graph_fail(Kind::Message,
                                "count_mismatch: invalid section count " + std::string(count_text));
            open_count = false;
          }
        }
      }
      if (delta && name != "removed" && name != "added" && name != "edges_removed" &&
          name != "edges_added")
        return graph_fail(Kind::Message, "malformed_delta: invalid delta section " + std::string(name));
      // Each section header leaves edge mode until the name proves to be "edges". A name not
      // listed below keeps the distance set by an earlier section.
      edges_mode = false;
      if (name == "edges") {
        edges_mode = true;
        // Kept for the comparison after the last line. An open or negative count leaves
        // declared_edges as it was, and if it never gets a value the edges are not compared.
        if (!open_count && count >= 0) declared_edges = count;
      } else if (name == "targets") {
        distance = 0;
      } else if (name == "related") {
        distance = 1;
      } else if (name == "extended") {
        distance = 2;
      } else if (name.starts_with("distance_")) {
        // The prefix is nine characters long, so "distance_4" passes "4" on.
        read_distance(name.substr(9), distance);
      }
      continue;
    }
    if (line.starts_with("# ")) continue;

    const auto fields = text::split_white_space_lenient(line);
    if (!edges_mode) {
      // Empty lines were skipped above, so line[0] exists. The '@' must be the very first
      // character, which means fields[0] starts with it too and an indented symbol line is
      // refused.
      if (line[0] != '@')
        return graph_fail(Kind::InvalidNodeLine,
                          "expected symbol line starting with @, got " + std::string(line));
      // Guards the indexes up to 4 used below; fields past the fifth are ignored.
      if (fields.size() < 5)
        return graph_fail(Kind::InvalidNodeLine, "symbol line needs at least 5 fields, got " +
                                                     text::format_u64(fields.size()) + " in " +
                                                     std::string(line));
      const std::string_view id_text = fields[0].substr(1);
      std::uint64_t id = 0;
      if (!read_graph_id(id_text, id))
        return graph_fail(Kind::InvalidNodeLine, "invalid_symbol_id: " + std::string(id_text));
      auto score = text::parse_f64(fields[3]);
      if (!score) return graph_fail(Kind::InvalidNodeLine, "invalid_score: " + std::string(fields[3]));
      GraphSymbol sym;
      // The alias is expanded before the charge, so "fn" is charged as the 8 bytes of "function"
      // that the output will hold.
      sym.kind = normalize_symbol_kind(fields[1]);
      sym.qualified_name.assign(fields[2]);
      sym.score = *score;
      sym.provenance.assign(fields[4]);
      sym.distance = distance;
      // {"qualifiedName":"","kind":"","score":0.0,"provenance":"","distance":0},
      if (!charge(72 + sym.kind.size() + sym.qualified_name.size() + sym.provenance.size()))
        return graph_fail(Kind::OutputLimit, "");
      // The size before the push is the new symbol's index. A repeated id means the later symbol
      // from here on, while the earlier one stays in doc.symbols and edges already read keep its
      // name.
      symbol_of[id] = doc.symbols.size();
      doc.symbols.push_back(std::move(sym));
      continue;
    }

    if (fields.size() < 2)
      return graph_fail(Kind::InvalidEdgeSyntax,
                        "edge line needs at least 2 fields, got " + std::string(line));
    const std::string_view f1 = fields[0];
    const std::size_t lt = f1.find('<');
    if (lt == std::string_view::npos)
      return graph_fail(Kind::InvalidEdgeSyntax,
                        "edge line missing '<' separator in " + std::string(f1));
    // "@7<@3": one marker character before each id. With '<' first there is
    // no marker and the target id is empty.
    const std::size_t target_start = lt == 0 ? 0 : std::min(skip_char(f1, 0), lt);
    // In "@7<@3" the '<' is at 2: the target text is the one character at 1, "7", and the source
    // text starts at 4, "3". The min above keeps target_start from passing `lt`, so this length
    // cannot wrap below zero.
    const std::string_view target_text = f1.substr(target_start, lt - target_start);
    const std::string_view source_text = f1.substr(skip_char(f1, lt + 1));
    std::uint64_t target = 0;
    std::uint64_t source = 0;
    if (!read_graph_id(target_text, target))
      return graph_fail(Kind::InvalidEdgeSyntax, "invalid target id " + std::string(target_text));
    if (!read_graph_id(source_text, source))
      return graph_fail(Kind::InvalidEdgeSyntax, "invalid source id " + std::string(source_text));
    // Ids resolve against the symbols read so far, so a symbol's line must come before the edges
    // that use it.
    auto t = symbol_of.find(target);
    auto s = symbol_of.find(source);
    if (t == symbol_of.end() || s == symbol_of.end())
      return graph_fail(Kind::UnknownEdgeReference,
                        "edge references unknown symbol id(s): target=" + text::format_u64(target) +
                            " source=" + text::format_u64(source));
    GraphEdge edge;
    // The line gives the target first, so "@7<@3" is an edge from symbol 3 to symbol 7.
    edge.source = doc.symbols[s->second].qualified_name;
    edge.target = doc.symbols[t->second].qualified_name;
    edge.edge_type.assign(fields[1]);
    if (fields.size() > 2) edge.status.assign(fields[2]);
    // {"source":"","target":"","edgeType":"","status":""},
    if (!charge(52 + edge.source.size() + edge.target.size() + edge.edge_type.size() +
                edge.status.size()))
      return graph_fail(Kind::OutputLimit, "");
    doc.edges.push_back(std::move(edge));
  }
  // The cast keeps the value, since only counts of zero or more are stored. The comparison takes
  // the edges of the whole document.
  if (declared_edges && static_cast<std::uint64_t>(*declared_edges) != doc.edges.size())
    return graph_fail(Kind::Message, "count_mismatch: declared " + text::format_i64(*declared_edges) +
                                         " edges, got " + text::format_u64(doc.edges.size()));
  return doc;
}

json::JsonValue graph_to_json(GraphDocument&& doc) {
  auto number = [](std::int64_t v) { return json::JsonValue(v); };
  json::JsonObject out;
  out.append_unique("tool", json::JsonValue(std::move(doc.tool)));
  out.append_unique("tokenBudget", number(doc.token_budget));
  out.append_unique("tokensUsed", number(doc.tokens_used));
  out.append_unique("packRoot", json::JsonValue(std::move(doc.pack_root)));
  out.append_unique("symbols", rows_to_json(doc.symbols, [&](GraphSymbol& s, json::JsonObject& o) {
    o.append_unique("qualifiedName", json::JsonValue(std::move(s.qualified_name)));
    o.append_unique("kind", json::JsonValue(std::move(s.kind)));
    // JSON has no way to write infinity or NaN.
    o.append_unique("score", std::isfinite(s.score) ? json::JsonValue(s.score) : json::JsonValue());
    o.append_unique("provenance", json::JsonValue(std::move(s.provenance)));
    o.append_unique("distance", number(s.distance));
  }));
  out.append_unique("edges", rows_to_json(doc.edges, [](GraphEdge& e, json::JsonObject& o) {
    o.append_unique("source", json::JsonValue(std::move(e.source)));
    o.append_unique("target", json::JsonValue(std::move(e.target)));
    o.append_unique("edgeType", json::JsonValue(std::move(e.edge_type)));
    o.append_unique("status", json::JsonValue(std::move(e.status)));
  }));
  return json::JsonValue(std::move(out));
}

}  // namespace olnar::gcf
