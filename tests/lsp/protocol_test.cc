// kevo-lsp as an editor meets it: the real program over pipes, real
// protocol messages, on the sample sources indexed by zul.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "lsp/text.h"
#include "lsp_client.h"
#include "test_util.h"

namespace kevo::lsp::test {
namespace {

namespace fs = std::filesystem;
using kevo::test::TempDir;

class LspProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(KEVO_SAMPLES, fs::path(dir.path()) / "samples", fs::copy_options::recursive);
    samples = fs::canonical(fs::path(dir.path()) / "samples").string();
    database = dir.path() + "/db/";
    fs::create_directory(database);
    index();
  }

  void index() {
    const auto result = kevo::test::run_program(ZUL_BINARY, samples, {"-f", database, samples});
    ASSERT_EQ(result.status, 0) << result.err;
  }

  // Starts the server and initializes it with the sample tree as workspace.
  LspClient& start(json options = json::object()) {
    if (!options.contains("database")) options["database"] = database;
    client = std::make_unique<LspClient>(KEVO_LSP_BINARY);
    const json init = client->request("initialize", {{"processId", nullptr},
                                                     {"rootUri", path_to_uri(samples)},
                                                     {"capabilities", json::object()},
                                                     {"initializationOptions", options}});
    EXPECT_TRUE(init["result"]["capabilities"]["definitionProvider"].get<bool>()) << init;
    client->notify("initialized", json::object());
    return *client;
  }

  std::string path(const std::string& file) const { return samples + "/" + file; }
  std::string uri(const std::string& file) const { return path_to_uri(path(file)); }

  void open(const std::string& file) {
    client->notify("textDocument/didOpen", {{"textDocument", {{"uri", uri(file)}, {"languageId", "c"}, {"version", 1},
                                                              {"text", kevo::test::read_file(path(file))}}}});
  }

  // The k-th whole-word `word` on 1-based `line` of a sample file, as a
  // protocol location.
  json location(const std::string& file, int line, const std::string& word, std::size_t k = 0) const {
    const std::string text = kevo::test::read_file(path(file));
    const std::string_view content = line_at(text, static_cast<std::uint32_t>(line - 1)).value();
    const std::vector<std::size_t> at = word_offsets(content, word);
    EXPECT_LT(k, at.size()) << file << ":" << line << " " << word;
    const std::uint32_t start = byte_to_utf16(content, at.at(k));
    const std::uint32_t end = byte_to_utf16(content, at.at(k) + word.size());
    return {{"uri", uri(file)},
            {"range", {{"start", {{"line", line - 1}, {"character", start}}}, {"end", {{"line", line - 1}, {"character", end}}}}}};
  }

  json ask(const std::string& method, const std::string& file, int line, const std::string& word, std::size_t k = 0,
           json extra = json::object()) {
    const json place = location(file, line, word, k);
    extra["textDocument"] = {{"uri", place["uri"]}};
    extra["position"] = place["range"]["start"];
    extra["position"]["character"] = extra["position"]["character"].get<int>() + 1;  // inside the name
    const json answer = client->request(method, extra);
    EXPECT_TRUE(answer.contains("result")) << answer;
    return answer["result"];
  }

  TempDir dir;
  std::string samples;
  std::string database;
  std::unique_ptr<LspClient> client;
};

TEST_F(LspProtocol, Definitions) {
  start();
  open("c/main.c");
  const struct {
    std::string file;
    int line;
    std::string word;
    std::size_t k;
    json expected;
  } cases[] = {
      {"c/main.c", 18, "area", 0, location("c/shapes.c", 7, "area")},
      {"c/main.c", 14, "count", 0, location("c/main.c", 7, "count")},      // the member of struct tally
      {"c/shapes.c", 12, "count", 0, location("c/shapes.c", 4, "count")},  // the file's static count
      {"c/main.c", 12, "rect", 0, location("c/shapes.h", 15, "rect")},
      {"c/shapes.c", 5, "MAX_SHAPES", 0, location("c/shapes.h", 5, "MAX_SHAPES")},
      {"cpp/app.cc", 10, "length", 0, location("cpp/geometry.cc", 9, "length")},   // a.length(): Vector's
      {"cpp/app.cc", 10, "length", 1, location("cpp/geometry.cc", 13, "length")},  // s.length(): Segment's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask("textDocument/definition", c.file, c.line, c.word, c.k), json::array({c.expected}))
        << c.file << ":" << c.line << " " << c.word;
  }
}

