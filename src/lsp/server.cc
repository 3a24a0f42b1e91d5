/*
 * Answers Language Server Protocol messages from a symbol index that is loaded from disk and
 * updated by an external program. handle() parses one JSON-RPC body and passes it to request() or
 * notification(), and replies leave through the sink. Position requests use entities_at() to turn
 * a cursor into entity record numbers, then range_json() or locations() to turn index records back
 * into editor ranges. The handlers share the open documents, a cache of file texts and the index
 * itself. ensure_index() may replace the index, so a handler calls it, directly or through a
 * helper, before it reads index_. tick() has to be called repeatedly for a started update to be
 * noticed as finished and its tables loaded.
 */
#include "lsp/server.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "dbf/tables.h"
#include "lsp/text.h"
#include "source/locations.h"

namespace kevo::lsp {
namespace {

using json = nlohmann::json;

// JSON-RPC and protocol error codes.
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int INTERNAL_ERROR = -32603;
constexpr int SERVER_NOT_INITIALIZED = -32002;
// Used when a well-formed request cannot be answered, as when the index does not load or a file
// cannot be read.
constexpr int REQUEST_FAILED = -32803;

// Message types of window/showMessage and window/logMessage.
constexpr int MESSAGE_ERROR = 1;
constexpr int MESSAGE_WARNING = 2;
constexpr int MESSAGE_INFO = 3;

// DiagnosticSeverity of the protocol, a separate numbering from the message types above although
// both use 2 for a warning.
constexpr int SEVERITY_WARNING = 2;
constexpr const char* STALE_MESSAGE = "index is older than this file: run zul";

// Files read to place names in their lines are kept up to this many bytes.
constexpr std::size_t FILE_TEXT_BUDGET = 16u << 20;

// SymbolKind of the protocol.
enum SymbolKind : int {
  KIND_FILE = 1, KIND_NAMESPACE = 3, KIND_CLASS = 5, KIND_METHOD = 6, KIND_FIELD = 8, KIND_CONSTRUCTOR = 9,
  KIND_ENUM = 10, KIND_FUNCTION = 12, KIND_VARIABLE = 13, KIND_CONSTANT = 14, KIND_OBJECT = 19,
  KIND_ENUM_MEMBER = 22, KIND_STRUCT = 23,
};

// Thrown anywhere below a handler to stop it with a protocol error. handle() turns it into an
// error response when the message has an id and drops it for a notification, which must not be
// answered.
class RequestError {
 public:
  RequestError(int code, std::string message) : code(code), message(std::move(message)) {}
  int code;
  std::string message;
};

// Binary mode keeps "\r\n" as it is on disk, so byte offsets match the file. An empty file gives
// an empty string, not nullopt: inserting no characters sets the fail bit of the output stream,
// and only the input stream is tested.
std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

// Gives a shared null for a missing name or a value that is not an object, so lookups can be
// chained without a test at each step. The result refers into the object passed in, which must
// outlive it.
const json& member(const json& object, const char* name) {
  static const json none;
  if (!object.is_object()) return none;
  const auto found = object.find(name);
  return found == object.end() ? none : *found;
}

// A missing member arrives here as null and is therefore refused like one of the wrong type.
std::string string_member(const json& object, const char* name) {
  const json& value = member(object, name);
  if (!value.is_string()) throw RequestError(INVALID_PARAMS, std::string("'") + name + "' must be a string");
  return value.get<std::string>();
}

// Negative and fractional numbers are refused, since the JSON library holds them as other number
// types. A value too large for 32 bits is clamped instead of wrapped: 4294967296 becomes
// 4294967295, which lies past the end of a text, where a plain cast would give 0, the first line.
std::uint32_t position_member(const json& position, const char* name) {
  const json& value = member(position, name);
  if (!value.is_number_unsigned()) {
    throw RequestError(INVALID_PARAMS, std::string("position '") + name + "' must be an unsigned integer");
  }
  const std::uint64_t number = value.get<std::uint64_t>();
  return number > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(number);
}

json position_json(std::uint32_t line, std::uint32_t character) {
  return {{"line", line}, {"character", character}};
}

// The constructor flag matters for CD_METHOD alone, so callers may pass it for other kinds without
// harm.
int symbol_kind(std::uint32_t kind, bool constructor) {
  switch (kind) {
    case CD_FILE_SCOPE: return KIND_FILE;
    case CD_STRUCT:
    case CD_UNION: return KIND_STRUCT;
    case CD_CLASS:
    case CD_TYPEDEF:
    case CD_ALIAS: return KIND_CLASS;
    case CD_ENUM: return KIND_ENUM;
    case CD_FUNCTION: return KIND_FUNCTION;
    case CD_METHOD: return constructor ? KIND_CONSTRUCTOR : KIND_METHOD;
    case CD_VARIABLE: return KIND_VARIABLE;
    case CD_FIELD: return KIND_FIELD;
    case CD_ENUMERATOR: return KIND_ENUM_MEMBER;
    case CD_MACRO: return KIND_CONSTANT;
    case CD_NAMESPACE: return KIND_NAMESPACE;
    default: return KIND_OBJECT;
  }
}

// A text's own path, or the one with symbolic links resolved (zul stores
// resolved paths).
std::string resolved(const std::string& path) {
  // With an error_code the call reports a missing file or broken link here instead of throwing,
  // and the path is then returned unchanged.
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical.string();
}

}  // namespace

// Records the byte offset at which each line starts. A lone '\r' ends a line, but in "\r\n" only
// the '\n' does, so "a\r\nb" has starts 0 and 3. A text that ends in a line break has an empty
// last line: "a\n" has starts 0 and 2, and an empty text has the one start 0.
SourceText::SourceText(std::string text) : text_(std::move(text)) {
  starts_.push_back(0);
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n'))) {
      starts_.push_back(i + 1);
    }
  }
}

// Takes a zero-based line number, while the index counts from one, so callers subtract one from
// index lines. The view excludes the line break and points into text_, so it must not be used
// after the document's text is replaced.
std::optional<std::string_view> SourceText::line(std::uint32_t n) const {
  if (n >= starts_.size()) return std::nullopt;
  const std::size_t start = starts_[n];
  std::size_t end = n + 1 < starts_.size() ? starts_[n + 1] : text_.size();
  while (end > start && (text_[end - 1] == '\n' || text_[end - 1] == '\r')) --end;
  return std::string_view(text_).substr(start, end - start);
}

// The updater may be null: start_update() tests it. tick() need not, because update_started_ is
// set only after an updater has started.
Server::Server(Sink sink, ServerSetting setting, std::unique_ptr<Updater> updater)
    : sink_(std::move(sink)), setting_(std::move(setting)), updater_(std::move(updater)) {}

// Names and source text may hold bytes that are not valid UTF-8. The replace handler writes a
// substitute character for them where the default handling would throw, and the other two senders
// use it for the same reason.
void Server::respond(const json& id, json result) {
  sink_(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Server::respond_error(const json& id, int code, const std::string& message) {
  sink_(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}.dump(
      -1, ' ', false, json::error_handler_t::replace));
}

void Server::notify(const std::string& method, json params) {
  sink_(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}.dump(
      -1, ' ', false, json::error_handler_t::replace));
}

void Server::show_message(int type, const std::string& message) {
  notify("window/showMessage", {{"type", type}, {"message", "kevo-lsp: " + message}});
}

// Reports input from which no message could be taken. No id is known then, so the answer carries a
// null id.
void Server::fault(const std::string& cause) { respond_error(nullptr, PARSE_ERROR, "unreadable message: " + cause); }

