// The POSIX half of the test helpers: temporary directories, catching the
// standard streams, and running the kevo binary as a child process.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "base/output.h"
#include "test_util.h"

#ifndef KEVO_BINARY
#define KEVO_BINARY "kevo"
#endif

namespace kevo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kevo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The C library writes "\n" as it stands here.
std::string text_lines(const std::string& text) { return text; }

// The C library lets a program replace its stdout and stderr streams; the
// output channel takes standard output from there at out_reset().
struct CapturedOutput::Streams {
  FILE* saved_out = nullptr;
  FILE* saved_err = nullptr;
  FILE* out = nullptr;  ///< the memory stream, or null when the caller gave one
  FILE* err = nullptr;
  char* out_buffer = nullptr;
  char* err_buffer = nullptr;
  std::size_t out_size = 0;
  std::size_t err_size = 0;
  bool released = false;
  std::string out_text;
  std::string err_text;
};

CapturedOutput::CapturedOutput(FILE* out) : streams_(std::make_unique<Streams>()) {
  Streams& s = *streams_;
  std::fflush(stdout);
  std::fflush(stderr);
  s.err = open_memstream(&s.err_buffer, &s.err_size);
  if (out == nullptr) s.out = open_memstream(&s.out_buffer, &s.out_size);
  if (s.err == nullptr || (out == nullptr && s.out == nullptr)) throw std::runtime_error("open_memstream failed");
  s.saved_out = stdout;
  s.saved_err = stderr;
  stdout = out != nullptr ? out : s.out;
  stderr = s.err;
  out_reset();
}

CapturedOutput::~CapturedOutput() { release(); }

void CapturedOutput::release() {
  Streams& s = *streams_;
  if (s.released) return;
  s.released = true;
  std::fflush(stdout);
  stdout = s.saved_out;
  stderr = s.saved_err;
  out_reset();
  std::fclose(s.err);
  s.err_text.assign(s.err_buffer, s.err_size);
  std::free(s.err_buffer);
  if (s.out != nullptr) {
    std::fclose(s.out);
    s.out_text.assign(s.out_buffer, s.out_size);
    std::free(s.out_buffer);
  }
}

std::string CapturedOutput::text() {
  Streams& s = *streams_;
  if (s.released || s.out == nullptr) return s.out_text;
  std::fflush(s.out);
  return std::string(s.out_buffer, s.out_size);
}

std::string CapturedOutput::err() {
  Streams& s = *streams_;
  if (s.released) return s.err_text;
  std::fflush(s.err);
  return std::string(s.err_buffer, s.err_size);
}

RunResult run_kevo_binary(const std::string& cwd, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) {
  return run_program(KEVO_BINARY, cwd, args, env);
}

RunResult run_program(const std::string& program, const std::string& cwd, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  TempDir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // A new session has no controlling terminal, so a prompt of the program
    // finds no console even when the tests run from one.
    setsid();
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (env.find("KEVOBASE") == env.end()) unsetenv("KEVOBASE");
    if (env.find("KEVOEDIT") == env.end()) unsetenv("KEVOEDIT");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> copies = args;
    copies.insert(copies.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace kevo::test
