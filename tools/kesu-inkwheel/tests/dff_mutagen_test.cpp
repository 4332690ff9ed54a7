// DSDIFF files built from the published layout, tagged by mutagen where it
// can (a top-level "ID3 " chunk) and otherwise given tags that mutagen wrote:
// our report reads what mutagen reads, and mutagen accepts every file built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "caller_stream_harness.hpp"
#include "containers/dff/dff_report.hpp"
#include "dff_builder.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "run_program.hpp"
#include "whole_file.hpp"

namespace kesu::containers {
namespace {

using media::testing::MemoryStream;
using platform::Json;
using platform::JsonObject;
using namespace testing;

const std::string PYTHON = "/usr/bin/python3";
const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/dff_mutagen.py";

// Sends the request as compact JSON to the script in the given mode and parses what it prints. A
// failed run or unreadable output is recorded with EXPECT and gives a default Json, so code that
// uses the answer checks its type before looking inside.
Json run_mutagen(const std::string& mode, const Json& request) {
  const auto run =
      kesu::testing::run_program(PYTHON, {SCRIPT, mode}, platform::to_compact_json(request));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto answer = platform::parse_json(run.out);
  EXPECT_TRUE(answer.ok()) << run.out << run.err;
  return answer.ok() ? *answer : Json();
}

// A file on disk for one case, since the script runs in another process and takes a path. It is
// removed with the object, and bytes() reads the disk anew, so after a tagging run it returns what
// mutagen wrote.
class ScratchFile {
 public:
  explicit ScratchFile(const Bytes& bytes) {
    // mkstemp writes the unique name over the X characters, so this has to be a writable array.
    // The descriptor is closed at once because the file is opened again by name.
    char name[] = "/tmp/kesu_dff_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    path_ = name;
    // The temporary stream ends with this statement, which flushes and closes the file before
    // mutagen opens it.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  Bytes bytes() const { return kesu::testing::read_whole_file(path_); }

 private:
  std::string path_;
};

// What a case asks mutagen to write.
struct TagRequest {
  int version = 4;
  Json frames = Json::object();
  Json txxx = Json::object();

