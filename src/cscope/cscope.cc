#include "cscope/cscope.h"

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/output.h"
#include "dbf/database.h"
#include "dbf/rows.h"
#include "dbf/tables.h"
#include "query/grouped.h"
#include "query/queries.h"
#include "source/locations.h"

namespace kevo::cscope {
namespace {

const char* const CE_ID_D_FIELD = CE_FIELDS[ce::ID_D].name;
const char* const CS_ID_D_FIELD = CS_FIELDS[cs::ID_D].name;

// cscope's query numbers.
enum Query : int {
  SYMBOL = 0, DEFINITION = 1, CALLED_BY = 2, CALLING = 3, TEXT = 4, CHANGE_TEXT = 5, EGREP = 6, FILE_NAME = 7,
  INCLUDING = 8, ASSIGNMENTS = 9,
};

constexpr const char* GLOBAL = "<global>";
constexpr const char* UNKNOWN = "<unknown>";

// One answer line: "file function line text"; sorted by file and line.
struct Hit {
  std::string file;
  std::uint32_t line = 0;
  std::string function;
  std::string text;
  bool operator<(const Hit& other) const {
    return std::tie(file, line, function, text) < std::tie(other.file, other.line, other.function, other.text);
  }
  bool operator==(const Hit& other) const = default;
};

// How a pattern matches a name: exactly, or (when it holds a character of
// a regular expression) as cscope's regular expression over the whole name.
class NameMatcher {
 public:
  NameMatcher(const std::string& pattern, bool ignore_case) : text_(pattern), ignore_case_(ignore_case) {
    if (pattern.find_first_of(".*[]^$\\+?(){}|") != std::string::npos) {
      auto flags = std::regex::extended | std::regex::nosubs;
      if (ignore_case) flags |= std::regex::icase;
      regex_.emplace(pattern, flags);
    }
  }
  /// True when only the exact name can match (a search over CS.NAME finds it).
  bool exact() const { return !regex_ && !ignore_case_; }
  const std::string& text() const { return text_; }
  bool matches(std::string_view name) const {
    if (regex_) return std::regex_match(name.begin(), name.end(), *regex_);
    if (!ignore_case_) return name == text_;
    return name.size() == text_.size() &&
           std::equal(name.begin(), name.end(), text_.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  }

 private:
  std::string text_;
  bool ignore_case_;
  std::optional<std::regex> regex_;
};

// The tables of one session, with what was read of them kept.
class Answers {
 public:
  explicit Answers(Database& db) : db_(db) {}

  std::vector<Hit> answer(int query, const std::string& pattern, bool ignore_case, std::string& message) {
    std::vector<Hit> hits;
    switch (query) {
      case SYMBOL: symbol(NameMatcher(pattern, ignore_case), hits); break;
      case DEFINITION: definition(NameMatcher(pattern, ignore_case), hits); break;
      case CALLED_BY: called_by(NameMatcher(pattern, ignore_case), hits); break;
      case CALLING: references(NameMatcher(pattern, ignore_case), hits, true); break;
      case ASSIGNMENTS: references(NameMatcher(pattern, ignore_case), hits, false); break;
      case TEXT:
      case CHANGE_TEXT: text_search(pattern, ignore_case, false, hits); break;
      case EGREP: text_search(pattern, ignore_case, true, hits); break;
      case FILE_NAME: file_name(pattern, ignore_case, hits); break;
      case INCLUDING:
        if (db_.CI) {
          including(NameMatcher(pattern, ignore_case), hits);
        } else {
          message = "kevo-cscope: the tables hold no includes (written by an older zul: index again): query 8 "
                    "(files including a file) has no answer";
        }
        break;
      default: message = "kevo-cscope: there is no query " + std::to_string(query); break;
    }
    fill_texts(hits);
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    return hits;
  }

 private:
  struct FileFacts {
    bool marker = true;
    std::string shown;
    std::string path;  // the file itself, which the display form may not name
    std::string name;  // FNAME
    bool read = false;
    std::string text;                 // the whole file, while a text search reads it
    std::vector<std::size_t> starts;  // where each line begins in it
    std::unordered_map<std::uint32_t, std::string> lines;  // the lines hits showed, by number, kept
  };