void Server::handle(std::string_view body) {
  // With exceptions turned off, bad JSON yields a discarded value, which is tested next.
  json message = json::parse(body, nullptr, false);
  if (message.is_discarded()) {
    respond_error(nullptr, PARSE_ERROR, "the message is not valid JSON");
    return;
  }
  if (!message.is_object()) {
    respond_error(nullptr, INVALID_REQUEST, "a message must be a JSON object");
    return;
  }
  const json& method = member(message, "method");
  const auto id_found = message.find("id");
  // The presence of an id is what makes a message a request. An explicit null id counts as
  // present, so such a message is answered, with null as its id.
  const bool has_id = id_found != message.end();
  json id = has_id ? *id_found : json(nullptr);
  if (has_id && !id.is_string() && !id.is_number_integer() && !id.is_null()) {
    respond_error(nullptr, INVALID_REQUEST, "a request id must be an integer or a string");
    return;
  }
  if (!method.is_string()) {
    // A response to a request of ours: the server sends none, so none is awaited.
    if (!has_id || message.contains("result") || message.contains("error")) return;
    respond_error(id, INVALID_REQUEST, "a request must name its method");
    return;
  }
  const json& params = member(message, "params");
  // Failures end here so that one bad message does not stop the server. JSON exceptions come from
  // values of an unexpected type and are reported as invalid parameters. Without an id nothing is
  // sent, whatever the failure.
  try {
    if (has_id) {
      request(id, method.get<std::string>(), params);
    } else {
      notification(method.get<std::string>(), params);
    }
  } catch (const RequestError& error) {
    if (has_id) respond_error(id, error.code, error.message);
  } catch (const json::exception& error) {
    if (has_id) respond_error(id, INVALID_PARAMS, std::string("invalid parameters: ") + error.what());
  } catch (const std::bad_alloc&) {
    if (has_id) respond_error(id, INTERNAL_ERROR, "out of memory");
  }
}

// Runs the life cycle: "initialize" once, then the other methods, and after "shutdown" a refusal
// of them all. Handlers return their result and throw on failure, so respond() is reached only
// with a complete answer.
void Server::request(const json& id, const std::string& method, const json& params) {
  if (method == "initialize") {
    if (initialized_) throw RequestError(INVALID_REQUEST, "the server is already initialized");
    respond(id, initialize(params));
    // A failed load does not fail the initialization: the client gets its capabilities first and
    // then a warning. Storing the text in reported_error_ keeps ensure_index() from showing the
    // same warning at the next request.
    if (!load_error_.empty()) {
      show_message(MESSAGE_WARNING, load_error_);
      reported_error_ = load_error_;
    }
    return;
  }
  if (!initialized_) throw RequestError(SERVER_NOT_INITIALIZED, "the server is not initialized yet");
  if (shutdown_) throw RequestError(INVALID_REQUEST, "the server is shutting down");
  if (method == "shutdown") {
    shutdown_ = true;
    respond(id, nullptr);
  } else if (method == "textDocument/definition") {
    respond(id, definition(params));
  } else if (method == "textDocument/references") {
    respond(id, references(params));
  } else if (method == "textDocument/implementation") {
    respond(id, implementation(params));
  } else if (method == "textDocument/prepareTypeHierarchy") {
    respond(id, prepare_type_hierarchy(params));
  } else if (method == "typeHierarchy/supertypes") {
    respond(id, type_hierarchy_step(params, true));
  } else if (method == "typeHierarchy/subtypes") {
    respond(id, type_hierarchy_step(params, false));
  } else if (method == "workspace/symbol") {
    respond(id, workspace_symbols(params));
  } else if (method == "textDocument/documentSymbol") {
    respond(id, document_symbols(params));
  } else if (method == "textDocument/prepareCallHierarchy") {
    respond(id, prepare_call_hierarchy(params));
  } else if (method == "callHierarchy/incomingCalls") {
    respond(id, incoming_calls(params));
  } else if (method == "callHierarchy/outgoingCalls") {
    respond(id, outgoing_calls(params));
  } else if (method == "textDocument/documentHighlight") {
    respond(id, document_highlight(params));
  } else if (method == "textDocument/hover") {
    respond(id, hover(params));
  } else {
    throw RequestError(METHOD_NOT_FOUND, "unknown method '" + method + "'");
  }
}

void Server::notification(const std::string& method, const json& params) {
  // Accepted in any state, even before "initialize" or after "shutdown", so it is tested ahead of
  // the state check.
  if (method == "exit") {
    finished_ = true;
    return;
  }
  // Notifications before initialize are dropped, as are those after shutdown.
  if (!initialized_ || shutdown_) return;
  if (method == "textDocument/didOpen") {
    did_open(params);
  } else if (method == "textDocument/didChange") {
    did_change(params);
  } else if (method == "textDocument/didClose") {
    did_close(params);
  } else if (method == "textDocument/didSave") {
    did_save(params);
  }
  // Everything else ("initialized", "$/cancelRequest", settings) needs nothing.
}

json Server::initialize(const json& params) {
  const json& root_uri = member(params, "rootUri");
  const json& folders = member(params, "workspaceFolders");
  const json& root_path = member(params, "rootPath");
  // The root is taken from rootUri, then the first workspace folder, then rootPath. A URI that
  // does not convert to a path leaves root_ empty, so the next source is tried.
  if (root_uri.is_string()) root_ = uri_to_path(root_uri.get<std::string>());
  if (!root_ && folders.is_array() && !folders.empty() && member(folders[0], "uri").is_string()) {
    root_ = uri_to_path(member(folders[0], "uri").get<std::string>());
  }
  if (!root_ && root_path.is_string() && !root_path.get<std::string>().empty()) root_ = root_path.get<std::string>();

  const json& options = member(params, "initializationOptions");
  const json& database = member(options, "database");
  // The client's option comes before the server's own setting, and that before the root. A
  // relative option is joined to the root: "idx/k" under "/w" gives "/w/idx/k". The setting is
  // used as it stands. With none of the three, base_ is left as it was and reload() passes it on
  // like that.
  if (database.is_string() && !database.get<std::string>().empty()) {
    std::string base = database.get<std::string>();
    if (base.front() != '/' && root_) base = *root_ + "/" + base;
    base_ = base;
  } else if (setting_.kevobase && !setting_.kevobase->empty()) {
    base_ = setting_.kevobase;
  } else if (root_) {
    base_ = *root_ + "/";
  }
  const json& update = member(options, "updateOnSave");
  update_on_save_ = update.is_boolean() && update.get<bool>();
  const json& command = member(options, "updateCommand");
  // A command that is empty or holds anything but strings is ignored as a whole, which leaves
  // update_command_ empty and makes start_update() build its default command.
  if (command.is_array() && !command.empty() &&
      std::all_of(command.begin(), command.end(), [](const json& word) { return word.is_string(); })) {
    for (const json& word : command) update_command_.push_back(word.get<std::string>());
  }
  const json& limit = member(options, "workspaceSymbolLimit");
  // Zero is accepted and means no limit in workspace_symbols().
  if (limit.is_number_unsigned()) symbol_limit_ = limit.get<std::size_t>();

  initialized_ = true;
  reload();

  // Columns are promised in UTF-16 units, while the texts are indexed by bytes, so each column
  // goes through utf16_to_byte() or byte_to_utf16(). Change kind 1 asks the client to send whole
  // texts.
  json capabilities = {
      {"positionEncoding", "utf-16"},
      {"textDocumentSync", {{"openClose", true}, {"change", 1}, {"save", {{"includeText", false}}}}},
      {"definitionProvider", true},
      {"referencesProvider", true},
      {"implementationProvider", true},
      {"typeHierarchyProvider", true},
      {"workspaceSymbolProvider", true},
      {"documentSymbolProvider", true},
      {"callHierarchyProvider", true},
      {"documentHighlightProvider", true},
      {"hoverProvider", true},
  };
  return {{"capabilities", capabilities}, {"serverInfo", {{"name", "kevo-lsp"}, {"version", KEVO_VERSION}}}};
}

