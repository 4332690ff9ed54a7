#include "json_builder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json_writer.hpp"

namespace kesu::platform {
namespace {

// One description written through both builders.
struct Both {
  JsonValueBuilder value;
  std::string text;
  JsonTextBuilder text_builder{text};
};

template <class Write>
void write_both(Both& both, Write write) {
  write(both.value);
  write(both.text_builder);
}

// The text form is the compact rendering of the value form, for values at the
// top, nested containers right after a key, after another container and
// empty ones, escapes in keys and strings, and Json values spliced in.
TEST(JsonBuilder, TextIsTheCompactValue) {
  const auto nested = [](auto& b) {
    b.begin_object(3);
    b.key("a \"key\"");
    b.begin_array();
    b.begin_array();
    b.end_array();
    b.begin_object();
    b.end_object();
    b.value("tab\there");
    b.begin_array(1);
    b.value(true);
    b.end_array();
    b.end_array();
    b.key("n");
    b.value(std::int64_t{-3});
    b.key("u");
    b.value(std::uint64_t{18446744073709551615u});
    b.key("o");
    b.begin_object();
    b.key("x");
    b.value(false);
    b.key("spliced");
    b.json(Json(Json::Array{Json(1), Json("two"), Json(0.5), Json()}));
    b.end_object();
    b.end_object();
  };
  const std::vector<std::pair<const char*, std::function<void(Both&)>>> cases = {
      {"nested", [&](Both& both) { write_both(both, nested); }},
      {"string alone", [](Both& both) { write_both(both, [](auto& b) { b.value("\x01"); }); }},
      {"empty array", [](Both& both) {
         write_both(both, [](auto& b) {
           b.begin_array();
           b.end_array();
         });
       }},
      {"objects in an array", [](Both& both) {
         write_both(both, [](auto& b) {
           b.begin_array(2);
           for (std::uint64_t i = 0; i < 3; ++i) {
             b.begin_object(1);
             b.key("i");
             b.value(i);
             b.end_object();
           }
           b.end_array();
         });
       }},
  };
  for (const auto& [name, write] : cases) {
    Both both;
    write(both);
    const Json value = both.value.take();
    EXPECT_EQ(both.text, to_compact_json(value)) << name;
  }
  Both both;
  write_both(both, nested);
  EXPECT_EQ(both.text,
            R"({"a \"key\"":[[],{},"tab\there",[true]],"n":-3,"u":18446744073709551615,)"
            R"("o":{"x":false,"spliced":[1,"two",0.5,null]}})");
}

TEST(JsonBuilder, NothingWrittenIsNull) { EXPECT_TRUE(JsonValueBuilder().take().is_null()); }

}  // namespace
}  // namespace kesu::platform
