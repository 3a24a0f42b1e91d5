// Output channel and fatal stop: how every text of a run reaches its reader,
// and how a run is abandoned when memory or the output fails. The bottom
// layer: it includes no other folder of the program.
#pragma once

#include <cstdio>

// Lets the compiler check format texts against their values where it can.
#if defined(__GNUC__) || defined(__clang__)
#define KEVO_PRINTF_FORMAT(format_index, first_value) \
  __attribute__((format(printf, format_index, first_value)))
#else
#define KEVO_PRINTF_FORMAT(format_index, first_value)
#endif

namespace kevo {

/// The message of a failed write (reported once per run).
extern const char* const DISK_FULL_MESSAGE;

/// Thrown by fatal_stop(); only run control catches it. Nothing between the
/// failure and run control resumes work.
struct FatalStop {};

/// Abandons the running work and returns to run control's recovery point.
[[noreturn]] void fatal_stop();

/// Resets the channel for a new run: current output = standard output,
/// guard clear.
void out_reset();

/// Makes `out` and `err` stand for standard output and standard error in
/// every run that follows, until called again with nulls (the process's own
/// streams). kevo --serve catches each answer so.
void out_standard_streams(FILE* out, FILE* err);

/// The stream that stands for standard error; never null.
FILE* err_current();

/// The current output; never null.
FILE* out_current();

/// Makes `stream` the current output (null puts standard output back).
void out_set(FILE* stream);

/// Formats and writes to the current output, then runs the write-error test
/// (which may call fatal_stop).
void out_print(const char* format, ...) KEVO_PRINTF_FORMAT(1, 2);

/// Writes `length` bytes to the current output, then runs the write-error
/// test; for lines that are put together without formatting.
void out_write(const char* text, std::size_t length);

/// Formats and writes to standard error, then the same text to the current
/// output, then runs the write-error test on the current output.
void out_error(const char* format, ...) KEVO_PRINTF_FORMAT(1, 2);

/// Formats and writes to standard error only: the messages of the long
/// options (a bad command line, a place that names nothing), which must not
/// mix with the lines an editor reads from the output.
void err_print(const char* format, ...) KEVO_PRINTF_FORMAT(1, 2);

/// Flushes the current output and reports a failure like any other write
/// error (the disk-full message at most once per run, then fatal_stop).
/// Run control calls it as the last step of its closing sequence.
void out_flush();

/// Writes the out-of-memory message through out_error and stops the run.
[[noreturn]] void out_of_memory();

}  // namespace kevo
