// The key-map builder: keys in strictly ascending byte order with u64 values,
// written node by node into a byte sink as a version-3 keys.fst file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fst/node.hpp"
#include "fst/registry.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::index::fst {

// Where the builder writes. A failed write ends the build with its message.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes` or fails (and then takes none of them).
  virtual platform::Result<void> write_all(platform::ByteSpan bytes) = 0;
};

// An unbounded in-memory sink.
class VectorSink final : public ByteSink {
 public:
  platform::Result<void> write_all(platform::ByteSpan bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  const platform::Bytes& bytes() const { return bytes_; }
  platform::Bytes take() { return std::move(bytes_); }

 private:
  platform::Bytes bytes_;
};

// The file format version the builder writes.
inline constexpr std::uint64_t FST_VERSION = 3;

class Builder {
 public:
  // Writes the 16-byte header (version 3, map type 0) into `sink`, which must
  // outlive the builder. Fails with the sink's message.
  static platform::Result<Builder> create(ByteSink& sink);

  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  // Adds one key. A key equal to the previous one fails with "duplicate key
  // in key map: K", a smaller one with "key out of order in key map: K after
  // P"; both leave the builder unchanged. A failed sink write fails with the
  // sink's message, and every later call fails with it too.
  platform::Result<void> insert(platform::ByteSpan key, std::uint64_t value);
  platform::Result<void> insert(std::string_view key, std::uint64_t value) {
    return insert(platform::as_bytes(key), value);
  }

  // Writes the remaining nodes and the footer (key count, root address,
  // masked CRC-32C). Fails with the sink's message. Call once: afterwards
  // insert and finish fail with "key map builder already finished".
  platform::Result<void> finish();

  // Keys inserted so far.
  std::uint64_t len() const;
  // Bytes written into the sink so far.
  std::uint64_t bytes_written() const;

 private:
  struct State;
  explicit Builder(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// Builds a whole map in memory from (key, value) pairs in ascending key order.
// Fails with the builder's messages.
platform::Result<platform::Bytes> build_fst(
    const std::vector<std::pair<std::string, std::uint64_t>>& pairs);

// The form in which messages show a key: quoted when it is UTF-8, else its
// bytes in hexadecimal.
std::string describe_key(platform::ByteSpan key);

}  // namespace kesu::index::fst
