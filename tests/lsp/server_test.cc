// The server in process, on small fixture databases: the session's rules,
// the answers, and every kind of bad input.
#include "lsp/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lsp/text.h"
#include "test_util.h"

namespace kevo::lsp {
namespace {

using json = nlohmann::json;
using kevo::test::DatabaseSpec;
using kevo::test::TempDir;

// Records the commands it is asked to start; "ends" them when told.
class FakeUpdater : public Updater {
 public:
  bool start(const std::vector<std::string>& argv, std::string&) override {
    started.push_back(argv);
    busy = true;
    return true;
  }
  bool running() override { return busy; }
  int last_status() const override { return status; }
  std::string take_output() override { return std::exchange(output, {}); }

  std::vector<std::vector<std::string>> started;
  bool busy = false;
  int status = 0;
  std::string output;  ///< what the "program" wrote since the server last read
};

const char* const SOURCE =
    "int shared;\n"
    "int use(void) {\n"
    "  return shared + shared;\n"
    "}\n";

class LspServer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::canonical(dir.path()).string();
    source = kevo::test::make_source(dir, "a.c", SOURCE);
    write_tables(source.fresh);
  }

  // CF 1 a.c; CD 1 its file scope, 2 shared, 3 use; CS 1 shared, 2 use; CE
  // two reads of shared on line 3, inside use. a.c in `folder` when given.
  void write_tables(const kevo::test::FileStamp& stamp, const std::string& folder = "") {
    DatabaseSpec tables;
    tables.cf = {kevo::test::record_of(source, stamp, folder)};
    tables.cd = {{"1", "1", "4", "1", "0"}, {"1", "1", "1", "10", "1"}, {"1", "2", "3", "8", "0"}};
    tables.cs = {{"shared", "0", "1", "2", "1", "1", "129", "0"}, {"use", "0", "2", "3", "1", "2", "65", "0"}};
    tables.ce = {{"E", "3", "1", "1", "3", "1", "0"}, {"E", "3", "1", "1", "3", "1", "0"}};
    tables.cn = {{"shared"}, {"use"}};
    kevo::test::write_database(root, tables);
  }

  void start(std::optional<std::string> kevobase = std::nullopt) {
    auto fake = std::make_unique<FakeUpdater>();
    updater = fake.get();
    ServerSetting setting;
    setting.kevobase = kevobase;
    setting.zul_program = "/opt/zul";
    server = std::make_unique<Server>([this](const std::string& body) { sent.push_back(json::parse(body)); },
                                      setting, std::move(fake));
  }

  json send(const json& message) {
    sent.clear();
    server->handle(message.dump());
    return sent.empty() ? json() : sent.back();
  }
  // The answer to the request (other messages sent meanwhile stay in `sent`).
  json request(const std::string& method, const json& params) {
    send({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}});
    for (const json& message : sent) {
      if (message.contains("id") && message["id"] == id) return message;
    }
    return nullptr;
  }
  void notify(const std::string& method, const json& params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }
  json initialize(const json& options = json::object()) {
    start();
    return request("initialize", {{"rootUri", path_to_uri(root)}, {"capabilities", json::object()},
                                  {"initializationOptions", options}});
  }
  std::string uri() const { return path_to_uri(root + "/a.c"); }
  void open() {
    notify("textDocument/didOpen",
           {{"textDocument", {{"uri", uri()}, {"languageId", "c"}, {"version", 1}, {"text", SOURCE}}}});
  }
  json at(const std::string& method, std::int64_t line, std::int64_t character, json extra = json::object()) {
    extra["textDocument"] = {{"uri", uri()}};
    extra["position"] = {{"line", line}, {"character", character}};
    return request(method, extra);
  }
  // The diagnostics last published for a.c, or null.
  json diagnostics() const {
    for (auto m = sent.rbegin(); m != sent.rend(); ++m) {
      if ((*m)["method"] == "textDocument/publishDiagnostics") return (*m)["params"]["diagnostics"];
    }
    return nullptr;
  }

  TempDir dir;
  std::string root;
  kevo::test::Source source;
  std::unique_ptr<Server> server;
  FakeUpdater* updater = nullptr;
  std::vector<json> sent;
  int id = 0;
};

