// A small file system that fills up, for the tests of what a full disk
// leaves behind: a tmpfs mounted for the test (which needs the right to
// mount, so a caller skips without it) and a file that fills it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace olnar::testing {

// A tmpfs of `size` (mount's notation, "4m") at the existing folder `at`,
// unmounted when the object goes. mounted() is false when mounting is not
// permitted; error() says why.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& at, const std::string& size) : at_(at) {
    const std::string options = "size=" + size;
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string error_;
};

// Fills the file system of `path`'s folder to the last byte with one file.
inline void fill_up(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(65536, 'f');
  for (std::size_t n = block.size(); n > 0; n /= 2) {
    while (::write(fd, block.data(), n) > 0) {
    }
  }
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
}

}  // namespace olnar::testing
