#include "fst/levenshtein.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "text.hpp"

namespace kesu::index::fst {

using platform::fail;
using platform::Result;

// States are edit-distance rows: entry i is the distance between the key read
// so far and the query's first i characters, capped at d + 1. Entries of at
// most d lie within 2d + 1 consecutive positions, so a row is kept as the
// first such position j and the 2d + 1 entries from there (padding beyond
// the query with d + 1).
//
// The automaton works on characters and is laid onto bytes: an ASCII byte is
// a character; a UTF-8 continuation byte at a character boundary belongs to a
// character already counted and leaves the state alone; a lead byte is a
// character that matches no ASCII query character, unless the query holds
// non-ASCII characters, whose encodings are followed byte by byte through
// states of their own.
class LevenshteinBuilder {
 public:
  LevenshteinBuilder(std::vector<char32_t> query, std::uint32_t distance, std::size_t limit)
      : query_(std::move(query)),
        d_(static_cast<std::uint8_t>(distance)),
        capped_(static_cast<std::uint8_t>(distance + 1)),
        width_(2 * distance + 1),
        limit_(limit) {}

  Result<LevenshteinAutomaton> build();

 private:
  // Character classes: one per distinct query character, then "other".
  void classify_characters();
  Result<void> build_rows();
  // The row after one character of class c from row `s`; DEAD when no entry
  // stays within the distance.
  Result<std::uint32_t> step(std::uint32_t s, std::uint32_t c);
  Result<std::uint32_t> intern(std::uint32_t j, const std::uint8_t* entries);
  std::uint8_t entry(std::uint32_t s, std::size_t i) const;
  bool row_matches(std::uint32_t s) const;
  platform::Error limit_error() const {
    return fail("Levenshtein automaton exceeds " + std::to_string(limit_) + " states");
  }

  std::vector<char32_t> query_;
  std::uint8_t d_;
  std::uint8_t capped_;
  std::size_t width_;
  std::size_t limit_;

  std::vector<std::uint32_t> qc_;  // class of each query character
  std::map<char32_t, std::uint32_t> class_of_char_;
  std::uint32_t other_ = 0;  // the "other" character class

  // Rows, by state; index 0 is the dead state.
  std::vector<std::uint32_t> row_j_{0};
  std::vector<std::uint8_t> row_e_;
  // Open addressing over the rows: state ids, 0 for a free slot.
  std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(1024, 0);
  std::uint64_t row_hash(std::uint32_t j, const std::uint8_t* entries) const;
  // Character transitions of the rows: rows x (other_ + 1).
  std::vector<std::uint32_t> char_next_;
};

std::uint8_t LevenshteinBuilder::entry(std::uint32_t s, std::size_t i) const {
  const std::size_t j = row_j_[s];
  if (i < j || i >= j + width_) return capped_;
  return row_e_[s * width_ + (i - j)];
}

bool LevenshteinBuilder::row_matches(std::uint32_t s) const {
  return s != LevenshteinAutomaton::DEAD && entry(s, query_.size()) <= d_;
}

void LevenshteinBuilder::classify_characters() {
  for (const char32_t c : query_) {
    auto [it, added] = class_of_char_.emplace(c, static_cast<std::uint32_t>(class_of_char_.size()));
    qc_.push_back(it->second);
  }
  other_ = static_cast<std::uint32_t>(class_of_char_.size());
}

std::uint64_t LevenshteinBuilder::row_hash(std::uint32_t j, const std::uint8_t* entries) const {
  std::uint64_t h = 0xCBF29CE484222325ull ^ j;
  for (std::size_t m = 0; m < width_; ++m) h = (h ^ entries[m]) * 0x100000001B3ull;
  return h ^ (h >> 29);
}

Result<std::uint32_t> LevenshteinBuilder::intern(std::uint32_t j, const std::uint8_t* entries) {
  std::size_t mask = slots_.size() - 1;
  std::size_t at = row_hash(j, entries) & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    const std::uint32_t id = slots_[at];
    if (row_j_[id] != j) continue;
    const std::uint8_t* stored = &row_e_[id * width_];
    std::size_t m = 0;
    while (m < width_ && stored[m] == entries[m]) ++m;  // rows are short: no call to memcmp
    if (m == width_) return id;
  }
  if (row_j_.size() - 1 >= limit_) return limit_error();
  const auto id = static_cast<std::uint32_t>(row_j_.size());
  row_j_.push_back(j);
  row_e_.insert(row_e_.end(), entries, entries + width_);
  slots_[at] = id;
  if (2 * row_j_.size() > slots_.size()) {
    // Keep the table at most half full.
    std::vector<std::uint32_t> grown(slots_.size() * 2, 0);
    mask = grown.size() - 1;
    for (std::uint32_t s = 1; s < row_j_.size(); ++s) {
      std::size_t k = row_hash(row_j_[s], &row_e_[s * width_]) & mask;
      while (grown[k] != 0) k = (k + 1) & mask;
      grown[k] = s;
    }
    slots_.swap(grown);
  }
  return id;
}

