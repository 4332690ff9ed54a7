// One JSON value written by calls in document order, either as a Json value
// (JsonValueBuilder) or straight as its compact text (JsonTextBuilder). Code
// templated on the builder writes both forms from one description, so the
// text is always to_compact_json of the value, without the value's
// allocations when only the text is wanted.
//
// Calls must form one well-formed value: inside an object every value
// follows its key(), and the keys of one object are distinct (the value form
// would keep one member of a repeated key, the text both).
//
//   template <class Builder> void write_point(Builder& b) {
//     b.begin_object(2);
//     b.key("x"); b.value(std::uint64_t{1});
//     b.key("tags"); b.begin_array(); b.value("a"); b.end_array();
//     b.end_object();
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace kesu::platform {

class JsonTextBuilder {
 public:
  // Appends to `out`, which must outlive the builder.
  explicit JsonTextBuilder(std::string& out) : out_(&out) {}

  void begin_array(std::size_t room = 0);
  void end_array();
  void begin_object(std::size_t room = 0);
  void end_object();
  void key(std::string_view name);
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(bool flag);
  void value(std::uint64_t number);
  void value(std::int64_t number);
  void json(const Json& value);

 private:
  void separate();
  void open(char bracket);
  void close(char bracket);
  template <class Integer>
  void number(Integer value);

  std::string* out_;
  bool first_ = true;      // nothing written yet in the open container
  bool after_key_ = false;  // a key waits for its value
};

class JsonValueBuilder {
 public:
  void begin_array(std::size_t room = 0);
  void end_array();
  void begin_object(std::size_t room = 0);
  void end_object();
  void key(std::string_view name);
  void value(std::string_view text) { put(Json(text)); }
  void value(const char* text) { put(Json(text)); }
  void value(bool flag) { put(Json(flag)); }
  void value(std::uint64_t number) { put(Json(number)); }
  void value(std::int64_t number) { put(Json(number)); }
  void json(const Json& value) { put(value); }

  // The finished value (null when nothing was written).
  Json take();

 private:
  struct Open {
    Json container;
    std::string key;  // the key of `container` in its parent object
  };
  void open(Json container);
  void close();
  void put(Json json);

  std::vector<Open> open_;
  std::string key_;
  Json root_;
};

}  // namespace kesu::platform