  // A hit of add() whose text is still to be read.
  struct Pending {
    std::size_t hit;    // its place in the hits
    std::uint32_t file;  // its CF record
  };

  FileFacts& file(std::uint32_t recno) {
    auto [at, added] = files_.try_emplace(recno);
    if (added && dbf_read(*db_.CF, recno)) {
      CfRow row;
      row.decode(*db_.CF);
      at->second.marker = row.is_marker() || row.fname.empty();
      at->second.shown = display_path(row);
      at->second.path = source_path(row);
      at->second.name = row.fname;
    }
    return at->second;
  }

  // Reads a file once, in one piece, and finds where its lines begin.
  static void read_file(FileFacts& facts) {
    if (facts.read) return;
    facts.read = true;
    std::ifstream in(facts.path, std::ios::binary);
    if (!in) return;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size <= 0) return;
    facts.text.resize(static_cast<std::size_t>(size));
    in.read(facts.text.data(), size);
    facts.text.resize(static_cast<std::size_t>(in.gcount()));
    facts.starts.push_back(0);
    for (std::size_t at = facts.text.find('\n'); at != std::string::npos; at = facts.text.find('\n', at + 1)) {
      if (at + 1 < facts.text.size()) facts.starts.push_back(at + 1);
    }
  }

  // Line n (0-based) of a read file, without its end.
  static std::string_view line_at(const FileFacts& facts, std::size_t n) {
    const std::size_t start = facts.starts[n];
    std::size_t end = n + 1 < facts.starts.size() ? facts.starts[n + 1] : facts.text.size();
    if (end > start && facts.text[end - 1] == '\n') --end;
    if (end > start && facts.text[end - 1] == '\r') --end;
    return std::string_view(facts.text).substr(start, end - start);
  }

  // Gives the hits that add() left without a text their lines, as cscope
  // shows a symbol's line (leading blanks removed; empty past the end):
  // each file's lines not yet held are read in one pass that ends at the
  // last of them, and kept for the questions that follow.
  void fill_texts(std::vector<Hit>& hits) {
    std::sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return a.file < b.file; });
    for (std::size_t first = 0, end = 0; first < pending_.size(); first = end) {
      FileFacts& facts = file(pending_[first].file);
      std::vector<std::uint32_t> wanted;
      for (end = first; end < pending_.size() && pending_[end].file == pending_[first].file; ++end) {
        const std::uint32_t line = hits[pending_[end].hit].line;
        if (facts.lines.count(line) == 0) wanted.push_back(line);
      }
      std::sort(wanted.begin(), wanted.end());
      wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
      std::vector<std::string> texts = read_source_lines(facts.path, wanted);
      for (std::size_t i = 0; i < wanted.size(); ++i) facts.lines.emplace(wanted[i], std::move(texts[i]));
      for (std::size_t i = first; i < end; ++i) {
        Hit& hit = hits[pending_[i].hit];
        hit.text = std::string(without_leading_blanks(facts.lines[hit.line]));
      }
    }
    pending_.clear();
  }

  const CdRow* definition(std::uint32_t recno) {
    auto [at, added] = definitions_.try_emplace(recno);
    if (added) {
      if (dbf_read(*db_.CD, recno)) {
        at->second.decode(*db_.CD);
      } else {
        definitions_.erase(at);
        return nullptr;
      }
    }
    return &at->second;
  }

  // The CS records whose names match, in CS order.
  std::vector<std::pair<std::uint32_t, CsRow>> symbols(const NameMatcher& matcher) {
    std::vector<std::pair<std::uint32_t, CsRow>> found;
    DbfTable& table = *db_.CS;
    CsRow row;
    if (matcher.exact()) {
      std::string key = matcher.text();
      for (std::uint32_t r = dbf_find_first(table, CS_NAME, key, MATCH_EXACT); r != 0;
           r = dbf_find_next(table, CS_NAME, key, MATCH_EXACT)) {
        row.decode(table);
        found.emplace_back(r, row);
      }
    } else {
      const std::uint32_t count = dbf_count(table);
      for (std::uint32_t r = 1; r <= count && dbf_read(table, r); ++r) {
        row.decode(table);
        if (row.name != PLACEHOLDER_NAME && matcher.matches(row.name)) found.emplace_back(r, row);
      }
    }
    std::erase_if(found, [](const auto& s) { return s.second.name == PLACEHOLDER_NAME; });
    return found;
  }

