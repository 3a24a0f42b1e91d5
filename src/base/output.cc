#include "base/output.h"

#include <cstdarg>
#include <cstring>

namespace kevo {
namespace {

FILE* current_output = nullptr;
// What stands for standard output and standard error (null: the process's).
FILE* standard_output = nullptr;
FILE* standard_error = nullptr;
// Set while the disk-full message is being written, so that a failure met
// while writing it does not lead to the message again.
bool write_error_guard = false;
// The disk-full message has been written in this run; the closing flush must
// not repeat it for an error indicator that is already known.
bool write_error_reported = false;

FILE* standard_out() { return standard_output != nullptr ? standard_output : stdout; }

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

const char* const DISK_FULL_MESSAGE = "\ndisk full or disk writing error - execution stopped\n";

void fatal_stop() { throw FatalStop{}; }

void out_reset() {
  current_output = standard_out();
  write_error_guard = false;
  write_error_reported = false;
}

void out_standard_streams(FILE* out, FILE* err) {
  standard_output = out;
  standard_error = err;
}

FILE* err_current() { return standard_error != nullptr ? standard_error : stderr; }

FILE* out_current() { return current_output != nullptr ? current_output : standard_out(); }

void out_set(FILE* stream) { current_output = stream != nullptr ? stream : standard_out(); }

void out_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out_current(), format, args);
  va_end(args);
  write_error_test();
}

void out_write(const char* text, std::size_t length) {
  std::fwrite(text, 1, length, out_current());
  write_error_test();
}

void out_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(err_current(), format, args);
  va_end(args);
  std::fflush(err_current());
  va_start(args, format);
  std::vfprintf(out_current(), format, args);
  va_end(args);
  write_error_test();
}

void err_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(err_current(), format, args);
  va_end(args);
  std::fflush(err_current());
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

}  // namespace kevo
