// The index open over folders whose four files hold arbitrary bytes: the
// input is manifest.json, keys.fst, postings.tsv and tracks.tsv in this
// order, separated by SEPARATOR (a missing part leaves its file out). The
// open never crashes or overreads; a failure is a message; an index that
// opens keeps its invariants and can be searched within the work budget.
// Opened through the folder's handle, the same files give the same answer.
// The postings, read as one piece, give the same rows and fault whether their
// keys are checked in one walk over the key map or by lookups alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "folder.hpp"
#include "fuzz_files.hpp"
#include "search/fuzzy_search.hpp"
#include "search/index_open.hpp"
#include "tables/posting_table.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesu::index;

constexpr std::string_view SEPARATOR = "\n@@KESU@@\n";
constexpr const char* FILES[] = {"manifest.json", "keys.fst", "postings.tsv", "tracks.tsv"};

const fs::path& folder() { return kesu::fuzz::scratch_folder("kesu_index_open_fuzz"); }

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void check_failure(const kesu::platform::Result<T>& result) {
  if (!result.ok()) check(!result.error().empty());
}

// `postings` as one piece parsed with the walk and with lookups alone.
PostingPiece parsed(const kesu::index::fst::Fst& keys, std::string_view postings, bool walk) {
  PostingPiece piece;
  piece.text.bytes = std::make_unique<char[]>(postings.size() + 1);
  if (!postings.empty()) std::memcpy(piece.text.bytes.get(), postings.data(), postings.size());
  piece.text.capacity = postings.size() + 1;
  piece.text.size = postings.size();
  PostingScratch scratch(keys, walk);
  parse_posting_piece(piece, scratch);
  return piece;
}

void compare_key_checks(std::string_view keys, std::string_view postings) {
  auto fst = kesu::index::fst::Fst::open(kesu::platform::Bytes(keys.begin(), keys.end()));
  if (!fst.ok()) return;
  const PostingPiece walked = parsed(*fst, postings, true);
  const PostingPiece looked_up = parsed(*fst, postings, false);
  check(walked.rows.ordinals == looked_up.rows.ordinals &&
        walked.rows.ends == looked_up.rows.ends && walked.first_found == looked_up.first_found &&
        walked.first_value == looked_up.first_value && walked.fault_step == looked_up.fault_step &&
        walked.fault == looked_up.fault && walked.max_ordinal == looked_up.max_ordinal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view parts[std::size(FILES)];
  for (std::size_t i = 0; i < std::size(FILES); ++i) {
    const fs::path file = folder() / FILES[i];
    if (rest.data() == nullptr) {
      fs::remove(file);
      continue;
    }
    const std::size_t end = rest.find(SEPARATOR);
    const std::string_view part = rest.substr(0, end);
    parts[i] = part;
    kesu::fuzz::write_file(file, reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + SEPARATOR.size());
  }

  compare_key_checks(parts[1], parts[2]);

  const std::uint64_t before = admitted_bytes();
  {
    const auto index = open_index(folder().string(), indexer_worker_threads());
    check_failure(index);
    const auto held = kesu::platform::Folder::open(folder().string());
    check(held.ok());
    const auto through_handle = open_index(*held, indexer_worker_threads());
    check(through_handle.ok() == index.ok());
    if (!index.ok()) check(through_handle.error() == index.error());
    if (index.ok()) check(through_handle->tracks.size() == index->tracks.size());
    if (index.ok()) {
      check(index->postings.size() == index->keys.len());
      for (std::size_t n = 0; n < index->tracks.size(); ++n) check(index->tracks[n].ordinal == n);
      for (const std::uint32_t ordinal : index->postings.all_ordinals())
        check(ordinal < index->tracks.size());
      check_failure(search_tracks(*index, "ab", 1));
      check_failure(search_tracks_bench(*index, "a b", 0, true));
      if (!index->tracks.empty()) {
        const TrackView first = index->tracks.front();
        check_failure(
            search_tracks(*index, std::string(first.artist) + " " + std::string(first.title), 2));
      }
    }
  }
  check(admitted_bytes() == before);
  return 0;
}
