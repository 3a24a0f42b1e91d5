// zul: indexes a C and C++ source tree and writes the database KEVO reads.
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "zul/zul.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // glibc raises its mmap threshold each time a large block is freed, up
  // to 32 MiB: once libclang has freed a unit's large blocks, the next
  // units' come from the heaps, which keep what is freed. Fixed thresholds
  // give such blocks back as they are freed (about 4 MB of a Redis run's
  // peak). At 512 KiB this costs no time; at 128 KiB the blocks between
  // are mapped and unmapped again and again (a few percent more CPU on
  // tmux) for half a megabyte more.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  return kevo::zul::run_zul(args);
}
