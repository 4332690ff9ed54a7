// A set of texts for duplicate checks over many short texts (the key texts
// of a grouped section): the texts live in one buffer and the table holds
// indices, so an insert allocates nothing most of the time. Holds up to
// 2^32 - 1 texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::gcf {

class TextSet {
 public:
  // Adds `text`; false when it was there already.
  bool insert(std::string_view text) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t hash = std::hash<std::string_view>()(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = static_cast<std::uint32_t>(entries_.size() + 1);
        entries_.push_back({buffer_.size(), text.size(), hash});
        buffer_.append(text);
        return true;
      }
      const Entry& e = entries_[slot - 1];
      if (e.hash == hash && view(e) == text) return false;
    }
  }

 private:
  struct Entry {
    std::size_t offset;
    std::size_t size;
    std::size_t hash;
  };

  std::string_view view(const Entry& e) const {
    return std::string_view(buffer_).substr(e.offset, e.size);
  }

  void grow() {
    std::vector<std::uint32_t> slots(slots_.empty() ? 16 : slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      std::size_t i = entries_[k].hash & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = static_cast<std::uint32_t>(k + 1);
    }
    slots_.swap(slots);
  }

  std::string buffer_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;
};

}  // namespace kesu::gcf
