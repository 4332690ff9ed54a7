// The key map of an index: a thin typed face over the raw reader and builder.
// Keys are byte strings (the index's keys are ASCII text), values u64.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "fst/automaton.hpp"
#include "fst/builder.hpp"
#include "fst/fst.hpp"
#include "fst/stream.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::index::fst {

class Map {
 public:
  // Opens over a whole keys.fst file; the map owns the bytes. Messages as
  // Fst::open.
  static platform::Result<Map> open(platform::Bytes bytes) {
    KESU_ASSIGN_OR_RETURN(Fst fst, Fst::open(std::move(bytes)));
    return Map(std::move(fst));
  }
  static platform::Result<Map> open(platform::ByteBlock bytes) {
    KESU_ASSIGN_OR_RETURN(Fst fst, Fst::open(std::move(bytes)));
    return Map(std::move(fst));
  }

  // Number of keys as the file states it.
  std::uint64_t len() const { return fst_.len(); }

  // The value of `key`, or nothing; fails on a corrupt node.
  platform::Result<std::optional<std::uint64_t>> get(std::string_view key) const {
    return fst_.get(key);
  }
  platform::Result<std::optional<std::uint64_t>> get(platform::ByteSpan key) const {
    return fst_.get(key);
  }

  // Every (key, value) pair in ascending key order.
  Stream<AlwaysMatch> stream() const {
    static const AlwaysMatch every;
    return Stream<AlwaysMatch>(fst_, every);
  }

  // The pairs whose keys `automaton` matches, in ascending key order. The map
  // and the automaton must outlive the stream.
  template <Automaton A>
  Stream<A> search(const A& automaton) const {
    return Stream<A>(fst_, automaton);
  }
  // A temporary automaton would not outlive the stream.
  template <Automaton A>
  Stream<A> search(const A&& automaton) const = delete;

  const Fst& as_fst() const { return fst_; }

 private:
  explicit Map(Fst fst) : fst_(std::move(fst)) {}
  Fst fst_;
};

}  // namespace kesu::index::fst
