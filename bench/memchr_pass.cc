// The physical reference for a table scan: reads a file once, sequentially,
// in 64 KiB blocks, and runs one memchr pass over every block. A scan of the
// table cannot beat this by much: it touches every byte of the file once.
//
//   kevo_memchr_pass FILE
//
// Prints how many bytes were read and how many 0x1A bytes were seen (so the
// pass cannot be optimised away).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kevo_memchr_pass FILE\n");
    return 2;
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
    const char* at = block;
    const char* end = block + got;
    while ((at = static_cast<const char*>(std::memchr(at, 0x1A, static_cast<std::size_t>(end - at)))) != nullptr) {
      ++marks;
      ++at;
    }
  }
  close(file);
  std::printf("%llu bytes, %llu marks\n", bytes, marks);
  return 0;
}