// Replaces the index, leaving index_ null and load_error_ set when loading fails. File numbers
// belong to one set of tables, so the number remembered in each document and the texts cached by
// number are dropped with it. Record numbers and name views taken from the old index must not be
// used after this call.
bool Server::reload() {
  index_ = Index::load(base_, load_error_);
  if (index_) load_error_.clear();
  for (auto& [uri, document] : documents_) document.file_known = false;
  file_texts_.clear();
  file_text_bytes_ = 0;
  return index_ != nullptr;
}

// Gives an index that matches the tables on disk, or null. While none can be loaded, each call
// tries again, but the same error is shown once only. A successful load empties reported_error_,
// so the same failure occurring later is shown anew. Since the index may be replaced here, call it
// before taking anything from index_.
const Index* Server::ensure_index() {
  if (index_ && index_->current()) return index_.get();
  const bool had_index = index_ != nullptr;
  reload();
  if (!load_error_.empty() && load_error_ != reported_error_) show_message(MESSAGE_WARNING, load_error_);
  reported_error_ = load_error_;
  // New tables, or none where there were some: the warnings may differ.
  if (index_ || had_index) diagnose_all();
  return index_.get();
}

// Gives the index's number for the document, or 0 when the index does not hold it. The path is
// tried as the client wrote it, then with links resolved. The answer, 0 included, is kept until
// reload() resets it. Without an index nothing is remembered, so the lookup happens once tables
// exist.
std::uint32_t Server::file_of(Document& document) {
  if (!index_ || !document.path) return 0;
  if (!document.file_known) {
    document.file = index_->file_by_path(*document.path);
    if (document.file == 0) document.file = index_->file_by_path(resolved(*document.path));
    document.file_known = true;
  }
  return document.file;
}

// Publishes the document's full set of diagnostics: a published list replaces the earlier one, so
// the empty array is sent on purpose and removes an old warning. The file on disk is compared with
// the time and size in the index, not with the text in the editor, and the warning sits at the
// very start because it concerns the whole file.
void Server::diagnose(const std::string& uri, Document& document) {
  json diagnostics = json::array();
  const std::uint32_t number = file_of(document);
  const IndexFile* file = index_ ? index_->file(number) : nullptr;
  if (file != nullptr && source_changed(file->path, file->ftime, file->size)) {
    diagnostics.push_back({{"range", {{"start", position_json(0, 0)}, {"end", position_json(0, 0)}}},
                           {"severity", SEVERITY_WARNING},
                           {"source", "kevo"},
                           {"message", STALE_MESSAGE}});
  }
  notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", diagnostics}});
}

void Server::diagnose_all() {
  for (auto& [uri, document] : documents_) diagnose(uri, document);
}

void Server::did_open(const json& params) {
  const json& item = member(params, "textDocument");
  const std::string uri = string_member(item, "uri");
  // Both strings are read before the document is stored, so a malformed message leaves no
  // half-made entry.
  Document document;
  document.source = SourceText(string_member(item, "text"));
  document.path = uri_to_path(uri);
  // Stored before ensure_index(), so that a reload there handles this document like the others.
  // Opening a URI twice replaces the first text.
  Document& stored = documents_[uri] = std::move(document);
  ensure_index();
  diagnose(uri, stored);
}

// Applies the changes in the order given, each to the text the one before it left. A change
// without a range replaces the whole text. Changes to a document that is not open are ignored.
void Server::did_change(const json& params) {
  const std::string uri = string_member(member(params, "textDocument"), "uri");
  const auto found = documents_.find(uri);
  if (found == documents_.end()) return;
  const json& changes = member(params, "contentChanges");
  if (!changes.is_array()) return;
  for (const json& change : changes) {
    const json& range = member(change, "range");
    std::string text = string_member(change, "text");
    if (range.is_object()) {
      // A client that sends ranges although the server asked for whole texts.
      const SourceText& source = found->second.source;
      const auto offset = [&](const json& position) {
        const std::uint32_t line = position_member(position, "line");
        const std::optional<std::string_view> at = source.line(line);
        if (!at) return source.text().size();
        return static_cast<std::size_t>(at->data() - source.text().data()) +
               utf16_to_byte(*at, position_member(position, "character"));
      };
      const std::size_t start = offset(member(range, "start"));
      // An end before the start is moved up to the start, which makes the change an insertion and
      // keeps the length below from wrapping around.
      const std::size_t end = std::max(start, offset(member(range, "end")));
      std::string whole = source.text();
      whole.replace(start, end - start, text);
      text = std::move(whole);
    }
    found->second.source = SourceText(std::move(text));
  }
}

void Server::did_close(const json& params) {
  const std::string uri = string_member(member(params, "textDocument"), "uri");
  // Closing a document that is not open sends nothing. Otherwise an empty list follows, so the
  // client does not keep a stale warning for the closed file.
  if (documents_.erase(uri) == 0) return;
  notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
}

void Server::did_save(const json& params) {
  const std::string uri = string_member(member(params, "textDocument"), "uri");
  const auto found = documents_.find(uri);
  if (found == documents_.end()) return;
  // The capabilities ask for saves without text, but when a client includes it, it is taken as the
  // document's content.
  const json& text = member(params, "text");
  if (text.is_string()) found->second.source = SourceText(text.get<std::string>());
  // The file on disk changed: a copy kept for placing names is out of date.
  if (index_) file_texts_.erase(file_of(found->second));
  // The order gives the user a warning at once: the saved file is now newer than the tables,
  // diagnose() says so, and the update started after it clears the warning when tick() has loaded
  // the new tables.
  ensure_index();
  diagnose(uri, found->second);
  if (update_on_save_) start_update();
}

// One update runs at a time. Saves made while it runs just set update_pending_, so ten of them
// lead to a single further run, started by tick(). That run is needed because the running one may
// have read a file before it was saved.
void Server::start_update() {
  if (update_started_) {
    update_pending_ = true;
    return;
  }
  std::vector<std::string> command = update_command_;
  if (command.empty()) {
    if (!root_) {
      show_message(MESSAGE_ERROR, "cannot update the index: no workspace root; set updateCommand");
      return;
    }
    // The tree the tables were written for, as kevo --root and the editors'
    // add-ons take it; the workspace root only when the tables name none.
    const std::string tree = index_ && !index_->tables_root().empty() ? index_->tables_root() : *root_;
    // For a root "/w" with no base and no tables, the arguments after the program are "-f", "/w/"
    // and "/w".
    command = {setting_.zul_program, "-f", base_ ? *base_ : *root_ + "/", tree};
  }
  std::string error;
  if (!updater_ || !updater_->start(command, error)) {
    show_message(MESSAGE_ERROR, "cannot run '" + command.front() + "': " + error);
    return;
  }
  // Set only after a successful start, since tick() uses the updater without testing it once this
  // is true.
  update_started_ = true;
  update_pending_ = false;
}

// Polls the running update and does nothing when there is none. When the program has ended, its
// status is reported, the tables are reloaded and the open documents are checked again. This
// happens after a failed run too.
void Server::tick() {
  if (!update_started_) return;
  forward_update_output(false);
  if (updater_->running()) return;
  // Output may have arrived between the first read and the end of the program, so it is read once
  // more. True also releases a last line that has no line break.
  forward_update_output(true);
  // Must be cleared before the call of start_update() at the end, which would otherwise take the
  // finished run for a running one and merely set the pending flag again.
  update_started_ = false;
  const int status = updater_->last_status();
  // Status 1: the tables were written, some files had errors.
  if (status != 0 && status != 1) {
    // The program's last line is added because it is the nearest thing to a reason that is at
    // hand.
    show_message(MESSAGE_WARNING, "zul ended with status " + std::to_string(status) +
                                      (update_last_line_.empty() ? "" : ": " + update_last_line_));
  }
  update_last_line_.clear();
  reload();
  // Unlike ensure_index(), this shows the error even when it was reported before, as the user has
  // just had an update run.
  if (!load_error_.empty()) show_message(MESSAGE_WARNING, load_error_);
  reported_error_ = load_error_;
  diagnose_all();
  if (update_pending_) start_update();
}

