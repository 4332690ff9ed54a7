// The graph profile: header fields, sections, symbol and edge lines, the
// number grammars, the messages in quoted form and the decoded-size limit.
#include "graph_profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode.hpp"
#include "gcf_test_support.hpp"
#include "json_writer.hpp"

namespace kesu::gcf {
namespace {

using testing::DocCase;
using testing::expect_outcomes;
using testing::outcome;

// A graph document: the header line, then `body` lines.
std::string graph_doc(std::initializer_list<std::string_view> body,
                      std::string_view header = "GCF profile=graph") {
  // The newline goes before each body line, so the text never gains a trailing one and an empty
  // body yields the header alone. An empty string in the body becomes a blank line.
  std::string text(header);
  for (std::string_view line : body) {
    text += '\n';
    text += line;
  }
  return text;
}

// The JSON text of a document with an empty header.
std::string value_of(const std::string& symbols, const std::string& edges = "") {
  // Both lists are pasted in as they are, so a caller with several entries must join them with
  // commas. The key order must match the writer's, because the comparison is on text.
  return R"({"tool":"","tokenBudget":0,"tokensUsed":0,"packRoot":"","symbols":[)" + symbols +
         R"(],"edges":[)" + edges + "]}";
}

// Score and distance arrive as JSON text, not numbers, so a case can demand an exact spelling such
// as 1.0, -0.0 or null. The strings are not escaped here; a name with quotes or backslashes must
// be passed already escaped.
std::string symbol(const std::string& name, const std::string& kind, const std::string& score,
                   const std::string& provenance, const std::string& distance) {
  return R"({"qualifiedName":")" + name + R"(","kind":")" + kind + R"(","score":)" + score +
         R"(,"provenance":")" + provenance + R"(","distance":)" + distance + "}";
}

// Takes names, not ids: the decoded edge carries the qualified names of its two symbols. An edge
// line without a third field gives an empty status, hence the default.
std::string edge(const std::string& source, const std::string& target, const std::string& type,
                 const std::string& status = "") {
  return R"({"source":")" + source + R"(","target":")" + target + R"(","edgeType":")" + type +
         R"(","status":")" + status + R"("})";
}

// What "@1 fn a 1 p" decodes to outside a section that sets a distance: the alias fn is expanded,
// the score 1 is written as 1.0 and the distance is 0.
const std::string A = symbol("a", "function", "1.0", "p", "0");
const std::string B = symbol("b", "function", "1.0", "p", "0");

// Covers which header values are kept, defaulted or refused. Budget and tokens are signed 64-bit
// decimals with an optional sign and leading zeros: 9223372036854775807 is taken, one more is an
// error. An empty tool is fine but an empty budget is not. A value starts after the first "=", so
// tool=a=b gives "a=b", and an unknown key is ignored.
TEST(GcfGraph, HeaderFields) {
  const DocCase cases[] = {
      {"GCF profile=graph", value_of("")},
      {"GCF profile=graph\n\n\r\n", value_of("")},
      {graph_doc({"@1 fn app::main 0.75 static"},
                 "GCF profile=graph tool=ctx budget=100 tokens=40"),
       R"({"tool":"ctx","tokenBudget":100,"tokensUsed":40,"packRoot":"","symbols":[)" +
           symbol("app::main", "function", "0.75", "static", "0") + R"(],"edges":[]})"},
      {"GCF profile=graph budget=-5 tokens=+7 pack_root=/src/app tool=a=b",
       R"({"tool":"a=b","tokenBudget":-5,"tokensUsed":7,"packRoot":"/src/app","symbols":[],)"
       R"("edges":[]})"},
      {"GCF profile=graph budget=-9223372036854775808 tokens=0009223372036854775807",
       R"({"tool":"","tokenBudget":-9223372036854775808,"tokensUsed":9223372036854775807,)"
       R"("packRoot":"","symbols":[],"edges":[]})"},
      {"GCF profile=graph tool= other=1", value_of("")},
      {"GCF profile=graph budget=", "error: gcf: invalid budget \"\""},
      {"GCF profile=graph budget=1e3", "error: gcf: invalid budget \"1e3\""},
      {"GCF profile=graph budget=+-1", "error: gcf: invalid budget \"+-1\""},
      {"GCF profile=graph budget=9223372036854775808",
       "error: gcf: invalid budget \"9223372036854775808\""},
      {"GCF profile=graph tokens=4\xCC\x81", "error: gcf: invalid tokens \"4\\u{301}\""},
      {"GCF profile=graph tokens=x", "error: gcf: invalid tokens \"x\""},
      // The generic header rules come first.
      {"GCF profile=graph tool=a tool=b", "error: duplicate_header_field: tool"},
  };
  expect_outcomes(cases);
}