TEST_F(LspProtocol, References) {
  start();
  const json with = {{"context", {{"includeDeclaration", true}}}};
  const json without = {{"context", {{"includeDeclaration", false}}}};
  EXPECT_EQ(ask("textDocument/references", "c/shapes.h", 29, "area", 0, without),
            json::array({location("c/main.c", 18, "area")}));
  EXPECT_EQ(ask("textDocument/references", "c/shapes.h", 29, "area", 0, with),
            json::array({location("c/main.c", 18, "area"), location("c/shapes.c", 7, "area"),
                         location("c/shapes.h", 29, "area")}));
  // zul keeps one reference per line and entity: `count = count + 1` is one
  // place, at the first occurrence of the name on the line.
  EXPECT_EQ(ask("textDocument/references", "c/shapes.c", 4, "count", 0, without),
            json::array({location("c/shapes.c", 12, "count"), location("c/shapes.c", 16, "count"),
                         location("c/shapes.c", 17, "count"), location("c/shapes.c", 18, "count", 0)}));
}

// The call hierarchy from the enclosing scope of each call (CE.ID_D) and
// the call access; a function of the C library (printf) at its header's
// declaration.
TEST_F(LspProtocol, CallHierarchy) {
  start();
  const json area = ask("textDocument/prepareCallHierarchy", "c/main.c", 18, "area");
  ASSERT_EQ(area.size(), 1u) << area;
  EXPECT_EQ(area[0]["name"], "area");
  EXPECT_EQ(area[0]["kind"], 12);
  EXPECT_EQ(area[0]["uri"], uri("c/shapes.c"));
  EXPECT_EQ(area[0]["selectionRange"], location("c/shapes.c", 7, "area")["range"]);
  EXPECT_EQ(area[0]["range"]["start"], (json{{"line", 6}, {"character", 0}}));
  EXPECT_EQ(area[0]["range"]["end"], (json{{"line", 8}, {"character", 1}}));

  const json incoming = client->request("callHierarchy/incomingCalls", {{"item", area[0]}})["result"];
  ASSERT_EQ(incoming.size(), 1u) << incoming;
  EXPECT_EQ(incoming[0]["from"]["name"], "main");
  EXPECT_EQ(incoming[0]["from"]["selectionRange"], location("c/main.c", 11, "main")["range"]);
  EXPECT_EQ(incoming[0]["fromRanges"], json::array({location("c/main.c", 18, "area")["range"]}));

  const json main = ask("textDocument/prepareCallHierarchy", "c/main.c", 11, "main");
  ASSERT_EQ(main.size(), 1u) << main;
  const json outgoing = client->request("callHierarchy/outgoingCalls", {{"item", main[0]}})["result"];
  std::vector<std::pair<std::string, json>> calls;
  for (const json& call : outgoing) calls.emplace_back(call["to"]["name"], call["fromRanges"]);
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, json>>{
                       {"add_shape", json::array({location("c/main.c", 16, "add_shape")["range"]})},
                       {"shape_count", json::array({location("c/main.c", 17, "shape_count")["range"]})},
                       {"printf", json::array({location("c/main.c", 18, "printf")["range"]})},
                       {"area", json::array({location("c/main.c", 18, "area")["range"]})}}));
  EXPECT_EQ(outgoing[2]["to"]["uri"], "file:///usr/include/stdio.h")
      << outgoing;
  // The callee's item leads on: area calls nothing, main is called by nothing.
  EXPECT_EQ(client->request("callHierarchy/outgoingCalls", {{"item", outgoing[2]["to"]}})["result"], json::array());
  EXPECT_EQ(client->request("callHierarchy/incomingCalls", {{"item", main[0]}})["result"], json::array());
  // A C++ method and its caller.
  const json length = ask("textDocument/prepareCallHierarchy", "cpp/app.cc", 10, "length", 1);
  ASSERT_EQ(length.size(), 1u) << length;
  EXPECT_EQ(length[0]["detail"], "geo::Segment::length");
  EXPECT_EQ(client->request("callHierarchy/incomingCalls", {{"item", length[0]}})["result"][0]["fromRanges"],
            json::array({location("cpp/app.cc", 10, "length", 1)["range"]}));
  // No hierarchy for a variable.
  EXPECT_EQ(ask("textDocument/prepareCallHierarchy", "c/shapes.c", 4, "count"), nullptr);

  // An item made before zul rewrote the tables is found again by its place.
  index();
  EXPECT_EQ(client->request("callHierarchy/incomingCalls", {{"item", area[0]}})["result"], incoming);
  json moved = area[0];
  moved["data"]["definition"] = 1;
  EXPECT_EQ(client->request("callHierarchy/incomingCalls", {{"item", moved}})["result"], incoming);
}

