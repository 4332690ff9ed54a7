// kesu-indexer build over a library of m4a, FLAC, Ogg Vorbis, Opus-in-Ogg and
// WAV files that ffmpeg encoded and python3-mutagen tagged: the provider codes
// of their tags reach tracks.tsv through the tag library's media adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "indexer_program.hpp"
#include "media_fixture.hpp"

namespace kesu::index {
namespace {

using namespace testing;

// path relative to the library -> provider, one "path<TAB>code" line each.
std::map<std::string, std::string> expected_codes(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

// media path -> provider, from the rows of tracks.tsv.
std::map<std::string, std::string> indexed_codes(const std::string& tracks) {
  std::map<std::string, std::string> out;
  std::istringstream in(tracks);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    if (line.ends_with('\t')) fields.emplace_back();
    if (fields.size() == 6) out[fields[1]] = fields[5];
  }
  return out;
}

TEST(AdapterLibrary, ProviderCodesFromTags) {
  TempDir dir;
  const std::string library = dir.at("library");
  const std::string expect = dir.at("expected.tsv");
  // The generator fails (and so the test) when ffmpeg or mutagen is missing.
  const std::string generate = "/usr/bin/python3 '" KESU_SOURCE_DIR "/bench/gen_library.py' '" +
                               library + "' --tracks 60 --adapter-share 100 --expect '" + expect +
                               "'";
  ASSERT_EQ(std::system(generate.c_str()), 0) << generate;
  const auto expected = expected_codes(read_text(expect));
  ASSERT_EQ(expected.size(), 60u);

  const ProgramRun run =
      run_program(dir, {"build", "--media-root", library, "--out", dir.at("index")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto indexed = indexed_codes(read_text(dir.path() / "index" / "tracks.tsv"));
  std::map<std::string, int> kinds;
  for (const auto& item : expected) {
    const std::string& relative = item.first;
    const std::string& code = item.second;
    const auto row = std::find_if(indexed.begin(), indexed.end(), [&](const auto& entry) {
      return entry.first.ends_with("/" + relative) || entry.first == relative;
    });
    ASSERT_NE(row, indexed.end()) << relative;
    EXPECT_EQ(row->second, code) << relative;
    ++kinds[relative.substr(relative.rfind('.') + 1)];
  }
  // Every format is there, and the cases the generator makes: codes from the
  // tags, an empty provider from two comments differing in case, and the
  // file name's code for untagged and damaged files.
  EXPECT_EQ(kinds,
            (std::map<std::string, int>{{"flac", 12}, {"m4a", 12}, {"ogg", 24}, {"wav", 12}}));
  int empty = 0;
  for (const auto& [relative, code] : expected) empty += code.empty() ? 1 : 0;
  EXPECT_GT(empty, 0);
}

}  // namespace
}  // namespace kesu::index
