// ZUL, the indexer: reads a C and C++ source tree through libclang and writes
// the five tables that KEVO reads. The stages are
//   options      the command line (parse_zul_options)
//   sources      what to compile and with which flags (find_compile_jobs)
//   clang_index  libclang's indexing run over every job (index_jobs)
//   files        facts about each indexed file (read_file_facts)
//   tables       the table records built from what was collected (build_tables)
//   output       the tables written beside their targets and renamed (write_tables)
// docs/database.md describes what every field of the tables holds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbf/dbf_writer.h"

namespace kevo::zul {

/// Exit statuses of zul.
enum ZulStatus : int {
  ZUL_OK = 0,           ///< the tables were written, every file was indexed cleanly
  ZUL_FILE_ERRORS = 1,  ///< the tables were written; some files had errors (reported)
  ZUL_FAILED = 2,       ///< nothing was written; any old database is untouched
};

/// The largest value of a 5-digit numeric field: record numbers of CS, CD,
/// CF and CN, line numbers and counts.
inline constexpr std::uint32_t MAX_FIELD_5 = 99999;
/// The longest text of a character field (a folder, a file name, a name).
inline constexpr std::size_t MAX_TEXT_FIELD = 255;
/// The largest file length the 7-digit SIZE field holds.
inline constexpr std::uint64_t MAX_FILE_SIZE = 9999999;

// ---------------------------------------------------------------------------
// Command line

struct ZulOptions {
  std::string root = ".";                  ///< ROOT, the tree to index
  std::optional<std::string> base;         ///< -f: the database base name
  std::optional<std::string> compile_dir;  ///< -p: folder of compile_commands.json
  unsigned jobs = 0;                       ///< -j: worker threads, 0 = number of cores
  std::vector<std::string> excluded;       ///< -x: globs of paths (relative to ROOT) left out
  std::optional<std::string> file_list;    ///< -L: file of sources to index, "-" for standard input
  bool verbose = false;                    ///< -v: one line per unit with errors
  bool help = false;                       ///< -h: show the usage text
};

/// Reads the arguments after the program name. False with `error` set on a
/// malformed command line.
bool parse_zul_options(const std::vector<std::string>& args, ZulOptions& options, std::string& error);

/// The usage text.
std::string zul_usage();

// ---------------------------------------------------------------------------
// Paths

/// The absolute, normalised form of a path with symbolic links resolved as
/// far as the path exists; empty when it cannot be formed.
std::string canonical_path(const std::string& path);

/// True when `path` (canonical) lies inside the directory `root` (canonical).
bool path_inside(const std::string& path, const std::string& root);

/// The files of the tree that the tables describe: those inside ROOT whose
/// path relative to ROOT, or one of its folders, matches no -x pattern. A
/// pattern is a shell glob in which `*` also matches `/`: "deps" leaves out
/// the folder deps, "*/tests/*" every tests folder below the top.
class TreeFilter {
 public:
  TreeFilter(std::string root, std::vector<std::string> excluded);
  const std::string& root() const { return root_; }
  /// True when `path` (canonical) lies inside ROOT and is not left out.
  bool keeps(const std::string& path) const { return path_inside(path, root_) && !excluded(path); }
  /// True when `path` (canonical, inside ROOT) or one of its folders matches a pattern.
  bool excluded(const std::string& path) const;

