// The bare baseline of the index build benchmark: lists a folder tree
// breadth-first without following links and reads the first 4 KiB of every
// plain file, then reports counts, wall time and peak memory as one JSON line.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

// Keeps the folders still to visit in a queue: each pass takes the oldest path, lists it, appends
// its subfolders at the back and reads its plain files on the spot. Folders and files that cannot
// be opened are skipped and left out of the counts. An unreadable root therefore still prints a
// line with zero counts and exits with 0.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: walk_read_baseline_tool ROOT\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::deque<std::string> queue = {argv[1]};
  unsigned long long folders = 0, files = 0, bytes = 0;
  char buffer[4096];
  while (!queue.empty()) {
    const std::string folder = std::move(queue.front());
    queue.pop_front();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    ++folders;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "/" + name;
      unsigned char type = entry->d_type;
      // Some file systems do not fill in d_type; lstat then decides without following a link, and
      // whatever is neither folder nor plain file becomes DT_LNK, which both branches below pass
      // over.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        queue.push_back(path);
      } else if (type == DT_REG) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        ++files;
        // An empty file gives 0 and a failed read -1; either still counts as a file but adds no
        // bytes.
        if (n > 0) bytes += static_cast<unsigned long long>(n);
      }
    }
    ::closedir(dir);
  }
  const double wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"folders\":%llu,\"files\":%llu,\"bytesRead\":%llu,\"wallMs\":%.3f,\"peakRssMiB\":%.1f}\n",
      folders, files, bytes, wall_ms, usage.ru_maxrss / 1024.0);
  return 0;
}
