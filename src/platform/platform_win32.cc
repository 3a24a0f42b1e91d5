#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>

#include <cstdlib>
#include <ctime>

namespace kevo::platform {
namespace {

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Day of the year (0 = 1 January) of a calendar date.
int day_of_year(int year, int month, int day) {
  static const int DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int days = DAYS_BEFORE_MONTH[month - 1] + day - 1;
  if (month > 2 && is_leap_year(year)) ++days;
  return days;
}

// Characters that cmd.exe treats specially outside double quotes; a path
// holding one of them, or a blank, is passed in double quotes.
bool needs_quotes(unsigned char c) {
  switch (c) {
    case ' ':
    case '&':
    case '|':
    case '<':
    case '>':
    case '^':
    case '(':
    case ')':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

char native_separator() { return '\\'; }
char foreign_separator() { return '/'; }

void pause_for(unsigned milliseconds) { ::Sleep(milliseconds); }

void set_gmt_time_zone() {
  // The C library reads TZ; the file times below come from the system's own
  // zone settings, which TZ does not touch, so nothing needs remembering.
  // _putenv also changes the environment block that cmd.exe and the editor
  // inherit.
  _putenv("TZ=GMT0");
  _tzset();
}

std::size_t read_at(FILE* stream, std::uint64_t offset, void* buffer, std::size_t size) {
  if (offset > static_cast<std::uint64_t>(LLONG_MAX) || _fseeki64(stream, static_cast<long long>(offset), SEEK_SET) != 0) {
    return 0;
  }
  const std::size_t got = std::fread(buffer, 1, size, stream);
  if (got < size) std::clearerr(stream);
  return got;
}

FILE* open_for_update(const char* path) {
  // Only regular files: a directory or a device (NUL, CON, COM1, a pipe)
  // opened for update would make every later read fail in ways that look
  // like a damaged table, or wait for input.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return nullptr;
  FILE* file = _fsopen(path, "r+b", _SH_DENYNO);
  if (file == nullptr) return nullptr;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

bool file_info(const char* path, FileInfo& info) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  info = FileInfo{};
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // The system's own conversion to local time: the zone's offset in force
  // now, daylight saving included, whatever TZ says.
  FILETIME local;
  SYSTEMTIME calendar;
  if (FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &calendar)) {
    info.has_local_time = true;
    info.year = calendar.wYear;
    info.year_day = day_of_year(calendar.wYear, calendar.wMonth, calendar.wDay);
    info.hour = calendar.wHour;
    info.minute = calendar.wMinute;
    info.second = calendar.wSecond;
  }
  return true;
}

// The path is kept first: a refused allocation then leaves nothing open.
InputFile::InputFile(const char* path) : path_(path) { handle_ = _open(path, _O_RDONLY | _O_BINARY); }

InputFile::~InputFile() {
  if (handle_ >= 0) _close(handle_);
}

std::size_t InputFile::read(void* buffer, std::size_t size) {
  if (handle_ < 0) return 0;
  const unsigned part = size > static_cast<std::size_t>(INT_MAX) ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(size);
  const int got = _read(handle_, buffer, part);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// The system's conversion of the last write that file_info() makes, which
// asks by path.
bool InputFile::info(FileInfo& info) const { return handle_ >= 0 && file_info(path_.c_str(), info); }

bool path_exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool quote_argument(const std::string& path, std::string& quoted, std::string& why) {
  bool quote = path.empty();
  for (unsigned char c : path) {
    if (c == '"') {
      why = "it holds a double quote";
      return false;
    }
    if (c < 0x20 || c == 0x7f) {
      why = "it holds a control character";
      return false;
    }
    // cmd.exe expands %name% and, with delayed expansion, !name! even
    // inside double quotes; there is no quoting that keeps them literal.
    if (c == '%' || c == '!') {
      why = std::string("it holds '") + static_cast<char>(c) + "', which cmd.exe expands";
      return false;
    }
    if (needs_quotes(c)) quote = true;
  }
  // A leading '-' or '/' would read as an option of the editor.
  if (!path.empty() && (path[0] == '-' || path[0] == '/')) quote = true;
  quoted = quote ? "\"" + path + "\"" : path;
  return true;
}

// Windows has no SIGPIPE: a write to a closed pipe already fails.
void report_broken_pipes() {}

// Windows names no editor a program could start at a line.
std::optional<std::string> user_editor() { return std::nullopt; }

void run_command(const std::string& command) {
  std::fflush(nullptr);
  // system() runs "%COMSPEC% /c command". cmd.exe then drops the first and
  // the last double quote of a command that begins with one and holds more
  // than two (a quoted editor path followed by a quoted file name); one more
  // pair around the whole line is what it drops, so the line arrives as
  // written.
  const std::string line = "\"" + command + "\"";
  // An interpreter that COMSPEC names but that cannot be found gives way to
  // cmd.exe along the search path: COMSPEC names that one for the call and
  // is put back afterwards, in the C library's environment and the system's.
  const char* comspec = std::getenv("COMSPEC");
  std::string broken;
  char found[MAX_PATH];
  if (comspec != nullptr && *comspec != '\0' &&
      SearchPathA(nullptr, comspec, ".exe", MAX_PATH, found, nullptr) == 0) {
    const DWORD n = SearchPathA(nullptr, "cmd.exe", nullptr, MAX_PATH, found, nullptr);
    if (n > 0 && n < MAX_PATH) {
      broken = comspec;
      _putenv((std::string("COMSPEC=") + found).c_str());
      SetEnvironmentVariableA("COMSPEC", found);
    }
  }
  int status = std::system(line.c_str());
  (void)status;
  if (!broken.empty()) {
    _putenv(("COMSPEC=" + broken).c_str());
    SetEnvironmentVariableA("COMSPEC", broken.c_str());
  }
}

int read_console_key() {
  // The console itself, not standard input, which may be redirected.
  const HANDLE console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return -1;
  DWORD saved_mode = 0;
  if (!GetConsoleMode(console, &saved_mode)) {
    CloseHandle(console);
    return -1;
  }
  int key = -1;
  // Raw: no line editing, no echo, and Ctrl+C arrives as a key.
  if (SetConsoleMode(console, 0)) {
    FlushConsoleInputBuffer(console);
    for (;;) {
      INPUT_RECORD record;
      DWORD count = 0;
      if (!ReadConsoleInputA(console, &record, 1, &count)) break;
      if (count != 1 || record.EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
      // Keys that give no character (Shift, cursor and function keys) are
      // passed over; the next key is read.
      if (!event.bKeyDown || event.uChar.AsciiChar == 0) continue;
      key = static_cast<unsigned char>(event.uChar.AsciiChar);
      break;
    }
    SetConsoleMode(console, saved_mode);
  }
  CloseHandle(console);
  return key;
}

}  // namespace kevo::platform