TEST_F(LspProtocol, DocumentHighlightAndHover) {
  start();
  open("c/shapes.c");
  // The file's static count: declared on line 4, read on 12, 16 and 17,
  // written on 18 (one reference per line, so both places there are a write).
  const json highlights = ask("textDocument/documentHighlight", "c/shapes.c", 12, "count");
  std::vector<std::pair<json, int>> found;
  for (const json& h : highlights) found.emplace_back(h["range"], h["kind"].get<int>());
  const auto at = [this](int line, std::size_t k = 0) { return location("c/shapes.c", line, "count", k)["range"]; };
  EXPECT_EQ(found, (std::vector<std::pair<json, int>>{
                       {at(4), 1}, {at(12), 2}, {at(16), 2}, {at(17), 2}, {at(18, 0), 3}, {at(18, 1), 3}}))
      << highlights;
  // Two methods of one name on one line: only the one asked for.
  EXPECT_EQ(ask("textDocument/documentHighlight", "cpp/app.cc", 10, "length", 1),
            json::array({{{"range", location("cpp/app.cc", 10, "length", 1)["range"]}, {"kind", 1}}}));

  const json hover = ask("textDocument/hover", "c/main.c", 18, "area");
  EXPECT_EQ(hover["contents"]["kind"], "markdown");
  EXPECT_EQ(hover["contents"]["value"],
            "function `area`\n\n```c\nint area(const struct rect *r) {\n```\n\ndefined at " + path("c/shapes.c") + ":7");
  const json member = ask("textDocument/hover", "cpp/app.cc", 10, "length", 1);
  EXPECT_NE(member["contents"]["value"].get<std::string>().find("method `geo::Segment::length`"), std::string::npos)
      << member;
  EXPECT_EQ(ask("textDocument/hover", "c/main.c", 19, "return"), nullptr);
}

TEST_F(LspProtocol, ImplementationAndTypeHierarchy) {
  std::ofstream(path("cpp/hier.cc")) << "struct Base { virtual void run(); };\n"        // 1
                                        "struct Mid : Base { void run() override; };\n"   // 2
                                        "struct Leaf : Mid { void run() override {} };\n" // 3
                                        "void Mid::run() {}\n";                           // 4
  index();
  start();
  EXPECT_EQ(ask("textDocument/implementation", "cpp/hier.cc", 1, "run"),
            json::array({location("cpp/hier.cc", 3, "run"), location("cpp/hier.cc", 4, "run")}));
  EXPECT_EQ(ask("textDocument/implementation", "cpp/hier.cc", 1, "Base"),
            json::array({location("cpp/hier.cc", 2, "Mid"), location("cpp/hier.cc", 3, "Leaf")}));
  const json prepared = ask("textDocument/prepareTypeHierarchy", "cpp/hier.cc", 2, "Mid");
  ASSERT_EQ(prepared.size(), 1u) << prepared;
  EXPECT_EQ(prepared[0]["name"], "Mid");
  EXPECT_EQ(prepared[0]["range"], location("cpp/hier.cc", 2, "Mid")["range"]);
  const auto step = [&](const std::string& method) {
    const json answer = client->request(method, {{"item", prepared[0]}});
    EXPECT_TRUE(answer.contains("result")) << answer;
    std::vector<std::pair<std::string, json>> items;
    for (const json& item : answer["result"]) items.emplace_back(item["name"], item["range"]);
    return items;
  };
  using Items = std::vector<std::pair<std::string, json>>;
  EXPECT_EQ(step("typeHierarchy/supertypes"), (Items{{"Base", location("cpp/hier.cc", 1, "Base")["range"]}}));
  EXPECT_EQ(step("typeHierarchy/subtypes"), (Items{{"Leaf", location("cpp/hier.cc", 3, "Leaf")["range"]}}));
  // A function is no type.
  EXPECT_TRUE(ask("textDocument/prepareTypeHierarchy", "cpp/hier.cc", 4, "run").is_null());
}