json log_message(const std::string& text) {
  return {{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", 3}, {"message", text}}}};
}

json range(int line, int start, int end) {
  return {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}};
}

// The same answers from the tables in the specified schema and in the wide one.
TEST_F(LspServer, DefinitionAndReferencesOnTheFixture) {
  for (const auto layout : {kevo::test::TableLayout::AS_WRITTEN, kevo::test::TableLayout::WIDE}) {
    SCOPED_TRACE(layout == kevo::test::TableLayout::WIDE ? "wide tables" : "as written");
    const auto saved = kevo::test::rewrite_tables(root, layout);
    ASSERT_EQ(saved.size(), layout == kevo::test::TableLayout::WIDE ? 4u : 0u);
    ASSERT_TRUE(initialize().contains("result"));
    open();
    const json definition = at("textDocument/definition", 2, 19);  // the second "shared" on line 3
    ASSERT_EQ(definition["result"].size(), 1u) << definition;
    EXPECT_EQ(definition["result"][0]["uri"], uri());
    EXPECT_EQ(definition["result"][0]["range"], range(0, 4, 10));

    const json without = at("textDocument/references", 0, 6, {{"context", {{"includeDeclaration", false}}}});
    ASSERT_EQ(without["result"].size(), 2u) << without;
    EXPECT_EQ(without["result"][0]["range"], range(2, 9, 15));
    EXPECT_EQ(without["result"][1]["range"], range(2, 18, 24));
    const json with = at("textDocument/references", 0, 6, {{"context", {{"includeDeclaration", true}}}});
    ASSERT_EQ(with["result"].size(), 3u) << with;
    EXPECT_EQ(with["result"][0]["range"], range(0, 4, 10));
    kevo::test::restore_tables(saved);
  }
}

TEST_F(LspServer, BlanksAndNonAsciiInPathsAndUtf16Columns) {
  // A folder with a blank and an umlaut, a line with characters of two and
  // four UTF-8 bytes (one and two UTF-16 units) before the name.
  const std::string folder = root + "/my dir \xC3\xBC";
  const std::string text = "/* \xC3\xA9\xF0\x9F\x98\x80 */ int shared;\nint use(void) { return shared; }\n";
  dir.write("my dir \xC3\xBC/b.c", text);
  DatabaseSpec tables;
  tables.cf = {kevo::test::file_record("b.c", folder + "/")};
  tables.cd = {{"1", "1", "2", "1", "0"}, {"1", "1", "1", "10", "1"}, {"1", "2", "1", "8", "0"}};
  tables.cs = {{"shared", "0", "1", "2", "1", "1", "129", "0"}, {"use", "0", "2", "3", "1", "2", "65", "0"}};
  tables.ce = {{"E", "3", "1", "1", "2", "1", "0"}};
  tables.cn = {{"shared"}, {"use"}};
  kevo::test::write_database(root, tables);
  initialize();
  const std::string b_uri = path_to_uri(folder + "/b.c");
  EXPECT_EQ(b_uri, "file://" + root + "/my%20dir%20%C3%BC/b.c");
  notify("textDocument/didOpen", {{"textDocument", {{"uri", b_uri}, {"languageId", "c"}, {"version", 1}, {"text", text}}}});
  const json answer = request("textDocument/definition",
                              {{"textDocument", {{"uri", b_uri}}}, {"position", {{"line", 1}, {"character", 25}}}});
  ASSERT_EQ(answer["result"].size(), 1u) << answer;
  EXPECT_EQ(answer["result"][0]["uri"], b_uri);
  // "/* " 3, U+00E9 1, U+1F600 2, " */ int " 8: the name starts at unit 14.
  EXPECT_EQ(answer["result"][0]["range"], range(0, 14, 20));
  // Asked at that UTF-16 column, the name is found again.
  const json back = request("textDocument/references", {{"textDocument", {{"uri", b_uri}}},
                                                        {"position", {{"line", 0}, {"character", 15}}},
                                                        {"context", {{"includeDeclaration", false}}}});
  ASSERT_EQ(back["result"].size(), 1u) << back;
  EXPECT_EQ(back["result"][0]["range"], range(1, 23, 29));
}

TEST_F(LspServer, SessionRules) {
  start();
  // Before initialize: requests are refused, notifications dropped.
  EXPECT_EQ(request("workspace/symbol", {{"query", ""}})["error"]["code"], -32002);
  notify("textDocument/didOpen", {{"textDocument", {{"uri", uri()}, {"text", SOURCE}}}});
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(request("initialize", {{"rootUri", path_to_uri(root)}})["result"].contains("capabilities"));
  EXPECT_EQ(request("initialize", json::object())["error"]["code"], -32600);
  const json unknown = request("textDocument/formatting", json::object());
  EXPECT_EQ(unknown["error"]["code"], -32601);
  EXPECT_EQ(unknown["id"], id);
  notify("workspace/didChangeConfiguration", json::object());  // unknown notification: ignored
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(request("shutdown", nullptr)["result"].is_null());
  EXPECT_EQ(request("workspace/symbol", {{"query", ""}})["error"]["code"], -32600);
  EXPECT_FALSE(server->finished());
  notify("exit", nullptr);
  EXPECT_TRUE(server->finished());
  EXPECT_EQ(server->exit_status(), 0);

  start();
  notify("exit", nullptr);  // without shutdown
  EXPECT_TRUE(server->finished());
  EXPECT_EQ(server->exit_status(), 1);
}

TEST_F(LspServer, MalformedMessagesGetErrors) {
  initialize();
  const struct {
    std::string body;
    int code;
  } cases[] = {
      {"{\"jsonrpc\":\"2.0\",\"id\":1,", -32700},
      {"\xFF\xFE", -32700},
      {"[1,2]", -32600},
      {"42", -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":[1],\"method\":\"shutdown\"}", -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":7}", -32600},
      {std::string(200000, '[') + std::string(200000, ']'), -32600},
  };
  for (const auto& c : cases) {
    sent.clear();
    server->handle(c.body);
    ASSERT_EQ(sent.size(), 1u) << c.body.substr(0, 40);
    EXPECT_EQ(sent[0]["error"]["code"], c.code) << c.body.substr(0, 40);
    EXPECT_TRUE(sent[0]["id"].is_null() || sent[0]["id"] == 7);
  }
  // Parameters of the wrong shape are the request's own error.
  EXPECT_EQ(request("textDocument/definition", {{"textDocument", {{"uri", uri()}}}, {"position", {{"line", "x"}}}})
                ["error"]["code"],
            -32602);
  EXPECT_EQ(request("textDocument/definition", nullptr)["error"]["code"], -32602);
  EXPECT_EQ(request("workspace/symbol", {{"query", 5}})["error"]["code"], -32602);
  EXPECT_EQ(request("textDocument/definition",
                    {{"textDocument", {{"uri", "https://x/a.c"}}}, {"position", {{"line", 0}, {"character", 0}}}})
                ["error"]["code"],
            -32602);
  // A response from the client to a request the server never sent: ignored.
  sent.clear();
  server->handle("{\"jsonrpc\":\"2.0\",\"id\":99,\"result\":null}");
  EXPECT_TRUE(sent.empty());
}

TEST_F(LspServer, PositionsPastTheEndFindNothing) {
  initialize();
  open();
  EXPECT_TRUE(at("textDocument/definition", 500, 0)["result"].is_null());
  EXPECT_TRUE(at("textDocument/definition", 0, 100000)["result"].is_null());  // behind ';'
  EXPECT_TRUE(at("textDocument/definition", 4, 0)["result"].is_null());       // the empty last line
  EXPECT_EQ(at("textDocument/references", 1, 4000000000)["result"], json::array());
  EXPECT_EQ(at("textDocument/references", 1, 1ll << 40)["result"], json::array());
  EXPECT_EQ(at("textDocument/references", -1, 0)["error"]["code"], -32602);
}

TEST_F(LspServer, MissingOrDamagedTablesAreReportedNotFatal) {
  std::filesystem::remove(root + "/ZULCE.DBF");
  const json init = initialize();
  EXPECT_TRUE(init.contains("result"));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()["method"], "window/showMessage");
  EXPECT_NE(sent.back()["params"]["message"].get<std::string>().find(root + "/ZULCE.DBF"), std::string::npos);
  open();
  const json answer = at("textDocument/definition", 2, 10);
  EXPECT_EQ(answer["error"]["code"], -32803);
  EXPECT_NE(answer["error"]["message"].get<std::string>().find("ZULCE.DBF"), std::string::npos);

  // A table with another layout is refused the same way, by name.
  kevo::test::write_database(root, {});
  const std::string cs = kevo::test::read_file(root + "/ZULCS.DBF");
  dir.write("ZULCS.DBF", cs.substr(0, 40));
  const json again = request("workspace/symbol", {{"query", ""}});
  EXPECT_EQ(again["error"]["code"], -32803);
  EXPECT_NE(again["error"]["message"].get<std::string>().find("ZULCS.DBF"), std::string::npos);
}

