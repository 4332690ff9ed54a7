#include "media/report_writer.hpp"

#include "json_writer.hpp"

namespace kesu::media {

using platform::Json;

ConstantMember::ConstantMember(Json member_value)
    : value(std::move(member_value)), text(platform::to_compact_json(value)) {}

ReportWriter::ReportWriter(Form form, std::size_t members) : form_(form) {
  if (form_ == Form::Value) {
    object_.reserve(members);
  } else {
    text_.reserve(REPORT_TEXT_ROOM);
  }
}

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

MediaReport ReportWriter::take_value() { return Json(std::move(object_)); }

std::string ReportWriter::take_text() {
  if (text_.empty()) return "{}";
  text_.push_back('}');
  return std::move(text_);
}

}  // namespace kesu::media
