/*
 * Reads a graph-profile text line by line into a GraphDocument and builds the JSON value of such a
 * document. A reader made for one call checks the header, then hands lines to the section, symbol
 * or edge reader, depending on the last "## " heading. Symbols leave their id and position behind,
 * so an edge can join only symbols that stand above it. Along the way the reader adds up the
 * compact JSON size of the result, so the frame constants and document_value must agree on member
 * names and shape. Failures travel as a kind and a text and get their display wording in
 * graph_decode_error_text.
 */
#include "graph_profile.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "decimal.hpp"
#include "json_writer.hpp"
#include "quoted.hpp"
#include "scalar.hpp"
#include "text.hpp"
#include "white_space.hpp"

namespace kesu::gcf {
namespace {

using platform::Json;
using platform::json_string_size;
using platform::JsonObject;
using platform::quote_text;
using Kind = GraphDecodeError::Kind;

constexpr char EMPTY_INPUT[] = "gcf: empty input";
constexpr char INVALID_HEADER[] = "gcf: invalid header, expected 'GCF ...' got ";
constexpr char HEADER_START[] = "GCF ";
constexpr char DELTA_ON[] = "delta=true";

constexpr char TOOL[] = "tool";
constexpr char PACK_ROOT_FIELD[] = "pack_root";
constexpr char BUDGET_FIELD[] = "budget";
constexpr char TOKENS_FIELD[] = "tokens";

constexpr char EDGES_SECTION[] = "edges";
constexpr char DISTANCE_PREFIX[] = "distance_";

// Members of the JSON value, in their order.
constexpr char TOKEN_BUDGET[] = "tokenBudget";
constexpr char TOKENS_USED[] = "tokensUsed";
constexpr char PACK_ROOT[] = "packRoot";
constexpr char SYMBOLS[] = "symbols";
constexpr char EDGES[] = "edges";
constexpr char QUALIFIED_NAME[] = "qualifiedName";
constexpr char KIND[] = "kind";
constexpr char SCORE[] = "score";
constexpr char PROVENANCE[] = "provenance";
constexpr char DISTANCE[] = "distance";
constexpr char SOURCE[] = "source";
constexpr char TARGET[] = "target";
constexpr char EDGE_TYPE[] = "edgeType";
constexpr char STATUS[] = "status";

// Compact JSON bytes of an object with these keys, without its values.
constexpr std::uint64_t object_frame(std::initializer_list<std::string_view> keys) {
  // Two braces plus a comma between members, so at least one key is needed. The keys "a" and "b"
  // give 2 + 1 + 4 + 4 = 11 bytes, the length of {"a":,"b":}. Keys are counted unescaped and must
  // hold nothing that JSON escapes.
  std::uint64_t size = 2 + keys.size() - 1;
  for (const std::string_view key : keys) size += key.size() + 3;  // "key":
  return size;
}

// The document object with two empty arrays.
constexpr std::uint64_t DOCUMENT_FRAME =
    object_frame({TOOL, TOKEN_BUDGET, TOKENS_USED, PACK_ROOT, SYMBOLS, EDGES}) + 4;
// 61 bytes: 6 for the braces and four commas, 55 for the five quoted keys with their colons. A
// member added to the symbols in document_value must be added here too.
constexpr std::uint64_t SYMBOL_FRAME =
    object_frame({QUALIFIED_NAME, KIND, SCORE, PROVENANCE, DISTANCE});
// 43 bytes: 5 for the braces and three commas, 38 for the four quoted keys with their colons.
constexpr std::uint64_t EDGE_FRAME = object_frame({SOURCE, TARGET, EDGE_TYPE, STATUS});

// Counts the minus sign too. The longest value, -9223372036854775808, takes 20 characters, so the
// buffer cannot run out and the result needs no error check.
std::uint64_t decimal_size(std::int64_t value) {
  char digits[24];
  return static_cast<std::uint64_t>(std::to_chars(digits, digits + sizeof digits, value).ptr -
                                    digits);
}

// Measured through the JSON code itself, so the count follows its number format instead of
// repeating it here.
std::uint64_t score_size(double score) { return platform::compact_json_size(Json(score)); }

GraphDecodeError refuse(Kind kind, std::string text) { return {kind, std::move(text)}; }

// Removes all trailing returns, so a line holding nothing else becomes empty and is skipped by the
// read loop.
std::string_view without_trailing_returns(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The first `N` fields of a line and how many it has (counted up to N).
template <std::size_t N>
struct Fields {
  // Views into the line, not copies; entries from `count` on stay empty.
  std::string_view field[N];
  std::size_t count = 0;
};

template <std::size_t N>
Fields<N> first_fields(std::string_view line) {
  Fields<N> out;
  for_each_ws_token(line, [&](std::string_view token) {
    out.field[out.count++] = token;
    // Asks the walk to stop once N fields are stored, because the array has no slot for another.
    // Further fields on the line are therefore ignored.
    return out.count < N;
  });
  return out;
}

// `text` without its first character (nothing left of an empty text).
std::string_view drop_first_character(std::string_view text) {
  std::size_t pos = 0;
  // Steps over a whole UTF-8 character rather than one byte, so a multi-byte character in this
  // place is not cut in half.
  if (!text.empty()) platform::next_code_point(text, pos);
  return text.substr(pos);
}

// One optional sign, then digits with an optional fraction (digits on at
// least one side of the point) and an optional exponent, or inf, infinity
// or nan in any letter case. Finite texts too large for a double give
// infinity, too small ones zero.
std::optional<double> parse_graph_float(std::string_view text) {
  bool negative = false;
  // The sign is taken off by hand because std::from_chars accepts no leading plus. It comes back
  // as a factor at the end, which also keeps the sign of "-0".
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  // Eight is the length of "infinity", so longer texts are not lower-cased; they fall through to
  // the digit scan and fail there. A second sign, as in "+-5", lands in this branch and is
  // refused.
  if (!text.empty() && text.size() <= 8 && !(text[0] >= '0' && text[0] <= '9') && text[0] != '.') {
    const std::string word = platform::ascii_lower(text);
    if (word == "inf" || word == "infinity") return sign * std::numeric_limits<double>::infinity();
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }
  std::size_t k = 0;
  const auto digits = [&] {
    const std::size_t from = k;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
    return k - from;
  };
  std::size_t mantissa_digits = digits();
  if (k < text.size() && text[k] == '.') {
    ++k;
    mantissa_digits += digits();
  }
  // "5." and ".5" each have one mantissa digit and pass; an empty text and "." have none and stop
  // here.
  if (mantissa_digits == 0) return std::nullopt;
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
    ++k;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (digits() == 0) return std::nullopt;
  }
  if (k != text.size()) return std::nullopt;
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars reports overflow and underflow with the same code and leaves `value`
  // unchanged, so the text itself has to tell them apart: 1e999 becomes infinity, 1e-999 becomes
  // zero.
  if (r.ec == std::errc::result_out_of_range) {
    value = float_literal_is_large(text) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

// The canonical kind for a short alias; any other text stays as written.
std::string_view resolve_kind(std::string_view kind) {
  // Built once from the alias table. The views point at string literals, so they stay valid for
  // the whole program.
  static const std::unordered_map<std::string_view, std::string_view> by_alias = [] {
    std::unordered_map<std::string_view, std::string_view> map;
    for (const GraphNodeKind& k : graph_node_kind_aliases()) {
      if (k.alias) map.emplace(*k.alias, k.canonical);
    }
    return map;
  }();
  const auto it = by_alias.find(kind);
  // "fn" gives "function", while "type" has no alias entry and comes back as the caller's own
  // view.
  return it == by_alias.end() ? kind : it->second;
}

bool is_delta_section(std::string_view name) {
  static const std::unordered_set<std::string_view> names = {"removed", "added", "edges_removed",
                                                             "edges_added"};
  return names.contains(name);
}

// One call of decode_graph_profile: the document so far and the line mode.
class GraphReader {
 public:
  // Good for a single read: the byte count, ids and document build up in the members, and read
  // moves the document out at the end.
  explicit GraphReader(std::uint64_t limit) : limit_(limit) {}

  GraphDecodeResult read(std::string_view text) {
    const std::size_t first_end = text.find('\n');
    const std::string_view first = text.substr(0, first_end);
    // Only a text of no bytes counts as empty input. A text that starts with a line feed has an
    // empty first line and is refused as an invalid header.
    if (first_end == std::string_view::npos && first.empty()) return refuse(Kind::kEmptyInput, {});
    if (!first.starts_with(HEADER_START)) {
      return refuse(Kind::kInvalidHeader, std::string(without_trailing_returns(first)));
    }
    if (auto failure = read_header(first)) return std::move(*failure);
    // Looked up in the raw line, apart from the fields read_header takes. It must be set before
    // the loop, since read_section checks section names against it.
    delta_ = first.find(DELTA_ON) != std::string_view::npos;

    // `end` is the line feed before the next line. After a final line feed one empty line is still
    // read and skipped; a last line without one is read up to the end of the text.
    for (std::size_t end = first_end; end != std::string_view::npos;) {
      const std::size_t start = end + 1;
      end = text.find('\n', start);
      const std::string_view line = without_trailing_returns(
          text.substr(start, end == std::string_view::npos ? end : end - start));
      // These lines are skipped in symbol and edge mode alike. A "## " heading does not match "#
      // ", because its second character is another "#".
      if (line.empty() || line.starts_with("##! ") || line.starts_with("# ")) continue;
      std::optional<GraphDecodeError> failure;
      if (line.starts_with("## ")) {
        failure = read_section(line.substr(3));
      } else if (edge_mode_) {
        failure = read_edge(line);
      } else {
        failure = read_symbol(line);
      }
      if (failure) return std::move(*failure);
    }
    // Can be checked only after the last line. The most recent stored count is compared with the
    // edges of the whole document, not of one section. The cast is sound because read_section
    // stores no negative count.
    if (declared_edges_ && static_cast<std::uint64_t>(*declared_edges_) != doc_.edges.size()) {
      return refuse(Kind::kFormat, "count_mismatch: declared " + std::to_string(*declared_edges_) +
                                       " edges, got " + std::to_string(doc_.edges.size()));
    }
    return std::move(doc_);
  }

 private:
  using Failure = std::optional<GraphDecodeError>;

  // Counts bytes of the JSON value; false once they pass the limit.
  bool count(std::uint64_t bytes) {
    // Reaching the limit exactly still passes. The bytes stay counted after a false, so the caller
    // has to end the read.
    counted_ += bytes;
    return counted_ <= limit_;
  }

  Failure read_header(std::string_view line) {
    Failure failure;
    // Fields without "=" and unknown keys are passed over, and a repeated key replaces the earlier
    // value.
    for_each_ws_token(line.substr(4), [&](std::string_view field) {
      const std::size_t eq = field.find('=');
      if (eq == std::string_view::npos) return true;
      const std::string_view key = field.substr(0, eq);
      const std::string_view value = field.substr(eq + 1);
      if (key == TOOL) {
        doc_.tool = value;
      } else if (key == PACK_ROOT_FIELD) {
        doc_.packRoot = value;
      } else if (key == BUDGET_FIELD || key == TOKENS_FIELD) {
        const auto number = parse_signed_decimal<std::int64_t>(value);
        if (!number) {
          // The callback can only ask to stop, so the error leaves through the captured variable.
          failure = refuse(Kind::kFormat, "invalid " + std::string(key) + " " + quote_text(value));
          return false;
        }
        (key == BUDGET_FIELD ? doc_.tokenBudget : doc_.tokensUsed) = *number;
      }
      return true;
    });
    if (failure) return failure;
    // Counted after the walk, when the values are final, so a replaced field costs nothing. Absent
    // fields still count as an empty string or 0, as the JSON value writes them.
    if (!count(DOCUMENT_FRAME + json_string_size(doc_.tool) + json_string_size(doc_.packRoot) +
               decimal_size(doc_.tokenBudget) + decimal_size(doc_.tokensUsed))) {
      return too_large();
    }
    return {};
  }

  Failure read_section(std::string_view rest) {
    // In "edges [3]" the bracket match is at 5, `open` is 7 and `close` is 8, giving the name
    // "edges" and the count text "3". Without a closing bracket the name is still cut there, but
    // no count is read.
    const std::size_t bracket = rest.find(" [");
    const std::string_view name = rest.substr(0, bracket);
    std::optional<std::int64_t> count;
    if (bracket != std::string_view::npos) {
      const std::size_t open = bracket + 2;
      const std::size_t close = rest.find(']', open);
      if (close != std::string_view::npos) {
        const std::string_view count_text = rest.substr(open, close - open);
        // "?" stands for an undeclared count and leaves `count` empty, as a heading without
        // brackets does.
        if (count_text != "?") {
          count = parse_signed_decimal<std::int64_t>(count_text);
          if (!count) {
            return refuse(Kind::kFormat,
                          "count_mismatch: invalid section count " + quote_text(count_text));
          }
        }
      }
    }
    if (delta_ && !is_delta_section(name)) {
      return refuse(Kind::kFormat, "malformed_delta: invalid delta section " + quote_text(name));
    }
    // Set by each accepted heading, so symbol sections may follow edge sections. A name not
    // matched below switches to symbol lines and keeps the distance already in force.
    edge_mode_ = name == EDGES_SECTION;
    if (edge_mode_) {
      // A heading with a negative count, or with none, leaves an earlier declared count standing.
      if (count && *count >= 0) declared_edges_ = count;
    } else if (name == "targets") {
      distance_ = 0;
    } else if (name == "related") {
      distance_ = 1;
    } else if (name == "extended") {
      distance_ = 2;
    } else if (name.starts_with(DISTANCE_PREFIX)) {
      // sizeof includes the terminating zero, hence the minus one: 9 characters are cut, and
      // "distance_3" gives tier 3. A tier that does not parse leaves the distance unchanged.
      const auto tier = parse_signed_decimal<std::int32_t>(name.substr(sizeof DISTANCE_PREFIX - 1));
      if (tier) distance_ = *tier;
    }
    return {};
  }

  Failure read_symbol(std::string_view line) {
    // The read loop skips empty lines, so there is a first character to look at.
    if (line[0] != '@') {
      return refuse(Kind::kInvalidNodeLine,
                    "expected symbol line starting with @, got " + quote_text(line));
    }
    // In order: "@" with the id, kind, qualified name, score, provenance. "@3 fn app.run 0.9 x" is
    // symbol 3 of kind "function".
    const Fields<5> f = first_fields<5>(line);
    if (f.count < 5) {
      return refuse(Kind::kInvalidNodeLine, "symbol line needs at least 5 fields, got " +
                                                std::to_string(f.count) + " in " +
                                                quote_text(line));
    }
    const std::string_view id_text = f.field[0].substr(1);
    const auto id = parse_unsigned_decimal(id_text);
    if (!id) return refuse(Kind::kInvalidNodeLine, "invalid_symbol_id: " + quote_text(id_text));
    const std::string_view kind = resolve_kind(f.field[1]);
    const std::string_view name = f.field[2];
    const auto score = parse_graph_float(f.field[3]);
    if (!score) return refuse(Kind::kInvalidNodeLine, "invalid_score: " + quote_text(f.field[3]));
    const std::string_view provenance = f.field[4];

    const std::uint64_t name_size = json_string_size(name);
    // Counted before anything is stored. The comma is due from the second symbol on, and the kind
    // is measured after the alias lookup because that text is the one written.
    if (!count((doc_.symbols.empty() ? 0 : 1) + SYMBOL_FRAME + name_size + json_string_size(kind) +
               score_size(*score) + json_string_size(provenance) + decimal_size(distance_))) {
      return too_large();
    }
    // Must come before push_back: the current size is the index the new symbol will get. A
    // repeated id makes later edges use the newer symbol, while the older one stays in the
    // document.
    ids_.insert_or_assign(*id, doc_.symbols.size());
    doc_.symbols.push_back(
        {std::string(name), std::string(kind), *score, std::string(provenance), distance_});
    // Keeps name_sizes_ in step with doc_.symbols; read_edge uses one index for both.
    name_sizes_.push_back(name_size);
    return {};
  }

  Failure read_edge(std::string_view line) {
    const Fields<3> f = first_fields<3>(line);
    if (f.count < 2) {
      return refuse(Kind::kInvalidEdgeSyntax,
                    "edge line needs at least 2 fields, got " + quote_text(line));
    }
    const std::string_view ends = f.field[0];
    // The target comes first: "@2<@1 calls" joins source 1 to target 2, with edge type "calls" and
    // an empty status.
    const std::size_t lt = ends.find('<');
    if (lt == std::string_view::npos) {
      return refuse(Kind::kInvalidEdgeSyntax,
                    "edge line missing '<' separator in " + quote_text(ends));
    }
    // The writer puts "@" before both ids; whatever stands there is dropped.
    const std::string_view target_text = drop_first_character(ends.substr(0, lt));
    const std::string_view source_text = drop_first_character(ends.substr(lt + 1));
    const auto target_id = parse_unsigned_decimal(target_text);
    if (!target_id) {
      return refuse(Kind::kInvalidEdgeSyntax, "invalid target id " + quote_text(target_text));
    }
    const auto source_id = parse_unsigned_decimal(source_text);
    if (!source_id) {
      return refuse(Kind::kInvalidEdgeSyntax, "invalid source id " + quote_text(source_text));
    }
    // Finds only symbols read so far, so an edge line above its symbols is refused.
    const auto target = ids_.find(*target_id);
    const auto source = ids_.find(*source_id);
    if (target == ids_.end() || source == ids_.end()) {
      return refuse(Kind::kUnknownEdgeReference,
                    "edge references unknown symbol id(s): target=" + std::to_string(*target_id) +
                        " source=" + std::to_string(*source_id));
    }
    const std::string_view edge_type = f.field[1];
    const std::string_view status = f.count > 2 ? f.field[2] : std::string_view();
    // Counted before the names are copied: a few bytes of text may name
    // long symbols on every line.
    if (!count((doc_.edges.empty() ? 0 : 1) + EDGE_FRAME + name_sizes_[source->second] +
               name_sizes_[target->second] + json_string_size(edge_type) +
               json_string_size(status))) {
      return too_large();
    }
    // The names are copied into the edge, so a later symbol that reuses the id does not change it.
    doc_.edges.push_back({doc_.symbols[source->second].qualifiedName,
                          doc_.symbols[target->second].qualifiedName, std::string(edge_type),
                          std::string(status)});
    return {};
  }

  static GraphDecodeError too_large() { return refuse(Kind::kDecodedTooLarge, {}); }

  std::uint64_t limit_;
  // Compact JSON bytes of the document so far, starting with the header's share.
  std::uint64_t counted_ = 0;
  GraphDocument doc_;
  bool delta_ = false;
  bool edge_mode_ = false;
  // The tier given to new symbols; symbols before any heading get 0, the same as "targets".
  std::int32_t distance_ = 0;
  std::optional<std::int64_t> declared_edges_;
  // From symbol id to its index in doc_.symbols.
  std::unordered_map<std::uint64_t, std::size_t> ids_;
  // JSON string size of each symbol's qualified name, for the edges.
  std::vector<std::uint64_t> name_sizes_;
};

// The JSON value, copying the texts of a const document and moving those of
// any other.
template <class Document>
Json document_value(Document& doc) {
  // The const overload deduces a const Document and copies; in the rvalue overload the named
  // parameter is a non-const lvalue, so its texts are moved.
  constexpr bool take = !std::is_const_v<Document>;
  const auto text = [](auto& s) {
    if constexpr (take) {
      return Json(std::move(s));
    } else {
      return Json(std::string_view(s));
    }
  };
  Json::Array symbols;
  symbols.reserve(doc.symbols.size());
  for (auto& s : doc.symbols) {
    JsonObject o;
    o.reserve(5);
    o.append_new(QUALIFIED_NAME, text(s.qualifiedName));
    o.append_new(KIND, text(s.kind));
    // parse_graph_float lets infinity and NaN through, and JSON has no number for either.
    o.append_new(SCORE, std::isfinite(s.score) ? Json(s.score) : Json(nullptr));
    o.append_new(PROVENANCE, text(s.provenance));
    o.append_new(DISTANCE, Json(s.distance));
    symbols.emplace_back(std::move(o));
  }
  Json::Array edges;
  edges.reserve(doc.edges.size());
  for (auto& e : doc.edges) {
    JsonObject o;
    o.reserve(4);
    o.append_new(SOURCE, text(e.source));
    o.append_new(TARGET, text(e.target));
    o.append_new(EDGE_TYPE, text(e.edgeType));
    o.append_new(STATUS, text(e.status));
    edges.emplace_back(std::move(o));
  }
  JsonObject root;
  root.reserve(6);
  // These six members are the ones DOCUMENT_FRAME counts; change both together or the byte limit
  // no longer matches the value.
  root.append_new(TOOL, text(doc.tool));
  root.append_new(TOKEN_BUDGET, Json(doc.tokenBudget));
  root.append_new(TOKENS_USED, Json(doc.tokensUsed));
  root.append_new(PACK_ROOT, text(doc.packRoot));
  root.append_new(SYMBOLS, Json(std::move(symbols)));
  root.append_new(EDGES, Json(std::move(edges)));
  return Json(std::move(root));
}

}  // namespace

std::string graph_decode_error_text(const GraphDecodeError& error) {
  switch (error.kind) {
    case Kind::kEmptyInput:
      return EMPTY_INPUT;
    case Kind::kInvalidHeader:
      return INVALID_HEADER + quote_text(error.text);
    case Kind::kFormat:
      return "gcf: " + error.text;
    case Kind::kInvalidNodeLine:
      return "invalid_node_line: " + error.text;
    case Kind::kInvalidEdgeSyntax:
      return "invalid_edge_syntax: " + error.text;
    case Kind::kUnknownEdgeReference:
      return "unknown_edge_reference: " + error.text;
    case Kind::kDecodedTooLarge:
      // Leaves the switch for the shared return below, which also gives the function a result for
      // a kind outside the enumerators.
      break;
  }
  return DECODED_INPUT_EXCEEDS_LIMIT;
}

GraphDecodeResult decode_graph_profile(std::string_view text, std::uint64_t max_decoded_bytes) {
  // The result owns its strings, so `text` has to live only until the call returns.
  return GraphReader(max_decoded_bytes).read(text);
}

Json graph_document_to_value(const GraphDocument& document) { return document_value(document); }

Json graph_document_to_value(GraphDocument&& document) {
  Json value = document_value(document);
  // Moving the texts leaves the vectors with their elements and the strings unspecified, so the
  // caller's document is reset to an empty one.
  document = GraphDocument();
  return value;
}

const std::vector<GraphNodeKind>& graph_node_kind_aliases() {
  // A function-local static, so the returned reference stays valid and resolve_kind can build its
  // map from it on first use.
  static const std::vector<GraphNodeKind> kinds = {
      {"function", "fn"},         {"type", std::nullopt},  {"method", std::nullopt},
      {"interface", "iface"},     {"var", std::nullopt},   {"const", std::nullopt},
      {"resource", std::nullopt}, {"table", std::nullopt}, {"class", std::nullopt},
      {"selector", std::nullopt}, {"field", std::nullopt}, {"route_handler", "route"},
      {"external", "ext"},        {"file", std::nullopt},  {"package", "pkg"},
      {"service", "svc"},
  };
  return kinds;
}

}  // namespace kesu::gcf
