#include <algorithm>

#include "platform/platform.h"
#include "query/queries.h"
#include "source/locations.h"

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

// Reads the current CF record into a location. The full path is the
// directory text directly followed by FNAME.
void read_file_record(DbfTable& cf, SourceLocation& location, std::string& fname) {
  std::string drive;
  std::string path;
  dbf_get_text(cf, "DRIVE", drive);
  dbf_get_text(cf, "PATH", path);
  location.path = source_dir(drive, path);
  location.path += fname;
  dbf_get_int(cf, "FTIME", location.ftime);
  dbf_get_int(cf, "SIZE", location.size);
}

enum class Next { Continue, End };

}  // namespace

void lookup_symbols(const Options& options, Database& db, int& exit_status) {
  DbfTable& cs = *db.CS;
  DbfTable& cd = *db.CD;
  DbfTable& cf = *db.CF;
  // The search trims the key in place; the not-found message shows it so.
  std::string key = options.pattern;
  const int kind = options.match_kind;

  if (dbf_find_first(cs, "NAME", key, kind) == 0) {
    if (!options.batch) out_print("'%s' not found\n", key.c_str());
    return;
  }
  exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));

  std::string name;
  std::string fname;
  SourceLocation definition;
  SourceLocation own;

  // Handles the current match; End stops the query at once.
  auto handle_match = [&]() -> Next {
    dbf_get_text(cs, "NAME", name);
    if (name == PLACEHOLDER_NAME) return Next::Continue;
    std::int32_t id_d = 0;
    std::int32_t status = 0;
    dbf_get_int(cs, "ID_D", id_d);
    dbf_get_int(cs, "STATUS", status);

    if (options.all_types || options.all_types_recno) {
      if ((status & DATA_TYPE_MASK) == 0) return Next::Continue;
      if (options.all_types) {
        out_print("%s\n", name.c_str());
      } else {
        out_print("%s\t%u\n", name.c_str(), static_cast<unsigned>(id_d));
      }
      return Next::Continue;
    }

    if (options.batch && options.record_given && options.record_number != 0 &&
        options.record_number != id_d) {
      return Next::Continue;
    }

    // The definition's location.
    if (!dbf_read(cd, static_cast<std::uint32_t>(id_d))) return Next::End;
    std::int32_t cd_src = 0;
    dbf_get_int(cd, "LINE", definition.line);
    dbf_get_int(cd, "ID_SRC", cd_src);
    if (!dbf_read(cf, static_cast<std::uint32_t>(cd_src))) return Next::End;
    dbf_get_text(cf, "FNAME", fname);
    if (fname.empty()) return Next::Continue;
    read_file_record(cf, definition, fname);

    // The symbol's own location; CS still stands at the match.
    std::int32_t cs_src = 0;
    dbf_get_int(cs, "LINE", own.line);
    dbf_get_int(cs, "ID_SRC", cs_src);
    if (!dbf_read(cf, static_cast<std::uint32_t>(cs_src))) return Next::End;
    dbf_get_text(cf, "FNAME", fname);
    read_file_record(cf, own, fname);

    // The reported place is always the symbol's own; the definition's file
    // record supplies FTIME and SIZE only when both places agree.
    SourceLocation& chosen = (definition.path == own.path && definition.line == own.line) ? definition : own;
    normalize_path(chosen.path);

    if (options.batch) {
      run_location_command(chosen.path, chosen.line, options.batch_form, false);
      if (source_changed(chosen.path, chosen.ftime, chosen.size)) exit_status = EXIT_SOURCE_CHANGED;
    } else if (options.edit) {
      out_print("'%s' found - edit? (Y[es] N[o] Q[uit]) ", name.c_str());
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
      run_location_command(chosen.path, chosen.line, options.editor_command, true);
    } else {
      out_print("%s: %s(%u)\n", name.c_str(), chosen.path.c_str(), static_cast<unsigned>(chosen.line));
    }
    return options.match_kind == MATCH_EXACT ? Next::End : Next::Continue;
  };

  while (handle_match() == Next::Continue) {
    if (dbf_find_next(cs, "NAME", key, kind) == 0) return;
  }
}

}  // namespace kevo