// zul's lines (its summary, the files with errors) are the log of an update,
// not faults of the server: each goes to the client as window/logMessage of
// the type "info", rather than to standard error, which clients log as errors.
void Server::forward_update_output(bool ended) {
  update_output_ += updater_->take_output();
  std::size_t start = 0;
  for (;;) {
    // Only text ended by a break is logged, and the rest waits in update_output_ for more. From
    // "a\r\nbc" the loop takes "a", then an empty piece between '\r' and '\n', and keeps "bc".
    const std::size_t end = update_output_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    log_update_line(update_output_.substr(start, end - start));
    start = end + 1;
  }
  update_output_.erase(0, start);
  if (ended) {
    log_update_line(update_output_);
    update_output_.clear();
  }
}

void Server::log_update_line(const std::string& line) {
  // Drops blank lines and the empty piece that "\r\n" produces, so update_last_line_ stays the
  // last line with text in it.
  if (line.empty()) return;
  notify("window/logMessage", {{"type", MESSAGE_INFO}, {"message", line}});
  update_last_line_ = line;
}

// An open document comes before the file on disk, since it may hold unsaved edits. Otherwise the
// result is the scratch object itself, which must outlive its use and be freshly made, or an old
// file number could stick to the new path. With read false only the path is filled in, which is
// enough for file_of().
Server::Document* Server::document_for(const std::string& uri, Document& scratch, bool read) {
  const auto found = documents_.find(uri);
  if (found != documents_.end()) return &found->second;
  scratch.path = uri_to_path(uri);
  if (!scratch.path) throw RequestError(INVALID_PARAMS, "not a file URI: " + uri);
  if (!read) return &scratch;
  std::optional<std::string> text = read_whole_file(*scratch.path);
  if (!text) throw RequestError(REQUEST_FAILED, "cannot read " + *scratch.path);
  scratch.source = SourceText(std::move(*text));
  return &scratch;
}

// Finds the entities meant by the name under the cursor: first by what the index recorded on that
// line of the file, otherwise by name alone. It throws when there is no index, so callers may use
// index_ right after it. The document it sets is an open one or scratch_, which the next call
// overwrites. The list is empty when there is no identifier or no such line.
std::vector<std::uint32_t> Server::entities_at(const json& params, Document*& document) {
  const Index* index = ensure_index();
  if (index == nullptr) throw RequestError(REQUEST_FAILED, load_error_);
  const std::string uri = string_member(member(params, "textDocument"), "uri");
  const json& position = member(params, "position");
  const std::uint32_t line_number = position_member(position, "line");
  const std::uint32_t character = position_member(position, "character");
  scratch_ = Document();
  document = document_for(uri, scratch_);
  const std::optional<std::string_view> line = document->source.line(line_number);
  if (!line) return {};
  std::size_t start = 0;
  std::string_view name = identifier_at(*line, utf16_to_byte(*line, character), &start);
  if (name.empty()) return {};
  std::string wanted(name);
  // A destructor's name begins with its tilde.
  if (start > 0 && (*line)[start - 1] == '~' && !index->named("~" + wanted).empty()) wanted = "~" + wanted;

  std::vector<std::uint32_t> found;
  // Keeps the order of arrival and drops zero and repeated entities. The lists are short, so a
  // linear search will do.
  const auto add = [&found](std::uint32_t entity) {
    if (entity != 0 && std::find(found.begin(), found.end(), entity) == found.end()) found.push_back(entity);
  };
  const std::uint32_t file = file_of(*document);
  if (file != 0) {
    // The references zul recorded on this line, in the order of their columns.
    std::vector<std::uint32_t> on_line;
    const auto refs = index->references_in(file);
    // The binary search needs the file's references ordered by line. The cursor's line counts from
    // zero and the index's from one, hence the added 1.
    auto at = std::lower_bound(refs.begin(), refs.end(), line_number + 1, [index](std::uint32_t recno, std::uint32_t l) {
      return index->reference(recno)->line < l;
    });
    for (; at != refs.end() && index->reference(*at)->line == line_number + 1; ++at) {
      const IndexSymbol* target = index->symbol(index->reference(*at)->target);
      if (target != nullptr && index->name(*target) == wanted) on_line.push_back(index->reference(*at)->target);
    }
    std::vector<std::uint32_t> declared;
    for (const std::uint32_t recno : index->symbols_in(file)) {
      const IndexSymbol* symbol = index->symbol(recno);
      // A record may be one of several for the same entity, so the entity's number is collected
      // and not the record's.
      if (symbol->line == line_number + 1 && index->name(*symbol) == wanted) declared.push_back(index->entity_of(recno));
    }
    const std::vector<std::size_t> words = word_offsets(*line, name);
    const auto which = std::find(words.begin(), words.end(), start);
    // Pairing by position holds only if the line has one recorded reference per written name and
    // declares none itself. With "a.length() + s.length()" and two references, a cursor on the
    // second name has position 1 and takes on_line[1]. If the counts differ, all candidates of the
    // line are returned.
    if (declared.empty() && !on_line.empty() && on_line.size() == words.size() && which != words.end()) {
      // One reference per place the name is written: the cursor picks its own.
      add(on_line[static_cast<std::size_t>(which - words.begin())]);
    } else {
      for (const std::uint32_t entity : on_line) add(entity);
      for (const std::uint32_t entity : declared) add(entity);
    }
  }
  // Reached when the file is not in the index, or when edits have moved the line away from its
  // recorded number. All entities of that name are offered then.
  if (found.empty()) {
    for (const std::uint32_t recno : index->named(wanted)) add(index->entity_of(recno));
  }
  return found;
}

// Looks among the open documents, then in the cache, then on disk, and gives null if the file has
// no path or cannot be read. The pointer may lead into the cache, which a later call can clear, so
// finish with one file's text before asking for another's.
const SourceText* Server::text_of(std::uint32_t file) {
  const IndexFile* record = index_->file(file);
  if (record == nullptr || record->path.empty()) return nullptr;
  for (auto& [uri, document] : documents_) {
    if (file_of(document) == file) return &document.source;
  }
  const auto cached = file_texts_.find(file);
  if (cached != file_texts_.end()) return &cached->second;
  std::optional<std::string> text = read_whole_file(record->path);
  if (!text) return nullptr;
  // The whole cache is dropped when the next text would exceed the budget: with 15 MiB held, a 2
  // MiB file empties it and the count restarts at 2 MiB. A single file above the budget is still
  // kept, since the caller needs a pointer to it.
  if (file_text_bytes_ + text->size() > FILE_TEXT_BUDGET) {
    file_texts_.clear();
    file_text_bytes_ = 0;
  }
  file_text_bytes_ += text->size();
  return &(file_texts_[file] = SourceText(std::move(*text)));
}

// Gives the range of the k-th occurrence of a name on a one-based line, which must not be 0
// because 1 is subtracted. For a three-byte name at bytes 4 and 10 of an ASCII line, k = 1 gives
// 10 to 13, and so does any larger k. Without a text, or if the name is no longer on the line, the
// range is empty at column 0, so the client still reaches the line.
json Server::range_json(const SourceText* text, std::uint32_t line, std::string_view name, std::size_t k) {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  const std::optional<std::string_view> content = text ? text->line(line - 1) : std::nullopt;
  if (content) {
    const std::vector<std::size_t> words = word_offsets(*content, name);
    if (!words.empty()) {
      const std::size_t at = words[std::min(k, words.size() - 1)];
      start = byte_to_utf16(*content, at);
      end = byte_to_utf16(*content, at + name.size());
    }
  }
  return {{"start", position_json(line - 1, start)}, {"end", position_json(line - 1, end)}};
}

