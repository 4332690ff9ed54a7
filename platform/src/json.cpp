/*
 * Stores JSON objects as a member list in insertion order, with a hash index beside it once they
 * outgrow a linear search. An index entry packs the upper 32 bits of the key's hash above the
 * member's position plus one, and 0 marks a free slot. An empty index_ means find scans the list;
 * otherwise the index must cover every member, so each change to the list updates or rebuilds it.
 * Json values keep strings, arrays and objects on the heap, copy them deeply and compare them by
 * kind, then content.
 */
#include "json.hpp"

#include <functional>

namespace kesu::platform {

static_assert(sizeof(Json) == 16, "a JSON value is a tag and one word");

namespace {

// Objects this small are searched linearly; the index costs more than it saves.
constexpr std::size_t INDEX_THRESHOLD = 8;

std::uint64_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

JsonObject::JsonObject() = default;
JsonObject::JsonObject(const JsonObject&) = default;
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(const JsonObject&) = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
JsonObject::~JsonObject() = default;

// Adopts a whole list at once, checking for repeated keys rather than looking up each member as
// set does.
JsonObject::JsonObject(Members members) {
  bool unique = true;
  // rebuild_index makes no index for so few members and so would miss a repeat; comparing pairs
  // costs at most 28 comparisons for 8. Longer lists are checked while the index is built.
  if (members.size() <= INDEX_THRESHOLD) {
    for (std::size_t i = 0; i < members.size() && unique; ++i)
      for (std::size_t k = 0; k < i && unique; ++k) unique = members[i].first != members[k].first;
  }
  members_ = std::move(members);
  if (unique && rebuild_index()) return;
  // A repeated key: fall back to member-wise set.
  Members all = std::move(members_);
  // Set again one by one, a repeated key keeps its first place and takes its last value: a=1, b=2,
  // a=3 becomes a=3, b=2.
  members_.clear();
  index_.clear();
  for (auto& m : all) set(std::move(m.first), std::move(m.second));
}

// Gives the slot that holds `key`, or the free slot where it would go. The index must not be
// empty, its size must be a power of two for the mask to work, and it needs a free slot, or the
// search for an absent key would never end.
std::size_t JsonObject::slot_of(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = index_.size() - 1;
  const std::uint64_t tag = hash >> 32;
  std::size_t slot = static_cast<std::size_t>(hash) & mask;
  while (true) {
    const std::uint64_t entry = index_[slot];
    if (entry == 0) return slot;
    // Comparing the tag first spares most string comparisons; equal tags can still belong to
    // different keys, so the key decides.
    if ((entry >> 32) == tag && members_[(entry & 0xFFFFFFFFu) - 1].first == key) return slot;
    slot = (slot + 1) & mask;
  }
}

void JsonObject::index_insert(std::uint32_t position) {
  const std::uint64_t hash = hash_key(members_[position].first);
  // Position 0 is stored as 1, so a used entry is never 0, whatever its tag.
  index_[slot_of(members_[position].first, hash)] = ((hash >> 32) << 32) | (position + 1u);
}

// Builds the index anew with at least `slots` slots, or sized by the members when that is 0. False
// means a repeated key, with the index left empty.
bool JsonObject::rebuild_index(std::size_t slots) {
  index_.clear();
  if (members_.size() <= INDEX_THRESHOLD && slots == 0) return true;
  // Doubling keeps a power of two and at least half the slots free: 9 members need 18 slots and
  // get 32.
  std::size_t capacity = 16;
  while (capacity < members_.size() * 2 || capacity < slots) capacity *= 2;
  index_.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  // Each insertion lands in a random slot of a large table; hashing a few
  // members ahead and prefetching their slots hides most of the misses.
  constexpr std::size_t AHEAD = 16;
  std::uint64_t ahead[AHEAD];
  const std::size_t n = members_.size();
  for (std::size_t i = 0; i < n && i < AHEAD; ++i) ahead[i] = hash_key(members_[i].first);
  for (std::size_t i = 0; i < n; ++i) {
    // `ahead` is a ring: the entry read here is for member i, and its place is then reused for
    // member i + 16.
    const std::uint64_t hash = ahead[i % AHEAD];
    if (i + AHEAD < n) {
      const std::uint64_t next = hash_key(members_[i + AHEAD].first);
      ahead[i % AHEAD] = next;
      __builtin_prefetch(&index_[static_cast<std::size_t>(next) & mask]);
    }
    const std::size_t slot = slot_of(members_[i].first, hash);
    if (index_[slot] != 0) {
      // A repeated key; only the adopting constructor can get here.
      index_.clear();
      return false;
    }
    index_[slot] = ((hash >> 32) << 32) | (i + 1u);
  }
  return true;
}

// The pointer leads into the member list, so adding or removing members may invalidate it.
const Json* JsonObject::find(std::string_view key) const {
  if (index_.empty()) {
    for (const auto& m : members_)
      if (m.first == key) return &m.second;
    return nullptr;
  }
  const std::uint64_t entry = index_[slot_of(key, hash_key(key))];
  return entry == 0 ? nullptr : &members_[(entry & 0xFFFFFFFFu) - 1].second;
}

Json* JsonObject::find(std::string_view key) {
  return const_cast<Json*>(static_cast<const JsonObject*>(this)->find(key));
}

// An existing key keeps its place in the order and only its value changes.
Json& JsonObject::set(std::string key, Json value) {
  if (Json* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return append_new(std::move(key), std::move(value));
}

void JsonObject::reserve(std::size_t n) {
  members_.reserve(n);
  // An index made now for all of them is never rebuilt while they arrive.
  if (n > INDEX_THRESHOLD && index_.size() < n * 2) rebuild_index(n * 2);
}

// The key must not be present yet; set looks it up first.
Json& JsonObject::append_new(std::string key, Json value) {
  members_.emplace_back(std::move(key), std::move(value));
  // An index made early by reserve must take in even the first few members, since find trusts any
  // index that is not empty.
  if (members_.size() > INDEX_THRESHOLD || !index_.empty()) {
    // The new member is already counted: with 32 slots the 17th asks for 34, and the rebuild makes
    // 64 and enters it too.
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
      // Every later member moved down one position, so the stored positions are stale and the
      // whole index is made again.
      rebuild_index();
      return true;
    }
  }
  return false;
}

bool JsonObject::swap_remove(std::string_view key) {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].first == key) {
      // The last member fills the gap, which changes the order: removing a from a, b, c leaves c,
      // b. The test avoids moving the last member onto itself.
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
  // Order does not count. With equal sizes and unique keys, finding each member of `a` in `b` is
  // enough.
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a.members_) {
    const Json* other = b.find(key);
    if (other == nullptr || !(*other == value)) return false;
  }
  return true;
}

