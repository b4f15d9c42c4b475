// Edits that need more room than the disk has left: each is refused before
// anything moves and leaves the file byte for byte as it was. Run on a real
// full tmpfs, and with the system's answers forced through a seccomp filter
// on the editing process, which needs no mount.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tests/platform/full_disk_support.h"
#include "tests/tools/olnar-brelwick/media/edit_matrix_support.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using testing::ProgramRun;
using testing::read_bytes;
using testing::run_program;
using testing::ScratchDir;
using testing::write_bytes;

struct GrowingFile {
  std::string name;  // file name, its extension telling the type
  std::string bytes;
};

// One file of each type whose tag sits before the audio, so growing the tag
// moves the audio: ID3v2 in MPEG, FLAC without padding, Ogg Vorbis and an
// M4A with its movie box first. Empty when a tool is missing.
std::vector<GrowingFile> growing_files(const ScratchDir& dir) {
  std::vector<GrowingFile> files = {
      {"song.mp3", testing::edit_fixture_bytes("mp3_v23_v1")},
      {"song.flac", testing::edit_fixture_bytes("flac_no_padding")},
      {"song.ogg", testing::edit_fixture_bytes("ogg_vorbis")},
  };
  const ProgramRun m4a = run_program(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
       "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart", "-metadata", "title=M4a Title",
       dir / "song.m4a"});
  files.push_back({"song.m4a", m4a.exit_code == 0 ? read_bytes(dir / "song.m4a") : ""});
  for (const GrowingFile& f : files)
    if (f.bytes.empty()) return {};
  return files;
}

// Writes the edits document that adds a 300 kB picture (of type Other and
// without a description, which every one of these formats can hold), and
// returns its path.
std::string growing_edits(const ScratchDir& dir) {
  const std::string path = dir / "edits.json";
  write_bytes(path, R"({"__artwork":[{"mime":"image/png","type":0,"description":"","data":")" +
                        base64::encode(testing::png_of_size(300000)) + "\"}]}");
  return path;
}

bool answered_ok(const ProgramRun& r) { return r.out.find(R"("ok":true)") != std::string::npos; }

// The md5 of the decoded audio, by ffmpeg.
std::string audio_md5(const std::string& path) {
  return run_program({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"}).out;
}

TEST(FullDisk, GrowingEditOnAFullFileSystemLeavesTheFileAsItWas) {
  ScratchDir dir;
  const std::vector<GrowingFile> files = growing_files(dir);
  if (files.empty()) GTEST_SKIP() << "a media tool is missing";
  const std::string edits = growing_edits(dir);
  const std::string disk = dir / "disk";
  ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
  olnar::testing::TmpfsMount tmpfs(disk, "4m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted: " << tmpfs.error();

  for (const GrowingFile& f : files) {
    SCOPED_TRACE(f.name);
    const std::string original = dir / f.name, song = disk + "/" + f.name;
    write_bytes(original, f.bytes);
    write_bytes(song, f.bytes);
    olnar::testing::fill_up(disk + "/filler");
    const ProgramRun refused = run_program({BRELWICK_RUN_BIN, song, edits});
    EXPECT_EQ(refused.exit_code, 0);
    EXPECT_TRUE(refused.out.starts_with(R"({"ok":false)")) << refused.out.substr(0, 200);
    EXPECT_TRUE(read_bytes(song) == f.bytes) << "the file changed";

    // With room again the same edit goes through and keeps the audio.
    ASSERT_EQ(::unlink((disk + "/filler").c_str()), 0);
    const ProgramRun edited = run_program({BRELWICK_RUN_BIN, song, edits});
    EXPECT_TRUE(answered_ok(edited)) << edited.out.substr(0, 200);
    EXPECT_EQ(audio_md5(song), audio_md5(original));
    ::unlink(song.c_str());
  }
}

// Runs brelwick-run in a child whose fallocate calls answer `fallocate_errno`
// and whose pwrite calls answer `pwrite_errno` (0: as the system answers).
// Exit code 126: the filter could not be installed.
ProgramRun run_with_forced_errors(const std::string& song, const std::string& edits,
                                  int fallocate_errno, int pwrite_errno, const ScratchDir& dir) {
  const std::string out = dir / "forced.out";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(126);
    auto answer = [](int code) -> std::uint32_t {
      return code == 0 ? SECCOMP_RET_ALLOW
                       : SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(code) & SECCOMP_RET_DATA);
    };
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    ::_exit(126);
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fallocate, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(fallocate_errno)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwrite64, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(pwrite_errno)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      ::_exit(126);
    ::execl(BRELWICK_RUN_BIN, BRELWICK_RUN_BIN, song.c_str(), edits.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ProgramRun run;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.exit_code = WEXITSTATUS(status);
  run.out = read_bytes(out);
  return run;
}

TEST(FullDisk, GrowingEditWhoseReservationFailsLeavesTheFileAsItWas) {
  ScratchDir dir;
  const std::vector<GrowingFile> files = growing_files(dir);
  if (files.empty()) GTEST_SKIP() << "a media tool is missing";
  const std::string edits = growing_edits(dir);
  const struct {
    const char* what;
    int fallocate_errno, pwrite_errno;
    bool edited;
  } cases[] = {
      {"no room for the reservation", ENOSPC, 0, false},
      {"no reservation ahead, no room for the zeros", EOPNOTSUPP, ENOSPC, false},
      {"no reservation ahead, room for the zeros", EOPNOTSUPP, 0, true},
  };
  for (const GrowingFile& f : files) {
    // What the edit makes when nothing fails.
    const std::string plain = dir / ("plain-" + f.name);
    write_bytes(plain, f.bytes);
    ASSERT_TRUE(answered_ok(run_program({BRELWICK_RUN_BIN, plain, edits}))) << f.name;
    const std::string expected = read_bytes(plain);
    ASSERT_GT(expected.size(), f.bytes.size());
    for (const auto& c : cases) {
      SCOPED_TRACE(f.name + ": " + c.what);
      const std::string song = dir / f.name;
      write_bytes(song, f.bytes);
      const ProgramRun r =
          run_with_forced_errors(song, edits, c.fallocate_errno, c.pwrite_errno, dir);
      if (r.exit_code == 126) GTEST_SKIP() << "a seccomp filter cannot be installed here";
      ASSERT_EQ(r.exit_code, 0);
      EXPECT_EQ(answered_ok(r), c.edited) << r.out.substr(0, 200);
      EXPECT_TRUE(read_bytes(song) == (c.edited ? expected : f.bytes)) << "unexpected bytes";
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