  Json with(JsonObject members) const {
    members.set("version", Json(version));
    members.set("frames", frames);
    members.set("txxx", txxx);
    return Json(std::move(members));
  }
};

// The tag comes back as a JSON array with one number per byte; with no array the result is empty.
Bytes mutagen_tag_bytes(const TagRequest& request) {
  const Json numbers = run_mutagen("tag_bytes", request.with({}));
  Bytes out;
  if (!numbers.is_array()) return out;
  for (const Json& b : numbers.as_array())
    out.push_back(static_cast<std::uint8_t>(b.as_unsigned()));
  return out;
}

Json json(std::string_view text) {
  auto value = platform::parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

// The field of each text frame that the report shows.
const std::pair<const char*, const char*> FRAME_FIELDS[] = {
    {"TIT2", "title"}, {"TPE1", "artist"},      {"TALB", "album"},
    {"TCON", "genre"}, {"TPE2", "albumArtist"}, {"TCOM", "composer"},
};

// Our report's tag values against mutagen's reading of the same tag.
void expect_same_tag(const Json& report, const Json& mutagen) {
  // Leaves this helper alone, not the calling test, and keeps the lookups below from following a
  // null tag.
  ASSERT_TRUE(mutagen.is_object());
  const Json& frames = *mutagen.get("frames");
  for (const auto& [frame_id, field] : FRAME_FIELDS) {
    // A frame that mutagen did not find must show as an empty list in "multiple" and as "" in
    // "fields". With TPE1 ["Singer","Guest"], "multiple" has both names and "fields" just the
    // first.
    const Json* values = frames.get(frame_id);
    const Json expected = values != nullptr ? *values : Json::array();
    EXPECT_EQ(*report.get("multiple")->get(field), expected) << field;
    EXPECT_EQ(*report.get("fields")->get(field),
              values != nullptr ? values->as_array().front() : Json(""))
        << field;
  }
  // The report lists custom texts as records; they are folded into one object to match mutagen's
  // map, so MOOD becomes "MOOD":["a","b"].
  JsonObject custom;
  for (const Json& record : report.get("custom")->as_array())
    custom.set(record.get("key")->as_string(), *record.get("values"));
  EXPECT_EQ(Json(std::move(custom)), *mutagen.get("txxx"));
}

// Our top-level chunk records against mutagen's chunk list (ids without
// trailing spaces; mutagen lists the ID3 chunks too, our report does not).
void expect_same_chunks(const Json& report, const Json& mutagen) {
  Json::Array ours;
  for (const Json& record : report.get("raw")->as_array()) {
    // The raw list mixes several kinds of record. Those with "flags" or without "bytes" are no
    // chunks; a DIIN/title record, for example, carries values and no size.
    if (record.get("flags") != nullptr || record.get("bytes") == nullptr) continue;
    std::string id = record.get("key")->as_string();
    while (!id.empty() && id.back() == ' ') id.pop_back();
    ours.push_back(Json(Json::Array{Json(id), *record.get("bytes")}));
  }
  Json::Array theirs;
  for (const Json& entry : mutagen.get("chunks")->as_array())
    if (entry.as_array()[0] != Json("ID3") && entry.as_array()[0] != Json("id3"))
      theirs.push_back(entry);
  // Compared as text, so the order and sizes of the chunks must match as well as the ids, and a
  // failure prints both lists whole.
  EXPECT_EQ(platform::to_compact_json(Json(std::move(ours))),
            platform::to_compact_json(Json(std::move(theirs))));
}

struct MutagenCase {
  const char* name;
  Bytes file;
  bool tag_with_mutagen;  // else the file already holds its tag
  // Used only when tag_with_mutagen is set; in the other rows it has no effect on the run.
  TagRequest tag;
  const char* tag_type;
  const char* id3_location;
};

TEST(DffMutagen, ReportsAgreeWithMutagen) {
  TagRequest v24;
  v24.frames = json(R"({"TIT2":["Song"],"TPE1":["Singer","Guest"],"TALB":["Album"],)"
                    R"("TCON":["Pop"]})");
  v24.txxx = json(R"({"KARAOKE_PROVIDER":["SF"],"MOOD":["a","b"]})");
  TagRequest v23;
  v23.version = 3;
  v23.frames = json(R"({"TIT2":["Caf\u00e9 Song"],"TPE2":["Band"],"TCOM":["Writer"]})");
  TagRequest prop_tag;
  prop_tag.frames = json(R"({"TIT2":["In Prop"],"TPE1":["Artist"]})");
  prop_tag.txxx = json(R"({"CODE":["X1"]})");
  // mutagen makes these bytes, but the test places them: inside PROP, and in a chunk with a
  // lower-case id, where mutagen does not look for a tag.
  const Bytes prop_bytes = mutagen_tag_bytes(prop_tag);
  const Bytes lower_bytes = mutagen_tag_bytes(v24);

  // Three frames of different sizes, each followed by its CRC chunk. The layout must count the
  // frames and not the CRCs, as the length check below divides that count by 75: 3 / 75 = 0.04
  // seconds.
  const std::vector<Bytes> dst_frames = {frte(3), dstf(7), dstc(), dstf(8),
                                         dstc(),  dstf(9), dstc()};
  const MutagenCase cases[] = {
      {"DSD tagged by mutagen", dsd_file(), true, v24, "Id3v2", "root"},
      {"DSD mono with DIIN, v2.3 by mutagen",
       form({fver(), standard_prop("DSD ", 1), dsd(101), diin({diti("Native"), diar("Who")})}),
       true, v23, "Id3v2", "root"},
      {"DST with CRCs tagged by mutagen", form({fver(), standard_prop("DST "), dst(dst_frames)}),
       true, v24, "Id3v2", "root"},
      {"DST with DIIN and ID3 in PROP",
       form({fver(), standard_prop("DST ", 2, {id3_chunk(prop_bytes)}), dst(dst_frames),
             diin({diti("In Prop"), diar("Artist")})}),
       false, prop_tag, "Id3v2", "PROP"},
      {"DSD with DIIN, no ID3",
       dsd_file({diin({diti("Only Native")})}),
       false,
       {},
       "DffNative",
       "root"},
      {"DSD with a lower-case id3 chunk", dsd_file({id3_chunk(lower_bytes, "id3 ", {0, 0, 0})}),
       false, v24, "Id3v2", "root"},
  };
  for (const MutagenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFile file(c.file);
    if (c.tag_with_mutagen) {
      JsonObject where;
      where.set("path", Json(file.path()));
      run_mutagen("tag", c.tag.with(std::move(where)));
    }
    JsonObject where;
    where.set("path", Json(file.path()));
    const Json read = run_mutagen("read", Json(std::move(where)));
    // A failed reading ends the whole test here, later cases included.
    ASSERT_TRUE(read.is_object());

    const Bytes bytes = file.bytes();
    MemoryStream host(bytes, false);
    const Result<DffLayout> layout = parse_dff(host.stream());
    ASSERT_TRUE(layout.ok()) << layout.error();
    const Result<media::MediaReport> report = edit_dff(host.stream(), std::nullopt);
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(*report->get("tagType"), Json(c.tag_type));
    EXPECT_EQ(*report->get("nativeDff")->get("id3Location"), Json(c.id3_location));
    // A file that mutagen has tagged must stay editable; on failure the warnings help to show what
    // locked it.
    EXPECT_EQ(*report->get("sourceReadOnly"), Json(false))
        << platform::to_compact_json(*report->get("warnings"));
    expect_same_chunks(*report, read);

    // mutagen's stream information from the chunks we built.
    EXPECT_EQ(*read.get("compression"), Json(layout->dst_frames.empty() ? "DSD" : "DST"));
    if (!layout->dst_frames.empty()) {
      EXPECT_EQ(*read.get("length"), Json(static_cast<double>(layout->dst_frames.size()) / 75));
    }

    // Three ways to compare: mutagen's reading of the file, its reading of the bare tag bytes when
    // our parser found a tag that it does not see, or the native title when there is no ID3 at
    // all.
    if (c.tag_with_mutagen) {
      expect_same_tag(*report, *read.get("tag"));
    } else if (layout->id3_chunk) {
      // mutagen reads only a top-level "ID3 " chunk; it reads the tag bytes alone.
      EXPECT_TRUE(read.get("tag")->is_null());
      Json::Array numbers;
      for (std::uint8_t b : layout->id3_bytes) numbers.emplace_back(b);
      JsonObject request;
      request.set("bytes", Json(std::move(numbers)));
      expect_same_tag(*report, run_mutagen("read_tag", Json(std::move(request))));
    } else {
      EXPECT_TRUE(read.get("tag")->is_null());
      EXPECT_EQ(*report->get("fields")->get("title"), Json("Only Native"));
    }
  }
}

}  // namespace
}  // namespace kesu::containers
