// One title edit of a FLAC, Ogg Vorbis, Opus or Speex file on disk, as a whole
// process: read the native comment list through a caller stream over the
// file, set TITLE, write the list back.
//
// usage: vorbis_writer_tool FILE flac|vorbis|opus|speex TITLE
// Prints the milliseconds from opening the file to closing it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "media/key_maps.hpp"
#include "media/vorbis_comment_writer.hpp"
#include "media/vorbis_comments.hpp"

namespace {

using namespace kesu::media;

// The host side of a caller stream over one open file.
std::int64_t file_callback(void* context, std::int32_t op, std::int64_t offset,
                           std::uint8_t* buffer, std::uint64_t length) {
  std::FILE* file = static_cast<std::FILE*>(context);
  switch (static_cast<CallerStreamOp>(op)) {
    case CallerStreamOp::Read:
      return static_cast<std::int64_t>(std::fread(buffer, 1, length, file));
    case CallerStreamOp::Write:
      return static_cast<std::int64_t>(std::fwrite(buffer, 1, length, file));
    case CallerStreamOp::Seek: {
      const int whence = length == 0 ? SEEK_SET : length == 1 ? SEEK_END : SEEK_CUR;
      if (fseeko(file, offset, whence) != 0) return -1;
      return ftello(file);
    }
    case CallerStreamOp::Length: {
      const off_t here = ftello(file);
      fseeko(file, 0, SEEK_END);
      const off_t end = ftello(file);
      fseeko(file, here, SEEK_SET);
      return end;
    }
    case CallerStreamOp::SetLength:
      std::fflush(file);
      return ftruncate(fileno(file), offset) == 0 ? 0 : -1;
    case CallerStreamOp::Flush:
      return std::fflush(file) == 0 ? 0 : -1;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vorbis_writer_tool FILE flac|vorbis|opus|speex TITLE\n");
    return 2;
  }
  const std::string kind = argv[2];
  const FileType type = kind == "flac"     ? FileType::Flac
                        : kind == "vorbis" ? FileType::Vorbis
                        : kind == "opus"   ? FileType::Opus
                                           : FileType::Speex;
  const auto start = std::chrono::steady_clock::now();
  std::FILE* file = std::fopen(argv[1], "r+b");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const CallerStream stream{file_callback, file, true};
  auto list = read_vorbis_comments(stream, type);
  if (!list.ok()) {
    std::fprintf(stderr, "%s\n", list.error().c_str());
    return 1;
  }
  std::erase_if(list->comments,
                [](const VorbisComment& c) { return ascii_names_equal(c.name, "TITLE"); });
  list->comments.push_back({"TITLE", argv[3]});
  const auto written = write_vorbis_comment_list(stream, type, *list);
  std::fclose(file);
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
