// The platform layer: everything that differs between POSIX and Windows.
// One implementation file per system (platform_posix.cc, platform_win32.cc),
// chosen by the build; no other file tests the system it is built for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kevo::platform {

/// The separator that names files on this system ('/' on POSIX, '\\' on
/// Windows) and the other one, which display paths turn into it.
char native_separator();
char foreign_separator();

/// Puts "TZ=GMT0" into the environment of the process and of the commands it
/// starts; the process's own conversions follow it from their next zone
/// setting on. The zone the process had before is remembered for
/// file_info().
void set_gmt_time_zone();

/// Waits about `milliseconds` before going on.
void pause_for(unsigned milliseconds);

/// Makes a write to a closed pipe fail like any other write error, so that
/// the output channel reports it, instead of ending the process silently.
void report_broken_pipes();

/// Opens a table file for reading and update, sharing allowed; null on failure.
FILE* open_for_update(const char* path);

/// Reads up to `size` bytes at `offset` of an open file into `buffer` and
/// returns how many arrived (fewer at the end of the file or on an error).
/// On POSIX a positioned read that leaves the stream where it stood (one
/// call instead of a seek and a read); elsewhere a seek and a read. Either
/// way the caller treats the stream's position as unknown afterwards.
std::size_t read_at(FILE* stream, std::uint64_t offset, void* buffer, std::size_t size);

/// What the file-status query tells of a path.
struct FileInfo {
  std::uint64_t size = 0;   ///< length in bytes
  bool has_local_time = false;
  int year = 0;             ///< full calendar year, e.g. 1999
  int year_day = 0;         ///< 0 = 1 January
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// Queries a file by path; false when nothing can be examined there. The
/// local time is the wall-clock time of the last write in the user's own time
/// zone (the one in force before set_gmt_time_zone()); has_local_time is false
/// when the system cannot convert it.
bool file_info(const char* path, FileInfo& info);

/// A file opened for reading from its start, without a buffer of its own:
/// each read is one call to the system. Closed when it goes.
class InputFile {
 public:
  explicit InputFile(const char* path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool is_open() const { return handle_ >= 0; }
  /// Reads up to `size` bytes from where the last read ended; how many
  /// arrived, 0 at the end of the file or on an error.
  std::size_t read(void* buffer, std::size_t size);
  /// What file_info() tells of the file's path, of the open file (on POSIX
  /// without looking the path up again).
  bool info(FileInfo& info) const;

 private:
  int handle_ = -1;
  std::string path_;
};

/// True when anything exists under the path.
bool path_exists(const char* path);

/// Quotes a path so that the command interpreter reads it as one literal
/// word. False (with `why` set) when the path cannot be made safe.
bool quote_argument(const std::string& path, std::string& quoted, std::string& why);

/// Runs a command line through the system's command interpreter and waits
/// for it to finish; the result is not examined.
void run_command(const std::string& command);

/// The user's own editor, where the system has a rule for naming it: on
/// POSIX $VISUAL, else $EDITOR (an empty value counts as unset), else "vi",
/// each a command line for the command interpreter that takes "+LINE FILE".
/// None on Windows.
std::optional<std::string> user_editor();

/// Discards pending console input and reads one key from the console itself
/// (also when standard input is redirected): raw, without echo, without
/// waiting for Enter. Returns the key's character, or -1 when there is no
/// console to read from.
int read_console_key();

}  // namespace kevo::platform