  static bool callable(const CdRow* definition) {
    return definition != nullptr && (definition->type == CD_FUNCTION || definition->type == CD_METHOD);
  }

  // The name of the function a CD record is, for the function column:
  // "<global>" for a file's scope and for any entity that is not a function.
  std::string function_of(std::uint32_t cd_record) {
    if (!callable(definition(cd_record))) return GLOBAL;
    auto at = function_names_.find(cd_record);
    if (at != function_names_.end()) return at->second;
    std::string name = GLOBAL;
    DbfTable& table = *db_.CS;
    CsRow row;
    const std::int32_t key = static_cast<std::int32_t>(cd_record);
    for (std::uint32_t r = dbf_find_first(table, CS_ID_D_FIELD, key); r != 0;
         r = dbf_find_next(table, CS_ID_D_FIELD, key)) {
      row.decode(table);
      if (r == row.id_p) {
        name = row.name;
        break;
      }
    }
    return function_names_.emplace(cd_record, name).first->second;
  }

  void add(std::vector<Hit>& hits, std::uint32_t file_record, std::uint32_t line, std::string function) {
    FileFacts& facts = file(file_record);
    if (facts.marker || line == 0) return;
    hits.push_back({facts.shown, line, std::move(function), {}});
    pending_.push_back({hits.size() - 1, file_record});
  }

  // The reference entries to the entities, with the CD record each stands in.
  std::vector<CeRow> entries_to(std::vector<std::int32_t> entities) {
    std::sort(entities.begin(), entities.end());
    entities.erase(std::unique(entities.begin(), entities.end()), entities.end());
    std::vector<CeRow> entries;
    if (entities.empty()) return entries;
    CeRow entry;
    // From the symbol index where the tables have one: a search of CE reads
    // every record.
    for_each_record_where(db_, TABLE_CE, CE_ID_S, entities, [&](std::uint32_t) {
      entry.decode(*db_.CE);
      if (entry.type == CE_ENTRY) entries.push_back(entry);
    });
    return entries;
  }

  // Names the functions the CD records are, in one search over CS, so that
  // function_of() finds them kept.
  void name_functions(const std::vector<CeRow>& entries) {
    std::vector<std::uint32_t> numbers;
    for (const CeRow& entry : entries) numbers.push_back(entry.id_d);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<std::int32_t> keys;
    for (std::uint32_t n : numbers) {
      if (callable(definition(n)) && function_names_.count(n) == 0) keys.push_back(static_cast<std::int32_t>(n));
    }
    if (keys.empty()) return;
    DbfTable& table = *db_.CS;
    CsRow row;
    for_each_record_where(db_, TABLE_CS, CS_ID_D_FIELD, keys, [&](std::uint32_t r) {
      row.decode(table);
      if (r == row.id_p) function_names_.emplace(row.id_d, row.name);
    });
  }

  void add_entries(const std::vector<CeRow>& entries, std::vector<Hit>& hits) {
    name_functions(entries);
    for (const CeRow& entry : entries) {
      const CdRow* scope = definition(entry.id_d);
      if (scope != nullptr) add(hits, scope->id_src, entry.line, function_of(entry.id_d));
    }
  }

  // 0: every declaration and reference of the entities of the name.
  void symbol(const NameMatcher& matcher, std::vector<Hit>& hits) {
    std::vector<std::int32_t> entities;
    for (const auto& [recno, row] : symbols(matcher)) {
      entities.push_back(static_cast<std::int32_t>(row.id_p));
      // A function's definition stands in the function itself.
      const bool own = callable(definition(row.id_d)) && (row.status & STATUS_DEFINITION) != 0;
      add(hits, row.id_src, row.line, own ? row.name : std::string(GLOBAL));
    }
    add_entries(entries_to(entities), hits);
  }

