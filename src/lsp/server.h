// The language server: the messages of a session (initialize to exit),
// documents the client keeps open, and the answers to definition,
// references, workspace and document symbol, call hierarchy, highlight and
// hover requests from the index.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "lsp/index.h"
#include "query/entity_names.h"

namespace kevo::lsp {

/// Runs zul's update in the background. The server owns one; tests and the
/// fuzz target give it one that starts nothing.
class Updater {
 public:
  virtual ~Updater() = default;
  /// Starts the program named by argv[0] with the arguments (no shell).
  /// False with `error` set when it cannot be started.
  virtual bool start(const std::vector<std::string>& argv, std::string& error) = 0;
  /// True while the program started last still runs.
  virtual bool running() = 0;
  /// The exit status of the program that ended last (-1 when it was killed).
  virtual int last_status() const = 0;
  /// What the program wrote (output and errors together) since the last call.
  virtual std::string take_output() { return {}; }
};

/// An Updater that starts real processes, standard input from /dev/null and
/// standard output and error into one pipe that take_output() drains.
std::unique_ptr<Updater> make_process_updater();

/// What the server takes from its surroundings.
struct ServerSetting {
  std::optional<std::string> kevobase;  ///< the environment's KEVOBASE
  std::string zul_program = "zul";      ///< the indexer the default update command runs
};

/// A text with the offsets of its lines.
class SourceText {
 public:
  SourceText() = default;
  explicit SourceText(std::string text);
  const std::string& text() const { return text_; }
  /// Line `n` (0-based) without its end; none past the last line.
  std::optional<std::string_view> line(std::uint32_t n) const;

 private:
  std::string text_;
  std::vector<std::size_t> starts_;
};

class Server {
 public:
  /// Receives the JSON text of every message the server sends.
  using Sink = std::function<void(const std::string& body)>;

  Server(Sink sink, ServerSetting setting, std::unique_ptr<Updater> updater);

  /// Handles one message body from the client.
  void handle(std::string_view body);
  /// Answers a framing fault of the message reader (a parse error).
  void fault(const std::string& cause);
  /// Looks after the background update: when it has ended, reads the new
  /// tables and renews the diagnostics of the open documents.
  void tick();
  bool update_running() const { return update_started_; }

  /// True once "exit" was received; the process then ends with exit_status().
  bool finished() const { return finished_; }
  int exit_status() const { return shutdown_ ? 0 : 1; }

 private:
  struct Document {
    SourceText source;
    std::optional<std::string> path;  ///< the file the URI names
    std::uint32_t file = 0;           ///< its CF record in the current index
    bool file_known = false;          ///< `file` was looked up for the current index
  };
  struct Place {
    std::uint32_t file = 0;  ///< CF record
    std::uint32_t line = 0;  ///< 1-based, as the tables count
    std::string_view name;
  };

  void request(const nlohmann::json& id, const std::string& method, const nlohmann::json& params);
  void notification(const std::string& method, const nlohmann::json& params);
  void respond(const nlohmann::json& id, nlohmann::json result);
  void respond_error(const nlohmann::json& id, int code, const std::string& message);
  void notify(const std::string& method, nlohmann::json params);
  void show_message(int type, const std::string& message);

  nlohmann::json initialize(const nlohmann::json& params);
  // Overrides and bases (ACCESS override and base of CE).
  std::vector<std::uint32_t> overriding(std::uint32_t method) const;
  std::vector<std::uint32_t> derived_from(std::uint32_t type) const;
  std::vector<std::uint32_t> bases_of(std::uint32_t type) const;
  std::uint32_t class_holding(const IndexReference& reference) const;
  nlohmann::json implementation(const nlohmann::json& params);
  nlohmann::json type_hierarchy_item(std::uint32_t entity);
  nlohmann::json prepare_type_hierarchy(const nlohmann::json& params);
  nlohmann::json type_hierarchy_step(const nlohmann::json& params, bool supertypes);
  nlohmann::json definition(const nlohmann::json& params);
  nlohmann::json references(const nlohmann::json& params);
  nlohmann::json workspace_symbols(const nlohmann::json& params);
  nlohmann::json document_symbols(const nlohmann::json& params);
  nlohmann::json prepare_call_hierarchy(const nlohmann::json& params);
  nlohmann::json incoming_calls(const nlohmann::json& params);
  nlohmann::json outgoing_calls(const nlohmann::json& params);
  nlohmann::json document_highlight(const nlohmann::json& params);
  nlohmann::json hover(const nlohmann::json& params);

