// The raw key-map reader: opens a keys.fst file held in memory, decodes its
// nodes in place and looks keys up. Nothing but the header and footer is
// checked on opening; a node that would reach outside the file fails the read
// that meets it with "corrupt key map: bad node at address A", A the node's
// address (named_address()).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fst/node.hpp"
#include "large_pages.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::index::fst {

class Fst {
 public:
  // Opens over the whole file contents (the Fst owns them). Fails with
  // "invalid key map of N bytes" for a file under 36 bytes or a root address
  // of 0 in anything but a 36-byte version-3 file, and with "unsupported key
  // map version V (expected 3)" for a version other than 1, 2 or 3. The
  // checksum is not verified.
  static platform::Result<Fst> open(platform::Bytes bytes);
  // The same over a block a read filled.
  static platform::Result<Fst> open(platform::ByteBlock bytes);

  // The file's version (1 to 3) and map type (not checked).
  std::uint64_t version() const { return version_; }
  std::uint64_t map_type() const { return map_type_; }
  // Number of keys as the footer states it.
  std::uint64_t len() const { return len_; }
  std::uint64_t root_address() const { return root_; }
  // The checksum stored in a version-3 file (not verified).
  std::optional<std::uint32_t> stored_checksum() const { return checksum_; }
  platform::ByteSpan bytes() const { return bytes_; }

  // Move-only: bytes() views what the Fst owns, which a move leaves in place.
  Fst(Fst&&) noexcept = default;
  Fst& operator=(Fst&&) noexcept = default;
  Fst(const Fst&) = delete;
  Fst& operator=(const Fst&) = delete;

  // Decodes the node at `address`; fails with the corrupt-node message.
  platform::Result<Node> node(std::uint64_t address) const;
  platform::Result<Node> root() const { return node(root_); }
  // The fast form of node(): false instead of a message.
  bool decode(std::uint64_t address, Node& node) const {
    return Node::decode(bytes_.data(), bytes_.size(), version_, address, node);
  }

  // The value of `key`, nothing when the map does not hold it; fails with the
  // corrupt-node message.
  platform::Result<std::optional<std::uint64_t>> get(platform::ByteSpan key) const;
  platform::Result<std::optional<std::uint64_t>> get(std::string_view key) const {
    return get(platform::as_bytes(key));
  }

  // The message for a node that cannot be decoded.
  static std::string corrupt_node_message(std::uint64_t address);
  // The address that message names for the target of a transition out of
  // the node at `from`: the target, or, where it points before the file
  // (INVALID_TARGET), `from`, the node that holds the transition.
  static std::uint64_t named_address(std::uint64_t from, std::uint64_t target) {
    return target == INVALID_TARGET ? from : target;
  }

 private:
  Fst() = default;
  // Reads the header and footer of `bytes`, which the caller then owns.
  static platform::Result<Fst> open_view(platform::ByteSpan bytes);

  // One of the two owns the file's bytes.
  platform::Bytes owned_bytes_;
  platform::ByteBlock owned_block_;
  platform::ByteSpan bytes_;
  std::uint64_t version_ = 0;
  std::uint64_t map_type_ = 0;
  std::uint64_t len_ = 0;
  std::uint64_t root_ = 0;
  std::optional<std::uint32_t> checksum_;
};

}  // namespace kesu::index::fst