  // 1: where each entity of the name is defined (else first declared); the
  // function column holds the pattern, as cscope's does.
  void definition(const NameMatcher& matcher, std::vector<Hit>& hits) {
    for (const auto& [recno, row] : symbols(matcher)) {
      if (recno == row.id_p) add(hits, row.id_src, row.line, matcher.text());
    }
  }

  // 2: the calls made in the functions of the name, each with its callee.
  void called_by(const NameMatcher& matcher, std::vector<Hit>& hits) {
    std::vector<std::int32_t> scopes;
    for (const auto& [recno, row] : symbols(matcher)) {
      if (recno == row.id_p && callable(definition(row.id_d))) scopes.push_back(static_cast<std::int32_t>(row.id_d));
    }
    std::sort(scopes.begin(), scopes.end());
    if (scopes.empty()) return;
    std::vector<CeRow> calls;
    CeRow entry;
    for (std::uint32_t e = dbf_find_first(*db_.CE, CE_ID_D_FIELD, scopes); e != 0;
         e = dbf_find_next(*db_.CE, CE_ID_D_FIELD, scopes)) {
      entry.decode(*db_.CE);
      if (entry.type == CE_ENTRY && entry.access == ACCESS_CALL) calls.push_back(entry);
    }
    for (const CeRow& call : calls) {
      const CdRow* scope = definition(call.id_d);
      if (scope == nullptr || !dbf_read(*db_.CS, call.id_s)) continue;
      CsRow callee;
      callee.decode(*db_.CS);
      add(hits, scope->id_src, call.line, callee.name);
    }
  }

  // 3: the calls of the entities of the name; 9: the assignments to them.
  void references(const NameMatcher& matcher, std::vector<Hit>& hits, bool calls) {
    std::vector<std::int32_t> entities;
    for (const auto& [recno, row] : symbols(matcher)) entities.push_back(static_cast<std::int32_t>(row.id_p));
    std::vector<CeRow> entries = entries_to(entities);
    std::erase_if(entries, [calls](const CeRow& e) {
      return calls ? e.access != ACCESS_CALL : e.access != ACCESS_WRITE && e.access != ACCESS_READ_WRITE;
    });
    add_entries(entries, hits);
  }

  // The indexed files, in CF order.
  std::vector<std::uint32_t> file_records() {
    std::vector<std::uint32_t> records;
    const std::uint32_t count = dbf_count(*db_.CF);
    for (std::uint32_t r = 1; r <= count; ++r) {
      if (!file(r).marker) records.push_back(r);
    }
    return records;
  }

