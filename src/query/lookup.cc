#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "platform/platform.h"
#include "query/queries.h"

namespace kevo {
namespace {

// What a file record gives the location of a match: its path as the
// editor and the freshness check get it, the same in display form, and its
// FTIME and SIZE. A listing keeps one for each file record it has read, so
// that the many matches in one file read and decode that record once.
struct FilePlace {
  bool named = false;  // FNAME is not empty
  std::string path;
  std::string shown;
  std::int32_t ftime = 0;
  std::int32_t size = 0;
};

// One candidate location of a match: the file record it was built from and a
// line.
struct SourceLocation {
  const FilePlace* file = nullptr;
  std::int32_t line = 0;
};

enum class Next { Continue, End };

}  // namespace

void lookup_symbols(const LookupRequest& request, Database& db, int& exit_status) {
  DbfTable& cs = *db.CS;
  DbfTable& cd = *db.CD;
  DbfTable& cf = *db.CF;
  CommandRunner& runner = request.runner != nullptr ? *request.runner : system_command_runner();
  // The search trims the key in place; the not-found message shows it so.
  std::string key = request.pattern;
  const int kind = request.match_kind;

  if (dbf_find_first(cs, CS_NAME, key, kind) == 0) {
    if (!request.batch) out_print("'%s' not found\n", key.c_str());
    return;
  }
  exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));

  CsRow symbol;
  CdRow entity;
  CfRow file;
  SourceLocation definition;
  SourceLocation own;
  std::map<std::uint32_t, FilePlace> files;
  std::string line;

  // File record n, read once; null when it cannot be read.
  auto file_at = [&](std::uint32_t n) -> const FilePlace* {
    auto at = files.lower_bound(n);
    if (at != files.end() && at->first == n) return &at->second;
    if (!dbf_read(cf, n)) return nullptr;
    file.decode(cf);
    FilePlace place;
    place.named = !file.fname.empty();
    place.path = source_path(file);
    place.shown = place.path;
    normalize_path(place.shown);
    place.ftime = file.ftime;
    place.size = static_cast<std::int32_t>(file.size);
    return &files.emplace_hint(at, n, std::move(place))->second;
  };

  // Handles the current match; End stops the query at once.
  auto handle_match = [&]() -> Next {
    symbol.decode(cs);
    if (symbol.name == PLACEHOLDER_NAME) return Next::Continue;
    const char* name = symbol.name.c_str();

    if (request.all_types || request.all_types_recno) {
      if ((symbol.status & DATA_TYPE_MASK) == 0) return Next::Continue;
      if (request.all_types) {
        out_print("%s\n", name);
      } else {
        out_print("%s\t%u\n", name, static_cast<unsigned>(symbol.id_d));
      }
      return Next::Continue;
    }

    if (request.batch && request.record_given && request.record_number != 0 &&
        static_cast<std::uint32_t>(request.record_number) != symbol.id_d) {
      return Next::Continue;
    }

    // The definition's location.
    if (!dbf_read(cd, symbol.id_d)) return Next::End;
    entity.decode(cd);
    definition.file = file_at(entity.id_src);
    if (definition.file == nullptr) return Next::End;
    if (!definition.file->named) return Next::Continue;
    definition.line = static_cast<std::int32_t>(entity.line);

    // The symbol's own location; CS still stands at the match.
    own.file = file_at(symbol.id_src);
    if (own.file == nullptr) return Next::End;
    own.line = static_cast<std::int32_t>(symbol.line);

    // The reported place is always the symbol's own; the definition's file
    // record supplies FTIME and SIZE only when both places agree.
    const SourceLocation& chosen =
        (definition.file->path == own.file->path && definition.line == own.line) ? definition : own;
    const std::string& path = chosen.file->shown;

    if (request.batch) {
      run_location_command(path, chosen.line, request.batch_form, false, runner);
      if (source_changed(path, chosen.file->ftime, chosen.file->size)) exit_status = EXIT_SOURCE_CHANGED;
    } else if (request.edit) {
      out_print("'%s' found - edit? (Y[es] N[o] Q[uit]) ", name);
      const char answer = ask_ynq();
      if (answer == 'Q') return Next::End;
      if (answer == 'N') return Next::Continue;
      if (!platform::path_exists(path.c_str())) {
        out_print("error, file '%s' not found\n", path.c_str());
      } else if (source_changed(path, chosen.file->ftime, chosen.file->size)) {
        out_print("file '%s' has changed, database may be not up-to-date - continue? (Y[es] N[o] Q[uit]) ",
                  path.c_str());
        const char go_on = ask_ynq();
        if (go_on == 'Q') return Next::End;
        if (go_on == 'N') return Next::Continue;
      }
      run_location_command(path, chosen.line, request.editor_command, true, runner);
    } else {
      // The most frequent line of all, put together without formatting.
      line.assign(symbol.name).append(": ").append(path).append(1, '(');
      char digits[16];
      const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(chosen.line));
      line.append(digits, written.ptr).append(")\n");
      out_write(line.data(), line.size());
    }
    return request.match_kind == MATCH_EXACT ? Next::End : Next::Continue;
  };

  while (handle_match() == Next::Continue) {
    if (dbf_find_next(cs, CS_NAME, key, kind) == 0) return;
  }
}

}  // namespace kevo