// Covers which lines are skipped and how the rest are cut into fields. A comment needs something
// after its marks: "# note" and "##! counts=3" are skipped, while a bare "#", "##" or "##!" is
// read as a symbol or edge line and fails. An empty line is skipped, but one of three spaces is
// not.
TEST(GcfGraph, Lines) {
  // The wide blank in the third case is U+3000. Its literal is split before the "a" because "a" is
  // a hex digit and would otherwise be taken into the \x80 escape. Runs of blanks count as one
  // separator, so that line still has its five fields in place.
  const DocCase cases[] = {
      {graph_doc({"# note", "##! counts=3", "", "@1 fn a 1 p"}), value_of(A)},
      {graph_doc({"@1 fn a 1 p\r\r", "## edges\r", "@1<@1 calls\r"}),
       value_of(A, edge("a", "a", "calls"))},
      // Fields are split at every White_Space character; extra fields are dropped.
      {graph_doc({"@1\tfn\xE3\x80\x80"
                  "a  1 p extra",
                  "## edges", "@1<@1  calls  stale  more"}),
       value_of(A, edge("a", "a", "calls", "stale"))},
      {graph_doc({"#"}),
       "error: invalid_node_line: expected symbol line starting with @, got \"#\""},
      {graph_doc({"##"}),
       "error: invalid_node_line: expected symbol line starting with @, got \"##\""},
      {graph_doc({"##!"}),
       "error: invalid_node_line: expected symbol line starting with @, got \"##!\""},
      {graph_doc({"   "}),
       "error: invalid_node_line: expected symbol line starting with @, got \"   \""},
      {graph_doc({" @1 fn a 1 p"}),
       "error: invalid_node_line: expected symbol line starting with @, got \" @1 fn a 1 p\""},
      {graph_doc({"#\x01\"\\\t\xCC\x81"}),
       "error: invalid_node_line: expected symbol line starting with @, got "
       "\"#\\u{1}\\\"\\\\\\t\\u{301}\""},
      {graph_doc({"## edges", "   "}),
       "error: invalid_edge_syntax: edge line needs at least 2 fields, got \"   \""},
      {graph_doc({"## edges", "# note", "#"}),
       "error: invalid_edge_syntax: edge line needs at least 2 fields, got \"#\""},
  };
  expect_outcomes(cases);
}