 private:
  std::string root_;
  std::vector<std::string> patterns_;
};

// ---------------------------------------------------------------------------
// What to compile

enum class Language { C, Cxx };

/// One translation unit to index.
struct CompileJob {
  std::string file;               ///< canonical path of the main file
  std::vector<std::string> args;  ///< the full command line, argv[0] included
  Language language = Language::C;
};

/// The translation units of the tree that `tree` keeps: from
/// compile_commands.json in `compile_dir`, else in ROOT or ROOT/build, else
/// guessed from the tree. With `listed` (canonical paths), exactly the listed
/// sources the tree keeps, with guessed flags for those the compile database
/// lacks. `how` tells the user which ("compile database PATH: N units", "no
/// compile database: flags guessed for N units"). False with `error` set when
/// a named compile database cannot be read.
bool find_compile_jobs(const TreeFilter& tree, const std::optional<std::string>& compile_dir,
                       const std::optional<std::vector<std::string>>& listed, std::vector<CompileJob>& jobs,
                       std::string& how, std::string& error);

/// The guessed jobs for a tree: every C and C++ source file it keeps (or
/// those of `listed`), each with every folder of ROOT that holds headers (and
/// its parents up to ROOT, left-out folders included) for quoted includes
/// (-iquote) and, after the system's own folders, for angle includes
/// (-idirafter), so that a header of the tree never takes the place of a
/// system header of the same name.
std::vector<CompileJob> guess_compile_jobs(const TreeFilter& tree,
                                           const std::optional<std::vector<std::string>>& listed = std::nullopt);

/// Reads a list of sources, one path per line (blank lines skipped, paths
/// relative to the current directory), from the file `name` or, for "-",
/// from standard input. The paths come back canonical, each once, in the
/// order given. False with `error` set when the list cannot be read.
bool read_source_list(const std::string& name, std::vector<std::string>& paths, std::string& error);

/// Removes the options libclang cannot use from a compile command: the
/// precompiled-header options and their arguments.
std::vector<std::string> drop_unusable_options(const std::vector<std::string>& args);

/// A compile command with every relative path (input files, include and
/// system-root options) made absolute against the command's directory.
std::vector<std::string> absolute_arguments(const std::vector<std::string>& args, const std::string& directory);

/// The language a file name stands for; none for a file that is not a C or
/// C++ source (headers included).
std::optional<Language> source_language(const std::string& path);

// ---------------------------------------------------------------------------
// What the indexing run collects

/// The kind of a declared entity.
enum class Kind : std::uint8_t {
  Struct, Union, Class, Enum, Typedef, Alias,  // data types
  Function, Method, Variable, Field, Enumerator, Macro, Namespace, Other,
};

/// One declaration or definition met in a translation unit. Ids are 1-based
/// indexes into the pools of a Collection; file 0 is "no real file" (built-ins
/// and macros from the command line).
struct RawDecl {
  std::uint32_t usr = 0;
  std::uint32_t name = 0;
  std::uint32_t parent_usr = 0;  ///< the semantic container, 0 for none
  std::uint32_t file = 0;
  std::uint32_t line = 0;        ///< line of the name
  std::uint32_t column = 0;
  std::uint32_t first_line = 0;  ///< extent of the declaration in `file`
  std::uint32_t last_line = 0;
  Kind kind = Kind::Other;
  bool definition = false;
};

/// How a reference uses what it names (the ACCESS field).
enum Access : std::uint8_t {
  ACCESS_OTHER = 0,
  ACCESS_READ = 1,
  ACCESS_WRITE = 2,
  ACCESS_READ_WRITE = 3,
  ACCESS_CALL = 4,
  ACCESS_ADDRESS = 5,
  ACCESS_EXPANSION = 6,  ///< a macro expansion
};

/// One reference met in a translation unit.
struct RawRef {
  std::uint32_t usr = 0;
  std::uint32_t file = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t params = 0;  ///< arguments of a call, when known
  Access access = ACCESS_OTHER;
};

/// Everything one translation unit contributed.
struct TuData {
  std::uint32_t main_file = 0;
  bool had_errors = false;
  std::vector<std::uint32_t> files;  ///< every file of the root the unit read
  std::vector<RawDecl> decls;
  std::vector<RawRef> refs;
};

/// Texts numbered from 1 in the order they were first added.
class StringPool {
 public:
  std::uint32_t add(const std::string& text);
  const std::string& at(std::uint32_t id) const { return texts_[id - 1]; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(texts_.size()); }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<std::string> texts_;
};

/// What is known of a file on disk when the tables are written.
struct FileFacts {
  bool readable = false;
  std::int32_t ftime = 0;
  std::uint64_t size = 0;
  std::uint32_t code_bytes = 0;  ///< bytes other than white space
  std::uint32_t lines = 0;
  std::uint32_t code_lines = 0;  ///< lines holding anything but white space
};

/// Per-file state of the run, indexed like Collection::files.
struct FileState {
  FileFacts facts;
  bool main_file = false;   ///< the main file of a translation unit
  bool had_errors = false;  ///< its translation unit reported errors
  bool excluded = false;    ///< left out of the tables (too long, unreadable)
};

/// The whole harvest of an indexing run.
struct Collection {
  StringPool files;  ///< canonical paths
  StringPool usrs;
  StringPool names;
  std::vector<TuData> tus;
  std::vector<FileState> file_states;  ///< [id - 1]; filled by read_file_facts
};

// ---------------------------------------------------------------------------
// Indexing

/// The first error of a translation unit that had errors or was not parsed.
struct UnitError {
  std::string unit;          ///< canonical path of the main file
  std::string file;          ///< canonical path of the file the error stands in; empty when it has no place
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string text;          ///< the message without its place
  std::string missing_header;  ///< the name an #include found no file for, else empty

