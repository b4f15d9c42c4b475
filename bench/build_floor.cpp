// The floor under a build: list the tree breadth-first and open, read and
// close every song once, doing nothing else. The build benchmark reports the
// build's wall time next to this.
//
//   build_floor DIR   -> prints "songs entries" and exits 0
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace {

bool is_song(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr || dot == name) return false;
  static const char* const kExt[] = {"mp3", "mp4", "m4a", "wav", "ogg",
                                     "mov", "avi", "mkv", "flac", "webm"};
  for (const char* ext : kExt)
    if (strcasecmp(dot + 1, ext) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: build_floor DIR\n", stderr);
    return 2;
  }
  std::deque<std::string> queue{argv[1]};
  unsigned long songs = 0, entries = 0;
  char buf[16];
  while (!queue.empty()) {
    std::string dir = std::move(queue.front());
    queue.pop_front();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 1;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      ++entries;
      std::string path = dir + "/" + e->d_name;
      if (e->d_type == DT_DIR) {
        queue.push_back(std::move(path));
      } else if (e->d_type == DT_REG && is_song(e->d_name)) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 1;
        if (read(fd, buf, sizeof buf) < 0) return 1;
        close(fd);
        ++songs;
      }
    }
    closedir(d);
  }
  std::printf("%lu %lu\n", songs, entries);
  return 0;
}
