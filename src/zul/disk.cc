#include "zul/disk.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace kevo::zul {

int RealDisk::create(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

long RealDisk::write(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

long long RealDisk::seek(int fd, long long offset, int whence) { return ::lseek(fd, offset, whence); }

int RealDisk::sync(int fd) { return ::fsync(fd); }

int RealDisk::close(int fd) { return ::close(fd); }

int RealDisk::rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }

int RealDisk::link(const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()); }

int RealDisk::remove(const std::string& path) { return ::unlink(path.c_str()); }

int RealDisk::sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int synced = ::fsync(fd);
  // Some file systems cannot sync a folder at all; their renames are as
  // durable as they get.
  if (synced != 0 && errno == EINVAL) synced = 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

Disk& real_disk() {
  static RealDisk disk;
  return disk;
}

namespace {

// The stream's side of a file created through a Disk. Large buffers: a
// table of the kernel's size is written in few calls. Left uninitialised:
// the eight files are created before the parse, and a buffer's pages cost
// memory only once the commit writes into them.
struct DiskFile {
  static constexpr std::size_t BUFFER = 1 << 18;
  Disk* disk;
  int fd;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(BUFFER);
};

ssize_t write_file(void* cookie, const char* data, std::size_t size) {
  DiskFile& file = *static_cast<DiskFile*>(cookie);
  std::size_t done = 0;
  while (done < size) {
    const long n = file.disk->write(file.fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // A short count tells the stream that the write failed.
  return static_cast<ssize_t>(done);
}

int seek_file(void* cookie, off64_t* offset, int whence) {
  DiskFile& file = *static_cast<DiskFile*>(cookie);
  const long long at = file.disk->seek(file.fd, *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

// The stream has written what it buffered; the file reaches the device
// before it is closed, so that a later rename never puts an unwritten file
// in place.
int close_file(void* cookie) {
  std::unique_ptr<DiskFile> file(static_cast<DiskFile*>(cookie));
  const bool synced = file->disk->sync(file->fd) == 0;
  const int saved = errno;
  const bool closed = file->disk->close(file->fd) == 0;
  if (!synced) errno = saved;
  return synced && closed ? 0 : -1;
}

}  // namespace

std::FILE* create_stream(Disk& disk, const std::string& path) {
  const int fd = disk.create(path);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<DiskFile>(DiskFile{&disk, fd});
  cookie_io_functions_t io{};
  io.write = write_file;
  io.seek = seek_file;
  io.close = close_file;
  std::FILE* stream = fopencookie(file.get(), "wb", io);
  if (stream == nullptr) {
    const int saved = errno;
    disk.close(fd);
    errno = saved;
    return nullptr;
  }
  std::setvbuf(stream, file->buffer.get(), _IOFBF, DiskFile::BUFFER);
  file.release();  // the stream owns it: close_file deletes it
  return stream;
}

}  // namespace kevo::zul