// Covers how a section line sets the mode, the edge count and the distance of the symbols after
// it. The self edge "@1<@1" lets a case have edges with a single symbol declared.
TEST(GcfGraph, Sections) {
  // In the case with four edges sections the declared count goes 9, then 2, and stays 2 after -3;
  // the two edges found match it. The 5 on targets is not compared, yet an unreadable count fails
  // there too. In the distance case, distance_x and distance_2147483648 do not fit a 32-bit number
  // and leave the previous distance, -4 and 2, as does the unknown name "other".
  const DocCase cases[] = {
      // No blank before the bracket: a section of another name, symbol mode, no count.
      {graph_doc({"@1 fn a 1 p", "## edges", "@1<@1 calls", "## edges[3]", "@2 fn b 1 p"}),
       value_of(A + "," + B, edge("a", "a", "calls"))},
      {graph_doc({"@1 fn a 1 p", "## edges [2]", "@1<@1 x", "@1<@1 y", "@1<@1 z"}),
       "error: gcf: count_mismatch: declared 2 edges, got 3"},
      {graph_doc({"@1 fn a 1 p", "## edges [?]", "@1<@1 x"}), value_of(A, edge("a", "a", "x"))},
      {graph_doc({"@1 fn a 1 p", "## edges [-1]", "@1<@1 x"}), value_of(A, edge("a", "a", "x"))},
      {graph_doc({"@1 fn a 1 p", "## edges [+01] ignored", "@1<@1 x"}),
       value_of(A, edge("a", "a", "x"))},
      {graph_doc({"## edges [2"}), value_of("")},
      {graph_doc({"## edges [0]"}), value_of("")},
      {graph_doc({"## edges [1]"}), "error: gcf: count_mismatch: declared 1 edges, got 0"},
      // The count covers every edges section; a later count replaces an earlier one,
      // a negative one leaves it.
      {graph_doc({"@1 fn a 1 p", "## edges [9]", "@1<@1 x", "## targets [5]", "## edges [2]",
                  "## edges [-3]", "@1<@1 y"}),
       value_of(A, edge("a", "a", "x") + "," + edge("a", "a", "y"))},
      {graph_doc({"## targets []"}), "error: gcf: count_mismatch: invalid section count \"\""},
      {graph_doc({"## targets [x]"}), "error: gcf: count_mismatch: invalid section count \"x\""},
      {graph_doc({"## edges [1 ]"}), "error: gcf: count_mismatch: invalid section count \"1 \""},
      {graph_doc({"## related", "@1 fn a 1 p", "## distance_-4", "@2 fn b 1 p", "## distance_x",
                  "@3 fn c 1 p", "## extended", "@4 fn d 1 p", "## distance_2147483648",
                  "@5 fn e 1 p", "## other", "@6 fn f 1 p", "## targets", "@7 fn g 1 p",
                  "## distance_+7", "@8 fn h 1 p"}),
       value_of(symbol("a", "function", "1.0", "p", "1") + "," +
                symbol("b", "function", "1.0", "p", "-4") + "," +
                symbol("c", "function", "1.0", "p", "-4") + "," +
                symbol("d", "function", "1.0", "p", "2") + "," +
                symbol("e", "function", "1.0", "p", "2") + "," +
                symbol("f", "function", "1.0", "p", "2") + "," +
                symbol("g", "function", "1.0", "p", "0") + "," +
                symbol("h", "function", "1.0", "p", "7"))},
      // A blank at the end of the name makes another name.
      {graph_doc({"## edges ", "@1 fn a 1 p"}), value_of(A)},
  };
  expect_outcomes(cases);
}

// With delta=true a section name outside the delta set, such as targets or edges, is an error;
// with delta=false targets is accepted again. The delta sections hold symbol lines even when their
// name mentions edges, so "@1<@2 calls" fails for having 2 fields instead of 5.
TEST(GcfGraph, DeltaDocuments) {
  // The declared 3 on "removed" is followed by one symbol and still passes: counts outside the
  // edges section must be readable but are not compared with what follows.
  const DocCase cases[] = {
      {graph_doc({"## targets"}, "GCF profile=graph delta=true"),
       "error: gcf: malformed_delta: invalid delta section \"targets\""},
      {graph_doc({"## edges_added", "@1<@2 calls"}, "GCF profile=graph delta=true"),
       "error: invalid_node_line: symbol line needs at least 5 fields, got 2 in \"@1<@2 calls\""},
      {graph_doc({"## added", "@1 fn a 1 p", "## removed", "## edges_removed [x]"},
                 "GCF profile=graph delta=true"),
       "error: gcf: count_mismatch: invalid section count \"x\""},
      {graph_doc({"## removed [3]", "@1 fn a 1 p", "## edges_removed", "@2 fn b 1 p", "## added"},
                 "GCF profile=graph xdelta=truex"),
       value_of(A + "," + B)},
      {graph_doc({"## edges", "@1 fn a 1 p"}, "GCF profile=graph delta=true"),
       "error: gcf: malformed_delta: invalid delta section \"edges\""},
      {graph_doc({"## targets"}, "GCF profile=graph delta=false"), value_of("")},
  };
  expect_outcomes(cases);
}

