#include "pty_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace kevo::test {
namespace {

using Clock = std::chrono::steady_clock;

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

Clock::time_point deadline_after(int timeout_ms) { return Clock::now() + std::chrono::milliseconds(timeout_ms); }

// In the child: points one standard stream at a file.
bool redirect(const std::string& path, int target, int flags) {
  if (path.empty()) return true;
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  if (dup2(fd, target) < 0) return false;
  close(fd);
  return true;
}

// In the child: the working directory, the environment and the redirections.
bool prepare_child(const PtyOptions& options) {
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) return false;
  if (options.env.find("KEVOBASE") == options.env.end()) unsetenv("KEVOBASE");
  // Without KEVOEDIT, kevo starts the user's editor: never the real one here.
  for (const char* name : {"KEVOEDIT", "VISUAL", "EDITOR"}) {
    if (options.env.find(name) == options.env.end()) unsetenv(name);
  }
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
  return redirect(options.stdin_path, STDIN_FILENO, O_RDONLY) &&
         redirect(options.stdout_path, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC) &&
         redirect(options.stderr_path, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
}

// Waits for `child` until the deadline; kills it then. The wait status, or
// nothing when it had to be killed.
bool wait_until(pid_t child, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return true;
    if (done < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    pause_briefly();
  }
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

PtyChild::~PtyChild() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool PtyChild::launch(const std::function<void()>& child_main, const PtyOptions& options) {
  if (pid_ > 0) return false;
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return false;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
  const char* name = ptsname(master_);
  if (name == nullptr) return false;
  const std::string slave_name = name;
  slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  if (slave_ < 0) return false;
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // A new session has no controlling terminal; the first terminal that
    // its leader opens becomes it.
    close(master_);
    close(slave_);
    if (setsid() < 0) _exit(126);
    const int tty = open(slave_name.c_str(), O_RDWR);
    if (tty < 0) _exit(126);
    ioctl(tty, TIOCSCTTY, 0);
    dup2(tty, STDIN_FILENO);
    dup2(tty, STDOUT_FILENO);
    dup2(tty, STDERR_FILENO);
    if (tty > STDERR_FILENO) close(tty);
    if (!prepare_child(options)) _exit(126);
    child_main();
    _exit(127);
  }
  const int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  return true;
}

bool PtyChild::start(const std::function<int()>& body, const PtyOptions& options) {
  return launch([&body] { _exit(body()); }, options);
}

bool PtyChild::start_program(const std::vector<std::string>& argv, const PtyOptions& options) {
  if (argv.empty()) return false;
  return launch(
      [&argv] {
        std::vector<std::string> copies = argv;
        std::vector<char*> pointers;
        for (std::string& arg : copies) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        execv(pointers[0], pointers.data());
      },
      options);
}

bool PtyChild::raw() const {
  termios mode{};
  if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) return false;
  return (mode.c_lflag & (ICANON | ECHO)) == 0;
}

bool PtyChild::wait_raw(int timeout_ms) {
  const Clock::time_point deadline = deadline_after(timeout_ms);
  for (;;) {
    drain();
    if (raw()) return true;
    if (!running() || Clock::now() >= deadline) return false;
    pause_briefly();
  }
}

bool PtyChild::type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t n = write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        pause_briefly();
        continue;
      }
      return false;
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool PtyChild::press_until(char key, const std::function<bool()>& done, int timeout_ms) {
  const Clock::time_point deadline = deadline_after(timeout_ms);
  constexpr auto RETYPE_AFTER = std::chrono::milliseconds(250);
  for (;;) {
    drain();
    if (done()) return true;
    if (!running() || Clock::now() >= deadline) return done();
    if (!raw()) {
      pause_briefly();
      continue;
    }
    if (!type(std::string_view(&key, 1))) return done();
    ++presses_;
    const Clock::time_point retype = Clock::now() + RETYPE_AFTER;
    while (Clock::now() < retype && Clock::now() < deadline) {
      drain();
      if (done()) return true;
      if (!running()) return done();
      pause_briefly();
    }
  }
}

void PtyChild::drain() {
  if (master_ < 0) return;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
}

const std::string& PtyChild::output() {
  drain();
  return output_;
}

bool PtyChild::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    reaped_ = true;
    status_ = status;
    return false;
  }
  return done == 0;
}

int PtyChild::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    const Clock::time_point deadline = deadline_after(timeout_ms);
    while (running()) {
      drain();
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
        status_ = -1;
        return -1;
      }
      pause_briefly();
    }
  }
  drain();
  return status_ < 0 ? -1 : exit_code(status_);
}

int run_without_terminal(const std::function<int()>& body, int timeout_ms) {
  const Clock::time_point deadline = deadline_after(timeout_ms);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setsid() < 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(126);
    _exit(body());
  }
  int status = 0;
  if (!wait_until(child, deadline, status)) return -1;
  return exit_code(status);
}

}  // namespace kevo::test
