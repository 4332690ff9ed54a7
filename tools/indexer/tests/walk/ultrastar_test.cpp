/*
 * Checks which song texts the UltraStar parser takes and which it refuses, and what its number and
 * path helpers return. The fixture gives each test a fresh folder with a small song.mp3, writes
 * the text beside it and hands the file's path to parse_ultrastar_txt, whose empty answer means
 * "no song". Order matters there: the audio file must be in place before the text is parsed, since
 * a reference to a missing file is refused. Tables of cases pair each accepted limit with the
 * nearest refused one, and a label or the input itself marks a failing row. The number tests need
 * no folder and call the helpers directly.
 */
#include "walk/ultrastar.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_folder.hpp"

namespace kesu::index {
namespace {

namespace fs = std::filesystem;

// Without a VERSION line, BPM 300 makes a beat 60,000 / (4 × 300) = 50 ms, so with the GAP of 1000
// the first note of NOTES runs from 1000 to 1200 ms.
constexpr const char* HEADER = "#TITLE:Title\n#ARTIST:Artist\n#MP3:song.mp3\n#BPM:300\n#GAP:1000\n";
// Two phrases parted by the break at beat 10. The last note ends at beat 16, which is 1000 + 16 ×
// 50 = 1800 ms under HEADER. Both constants are plain pointers, so one side of a + must be a
// std::string.
constexpr const char* NOTES = ": 0 4 60 Hel\n: 4 4 62 lo\n- 10\n: 12 4 60 world\nE\n";

// Each test gets its own instance, so files and links left by one test do not reach the next.
// Tests that need other audio files add them with put before they parse.
class UltraStarTest : public ::testing::Test {
 protected:
  // One byte is enough for song.mp3: the parser refuses an empty audio file, but these cases do
  // not need real audio in it.
  void SetUp() override {
    dir_ = kesu::testing::fresh_test_folder("kesu_ultrastar");
    put("song.mp3", "x");
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the links some tests make
  // inside the folder are no trouble here.
  void TearDown() override { fs::remove_all(dir_); }

  // Writes or overwrites a file below the test folder, making the folders on its way first, so a
  // name such as "audio/deep/track.ogg" works at once.
  fs::path put(const fs::path& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    // Binary mode keeps CR and LF as given, which the line-ending and size cases depend on. The
    // temporary stream closes at the end of this statement, so the bytes are written out before a
    // caller parses the file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Overwrites the same song.txt on each call unless a name is given. The text lies next to
  // song.mp3 because audio references are resolved from the text's own folder.
  std::optional<UltraStarHeader> parse(const std::string& text, const char* name = "song.txt") {
    return parse_ultrastar_txt(put(name, text));
  }

  // May itself be reached through a link, so tests compare audio paths with fs::canonical of a
  // path below it, not with the path as joined.
  fs::path dir_;
};

// A row of the table below: the label printed on a failure, the whole text of the file, and
// whether the parser should return a header for it.
struct Case {
  const char* what;
  std::string text;
  bool song;
};

// Each case departs from an acceptable text in one respect where it can, so that a wrong answer
// points to one rule. Limits come in pairs: "#X:" and 8,189 letters make a line of 8,192 bytes,
// which passes with its CR LF not counted, and one letter more is refused.
TEST_F(UltraStarTest, SongTexts) {
  // A std::string, so that the cases can append NOTES and literals to it.
  const std::string base_header = HEADER;
  // Any VERSION line already tightens some rules: a negative GAP, a negative start beat and a
  // RELATIVE tag are accepted without one and refused with 1.0.0.
  const std::string v1 = "#VERSION:1.0.0\n";
  // From version 2 a beat is four times as long: at BPM 1 it lasts 60,000 ms, so 1439 + 1 beats
  // end exactly at 24 h. Before it a beat lasts 15,000 ms, and 5759 + 1 beats reach the same
  // limit.
  const std::string v2 = "#VERSION:2.0.0\n";
  // Names the song by AUDIO, because a version 2 text with MP3 alone is refused.
  const std::string v2_header = v2 + "#TITLE:T\n#ARTIST:A\n#AUDIO:song.mp3\n#BPM:300\n";
  // Leaves out the BPM, which is required, so that each case can add its own together with the
  // tags under test.
  const std::string plain = "#TITLE:T\n#ARTIST:A\n#MP3:song.mp3\n";
  // Times are rounded to whole milliseconds, and a note whose two ends round alike is refused. At
  // BPM 30000 a beat is 0.5 ms: with GAP 0,5 a note of one beat runs from 0.5 to 1.0, both 1. That
  // is why BPM 100000, 0.15 ms a beat, has its own note of 10 beats (0 to 1.5, so 2): the second
  // note of NOTES, 0.6 to 1.2 ms, would collapse to 1 and 1. The NUL case gives its length of 7,
  // or the string would end at the NUL.
  const std::vector<Case> cases = {
      {"plain song", base_header + NOTES, true},
      {"no final E", base_header + ": 0 4 60 a\n: 4 4 60 b", true},
      {"lower-case tags", "#title:T\n#artist:A\n#mp3:song.mp3\n#bpm:300\n" + std::string(NOTES),
       true},

      // Versions and the audio tag.
      {"MP3 without VERSION", plain + "#BPM:300\n" + NOTES, true},
      {"MP3 with VERSION 1.0.0", v1 + plain + "#BPM:300\n" + NOTES, true},
      {"MP3 with VERSION 2.0.0", v2 + plain + "#BPM:300\n" + NOTES, false},
      {"AUDIO with VERSION 2.0.0", v2_header + NOTES, true},
      {"AUDIO wins over a bad MP3",
       "#TITLE:T\n#ARTIST:A\n#AUDIO:song.mp3\n#MP3:gone.mp3\n#BPM:300\n" + std::string(NOTES),
       true},
      {"VERSION 1.0", "#VERSION:1.0\n" + plain + "#BPM:300\n" + NOTES, false},
      {"VERSION 3.0.0", "#VERSION:3.0.0\n" + plain + "#BPM:300\n" + NOTES, false},
      {"VERSION 1.0.0.0", "#VERSION:1.0.0.0\n" + plain + "#BPM:300\n" + NOTES, false},
      {"VERSION 1.-1.0", "#VERSION:1.-1.0\n" + plain + "#BPM:300\n" + NOTES, false},
      {"VERSION +1.0.0", "#VERSION:+1.0.0\n" + plain + "#BPM:300\n" + NOTES, false},
      {"VERSION 1..0", "#VERSION:1..0\n" + plain + "#BPM:300\n" + NOTES, false},
      {"no audio tag", "#TITLE:T\n#ARTIST:A\n#BPM:300\n" + std::string(NOTES), false},

      // Header lines.
      {"no TITLE", "#ARTIST:A\n#MP3:song.mp3\n#BPM:300\n" + std::string(NOTES), false},
      {"no ARTIST", "#TITLE:T\n#MP3:song.mp3\n#BPM:300\n" + std::string(NOTES), false},
      {"TITLE empty", "#TITLE: \t\n#ARTIST:A\n#MP3:song.mp3\n#BPM:300\n" + std::string(NOTES),
       false},
      {"two TITLE lines", base_header + "#TITLE:Other\n" + NOTES, false},
      {"second TITLE empty", base_header + "#TITLE:\n" + NOTES, true},
      {"header line without colon", base_header + "#COMMENT\n" + NOTES, false},
      {"empty tag", base_header + "#:value\n" + NOTES, false},
      {"other tags kept apart", base_header + "#GENRE:Pop\n#COVER:x.jpg\n" + NOTES, true},

      // Numbers in the header.
      {"BPM 300,5 without VERSION", plain + "#BPM:300,5\n" + NOTES, true},
      {"BPM 300,5 with VERSION 2.0.0",
       v2 + "#TITLE:T\n#ARTIST:A\n#AUDIO:song.mp3\n#BPM:300,5\n" + NOTES, false},
      {"BPM 300.5 with VERSION 2.0.0",
       v2 + "#TITLE:T\n#ARTIST:A\n#AUDIO:song.mp3\n#BPM:300.5\n" + NOTES, true},
      {"no BPM", plain + NOTES, false},
      {"BPM 0", plain + "#BPM:0\n" + NOTES, false},
      {"BPM 100000", plain + "#BPM:100000\n: 0 10 60 x\n", true},
      {"BPM 100000.5", plain + "#BPM:100000.5\n: 0 10 60 x\n", false},
      {"BPM -5", plain + "#BPM:-5\n" + NOTES, false},
      {"BPM 1e3", plain + "#BPM:1e3\n" + NOTES, false},
      {"negative GAP without VERSION", plain + "#BPM:300\n#GAP:-500\n" + NOTES, true},
      {"negative GAP with VERSION 1.0.0", v1 + plain + "#BPM:300\n#GAP:-500\n" + NOTES, false},
      {"GAP -86400000", plain + "#BPM:300\n#GAP:-86400000\n" + NOTES, true},
      {"GAP -86400001", plain + "#BPM:300\n#GAP:-86400001\n" + NOTES, false},
      {"START in seconds, END in ms", plain + "#BPM:300\n#START:1,5\n#END:1501\n" + NOTES, true},
      {"END at START", plain + "#BPM:300\n#START:1,5\n#END:1500\n" + NOTES, false},
      {"START in ms from VERSION 2", v2_header + "#START:1500\n#END:1501\n" + NOTES, true},
      {"START 24 h", plain + "#BPM:300\n#START:86400\n" + NOTES, true},
      {"START over 24 h", plain + "#BPM:300\n#START:86400,001\n" + NOTES, false},
      {"START 0.0005 s rounds up to END 1", plain + "#BPM:300\n#START:0.0005\n#END:1\n" + NOTES,
       false},
      {"START 0.0004 s rounds down", plain + "#BPM:300\n#START:0.0004\n#END:1\n" + NOTES, true},

      // Beat length: 60,000 / (4 × BPM) ms before version 2, 60,000 / BPM from it.
      {"BPM 1: a note ending at 24 h", plain + "#BPM:1\n: 5759 1 60 x\n", true},
      {"BPM 1: a note ending past 24 h", plain + "#BPM:1\n: 5760 1 60 x\n", false},
      {"VERSION 2, BPM 1: a note ending at 24 h",
       v2 + "#TITLE:T\n#ARTIST:A\n#AUDIO:song.mp3\n#BPM:1\n: 1439 1 60 x\n", true},
      {"VERSION 2, BPM 1: a note ending past 24 h",
       v2 + "#TITLE:T\n#ARTIST:A\n#AUDIO:song.mp3\n#BPM:1\n: 1440 1 60 x\n", false},
      // BPM 30000: half a millisecond a beat. Halves round away from zero.
      {"t1 of 0.5 ms rounds to 1", plain + "#BPM:30000\n: 0 1 60 x\n", true},
      {"t0 of -0.5 ms rounds to -1", plain + "#BPM:30000\n#GAP:-0,5\n: 0 1 60 x\n", true},
      {"t0 0.5 ms and t1 1 ms round alike", plain + "#BPM:30000\n#GAP:0,5\n: 0 1 60 x\n", false},

      // Relative mode.
      {"RELATIVE no", plain + "#BPM:300\n#RELATIVE:NO\n" + NOTES, true},
      {"RELATIVE maybe", plain + "#BPM:300\n#RELATIVE:maybe\n" + NOTES, false},
      {"RELATIVE with VERSION", v1 + plain + "#BPM:300\n#RELATIVE:no\n" + NOTES, false},
      {"one number in a break", plain + "#BPM:300\n: 0 4 60 a\n- 12\n: 12 4 60 b\n", true},
      {"two numbers without relative mode", plain + "#BPM:300\n: 0 4 60 a\n- 12 20\n: 12 4 60 b\n",
       false},
      {"two numbers in relative mode",
       plain + "#BPM:300\n#RELATIVE:Yes\n: 0 4 60 a\n- 12 20\n: 0 4 60 b\n", true},
      {"one number in relative mode", plain + "#BPM:300\n#RELATIVE:yes\n: 0 4 60 a\n- 12\n", false},
      {"no number in relative mode", plain + "#BPM:300\n#RELATIVE:yes\n: 0 4 60 a\n-\n", false},
      {"relative shift to 24 h",
       plain + "#BPM:1\n#RELATIVE:yes\n: 0 1 60 a\n- 0 5759\n: 0 1 60 b\n", true},
      {"relative shift past 24 h",
       plain + "#BPM:1\n#RELATIVE:yes\n: 0 1 60 a\n- 0 5760\n: 0 1 60 b\n", false},

      // Players.
      {"only player 2 without VERSION", plain + "#BPM:300\nP2\n: 0 4 60 a\n", true},
      {"only player 2, VERSION, no P2 tag", v1 + plain + "#BPM:300\nP2\n: 0 4 60 a\n", false},
      {"only player 2, VERSION and P2 tag", v1 + plain + "#BPM:300\n#P2:Bob\nP2\n: 0 4 60 a\n",
       true},
      {"player 0", plain + "#BPM:300\nP0\n: 0 4 60 a\n", false},
      {"player 10", plain + "#BPM:300\nP10\n: 0 4 60 a\n", false},
      {"players keep their own order",
       plain + "#BPM:300\nP1\n: 10 4 60 a\nP2\n: 20 4 60 b\nP1\n: 14 4 60 c\n", true},

      // Note lines.
      {"all note kinds",
       plain + "#BPM:300\n: 0 1 60 a\n* 1 1 60 b\nF 2 1 60 c\nR 3 1 60 d\nG 4 1 60 e\n", true},
      {"unknown note kind", plain + "#BPM:300\nX 0 4 60 a\n", false},
      {"unknown note kind from VERSION 2", v2_header + "X 0 4 60 a\n", true},
      {"non-ASCII first character", v2_header + "\u00e9 0 4 60 a\n", false},
      {"B line", base_header + ": 0 4 60 a\nB 10 120\n: 8 4 60 b\n", false},
      {"no syllable", plain + "#BPM:300\n: 0 4 60\n", false},
      {"one trailing space is no syllable", plain + "#BPM:300\n: 0 4 60 \n", false},
      {"a second space is a syllable", plain + "#BPM:300\n: 0 4 60  \n", true},
      {"tab before the syllable", plain + "#BPM:300\n:\t0\t4\t60\tx\n", true},
      {"indented note", plain + "#BPM:300\n   : 0 4 60 x\n", true},
      {"length 0", plain + "#BPM:300\n: 0 0 60 x\n", false},
      {"plus sign", plain + "#BPM:300\n: +0 4 60 x\n", false},
      {"field over 10,000,000", plain + "#BPM:300\n: 0 4 10000001 x\n", false},
      {"negative start without VERSION", plain + "#BPM:300\n#GAP:1000\n: -4 4 60 x\n", true},
      {"negative start with VERSION", v1 + plain + "#BPM:300\n#GAP:1000\n: -4 4 60 x\n", false},
      {"earlier note within a phrase", plain + "#BPM:300\n: 8 4 60 a\n: 0 4 60 b\n", false},
      {"earlier note after a break", plain + "#BPM:300\n: 8 4 60 a\n- 12\n: 0 4 60 b\n", true},
      {"break with text", plain + "#BPM:300\n: 0 4 60 a\n- 12 x\n", false},
      {"lines after E are not read", base_header + NOTES + "B 10 120\n#bad\n", true},
      {"no notes", base_header, false},
      {"only E", base_header + "E\n", false},
      {"header after notes", base_header + ": 0 4 60 a\n#TITLE:x\n", false},

      // Encoding and lines.
      {"byte-order mark", "\xEF\xBB\xBF" + base_header + NOTES, true},
      {"Latin-1 letters",
       "#TITLE:Caf\xe9\n#ARTIST:A\n#MP3:song.mp3\n#BPM:300\n" + std::string(NOTES), false},
      {"NUL byte", base_header + std::string("#X:a\0b\n", 7) + NOTES, false},
      {"CR alone ends lines", "#TITLE:T\r#ARTIST:A\r#MP3:song.mp3\r#BPM:300\r: 0 4 60 a\rE\r",
       true},
      {"CR LF", "#TITLE:T\r\n#ARTIST:A\r\n#MP3:song.mp3\r\n#BPM:300\r\n: 0 4 60 a\r\n", true},
      {"line of 8,192 bytes", base_header + "#X:" + std::string(8189, 'x') + "\r\n" + NOTES, true},
      {"line of 8,193 bytes", base_header + "#X:" + std::string(8190, 'x') + "\r\n" + NOTES, false},

      // Audio references.
      {"parent component", plain + "#MP3:../song.mp3\n#BPM:300\n" + NOTES, false},
      {"parent component inside",
       "#TITLE:T\n#ARTIST:A\n#MP3:audio/../song.mp3\n#BPM:300\n" + std::string(NOTES), false},
      {"drive", "#TITLE:T\n#ARTIST:A\n#MP3:C:song.mp3\n#BPM:300\n" + std::string(NOTES), false},
      {"leading backslash", "#TITLE:T\n#ARTIST:A\n#MP3:\\song.mp3\n#BPM:300\n" + std::string(NOTES),
       false},
      {"absolute", "#TITLE:T\n#ARTIST:A\n#MP3:/song.mp3\n#BPM:300\n" + std::string(NOTES), false},
      {"missing audio", "#TITLE:T\n#ARTIST:A\n#MP3:gone.mp3\n#BPM:300\n" + std::string(NOTES),
       false},
      {"current folder", "#TITLE:T\n#ARTIST:A\n#MP3:./song.mp3\n#BPM:300\n" + std::string(NOTES),
       true},
  };
  // Each pass replaces song.txt. EXPECT lets the loop go on after a failure, so one run reports
  // all the wrong cases by label.
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.song) << c.what;
}

// Spaces and tabs around a tag's value are dropped, while the space inside "My Song" stays.
TEST_F(UltraStarTest, AnswerHoldsTrimmedTagsAndCanonicalAudio) {
  const auto song = parse("#TITLE: \tMy Song \t\n#ARTIST:  The Band\n#MP3:song.mp3\n#BPM:300\n" +
                          std::string(NOTES));
  // ASSERT ends the test here when there is no song, since the lines below read through the
  // optional.
  ASSERT_TRUE(song.has_value());
  EXPECT_EQ(song->title, "My Song");
  EXPECT_EQ(song->artist, "The Band");
  EXPECT_EQ(song->audio, fs::canonical(dir_ / "song.mp3"));
  EXPECT_TRUE(song->audio.is_absolute());
}

// The limits are 16,384 notes and 4,096 phrases, both inclusive. At 50 ms a beat even 16,385 notes
// end before 820 s, so the 24-hour limit plays no part.
TEST_F(UltraStarTest, NoteAndPhraseCounts) {
  const std::string header = "#TITLE:T\n#ARTIST:A\n#MP3:song.mp3\n#BPM:300\n";
  // Notes of one beat on successive beats, in rising order as a phrase requires, and with no
  // break, so they all fall into a single phrase.
  const auto notes = [](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += ": " + std::to_string(i) + " 1 60 x\n";
    return out;
  };
  // Every note its own phrase; the last one stays open and counts too.
  const auto phrases = [](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      out += ": " + std::to_string(i) + " 1 60 x\n";
      // No break follows the last note: 4,096 notes get 4,095 breaks, and the open phrase brings
      // the count to 4,096.
      if (i + 1 < count) out += "-\n";
    }
    return out;
  };
  EXPECT_TRUE(parse(header + notes(16384)));
  EXPECT_FALSE(parse(header + notes(16385)));
  EXPECT_TRUE(parse(header + phrases(4096)));
  EXPECT_FALSE(parse(header + phrases(4097)));
}

// The size limit is inclusive and counts the whole file, even the part after the E line that is
// not read as song lines.
TEST_F(UltraStarTest, FileSizeBound) {
  const std::string text = std::string(HEADER) + NOTES;
  // Line feeds after the final E change the size and nothing else. The text must be shorter than
  // the limit, or this unsigned subtraction would wrap to a huge length.
  const std::string padding(ULTRASTAR_MAX_FILE_BYTES - text.size(), '\n');
  EXPECT_TRUE(parse(text + padding));
  EXPECT_FALSE(parse(text + padding + "\n"));
}

// First the size limits of the audio file, then its extension. The name ends in ".MP3" to show
// that letter case does not matter.
TEST_F(UltraStarTest, AudioFileBounds) {
  const std::string text = "#TITLE:T\n#ARTIST:A\n#MP3:audio.MP3\n#BPM:300\n" + std::string(NOTES);
  const fs::path audio = dir_ / "audio.MP3";
  // Gives the audio file an exact size and tells whether the song is still accepted; the text
  // stays the same, so the size alone decides.
  const auto with_size = [&](std::uintmax_t size) {
    // resize_file needs an existing file, so an empty one is made first.
    std::ofstream(audio, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(audio, size);  // sparse
    return parse(text).has_value();
  };
  EXPECT_FALSE(with_size(0));
  EXPECT_TRUE(with_size(1));
  EXPECT_TRUE(with_size(ULTRASTAR_MAX_AUDIO_BYTES));
  // One byte over the limit is refused, as is the empty file above; the limit itself is accepted.
  EXPECT_FALSE(with_size(ULTRASTAR_MAX_AUDIO_BYTES + 1));

  struct Extension {
    const char* name;
    bool song;
  };
  // "a.Wav" passes in mixed case, while "mp3" fails because a name without a dot has no extension.
  for (const auto& e :
       {Extension{"a.flac", true}, Extension{"a.opus", true}, Extension{"a.Wav", true},
        Extension{"a.ogg", true}, Extension{"a.m4a", true}, Extension{"a.aac", false},
        Extension{"a.mp4", false}, Extension{"mp3", false}}) {
    // The file must exist and hold a byte; otherwise a refusal could come from a missing or empty
    // file instead of its extension.
    put(e.name, "x");
    const std::string refer = "#TITLE:T\n#ARTIST:A\n#MP3:" + std::string(e.name) + "\n#BPM:300\n";
    EXPECT_EQ(parse(refer + NOTES).has_value(), e.song) << e.name;
  }
}

// A link anywhere in the reference is refused, whether it is a folder on the way or the file
// itself, even when it leads to a good audio file.
TEST_F(UltraStarTest, AudioPathsResolvedComponentByComponent) {
  put("audio/deep/track.ogg", "x");
  fs::create_directory_symlink(dir_ / "audio", dir_ / "linked");
  fs::create_symlink(dir_ / "song.mp3", dir_ / "link.mp3");
  // A folder whose name has an accepted extension, so that only the check of the file's kind can
  // refuse it.
  fs::create_directories(dir_ / "folder.mp3");
  fs::create_directories(dir_ / "outside");
  put("outside/other.mp3", "x");
  // The target lies inside the test folder too and holds a valid file, so the refusal must come
  // from the link on the way.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "audio" / "escape");

  struct PathCase {
    const char* reference;
    bool song;
  };
  // Backslashes separate components as slashes do, and a doubled slash counts as one. A slash
  // after the file name is refused, although the file before it exists.
  const PathCase cases[] = {
      {"audio/deep/track.ogg", true},
      {"audio\\deep\\track.ogg", true},
      {"audio//deep/track.ogg", true},
      {"linked/deep/track.ogg", false},  // a linked folder on the way
      {"link.mp3", false},               // the file itself a link
      {"audio/escape/other.mp3", false},
      {"folder.mp3", false},
      {"audio/deep/track.ogg/", false},
      {"audio/../song.mp3", false},
  };
  // The second argument of parse_ultrastar_txt below takes the song's folder already in canonical
  // form, so it is worked out once, before the loop.
  const std::string folder = fs::canonical(dir_).string();
  for (const auto& c : cases) {
    const std::string text = "#TITLE:T\n#ARTIST:A\n#MP3:" + std::string(c.reference) +
                             "\n#BPM:300\n" + std::string(NOTES);
    // Also writes the song.txt that the next call reads again by its path, so this line must come
    // first.
    EXPECT_EQ(parse(text).has_value(), c.song) << c.reference;
    // The walk names the canonical folder itself: the same answer.
    const auto known = parse_ultrastar_txt(dir_ / "song.txt", folder);
    EXPECT_EQ(known.has_value(), c.song) << c.reference;
    // A refused case has no path to look at. For an accepted one the path must equal its own
    // canonical form, also when the folder was passed in by the caller.
    if (known) {
      EXPECT_EQ(known->audio, fs::canonical(known->audio)) << c.reference;
    }
  }
  // Beyond being accepted, a reference written with backslashes must lead to the same file as one
  // with slashes.
  const auto deep =
      parse("#TITLE:T\n#ARTIST:A\n#MP3:audio\\deep\\track.ogg\n#BPM:300\n" + std::string(NOTES));
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(deep->audio, fs::canonical(dir_ / "audio/deep/track.ogg"));
}

#ifndef _WIN32
// The song text must be a regular file: a link, a folder, a FIFO and a missing path each give no
// song. Left out on Windows, which has no mkfifo.
TEST_F(UltraStarTest, SongTextThatIsNoPlainFile) {
  const std::string text = std::string(HEADER) + NOTES;
  const fs::path real = put("real.txt", text);
  // Shows that the content is good, so the refusals below come from the kind of file and not from
  // its text.
  ASSERT_TRUE(parse_ultrastar_txt(real));
  fs::create_symlink(real, dir_ / "link.txt");
  EXPECT_FALSE(parse_ultrastar_txt(dir_ / "link.txt"));
  fs::create_directory(dir_ / "folder.txt");
  EXPECT_FALSE(parse_ultrastar_txt(dir_ / "folder.txt"));
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a parser that
  // did so would block the test. ASSERT, because without the FIFO the next check would pass merely
  // for a missing file.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.txt").c_str(), 0644), 0);
  EXPECT_FALSE(parse_ultrastar_txt(dir_ / "fifo.txt"));
  EXPECT_FALSE(parse_ultrastar_txt(dir_ / "missing.txt"));

  // A link above the song's folder is resolved: only the reference's own
  // components must not be links.
  fs::create_directory_symlink(dir_, dir_.string() + "_link");
  const auto through = parse_ultrastar_txt(dir_.string() + "_link/real.txt");
  // The link lies beside the test folder, where TearDown does not reach it. It goes before the
  // ASSERT, which may leave the test early; remove takes the link, not its target.
  fs::remove(dir_.string() + "_link");
  ASSERT_TRUE(through.has_value());
  // The answer names the real folder, not the link the text was opened through.
  EXPECT_EQ(through->audio, fs::canonical(dir_ / "song.mp3"));
}
#endif

// Blanks before the number are skipped, and it must end at a blank or at the end of the text: "
// \t-5\t7" gives -5 and leaves "\t7". Values reach from -10,000,000 to 10,000,000.
TEST(UltraStarNumbers, ReadIntToken) {
  struct TokenCase {
    std::string_view text;
    std::optional<std::int64_t> value;
    std::string_view rest;  // after a success; unchanged after a failure
  };
  const TokenCase cases[] = {
      {"12 x", 12, " x"},
      {" \t-5\t7", -5, "\t7"},
      {"10000000", 10000000, ""},
      {"-10000000", -10000000, ""},
      {"10000001", std::nullopt, "10000001"},
      {"-10000001", std::nullopt, "-10000001"},
      {"99999999999999999999", std::nullopt, "99999999999999999999"},
      {"+5", std::nullopt, "+5"},
      {"-", std::nullopt, "-"},
      {"", std::nullopt, ""},
      {" \t ", std::nullopt, " \t "},
      {"1a", std::nullopt, "1a"},
      {"1,5", std::nullopt, "1,5"},
      {"007 x", 7, " x"},
  };
  for (const auto& c : cases) {
    // A fresh copy, since read_int_token moves the view it is given.
    std::string_view cursor = c.text;
    EXPECT_EQ(read_int_token(cursor), c.value) << c.text;
    // After a failure the view must be untouched, leading blanks included: " \t " stays as it was.
    EXPECT_EQ(cursor, c.rest) << c.text;
  }
}

// Takes digits with at most one separator, and a digit on at least one side of it: ".5" and "5."
// pass, "." does not. Exponents, a plus sign, blanks and names such as "inf" are refused.
TEST(UltraStarNumbers, ParseDecimalValue) {
  struct DecimalCase {
    std::string text;
    // Allows a comma as separator besides the point, which stays valid: "300.5" gives 300.5 with
    // the flag set or not.
    bool comma;
    // Allows one leading minus sign; without it "-1.5" is refused rather than read as 1.5.
    bool minus;
    std::optional<double> value;
  };
  const DecimalCase cases[] = {
      {"300,5", true, false, 300.5},
      {"300,5", false, false, std::nullopt},
      {"300.5", true, false, 300.5},
      {"0012.50", false, false, 12.5},
      {".5", false, false, 0.5},
      {"5.", false, false, 5.0},
      {"-1,5", true, true, -1.5},
      {"-1.5", false, false, std::nullopt},
      {"1..2", false, false, std::nullopt},
      {"1,,2", true, false, std::nullopt},
      {"1,5.5", true, false, std::nullopt},
      {".", false, false, std::nullopt},
      {"-", false, true, std::nullopt},
      {"1-2", false, true, std::nullopt},
      {"--1", false, true, std::nullopt},
      {"", false, false, std::nullopt},
      {" 1", false, false, std::nullopt},
      {"+1", false, false, std::nullopt},
      {"1e5", false, false, std::nullopt},
      {"inf", false, false, std::nullopt},
      {std::string(400, '9'), false, false, std::nullopt},
      {"0." + std::string(400, '0') + "1", false, false, 0.0},
  };
  // Comparing doubles for equality works here because values such as 300.5 and 12.5 are exact in
  // binary. 400 nines exceed the range of a double and are refused, while a 1 after 400 zeros is
  // too small for one and gives 0.
  for (const auto& c : cases)
    EXPECT_EQ(parse_decimal_value(c.text, c.comma, c.minus), c.value) << c.text;
}

// Under a locale with a decimal comma, functions such as strtod would stop at the point and read
// "300.5" as 300. The parser's answers must not change with the locale.
TEST(UltraStarNumbers, NumbersIgnoreTheLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string behind the returned
  // pointer.
  const std::string saved = previous != nullptr ? previous : "C";
  bool switched = false;
  // Locale names differ between systems, so the first one that is installed is taken.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      switched = true;
      break;
    }
  }
  // Without such a locale the checks would prove nothing. No call has succeeded by then, so there
  // is nothing to restore.
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma is installed";
  EXPECT_EQ(parse_decimal_value("300.5", false, false), 300.5);
  EXPECT_EQ(parse_decimal_value("300,5", false, false), std::nullopt);
  // The locale belongs to the whole process, so later tests would inherit it. The checks above are
  // EXPECTs, which let control reach this line even when they fail.
  std::setlocale(LC_ALL, saved.c_str());
}

// The whole text must be the number: unlike read_int_token, blanks on either side are refused. The
// full 64-bit range is accepted, including INT64_MIN, whose magnitude is one more than INT64_MAX
// can hold.
TEST(UltraStarNumbers, ParsePlainInt) {
  struct IntCase {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  const IntCase cases[] = {
      {"0", 0},
      {"-0", 0},
      {"0042", 42},
      {"-17", -17},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"+1", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
      {"\u0661", std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) EXPECT_EQ(parse_plain_int(c.text), c.value) << c.text;
}

// A component counts when it is exactly two dots between slashes, backslashes or the ends of the
// text. "a/b\\../c" splits into a, b, .. and c and so matches, while "..a" and "..." are ordinary
// names.
TEST(UltraStarNumbers, HasParentComponent) {
  struct ParentCase {
    std::string_view text;
    bool parent;
  };
  const ParentCase cases[] = {
      {"..", true},        {"../a", true}, {"a/..", true},     {"a\\..\\b", true},
      {"a/b\\../c", true}, {"..a", false}, {"a..", false},     {"...", false},
      {"a/./b", false},    {"", false},    {"a/b.mp3", false}, {". .", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_parent_component(c.text), c.parent) << c.text;
}

}  // namespace
}  // namespace kesu::index
