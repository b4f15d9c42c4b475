// The graph profile: symbols with a kind, score, provenance and distance,
// and typed edges between them.
//
//   GCF profile=graph tool=t budget=100 tokens=40
//   ## targets [1]
//   @1 fn pkg.main 0.9 src
//   ## edges [1]
//   @1<@1 calls
//
// decodes to {"tool":..,"tokenBudget":..,"tokensUsed":..,"packRoot":..,
// "symbols":[..],"edges":[..]}.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace olnar::gcf {

struct GraphSymbol {
  std::string qualified_name;
  std::string kind;  // after alias expansion
  std::string provenance;
  double score = 0.0;
  std::int32_t distance = 0;
};

struct GraphEdge {
  std::string source;  // qualified names
  std::string target;
  std::string edge_type;
  std::string status;  // empty when the line gives none
};

struct GraphDocument {
  std::string tool;
  std::string pack_root;
  std::vector<GraphSymbol> symbols;
  std::vector<GraphEdge> edges;
  std::int64_t tokens_used = 0;
  std::int64_t token_budget = 0;
};

struct GraphProfileError {
  enum class Kind : std::uint8_t {
    EmptyInput,
    InvalidHeader,
    Message,
    InvalidNodeLine,
    InvalidEdgeSyntax,
    UnknownEdgeReference,
    OutputLimit,  // the decoded document would pass the caller's byte limit
  };
  Kind kind = Kind::Message;
  std::string detail;  // the first line for InvalidHeader

  // "gcf: empty input", "gcf: invalid header, expected 'GCF ...' got \"..\"",
  // "gcf: " + detail, "invalid_node_line: " + detail, ...
  std::string text() const;
};

// Reads a whole graph-profile document (trailing line ends already gone).
// Edges copy the qualified names of their symbols, so a short edge line can
// stand for a long text: the decoder charges every symbol and edge against
// `byte_limit` (a lower bound of the JSON size) and fails with
// "Decoded input exceeds byte limit" past it.
std::expected<GraphDocument, GraphProfileError> decode_graph_profile(
    std::string_view text, std::uint64_t byte_limit);

// The fixed JSON form; a non-finite score becomes null.
json::JsonValue graph_to_json(GraphDocument&& doc);

// The kind for an alias ("fn" -> "function", "route" -> "route_handler"),
// else the text unchanged. Exact and case-sensitive.
std::string normalize_symbol_kind(std::string_view kind);

}  // namespace olnar::gcf