// Checks run in a fixed order, which decides the message when several things are bad: field count,
// then id, then score. "@x fn a x p" therefore reports the id.
TEST(GcfGraph, SymbolLines) {
  // Ids are unsigned 64-bit with an optional plus: 18446744073709551615 is taken and the next
  // number is refused. In the edge that uses it just source 0 is undeclared, yet the message names
  // both ids. Aliases are case-sensitive, so FN stays FN, and unknown kinds pass through. Quotes
  // in a name are ordinary characters and get no special parsing.
  const DocCase cases[] = {
      {graph_doc({"@1 fn a 0"}),
       "error: invalid_node_line: symbol line needs at least 5 fields, got 4 in \"@1 fn a 0\""},
      {graph_doc({"@"}),
       "error: invalid_node_line: symbol line needs at least 5 fields, got 1 in \"@\""},
      {graph_doc({"@x fn a 1 p"}), "error: invalid_node_line: invalid_symbol_id: \"x\""},
      {graph_doc({"@ fn a 1 p"}), "error: invalid_node_line: invalid_symbol_id: \"\""},
      {graph_doc({"@-1 fn a 1 p"}), "error: invalid_node_line: invalid_symbol_id: \"-1\""},
      {graph_doc({"@18446744073709551616 fn a 1 p"}),
       "error: invalid_node_line: invalid_symbol_id: \"18446744073709551616\""},
      {graph_doc({"@+18446744073709551615 fn a 1 p", "## edges", "@18446744073709551615<@0 x"}),
       "error: unknown_edge_reference: edge references unknown symbol id(s): "
       "target=18446744073709551615 source=0"},
      {graph_doc({"@1 fn a x p"}), "error: invalid_node_line: invalid_score: \"x\""},
      {graph_doc({"@x fn a x p"}), "error: invalid_node_line: invalid_symbol_id: \"x\""},
      {graph_doc({"@1 iface a 1 p", "@2 route b 1 p", "@3 svc c 1 p", "@4 FN d 1 p",
                  "@5 macro e 1 p", "@6 ext f 1 p", "@7 pkg g 1 p", "@8 function h 1 p"}),
       value_of(symbol("a", "interface", "1.0", "p", "0") + "," +
                symbol("b", "route_handler", "1.0", "p", "0") + "," +
                symbol("c", "service", "1.0", "p", "0") + "," + symbol("d", "FN", "1.0", "p", "0") +
                "," + symbol("e", "macro", "1.0", "p", "0") + "," +
                symbol("f", "external", "1.0", "p", "0") + "," +
                symbol("g", "package", "1.0", "p", "0") + "," +
                symbol("h", "function", "1.0", "p", "0"))},
      {graph_doc({"@1 fn \"q\\x\" 1 caf\xC3\xA9"}),
       value_of(symbol("\\\"q\\\\x\\\"", "function", "1.0", "caf\xC3\xA9", "0"))},
  };
  expect_outcomes(cases);
}

// Covers the score grammar together with the way the number is written back to JSON.
TEST(GcfGraph, Scores) {
  struct Case {
    const char* score;
    const char* json;  // or "error"
  };
  // NaN and the infinities are accepted in any case but come out as null, since JSON has no
  // spelling for them. Overflow such as 1e999 becomes infinity and so null as well; underflow
  // becomes zero and keeps its sign. Hex and "nan(1)" are refused although strtod accepts both, so
  // it cannot be swapped in without extra checks. The last row is a full-width digit one.
  const Case cases[] = {
      {"0.75", "0.75"},    {"+1.5", "1.5"},      {"-2", "-2.0"},       {".5", "0.5"},
      {"5.", "5.0"},       {"1e3", "1000.0"},    {"1E+3", "1000.0"},   {"25e-1", "2.5"},
      {"007.50", "7.5"},   {"nan", "null"},      {"NaN", "null"},      {"-nan", "null"},
      {"inf", "null"},     {"-INF", "null"},     {"Infinity", "null"}, {"+iNfInItY", "null"},
      {"1e999", "null"},   {"-1e999", "null"},   {"1e-999", "0.0"},    {"-1e-999", "-0.0"},
      {"x", "error"},      {".", "error"},       {"-", "error"},       {"+", "error"},
      {"1e", "error"},     {"1e+", "error"},     {"e5", "error"},      {"1.2.3", "error"},
      {"nan(1)", "error"}, {"infinit", "error"}, {"0x10", "error"},    {"1_000", "error"},
      {"++1", "error"},    {"1e5x", "error"},    {"inff", "error"},    {"\xEF\xBC\x91", "error"},
  };
  for (const Case& c : cases) {
    const std::string doc = graph_doc({"@1 fn a " + std::string(c.score) + " p"});
    // The score goes into the expected message unescaped, which works because none of the refused
    // spellings holds a character that the quoted form would escape. A new row with a control
    // character or quote would need its escaped form here.
    const std::string expected =
        std::string(c.json) == "error"
            ? "error: invalid_node_line: invalid_score: \"" + std::string(c.score) + "\""
            : value_of(symbol("a", "function", c.json, "p", "0"));
    // All rows share this line, so the score is printed to tell which one failed.
    EXPECT_EQ(outcome(doc), expected) << c.score;
  }
}

