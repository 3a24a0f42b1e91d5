// The background update as a real process (POSIX).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lsp/server.h"

extern char** environ;

namespace kevo::lsp {
namespace {

class ProcessUpdater : public Updater {
 public:
  ~ProcessUpdater() override { close_output(); }

  bool start(const std::vector<std::string>& argv, std::string& error) override {
    if (argv.empty() || argv.front().empty()) {
      error = "no program named";
      return false;
    }
    close_output();
    // Standard output carries the protocol: the program's output and errors
    // go into a pipe of their own, which the server reads and logs.
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
      error = std::strerror(errno);
      return false;
    }
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    const int failure = posix_spawnp(&pid_, words[0], &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (failure != 0) {
      close(pipe_ends[0]);
      error = std::strerror(failure);
      pid_ = -1;
      return false;
    }
    output_ = pipe_ends[0];
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    return true;
  }

  bool running() override {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == 0) return true;
    if (ended == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
  }

  int last_status() const override { return status_; }

  // Reads what the pipe holds now; at its end (every writer gone) closes it.
  std::string take_output() override {
    std::string text;
    char buffer[4096];
    while (output_ >= 0) {
      const ssize_t n = read(output_, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n == 0 || errno != EAGAIN) close_output();
        break;
      }
    }
    return text;
  }

 private:
  void close_output() {
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

  pid_t pid_ = -1;
  int status_ = 0;
  int output_ = -1;
};

}  // namespace

std::unique_ptr<Updater> make_process_updater() { return std::make_unique<ProcessUpdater>(); }

}  // namespace kevo::lsp