  /// The line that reports the unit: "UNIT: FILE:LINE:COLUMN: error: TEXT",
  /// the unit left off when the error stands in it.
  std::string message() const;
};

struct IndexReport {
  std::uint32_t units = 0;        ///< translation units indexed
  std::uint32_t failures = 0;     ///< translation units with errors or not parsed
  std::vector<UnitError> errors;  ///< one per failure, in the order of `jobs`
};

/// Indexes every job with `threads` workers into `collection`. Only what
/// `tree` keeps is collected. `progress` shows files done of all on standard
/// error as they finish.
IndexReport index_jobs(const std::vector<CompileJob>& jobs, const TreeFilter& tree, unsigned threads,
                       bool progress, Collection& collection);

// ---------------------------------------------------------------------------
// Files

/// The facts of one file: its FTIME stamp (the local wall-clock time of its
/// last write, the zone the process runs in), its length, lines and code.
FileFacts read_file_facts(const std::string& path);

/// Fills collection.file_states for every file and excludes those the tables
/// cannot describe (unreadable, longer than MAX_FILE_SIZE bytes or
/// MAX_FIELD_5 lines), with a message for each.
void check_files(Collection& collection, std::vector<std::string>& messages);

// ---------------------------------------------------------------------------
// Tables

struct CsRow {
  std::string name;
  std::uint32_t id_m = 0, id_p = 0, id_d = 0, id_src = 0, line = 0, status = 0, mcnt = 0;
};
struct CdRow {
  std::uint32_t id_src = 0, line = 0, t_lines = 0, type = 0, used = 0;
};
struct CeRow {
  std::uint32_t id_d = 0, id_n = 0, id_s = 0, line = 0, access = 0, params = 0;
};
struct CfRow {
  std::string fname, path, drive;
  std::int32_t ftime = 0;
  std::uint32_t size = 0, cbytes = 0, lines = 0, loc = 0, cnt = 0, mcnt = 0, flag = 0;
};

struct Tables {
  std::vector<CsRow> cs;
  std::vector<CdRow> cd;
  std::vector<CeRow> ce;
  std::vector<CfRow> cf;
  std::vector<std::string> cn;
  std::uint32_t entities = 0;  ///< CD records that stand for an entity
};

/// STATUS bits of a CS record. The data types lie inside 0x3E.
inline constexpr std::uint32_t STATUS_DEFINITION = 0x0001;  ///< this record is the entity's definition
inline constexpr std::uint32_t STATUS_STRUCT = 0x0002;
inline constexpr std::uint32_t STATUS_UNION = 0x0004;
inline constexpr std::uint32_t STATUS_CLASS = 0x0008;
inline constexpr std::uint32_t STATUS_ENUM = 0x0010;
inline constexpr std::uint32_t STATUS_TYPEDEF = 0x0020;     ///< typedef or type alias
inline constexpr std::uint32_t STATUS_FUNCTION = 0x0040;
inline constexpr std::uint32_t STATUS_VARIABLE = 0x0080;
inline constexpr std::uint32_t STATUS_FIELD = 0x0100;
inline constexpr std::uint32_t STATUS_ENUMERATOR = 0x0200;
inline constexpr std::uint32_t STATUS_MACRO = 0x0400;
inline constexpr std::uint32_t STATUS_NAMESPACE = 0x0800;
inline constexpr std::uint32_t STATUS_METHOD = 0x1000;
inline constexpr std::uint32_t STATUS_TYPE_REDECLARATION = 0x2000;  ///< a data type's further declaration
inline constexpr std::uint32_t STATUS_OTHER = 0x4000;

/// CD TYPE codes.
inline constexpr std::uint32_t CD_FILE_SCOPE = 1;
inline constexpr std::uint32_t CD_STRUCT = 2;
inline constexpr std::uint32_t CD_UNION = 3;
inline constexpr std::uint32_t CD_CLASS = 4;
inline constexpr std::uint32_t CD_ENUM = 5;
inline constexpr std::uint32_t CD_TYPEDEF = 6;
inline constexpr std::uint32_t CD_ALIAS = 7;
inline constexpr std::uint32_t CD_FUNCTION = 8;
inline constexpr std::uint32_t CD_METHOD = 9;
inline constexpr std::uint32_t CD_VARIABLE = 10;
inline constexpr std::uint32_t CD_FIELD = 11;
inline constexpr std::uint32_t CD_ENUMERATOR = 12;
inline constexpr std::uint32_t CD_MACRO = 13;
inline constexpr std::uint32_t CD_NAMESPACE = 14;
inline constexpr std::uint32_t CD_OTHER = 15;

/// CF FLAG bits.
inline constexpr std::uint32_t FLAG_MAIN_FILE = 1;  ///< compiled as a translation unit of its own
inline constexpr std::uint32_t FLAG_ERRORS = 2;     ///< its translation unit reported errors

/// Builds the records of the five tables. False with `error` set when a
/// table would need more records than its record numbers can name.
bool build_tables(const Collection& collection, Tables& tables, std::string& error);

// ---------------------------------------------------------------------------
// Output

/// Writes the five tables for the base name (the same rule KEVO reads them
/// by) into temporary files beside their targets and renames them into place
/// once all five are complete. False with `error` set, and nothing renamed,
/// when any of them cannot be written.
class TableOutput {
 public:
  explicit TableOutput(const std::optional<std::string>& base);
  ~TableOutput();
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;

  /// Creates the five temporary files, so that an unwritable place is found
  /// before the indexing run.
  bool prepare(std::string& error);
  /// Writes the records and renames the files into place.
  bool commit(const Tables& tables, std::string& error);

  /// The final paths of CS, CD, CE, CF and CN.
  const std::vector<std::string>& targets() const { return targets_; }

 private:
  void discard();
  std::vector<std::string> targets_;
  std::vector<std::string> temporaries_;
  std::unique_ptr<std::array<DbfWriter, 5>> writers_;  ///< open between prepare and commit
};

// ---------------------------------------------------------------------------
// The program

/// What the user reads about the units with errors: their number, then the
/// `shown` most frequent first errors, grouped (one missing header, one
/// header of the tree, or one message), each with its likely remedy.
/// `guessed` tells whether the flags were guessed.
std::vector<std::string> summarise_errors(const std::vector<UnitError>& errors, std::uint32_t units,
                                          const TreeFilter& tree, bool guessed, bool verbose, std::size_t shown = 5);

/// One whole run of zul: arguments after the program name in, exit status out.
int run_zul(const std::vector<std::string>& args);

}  // namespace kevo::zul
