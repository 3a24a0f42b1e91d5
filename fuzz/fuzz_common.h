// Helpers shared by the fuzz targets: a private scratch directory, writing
// bytes to a file in it, and a process without a console.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kevo::fuzz {

/// Stops the fuzzer with a message when a result contradicts a contract.
inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
  }
}

/// A directory of this process's own, created once, reused by every input and
/// removed when the process ends normally.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kevo-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return pattern;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

/// Writes `size` bytes to `path` (created or truncated); aborts when that fails,
/// since every later result would be meaningless.
inline void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || (size != 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

/// The editor prompt reads its key from the controlling terminal. A fuzzer
/// must never wait for a key, so it refuses to start while it has one
/// (fuzz/run.sh starts it with setsid).
inline void require_no_console() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd >= 0) {
    close(fd);
    std::fputs("this fuzzer must run without a controlling terminal: start it with setsid\n", stderr);
    std::exit(2);
  }
}

/// Sends standard output to /dev/null: the runs print their results there.
inline void discard_stdout() {
  std::fflush(stdout);
  const int fd = open("/dev/null", O_WRONLY);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    std::perror("/dev/null");
    std::abort();
  }
  close(fd);
}

}  // namespace kevo::fuzz