Json::Json(Array a) : v_(std::make_unique<Array>(std::move(a))) {}
Json::Json(Object o) : v_(std::make_unique<Object>(std::move(o))) {}
Json::~Json() = default;

Json::Json(const Json& other) {
  switch (other.kind()) {
    case Kind::kString: v_ = std::make_unique<std::string>(other.as_string()); break;
    case Kind::kArray: v_ = std::make_unique<Array>(other.as_array()); break;
    case Kind::kObject: v_ = std::make_unique<Object>(other.as_object()); break;
    // Nothing to do, as v_ starts out as null.
    case Kind::kNull: break;
    case Kind::kBool: v_.emplace<1>(other.as_bool()); break;
    case Kind::kUnsigned: v_.emplace<2>(other.as_unsigned()); break;
    case Kind::kNegative: v_.emplace<3>(other.as_negative()); break;
    case Kind::kFloat: v_.emplace<4>(other.as_float()); break;
  }
}

Json& Json::operator=(const Json& other) {
  // The copy is complete before the old value goes, so `other` may be a part of this very value.
  if (this != &other) *this = Json(other);
  return *this;
}

// Null stands both for a missing key and for a value that is not an object.
const Json* Json::get(std::string_view key) const {
  const Object* o = if_object();
  return o == nullptr ? nullptr : o->find(key);
}

bool operator==(const Json& a, const Json& b) {
  // Numbers of different kinds are never equal: an unsigned 1 differs from a float 1.0.
  if (a.kind() != b.kind()) return false;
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
