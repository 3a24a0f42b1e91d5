// Source files and the editor: file-table records turned into paths, the
// freshness check of a source file against its record, location templates
// filled and printed or run, and the one-key confirmation prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/rows.h"
#include "platform/platform.h"

namespace kevo {

/// The directory text of a file record: the marker itself when PATH is the
/// marker, otherwise DRIVE, ":" when DRIVE is not empty, and PATH.
std::string source_dir(const std::string& drive, const std::string& path);
std::string source_dir(const CfRow& file);

/// The path of a file record: its directory text directly followed by FNAME,
/// as the editor and the freshness check get it (before display form).
std::string source_path(const CfRow& file);

/// The path of a file record as the listings print it: its directory text in
/// display form (normalize_path), then FNAME as it stands.
std::string display_path(const CfRow& file);

/// Display form of a path, in place: every `foreign` separator becomes the
/// `native` one; a run of separators at the start keeps at most two, every
/// other run shrinks to one. A text that begins with two native separators
/// is left unchanged. The text never grows.
void normalize_path(std::string& text, char native, char foreign);
/// normalize_path() with this system's separators.
void normalize_path(std::string& text);

/// True when the file under `path` differs from what the file record says:
/// another length, or a last-write stamp more than 5 s away from `ftime`
/// and from the stamps one hour earlier and later. A file that cannot be
/// examined counts as unchanged.
bool source_changed(const std::string& path, std::int32_t ftime, std::int32_t size);
/// The same for a file whose status is `info`.
bool source_changed(const platform::FileInfo& info, std::int32_t ftime, std::int32_t size);

/// Fills a location template: "%d" gets the line, "%s" the path and "%%"
/// becomes "%" when the template holds "%d" or "%s"; any other conversion is
/// copied literally. A template with neither gives the template, a blank and
/// the path. No value is read that was not passed.
std::string fill_location_template(const std::string& form, const std::string& path, std::int32_t line);

/// The editor command template when neither -E nor KEVOEDIT gives one: the
/// user's own editor (platform::user_editor) followed by "+%d %s", its own
/// percent signs doubled so that they reach the command as written; where
/// the system names no editor, `fallback`.
std::string default_editor_command(const std::string& fallback);

/// A source line as the answers show it: without its leading blanks
/// (spaces, tabs, form feeds, vertical tabs).
std::string_view without_leading_blanks(std::string_view line);

/// The lines `wanted` (ascending, distinct, 1-based) of the file at `path`,
/// each without its line end ("\n" or "\r\n"), read in one pass through a
/// fixed buffer that ends at the last of them; a line past the end, and
/// every line of a file that cannot be read, is empty.
std::vector<std::string> read_source_lines(const std::string& path, const std::vector<std::uint32_t>& wanted);
/// The same, and the file's status as platform::file_info() gives it, taken
/// from the file opened for the lines: empty when no line was wanted or the
/// file could not be opened or examined.
std::vector<std::string> read_source_lines(const std::string& path, const std::vector<std::uint32_t>& wanted,
                                           std::optional<platform::FileInfo>& status);

/// Where the commands that open the editor go.
class CommandRunner {
 public:
  /// Runs one command line and waits for it to finish.
  virtual void run(const std::string& command) = 0;

 protected:
  ~CommandRunner() = default;
};

/// The runner that hands commands to the system's command interpreter.
CommandRunner& system_command_runner();

/// Fills the template and prints the result (execute false) or runs it
/// through `runner` (execute true). An empty template does nothing. When
/// running, the path is inserted as one literal word; a path that cannot be
/// made safe is not run, with a message naming it.
void run_location_command(const std::string& path, std::int32_t line, const std::string& form, bool execute,
                          CommandRunner& runner = system_command_runner());

/// Reads one key from the console until it is y, n or q in either case,
/// echoes the upper-case letter and a newline through out_print and returns
/// it. With no console the answer is 'Q' at once.
char ask_ynq();

}  // namespace kevo
