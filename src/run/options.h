// Run control: the command line read into Options, the search pattern, the
// usage text and the frame around a run (start-up, one query, closing).
#pragma once

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/exit_status.h"
#include "base/output.h"
#include "dbf/dbf_table.h"

namespace kevo {

class CommandRunner;

inline constexpr const char* DEFAULT_BATCH_FORM = "%s %d";
inline constexpr const char* DEFAULT_EDITOR_COMMAND = "b -m\"goto_line %d\" %s";
inline constexpr const char* DEFAULT_OUTPUT_FILE = "KEVO.OUT";

/// The parsed command line; filled once before the database is opened.
struct Options {
  std::string pattern;              ///< the key after normalize_pattern()
  bool pattern_given = false;
  MatchKind match_kind = MATCH_EXACT;
  bool source_files = false;        ///< -F
  bool cross_references = false;    ///< -R
  bool contents = false;            ///< -D
  std::string item;                 ///< text of -R or -D
  bool all_types = false;           ///< -a
  bool all_types_recno = false;     ///< -B
  bool edit = false;                ///< -e
  bool batch = false;               ///< -b
  std::string batch_form = DEFAULT_BATCH_FORM;
  std::string editor_command = DEFAULT_EDITOR_COMMAND;
  std::optional<std::string> database_base;  ///< KEVOBASE, or -f
  bool record_given = false;        ///< -r with a text
  std::int32_t record_number = 0;
  bool output_opened = false;       ///< a successful -o
};

/// Cleans the pattern's white space and reads its stars, in place: a leading
/// star asks for a substring search, a closing star for a prefix search.
MatchKind normalize_pattern(std::string& pattern);

/// Removes spaces at both ends and, when more than 3 characters remain,
/// shrinks every inner run of spaces to one.
std::string& trim_pattern(std::string& text);

/// Writes the usage text to the current output.
void print_usage();

/// One whole run: the argument vector in, the process status out. Reads
/// KEVOBASE and KEVOEDIT from the environment and sets TZ=GMT0. Editor
/// commands go to `runner`, by default the system's command interpreter.
int run_kevo(int argc, char** argv);
int run_kevo(int argc, char** argv, CommandRunner& runner);

/// True when the option loop would read -e (start the editor) before the
/// pattern or a request for the usage text.
bool edit_requested(int argc, char** argv);

/// kevo --serve: answers the questions read from `in`, one a line, each
/// with one line on `out` (see serve_answer), until the end of `in`. Returns
/// 0 then, 1 when an answer cannot be written.
int serve_questions(FILE* in, FILE* out);

/// The answer line (without its end) of one question line: the question is
/// a JSON array [ID, [ARGUMENT, ...]] holding the arguments of a kevo
/// command line after the program's name; the answer is
/// [ID, {"status": S, "out": TEXT, "err": TEXT}], what a fresh run with
/// those arguments exits with and writes to standard output and standard
/// error, byte for byte. A line that is no such array, and a command line
/// with -e, are answered with status 2 and the cause.
std::string serve_answer(std::string_view request);

/// True when the command line asks a question of the long options: an
/// argument the option loop would pass over (it begins with "--", and comes
/// before the pattern) is one of their names. Any other command line keeps
/// its meaning.
bool long_form_requested(int argc, char** argv);

/// One whole run of a long-option command line (`--refs NAME`, ...); see
/// print_long_usage().
int run_long_form(int argc, char** argv);

/// The closing sequence of the output: flushes it and closes the -o file, if
/// any, putting standard output back. A failure to write what was still
/// buffered is a write error like any other, reported once. False then.
bool finish_output(FILE* output_file);

/// Writes the long options' usage text to the current output.
void print_long_usage();

/// Runs `step`; a fatal stop or an exhausted allocator inside it ends here.
/// False when it did.
template <class Step>
bool guarded(Step step) {
  try {
    try {
      step();
      return true;
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  } catch (const FatalStop&) {
  }
  return false;
}

}  // namespace kevo