// Turns places into Location objects ordered by path and line. Places without a path or line are
// removed first, because the sort reads each file's path unchecked and range_json() needs a line
// of at least 1.
json Server::locations(std::vector<Place> places) {
  std::erase_if(places, [this](const Place& place) {
    const IndexFile* file = index_->file(place.file);
    return file == nullptr || file->path.empty() || place.line == 0;
  });
  std::stable_sort(places.begin(), places.end(), [this](const Place& a, const Place& b) {
    const std::string& path_a = index_->file(a.file)->path;
    const std::string& path_b = index_->file(b.file)->path;
    return path_a != path_b ? path_a < path_b : a.line < b.line;
  });
  json result = json::array();
  std::string uri;
  std::uint32_t uri_file = 0;
  for (std::size_t i = 0; i < places.size();) {
    // The places of one name on one line take its occurrences in order;
    // the same place twice is given once.
    std::size_t j = i;
    // The run from i to j holds equal places, and the k-th of them takes the k-th occurrence.
    // Three places on a line with two occurrences give the first, the second and the second again,
    // and that repeat equals the previous range and is skipped.
    while (j < places.size() && places[j].file == places[i].file && places[j].line == places[i].line &&
           places[j].name == places[i].name) {
      ++j;
    }
    if (uri_file != places[i].file) {
      uri = path_to_uri(index_->file(places[i].file)->path);
      uri_file = places[i].file;
    }
    const SourceText* text = text_of(places[i].file);
    json previous;
    for (std::size_t k = 0; k < j - i; ++k) {
      json range = range_json(text, places[i].line, places[i].name, k);
      if (range == previous) continue;
      previous = range;
      result.push_back({{"uri", uri}, {"range", std::move(range)}});
    }
    i = j;
  }
  return result;
}

// Uses the place of the entity's own record. When nothing has a place in a file the answer is
// null, not an empty list.
json Server::definition(const json& params) {
  Document* document = nullptr;
  const std::vector<std::uint32_t> entities = entities_at(params, document);
  std::vector<Place> places;
  for (const std::uint32_t entity : entities) {
    const IndexSymbol* symbol = index_->symbol(entity);
    const IndexFile* file = index_->file(symbol->file);
    if (file == nullptr || file->path.empty()) continue;
    places.push_back({symbol->file, symbol->line, index_->name(*symbol)});
  }
  if (places.empty()) return nullptr;
  return locations(std::move(places));
}

json Server::references(const json& params) {
  Document* document = nullptr;
  const std::vector<std::uint32_t> entities = entities_at(params, document);
  const json& include = member(member(params, "context"), "includeDeclaration");
  const bool with_declarations = include.is_boolean() && include.get<bool>();
  std::vector<Place> places;
  const auto add = [&](std::uint32_t file, std::uint32_t line, std::string_view name) {
    const IndexFile* record = index_->file(file);
    if (record != nullptr && !record->path.empty() && line != 0) places.push_back({file, line, name});
  };
  for (const std::uint32_t entity : entities) {
    // Uses are listed under the entity's name, because range_json() looks for that word on the
    // line. References and declarations go into one list, so locations() can spread those that
    // share a line over its occurrences.
    const std::string_view name = index_->name(*index_->symbol(entity));
    for (const std::uint32_t recno : index_->references_to(entity)) {
      const IndexReference* reference = index_->reference(recno);
      add(reference->file, reference->line, name);
    }
    if (with_declarations) {
      for (const std::uint32_t recno : index_->records_of(entity)) {
        const IndexSymbol* symbol = index_->symbol(recno);
        add(symbol->file, symbol->line, name);
      }
    }
  }
  return locations(std::move(places));
}

int Server::protocol_kind(std::uint32_t recno) const {
  const IndexSymbol* symbol = index_->symbol(recno);
  const IndexSymbol* container = index_->symbol(symbol->container);
  // A method that bears its container's name is taken to be a constructor. The comparison is made
  // for all kinds, but symbol_kind() uses it for methods alone.
  const bool constructor = container != nullptr && index_->name(*container) == index_->name(*symbol);
  return symbol_kind(index_->kind_of(*symbol), constructor);
}

namespace {

// Each step's answers, then (transitively) theirs, each entity once
// (follow_steps); `step` answers for one entity.
template <class Step>
std::vector<std::uint32_t> all_steps(std::uint32_t start, Step step) {
  return follow_steps({start}, true, [&](const std::vector<std::uint32_t>& from) {
    std::vector<std::uint32_t> found;
    for (const std::uint32_t e : from) {
      const std::vector<std::uint32_t> one = step(e);
      found.insert(found.end(), one.begin(), one.end());
    }
    return found;
  });
}

}  // namespace

// The methods of the override entries' files and lines that overrider_named
// accepts.
std::vector<std::uint32_t> Server::overriding(std::uint32_t method) const {
  std::vector<std::uint32_t> found;
  const IndexSymbol* target = index_->symbol(method);
  if (target == nullptr) return found;
  const std::string_view name = index_->name(*target);
  for (const std::uint32_t recno : index_->references_to(method)) {
    const IndexReference* reference = index_->reference(recno);
    // An override entry tells the file and line of the overriding method but not its record, so
    // the method is looked up among the symbols of that line. The name test keeps out other
    // methods declared on the same line.
    if (reference->access != ACCESS_OVERRIDE) continue;
    for (const std::uint32_t s : index_->symbols_in(reference->file)) {
      const IndexSymbol* symbol = index_->symbol(s);
      if (symbol->line != reference->line || (symbol->status & STATUS_METHOD) == 0) continue;
      if (!overrider_named(name, index_->name(*symbol))) continue;
      const std::uint32_t entity = index_->entity_of(s);
      if (std::find(found.begin(), found.end(), entity) == found.end()) found.push_back(entity);
    }
  }
  return found;
}

// The class whose definition holds a base entry (query's class_holding):
// its CD record, or 0.
std::uint32_t Server::class_holding(const IndexReference& reference) const {
  // The qualification is needed: inside the class the plain name would find this member function
  // and not the shared search. The callback supplies the lines of a definition and returns false
  // when there is no such record.
  return kevo::class_holding(
      reference.enclosing, reference.line,
      [this](std::uint32_t n, std::uint32_t& type, std::uint32_t& first, std::uint32_t& lines) {
        const IndexDefinition* range = index_->definition(n);
        if (range == nullptr) return false;
        type = range->type;
        first = range->line;
        lines = range->lines;
        return true;
      });
}

// Finds direct derived classes. A base entry that refers to the type stands inside the definition
// of the derived class, so class_holding() names that definition, and the symbols of its file are
// searched for the entity that owns it.
std::vector<std::uint32_t> Server::derived_from(std::uint32_t type) const {
  std::vector<std::uint32_t> found;
  for (const std::uint32_t recno : index_->references_to(type)) {
    const IndexReference* reference = index_->reference(recno);
    if (reference->access != ACCESS_BASE) continue;
    const std::uint32_t holder = class_holding(*reference);
    if (holder == 0) continue;
    for (const std::uint32_t s : index_->symbols_in(index_->definition(holder)->file)) {
      const IndexSymbol* symbol = index_->symbol(s);
      if (symbol->definition != holder || index_->entity_of(s) != s) continue;
      if (std::find(found.begin(), found.end(), s) == found.end()) found.push_back(s);
    }
  }
  return found;
}

