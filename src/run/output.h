// Output channel, fatal stop and allocation: how every text of a run reaches
// its reader, and how a run is abandoned when memory or the output fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

// Lets the compiler check format texts against their values where it can.
#if defined(__GNUC__) || defined(__clang__)
#define KEVO_PRINTF_FORMAT(format_index, first_value) \
  __attribute__((format(printf, format_index, first_value)))
#else
#define KEVO_PRINTF_FORMAT(format_index, first_value)
#endif

namespace kevo {

/// Thrown by fatal_stop(); only run control catches it. Nothing between the
/// failure and run control resumes work.
struct FatalStop {};

/// Abandons the running work and returns to run control's recovery point.
[[noreturn]] void fatal_stop();

/// Resets the channel for a new run: current output = stdout, guard clear.
void out_reset();

/// The current output; never null.
FILE* out_current();

/// Makes `stream` the current output (null puts standard output back).
void out_set(FILE* stream);

/// Formats and writes to the current output, then runs the write-error test
/// (which may call fatal_stop).
void out_print(const char* format, ...) KEVO_PRINTF_FORMAT(1, 2);

/// Formats and writes to standard error, then the same text to the current
/// output, then runs the write-error test on the current output.
void out_error(const char* format, ...) KEVO_PRINTF_FORMAT(1, 2);

/// Flushes the current output and reports a failure like any other write
/// error (the disk-full message at most once per run, then fatal_stop).
/// Run control calls it as the last step of its closing sequence.
void out_flush();

/// Writes the out-of-memory message through out_error and stops the run.
[[noreturn]] void out_of_memory();

/// Blocks from the standard allocator; a refusal stops the run with the
/// out-of-memory message. A request of 0 bytes yields a valid block.
/// The caller owns the block and releases it with std::free.
void* xcalloc(std::uint32_t n);
void* xmalloc(std::uint32_t n);
char* xstrdup(const char* text);

/// Test seam: the k-th allocation from now on (1-based) through the
/// operations above and xnew() is refused; 0 switches injection off.
void alloc_fail_at(std::uint64_t k);
/// Number of allocations counted since the last alloc_fail_at().
std::uint64_t alloc_count();

/// Counts an allocation for the injection seam; true when it must fail.
bool alloc_injected_failure();

/// Allocates one object with the same refusal handling as xmalloc.
template <class T>
T* xnew() {
  T* object = alloc_injected_failure() ? nullptr : new (std::nothrow) T();
  if (object == nullptr) out_of_memory();
  return object;
}

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
template <class T>
using FreeBlock = std::unique_ptr<T, FreeDeleter>;

}  // namespace kevo
