/*
 * Builds the key map incrementally, holding in memory the path of the latest key and a registry of
 * written nodes. Each insert finds the prefix shared with the previous key, freezes the nodes
 * below it from the deepest up, and stacks new nodes for the rest. Freezing turns a node into
 * bytes or into the address of an equal one already written. Bytes gather in `pending` and reach
 * the sink in a flush, which also feeds the checksum. Because frozen nodes cannot change, keys
 * must arrive in ascending order, and `finish` must run last to write the root and footer.
 */
#include "fst/builder.hpp"

#include <algorithm>
#include <utility>

#include "fst/crc32c.hpp"
#include "fst/pack.hpp"
#include "quoted.hpp"

namespace kesu::index::fst {

using platform::ByteSpan;
using platform::fail;
using platform::Result;

namespace {

// A node of the current key's path that may still change, with its pending
// transition towards the next entry of the stack.
struct Unfinished {
  BuilderNode node;
  bool has_last = false;
  std::uint8_t last_input = 0;
  std::uint64_t last_output = 0;

  void reset(bool is_final) {
    node.is_final = is_final;
    node.final_output = 0;
    node.transitions.clear();
    has_last = false;
    last_input = 0;
    last_output = 0;
  }

  // Puts the prefix on every way out of the node, including ending there, so that each key below
  // keeps its sum after the incoming transition gave that amount up.
  void add_output_prefix(std::uint64_t prefix) {
    if (node.is_final) node.final_output += prefix;
    for (auto& t : node.transitions) t.output += prefix;
    if (has_last) last_output += prefix;
  }

  // The pending transition can be completed only now, since its target has no address until the
  // child is compiled.
  void freeze_last(std::uint64_t target) {
    if (!has_last) return;
    node.transitions.push_back({last_input, last_output, target});
    has_last = false;
  }
};

}  // namespace

// `written` counts bytes still in `pending`, because node addresses depend on it, while `crc`
// covers only what the sink has accepted.
struct Builder::State {
  ByteSink* sink = nullptr;
  std::uint64_t written = 0;
  std::uint32_t crc = 0;
  // Entries [0, depth) of the stack are live; the rest keep their storage.
  std::vector<Unfinished> stack;
  std::size_t depth = 0;
  Registry registry;
  platform::Bytes previous;
  bool has_previous = false;
  std::uint64_t last_address = NONE_ADDRESS;
  std::uint64_t count = 0;
  // Nodes written since the last flush: one insert hands the sink all its
  // nodes at once.
  std::vector<std::uint8_t> pending;
  std::string failure;  // not empty once a write failed
  bool finished = false;

  void write(ByteSpan bytes) {
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    written += bytes.size();
  }

  Result<void> flush() {
    if (pending.empty()) return {};
    auto r = sink->write_all(pending);
    if (!r.ok()) {
      // Remembering the message makes later inserts and `finish` fail too; addresses already
      // handed out would not match a sink that lacks these bytes.
      failure = r.error();
      return r;
    }
    crc = crc32c_update(crc, pending);
    pending.clear();
    return {};
  }

  // The reference is valid only until the next push, which may move the stack.
  Unfinished& push(bool is_final) {
    if (depth == stack.size()) stack.emplace_back();
    Unfinished& u = stack[depth++];
    u.reset(is_final);
    return u;
  }

  Result<std::uint64_t> compile(const BuilderNode& node) {
    // A final node without transitions or output needs no bytes; the fixed address stands for it.
    if (node.is_final && node.transitions.empty() && node.final_output == 0) return EMPTY_ADDRESS;
    const Registry::Lookup found = registry.find(node);
    if (found.found) return found.address;
    const std::size_t start = pending.size();
    encode_node(node, written, last_address, pending);
    written += pending.size() - start;
    // A node is addressed by its last byte: 3 bytes written after the 16-byte header end at 18.
    last_address = written - 1;
    registry.record(found.cell, last_address);
    return last_address;
  }

