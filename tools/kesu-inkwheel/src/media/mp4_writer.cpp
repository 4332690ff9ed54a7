/*
 * Encodes an item list as a box and puts it into the moov box of a stream, preferring a write that
 * leaves the file length alone. The save encodes first, probes and scans the stream, reads moov
 * whole and parses it into a Node tree that views those bytes. It then picks a write over the old
 * list and its free box, a moov padded to its old size, or a moov of a new size. A rebuild parses
 * moov afresh, swaps the list in, settles the size change together with the widths of the chunk
 * offset tables, and serializes the tree.
 */
#include "media/mp4_writer.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "media/content_probe.hpp"
#include "media/mp4_boxes.hpp"
#include "media/package_input.hpp"
#include "media/padding_rule.hpp"
#include "media/staged_span.hpp"
#include "media/stream_reader.hpp"

namespace kesu::media {
namespace {

using platform::Bytes;
using platform::ByteSpan;

inline constexpr char MSG_MP4_OFFSET_TABLE[] = "MP4 chunk offset table is truncated";

// The array bound counts the terminating zero, so a code that is not exactly four characters long
// does not compile.
constexpr Mp4BoxType type_of(const char (&code)[5]) {
  return {static_cast<std::uint8_t>(code[0]), static_cast<std::uint8_t>(code[1]),
          static_cast<std::uint8_t>(code[2]), static_cast<std::uint8_t>(code[3])};
}

constexpr Mp4BoxType BOX_MOOV = type_of("moov");
constexpr Mp4BoxType BOX_TRAK = type_of("trak");
constexpr Mp4BoxType BOX_MDIA = type_of("mdia");
constexpr Mp4BoxType BOX_MINF = type_of("minf");
constexpr Mp4BoxType BOX_STBL = type_of("stbl");
constexpr Mp4BoxType BOX_UDTA = type_of("udta");
constexpr Mp4BoxType BOX_META = type_of("meta");
constexpr Mp4BoxType BOX_ILST = type_of("ilst");
constexpr Mp4BoxType BOX_FREE = type_of("free");
constexpr Mp4BoxType BOX_STCO = type_of("stco");
constexpr Mp4BoxType BOX_CO64 = type_of("co64");
constexpr Mp4BoxType BOX_MOOF = type_of("moof");
constexpr Mp4BoxType BOX_MFRA = type_of("mfra");
constexpr Mp4BoxType BOX_DATA = type_of("data");
constexpr Mp4BoxType BOX_MEAN = type_of("mean");
constexpr Mp4BoxType BOX_NAME = type_of("name");
constexpr Mp4BoxType BOX_FREEFORM = type_of("----");

// A 4-byte size and a 4-byte type. This is also the least a box can take up, so a gap of 1 to 7
// bytes cannot be filled with a free box.
constexpr std::size_t HEADER = 8;
// The plain header followed by a 64-bit size, used when the 32-bit size field holds 1.
constexpr std::size_t LARGE_HEADER = 16;
constexpr std::size_t FULL_BOX_FLAGS = 4;
constexpr std::uint64_t MAX_32 = std::numeric_limits<std::uint32_t>::max();

// Integer widths that players expect of well-known atoms; others take the
// narrowest width that holds the value.
struct IntegerWidth {
  Mp4BoxType type;
  std::size_t width;
};
constexpr IntegerWidth INTEGER_WIDTHS[] = {
    {type_of("tmpo"), 2}, {type_of("tvsn"), 4}, {type_of("tves"), 4}, {type_of("cnID"), 4},
    {type_of("atID"), 4}, {type_of("geID"), 4}, {type_of("sfID"), 4}, {type_of("cmID"), 4},
};

// Writes the low `width` bytes, highest first, and drops what lies above them, so the width must
// be chosen to fit beforehand. A negative number cast to unsigned keeps its two's complement: -2
// in two bytes gives FF FE.
void put_be(Bytes& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t get_be(ByteSpan bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

void append(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

ByteSpan as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A box with a 32-bit size: the header is put first and sized at the end.
class BoxScope {
 public:
  // Writes a zero size as a placeholder. The scope must end before a sibling box is begun, since
  // everything appended to `out` until then counts as this box's content; nested scopes work
  // because each measures from its own start.
  BoxScope(Bytes& out, const Mp4BoxType& type) : out_(out), start_(out.size()) {
    put_be(out_, 0, 4);
    append(out_, type);
  }
  ~BoxScope() {
    const std::uint64_t size = out_.size() - start_;
    for (std::size_t i = 0; i < 4; ++i)
      out_[start_ + i] = static_cast<std::uint8_t>(size >> (8 * (3 - i)));
  }
  BoxScope(const BoxScope&) = delete;
  BoxScope& operator=(const BoxScope&) = delete;

 private:
  Bytes& out_;
  // An index rather than a pointer, because `out` may reallocate while the content is appended.
  std::size_t start_;
};

// Range test for a value in `width` bytes: one byte holds -128 to 127 signed and 0 to 255
// unsigned. A negative value never fits unsigned. The shifts need a width below 8; integer_width
// asks for 1 or 2.
bool fits(std::int64_t value, std::size_t width, bool is_signed) {
  const unsigned bits = static_cast<unsigned>(8 * width);
  if (is_signed) {
    const std::int64_t low = -(std::int64_t{1} << (bits - 1));
    return value >= low && value < -low;
  }
  return value >= 0 && static_cast<std::uint64_t>(value) < (std::uint64_t{1} << bits);
}

// Starts at the table's width, or at 1 byte for other atoms, and doubles up to 4 while the value
// does not fit. A "tmpo" of 120 takes 2 bytes although 1 would hold it, and an unsigned 70000
// there takes 4.
std::size_t integer_width(const Mp4AtomIdent& ident, const Mp4AtomData& data) {
  const bool is_signed = data.kind == Mp4DataKind::SignedInt;
  std::size_t width = 1;
  if (const auto* code = std::get_if<std::array<std::uint8_t, 4>>(&ident))
    for (const IntegerWidth& known : INTEGER_WIDTHS)
      if (known.type == *code) width = known.width;
  // A 1-byte signed value of a flag atom would read back as a boolean.
  if (is_signed && width == 1 && is_mp4_flag_atom(ident)) width = 2;
  while (width < 4 && !fits(data.integer, width, is_signed)) width *= 2;
  return width;
}

// The payload is built apart from the box and goes in after the version byte, the 3-byte type code
// and the 4-byte locale. Pictures and data of unknown kind are copied as they are.
void append_data(Bytes& out, const Mp4AtomIdent& ident, const Mp4AtomData& data) {
  BoxScope box(out, BOX_DATA);
  Bytes value;
  switch (data.kind) {
    case Mp4DataKind::Utf8:
      append(value, as_bytes(data.text));
      break;
    case Mp4DataKind::Utf16:
      value = platform::encode_utf16(data.text, platform::Endian::kBig);
      break;
    case Mp4DataKind::SignedInt:
    case Mp4DataKind::UnsignedInt:
      put_be(value, static_cast<std::uint64_t>(data.integer), integer_width(ident, data));
      break;
    case Mp4DataKind::Bool:
      value.push_back(static_cast<std::uint8_t>(data.integer & 1));
      break;
    case Mp4DataKind::Picture:
    case Mp4DataKind::Unknown:
      value = data.bytes;
      break;
  }
  out.push_back(0);  // version
  put_be(out, mp4_data_type_code(data), 3);
  put_be(out, 0, 4);  // locale
  append(out, value);
}

// A four-character identifier becomes the box type itself. A freeform one becomes a "----" box
// whose mean and name children come before the data, each with four zero bytes ahead of its text.
// Several values of one atom become several data boxes in their order.
void append_item(Bytes& out, const Mp4Atom& atom) {
  if (const auto* code = std::get_if<std::array<std::uint8_t, 4>>(&atom.ident)) {
    BoxScope item(out, *code);
    for (const Mp4AtomData& data : atom.data) append_data(out, atom.ident, data);
    return;
  }
  const auto& freeform = std::get<Mp4Freeform>(atom.ident);
  BoxScope item(out, BOX_FREEFORM);
  for (const auto& [type, text] :
       {std::pair{BOX_MEAN, &freeform.mean}, {BOX_NAME, &freeform.name}}) {
    BoxScope child(out, type);
    put_be(out, 0, FULL_BOX_FLAGS);
    append(out, as_bytes(*text));
  }
  for (const Mp4AtomData& data : atom.data) append_data(out, atom.ident, data);
}

// ---- The moov tree ----

enum class HeaderForm : std::uint8_t { Size32, ToParentEnd, Size64 };

// One box of moov as far as the writer looks into it: containers on the paths
// to the item list and to the chunk offset tables; everything else is a leaf
// kept as its original bytes.
struct Node {
  Mp4BoxType type{};
  // How the size was stored in the source. It is kept so that a container is written back with the
  // same header length and a box that ran to its parent's end still does.
  HeaderForm form = HeaderForm::Size32;
  std::size_t offset = 0;  // in the moov bytes
  bool container = false;
  Bytes prefix;  // container bytes before the children (meta: version and flags)
  std::vector<Node> children;
  // A view into the moov bytes given to the parser, so those bytes must outlive the tree. Parsed
  // containers have it too, and parse_children steps by its size; nodes made by leaf() and
  // container() leave it empty.
  ByteSpan original;  // leaf: the whole box
  // Owned replacement bytes, which take precedence over the other members when the node is sized
  // and written. They may hold two boxes, a list and the free box behind it, under the one node.
  std::optional<Bytes> fresh;
  // Set by rebuild_moov when a moved entry needs 64 bits. `type` stays "stco" meanwhile, which
  // tells the writing code that the original entries are 4 bytes wide.
  bool to_co64 = false;
};

// The parent matters as much as the type: a udta or meta inside a track is not entered, so an item
// list there is never taken for the file's own. Nothing below stbl or meta is entered either,
// which bounds the recursion of the parser whatever the input nests.
bool is_container(const Mp4BoxType& parent, const Mp4BoxType& type) {
  if (type == BOX_META) return parent == BOX_MOOV || parent == BOX_UDTA;
  if (parent == BOX_MOOV) return type == BOX_TRAK || type == BOX_UDTA;
  return (parent == BOX_TRAK && type == BOX_MDIA) || (parent == BOX_MDIA && type == BOX_MINF) ||
         (parent == BOX_MINF && type == BOX_STBL);
}

Result<std::vector<Node>> parse_children(ByteSpan bytes, std::size_t start, std::size_t end,
                                         const Mp4BoxType& parent);

// Parses the box at `at`, which must lie wholly before `end`, the end of its parent. Fewer than 8
// bytes left there is an error, not padding.
Result<Node> parse_box(ByteSpan bytes, std::size_t at, std::size_t end, const Mp4BoxType& parent) {
  if (end - at < HEADER) return platform::fail(MSG_MP4_BOX_BOUNDS);
  Node node;
  node.offset = at;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4, 4, node.type.begin());
  std::uint64_t size = get_be(bytes.subspan(at, 4));
  std::size_t header = HEADER;
  if (size == 0) {
    node.form = HeaderForm::ToParentEnd;
    size = end - at;
  } else if (size == 1) {
    if (end - at < LARGE_HEADER) return platform::fail(MSG_MP4_BOX_BOUNDS);
    node.form = HeaderForm::Size64;
    size = get_be(bytes.subspan(at + HEADER, 8));
    header = LARGE_HEADER;
  }
  // Compared as 64-bit values before the cast and the addition below, so a huge stored size cannot
  // wrap. The lower bound also makes parse_children advance with each box.
  if (size < header || size > end - at) return platform::fail(MSG_MP4_BOX_OUTSIDE);
  const std::size_t box_end = at + static_cast<std::size_t>(size);
  node.original = bytes.subspan(at, static_cast<std::size_t>(size));
  if (!is_container(parent, node.type)) {
    // The entry count is checked here once; table_entries, passes_32_bits and write_offset_table
    // rely on it and do not check again.
    if (node.type == BOX_STCO || node.type == BOX_CO64) {
      const std::size_t width = node.type == BOX_STCO ? 4 : 8;
      const std::size_t payload = box_end - at - header;
      if (payload < 8) return platform::fail(MSG_MP4_OFFSET_TABLE);
      const std::uint64_t count = get_be(bytes.subspan(at + header + 4, 4));
      // Dividing instead of multiplying keeps a large count from overflowing. A stco payload of 20
      // bytes leaves 12 after version, flags and count, so 3 entries pass and 4 fail.
      if (count > (payload - 8) / width) return platform::fail(MSG_MP4_OFFSET_TABLE);
    }
    return node;
  }
  node.container = true;
  std::size_t children = at + header;
  // The QuickTime form of meta has no version and flags; it is written back so.
  if (node.type == BOX_META &&
      meta_version_bytes(bytes.subspan(children, std::min<std::size_t>(8, box_end - children)),
                         box_end - children) > 0) {
    if (box_end - children < FULL_BOX_FLAGS) return platform::fail(MSG_MP4_TRUNCATED_META);
    // Kept apart from the children so that the version and flags return unchanged in front of
    // them.
    node.prefix.assign(bytes.begin() + static_cast<std::ptrdiff_t>(children),
                       bytes.begin() + static_cast<std::ptrdiff_t>(children + FULL_BOX_FLAGS));
    children += FULL_BOX_FLAGS;
  }
  KESU_ASSIGN_OR_RETURN(node.children, parse_children(bytes, children, box_end, node.type));
  return node;
}

// The boxes must fill the range from `start` to `end` exactly; one broken box fails the whole
// parse. An empty range gives no nodes.
Result<std::vector<Node>> parse_children(ByteSpan bytes, std::size_t start, std::size_t end,
                                         const Mp4BoxType& parent) {
  std::vector<Node> nodes;
  for (std::size_t at = start; at < end;) {
    KESU_ASSIGN_OR_RETURN(Node node, parse_box(bytes, at, end, parent));
    at = node.offset + node.original.size();
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// Returns a pointer into the parent's child vector, or null. Inserting or erasing children there
// can make it stale.
Node* first_child(Node& parent, const Mp4BoxType& type) {
  const auto found = std::ranges::find(parent.children, type, &Node::type);
  return found == parent.children.end() ? nullptr : &*found;
}

// The meta whose item list the reader takes: udta's, else moov's own.
Node* reader_meta(Node& moov) {
  // A udta without a meta does not end the search; moov's own meta is tried next. With several
  // udta boxes, only the first is looked at.
  if (Node* udta = first_child(moov, BOX_UDTA))
    if (Node* meta = first_child(*udta, BOX_META)) return meta;
  return first_child(moov, BOX_META);
}

std::size_t header_size(const Node& node) {
  return node.form == HeaderForm::Size64 ? LARGE_HEADER : HEADER;
}

// Reads the count that follows the version and flags. The node must be a parsed stco or co64,
// whose payload was checked to hold it.
std::uint64_t table_entries(const Node& node) {
  const std::size_t header = header_size(node);
  return get_be(node.original.subspan(header + 4, 4));
}

// Must give exactly the number of bytes that serialize() writes, because container headers and the
// shift of the chunk offsets are computed from it.
std::uint64_t serialized_size(const Node& node) {
  if (node.fresh) return node.fresh->size();
  if (!node.container) {
    // Each entry grows from 4 to 8 bytes: a stco of 3 entries with a plain header goes from 28 to
    // 40 bytes.
    if (node.to_co64) return node.original.size() + 4 * table_entries(node);
    return node.original.size();
  }
  std::uint64_t body = node.prefix.size();
  for (const Node& child : node.children) body += serialized_size(child);
  return header_size(node) + body;
}

void put_header(Bytes& out, const Node& node, std::uint64_t size) {
  switch (node.form) {
    case HeaderForm::Size32:
      put_be(out, size, 4);
      append(out, node.type);
      break;
    case HeaderForm::ToParentEnd:
      // A size of 0 means "to the end of the parent", so such a box has to stay the last child;
      // add_child sees to that.
      put_be(out, 0, 4);
      append(out, node.type);
      break;
    case HeaderForm::Size64:
      put_be(out, 1, 4);
      append(out, node.type);
      put_be(out, size, 8);
      break;
  }
}

// Whether `offset` points behind the old moov, so the edit moves its bytes.
struct Shift {
  // End of the old moov as a file offset. An entry equal to it already counts as behind moov.
  std::uint64_t moov_end = 0;
  std::int64_t delta = 0;
  // A negative delta works through unsigned wrap-around. With moov_end 1000 and delta -100, an
  // offset of 5000 becomes 4900, while 900, which lies before moov's end, stays.
  std::uint64_t moved(std::uint64_t offset) const {
    return offset >= moov_end ? offset + static_cast<std::uint64_t>(delta) : offset;
  }
};

// Copies the table with its entries moved. Reading uses the old entry width and writing the new
// one; the two differ only for a stco that turns into a co64.
void write_offset_table(Bytes& out, const Node& node, const Shift& shift) {
  const std::size_t header = header_size(node);
  const std::size_t width = node.type == BOX_STCO && !node.to_co64 ? 4 : 8;
  const std::size_t old_width = node.type == BOX_STCO ? 4 : 8;
  const std::uint64_t count = table_entries(node);
  if (node.to_co64) {
    // The copy changes only the type and keeps the header form, so a 64-bit size field stays one.
    // An unconverted table keeps its size and can reuse its old header bytes.
    Node co64 = node;
    co64.type = BOX_CO64;
    put_header(out, co64, serialized_size(node));
  } else {
    append(out, node.original.first(header));
  }
  append(out, node.original.subspan(header, 8));
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto entry = get_be(node.original.subspan(header + 8 + i * old_width, old_width));
    put_be(out, shift.moved(entry), width);
  }
  // Bytes behind the last counted entry are kept; serialized_size counts them through the original
  // size.
  append(out, node.original.subspan(header + 8 + count * old_width));
}

// Writes the tree depth first. Tables are rewritten even when nothing moves, in which case their
// entries come out unchanged.
void serialize(Bytes& out, const Node& node, const Shift& shift) {
  if (node.fresh) {
    append(out, *node.fresh);
  } else if (!node.container) {
    if (node.type == BOX_STCO || node.type == BOX_CO64)
      write_offset_table(out, node, shift);
    else
      append(out, node.original);
  } else {
    put_header(out, node, serialized_size(node));
    append(out, node.prefix);
    for (const Node& child : node.children) serialize(out, child, shift);
  }
}

// Gathers pointers into the tree, so the tree must not gain or lose nodes while they are in use.
void collect_tables(Node& node, std::vector<Node*>& tables) {
  if (!node.container) {
    if (node.type == BOX_STCO || node.type == BOX_CO64) tables.push_back(&node);
    return;
  }
  for (Node& child : node.children) collect_tables(child, tables);
}

// Whether a stco table holds an entry that the shift takes past 32 bits.
bool passes_32_bits(const Node& table, const Shift& shift) {
  const std::size_t header = header_size(table);
  const std::uint64_t count = table_entries(table);
  for (std::uint64_t i = 0; i < count; ++i)
    if (shift.moved(get_be(table.original.subspan(header + 8 + i * 4, 4))) > MAX_32) return true;
  return false;
}

// Makes a node that owns a copy of finished box bytes. They must start with a whole 8-byte header,
// since the type is read from bytes 4 to 7.
Node leaf(ByteSpan bytes) {
  Node node;
  std::copy_n(bytes.begin() + 4, 4, node.type.begin());
  node.fresh = Bytes(bytes.begin(), bytes.end());
  return node;
}

Node container(const Mp4BoxType& type, Bytes prefix, std::vector<Node> children) {
  Node node;
  node.type = type;
  node.container = true;
  node.prefix = std::move(prefix);
  node.children = std::move(children);
  return node;
}

// The handler an item list's meta box needs: "mdir" by "appl", no name.
Bytes metadata_handler() {
  Bytes out;
  BoxScope box(out, type_of("hdlr"));
  put_be(out, 0, FULL_BOX_FLAGS);
  put_be(out, 0, 4);  // pre-defined
  append(out, type_of("mdir"));
  append(out, type_of("appl"));
  put_be(out, 0, 8);
  out.push_back(0);
  return out;
}

// Appends `child`, before a last box that runs to its parent's end.
Node& add_child(Node& parent, Node child) {
  auto at = parent.children.end();
  if (!parent.children.empty() && parent.children.back().form == HeaderForm::ToParentEnd) --at;
  return *parent.children.insert(at, std::move(child));
}

// Puts `ilst` in place of the reader's item list, or into udta > meta;
// `drop_free` also takes out a free box right behind the old list.
void place_item_list(Node& moov, ByteSpan ilst, bool drop_free) {
  if (Node* meta = reader_meta(moov)) {
    const auto old = std::ranges::find(meta->children, BOX_ILST, &Node::type);
    if (old != meta->children.end()) {
      *old = leaf(ilst);
      if (drop_free && old + 1 != meta->children.end() && (old + 1)->type == BOX_FREE)
        meta->children.erase(old + 1);
      return;
    }
  }
  // Also reached when the reader's meta exists but has no list. A meta directly in moov is then
  // left alone, and the list goes under udta, where the reader looks first.
  Node* udta = first_child(moov, BOX_UDTA);
  // The insertion may move moov's children, so the pointer is taken from the inserted node and not
  // from an earlier search.
  if (udta == nullptr) udta = &add_child(moov, container(BOX_UDTA, {}, {}));
  Node* meta = first_child(*udta, BOX_META);
  if (meta == nullptr)
    meta = &add_child(*udta,
                      container(BOX_META, Bytes(FULL_BOX_FLAGS, 0), {leaf(metadata_handler())}));
  add_child(*meta, leaf(ilst));
}

// The input must be one moov box that fills the span exactly; trailing bytes are refused, because
// the size change is measured against the whole span.
Result<Node> parse_moov(ByteSpan moov) {
  const Mp4BoxType top{};
  KESU_ASSIGN_OR_RETURN(Node root, parse_box(moov, 0, moov.size(), top));
  if (root.type != BOX_MOOV || root.original.size() != moov.size())
    return platform::fail(MSG_MP4_BOX_OUTSIDE);
  // parse_box treats a top-level box as a leaf; moov is always entered.
  root.container = true;
  const std::size_t header = header_size(root);
  KESU_ASSIGN_OR_RETURN(root.children, parse_children(moov, header, moov.size(), BOX_MOOV));
  return root;
}

// Where the writer found things at the top level of the stream.
struct TopLevel {
  std::optional<Mp4BoxHeader> moov;
  std::uint64_t moov_start = 0;
  // Only fragments behind the first moov count, as those in front of it stay where they are when
  // moov changes size.
  bool fragments_after_moov = false;
};

// Steps from box to box by their headers. The first moov is taken; a later one is passed over.
Result<TopLevel> scan_top_level(const CallerStream& stream, std::uint64_t length) {
  TopLevel top;
  CallerStreamReader reader(stream);
  PageWindow window(reader);
  std::uint32_t counter = 0;
  for (std::uint64_t at = 0; at < length;) {
    KESU_ASSIGN_OR_RETURN(const Mp4BoxHeader box, read_mp4_box_header(window, at, length, counter));
    if (box.type == BOX_MOOV && !top.moov) {
      top.moov = box;
      top.moov_start = at;
    } else if (top.moov && (box.type == BOX_MOOF || box.type == BOX_MFRA)) {
      top.fragments_after_moov = true;
    }
    at = box.box_end;
  }
  return top;
}

// `ilst` followed by a free box of `rest` bytes (none when 0).
Bytes with_free_box(ByteSpan ilst, std::uint64_t rest) {
  Bytes out(ilst.begin(), ilst.end());
  if (rest == 0) return out;
  put_be(out, rest, 4);
  append(out, BOX_FREE);
  out.resize(static_cast<std::size_t>(ilst.size() + rest), 0);
  return out;
}

// The probe options of the writer: the package's defaults.
constexpr PackageReadOptions WRITER_PROBE_OPTIONS{.max_junk_bytes = 1024, .read_properties = true};

}  // namespace

Mp4ItemList build_mp4_item_list(std::vector<Mp4Atom> atoms) {
  Mp4ItemList list;
  // Maps an identifier to its position in the list. Positions stay valid when the vector of atoms
  // reallocates; pointers would not.
  std::map<std::string, std::size_t> index;
  for (Mp4Atom& atom : atoms) {
    std::string key;
    if (const auto* code = std::get_if<std::array<std::uint8_t, 4>>(&atom.ident)) {
      key = "c" + std::string(code->begin(), code->end());
    } else {
      const auto& freeform = std::get<Mp4Freeform>(atom.ident);
      // The length of mean marks where name begins: "ab" with "c" gives "f2:abc" and "a" with "bc"
      // gives "f1:abc", which would otherwise collide. The leading letter keeps freeform keys
      // apart from four-character ones.
      key = "f" + std::to_string(freeform.mean.size()) + ":" + freeform.mean + freeform.name;
    }
    // The current list size is the position the atom gets if it is new. For a known key emplace
    // changes nothing and returns the earlier entry.
    const auto [found, fresh] = index.emplace(std::move(key), list.atoms.size());
    if (fresh) {
      list.atoms.push_back(std::move(atom));
    } else {
      auto& data = list.atoms[found->second].data;
      data.insert(data.end(), std::make_move_iterator(atom.data.begin()),
                  std::make_move_iterator(atom.data.end()));
    }
  }
  return list;
}

Result<Bytes> encode_mp4_item_list(const Mp4ItemList& list) {
  Bytes out;
  {
    // The inner block closes the box, and so writes its size, before `out` is returned.
    BoxScope ilst(out, BOX_ILST);
    for (const Mp4Atom& atom : list.atoms) {
      append_item(out, atom);
      // Checked after each atom, so an oversized list stops early. The 8 header bytes of the list
      // box count towards the limit.
      if (out.size() > MAX_MP4_ILST_BYTES) return platform::fail(MSG_MP4_ONE_ILST);
    }
  }
  return out;
}

namespace {

// Builds the new moov in memory: the list goes in first, then the tables are widened as needed,
// then the tree is written. `drop_free` removes the free box behind the old list, for an `ilst`
// that brings its own.
Result<Bytes> rebuild_moov(ByteSpan moov, std::uint64_t moov_start, ByteSpan ilst, bool drop_free) {
  KESU_ASSIGN_OR_RETURN(Node root, parse_moov(moov));
  place_item_list(root, ilst, drop_free);
  std::vector<Node*> tables;
  // Comes after place_item_list, whose insertions could leave these pointers dangling.
  collect_tables(root, tables);
  Shift shift{moov_start + moov.size(), 0};
  // Each table that turns co64 grows moov and may carry another past 32 bits.
  for (bool changed = true; changed;) {
    // Measured anew in each round, because the tables widened in the last one enlarged moov.
    // Tables only ever turn from stco to co64, so the loop ends, and its last round changes
    // nothing, which leaves delta in step with the final sizes.
    shift.delta =
        static_cast<std::int64_t>(serialized_size(root)) - static_cast<std::int64_t>(moov.size());
    changed = false;
    for (Node* table : tables)
      if (table->type == BOX_STCO && !table->to_co64 && passes_32_bits(*table, shift))
        table->to_co64 = changed = true;
  }
  Bytes out;
  out.reserve(static_cast<std::size_t>(serialized_size(root)));
  serialize(out, root, shift);
  return out;
}

}  // namespace

// A free box behind the old list stays in place, so a list that outgrew its room does not use it
// up.
Result<Bytes> rebuild_mp4_moov(ByteSpan moov, std::uint64_t moov_start, ByteSpan ilst) {
  return rebuild_moov(moov, moov_start, ilst, false);
}

Result<void> save_mp4_item_list(const CallerStream& stream, const Mp4ItemList& list) {
  // Encoding comes first, so a list that is too large fails before the stream is touched.
  KESU_ASSIGN_OR_RETURN(const Bytes ilst, encode_mp4_item_list(list));
  KESU_RETURN_IF_ERROR(seek_caller_stream(stream, SeekFrom::from_start(0)));
  CallerStreamReader reader(stream);
  KESU_ASSIGN_OR_RETURN(const ProbedFile probed, probe_file_type(reader, WRITER_PROBE_OPTIONS));
  if (probed.type != FileType::Mp4) return platform::fail(MSG_MP4_NOT_MP4);
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, caller_stream_len_by_seek_back(stream));
  KESU_ASSIGN_OR_RETURN(const TopLevel top, scan_top_level(stream, length));
  if (!top.moov) return platform::fail(MSG_MP4_NO_MOOV);
  const std::uint64_t moov_size = top.moov->box_end - top.moov_start;
  // Bounds the size before the whole box is read into memory.
  if (moov_size > MAX_STAGED_SPAN_BYTES) return platform::fail(MSG_STAGING_BOUNDS);
  KESU_ASSIGN_OR_RETURN(const Bytes moov, read_caller_stream_at(stream, top.moov_start, moov_size));
  // This tree only serves to find the list and its neighbour; rebuild_moov parses the bytes again
  // and edits its own tree.
  KESU_ASSIGN_OR_RETURN(Node root, parse_moov(moov));

  Node* meta = reader_meta(root);
  // Without a meta this iterator refers to nothing, so the tests below check `meta` before they
  // use it.
  const auto old = meta ? std::ranges::find(meta->children, BOX_ILST, &Node::type)
                        : std::vector<Node>::iterator();
  // The padding rule counts the rest of the stream as the data after moov.
  const std::uint64_t data_after = length - moov_size;
  bool give_back = false;
  if (meta != nullptr && old != meta->children.end()) {
    // A free box right behind the list absorbs the change when what is left
    // of it can still be a box and stays within the padding the rule keeps;
    // more free space is given back down to fresh padding.
    const auto next = old + 1;
    if (next != meta->children.end() && next->type == BOX_FREE) {
      const std::uint64_t room = old->original.size() + next->original.size();
      // The minimum keeps the unsigned subtraction from wrapping when the list is larger than the
      // room; rest is then 0, and the size tests below rule out the write in place.
      const std::uint64_t rest = room - std::min<std::uint64_t>(room, ilst.size());
      give_back = ilst.size() <= room && !keeps_padding(rest, data_after);
      // With an old list of 300 bytes and a free box of 100, the room is 400. A new list of 350
      // leaves 50, which can be a free box if the padding rule keeps it; one of 396 leaves 4, too
      // little for a header, and goes on to the rebuild.
      if (ilst.size() <= room && (rest == 0 || rest >= HEADER) && !give_back)
        return replace_staged_span(stream, top.moov_start + old->offset, room,
                                   with_free_box(ilst, rest));
    }
  } else {
    // A list the reader cannot see would become a second one.
    Mp4WalkState state;
    // Walks the whole file, since a list may sit in a place that the tree above does not enter.
    KESU_RETURN_IF_ERROR(walk_mp4_boxes(stream, 0, length, 0, state));
    if (state.item_list_seen) return platform::fail(MSG_MP4_MISPLACED_ILST);
  }
  KESU_ASSIGN_OR_RETURN(
      const Bytes rebuilt,
      give_back
          ? rebuild_moov(moov, top.moov_start, with_free_box(ilst, fresh_padding(data_after)), true)
          : rebuild_mp4_moov(moov, top.moov_start, ilst));
  // Before the audio, a smaller list leaves moov its size, with a free box
  // behind the list, so nothing moves and one write makes the edit.
  if (!give_back && rebuilt.size() < moov_size && top.moov->box_end < length && meta != nullptr &&
      old != meta->children.end()) {
    // If moov was 5000 bytes and the rebuilt one is 4900, a free box of 100 fills the gap. Moov
    // then keeps its size, the shift is 0 and the chunk offsets stay as they were.
    const std::uint64_t rest = moov_size - rebuilt.size();
    if (rest >= HEADER && rest <= fresh_padding(length - moov_size)) {
      KESU_ASSIGN_OR_RETURN(const Bytes padded,
                            rebuild_mp4_moov(moov, top.moov_start, with_free_box(ilst, rest)));
      if (padded.size() == moov_size)
        return replace_staged_span(stream, top.moov_start, moov_size, padded);
    }
  }
  // Fragment boxes can carry file offsets of their own, and only the tables inside moov are
  // adjusted here. A rebuilt moov of unchanged size moves nothing and may go ahead.
  if (rebuilt.size() != moov.size() && top.fragments_after_moov)
    return platform::fail(MSG_MP4_FRAGMENTS);
  // A moov that ends the file is written before the length changes.
  return replace_span_or_end(stream, top.moov_start, moov_size, rebuilt);
}

}  // namespace kesu::media
