#include "json.hpp"

#include <functional>

namespace kesu::platform {

namespace {

// Objects this small are searched linearly; the index costs more than it saves.
constexpr std::size_t INDEX_THRESHOLD = 8;

std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

JsonObject::JsonObject() = default;
JsonObject::JsonObject(const JsonObject&) = default;
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(const JsonObject&) = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
JsonObject::~JsonObject() = default;

std::size_t JsonObject::slot_of(std::string_view key) const {
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = hash_key(key) & mask;
  while (index_[slot] != 0 && members_[index_[slot] - 1].first != key) slot = (slot + 1) & mask;
  return slot;
}

void JsonObject::index_insert(std::uint32_t position) {
  index_[slot_of(members_[position].first)] = position + 1;
}

void JsonObject::rebuild_index() {
  index_.clear();
  if (members_.size() <= INDEX_THRESHOLD) return;
  std::size_t capacity = 16;
  while (capacity < members_.size() * 2) capacity *= 2;
  index_.assign(capacity, 0);
  for (std::size_t i = 0; i < members_.size(); ++i) index_insert(static_cast<std::uint32_t>(i));
}

const Json* JsonObject::find(std::string_view key) const {
  if (index_.empty()) {
    for (const auto& m : members_)
      if (m.first == key) return &m.second;
    return nullptr;
  }
  const std::uint32_t at = index_[slot_of(key)];
  return at == 0 ? nullptr : &members_[at - 1].second;
}

Json* JsonObject::find(std::string_view key) {
  return const_cast<Json*>(static_cast<const JsonObject*>(this)->find(key));
}

Json& JsonObject::set(std::string key, Json value) {
  if (Json* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.emplace_back(std::move(key), std::move(value));
  if (members_.size() > INDEX_THRESHOLD) {
    if (index_.size() < members_.size() * 2) {
      rebuild_index();
    } else {
      index_insert(static_cast<std::uint32_t>(members_.size() - 1));
    }
  }
  return members_.back().second;
}

bool JsonObject::erase(std::string_view key) {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].first == key) {
      members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
      rebuild_index();
      return true;
    }
  }
  return false;
}

bool JsonObject::swap_remove(std::string_view key) {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].first == key) {
      if (i + 1 != members_.size()) members_[i] = std::move(members_.back());
      members_.pop_back();
      rebuild_index();
      return true;
    }
  }
  return false;
}

Json& JsonObject::value_at(std::size_t i) { return members_[i].second; }

bool operator==(const JsonObject& a, const JsonObject& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a.members_) {
    const Json* other = b.find(key);
    if (other == nullptr || !(*other == value)) return false;
  }
  return true;
}

const Json* Json::get(std::string_view key) const {
  const Object* o = if_object();
  return o == nullptr ? nullptr : o->find(key);
}

bool operator==(const Json& a, const Json& b) {
  if (a.v_.index() != b.v_.index()) return false;
  switch (a.kind()) {
    case Json::Kind::kNull:
      return true;
    case Json::Kind::kBool:
      return a.as_bool() == b.as_bool();
    case Json::Kind::kUnsigned:
      return a.as_unsigned() == b.as_unsigned();
    case Json::Kind::kNegative:
      return a.as_negative() == b.as_negative();
    case Json::Kind::kFloat:
      return a.as_float() == b.as_float();
    case Json::Kind::kString:
      return a.as_string() == b.as_string();
    case Json::Kind::kArray:
      return a.as_array() == b.as_array();
    case Json::Kind::kObject:
      return a.as_object() == b.as_object();
  }
  return false;
}

}  // namespace kesu::platform