  // Writes every stack entry below depth `keep` (keeping entries [0, keep]).
  Result<void> freeze(std::size_t keep) {
    std::uint64_t address = NONE_ADDRESS;
    // Children go first because a parent stores their addresses. The deepest entry has no pending
    // transition, so it starts without an address.
    while (depth > keep + 1) {
      Unfinished& u = stack[--depth];
      if (address != NONE_ADDRESS) u.freeze_last(address);
      KESU_ASSIGN_OR_RETURN(address, compile(u.node));
    }
    stack[depth - 1].freeze_last(address);
    return {};
  }
};

Builder::Builder(std::unique_ptr<State> state) : s_(std::move(state)) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Result<Builder> Builder::create(ByteSink& sink) {
  auto s = std::make_unique<State>();
  s->sink = &sink;
  s->push(false);
  std::vector<std::uint8_t> header;
  append_u64_le(header, FST_VERSION);
  append_u64_le(header, 0);  // map type
  s->write(header);
  KESU_RETURN_IF_ERROR(s->flush());
  return Builder(std::move(s));
}

std::uint64_t Builder::len() const { return s_->count; }
std::uint64_t Builder::bytes_written() const { return s_->written; }

std::string describe_key(ByteSpan key) {
  if (platform::is_valid_utf8(platform::as_text(key))) {
    return platform::quote_text(platform::as_text(key));
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "bytes [";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i != 0) out += ' ';
    out += HEX[key[i] >> 4];
    out += HEX[key[i] & 0x0F];
  }
  out += ']';
  return out;
}

Result<void> Builder::insert(ByteSpan key, std::uint64_t value) {
  State& s = *s_;
  if (!s.failure.empty()) return fail(s.failure);
  if (s.finished) return fail("key map builder already finished");
  if (s.has_previous) {
    const std::string_view now = platform::as_text(key);
    const std::string_view before = platform::as_text(s.previous);
    // Characters compare as unsigned bytes here, so 0x80 sorts after 0x7F, as the map's order
    // needs.
    const int order = now.compare(before);
    if (order == 0) return fail("duplicate key in key map: " + describe_key(key));
    if (order < 0) {
      return fail("key out of order in key map: " + describe_key(key) + " after " +
                  describe_key(s.previous));
    }
  }
  s.previous.assign(key.begin(), key.end());
  s.has_previous = true;

  if (key.empty()) {
    // An empty key can only come first, as after any other it is a duplicate or out of order. It
    // makes the root final.
    s.count = 1;
    s.stack[0].node.is_final = true;
    s.stack[0].node.final_output = value;
    return {};
  }

  // Walk the shared prefix, keeping on each pending transition the part of
  // the output both keys share and pushing the rest one node down.
  std::size_t i = 0;
  // With "ab" = 5 stored and "ac" = 3 arriving, "a" keeps min(5, 3) = 3, the leftover 2 moves down
  // to "b", and "c" gets 0. The sums remain 3 + 2 and 3 + 0.
  while (i < key.size() && i + 1 < s.depth) {
    Unfinished& u = s.stack[i];
    if (!u.has_last || u.last_input != key[i]) break;
    const std::uint64_t old = u.last_output;
    const std::uint64_t common = std::min(old, value);
    u.last_output = common;
    value -= common;
    ++i;
    if (old != common) s.stack[i].add_output_prefix(old - common);
  }
  ++s.count;
  const auto frozen = s.freeze(i);
  KESU_RETURN_IF_ERROR(s.flush());
  KESU_RETURN_IF_ERROR(frozen);

  Unfinished& top = s.stack[s.depth - 1];
  top.has_last = true;
  // `key[i]` exists: a key used up by the shared prefix would equal or precede the previous one
  // and was refused above.
  top.last_input = key[i];
  top.last_output = value;
  // The remaining transitions carry output 0, as the first differing one holds the whole rest of
  // the value.
  for (std::size_t k = i + 1; k < key.size(); ++k) {
    Unfinished& u = s.push(false);
    u.has_last = true;
    u.last_input = key[k];
  }
  s.push(true);
  return {};
}

Result<void> Builder::finish() {
  State& s = *s_;
  if (!s.failure.empty()) return fail(s.failure);
  if (s.finished) return fail("key map builder already finished");
  // Set before any work, so a failed `finish` cannot be repeated.
  s.finished = true;
  KESU_RETURN_IF_ERROR(s.freeze(0));
  KESU_ASSIGN_OR_RETURN(const std::uint64_t root, s.compile(s.stack[0].node));
  std::vector<std::uint8_t> footer;
  append_u64_le(footer, s.count);
  append_u64_le(footer, root);
  s.write(footer);
  // This flush brings count and root address into the checksum, which is then appended and does
  // not cover itself.
  KESU_RETURN_IF_ERROR(s.flush());
  footer.clear();
  append_packed(footer, mask_checksum(s.crc), 4);
  s.write(footer);
  return s.flush();
}

Result<platform::Bytes> build_fst(const std::vector<std::pair<std::string, std::uint64_t>>& pairs) {
  VectorSink sink;
  KESU_ASSIGN_OR_RETURN(Builder builder, Builder::create(sink));
  for (const auto& [key, value] : pairs) KESU_RETURN_IF_ERROR(builder.insert(key, value));
  KESU_RETURN_IF_ERROR(builder.finish());
  return sink.take();
}

}  // namespace kesu::index::fst
