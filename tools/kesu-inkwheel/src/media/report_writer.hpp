// A report's members, appended in order under distinct names: either kept as
// the MediaReport value or written at once as the compact JSON text the
// adapter hands its host. The text form spares the values that would only be
// rendered and freed: a constant list is written from its text, a list of
// names straight from the names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "json_builder.hpp"
#include "media/item_keys.hpp"
#include "media/media_report.hpp"

namespace kesu::media {

// The room a report's text is given at first: those of tagged files run to a
// few KiB.
inline constexpr std::size_t REPORT_TEXT_ROOM = 8192;

// A member value that every report of a kind holds, with its compact text.
struct ConstantMember {
  explicit ConstantMember(platform::Json member_value);
  platform::Json value;
  std::string text;
};

// An object of the logical fields in FIELD_ITEM_KEYS order holding `texts`,
// one for each field; an empty object without texts.
platform::JsonObject field_text_object(std::span<const std::string> texts);

// Texts for each logical field, in FIELD_ITEM_KEYS order.
using FieldValueLists = std::array<std::vector<std::string_view>, LOGICAL_FIELD_COUNT>;

class ReportWriter {
 public:
  enum class Form : std::uint8_t { Value, Text };

  // `members`: how many the report will have, as room to reserve.
  ReportWriter(Form form, std::size_t members);

  void add(std::string_view name, platform::Json value);
  // A JSON array of the names.
  void add_names(std::string_view name, std::span<const std::string_view> names);
  void add_constant(std::string_view name, const ConstantMember& member);
  // field_text_object of `texts`.
  void add_field_texts(std::string_view name, std::span<const std::string> texts);
  // An object of the logical fields in FIELD_ITEM_KEYS order, each with
  // the array of its texts.
  void add_field_value_lists(std::string_view name, const FieldValueLists& lists);
  // The value that `write(builder)` describes, called with a
  // platform::JsonValueBuilder or JsonTextBuilder as the form asks.
  template <class Write>
  void add_built(std::string_view name, Write&& write) {
    if (form_ == Form::Value) {
      platform::JsonValueBuilder builder;
      write(builder);
      object_.set(std::string(name), builder.take());
      return;
    }
    start_member(name);
    platform::JsonTextBuilder builder(text_);
    write(builder);
  }

  // The report of the value form.
  MediaReport take_value();
  // The compact JSON text of the text form, as to_compact_json of the value.
  std::string take_text();

 private:
  void start_member(std::string_view name);

  Form form_;
  platform::JsonObject object_;
  std::string text_;
};

}  // namespace kesu::media
