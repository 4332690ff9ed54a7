// The MP4 item-list writer: encodes an item list and puts it in place of the
// "ilst" under moov > udta > meta (creating udta, meta with its handler and
// ilst when absent). A following "free" box takes up the change when the new
// list fits in it and the padding rule keeps what is left of it (more is
// given back down to fresh padding); a smaller list in a moov before the audio leaves a free box
// behind it (within the padding rule's fresh padding), so nothing moves;
// otherwise moov grows or shrinks and every chunk offset behind it moves
// along. Every other box keeps its bytes; everything goes through the caller
// stream by staged span replacement, a moov that ends the file written before
// the length changes.
#pragma once

#include <cstdint>
#include <vector>

#include "media/caller_stream.hpp"
#include "media/mp4_item_list.hpp"

namespace kesu::media {

inline constexpr char MSG_MP4_NO_MOOV[] = "MP4 file has no moov box to hold an item list";
inline constexpr char MSG_MP4_FRAGMENTS[] =
    "MP4 fragments behind moov cannot be moved; original retained";
inline constexpr char MSG_MP4_MISPLACED_ILST[] =
    "MP4 item list outside moov > udta > meta cannot be rewritten";

// The item list as the writer takes it: one atom per identifier, in the order
// each identifier first came; "covr" holds the picture list.
struct Mp4ItemList {
  std::vector<Mp4Atom> atoms;
};

// Inserts `atoms` in order into an empty item list: an atom whose identifier
// is already present has its data appended to the earlier atom.
Mp4ItemList build_mp4_item_list(std::vector<Mp4Atom> atoms);

// The whole "ilst" box of `list`. Integers keep the widths other tools expect
// of well-known atoms (widened when the value needs it). Message:
// MSG_MP4_ONE_ILST when the box would exceed 16 MiB.
Result<platform::Bytes> encode_mp4_item_list(const Mp4ItemList& list);

// The "moov" box `moov` (starting at file offset `moov_start`) with its item
// list replaced by `ilst` (created under udta > meta when absent) and every
// "stco"/"co64" entry that points behind the old moov moved by the change of
// moov's size; a "stco" becomes "co64" only when an entry passes 32 bits.
// Messages: MSG_MP4_BOX_OUTSIDE / MSG_MP4_BOX_BOUNDS for broken boxes.
Result<platform::Bytes> rebuild_mp4_moov(platform::ByteSpan moov, std::uint64_t moov_start,
                                         platform::ByteSpan ilst);

// Saves `list` onto the stream (writable). Probes the file type first;
// fails without writing when the file is no MP4 (MSG_MP4_NOT_MP4), has no
// moov (MSG_MP4_NO_MOOV), keeps an item list where the reader would not find
// it (MSG_MP4_MISPLACED_ILST), or must move fragments (MSG_MP4_FRAGMENTS).
// Further messages: the box walk's, replace_staged_span's and the stream's.
Result<void> save_mp4_item_list(const CallerStream& stream, const Mp4ItemList& list);

}  // namespace kesu::media
