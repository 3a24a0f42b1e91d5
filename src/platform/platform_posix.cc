#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace kevo::platform {
namespace {

// The TZ variable the process was started with (none: the system zone).
std::optional<std::string> original_tz;
bool original_tz_saved = false;
// The C library holds the zone of original_tz, read by file_info(); nothing
// else in the process converts times with the zone (gmtime needs none).
bool original_zone_read = false;

void set_tz_variable(const std::optional<std::string>& tz) {
  if (tz) {
    setenv("TZ", tz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

}  // namespace

char native_separator() { return '/'; }
char foreign_separator() { return '\\'; }

void pause_for(unsigned milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

void set_gmt_time_zone() {
  if (!original_tz_saved) {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) original_tz = tz;
    original_tz_saved = true;
  }
  // The C library reads the zone when a conversion asks for it; the only one
  // in this process, file_info(), sets its zone itself. Reading GMT0's zone
  // file here would cost every run a file open for nothing.
  setenv("TZ", "GMT0", 1);
  original_zone_read = false;
}

FILE* open_for_update(const char* path) {
  // Only regular files: a directory or a device opened for update would make
  // every later read fail in ways that look like a damaged table.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return std::fopen(path, "r+b");
}

std::size_t read_at(FILE* stream, std::uint64_t offset, void* buffer, std::size_t size) {
  const int descriptor = fileno(stream);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t part = ::pread(descriptor, static_cast<char*>(buffer) + got, size - got,
                                 static_cast<off_t>(offset + got));
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) break;
    got += static_cast<std::size_t>(part);
  }
  return got;
}

namespace {

// file_info() of a file whose status is `st`.
void status_info(const struct stat& st, FileInfo& info) {
  info = FileInfo{};
  info.size = static_cast<std::uint64_t>(st.st_size);
  // The file's local time is what the user's own zone says, not GMT0, which
  // run control has set for the process; switch to that zone for this one
  // conversion and back. Only the variable goes back: the C library keeps
  // the user's zone, read once, so that the next file's conversion finds it
  // in hand instead of reading zone files again (an answer may list
  // hundreds of files).
  const char* current = std::getenv("TZ");
  std::optional<std::string> now_tz;
  if (current != nullptr) now_tz = current;
  const bool swap = original_tz_saved;
  if (swap) {
    // The variable too: a C library may read it on every conversion.
    set_tz_variable(original_tz);
    if (!original_zone_read) tzset();
    original_zone_read = true;
  }
  std::tm local{};
  const std::time_t mtime = st.st_mtime;
  const bool converted = localtime_r(&mtime, &local) != nullptr;
  if (swap) set_tz_variable(now_tz);
  // A year whose full number does not fit an int (a last-write time far
  // beyond any calendar, kept by some file systems) has no stamp.
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  if (converted && year <= INT_MAX) {
    info.has_local_time = true;
    info.year = static_cast<int>(year);
    info.year_day = local.tm_yday;
    info.hour = local.tm_hour;
    info.minute = local.tm_min;
    info.second = local.tm_sec;
  }
}

}  // namespace

bool file_info(const char* path, FileInfo& info) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  status_info(st, info);
  return true;
}

// The path is kept first: a refused allocation then leaves nothing open.
InputFile::InputFile(const char* path) : path_(path) { handle_ = ::open(path, O_RDONLY | O_CLOEXEC); }

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(handle_);
}

std::size_t InputFile::read(void* buffer, std::size_t size) {
  if (handle_ < 0) return 0;
  for (;;) {
    const ssize_t got = ::read(handle_, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

bool InputFile::info(FileInfo& info) const {
  struct stat st;
  if (handle_ < 0 || fstat(handle_, &st) != 0) return false;
  status_info(st, info);
  return true;
}

bool path_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool quote_argument(const std::string& path, std::string& quoted, std::string& why) {
  (void)why;
  // A leading '-' would read as an option of the editor; "./" keeps it a
  // file name (such a path is relative: an absolute one begins with '/').
  const std::string word = !path.empty() && path[0] == '-' ? "./" + path : path;
  bool plain = !word.empty();
  for (unsigned char c : word) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.' || c == '/' || c == ':' || c == '+' || c == ',' ||
                      c == '@' || c == '%' || c == '=' || c == '-';
    if (!safe) plain = false;
  }
  if (plain) {
    quoted = word;
    return true;
  }
  // assign(1, ...) rather than = "'": g++ 12 at -O3 reports a false -Wrestrict
  // overlap for the latter.
  quoted.assign(1, '\'');
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return true;
}

void report_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void run_command(const std::string& command) {
  std::fflush(nullptr);
  // An ignored SIGPIPE would be inherited by the command; it gets the default.
  void (*previous)(int) = std::signal(SIGPIPE, SIG_DFL);
  int status = std::system(command.c_str());
  (void)status;
  if (previous != SIG_ERR) std::signal(SIGPIPE, previous);
}

std::optional<std::string> user_editor() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::string("vi");
}

int read_console_key() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return -1;
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  int key = -1;
  if (tcsetattr(fd, TCSAFLUSH, &raw) == 0) {  // TCSAFLUSH discards pending input
    unsigned char c = 0;
    ssize_t n;
    do {
      n = read(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) key = c;
    tcsetattr(fd, TCSAFLUSH, &saved);
  }
  close(fd);
  return key;
}

}  // namespace kevo::platform
