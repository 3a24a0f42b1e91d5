// A client of kevo-lsp for the tests and the benchmark: the server as a
// child process, spoken to over pipes with framed JSON-RPC messages.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lsp/framing.h"

namespace kevo::lsp::test {

using json = nlohmann::json;
using std::chrono::milliseconds;

class LspClient {
 public:
  /// Starts the server; `env` entries are set in its environment and
  /// KEVOBASE is removed unless named there. Its standard error is kept in a
  /// file (stderr_text()).
  explicit LspClient(const std::string& program, const std::map<std::string, std::string>& env = {});
  ~LspClient();
  LspClient(const LspClient&) = delete;
  LspClient& operator=(const LspClient&) = delete;

  void send_raw(std::string_view bytes);
  void send(const json& message);
  void notify(const std::string& method, const json& params);
  /// Sends a request and returns its response; messages that come first are
  /// kept for wait_for(). Null when none comes within the timeout.
  json request(const std::string& method, const json& params, milliseconds timeout = milliseconds(20000));
  /// The first message (kept or new) for which `match` holds; null after the timeout.
  json wait_for(const std::function<bool(const json&)>& match, milliseconds timeout = milliseconds(20000));
  /// The next diagnostics published for `uri`.
  json diagnostics_for(const std::string& uri, milliseconds timeout = milliseconds(20000));

  /// Closes the server's input and waits for it to end; its exit status, or
  /// -1 when it did not end within the timeout (it is then killed).
  int finish(milliseconds timeout = milliseconds(10000));
  /// Resource use of the ended server.
  const rusage& usage() const { return usage_; }
  /// The running server's peak resident memory so far in KiB (VmHWM of
  /// /proc/PID/status), 0 when unknown. Unlike ru_maxrss it starts afresh
  /// with the server's own program, not with the forked client's memory.
  long peak_kib() const;
  /// The running server's processor time so far (user and system, from
  /// /proc/PID/stat) in milliseconds, -1 when unknown.
  double cpu_ms() const;
  std::string stderr_text() const;
  int next_id() { return ++id_; }

 private:
  std::optional<json> read_message(milliseconds timeout);

  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  std::string stderr_path_;
  MessageReader reader_;
  std::deque<json> kept_;
  int id_ = 0;
  rusage usage_{};
};

}  // namespace kevo::lsp::test