// An edge line reads target<source, the reverse of the order in the JSON: "@1<@2 calls" gives
// source b and target a.
TEST(GcfGraph, EdgeLines) {
  const std::string AB = A + "," + B;
  // The field count is checked first, then the separator, the target and the source. The split is
  // at the first "<" of the first field, so "@1<@2<@3" leaves "2<@3" as the source. One character
  // is dropped before each id, which is why "1<2" has an empty target. Edges are resolved as they
  // are read: a symbol declared after the edge does not help it. Messages show ids as numbers, so
  // "@01<@+2" is reported as 1 and 2.
  const DocCase cases[] = {
      {graph_doc({"@1 fn a 1 p", "@2 fn b 1 p", "## edges", "@1<@2 calls"}),
       value_of(AB, edge("b", "a", "calls"))},
      {graph_doc({"@1 fn a 1 p", "@2 fn b 1 p", "## edges", "@1<@2 calls stale"}),
       value_of(AB, edge("b", "a", "calls", "stale"))},
      // Neither the character before each id is tested; a wide one is dropped whole.
      {graph_doc({"@1 fn a 1 p", "@2 fn b 1 p", "## edges", "x1<\xC3\xA9+2 calls"}),
       value_of(AB, edge("b", "a", "calls"))},
      {graph_doc({"@1 fn a 1 p", "## edges", "@1<@2 calls", "## targets", "@2 fn b 1 p"}),
       "error: unknown_edge_reference: edge references unknown symbol id(s): target=1 source=2"},
      {graph_doc({"## edges", "@01<@+2 calls"}),
       "error: unknown_edge_reference: edge references unknown symbol id(s): target=1 source=2"},
      {graph_doc({"## edges", "1<2 calls"}), "error: invalid_edge_syntax: invalid target id \"\""},
      {graph_doc({"## edges", "<@2 calls"}), "error: invalid_edge_syntax: invalid target id \"\""},
      {graph_doc({"## edges", "@x<@y calls"}),
       "error: invalid_edge_syntax: invalid target id \"x\""},
      {graph_doc({"## edges", "@1<@y calls"}),
       "error: invalid_edge_syntax: invalid source id \"y\""},
      {graph_doc({"## edges", "@1< calls"}), "error: invalid_edge_syntax: invalid source id \"\""},
      {graph_doc({"## edges", "@1<@2<@3 calls"}),
       "error: invalid_edge_syntax: invalid source id \"2<@3\""},
      {graph_doc({"## edges", "@1-@2 calls"}),
       "error: invalid_edge_syntax: edge line missing '<' separator in \"@1-@2\""},
      {graph_doc({"## edges", "calls @1<@2"}),
       "error: invalid_edge_syntax: edge line missing '<' separator in \"calls\""},
      {graph_doc({"## edges", "@1<@2"}),
       "error: invalid_edge_syntax: edge line needs at least 2 fields, got \"@1<@2\""},
      {graph_doc({"## edges", "@1<@2 \t"}),
       "error: invalid_edge_syntax: edge line needs at least 2 fields, got \"@1<@2 \\t\""},
      // A repeated id: both symbols stay, edges resolve to the later one.
      {graph_doc({"@1 fn a 1 p", "@1 fn b 1 p", "## edges", "@1<@1 calls"}),
       value_of(AB, edge("b", "b", "calls"))},
  };
  expect_outcomes(cases);
}

