/*
 * Turns one sequence of builder calls into compact JSON text or into a Json tree. The text form
 * appends to the caller's string and needs just two flags to place commas, which separate()
 * consults before a key, a value or an opening bracket. The tree form stacks unfinished
 * containers; closing one passes it to put(), which stores it in its parent or as the root for
 * take().
 */
#include "json_builder.hpp"

#include <charconv>
#include <utility>

#include "json_writer.hpp"

namespace kesu::platform {

// Puts no comma between a key and its value: in {"a":1,"b":2} the 1 clears after_key_, and "b"
// then finds first_ false and gets the comma.
void JsonTextBuilder::separate() {
  if (after_key_) {
    after_key_ = false;
  } else if (!first_) {
    out_->push_back(',');
  }
  first_ = false;
}

void JsonTextBuilder::open(char bracket) {
  separate();
  out_->push_back(bracket);
  first_ = true;
}

// A closed container is an element of its parent, so after it the parent is
// never at its first element again: no stack of states is needed.
void JsonTextBuilder::close(char bracket) {
  out_->push_back(bracket);
  first_ = false;
}

void JsonTextBuilder::begin_array(std::size_t) { open('['); }
void JsonTextBuilder::end_array() { close(']'); }
void JsonTextBuilder::begin_object(std::size_t) { open('{'); }
void JsonTextBuilder::end_object() { close('}'); }

void JsonTextBuilder::key(std::string_view name) {
  separate();
  append_json_string(name, *out_);
  out_->push_back(':');
  after_key_ = true;
}

void JsonTextBuilder::value(std::string_view text) {
  separate();
  append_json_string(text, *out_);
}

void JsonTextBuilder::value(bool flag) {
  separate();
  out_->append(flag ? "true" : "false");
}

template <class Integer>
void JsonTextBuilder::number(Integer value) {
  separate();
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, and to_chars adds
  // no terminator.
  char digits[24];
  out_->append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void JsonTextBuilder::value(std::uint64_t n) { number(n); }
void JsonTextBuilder::value(std::int64_t n) { number(n); }

void JsonTextBuilder::json(const Json& value) {
  separate();
  append_compact_json(value, *out_);
}

void JsonValueBuilder::begin_array(std::size_t room) {
  Json::Array array;
  array.reserve(room);
  open(Json(std::move(array)));
}

void JsonValueBuilder::begin_object(std::size_t room) {
  JsonObject object;
  object.reserve(room);
  open(Json(std::move(object)));
}

// Saves the container's own key, since keys inside it reuse key_.
void JsonValueBuilder::open(Json container) {
  open_.push_back({std::move(container), std::move(key_)});
  key_.clear();
}

void JsonValueBuilder::end_array() { close(); }

void JsonValueBuilder::end_object() { close(); }

void JsonValueBuilder::close() {
  Open done = std::move(open_.back());
  open_.pop_back();
  // Restored before put(), which files the container under this key when the parent is an object.
  key_ = std::move(done.key);
  put(std::move(done.container));
}

void JsonValueBuilder::key(std::string_view name) { key_.assign(name); }

void JsonValueBuilder::put(Json json) {
  if (open_.empty()) {
    root_ = std::move(json);
  } else if (Json::Array* array = open_.back().container.if_array()) {
    array->push_back(std::move(json));
  } else {
    open_.back().container.as_object().set(std::move(key_), std::move(json));
    key_.clear();
  }
}

Json JsonValueBuilder::take() { return std::move(root_); }

}  // namespace kesu::platform