  // 4 and 5: a text; 6: an extended regular expression; in every line of
  // every indexed file, shown as written.
  void text_search(const std::string& pattern, bool ignore_case, bool regular, std::vector<Hit>& hits) {
    std::optional<std::regex> regex;
    if (regular || ignore_case) {
      auto flags = regular ? std::regex::egrep : std::regex::ECMAScript;
      if (ignore_case) flags |= std::regex::icase;
      std::string expression = pattern;
      if (!regular) {
        // A text: every character of it literal.
        expression.clear();
        for (char c : pattern) {
          if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) expression += '\\';
          expression += c;
        }
      }
      regex.emplace(expression, flags | std::regex::nosubs);
    }
    for (std::uint32_t r : file_records()) {
      FileFacts& facts = file(r);
      read_file(facts);
      for (std::size_t i = 0; i < facts.starts.size(); ++i) {
        const std::string_view line = line_at(facts, i);
        const bool found = regex ? std::regex_search(line.begin(), line.end(), *regex)
                                 : line.find(pattern) != std::string_view::npos;
        if (found) hits.push_back({facts.shown, static_cast<std::uint32_t>(i + 1), UNKNOWN, std::string(line)});
      }
      // The text of a searched file is not kept.
      facts.read = false;
      std::string().swap(facts.text);
      std::vector<std::size_t>().swap(facts.starts);
    }
  }

  // 7: the files whose path holds the pattern (a regular expression when it
  // has the characters of one).
  void file_name(const std::string& pattern, bool ignore_case, std::vector<Hit>& hits) {
    std::optional<std::regex> regex;
    if (ignore_case || pattern.find_first_of(".*[]^$\\+?(){}|") != std::string::npos) {
      auto flags = std::regex::extended | std::regex::nosubs;
      if (ignore_case) flags |= std::regex::icase;
      regex.emplace(pattern, flags);
    }
    for (std::uint32_t r : file_records()) {
      const std::string& path = file(r).shown;
      const bool found = regex ? std::regex_search(path, *regex) : path.find(pattern) != std::string::npos;
      if (found) hits.push_back({path, 1, UNKNOWN, UNKNOWN});
    }
  }

  // 8: the #include lines that bring in a file whose name, or whose path's
  // end after a separator ("sub/b.h"), the pattern matches.
  void including(const NameMatcher& matcher, std::vector<Hit>& hits) {
    std::vector<std::int32_t> included;
    for (std::uint32_t r : file_records()) {
      const FileFacts& facts = file(r);
      bool found = matcher.matches(facts.name);
      for (std::size_t at = facts.shown.find('/'); !found && at != std::string::npos; at = facts.shown.find('/', at + 1)) {
        found = matcher.matches(std::string_view(facts.shown).substr(at + 1));
      }
      if (found) included.push_back(static_cast<std::int32_t>(r));
    }
    if (included.empty()) return;
    CiRow edge;
    std::vector<CiRow> edges;
    for (std::uint32_t r = dbf_find_first(*db_.CI, CI_FIELDS[ci::ID_INC].name, included); r != 0;
         r = dbf_find_next(*db_.CI, CI_FIELDS[ci::ID_INC].name, included)) {
      edge.decode(*db_.CI);
      edges.push_back(edge);
    }
    for (const CiRow& e : edges) add(hits, e.id_src, e.line, GLOBAL);
  }

  Database& db_;
  std::unordered_map<std::uint32_t, FileFacts> files_;
  std::vector<Pending> pending_;
  std::unordered_map<std::uint32_t, CdRow> definitions_;
  std::unordered_map<std::uint32_t, std::string> function_names_;
};

void write_hits(const std::vector<Hit>& hits, std::ostream& out) {
  for (const Hit& hit : hits) out << hit.file << ' ' << hit.function << ' ' << hit.line << ' ' << hit.text << '\n';
}

// The database base name of cscope's -f: the tables' folder when it names a
// table ("path/ZULCS.DBF": the base "path/ZUL") or cscope's own file name
// ("path/cscope.out", which Vim adds to a folder); otherwise KEVO's base name.
std::string base_of(const std::string& given) {
  const std::string table_suffix = "CS.DBF";
  if (given.size() >= table_suffix.size()) {
    std::string end = given.substr(given.size() - table_suffix.size());
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::toupper(c); });
    if (end == table_suffix) return given.substr(0, given.size() - table_suffix.size());
  }
  const std::string own = "cscope.out";
  if (given == own) return "";
  if (given.size() > own.size() && given.ends_with(own)) {
    const char before = given[given.size() - own.size() - 1];
    if (before == '/' || before == '\\') return given.substr(0, given.size() - own.size());
  }
  return given;
}

struct CommandLine {
  bool line_mode = false;
  bool one_shot = false;
  int query = -1;
  std::string pattern;
  std::optional<std::string> database;
  bool ignore_case = false;
};

constexpr const char* USAGE =
    "Usage: kevo-cscope [-dCbkqu] [-f TABLES] [-P PATH] -L -NUM PATTERN\n"
    "       kevo-cscope [-dCbkqu] [-f TABLES] [-P PATH] -l\n"
    "Answers cscope's line-oriented queries from zul's tables: -NUM is 0 symbol, 1 definition,\n"
    "2 functions called by, 3 functions calling, 4 text, 6 egrep pattern, 7 file, 8 files\n"
    "including, 9 assignments. -f names the tables (ZULCS.DBF or its folder).\n";