// Calls decode_graph_profile directly and checks the error kind as well as its text.
TEST(GcfGraph, DecoderOwnChecks) {
  // What decode_gcf's own header rules never let through.
  using K = GraphDecodeError::Kind;
  struct Case {
    std::string text;
    K kind;
    std::string message;
  };
  // The header needs "GCF" followed by a space, not a tab, and nothing more; "GCF " alone is
  // enough here and no profile field is asked for. An input with no bytes has its own kind, while
  // a lone newline is an invalid header with empty text. Both budget fields are parsed, so a bad
  // second one fails even after a good first.
  const Case cases[] = {
      {"", K::kEmptyInput, "gcf: empty input"},
      {"\n", K::kInvalidHeader, "gcf: invalid header, expected 'GCF ...' got \"\""},
      {"GCF", K::kInvalidHeader, "gcf: invalid header, expected 'GCF ...' got \"GCF\""},
      {"GCF\r\r\n", K::kInvalidHeader, "gcf: invalid header, expected 'GCF ...' got \"GCF\""},
      {"gcf x\n@1", K::kInvalidHeader, "gcf: invalid header, expected 'GCF ...' got \"gcf x\""},
      {"GCF\tx", K::kInvalidHeader, "gcf: invalid header, expected 'GCF ...' got \"GCF\\tx\""},
      {"GCF budget=1 budget=x", K::kFormat, "gcf: invalid budget \"x\""},
      {"GCF delta=true\n## edges", K::kFormat,
       "gcf: malformed_delta: invalid delta section "
       "\"edges\""},
      {"GCF \n@1 f a z p", K::kInvalidNodeLine, "invalid_node_line: invalid_score: \"z\""},
      {"GCF \n## edges\n@1<@2 x", K::kUnknownEdgeReference,
       "unknown_edge_reference: edge references unknown symbol id(s): target=1 source=2"},
      {"GCF \n## edges\n@1<@x x", K::kInvalidEdgeSyntax,
       "invalid_edge_syntax: invalid source id \"x\""},
  };
  for (const Case& c : cases) {
    const GraphDecodeResult r = decode_graph_profile(c.text);
    const auto* error = std::get_if<GraphDecodeError>(&r);
    // Must stop the test on a null pointer, since the next lines dereference it; a document that
    // decoded by mistake would otherwise crash here.
    ASSERT_NE(error, nullptr) << c.text;
    EXPECT_EQ(error->kind, c.kind) << c.text;
    EXPECT_EQ(graph_decode_error_text(*error), c.message) << c.text;
  }
  // A field without "=" is skipped; the later of two fields wins.
  const GraphDecodeResult r =
      decode_graph_profile("GCF tool=a flag tool=b budget=1 budget=2 tokens=3\n@7 fn a 1 p");
  const auto* doc = std::get_if<GraphDocument>(&r);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->tool, "b");
  EXPECT_EQ(doc->tokenBudget, 2);
  EXPECT_EQ(doc->tokensUsed, 3);
  // An ASSERT because the next line indexes the first symbol.
  ASSERT_EQ(doc->symbols.size(), 1u);
  EXPECT_EQ(doc->symbols[0], (GraphSymbol{"a", "function", 1.0, "p", 0}));
}

// Converting an lvalue must leave the document usable, and converting an rvalue must give the same
// JSON.
TEST(GcfGraph, DocumentToValueCopiesOrMoves) {
  // The struct order differs from the JSON order: packRoot comes second here but after the two
  // token numbers in the output. The edge source "s" names no symbol, which is fine because the
  // conversion copies names and resolves nothing.
  const GraphDocument doc{"t", "/r", -1, 2, {{"n", "k", 0.5, "p", -3}}, {{"s", "n", "e", ""}}};
  const std::string expected =
      R"({"tool":"t","tokenBudget":-1,"tokensUsed":2,"packRoot":"/r","symbols":[)" +
      symbol("n", "k", "0.5", "p", "-3") + R"(],"edges":[)" + edge("s", "n", "e") + "]}";
  EXPECT_EQ(platform::to_compact_json(graph_document_to_value(doc)), expected);
  EXPECT_EQ(doc.symbols[0].qualifiedName, "n");
  // A separate copy, so that the move does not touch the const original.
  GraphDocument moved = doc;
  EXPECT_EQ(platform::to_compact_json(graph_document_to_value(std::move(moved))), expected);
}

