// Running code or a program on a pseudo-terminal (POSIX only), for tests of
// the one-key prompt: the child gets the terminal as its controlling terminal,
// so /dev/tty is the pseudo-terminal and the test types the keys.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kevo::test {

/// Where the child's standard streams go; an empty path leaves the stream on
/// the terminal. `env` entries are set in the child; KEVOBASE, KEVOEDIT, VISUAL
/// and EDITOR are removed first unless `env` names them (as run_kevo_binary does).
struct PtyOptions {
  std::string cwd;
  std::map<std::string, std::string> env;
  std::string stdin_path;
  std::string stdout_path;
  std::string stderr_path;
};

/// A child process in a new session whose controlling terminal is a fresh
/// pseudo-terminal. The destructor kills and reaps a child still running.
class PtyChild {
 public:
  PtyChild() = default;
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  /// Forks; the child runs `body` and ends with its result. Nothing in the
  /// body may use the test framework. False when the terminal or the process
  /// cannot be made.
  bool start(const std::function<int()>& body, const PtyOptions& options = {});
  /// Forks and runs a program: argv[0] is its path.
  bool start_program(const std::vector<std::string>& argv, const PtyOptions& options = {});

  pid_t pid() const { return pid_; }

  /// The terminal is in raw mode (no line editing, no echo), as while the
  /// child waits for a single key.
  bool raw() const;
  /// Waits until the terminal is raw; false after the timeout or when the
  /// child ended first.
  bool wait_raw(int timeout_ms);

  /// Types `keys` on the terminal's keyboard at once.
  bool type(std::string_view keys);

  /// Types `key` whenever the terminal is raw, until `done` holds or the
  /// child ends. A prompt discards keys that arrive while it is between two
  /// reads, so the key is typed again after a short wait without `done`.
  /// True when `done` held before the timeout.
  bool press_until(char key, const std::function<bool()>& done, int timeout_ms);
  /// How many times press_until has typed its key.
  int presses() const { return presses_; }

  /// Everything the child wrote to the terminal so far.
  const std::string& output();

  /// True while the child has not ended.
  bool running();
  /// Waits for the child's end, killing it after the timeout. Its exit
  /// status, or -1 when it did not exit normally (killed, signalled).
  int wait_exit(int timeout_ms);

 private:
  bool launch(const std::function<void()>& child_main, const PtyOptions& options);
  void drain();

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open by the test to look at the terminal's mode
  int status_ = -1;
  bool reaped_ = false;
  int presses_ = 0;
  std::string output_;
};

/// Runs `body` in a child process in a new session without any controlling
/// terminal (standard input /dev/null). Its exit status, or -1 when it did
/// not end normally or not within the timeout (it is then killed).
int run_without_terminal(const std::function<int()>& body, int timeout_ms);

}  // namespace kevo::test
