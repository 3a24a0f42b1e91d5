// Fuzz target: kevo-lsp's message reader and dispatcher. The input is the
// byte stream a client sends; every "%ROOT%" in it becomes the scratch
// directory, which holds a small database and the source file it indexes.
// Unless the input begins with '!', the session is initialized first. Every
// message the server sends must be a JSON-RPC object.
#include <cstdint>
#include <string>

#include "dbf/database.h"
#include "dbf/dbf_writer.h"
#include "fuzz_common.h"
#include "lsp/framing.h"
#include "lsp/server.h"
#include "lsp/text.h"

namespace {

using namespace kevo;
using json = nlohmann::json;

class NoUpdater : public lsp::Updater {
 public:
  bool start(const std::vector<std::string>&, std::string& error) override {
    error = "no programs are started while fuzzing";
    return false;
  }
  bool running() override { return false; }
  int last_status() const override { return 0; }
};

const std::string& root() {
  static const std::string dir = [] {
    const std::string& scratch = fuzz::scratch_dir();
    const std::string source = "int shared;\nint use(void) {\n  return shared + shared;\n}\n";
    fuzz::write_bytes(scratch + "/a.c", reinterpret_cast<const std::uint8_t*>(source.data()), source.size());
    const std::vector<std::vector<std::string>> rows[5] = {
        {{"shared", "0", "1", "2", "1", "1", "129", "0"}, {"use", "0", "2", "3", "1", "2", "65", "0"},
         {"member", "2", "9", "3", "2", "1", "256", "0"}},
        {{"1", "1", "4", "1", "0"}, {"1", "1", "1", "10", "1"}, {"1", "2", "3", "8", "0"}, {"7", "1", "1", "99", "1"}},
        {{"E", "3", "1", "1", "3", "1", "0"}, {"E", "3", "1", "1", "3", "1", "0"}, {"E", "9", "1", "7", "2", "1", "0"}},
        {{"a.c", scratch + "/", "", "0", std::to_string(source.size()), "0", "4", "4", "2", "0", "1"},
         {"", "user defined name", "", "0", "0", "0", "0", "0", "0", "0", "0"}},
        {{"shared"}, {"use"}},
    };
    for (int t = 0; t < 5; ++t) {
      const std::string bytes = dbf_encode_table(*TABLES[t].schema, rows[t]);
      fuzz::write_bytes(scratch + "/ZUL" + TABLES[t].suffix, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        bytes.size());
    }
    return scratch;
  }();
  return dir;
}

void check_sent(const std::string& body) {
  const json message = json::parse(body, nullptr, false);
  fuzz::check(message.is_object() && message.value("jsonrpc", "") == "2.0", "the server sent a JSON-RPC object");
  fuzz::check(message.contains("method") || message.contains("id"), "a message is a notification or a response");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = input.find("%ROOT%"); at != std::string::npos; at = input.find("%ROOT%", at)) {
    input.replace(at, 6, root());
    at += root().size();
  }
  lsp::ServerSetting setting;
  setting.zul_program = "/nonexistent/zul";
  lsp::Server server(check_sent, setting, std::make_unique<NoUpdater>());
  if (size == 0 || data[0] != '!') {
    server.handle(json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                       {"params", {{"rootUri", lsp::path_to_uri(root())}}}}
                      .dump());
  }
  lsp::MessageReader reader(1 << 16);
  const auto drain = [&] {
    for (auto event = reader.next(); event.kind != event.NONE && !server.finished(); event = reader.next()) {
      if (event.kind == event.FAULT) {
        server.fault(event.text);
      } else {
        server.handle(event.text);
      }
    }
  };
  // Two pieces, cut where the last byte says, as reads from a pipe come.
  const std::size_t cut = size == 0 ? 0 : data[size - 1] % (input.size() + 1);
  reader.feed(std::string_view(input).substr(0, cut));
  drain();
  reader.feed(std::string_view(input).substr(cut));
  drain();
  reader.idle();
  drain();
  server.tick();
  return 0;
}
