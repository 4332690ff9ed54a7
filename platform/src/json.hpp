// The JSON value: null, boolean, three kinds of number kept apart (unsigned
// integer, negative integer, float), UTF-8 string, array, and object whose
// members keep their insertion order.
//
// Equality (operator==) is the system's JSON equality: same kind; numbers only
// within one kind, so 1 never equals 1.0; strings byte for byte; arrays in
// order; objects with the same members regardless of member order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "large_pages.hpp"

namespace kesu::platform {

class Json;

// Insertion-ordered members with unique keys. Past a few members a hash index
// is kept up to date on every insert, so building or reading an object of
// millions of members stays linear and const lookups never write.
class JsonObject {
 public:
  using Member = std::pair<std::string, Json>;
  // Members of huge objects are read at random places by the index.
  using Members = std::vector<Member, LargeTableAllocator<Member>>;

  JsonObject();
  // Members in order; a repeated key keeps its first position and takes the
  // last value.
  explicit JsonObject(Members members);
  JsonObject(const JsonObject&);
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(const JsonObject&);
  JsonObject& operator=(JsonObject&&) noexcept;
  ~JsonObject();

  std::size_t size() const;
  bool empty() const;

  // The member value for `key`, or nullptr.
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  bool contains(std::string_view key) const;

  // Sets `key`: an existing member keeps its position and takes the new value;
  // a new member is appended. Returns the stored value.
  Json& set(std::string key, Json value);

  // Appends a member whose key the caller has just found absent (one hash
  // probe instead of two). Returns the stored value.
  Json& append_new(std::string key, Json value);

  // Removes `key` keeping the order of the others. Returns whether it existed.
  bool erase(std::string_view key);
  // Removes `key` by moving the last member into its place.
  bool swap_remove(std::string_view key);

  // Members in order. Keys must not be changed through these.
  const Members& members() const { return members_; }
  const Member& at(std::size_t i) const;
  Json& value_at(std::size_t i);
  Members::const_iterator begin() const;
  Members::const_iterator end() const;

  // Room for `n` members, the index included, so that appending up to `n`
  // members allocates nothing further.
  void reserve(std::size_t n);

  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  std::size_t slot_of(std::string_view key, std::uint64_t hash) const;
  // False when two members share a key (the index is then left empty).
  // The index gets at least `slots` entries.
  bool rebuild_index(std::size_t slots = 0);
  void index_insert(std::uint32_t position);

  Members members_;
  // Open addressing; an entry is (high hash bits << 32) | (position + 1), 0 when
  // free, so most probes never touch the members. Empty while the object is small.
  std::vector<std::uint64_t, LargeTableAllocator<std::uint64_t>> index_;
};

class Json {
 public:
  enum class Kind : std::uint8_t {
    kNull,
    kBool,
    kUnsigned,
    kNegative,
    kFloat,
    kString,
    kArray,
    kObject
  };
  using Array = std::vector<Json, LargeTableAllocator<Json>>;
  using Object = JsonObject;

  Json() = default;
  Json(std::nullptr_t) {}
  template <class B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
  Json(B b) : v_(std::in_place_index<1>, b) {}
  // Integers: non-negative ones are unsigned, negative ones negative.
  template <class I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Json(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_.template emplace<3>(static_cast<std::int64_t>(i));
        return;
      }
    }
    v_.template emplace<2>(static_cast<std::uint64_t>(i));
  }
  // Floats. Non-finite values are written as null by the writers.
  Json(double d) : v_(std::in_place_index<4>, d) {}
  Json(std::string s) : v_(std::make_unique<std::string>(std::move(s))) {}
  Json(std::string_view s) : v_(std::make_unique<std::string>(s)) {}
  Json(const char* s) : v_(std::make_unique<std::string>(s)) {}
  Json(Array a);
  Json(Object o);

  Json(const Json& other);
  Json(Json&& other) noexcept = default;
  Json& operator=(const Json& other);
  Json& operator=(Json&& other) noexcept = default;
  ~Json();

  static Json array() { return Json(Array{}); }
  static Json object() { return Json(Object{}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_unsigned() const { return kind() == Kind::kUnsigned; }
  bool is_negative() const { return kind() == Kind::kNegative; }
  bool is_integer() const { return is_unsigned() || is_negative(); }
  bool is_float() const { return kind() == Kind::kFloat; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Access with the matching kind as precondition.
  bool as_bool() const { return std::get<1>(v_); }
  std::uint64_t as_unsigned() const { return std::get<2>(v_); }
  std::int64_t as_negative() const { return std::get<3>(v_); }
  double as_float() const { return std::get<4>(v_); }
  const std::string& as_string() const { return *std::get<5>(v_); }
  std::string& as_string() { return *std::get<5>(v_); }
  const Array& as_array() const { return *std::get<6>(v_); }
  Array& as_array() { return *std::get<6>(v_); }
  const Object& as_object() const { return *std::get<7>(v_); }
  Object& as_object() { return *std::get<7>(v_); }

  // Access that gives nullptr on another kind.
  const bool* if_bool() const { return std::get_if<1>(&v_); }
  const std::uint64_t* if_unsigned() const { return std::get_if<2>(&v_); }
  const std::int64_t* if_negative() const { return std::get_if<3>(&v_); }
  const double* if_float() const { return std::get_if<4>(&v_); }
  const std::string* if_string() const { return is_string() ? &as_string() : nullptr; }
  const Array* if_array() const { return is_array() ? &as_array() : nullptr; }
  Array* if_array() { return is_array() ? &as_array() : nullptr; }
  const Object* if_object() const { return is_object() ? &as_object() : nullptr; }
  Object* if_object() { return is_object() ? &as_object() : nullptr; }

  // The member `key` of an object, or nullptr (also when this is no object).
  const Json* get(std::string_view key) const;

  friend bool operator==(const Json& a, const Json& b);

 private:
  // Sixteen bytes a value: strings and containers live behind one pointer,
  // so arrays of millions of numbers stay small.
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
               std::unique_ptr<std::string>, std::unique_ptr<Array>, std::unique_ptr<Object>>
      v_;
};

inline bool operator!=(const Json& a, const Json& b) { return !(a == b); }

// JsonObject members that need the complete Json.
inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline bool JsonObject::contains(std::string_view key) const { return find(key) != nullptr; }
inline const JsonObject::Member& JsonObject::at(std::size_t i) const { return members_[i]; }
inline JsonObject::Members::const_iterator JsonObject::begin() const {
  return members_.begin();
}
inline JsonObject::Members::const_iterator JsonObject::end() const {
  return members_.end();
}

}  // namespace kesu::platform
