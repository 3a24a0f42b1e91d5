// The calls through which zul changes what is on disk: every byte of the
// database and every rename, removal and sync of its commit (output.h) goes
// through a Disk, so that a test can fail the k-th of them or stop the run
// there (tests/zul/zul_commit_test.cc).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kevo::zul {

/// Each call behaves as the POSIX call it is named after: 0 (or a byte
/// count, a file descriptor, a position) on success, -1 with errno set on
/// failure. A commit of more than one thread calls it from several threads
/// at once, each file's calls from one thread at a time.
class Disk {
 public:
  virtual ~Disk() = default;
  /// Creates or truncates a file for writing; its descriptor.
  virtual int create(const std::string& path) = 0;
  virtual long write(int fd, const char* data, std::size_t size) = 0;
  virtual long long seek(int fd, long long offset, int whence) = 0;
  /// Flushes the file's data to the device (fsync).
  virtual int sync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  /// A second name for a file (a hard link).
  virtual int link(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& path) = 0;
  /// Flushes a folder's entries (renames, removals) to the device.
  virtual int sync_folder(const std::string& folder) = 0;
};

/// The system itself.
class RealDisk : public Disk {
 public:
  int create(const std::string& path) override;
  long write(int fd, const char* data, std::size_t size) override;
  long long seek(int fd, long long offset, int whence) override;
  int sync(int fd) override;
  int close(int fd) override;
  int rename(const std::string& from, const std::string& to) override;
  int link(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int sync_folder(const std::string& folder) override;
};

/// The Disk of a run that was given none.
Disk& real_disk();

/// Creates `path` through `disk` and opens a buffered stream on it whose
/// writes and seeks go through `disk`; fclose writes what is buffered, then
/// syncs the file, then closes it, and fails when any of the three failed.
/// Null, errno set, when the file cannot be created.
std::FILE* create_stream(Disk& disk, const std::string& path);

}  // namespace kevo::zul