// The reverse of derived_from(): reads the base entries within the lines of the class's own
// definition. A type with no definition in the index has no known bases and gives an empty list.
std::vector<std::uint32_t> Server::bases_of(std::uint32_t type) const {
  std::vector<std::uint32_t> found;
  const IndexSymbol* symbol = index_->symbol(type);
  if (symbol == nullptr) return found;
  const IndexDefinition* range = index_->definition(symbol->definition);
  if (range == nullptr || range->lines == 0) return found;
  for (const std::uint32_t recno : index_->references_in(range->file)) {
    const IndexReference* reference = index_->reference(recno);
    if (reference->access != ACCESS_BASE || reference->line < range->line ||
        reference->line >= range->line + range->lines || class_holding(*reference) != symbol->definition) {
      continue;
    }
    if (std::find(found.begin(), found.end(), reference->target) == found.end()) found.push_back(reference->target);
  }
  return found;
}

// The methods that override the method under the cursor, or the classes
// derived from the class there, at every depth.
json Server::implementation(const json& params) {
  Document* document = nullptr;
  const std::vector<std::uint32_t> entities = entities_at(params, document);
  std::vector<Place> places;
  for (const std::uint32_t entity : entities) {
    const std::uint32_t kind = index_->kind_of(*index_->symbol(entity));
    std::vector<std::uint32_t> found;
    // Kinds other than methods and classes contribute nothing, so a request on a variable gives an
    // empty list.
    if (kind == CD_METHOD) {
      found = all_steps(entity, [this](std::uint32_t e) { return overriding(e); });
    } else if (is_class_kind(kind)) {
      found = all_steps(entity, [this](std::uint32_t e) { return derived_from(e); });
    }
    for (const std::uint32_t e : found) {
      const IndexSymbol* symbol = index_->symbol(e);
      places.push_back({symbol->file, symbol->line, index_->name(*symbol)});
    }
  }
  return locations(std::move(places));
}

// Gives null for an entity with no place in a file, and callers skip it. The entity number in
// "data" comes back from the client in the next step and is what type_hierarchy_step() works from.
json Server::type_hierarchy_item(std::uint32_t entity) {
  const IndexSymbol* symbol = index_->symbol(entity);
  const IndexFile* file = symbol != nullptr ? index_->file(symbol->file) : nullptr;
  if (file == nullptr || file->path.empty() || symbol->line == 0) return nullptr;
  const std::string_view name = index_->name(*symbol);
  const json range = range_json(text_of(symbol->file), symbol->line, name, 0);
  json item = {{"name", name},
               {"kind", symbol_kind(index_->kind_of(*symbol), false)},
               {"uri", path_to_uri(file->path)},
               {"range", range},
               {"selectionRange", range},
               {"data", {{"entity", entity}}}};
  if (const IndexSymbol* container = index_->symbol(symbol->container)) item["detail"] = index_->name(*container);
  return item;
}

json Server::prepare_type_hierarchy(const json& params) {
  Document* document = nullptr;
  json result = json::array();
  for (const std::uint32_t entity : entities_at(params, document)) {
    // Where the name stands for several entities, those that are not classes are passed over. Null
    // tells the client that there is no hierarchy to open.
    if (!is_class_kind(index_->kind_of(*index_->symbol(entity)))) continue;
    json item = type_hierarchy_item(entity);
    if (!item.is_null()) result.push_back(std::move(item));
  }
  if (result.empty()) return nullptr;
  return result;
}

// The direct bases or derived classes of the item a prepare request gave.
json Server::type_hierarchy_step(const json& params, bool supertypes) {
  if (ensure_index() == nullptr) throw RequestError(REQUEST_FAILED, load_error_);
  const json& entity = member(member(member(params, "item"), "data"), "entity");
  if (!entity.is_number_unsigned()) throw RequestError(INVALID_PARAMS, "the item is not one this server gave");
  const std::uint32_t recno = entity.get<std::uint32_t>();
  const IndexSymbol* symbol = index_->symbol(recno);
  // The number comes from the client and may stem from earlier tables, so it must name an existing
  // record that stands for its own entity. Otherwise the answer is an empty list.
  if (symbol == nullptr || index_->entity_of(recno) != recno) return json::array();
  json result = json::array();
  for (const std::uint32_t e : supertypes ? bases_of(recno) : derived_from(recno)) {
    json item = type_hierarchy_item(e);
    if (!item.is_null()) result.push_back(std::move(item));
  }
  return result;
}

// Needs a valid record with a line of at least 1, which both callers check. The container given is
// the direct one, and workspace_symbols() replaces it with the full scope.
json Server::symbol_information(std::uint32_t recno, const std::string& uri, const SourceText* text) {
  const IndexSymbol* symbol = index_->symbol(recno);
  const std::string_view name = index_->name(*symbol);
  const IndexSymbol* container = index_->symbol(symbol->container);
  json information = {{"name", name},
                      {"kind", protocol_kind(recno)},
                      {"location", {{"uri", uri}, {"range", range_json(text, symbol->line, name, 0)}}}};
  if (container != nullptr) information["containerName"] = index_->name(*container);
  return information;
}

json Server::workspace_symbols(const json& params) {
  const Index* index = ensure_index();
  if (index == nullptr) throw RequestError(REQUEST_FAILED, load_error_);
  std::string query = string_member(params, "query");
  const std::size_t first = query.find_first_not_of(" \t");
  // Blanks at both ends are cut: in "  foo " the first kept position is 2 and the last 4, so 3
  // characters remain. A query of blanks alone becomes empty.
  query = first == std::string::npos ? std::string() : query.substr(first, query.find_last_not_of(" \t") - first + 1);
  // KEVO's patterns, as kevo --symbols reads them; an empty query asks for
  // every symbol.
  NamePattern pattern;
  std::string error;
  // A pattern that does not parse, perhaps because it is still being typed, gives an empty list
  // and no error.
  if (!parse_name_pattern(query.empty() ? std::string("*") : query, pattern, error)) return json::array();
  std::string key;
  const MatchKind kind = name_search_key(pattern, key);
  const std::vector<std::uint32_t>& sorted = index->by_name();
  auto begin = sorted.begin();
  auto end = sorted.end();
  // For an exact or prefix search the name order allows a jump to the first candidate, and the
  // loop stops at the first name that no longer fits. A substring can occur anywhere, so that
  // search walks the whole list.
  if (kind != MATCH_SUBSTRING) {
    begin = std::lower_bound(sorted.begin(), sorted.end(), key, [index](std::uint32_t recno, const std::string& k) {
      return index->name(*index->symbol(recno)) < k;
    });
  }
  const bool qualified = pattern.parts.size() > 1 || pattern.anchored;
  json result = json::array();
  for (auto at = begin; at != end; ++at) {
    const IndexSymbol* symbol = index->symbol(*at);
    const std::string_view name = index->name(*symbol);
    if (kind == MATCH_EXACT && name != key) break;
    if (kind == MATCH_PREFIX && name.substr(0, key.size()) != key) break;
    // The test of the bare name comes first because the scoped name has to be built by walking the
    // containers.
    if (!glob_matches(pattern.parts.back(), name)) continue;
    // One result per entity: further records of the same entity are passed over, as are symbols
    // without a line.
    if (index->entity_of(*at) != *at || symbol->line == 0) continue;
    const IndexFile* file = index->file(symbol->file);
    if (file == nullptr || file->path.empty()) continue;
    QualifiedName full = scoped_name(*at);
    if (qualified && !pattern_matches(pattern, full)) continue;
    // Tested just before a result is added, so the walk ends when a match beyond the limit turns
    // up.
    if (symbol_limit_ != 0 && result.size() >= symbol_limit_) break;
    json information = symbol_information(*at, path_to_uri(file->path), text_of(symbol->file));
    // The last part is the symbol's own name. What is left is the full scope, so for parts a, b, f
    // the container is made of a and b.
    full.parts.pop_back();
    if (!full.parts.empty()) information["containerName"] = join_qualified(full.parts);
    result.push_back(std::move(information));
  }
  return result;
}