TEST(GcfGraph, NodeKindAliases) {
  const auto& kinds = graph_node_kind_aliases();
  // Ties the test to the table size, so adding or removing a kind means updating this number, and
  // the string below if the kind has an alias.
  ASSERT_EQ(kinds.size(), 16u);
  // Collects the aliased entries in table order, so the comparison also fails when entries are
  // reordered. Kinds without an alias add nothing.
  std::string aliased;
  for (const GraphNodeKind& k : kinds) {
    if (k.alias) aliased += std::string(*k.alias) + "=" + std::string(k.canonical) + " ";
  }
  EXPECT_EQ(aliased,
            "fn=function iface=interface route=route_handler ext=external pkg=package "
            "svc=service ");
  // Two calls must return the same object, not an equal copy.
  EXPECT_EQ(&kinds, &graph_node_kind_aliases());
}

// Every document must decode under a limit of its compact JSON size and
// fail one byte below it.
TEST(GcfGraph, ByteLimitIsTheCompactJsonSize) {
  // Picked for places where a size estimate could drift from the real output: escapes, control
  // characters, multi-byte text, the extreme int64 and int32 values, null scores, 1e300, -0.0, a
  // repeated id and edges that copy names. The smallest, an empty document, is 80 bytes of JSON:
  // it must pass at 80 and fail at 79.
  const std::string docs[] = {
      "GCF profile=graph",
      "GCF profile=graph tool=\"x\" pack_root=caf\xC3\xA9 budget=-12 tokens=9223372036854775807",
      graph_doc({"@1 fn a 0.75 static", "## distance_-2147483648", "@2 iface \"b\\\" nan p",
                 "@3 x c 1e300 \x01", "## edges", "@1<@2 calls", "@2<@3 uses stale",
                 "@3<@3 \"q\" \x7f"}),
      graph_doc({"@1 fn a -0.0 p", "@1 fn b inf p"}),
  };
  for (const std::string& doc : docs) {
    auto value = decode_gcf(doc);
    // The value is dereferenced next, so a failed decode has to end the test here.
    ASSERT_TRUE(value.ok()) << doc << value.error();
    const std::string json = platform::to_compact_json(*value);
    // The size is in bytes, not characters, so the two bytes of an accented letter count as two.
    EXPECT_EQ(outcome(doc, json.size()), json) << doc;
    EXPECT_EQ(outcome(doc, json.size() - 1), std::string("error: ") + DECODED_INPUT_EXCEEDS_LIMIT)
        << doc;
  }
}

// Long symbol names copied by short edge lines, `edge_lines` of them.
std::string amplifying_document(std::size_t name_bytes, std::size_t edge_lines) {
  // Each edge line costs 12 bytes of input but copies both names into the output, so the decoded
  // size grows with name_bytes times edge_lines.
  std::string text = "GCF profile=graph\n@1 fn " + std::string(name_bytes, 'a') + " 1 p\n@2 fn " +
                     std::string(name_bytes, 'b') + " 1 p\n## edges\n";
  text.reserve(text.size() + edge_lines * 12);
  for (std::size_t i = 0; i < edge_lines; ++i) text += "@1<@2 calls\n";
  return text;
}

// The limit has to hold for what the edges expand to, not just for the size of the input text.
TEST(GcfGraph, EdgesCannotAmplify) {
  // About 56 KB of text: 4000 lines of 12 bytes plus two names of 4000. Each decoded edge carries
  // some 8000 bytes of names, so a 1 MiB limit is used up after roughly 130 of them.
  const std::string small = amplifying_document(4000, 4000);
  ASSERT_LT(small.size(), 64000u);
  EXPECT_EQ(outcome(small, 1 << 20), std::string("error: ") + DECODED_INPUT_EXCEEDS_LIMIT);
  // Shows that the document itself is valid and that the refusal above comes from the limit alone.
  EXPECT_TRUE(decode_gcf(small).ok());  // 32 MB without a limit

  // 64 MiB of edge lines would decode to about 2.8 TB.
  const std::string large = amplifying_document(1 << 16, (64u << 20) / 12);
  // The decoder must refuse before it has built the edges; measuring a finished result would mean
  // holding 5,592,405 pairs of 65,536-byte names in memory first.
  EXPECT_EQ(outcome(large, 64u << 20), std::string("error: ") + DECODED_INPUT_EXCEEDS_LIMIT);
}

}  // namespace
}  // namespace kesu::gcf