Result<std::uint32_t> LevenshteinBuilder::step(std::uint32_t s, std::uint32_t c) {
  const std::size_t len = query_.size();
  const std::size_t lo = row_j_[s];
  const std::size_t hi = std::min(lo + width_, len);
  std::uint8_t fresh[2 * (LEVENSHTEIN_MAX_DISTANCE + 1) + 1];
  std::uint32_t prev = capped_;
  std::size_t first = hi + 1;
  for (std::size_t i = lo; i <= hi; ++i) {
    std::uint32_t v;
    if (i == 0) {
      v = entry(s, 0) + 1u;
    } else {
      const std::uint32_t substitute = entry(s, i - 1) + (qc_[i - 1] == c ? 0u : 1u);
      v = std::min({substitute, entry(s, i) + 1u, prev + 1u});
    }
    v = std::min<std::uint32_t>(v, capped_);
    fresh[i - lo] = static_cast<std::uint8_t>(v);
    prev = v;
    if (v <= d_ && first > hi) first = i;
  }
  if (first > hi) return LevenshteinAutomaton::DEAD;
  std::uint8_t entries[2 * (LEVENSHTEIN_MAX_DISTANCE + 1) + 1];
  for (std::size_t m = 0; m < width_; ++m) {
    entries[m] = first + m <= hi ? fresh[first + m - lo] : capped_;
  }
  return intern(static_cast<std::uint32_t>(first), entries);
}

Result<void> LevenshteinBuilder::build_rows() {
  row_e_.assign(width_, capped_);  // the dead state's row
  std::vector<std::uint8_t> start(width_, capped_);
  for (std::size_t m = 0; m < width_ && m <= query_.size() && m <= d_; ++m) {
    start[m] = static_cast<std::uint8_t>(m);
  }
  KESU_ASSIGN_OR_RETURN(const std::uint32_t first, intern(0, start.data()));
  (void)first;
  const std::size_t classes = other_ + 1;
  char_next_.assign(classes, LevenshteinAutomaton::DEAD);  // the dead state
  std::vector<std::uint32_t> present;
  for (std::uint32_t s = 1; s < row_j_.size(); ++s) {
    // Only the query characters next to the row's window can make a
    // difference; every other character acts like "other".
    KESU_ASSIGN_OR_RETURN(const std::uint32_t on_other, step(s, other_));
    const std::size_t base = char_next_.size();
    char_next_.resize(base + classes, on_other);
    present.clear();
    const std::size_t lo = row_j_[s];
    const std::size_t hi = std::min(lo + width_, query_.size());
    for (std::size_t i = std::max<std::size_t>(lo, 1); i <= hi; ++i) present.push_back(qc_[i - 1]);
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    for (const std::uint32_t c : present) {
      KESU_ASSIGN_OR_RETURN(const std::uint32_t to, step(s, c));
      char_next_[base + c] = to;
    }
  }
  return {};
}