json Server::document_symbols(const json& params) {
  const Index* index = ensure_index();
  if (index == nullptr) throw RequestError(REQUEST_FAILED, load_error_);
  const std::string uri = string_member(member(params, "textDocument"), "uri");
  Document scratch;
  // The file is not read here because only its number is needed. text_of() supplies the text
  // afterwards, and if that fails the symbols are still listed, at column 0. A local scratch
  // serves, as the pointer does not leave this method.
  Document* document = document_for(uri, scratch, false);
  json result = json::array();
  const std::uint32_t file = file_of(*document);
  if (file == 0) return result;
  const std::string file_uri = path_to_uri(index->file(file)->path);
  const SourceText* text = text_of(file);
  for (const std::uint32_t recno : index->symbols_in(file)) {
    if (index->symbol(recno)->line != 0) result.push_back(symbol_information(recno, file_uri, text));
  }
  return result;
}

// Builds the name with its scopes by following the container links. The callback gives each
// container's name, the next link and whether it is a namespace, and false at a link with no
// record ends the walk.
QualifiedName Server::scoped_name(std::uint32_t recno) const {
  const IndexSymbol* symbol = index_->symbol(recno);
  return qualified_name(index_->name(*symbol), symbol->container,
                        [this](std::uint32_t container, std::string_view& scope, std::uint32_t& next, bool& space) {
                          const IndexSymbol* record = index_->symbol(container);
                          if (record == nullptr) return false;
                          scope = index_->name(*record);
                          next = record->container;
                          space = (record->status & STATUS_NAMESPACE) != 0;
                          return true;
                        });
}

// Lists the targets of this name on a one-based line, in the order of the file's references and
// with repeats kept. Callers use the position in this list as the number of the occurrence on the
// line, so nothing may be sorted or removed here.
std::vector<std::uint32_t> Server::named_on_line(std::uint32_t file, std::uint32_t line, std::string_view name) const {
  std::vector<std::uint32_t> targets;
  const auto refs = index_->references_in(file);
  auto at = std::lower_bound(refs.begin(), refs.end(), line, [this](std::uint32_t recno, std::uint32_t l) {
    return index_->reference(recno)->line < l;
  });
  for (; at != refs.end() && index_->reference(*at)->line == line; ++at) {
    const IndexSymbol* target = index_->symbol(index_->reference(*at)->target);
    if (target != nullptr && index_->name(*target) == name) targets.push_back(index_->reference(*at)->target);
  }
  return targets;
}

// Finds which occurrence of the name belongs to this reference. On "a.length() + s.length()" with
// two different targets, a reference to the second gets k = 1. A target missing from the list
// falls back to the first occurrence.
json Server::reference_range(std::uint32_t recno, std::string_view name) {
  const IndexReference* reference = index_->reference(recno);
  const std::vector<std::uint32_t> targets = named_on_line(reference->file, reference->line, name);
  const auto which = std::find(targets.begin(), targets.end(), reference->target);
  const std::size_t k = which == targets.end() ? 0 : static_cast<std::size_t>(which - targets.begin());
  return range_json(text_of(reference->file), reference->line, name, k);
}

// Builds the hierarchy item for a definition, or null if it has no place to show. The number and
// name in "data" are what item_definition() compares when the client sends the item back.
json Server::call_item(std::uint32_t definition) {
  const IndexDefinition* scope = index_->definition(definition);
  if (scope == nullptr) return nullptr;
  const std::uint32_t entity = index_->entity_of_definition(definition);
  if (entity == 0) {
    // A file's own scope: calls in initializers and macro bodies stand there.
    const IndexFile* file = index_->file(scope->file);
    if (scope->type != CD_FILE_SCOPE || file == nullptr || file->path.empty()) return nullptr;
    const std::string name = std::filesystem::path(file->path).filename().string();
    const json start = {{"start", position_json(0, 0)}, {"end", position_json(0, 0)}};
    return {{"name", name}, {"kind", KIND_FILE}, {"detail", file->shown}, {"uri", path_to_uri(file->path)},
            {"range", start}, {"selectionRange", start}, {"data", {{"definition", definition}, {"name", name}}}};
  }
  const IndexSymbol* symbol = index_->symbol(entity);
  const IndexFile* file = index_->file(symbol->file);
  if (file == nullptr || file->path.empty() || symbol->line == 0) return nullptr;
  const std::string_view name = index_->name(*symbol);
  const SourceText* text = text_of(symbol->file);
  const json selection = range_json(text, symbol->line, name, 0);
  // The whole declaration, when its lines hold the name's.
  json range = selection;
  const std::uint32_t last = scope->line + (scope->lines > 0 ? scope->lines - 1 : 0);
  if (scope->file == symbol->file && scope->line >= 1 && scope->line <= symbol->line && symbol->line <= last) {
    const std::optional<std::string_view> end = text ? text->line(last - 1) : std::nullopt;
    range = {{"start", position_json(scope->line - 1, 0)},
             {"end", position_json(last - 1, end ? byte_to_utf16(*end, end->size()) : 0)}};
    // The protocol requires selectionRange to lie within range, so on a shared last line the end
    // is not left before the name's end.
    if (symbol->line == last && selection["end"]["character"] > range["end"]["character"]) range["end"] = selection["end"];
  }
  return {{"name", name},
          {"kind", protocol_kind(entity)},
          {"detail", join_qualified(scoped_name(entity).parts)},
          {"uri", path_to_uri(file->path)},
          {"range", std::move(range)},
          {"selectionRange", selection},
          {"data", {{"definition", definition}, {"name", name}}}};
}

std::uint32_t Server::item_definition(const json& item) {
  const Index* index = ensure_index();
  if (index == nullptr) throw RequestError(REQUEST_FAILED, load_error_);
  const json& data = member(item, "data");
  const json& number = member(data, "definition");
  const json& name = member(data, "name");
  if (number.is_number_unsigned() && name.is_string() && number.get<std::uint64_t>() <= UINT32_MAX) {
    const auto definition = static_cast<std::uint32_t>(number.get<std::uint64_t>());
    // The number may mean something else after the tables have been rewritten. The item is
    // therefore built again, and the number is accepted only if name and URI agree with what the
    // client sent.
    const json made = call_item(definition);
    if (!made.is_null() && made["name"] == name && made["uri"] == member(item, "uri")) return definition;
  }
  // New tables since the item was made: the entity at its place.
  const json& uri = member(item, "uri");
  const json& position = member(member(item, "selectionRange"), "start");
  if (!uri.is_string() || !position.is_object()) throw RequestError(INVALID_PARAMS, "the item has no place");
  Document* document = nullptr;
  // The first function or method at the item's old position is taken. If there is none, 0 is
  // returned and both callers answer with an empty list.
  for (const std::uint32_t entity : entities_at({{"textDocument", {{"uri", uri}}}, {"position", position}}, document)) {
    const std::uint32_t kind = index_->kind_of(*index_->symbol(entity));
    if (kind == CD_FUNCTION || kind == CD_METHOD) return index_->symbol(entity)->definition;
  }
  return 0;
}

json Server::prepare_call_hierarchy(const json& params) {
  Document* document = nullptr;
  json items = json::array();
  for (const std::uint32_t entity : entities_at(params, document)) {
    const IndexSymbol* symbol = index_->symbol(entity);
    const std::uint32_t kind = index_->kind_of(*symbol);
    // Variables, classes and other kinds have no calls to show and are skipped, as are functions
    // for which call_item() gives null.
    if (kind != CD_FUNCTION && kind != CD_METHOD) continue;
    json item = call_item(symbol->definition);
    if (!item.is_null()) items.push_back(std::move(item));
  }
  if (items.empty()) return nullptr;
  return items;
}