TEST_F(LspServer, RecordNumbersPointingNowhereAreSkipped) {
  DatabaseSpec tables;
  tables.cf = {kevo::test::record_of(source, source.fresh)};
  tables.cd = {{"1", "1", "4", "1", "0"}, {"77", "1", "1", "99", "1"}};
  tables.cs = {{"shared", "500", "400", "300", "1", "1", "129", "0"}, {"use", "0", "2", "3", "9", "2", "65", "0"}};
  tables.ce = {{"E", "999", "1", "1", "3", "1", "0"}, {"E", "3", "1", "888", "3", "1", "0"}, {"X", "3", "1", "1", "3", "1", "0"}};
  kevo::test::write_database(root, tables);
  initialize();
  open();
  const json definition = at("textDocument/definition", 2, 10);
  ASSERT_TRUE(definition.contains("result")) << definition;
  EXPECT_EQ(definition["result"][0]["range"], range(0, 4, 10));
  EXPECT_TRUE(at("textDocument/references", 0, 6)["result"].is_array());
  EXPECT_TRUE(request("workspace/symbol", {{"query", ""}})["result"].is_array());
  EXPECT_TRUE(request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri()}}}})["result"].is_array());
}

TEST_F(LspServer, StaleFileIsWarnedAndTheUpdateClearsTheWarning) {
  write_tables(source.stale);
  initialize({{"updateOnSave", true}});
  open();
  json warnings = diagnostics();
  ASSERT_EQ(warnings.size(), 1u) << warnings;
  EXPECT_EQ(warnings[0]["message"], "index is older than this file: run zul");
  EXPECT_EQ(warnings[0]["severity"], 2);

  notify("textDocument/didSave", {{"textDocument", {{"uri", uri()}}}});
  EXPECT_EQ(diagnostics().size(), 1u);
  ASSERT_EQ(updater->started.size(), 1u);
  EXPECT_EQ(updater->started[0], (std::vector<std::string>{"/opt/zul", "-f", root + "/", root}));
  // A second save while the update runs waits for it.
  notify("textDocument/didSave", {{"textDocument", {{"uri", uri()}}}});
  EXPECT_EQ(updater->started.size(), 1u);

  // The "update" writes fresh tables and ends. Its lines reach the client's
  // log as information, a line at a time, the last one when it ends.
  write_tables(source.fresh);
  sent.clear();
  updater->output = "zul: indexing\nzul: 1 transl";
  server->tick();
  EXPECT_EQ(sent, (std::vector<json>{log_message("zul: indexing")}));  // still running
  sent.clear();
  updater->output = "ation unit\r\nzul: written";
  updater->busy = false;
  server->tick();
  EXPECT_EQ(sent.at(0), log_message("zul: 1 translation unit"));
  EXPECT_EQ(sent.at(1), log_message("zul: written"));
  EXPECT_EQ(diagnostics(), json::array());
  EXPECT_EQ(updater->started.size(), 2u);  // the waiting save's turn

  // An update that fails is shown with its last line.
  sent.clear();
  updater->output = "zul: cannot write the tables\n";
  updater->status = 2;
  updater->busy = false;
  server->tick();
  EXPECT_EQ(sent.at(0), log_message("zul: cannot write the tables"));
  EXPECT_EQ(sent.at(1)["method"], "window/showMessage");
  EXPECT_EQ(sent.at(1)["params"]["message"], "kevo-lsp: zul ended with status 2: zul: cannot write the tables");
}