// Reads cscope's options. False with `error` set for one that cscope does
// not take or that lacks its value.
bool read_command_line(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      error = "unexpected argument '" + arg + "' (only the line-oriented interface is offered)";
      return false;
    }
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char c = arg[k];
      // Options with a value take the rest of the word, else the next word.
      const auto value = [&](std::string& into) {
        if (k + 1 < arg.size()) {
          into = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          into = args[++i];
        } else {
          error = std::string("option -") + c + " needs a value";
          return false;
        }
        k = arg.size();
        return true;
      };
      std::string ignored;
      if (c >= '0' && c <= '9') {
        line.query = c - '0';
        if (!value(line.pattern)) return false;
      } else if (c == 'f') {
        std::string given;
        if (!value(given)) return false;
        line.database = base_of(given);
      } else if (c == 'P' || c == 'p' || c == 's' || c == 'I' || c == 'i' || c == 'F') {
        // The path prefix of a cross-reference of relative names, and the
        // options that build one: zul's tables hold absolute paths.
        if (!value(ignored)) return false;
      } else if (c == 'L') {
        line.one_shot = true;
      } else if (c == 'l') {
        line.line_mode = true;
      } else if (c == 'C') {
        line.ignore_case = true;
      } else if (std::string_view("dbkquRTUcev").find(c) == std::string_view::npos) {
        error = std::string("unknown option -") + c;
        return false;
      }
    }
  }
  if (!line.line_mode && !line.one_shot) {
    error = "only the line-oriented interface is offered: -L -NUM PATTERN, or -l";
    return false;
  }
  if (line.one_shot && !line.line_mode && line.query < 0) {
    error = "-L needs a query, -NUM PATTERN";
    return false;
  }
  return true;
}

// The folder a relative database name was looked for in, as " (in the
// folder FOLDER)" to end a message with; empty for a path from the root.
// Vim starts kevo-cscope in its own current folder, which need not be the
// one the user thinks of.
std::string in_folder(const std::optional<std::string>& base) {
  if (base && std::filesystem::path(*base).is_absolute()) return "";
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return "";
  return " (in the folder " + folder.string() + ")";
}

// The line mode: a prompt, then one command a line (NUMPATTERN, "c" to
// toggle the case of the matches, "r" to rebuild, which the tables need
// not, "q" to end), each query answered with "cscope: N lines" and them.
void line_mode(Answers& answers, bool ignore_case, std::istream& in, std::ostream& out) {
  out << ">> " << std::flush;
  for (std::string command; std::getline(in, command);) {
    if (!command.empty() && command.back() == '\r') command.pop_back();
    if (command.empty()) {
      out << ">> " << std::flush;
      continue;
    }
    const char c = command.front();
    if (c == 'q' || c == 'Q') break;
    if (c == 'c') {
      ignore_case = !ignore_case;
    } else if (c >= '0' && c <= '9') {
      std::string message;
      std::vector<Hit> hits;
      try {
        hits = answers.answer(c - '0', command.substr(1), ignore_case, message);
      } catch (const std::regex_error&) {
        message = "kevo-cscope: not a regular expression: " + command.substr(1);
      }
      if (!message.empty()) out << message << '\n';
      out << "cscope: " << hits.size() << " lines\n";
      write_hits(hits, out);
    } else if (c != 'r' && c != 'R') {
      out << "kevo-cscope: unknown command '" << command << "'\n";
    }
    out << ">> " << std::flush;
  }
}

}  // namespace

int run_cscope(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  CommandLine line;
  std::string error;
  if (!read_command_line(args, line, error)) {
    err << "kevo-cscope: " << error << '\n' << USAGE;
    return 1;
  }
  Database db;
  const std::optional<std::string> base = db_complete_base(line.database);
  const DbStatus opened = db_open(db, base, true);
  if (!opened.ok()) {
    err << "kevo-cscope: " << opened.message() << in_folder(base) << '\n';
    db_close(db);
    return 1;
  }
  // Only query 8 reads the includes table; tables written before it have none.
  db_open_includes(db);
  int status = 0;
  try {
    Answers answers(db);
    if (line.line_mode) {
      line_mode(answers, line.ignore_case, in, out);
    } else {
      std::string message;
      const std::vector<Hit> hits = answers.answer(line.query, line.pattern, line.ignore_case, message);
      if (!message.empty()) err << message << '\n';
      write_hits(hits, out);
    }
  } catch (const std::regex_error&) {
    err << "kevo-cscope: not a regular expression: " << line.pattern << '\n';
    status = 1;
  } catch (const FatalStop&) {
    status = 1;
  }
  db_close(db);
  out.flush();
  return status;
}

}  // namespace kevo::cscope