json Server::incoming_calls(const json& params) {
  const std::uint32_t definition = item_definition(member(params, "item"));
  const std::uint32_t entity = index_->entity_of_definition(definition);
  json result = json::array();
  if (entity == 0) return result;
  const std::string_view name = index_->name(*index_->symbol(entity));
  // The calls grouped by the scope they stand in, in table order (by file
  // and line of each scope's first call).
  std::vector<std::uint32_t> callers;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> calls;
  for (const std::uint32_t recno : index_->references_to(entity)) {
    const IndexReference* reference = index_->reference(recno);
    if (reference->access != ACCESS_CALL) continue;
    std::vector<std::uint32_t>& list = calls[reference->enclosing];
    // Looking up a new scope creates an empty list, so an empty one marks the scope's first call.
    // The separate vector keeps that order, which the hash map does not.
    if (list.empty()) callers.push_back(reference->enclosing);
    list.push_back(recno);
  }
  for (const std::uint32_t caller : callers) {
    json from = call_item(caller);
    // A scope without a place is left out together with its calls, since an entry must have an
    // item to come from.
    if (from.is_null()) continue;
    json ranges = json::array();
    for (const std::uint32_t recno : calls[caller]) ranges.push_back(reference_range(recno, name));
    result.push_back({{"from", std::move(from)}, {"fromRanges", std::move(ranges)}});
  }
  return result;
}

json Server::outgoing_calls(const json& params) {
  const std::uint32_t definition = item_definition(member(params, "item"));
  json result = json::array();
  if (definition == 0) return result;
  std::vector<std::uint32_t> callees;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> calls;
  for (const std::uint32_t recno : index_->references_from(definition)) {
    const IndexReference* reference = index_->reference(recno);
    // Targets without a record are dropped here, because the loop below reads each callee's symbol
    // unchecked.
    if (reference->access != ACCESS_CALL || index_->symbol(reference->target) == nullptr) continue;
    std::vector<std::uint32_t>& list = calls[reference->target];
    if (list.empty()) callees.push_back(reference->target);
    list.push_back(recno);
  }
  for (const std::uint32_t callee : callees) {
    const IndexSymbol* symbol = index_->symbol(callee);
    // Callees for which no item can be built, for lack of a definition or a place, do not appear.
    // The ranges below lie in the calling function and not at the callee.
    json to = call_item(symbol->definition);
    if (to.is_null()) continue;
    json ranges = json::array();
    for (const std::uint32_t recno : calls[callee]) ranges.push_back(reference_range(recno, index_->name(*symbol)));
    result.push_back({{"to", std::move(to)}, {"fromRanges", std::move(ranges)}});
  }
  return result;
}

json Server::document_highlight(const json& params) {
  // DocumentHighlightKind of the protocol.
  enum : int { TEXT = 1, READ = 2, WRITE = 3 };
  Document* document = nullptr;
  const std::vector<std::uint32_t> entities = entities_at(params, document);
  json result = json::array();
  const std::uint32_t file = file_of(*document);
  if (file == 0) return result;
  // The strongest use on each line of each name: a write before a read
  // before a declaration or any other use. The tables keep one reference
  // per entity and line, so every place of the name on that line shares it.
  std::map<std::pair<std::uint32_t, std::string_view>, int> lines;
  const auto mark = [&lines](std::uint32_t line, std::string_view name, int kind) {
    // A new entry starts at 0, below all the kinds, and the kinds are numbered by strength, so the
    // maximum is enough: a read (2) and a write (3) on one line give 3.
    int& strongest = lines[{line, name}];
    strongest = std::max(strongest, kind);
  };
  for (const std::uint32_t entity : entities) {
    const std::string_view name = index_->name(*index_->symbol(entity));
    for (const std::uint32_t recno : index_->references_in(file)) {
      const IndexReference* reference = index_->reference(recno);
      if (reference->target != entity) continue;
      // A read-write use counts as a write. Calls, base entries and the rest are marked as plain
      // text.
      const int kind = reference->access == ACCESS_READ ? READ
                       : reference->access == ACCESS_WRITE || reference->access == ACCESS_READ_WRITE ? WRITE
                                                                                                     : TEXT;
      mark(reference->line, name, kind);
    }
    for (const std::uint32_t recno : index_->records_of(entity)) {
      const IndexSymbol* symbol = index_->symbol(recno);
      if (symbol->file == file) mark(symbol->line, name, TEXT);
    }
  }
  for (const auto& [where, kind] : lines) {
    const auto& [line, name] = where;
    // The text may have been edited since the tables were written, so a recorded line can lie past
    // its end. It is skipped then, as is a line number of 0.
    const std::optional<std::string_view> content = line >= 1 ? document->source.line(line - 1) : std::nullopt;
    if (!content) continue;
    std::vector<std::size_t> places = word_offsets(*content, name);
    // Where the line refers to other entities of the name too (`a.length()`
    // beside `s.length()`), the column order of the references tells which
    // places are these entities'.
    const std::vector<std::uint32_t> targets = named_on_line(file, line, name);
    const auto ours = [&entities](std::uint32_t target) {
      return std::find(entities.begin(), entities.end(), target) != entities.end();
    };
    // The choice by position is made only if there are as many references as places. With targets
    // A and S, two places and S wanted, the second place is kept. If the counts differ, all places
    // are marked.
    if (!std::all_of(targets.begin(), targets.end(), ours) && targets.size() == places.size()) {
      std::vector<std::size_t> kept;
      for (std::size_t k = 0; k < places.size(); ++k) {
        if (ours(targets[k])) kept.push_back(places[k]);
      }
      places = std::move(kept);
    }
    for (const std::size_t at : places) {
      result.push_back({{"range",
                         {{"start", position_json(line - 1, byte_to_utf16(*content, at))},
                          {"end", position_json(line - 1, byte_to_utf16(*content, at + name.size()))}}},
                        {"kind", kind}});
    }
  }
  return result;
}

// Writes one Markdown section for each entity the name may stand for, divided by a rule. Each has
// the kind and scoped name, the source line where it can be read, and the place.
json Server::hover(const json& params) {
  Document* document = nullptr;
  const std::vector<std::uint32_t> entities = entities_at(params, document);
  std::string text;
  for (const std::uint32_t entity : entities) {
    const IndexSymbol* symbol = index_->symbol(entity);
    const IndexFile* file = index_->file(symbol->file);
    if (!text.empty()) text += "\n\n---\n\n";
    text += std::string(kind_name(index_->kind_of(*symbol))) + " `" + join_qualified(scoped_name(entity).parts) + "`";
    // An entity with no file or line has no source to quote, so its section ends here.
    if (file == nullptr || file->path.empty() || symbol->line == 0) {
      text += "\n\nbuilt in";
      continue;
    }
    const SourceText* source = text_of(symbol->file);
    const std::optional<std::string_view> line = source ? source->line(symbol->line - 1) : std::nullopt;
    // An unreadable file or a line past its end just leaves out the code block, and the place is
    // still given.
    if (line) {
      const std::string_view shown = without_leading_blanks(*line);
      // The file's ending picks the language for highlighting: ".c" and ".h" are shown as C and
      // anything else as C++.
      const bool c_file = file->path.ends_with(".c") || file->path.ends_with(".h");
      text += "\n\n```" + std::string(c_file ? "c" : "cpp") + "\n" + std::string(shown) + "\n```";
    }
    text += std::string("\n\n") + ((symbol->status & STATUS_DEFINITION) != 0 ? "defined" : "declared") + " at " +
            file->shown + ":" + std::to_string(symbol->line);
  }
  // Null means no hover, so the client shows nothing where no entity was found.
  if (text.empty()) return nullptr;
  return {{"contents", {{"kind", "markdown"}, {"value", text}}}};
}

}  // namespace kevo::lsp