// The update indexes the tree the tables were written for: the ROOT named by
// the record of the run beside them when it holds the tree's files, else the
// folder of the tree's files; a system header the tables list has no say.
TEST_F(LspServer, UpdateIndexesTheTreeTheTablesWereWrittenFor) {
  DatabaseSpec tables;
  tables.cf = {kevo::test::record_of(source, source.fresh),
               {"stdio.h", "/usr/include/", "", "0", "0", "0", "0", "0", "0", "0", "4"}};
  tables.cd = {{"1", "1", "4", "1", "0"}};
  kevo::test::write_database(root, tables);
  const std::string parent = std::filesystem::path(root).parent_path().string();
  const auto update_root = [&](const std::optional<std::string>& record_root) {
    std::filesystem::remove(root + "/ZULRECORD.DAT");
    if (record_root) {
      // The head of zul's record: its name, the version, the context (ROOT, then the -x patterns).
      const std::string context = *record_root + "\n*/tests/*";
      std::ofstream(root + "/ZULRECORD.DAT", std::ios::binary)
          << "zul unit record\n" << '\x06' << static_cast<char>(context.size()) << context;
    }
    initialize({{"updateOnSave", true}});
    open();
    notify("textDocument/didSave", {{"textDocument", {{"uri", uri()}}}});
    return updater->started.empty() ? std::string("(none)") : updater->started[0].back();
  };
  EXPECT_EQ(update_root(std::nullopt), root);
  EXPECT_EQ(update_root(parent), parent);
  EXPECT_EQ(update_root("/elsewhere"), root);  // a record that does not hold the tree's files
  EXPECT_EQ(update_root("relative"), root);
}

