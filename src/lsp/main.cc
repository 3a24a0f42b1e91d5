// kevo-lsp: the language server over the tables zul writes. It speaks the
// protocol on standard input and output; messages for people go to
// standard error.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "lsp/framing.h"
#include "lsp/server.h"
#include "base/output.h"

namespace {

// How long the reader waits for the rest of a message before it looks for a
// length that was announced too long, and how often a running update is checked.
constexpr int IDLE_MS = 500;
constexpr int UPDATE_POLL_MS = 100;

bool write_all(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The zul beside this program, else the one on the search path.
std::string zul_program() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside = self.parent_path() / "zul";
    if (access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return "zul";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string option = argv[1];
    if (option == "--version") {
      std::printf("kevo-lsp %s\n", KEVO_VERSION);
      return 0;
    }
    std::fprintf(stderr,
                 "usage: kevo-lsp\n"
                 "A language server over the tables zul writes: an editor starts it and speaks\n"
                 "the Language Server Protocol on its standard input and output.\n");
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // Anything the table layer prints must never reach the protocol's channel.
  kevo::out_set(stderr);

  kevo::lsp::ServerSetting setting;
  if (const char* base = std::getenv("KEVOBASE")) setting.kevobase = base;
  setting.zul_program = zul_program();
  bool broken = false;
  kevo::lsp::Server server(
      [&broken](const std::string& body) {
        if (!broken && !write_all(kevo::lsp::frame_message(body))) broken = true;
      },
      setting, kevo::lsp::make_process_updater());
  kevo::lsp::MessageReader reader;

  char buffer[65536];
  bool input_open = true;
  while (input_open && !server.finished() && !broken) {
    int timeout = -1;
    if (server.update_running()) timeout = UPDATE_POLL_MS;
    if (reader.waiting()) timeout = timeout < 0 ? IDLE_MS : std::min(timeout, IDLE_MS);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno != EINTR && errno != EAGAIN) break;
      if (n == 0) input_open = false;
      if (n > 0) reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (ready == 0 && reader.waiting()) {
      reader.idle();
    }
    server.tick();
    while (!server.finished()) {
      kevo::lsp::MessageReader::Event event = reader.next();
      if (event.kind == kevo::lsp::MessageReader::Event::NONE) break;
      if (event.kind == kevo::lsp::MessageReader::Event::FAULT) {
        std::fprintf(stderr, "kevo-lsp: %s\n", event.text.c_str());
        server.fault(event.text);
      } else {
        server.handle(event.text);
      }
    }
  }
  // The client went away without "exit": end as the protocol says for an
  // exit without shutdown, unless shutdown came.
  return server.exit_status();
}