Result<LevenshteinAutomaton> LevenshteinBuilder::build() {
  classify_characters();
  KESU_RETURN_IF_ERROR(build_rows());
  const std::uint32_t rows = static_cast<std::uint32_t>(row_j_.size());  // dead included
  const std::size_t classes = other_ + 1;

  // Partial encodings of the non-ASCII query characters: each proper prefix
  // of an encoding is a node; a continuation byte leads from a node to a
  // longer prefix or completes a character.
  struct Prefix {
    std::map<std::uint8_t, std::uint32_t> to_prefix;
    std::map<std::uint8_t, std::uint32_t> to_class;
  };
  std::vector<Prefix> prefixes;
  std::map<std::string, std::uint32_t> prefix_ids;
  std::map<std::uint8_t, std::uint32_t> lead_prefix;
  for (const auto& [c, cls] : class_of_char_) {
    if (c < 0x80) continue;
    std::string enc;
    platform::append_utf8(enc, c);
    std::uint32_t at = 0;
    for (std::size_t k = 1; k < enc.size(); ++k) {
      const std::string head = enc.substr(0, k);
      auto [it, added] = prefix_ids.emplace(head, static_cast<std::uint32_t>(prefixes.size()));
      if (added) prefixes.emplace_back();
      if (k == 1) {
        lead_prefix[static_cast<std::uint8_t>(enc[0])] = it->second;
      } else {
        prefixes[at].to_prefix[static_cast<std::uint8_t>(enc[k - 1])] = it->second;
      }
      at = it->second;
    }
    prefixes[at].to_class[static_cast<std::uint8_t>(enc.back())] = cls;
  }
  const std::size_t live_rows = rows - 1;
  const std::size_t partial_states = live_rows * prefixes.size();
  if (live_rows + partial_states > limit_) return limit_error();

  // Byte classes. Kinds: an ASCII byte (a character class or "other"), a
  // continuation byte (a value some query encoding uses, or any other), a lead
  // byte (likewise).
  enum class Kind : std::uint8_t { kAscii, kContinuation, kLead };
  struct ByteClass {
    Kind kind;
    std::uint32_t char_class;  // kAscii: the character class
    int byte;                  // kContinuation, kLead: the byte, or -1 for "any other"
  };
  std::vector<ByteClass> byte_classes;
  LevenshteinAutomaton a;
  std::map<std::uint8_t, bool> continuation_used;
  for (const auto& p : prefixes) {
    for (const auto& [b, to] : p.to_prefix) continuation_used[b] = true;
    for (const auto& [b, to] : p.to_class) continuation_used[b] = true;
  }
  auto add_class = [&](ByteClass bc) {
    byte_classes.push_back(bc);
    return static_cast<std::uint16_t>(byte_classes.size() - 1);
  };
  const std::uint16_t ascii_other = add_class({Kind::kAscii, other_, -1});
  const std::uint16_t continuation_other = add_class({Kind::kContinuation, 0, -1});
  const std::uint16_t lead_other = add_class({Kind::kLead, 0, -1});
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    std::uint16_t cls;
    if (b < 0x80) {
      const auto it = class_of_char_.find(static_cast<char32_t>(b));
      cls = it == class_of_char_.end() ? ascii_other : add_class({Kind::kAscii, it->second, b});
    } else if (b < 0xC0) {
      cls = continuation_used.count(byte) ? add_class({Kind::kContinuation, 0, b})
                                          : continuation_other;
    } else {
      cls = lead_prefix.count(byte) ? add_class({Kind::kLead, 0, b}) : lead_other;
    }
    a.class_of_[b] = cls;
  }
  a.classes_ = byte_classes.size();

  const std::size_t total = rows + partial_states;
  a.table_.assign(total * a.classes_, LevenshteinAutomaton::DEAD);
  a.matches_.assign(total, 0);
  auto partial_state = [&](std::uint32_t row, std::uint32_t prefix) {
    return static_cast<LevenshteinAutomaton::State>(rows + (row - 1) * prefixes.size() + prefix);
  };
  for (std::uint32_t s = 1; s < rows; ++s) {
    a.matches_[s] = row_matches(s) ? 1 : 0;
    const std::uint32_t* next = &char_next_[s * classes];
    for (std::size_t k = 0; k < a.classes_; ++k) {
      const ByteClass& bc = byte_classes[k];
      std::uint32_t to = LevenshteinAutomaton::DEAD;
      switch (bc.kind) {
        case Kind::kAscii:
          to = next[bc.char_class];
          break;
        case Kind::kContinuation:
          to = s;
          break;
        case Kind::kLead:
          to = bc.byte < 0 ? next[other_]
                           : partial_state(s, lead_prefix.at(static_cast<std::uint8_t>(bc.byte)));
          break;
      }
      a.table_[s * a.classes_ + k] = to;
    }
  }
  for (std::uint32_t s = 1; s < rows; ++s) {
    const std::uint32_t* next = &char_next_[s * classes];
    const std::uint32_t on_other = next[other_];
    for (std::uint32_t p = 0; p < prefixes.size(); ++p) {
      const std::size_t state = partial_state(s, p);
      for (std::size_t k = 0; k < a.classes_; ++k) {
        const ByteClass& bc = byte_classes[k];
        std::uint32_t to = on_other;
        if (bc.kind == Kind::kContinuation) {
          if (bc.byte >= 0) {
            const auto byte = static_cast<std::uint8_t>(bc.byte);
            const Prefix& node = prefixes[p];
            if (const auto it = node.to_class.find(byte); it != node.to_class.end()) {
              to = next[it->second];
            } else if (const auto it2 = node.to_prefix.find(byte); it2 != node.to_prefix.end()) {
              to = partial_state(s, it2->second);
            }
          }
        } else {
          // A character cut short counts as one "other" character; the byte
          // then starts the next one.
          to = a.table_[on_other * a.classes_ + k];
        }
        a.table_[state * a.classes_ + k] = to;
      }
    }
  }
  a.start_ = 1;
  return a;
}

Result<LevenshteinAutomaton> LevenshteinAutomaton::build(std::string_view query,
                                                         std::uint32_t distance,
                                                         std::size_t state_limit) {
  if (distance > LEVENSHTEIN_MAX_DISTANCE) {
    return fail("Levenshtein distance " + std::to_string(distance) + " is above " +
                std::to_string(LEVENSHTEIN_MAX_DISTANCE));
  }
  KESU_RETURN_IF_ERROR(platform::validate_utf8(platform::as_bytes(query)));
  LevenshteinBuilder builder(platform::decode_utf8(query), distance, state_limit);
  return builder.build();
}

}  // namespace kesu::index::fst
