// Helpers shared by the tests: a scoped temporary directory, fixture
// databases built from compact descriptions, and running the real binary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbf/database.h"

namespace kevo::test {

/// A fresh directory that is removed with everything in it when the object
/// goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + name
  std::string file(const std::string& name) const;
  /// Writes a file below the directory (bytes as given) and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// What differs between systems in what the program prints, in one place:
// expected texts are written with '/' and lines ending in "\n".

/// `text` as this system has it: unchanged where the separator is '/'; on
/// Windows '/' and '\\' trade places. For paths the program displays or
/// compares, written for a '/' system: native("/src/a.c") is "\\src\\a.c",
/// and a foreign form such as "\\src\\a.c" stays foreign ("/src/a.c").
std::string native(std::string text);
/// Text the program wrote, with its lines ending in "\n" (on Windows the C
/// library writes CR LF).
std::string text_lines(const std::string& text);
/// read_file() of a text file the program wrote, through text_lines().
std::string read_text(const std::string& path);

/// Standard output and standard error of this process, caught while the
/// object lives; the current output is standard output meanwhile. On POSIX
/// the C library's streams are replaced by memory streams, so a failed
/// assertion inside the object's life prints into it: check after release()
/// where that matters. On Windows the descriptors 1 and 2 go to temporary
/// files.
class CapturedOutput {
 public:
  /// `out`, when given, stands for standard output instead of a memory
  /// stream (a stream whose writes fail, say): text() is then empty. POSIX
  /// only.
  explicit CapturedOutput(FILE* out = nullptr);
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  /// Everything written to standard output so far.
  std::string text();
  /// Everything written to standard error so far.
  std::string err();
  /// Puts the real streams back; text() and err() keep what was caught.
  void release();

 private:
  struct Streams;
  std::unique_ptr<Streams> streams_;
};

/// Rows of one table, each value as text in field order (numbers as decimal
/// text; missing trailing values stay blank).
using Rows = std::vector<std::vector<std::string>>;

/// A database described table by table; absent tables are written empty.
struct DatabaseSpec {
  Rows cs;  ///< NAME ID_M ID_P ID_D ID_SRC LINE STATUS MCNT
  Rows cd;  ///< ID_SRC LINE T_LINES TYPE USED
  Rows ce;  ///< TYPE ID_D ID_N ID_S LINE ACCESS PARAMS
  Rows cf;  ///< FNAME PATH DRIVE FTIME SIZE CBYTES LINES LOC CNT MCNT FLAG
  Rows cn;  ///< NAME
};

/// Writes the five tables as `dir`/`base`CS.DBF ... (base "ZUL" gives the
/// default names).
void write_database(const std::string& dir, const DatabaseSpec& fixture, const std::string& base = "ZUL");

/// The forms a database can take that every query must answer alike: as
/// written, in the wide schema, and (when its CS is in NAME order) with the
/// name-order mark.
enum class TableLayout { AS_WRITTEN, WIDE, NAME_ORDER_MARKED };

/// Rewrites the tables in `dir` (every file whose name ends in CS.DBF,
/// CD.DBF ... and that matches the specified schema) into `layout`: the same
/// records, numeric fields widened with leading blanks, or the CS mark set.
/// Returns the files it changed with their bytes before, for
/// restore_tables(); empty when the layout does not apply to any table.
std::vector<std::pair<std::string, std::string>> rewrite_tables(const std::string& dir, TableLayout layout);
void restore_tables(const std::vector<std::pair<std::string, std::string>>& saved);

/// A CS row: name, definition, file, line, status.
std::vector<std::string> symbol(const std::string& name, int id_d, int id_src, int line, int status = 0);
/// A CD row: file, line.
std::vector<std::string> definition(int id_src, int line);
/// A CE row: type, definition it stands in, symbol referred to, line.
std::vector<std::string> reference(const std::string& type, int id_d, int id_s, int line);
/// A CF row: name, path, drive, ftime, size.
std::vector<std::string> file_record(const std::string& fname, const std::string& path,
                                     const std::string& drive = "", std::int64_t ftime = 0,
                                     std::int64_t size = 0);

/// The FTIME and SIZE that make a file on disk count as unchanged.
struct FileStamp {
  std::int64_t ftime = 0;
  std::int64_t size = 0;
};
FileStamp stamp_of(const std::string& path);

/// A real source file in a fixture directory and the stamps that make its
/// file record count as unchanged (fresh) or changed (stale: one byte more).
struct Source {
  std::string fname;
  std::string path;  ///< the directory, with its closing separator
  FileStamp fresh;
  FileStamp stale;
};
Source make_source(const TempDir& dir, const std::string& fname, const std::string& text);
/// The file record of a source file with the given stamp, under `path`
/// instead of the file's own directory when that is not empty.
std::vector<std::string> record_of(const Source& s, const FileStamp& stamp, const std::string& path = "");

/// What a run of the kevo binary produced.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs the real kevo binary in `cwd` with the arguments; `env` entries are
/// set (an empty value sets the variable to the empty text), and KEVOBASE
/// and KEVOEDIT are removed first unless `env` names them. Standard input is
/// /dev/null, and the child has no controlling terminal (on Windows: NUL,
/// and no console). `out` and `err` are passed through text_lines().
RunResult run_kevo_binary(const std::string& cwd, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {});

/// The same for any program (POSIX only): the indexer's tests run zul so.
RunResult run_program(const std::string& program, const std::string& cwd, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {});

}  // namespace kevo::test