// A folder whose name holds a backslash: the file is found, read and named
// by its own path (kevo prints the backslash as a separator).
TEST_F(LspServer, FileInAFolderWithABackslashIsReadByItsOwnPath) {
  const std::string folder = root + "/we\\ird";
  const kevo::test::FileStamp stamp = kevo::test::stamp_of(dir.write("we\\ird/a.c", SOURCE));
  write_tables(stamp, folder + "/");
  initialize();
  const std::string file_uri = path_to_uri(folder + "/a.c");
  const json document = {{"uri", file_uri}};
  notify("textDocument/didOpen",
         {{"textDocument", {{"uri", file_uri}, {"languageId", "c"}, {"version", 1}, {"text", SOURCE}}}});
  EXPECT_EQ(diagnostics(), json::array());  // fresh: the file's own size and time were compared
  const json position = {{"line", 2}, {"character", 10}};
  const json definition = request("textDocument/definition", {{"textDocument", document}, {"position", position}});
  ASSERT_EQ(definition["result"].size(), 1u) << definition;
  EXPECT_EQ(definition["result"][0]["uri"], file_uri);
  EXPECT_EQ(definition["result"][0]["range"], range(0, 4, 10));  // placed within the line it read
  const json hover = request("textDocument/hover", {{"textDocument", document}, {"position", position}});
  const std::string text = hover["result"]["contents"]["value"];
  EXPECT_NE(text.find("int shared;"), std::string::npos) << text;
  EXPECT_NE(text.find("defined at " + root + "/we/ird/a.c:1"), std::string::npos) << text;
}

TEST_F(LspServer, UpdateCommandFromTheOptions) {
  initialize({{"updateOnSave", true}, {"updateCommand", {"/usr/bin/zul", "-f", "/db/x", "/src"}}});
  open();
  notify("textDocument/didSave", {{"textDocument", {{"uri", uri()}}}});
  ASSERT_EQ(updater->started.size(), 1u);
  EXPECT_EQ(updater->started[0], (std::vector<std::string>{"/usr/bin/zul", "-f", "/db/x", "/src"}));
}

TEST_F(LspServer, DatabaseOptionBeatsKevobaseWhichBeatsTheRoot) {
  // The workspace root holds no tables; the option or KEVOBASE names the folder that does.
  kevo::test::TempDir elsewhere;
  const std::string workspace = std::filesystem::canonical(elsewhere.path()).string();
  const auto symbols = [&](std::optional<std::string> kevobase, json options) {
    start(kevobase);
    request("initialize", {{"rootUri", path_to_uri(workspace)}, {"initializationOptions", options}});
    return request("workspace/symbol", {{"query", "sh*"}});
  };
  EXPECT_EQ(symbols(workspace + "/", {{"database", root + "/"}})["result"].size(), 1u);
  EXPECT_EQ(symbols(root + "/", json::object())["result"].size(), 1u);
  EXPECT_EQ(symbols(std::nullopt, json::object())["error"]["code"], -32803);
  EXPECT_EQ(symbols(std::nullopt, {{"database", root + "/ZUL"}})["result"].size(), 1u);
}

}  // namespace
}  // namespace kevo::lsp
