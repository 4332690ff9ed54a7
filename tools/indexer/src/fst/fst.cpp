/*
 * Reads a key map in place: opening takes the fixed fields from both ends of the file, and a
 * lookup then follows transitions from the root, decoding one node per key byte. Nodes are checked
 * only when reached, so a damaged map can open and fail later in `get` or `node`.
 */
#include "fst/fst.hpp"

#include <utility>

#include "fst/builder.hpp"
#include "fst/pack.hpp"

namespace kesu::index::fst {

using platform::fail;
using platform::Result;

namespace {

// Header (version, map type) and footer (key count, root address, checksum).
constexpr std::size_t MIN_FILE_SIZE = 36;
// 16 bytes of header, 16 of count and root address and 4 of checksum, which leaves no room for a
// node.
constexpr std::size_t EMPTY_ROOT_FILE_SIZE = 36;

std::string format_message(std::size_t size) {
  return "invalid key map of " + std::to_string(size) + " bytes";
}

}  // namespace

std::string Fst::corrupt_node_message(std::uint64_t address) {
  return "corrupt key map: bad node at address " + std::to_string(address);
}

Result<Fst> Fst::open(platform::Bytes bytes) {
  // The view is taken before the move; the bytes stay where they are when ownership passes, so it
  // remains valid.
  KESU_ASSIGN_OR_RETURN(Fst f, open_view(bytes));
  f.owned_bytes_ = std::move(bytes);
  return f;
}

Result<Fst> Fst::open(platform::ByteBlock bytes) {
  KESU_ASSIGN_OR_RETURN(Fst f, open_view(bytes.span()));
  f.owned_block_ = std::move(bytes);
  return f;
}

Result<Fst> Fst::open_view(platform::ByteSpan bytes) {
  const std::size_t size = bytes.size();
  if (size < MIN_FILE_SIZE) return fail(format_message(size));
  Fst f;
  f.version_ = read_packed(bytes.data(), 8);
  if (f.version_ < 1 || f.version_ > FST_VERSION) {
    return fail("unsupported key map version " + std::to_string(f.version_) + " (expected " +
                std::to_string(FST_VERSION) + ")");
  }
  f.map_type_ = read_packed(bytes.data() + 8, 8);
  std::size_t end = size;
  // Footer fields are found from the end, and only version 3 has the checksum behind them.
  if (f.version_ >= 3) {
    end -= 4;
    f.checksum_ = static_cast<std::uint32_t>(read_packed(bytes.data() + end, 4));
  }
  f.root_ = read_packed(bytes.data() + end - 8, 8);
  f.len_ = read_packed(bytes.data() + end - 16, 8);
  // The empty address is a valid root only when the file holds no nodes, as for a map whose sole
  // key is empty with value 0.
  if (f.root_ == EMPTY_ADDRESS && !(f.version_ >= 3 && size == EMPTY_ROOT_FILE_SIZE)) {
    return fail(format_message(size));
  }
  f.bytes_ = bytes;
  return f;
}

Result<Node> Fst::node(std::uint64_t address) const {
  Node n;
  if (!decode(address, n)) return fail(corrupt_node_message(address));
  return n;
}

Result<std::optional<std::uint64_t>> Fst::get(platform::ByteSpan key) const {
  Node n;
  if (!decode(root_, n)) return fail(corrupt_node_message(root_));
  std::uint64_t out = 0;
  for (const std::uint8_t b : key) {
    const auto i = n.find_input(b);
    if (!i) return std::optional<std::uint64_t>();
    const Transition t = n.transition(*i);
    // A value is spread along the path: outputs 3 and 2 with a final output of 0 give 5.
    out += t.output;
    // Saved first, because decoding overwrites `n` and the error message may need the parent's
    // address.
    const std::uint64_t from = n.address();
    if (!decode(t.target, n)) return fail(corrupt_node_message(named_address(from, t.target)));
  }
  if (!n.is_final()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(out + n.final_output());
}

}  // namespace kesu::index::fst
