// The physical reference for a table scan: reads a file once, sequentially,
// in 64 KiB blocks, and runs one memchr pass over every block. A scan of the
// table cannot beat this by much: it touches every byte of the file once.
//
//   kevo_memchr_pass FILE
//   kevo_memchr_pass FILE RECORD_LENGTH
//
// The second form reads the way the table reader once did: through a
// buffered stream (setvbuf, full buffering, 2048 bytes asked for; glibc,
// given no buffer, allocates its default size instead), one record of
// RECORD_LENGTH bytes per fread, one memchr per record. It is the floor for
// a scan that reads record by record; the reader now reads large blocks and
// compares the records where they stand.
//
// Prints how many bytes were read and how many 0x1A bytes were seen (so the
// pass cannot be optimised away).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

unsigned long long count_marks(const char* at, const char* end) {
  unsigned long long marks = 0;
  while ((at = static_cast<const char*>(std::memchr(at, 0x1A, static_cast<std::size_t>(end - at)))) != nullptr) {
    ++marks;
    ++at;
  }
  return marks;
}

int by_records(const char* path, std::size_t record_length) {
  FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) {
    std::perror(path);
    return 1;
  }
  std::setvbuf(stream, nullptr, _IOFBF, 2048);
  std::vector<char> record(record_length);
  unsigned long long bytes = 0;
  unsigned long long marks = 0;
  while (std::fread(record.data(), 1, record_length, stream) == record_length) {
    bytes += record_length;
    marks += count_marks(record.data(), record.data() + record_length);
  }
  std::fclose(stream);
  std::printf("%llu bytes, %llu marks\n", bytes, marks);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: kevo_memchr_pass FILE [RECORD_LENGTH]\n");
    return 2;
  }
  if (argc == 3) {
    const long record_length = std::atol(argv[2]);
    if (record_length <= 0) {
      std::fprintf(stderr, "kevo_memchr_pass: RECORD_LENGTH must be positive\n");
      return 2;
    }
    return by_records(argv[1], static_cast<std::size_t>(record_length));
  }
  const int file = open(argv[1], O_RDONLY);
  if (file < 0) {
    std::perror(argv[1]);
    return 1;
  }
  static char block[64 * 1024];
  unsigned long long bytes = 0;
  unsigned long long marks = 0;
  for (;;) {
    const ssize_t got = read(file, block, sizeof block);
    if (got < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
    bytes += static_cast<unsigned long long>(got);
    marks += count_marks(block, block + got);
  }
  close(file);
  std::printf("%llu bytes, %llu marks\n", bytes, marks);
  return 0;
}