  void did_open(const nlohmann::json& params);
  void did_change(const nlohmann::json& params);
  void did_close(const nlohmann::json& params);
  void did_save(const nlohmann::json& params);

  /// The index of the current tables, read again when zul replaced them;
  /// null (with load_error_ set) when they cannot be read.
  const Index* ensure_index();
  bool reload();
  void diagnose(const std::string& uri, Document& document);
  void diagnose_all();
  void start_update();
  void forward_update_output(bool ended);
  void log_update_line(const std::string& line);

  std::uint32_t file_of(Document& document);
  /// The open document of a URI, or one for the request in `scratch`: read
  /// from disk, or with its path only when `read` is false.
  Document* document_for(const std::string& uri, Document& scratch, bool read = true);
  /// The entities (principal CS records) named by the identifier at a position.
  std::vector<std::uint32_t> entities_at(const nlohmann::json& params, Document*& document);
  /// The source text a location is shown in: the open document, else the file.
  const SourceText* text_of(std::uint32_t file);
  /// The range of the k-th occurrence of a name on a line (1-based) of a
  /// text; the line's start when the name is not found there.
  nlohmann::json range_json(const SourceText* text, std::uint32_t line, std::string_view name, std::size_t k);
  /// Locations of places, by path and line; duplicates given once.
  nlohmann::json locations(std::vector<Place> places);
  nlohmann::json symbol_information(std::uint32_t recno, const std::string& uri, const SourceText* text);
  /// The protocol's SymbolKind of a CS record.
  int protocol_kind(std::uint32_t recno) const;
  /// The qualified name of a CS record, through the containers ID_M names.
  QualifiedName scoped_name(std::uint32_t recno) const;
  /// The call hierarchy item of a CD record: an entity's (its principal
  /// record's place) or a file's own scope. Null when it has no file.
  nlohmann::json call_item(std::uint32_t definition);
  /// The CD record a call hierarchy item stands for, found again by its
  /// place when the tables were replaced since it was made; 0 for none.
  std::uint32_t item_definition(const nlohmann::json& item);
  /// The entities named `name` that the references on a line of a file
  /// refer to, in the order of their columns.
  std::vector<std::uint32_t> named_on_line(std::uint32_t file, std::uint32_t line, std::string_view name) const;
  /// The range of a reference: the occurrence of the name on its line that
  /// its column order gives (the line's start when the name is not there).
  nlohmann::json reference_range(std::uint32_t recno, std::string_view name);

  Sink sink_;
  ServerSetting setting_;
  std::unique_ptr<Updater> updater_;

  bool initialized_ = false;
  bool shutdown_ = false;
  bool finished_ = false;

  std::optional<std::string> root_;
  std::optional<std::string> base_;
  bool update_on_save_ = false;
  std::vector<std::string> update_command_;
  std::size_t symbol_limit_ = 1000;

  std::unique_ptr<Index> index_;
  std::string load_error_;
  std::string reported_error_;
  bool update_started_ = false;
  bool update_pending_ = false;
  std::string update_output_;     ///< the update's output not yet forwarded (a line's start)
  std::string update_last_line_;  ///< the update's last line so far

  std::map<std::string, Document> documents_;  ///< by URI
  Document scratch_;                           ///< a file a request names but the client has not opened
  std::unordered_map<std::uint32_t, SourceText> file_texts_;  ///< files read for columns, by CF record
  std::size_t file_text_bytes_ = 0;
};

}  // namespace kevo::lsp