TEST_F(LspProtocol, WorkspaceAndDocumentSymbols) {
  start();
  const auto names = [this](const std::string& query) {
    std::multiset<std::string> found;
    const json answer = client->request("workspace/symbol", {{"query", query}});
    for (const json& symbol : answer["result"]) found.insert(symbol["name"].get<std::string>());
    return found;
  };
  // kevo --symbols's patterns: a plain name is the name, * and ? match
  // anywhere, "::" qualifies by container.
  EXPECT_EQ(names("sha"), std::multiset<std::string>{});
  EXPECT_EQ(names("shapes"), (std::multiset<std::string>{"shapes"}));
  EXPECT_EQ(names("sha*"), (std::multiset<std::string>{"shape_count", "shapes"}));
  EXPECT_EQ(names(" sha*\t"), (std::multiset<std::string>{"shape_count", "shapes"}));
  EXPECT_EQ(names("*ape*"), (std::multiset<std::string>{"add_shape", "shape_count", "shapes"}));
  EXPECT_EQ(names("*count"), (std::multiset<std::string>{"count", "count", "shape_count"}));
  EXPECT_EQ(names("sh?pes"), (std::multiset<std::string>{"shapes"}));
  EXPECT_EQ(names("rect::*"), (std::multiset<std::string>{"corner", "height", "width"}));
  EXPECT_EQ(names("::corner"), std::multiset<std::string>{});
  EXPECT_EQ(names("nothing_like_it"), std::multiset<std::string>{});

  const json symbols = client->request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri("c/shapes.h")}}}});
  std::map<std::string, json> by_name;
  for (const json& symbol : symbols["result"]) by_name[symbol["name"]] = symbol;
  const struct {
    std::string name;
    int kind;
    int line;
    std::string container;
  } expected[] = {
      {"SHAPES_H", 14, 3, ""}, {"MAX_SHAPES", 14, 5, ""}, {"point", 23, 8, ""},     {"x", 8, 9, "point"},
      {"point_t", 5, 13, ""},  {"rect", 23, 15, ""},      {"corner", 8, 16, "rect"}, {"color", 10, 21, ""},
      {"GREEN", 22, 21, "color"}, {"value", 23, 23, ""},  {"real", 8, 25, "value"}, {"area", 12, 29, ""},
      {"add_shape", 12, 31, ""},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(by_name.count(e.name)) << e.name << " in " << symbols;
    const json& symbol = by_name[e.name];
    EXPECT_EQ(symbol["kind"], e.kind) << e.name;
    EXPECT_EQ(symbol["location"], location("c/shapes.h", e.line, e.name)) << e.name;
    EXPECT_EQ(symbol.value("containerName", ""), e.container) << e.name;
  }
}

TEST_F(LspProtocol, StaleAfterAnEditAndReloadWhenZulRewritesTheTables) {
  start();
  open("c/shapes.c");
  EXPECT_EQ(client->diagnostics_for(uri("c/shapes.c")), json::array());

  // Two lines more at the top: the index is now older than the file.
  const std::string edited = "/* one */\n/* two */\n" + kevo::test::read_file(path("c/shapes.c"));
  client->notify("textDocument/didChange", {{"textDocument", {{"uri", uri("c/shapes.c")}, {"version", 2}}},
                                            {"contentChanges", {{{"text", edited}}}}});
  std::ofstream(path("c/shapes.c"), std::ios::binary) << edited;
  client->notify("textDocument/didSave", {{"textDocument", {{"uri", uri("c/shapes.c")}}}});
  const json warning = client->diagnostics_for(uri("c/shapes.c"));
  ASSERT_EQ(warning.size(), 1u) << warning;
  EXPECT_EQ(warning[0]["message"], "index is older than this file: run zul");
  EXPECT_EQ(warning[0]["severity"], 2);
  // Until zul runs, the lines are the index's.
  EXPECT_EQ(ask("textDocument/definition", "c/main.c", 18, "area")[0]["range"]["start"]["line"], 6);

  // zul writes new tables: the next answer comes from them, and the warning goes.
  index();
  EXPECT_EQ(ask("textDocument/definition", "c/main.c", 18, "area"), json::array({location("c/shapes.c", 9, "area")}));
  EXPECT_EQ(client->diagnostics_for(uri("c/shapes.c")), json::array());
  EXPECT_EQ(ask("textDocument/references", "c/shapes.h", 29, "area", 0, {{"context", {{"includeDeclaration", true}}}})
                .at(1),
            location("c/shapes.c", 9, "area"));
}

