// The background update as a real process (POSIX).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lsp/server.h"

extern char** environ;

namespace kevo::lsp {
namespace {

class ProcessUpdater : public Updater {
 public:
  bool start(const std::vector<std::string>& argv, std::string& error) override {
    if (argv.empty() || argv.front().empty()) {
      error = "no program named";
      return false;
    }
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Standard output carries the protocol: the program's output goes to
    // standard error, where clients keep the server's log.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    const int failure = posix_spawnp(&pid_, words[0], &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
      error = std::strerror(failure);
      pid_ = -1;
      return false;
    }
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

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

}  // namespace

std::unique_ptr<Updater> make_process_updater() { return std::make_unique<ProcessUpdater>(); }

}  // namespace kevo::lsp
