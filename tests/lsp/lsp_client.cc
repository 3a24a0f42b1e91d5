#include "lsp_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kevo::lsp::test {

LspClient::LspClient(const std::string& program, const std::map<std::string, std::string>& env) {
  signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  char pattern[] = "/tmp/kevo-lsp-stderr-XXXXXX";
  const int err = mkstemp(pattern);
  if (err < 0) throw std::runtime_error("mkstemp failed");
  stderr_path_ = pattern;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err, 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    close(err);
    if (env.find("KEVOBASE") == env.end()) unsetenv("KEVOBASE");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err);
  to_server_ = in[1];
  from_server_ = out[0];
}

LspClient::~LspClient() {
  if (pid_ > 0) finish(milliseconds(2000));
  if (from_server_ >= 0) close(from_server_);
  if (!stderr_path_.empty()) std::filesystem::remove(stderr_path_);
}

void LspClient::send_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(to_server_, bytes.data(), bytes.size());
    if (n <= 0) throw std::runtime_error("the server does not read its input");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void LspClient::send(const json& message) { send_raw(frame_message(message.dump())); }

void LspClient::notify(const std::string& method, const json& params) {
  send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

json LspClient::request(const std::string& method, const json& params, milliseconds timeout) {
  const int id = next_id();
  send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  return wait_for([id](const json& m) { return m.contains("id") && m["id"] == id && !m.contains("method"); }, timeout);
}

std::optional<json> LspClient::read_message(milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    MessageReader::Event event = reader_.next();
    if (event.kind == MessageReader::Event::MESSAGE) return json::parse(event.text);
    if (event.kind == MessageReader::Event::FAULT) throw std::runtime_error("server sent a bad frame: " + event.text);
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{from_server_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(from_server_, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

json LspClient::wait_for(const std::function<bool(const json&)>& match, milliseconds timeout) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (match(*it)) {
      json found = std::move(*it);
      kept_.erase(it);
      return found;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    std::optional<json> message = read_message(left);
    if (!message) return nullptr;
    if (match(*message)) return *message;
    kept_.push_back(std::move(*message));
  }
}

json LspClient::diagnostics_for(const std::string& uri, milliseconds timeout) {
  const json message = wait_for(
      [&uri](const json& m) {
        return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri;
      },
      timeout);
  return message.is_null() ? message : message["params"]["diagnostics"];
}

int LspClient::finish(milliseconds timeout) {
  if (to_server_ >= 0) {
    close(to_server_);
    to_server_ = -1;
  }
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t ended = wait4(pid_, &status, WNOHANG, &usage_);
    if (ended == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      wait4(pid_, &status, 0, &usage_);
      pid_ = -1;
      return -1;
    }
    usleep(2000);
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long LspClient::peak_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

double LspClient::cpu_ms() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  // The command name in parentheses may hold blanks: fields are counted
  // from its closing parenthesis; utime and stime are fields 14 and 15.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  long long ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::strtoll(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string LspClient::stderr_text() const {
  std::ifstream in(stderr_path_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kevo::lsp::test
