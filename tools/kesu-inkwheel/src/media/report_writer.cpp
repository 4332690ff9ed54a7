/*
 * Builds one report in the form chosen at construction: members go either into a JSON object or
 * straight into compact text. Both branches of a method must describe the same member, since the
 * text has to equal the rendered value. Add the members first, then call the take method of the
 * chosen form once, as it moves the result out.
 */
#include "media/report_writer.hpp"

#include "json_writer.hpp"
#include "media/item_keys.hpp"

namespace kesu::media {

using platform::Json;

// Texts and keys are paired by index alone, so there must not be more texts than FIELD_ITEM_KEYS
// has entries.
platform::JsonObject field_text_object(std::span<const std::string> texts) {
  platform::JsonObject fields;
  fields.reserve(texts.size());
  // The field names are distinct: no member to look for.
  for (std::size_t i = 0; i < texts.size(); ++i)
    fields.append_new(std::string(FIELD_ITEM_KEYS[i].field), Json(texts[i]));
  return fields;
}

// `text` is rendered from the member `value`, which is declared and so initialized first; the
// parameter has been moved from by then.
ConstantMember::ConstantMember(Json member_value)
    : value(std::move(member_value)), text(platform::to_compact_json(value)) {}

ReportWriter::ReportWriter(Form form, std::size_t members) : form_(form) {
  if (form_ == Form::Value) {
    object_.reserve(members);
  } else {
    text_.reserve(REPORT_TEXT_ROOM);
  }
}

// Empty text marks the first member: adding a = 1 and b = 2 gives {"a":1 and then ,"b":2 with the
// closing brace left to take_text. Names are not compared, so a repeated one would be written
// twice.
void ReportWriter::start_member(std::string_view name) {
  text_.push_back(text_.empty() ? '{' : ',');
  platform::append_json_string(name, text_);
  text_.push_back(':');
}

void ReportWriter::add(std::string_view name, Json value) {
  if (form_ == Form::Value) {
    object_.set(std::string(name), std::move(value));
    return;
  }
  start_member(name);
  platform::append_compact_json(value, text_);
}

void ReportWriter::add_names(std::string_view name, std::span<const std::string_view> names) {
  if (form_ == Form::Value) {
    Json::Array list;
    list.reserve(names.size());
    for (const std::string_view each : names) list.emplace_back(each);
    object_.set(std::string(name), Json(std::move(list)));
    return;
  }
  start_member(name);
  text_.push_back('[');
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text_.push_back(',');
    platform::append_json_string(names[i], text_);
  }
  text_.push_back(']');
}

void ReportWriter::add_constant(std::string_view name, const ConstantMember& member) {
  if (form_ == Form::Value) {
    object_.set(std::string(name), Json(member.value));
    return;
  }
  start_member(name);
  text_ += member.text;
}

void ReportWriter::add_field_texts(std::string_view name, std::span<const std::string> texts) {
  if (form_ == Form::Value) {
    object_.set(std::string(name), Json(field_text_object(texts)));
    return;
  }
  start_member(name);
  text_.push_back('{');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) text_.push_back(',');
    platform::append_json_string(FIELD_ITEM_KEYS[i].field, text_);
    text_.push_back(':');
    platform::append_json_string(texts[i], text_);
  }
  text_.push_back('}');
}

void ReportWriter::add_field_value_lists(std::string_view name, const FieldValueLists& lists) {
  // One generic lambda serves both builders, which keeps the two forms alike. A field without
  // texts still gets its key, with an empty array.
  add_built(name, [&](auto& b) {
    b.begin_object(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
      b.key(FIELD_ITEM_KEYS[i].field);
      b.begin_array(lists[i].size());
      for (const std::string_view text : lists[i]) b.value(text);
      b.end_array();
    }
    b.end_object();
  });
}

MediaReport ReportWriter::take_value() { return Json(std::move(object_)); }

std::string ReportWriter::take_text() {
  // Without members no brace was opened, so the empty object is returned whole.
  if (text_.empty()) return "{}";
  text_.push_back('}');
  return std::move(text_);
}

}  // namespace kesu::media