TEST_F(LspProtocol, UpdateOnSaveRunsZulInTheBackground) {
  start({{"updateOnSave", true}, {"updateCommand", {ZUL_BINARY, "-f", database, samples}}});
  open("c/shapes.c");
  EXPECT_EQ(client->diagnostics_for(uri("c/shapes.c")), json::array());
  std::ofstream(path("c/shapes.c"), std::ios::app) << "int added_later;\n";
  client->notify("textDocument/didSave", {{"textDocument", {{"uri", uri("c/shapes.c")}}}});
  EXPECT_EQ(client->diagnostics_for(uri("c/shapes.c")).size(), 1u);
  // While zul runs, the server still answers.
  EXPECT_EQ(client->request("workspace/symbol", {{"query", "shape_count"}})["result"].size(), 1u);
  EXPECT_EQ(client->diagnostics_for(uri("c/shapes.c"), milliseconds(60000)), json::array());
  EXPECT_EQ(client->request("workspace/symbol", {{"query", "added_later"}})["result"].size(), 1u);
  // zul's summary is logged as information, not written to the server's
  // standard error (which clients log as errors).
  const json summary = client->wait_for([](const json& m) {
    return m.value("method", "") == "window/logMessage" &&
           m["params"]["message"].get<std::string>().find("translation units") != std::string::npos;
  });
  ASSERT_FALSE(summary.is_null());
  EXPECT_EQ(summary["params"]["type"], 3);
  EXPECT_EQ(client->stderr_text().find("translation units"), std::string::npos) << client->stderr_text();
}

TEST_F(LspProtocol, BadFramesAndBadMessagesOverThePipe) {
  start();
  const json ok = {{"jsonrpc", "2.0"}, {"id", 1000}, {"method", "workspace/symbol"}, {"params", {{"query", "area"}}}};
  const auto answered = [this](int id) {
    return client->wait_for([id](const json& m) { return m.contains("id") && m["id"] == id; }, milliseconds(5000));
  };
  client->send_raw("this is no header\r\n\r\n");
  client->send_raw("Content-Type: x\r\n\r\n{}");
  client->send_raw("Content-Length: 18446744073709551616\r\n\r\n");
  client->send_raw("Content-Length: 5\r\n\r\n{\"jsonrpc\":\"2.0\"}");
  client->send_raw(frame_message("{\"jsonrpc\":\"2.0\",\"id\":1001,\"method\":\"no/such\"}"));
  client->send_raw(frame_message("{\"jsonrpc\":\"2.0\",\"id\":1002,"));
  client->send(ok);
  EXPECT_EQ(answered(1001)["error"]["code"], -32601);
  EXPECT_EQ(answered(1000)["result"].size(), 1u);
  EXPECT_EQ(client->wait_for([](const json& m) { return m.contains("error") && m["id"].is_null(); })["error"]["code"],
            -32700);
  // A length announced too long: the server waits, then answers both messages.
  const std::string body = json{{"jsonrpc", "2.0"}, {"id", 1003}, {"method", "shutdown"}}.dump();
  client->send_raw("Content-Length: " + std::to_string(body.size() + 40) + "\r\n\r\n" + body);
  client->send(json{{"jsonrpc", "2.0"}, {"id", 1004}, {"method", "workspace/symbol"}, {"params", {{"query", "x"}}}});
  EXPECT_TRUE(answered(1003).contains("result"));
  EXPECT_EQ(answered(1004)["error"]["code"], -32600);  // after shutdown
  client->notify("exit", nullptr);
  EXPECT_EQ(client->finish(), 0) << client->stderr_text();
}

TEST_F(LspProtocol, EndsWithStatusOneWithoutShutdownAndNeverHangsOnEndOfInput) {
  start();
  client->send_raw("Content-Length: 100\r\n\r\n{\"par");
  EXPECT_EQ(client->finish(), 1);
}

}  // namespace
}  // namespace kevo::lsp::test
