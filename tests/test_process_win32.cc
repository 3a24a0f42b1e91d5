// The Windows half of the test helpers: temporary directories, catching the
// standard streams, and running the kevo binary as a child process.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "base/output.h"
#include "test_util.h"

#ifndef KEVO_BINARY
#define KEVO_BINARY "kevo.exe"
#endif

namespace kevo::test {
namespace {

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The name of an environment entry "NAME=value"; entries such as "=C:=C:\x"
// that the system keeps for itself begin with '='.
std::string entry_name(const std::string& entry) {
  const std::size_t equals = entry.find('=', 1);
  return entry.substr(0, equals);
}

// One argument as the C runtime splits a command line: in double quotes when
// it is empty or holds a blank or a quote, a quote escaped with a backslash,
// and the backslashes in front of a quote doubled.
void append_argument(std::string& line, const std::string& argument) {
  if (!line.empty()) line += ' ';
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

// The program under test. The build names it by its path on the build
// machine; a path that begins with '/' (a cross build run under Wine) is
// resolved against the drive the tests were started from.
std::string kevo_program() {
  static const std::string program = [] {
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(KEVO_BINARY, MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(full, n) : std::string(KEVO_BINARY);
  }();
  return program;
}

HANDLE open_inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  return handle;
}

}  // namespace

std::string text_lines(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

// The C library's stdout and stderr cannot be replaced here: the descriptors
// 1 and 2 go to temporary files instead, which are read back from the start.
struct CapturedOutput::Streams {
  FILE* out = nullptr;
  FILE* err = nullptr;
  int saved_out = -1;
  int saved_err = -1;
  bool released = false;
  std::string out_text;
  std::string err_text;
};

namespace {

// A name in the system's temporary folder that is unlikely to be taken: the
// process id, the time and a counter. Callers create it exclusively and try
// another name when it exists.
std::string temporary_name(const char* prefix) {
  static std::atomic<unsigned> counter{0};
  char base[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPath failed");
  return std::string(base) + prefix + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64() % 100000) + "-" + std::to_string(counter++);
}

// A read-write temporary file that goes away when it is closed. The C
// library's tmpfile() is not used: it picks a name, drops the file and opens
// the name again, so two test processes running side by side can be handed
// the same name, and one of them then fails.
FILE* capture_file() {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = temporary_name("kevo-capture-");
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      throw std::runtime_error("cannot create " + name + ": error " + std::to_string(GetLastError()));
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      throw std::runtime_error("cannot open " + name + " as a stream");
    }
    FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) {
      _close(fd);
      throw std::runtime_error("cannot open " + name + " as a stream");
    }
    return file;
  }
  throw std::runtime_error("cannot create a capture file");
}

std::string read_back(FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string all;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) all.append(buffer, n);
  return all;
}

}  // namespace

CapturedOutput::CapturedOutput(FILE* out) : streams_(std::make_unique<Streams>()) {
  if (out != nullptr) throw std::logic_error("a replacement standard output needs POSIX");
  Streams& s = *streams_;
  std::fflush(stdout);
  std::fflush(stderr);
  s.out = capture_file();
  s.err = capture_file();
  s.saved_out = _dup(1);
  s.saved_err = _dup(2);
  if (s.saved_out < 0 || s.saved_err < 0 || _dup2(_fileno(s.out), 1) != 0 || _dup2(_fileno(s.err), 2) != 0) {
    throw std::runtime_error("cannot redirect the standard streams");
  }
  out_reset();
}

CapturedOutput::~CapturedOutput() {
  release();
  std::fclose(streams_->out);
  std::fclose(streams_->err);
}

void CapturedOutput::release() {
  Streams& s = *streams_;
  if (s.released) return;
  std::fflush(stdout);
  std::fflush(stderr);
  _dup2(s.saved_out, 1);
  _dup2(s.saved_err, 2);
  _close(s.saved_out);
  _close(s.saved_err);
  out_reset();
  s.out_text = read_back(s.out);
  s.err_text = read_back(s.err);
  s.released = true;
}

std::string CapturedOutput::text() {
  Streams& s = *streams_;
  if (s.released) return s.out_text;
  std::fflush(stdout);
  return read_back(s.out);
}

std::string CapturedOutput::err() {
  Streams& s = *streams_;
  if (s.released) return s.err_text;
  std::fflush(stderr);
  return read_back(s.err);
}

TempDir::TempDir() {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string candidate = temporary_name("kevo-test-");
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      // Written with '/', which Windows accepts as well: file() joins with
      // '/', and the database path composed from a base name in here comes
      // out with '/' (a base name's separators become '/').
      path_ = candidate;
      std::replace(path_.begin(), path_.end(), '\\', '/');
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary directory");
}

RunResult run_kevo_binary(const std::string& cwd, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) {
  TempDir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");

  // The child's environment: this process's, without KEVOBASE and KEVOEDIT
  // unless `env` names them, and with `env` applied.
  std::vector<std::string> entries;
  if (char* block = GetEnvironmentStringsA()) {
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
      const std::string text = entry;
      const std::string name = entry_name(text);
      if (same_name(name, "KEVOBASE") || same_name(name, "KEVOEDIT")) continue;
      if (std::any_of(env.begin(), env.end(), [&](const auto& item) { return same_name(item.first, name); })) {
        continue;
      }
      entries.push_back(text);
    }
    FreeEnvironmentStringsA(block);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
    });
  });
  std::string environment;
  for (const std::string& entry : entries) {
    environment += entry;
    environment += '\0';
  }
  environment += '\0';

  const std::string program = kevo_program();
  std::string line;
  append_argument(line, program);
  for (const std::string& arg : args) append_argument(line, arg);

  const HANDLE in = open_inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = open_inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = open_inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // No console: like a run from an editor macro, the one-key prompt has
  // nothing to read and answers at once.
  const BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                                      environment.data(), cwd.c_str(), &startup, &process);
  const DWORD start_error = started ? 0 : GetLastError();
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) throw std::runtime_error("cannot start " + program + ": error " + std::to_string(start_error));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  RunResult result;
  result.status = static_cast<int>(code);
  result.out = text_lines(read_file(out_path));
  result.err = text_lines(read_file(err_path));
  return result;
}

}  // namespace kevo::test
