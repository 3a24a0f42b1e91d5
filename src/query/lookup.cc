#include <algorithm>

#include "platform/platform.h"
#include "query/queries.h"

namespace kevo {
namespace {

// One candidate location of a match: a path, a line, and the FTIME and SIZE
// of the file record it was built from.
struct SourceLocation {
  std::string path;
  std::int32_t line = 0;
  std::int32_t ftime = 0;
  std::int32_t size = 0;
};

void locate(const CfRow& file, std::uint32_t line, SourceLocation& location) {
  location.path = source_path(file);
  location.line = static_cast<std::int32_t>(line);
  location.ftime = file.ftime;
  location.size = static_cast<std::int32_t>(file.size);
}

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
    if (!dbf_read(cf, entity.id_src)) return Next::End;
    file.decode(cf);
    if (file.fname.empty()) return Next::Continue;
    locate(file, entity.line, definition);

    // The symbol's own location; CS still stands at the match.
    if (!dbf_read(cf, symbol.id_src)) return Next::End;
    file.decode(cf);
    locate(file, symbol.line, own);

    // The reported place is always the symbol's own; the definition's file
    // record supplies FTIME and SIZE only when both places agree.
    SourceLocation& chosen = (definition.path == own.path && definition.line == own.line) ? definition : own;
    normalize_path(chosen.path);

    if (request.batch) {
      run_location_command(chosen.path, chosen.line, request.batch_form, false, runner);
      if (source_changed(chosen.path, chosen.ftime, chosen.size)) exit_status = EXIT_SOURCE_CHANGED;
    } else if (request.edit) {
      out_print("'%s' found - edit? (Y[es] N[o] Q[uit]) ", name);
      const char answer = ask_ynq();
      if (answer == 'Q') return Next::End;
      if (answer == 'N') return Next::Continue;
      if (!platform::path_exists(chosen.path.c_str())) {
        out_print("error, file '%s' not found\n", chosen.path.c_str());
      } else if (source_changed(chosen.path, chosen.ftime, chosen.size)) {
        out_print("file '%s' has changed, database may be not up-to-date - continue? (Y[es] N[o] Q[uit]) ",
                  chosen.path.c_str());
        const char go_on = ask_ynq();
        if (go_on == 'Q') return Next::End;
        if (go_on == 'N') return Next::Continue;
      }
      run_location_command(chosen.path, chosen.line, request.editor_command, true, runner);
    } else {
      out_print("%s: %s(%u)\n", name, chosen.path.c_str(), static_cast<unsigned>(chosen.line));
    }
    return request.match_kind == MATCH_EXACT ? Next::End : Next::Continue;
  };

  while (handle_match() == Next::Continue) {
    if (dbf_find_next(cs, CS_NAME, key, kind) == 0) return;
  }
}

}  // namespace kevo
