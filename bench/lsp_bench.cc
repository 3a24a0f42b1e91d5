// Times kevo-lsp as an editor uses it, on the tables of a real tree:
//   kevo_lsp_bench KEVO_LSP BASE [TARGETS]
// BASE is the database base name (as KEVOBASE takes it). The driver starts
// the server, initializes it with the base name, and picks TARGETS symbols
// spread evenly over those workspace/symbol gives for each initial letter. For each it
// opens the file of the symbol's name, asks for the definition and the
// references there and, at one of the references, for the definition again
// (a use site), for hover, for the highlights and for the call hierarchy
// (prepare, then the incoming and outgoing calls of the first item), then
// closes the file. Each request is timed from the moment the message is
// written to the moment its answer has been read, and the server's processor
// time over it is added up. It prints the median, 90th percentile and largest
// time of each kind of request with the median's share of an editor's 50 ms
// budget, the server's mean processor time per request, the
// time from starting a fresh server to the answer of initialize (the tables
// read and their maps built) and to its first definition, and peak resident
// memory, of the fresh server and of the one that answered every request.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lsp/index.h"
#include "lsp/text.h"
#include "lsp_client.h"

namespace {

using kevo::lsp::test::json;
using kevo::lsp::test::LspClient;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The time an editor may take to show an answer.
constexpr double kBudgetMs = 50.0;

struct Series {
  std::vector<double> ms;
  double cpu_ms = 0;
  void print(const char* what) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("  %-34s %6zu requests  median %8.3f ms (%.2f of %.0f ms)  p90 %8.3f ms  max %8.3f ms  CPU %7.3f ms\n",
                what, ms.size(), median, median / kBudgetMs, kBudgetMs, ms[ms.size() * 9 / 10], ms.back(),
                cpu_ms / static_cast<double>(ms.size()));
  }
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kevo_lsp_bench KEVO_LSP BASE [TARGETS]\n");
    return 2;
  }
  const std::string program = argv[1];
  const std::string base = argv[2];
  const std::size_t targets = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 300;

  const auto initialize = [&base](LspClient& client) {
    const json init = client.request("initialize", {{"processId", nullptr},
                                                    {"rootUri", nullptr},
                                                    {"capabilities", json::object()},
                                                    {"initializationOptions", {{"database", base}}}},
                                     std::chrono::milliseconds(600000));
    if (!init.contains("result")) {
      std::fprintf(stderr, "initialize failed: %s\n%s", init.dump().c_str(), client.stderr_text().c_str());
      std::exit(1);
    }
    client.notify("initialized", json::object());
  };

  // The targets: the symbols that the patterns "A*", "B*" ... give
  // (at most 1000 a letter, the server's default), spread evenly.
  json symbols = json::array();
  {
    LspClient client(program);
    initialize(client);
    const json warning = client.wait_for([](const json& m) { return m.value("method", "") == "window/showMessage"; },
                                         std::chrono::milliseconds(200));
    if (!warning.is_null()) {
      std::fprintf(stderr, "%s\n", warning["params"]["message"].get<std::string>().c_str());
      return 1;
    }
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    for (const char letter : letters) {
      const json found = client.request("workspace/symbol", {{"query", std::string(1, letter) + "*"}});
      for (const json& symbol : found["result"]) symbols.push_back(symbol);
    }
  }
  if (symbols.empty()) {
    std::fprintf(stderr, "no symbols in %s\n", base.c_str());
    return 1;
  }

  // A fresh server: from starting the process to the first definition
  // (initialize, the tables read and their maps built, a file opened).
  double startup_ms = 0;
  double first_definition_ms = 0;
  long startup_peak_kib = 0;
  {
    const json& symbol = symbols[symbols.size() / 2];
    const std::string uri = symbol["location"]["uri"];
    const Clock::time_point start = Clock::now();
    LspClient client(program);
    initialize(client);
    startup_ms = ms_since(start);
    client.notify("textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"languageId", "c"}, {"version", 1},
                                                             {"text", read_text(*kevo::lsp::uri_to_path(uri))}}}});
    client.request("textDocument/definition",
                   {{"textDocument", {{"uri", uri}}}, {"position", symbol["location"]["range"]["start"]}});
    first_definition_ms = ms_since(start);
    startup_peak_kib = client.peak_kib();
    client.request("shutdown", nullptr);
    client.notify("exit", nullptr);
    client.finish();
  }

  LspClient client(program);
  initialize(client);
  Series definition_at_name, definition_at_use, references, references_with, workspace, document;
  Series hover, highlight, prepare_calls, incoming_calls, outgoing_calls;
  const std::size_t step = std::max<std::size_t>(1, symbols.size() / targets);
  for (std::size_t i = 0; i < symbols.size() && definition_at_name.ms.size() < targets; i += step) {
    const json& symbol = symbols[i];
    const std::string uri = symbol["location"]["uri"];
    const std::optional<std::string> path = kevo::lsp::uri_to_path(uri);
    if (!path) continue;
    client.notify("textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"languageId", "c"}, {"version", 1},
                                                             {"text", read_text(*path)}}}});
    // The server answers an open with the file's diagnostics: the requests
    // are timed from there on, not together with the open.
    client.diagnostics_for(uri);
    const json position = {{"textDocument", {{"uri", uri}}}, {"position", symbol["location"]["range"]["start"]}};
    const auto timed = [&](Series& series, const std::string& method, const json& params) {
      const double cpu_before = client.cpu_ms();
      const Clock::time_point sent = Clock::now();
      json answer = client.request(method, params);
      series.ms.push_back(ms_since(sent));
      series.cpu_ms += client.cpu_ms() - cpu_before;
      if (!answer.contains("result")) std::fprintf(stderr, "%s failed: %s\n", method.c_str(), answer.dump().c_str());
      return answer["result"];
    };
    timed(definition_at_name, "textDocument/definition", position);
    json with_context = position;
    with_context["context"] = {{"includeDeclaration", false}};
    const json found = timed(references, "textDocument/references", with_context);
    with_context["context"]["includeDeclaration"] = true;
    timed(references_with, "textDocument/references", with_context);
    timed(document, "textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}});
    const std::string name = symbol["name"];
    timed(workspace, "workspace/symbol", {{"query", name.substr(0, 3) + "*"}});
    client.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
    client.diagnostics_for(uri);
    if (found.is_array() && !found.empty()) {
      const json& use = found[found.size() / 2];
      const std::string use_uri = use["uri"];
      const std::optional<std::string> use_path = kevo::lsp::uri_to_path(use_uri);
      if (!use_path) continue;
      client.notify("textDocument/didOpen", {{"textDocument", {{"uri", use_uri}, {"languageId", "c"}, {"version", 1},
                                                               {"text", read_text(*use_path)}}}});
      client.diagnostics_for(use_uri);
      const json at_use = {{"textDocument", {{"uri", use_uri}}}, {"position", use["range"]["start"]}};
      timed(definition_at_use, "textDocument/definition", at_use);
      timed(hover, "textDocument/hover", at_use);
      timed(highlight, "textDocument/documentHighlight", at_use);
      const json items = timed(prepare_calls, "textDocument/prepareCallHierarchy", at_use);
      if (items.is_array() && !items.empty()) {
        timed(incoming_calls, "callHierarchy/incomingCalls", {{"item", items[0]}});
        timed(outgoing_calls, "callHierarchy/outgoingCalls", {{"item", items[0]}});
      }
      client.notify("textDocument/didClose", {{"textDocument", {{"uri", use_uri}}}});
      client.diagnostics_for(use_uri);
    }
  }

  const long peak_kib = client.peak_kib();
  client.request("shutdown", nullptr);
  client.notify("exit", nullptr);
  const int status = client.finish();
  std::uintmax_t table_bytes = 0;
  for (const std::string& path : kevo::lsp::Index::table_paths(base)) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error) table_bytes += size;
  }
  std::printf("kevo-lsp on %s: tables of %.1f MiB, %zu symbols to pick from, %zu targets\n", base.c_str(),
              static_cast<double>(table_bytes) / (1024.0 * 1024.0), symbols.size(), definition_at_name.ms.size());
  std::printf("  start-up to the answer of initialize (tables read, maps built): %.1f ms\n", startup_ms);
  std::printf("  start-up to the first definition answer (a file opened):        %.1f ms\n", first_definition_ms);
  std::printf("  peak resident memory of that fresh server: %.1f MiB\n", static_cast<double>(startup_peak_kib) / 1024.0);
  definition_at_name.print("definition at a declaration");
  definition_at_use.print("definition at a use");
  references.print("references");
  references_with.print("references with declarations");
  document.print("documentSymbol");
  workspace.print("workspace/symbol, 3 letters and *");
  hover.print("hover at a use");
  highlight.print("documentHighlight at a use");
  prepare_calls.print("prepareCallHierarchy at a use");
  incoming_calls.print("callHierarchy/incomingCalls");
  outgoing_calls.print("callHierarchy/outgoingCalls");
  std::printf("  peak resident memory of the server after all requests: %.1f MiB\n", static_cast<double>(peak_kib) / 1024.0);
  std::printf("  exit status %d\n", status);
  return status == 0 ? 0 : 1;
}
