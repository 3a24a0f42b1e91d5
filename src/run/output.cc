#include "run/output.h"

#include <cstdarg>
#include <cstring>

namespace kevo {
namespace {

FILE* current_output = nullptr;
// Set while the disk-full message is being written, so that a failure met
// while writing it does not lead to the message again.
bool write_error_guard = false;
// The disk-full message has been written in this run; the closing flush must
// not repeat it for an error indicator that is already known.
bool write_error_reported = false;

std::uint64_t alloc_counter = 0;
std::uint64_t alloc_failure_at = 0;

const char* const DISK_FULL_MESSAGE = "\ndisk full or disk writing error - execution stopped\n";
const char* const OUT_OF_MEMORY_MESSAGE = "\n\nfatal error: out of memory\n";

void write_error_test() {
  if (!std::ferror(out_current())) return;
  if (!write_error_guard && !write_error_reported) {
    write_error_guard = true;
    write_error_reported = true;
    out_error("%s", DISK_FULL_MESSAGE);
    write_error_guard = false;
  }
  fatal_stop();
}

}  // namespace

void fatal_stop() { throw FatalStop{}; }

void out_reset() {
  current_output = stdout;
  write_error_guard = false;
  write_error_reported = false;
}

FILE* out_current() { return current_output != nullptr ? current_output : stdout; }

void out_set(FILE* stream) { current_output = stream != nullptr ? stream : stdout; }

void out_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out_current(), format, args);
  va_end(args);
  write_error_test();
}

void out_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
  va_start(args, format);
  std::vfprintf(out_current(), format, args);
  va_end(args);
  write_error_test();
}

void out_flush() {
  // A failed flush sets the stream's error indicator, which the test reads.
  std::fflush(out_current());
  write_error_test();
}

void out_of_memory() {
  out_error("%s", OUT_OF_MEMORY_MESSAGE);
  fatal_stop();
}

void alloc_fail_at(std::uint64_t k) {
  alloc_counter = 0;
  alloc_failure_at = k;
}

std::uint64_t alloc_count() { return alloc_counter; }

bool alloc_injected_failure() {
  ++alloc_counter;
  return alloc_failure_at != 0 && alloc_counter == alloc_failure_at;
}

void* xcalloc(std::uint32_t n) {
  // calloc(0) may return null; a request of zero bytes must still succeed.
  void* block = alloc_injected_failure() ? nullptr : std::calloc(n != 0 ? n : 1, 1);
  if (block == nullptr) out_of_memory();
  return block;
}

void* xmalloc(std::uint32_t n) {
  void* block = alloc_injected_failure() ? nullptr : std::malloc(n != 0 ? n : 1);
  if (block == nullptr) out_of_memory();
  return block;
}

char* xstrdup(const char* text) {
  const std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(xmalloc(static_cast<std::uint32_t>(length + 1)));
  std::memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace kevo
