// The graph profile of GCF: a code graph (a header with a tool, a pack
// root, a token budget and the tokens used; symbol lines grouped under
// distance sections; edge lines joining symbols read earlier) read into a
// GraphDocument, and the JSON value decode_gcf gives for it.
//
// Texts are UTF-8; the decoder works on any bytes without reading past
// them, but messages show valid text only for valid input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decode_generic.hpp"
#include "json.hpp"

namespace kesu::gcf {

// One symbol line; its id lives only in the decoder's id map.
struct GraphSymbol {
  std::string qualifiedName;
  std::string kind;  // after the alias lookup
  double score = 0;
  std::string provenance;
  std::int32_t distance = 0;  // the distance tier in force at the line

  friend bool operator==(const GraphSymbol&, const GraphSymbol&) = default;
};

// One edge line, with the qualified names of the symbols it joins.
struct GraphEdge {
  std::string source;  // the symbol after the "<"
  std::string target;  // the symbol before the "<"
  std::string edgeType;
  std::string status;  // empty when the line has two fields

  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

// A decoded graph document; header fields that are absent stay empty or 0.
struct GraphDocument {
  std::string tool;
  std::string packRoot;
  std::int64_t tokenBudget = 0;
  std::int64_t tokensUsed = 0;
  std::vector<GraphSymbol> symbols;  // in line order
  std::vector<GraphEdge> edges;      // in line order
};

// Why a graph document was refused. `text` is the first line for
// kInvalidHeader, the message for the message kinds, empty otherwise.
// kDecodedTooLarge is the byte limit of decode_graph_profile.
struct GraphDecodeError {
  enum class Kind : std::uint8_t {
    kEmptyInput,
    kInvalidHeader,
    kFormat,
    kInvalidNodeLine,
    kInvalidEdgeSyntax,
    kUnknownEdgeReference,
    kDecodedTooLarge,
  };
  Kind kind = Kind::kEmptyInput;
  std::string text;

  friend bool operator==(const GraphDecodeError&, const GraphDecodeError&) = default;
};

// The display text: "gcf: empty input"; "gcf: invalid header, expected 'GCF
// ...' got " + the quoted line; "gcf: ", "invalid_node_line: ",
// "invalid_edge_syntax: " or "unknown_edge_reference: " + the message;
// DECODED_INPUT_EXCEEDS_LIMIT.
std::string graph_decode_error_text(const GraphDecodeError& error);

using GraphDecodeResult = std::variant<GraphDocument, GraphDecodeError>;

// Decodes a whole graph document, header line first (its profile field is
// not read). The first failure ends the call. Messages of kFormat: "invalid
// budget " / "invalid tokens " + quoted value, "count_mismatch: invalid
// section count " + quoted count, "malformed_delta: invalid delta section " +
// quoted name, "count_mismatch: declared N edges, got M"; of kInvalidNodeLine:
// "expected symbol line starting with @, got " + quoted line, "symbol line
// needs at least 5 fields, got N in " + quoted line, "invalid_symbol_id: " +
// quoted id, "invalid_score: " + quoted field; of kInvalidEdgeSyntax: "edge
// line needs at least 2 fields, got " + quoted line, "edge line missing '<'
// separator in " + quoted field, "invalid target id " / "invalid source id "
// + quoted id; of kUnknownEdgeReference: "edge references unknown symbol
// id(s): target=N source=M". kDecodedTooLarge as soon as the compact JSON of
// graph_document_to_value would pass `max_decoded_bytes`.
GraphDecodeResult decode_graph_profile(std::string_view text,
                                       std::uint64_t max_decoded_bytes = NO_BYTE_LIMIT);

// The JSON value of a document: {"tool", "tokenBudget", "tokensUsed",
// "packRoot", "symbols": [{"qualifiedName", "kind", "score" (null when not
// finite), "provenance", "distance"}], "edges": [{"source", "target",
// "edgeType", "status"}]}. The rvalue form moves the texts out.
platform::Json graph_document_to_value(const GraphDocument& document);
platform::Json graph_document_to_value(GraphDocument&& document);

// A node kind and its short alias, where it has one.
struct GraphNodeKind {
  std::string_view canonical;
  std::optional<std::string_view> alias;
};

// The sixteen node kinds, built once on first use.
const std::vector<GraphNodeKind>& graph_node_kind_aliases();

}  // namespace kesu::gcf
