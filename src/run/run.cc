/*
 * Carries one run from its argument vector to its exit status. The environment supplies defaults,
 * the option loop overrides them, and the resulting Options select one query on the opened
 * database. That work happens inside guarded(), so a fatal stop at any point in it still reaches
 * the closing sequence, which closes the tables before the output. Options take effect in argument
 * order, and -o redirects the output while the loop is still reading.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "dbf/database.h"
#include "platform/platform.h"
#include "query/queries.h"
#include "base/output.h"
#include "run/options.h"

namespace kevo {
namespace {

const char* const BANNER = "KEVO - Source Symbol Navigator, version 1.0";
const char* const SUITE_LINE = "KEVO is part of ZUL, the source code analysis suite";

// The -o option: the first file that opens receives all output.
void open_output_file(Options& options, const char* text, FILE*& output_file) {
  // Once a file is open, a further -o is ignored and its file is not created or truncated.
  if (options.output_opened) return;
  const char* name = *text != '\0' ? text : DEFAULT_OUTPUT_FILE;
  FILE* file = std::fopen(name, "w");
  if (file == nullptr) {
    // The message goes to standard output. Because output_opened stays false, a later -o can still
    // open its file and take over the output.
    out_set(nullptr);
    out_print("error - cannot open file '%s'\n", name);
    return;
  }
  // The caller owns the handle from here on and closes it through finish_output, even when the run
  // is abandoned later.
  output_file = file;
  out_set(file);
  options.output_opened = true;
}

enum class LoopResult { Continue, Usage };

// Reads one option letter per argument and takes the rest as its text, so "-ab" sets all_types and
// the b is not read as batch mode. When an option with a text is repeated, the later one wins,
// except for -o. The order also matters for the usage text: "-oout.txt -h" writes it to out.txt,
// while "-h -oout.txt" returns before that file is opened.
LoopResult read_options(int argc, char** argv, Options& options, std::string& pattern, FILE*& output_file) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '\0') continue;
    if (argument[0] != '-') {
      pattern = argument;
      options.pattern_given = true;
      break;  // everything after the pattern is ignored
    }
    const char letter = argument[1];
    if (letter == '\0') continue;
    const char* text = argument + 2;
    switch (letter) {
      case '?':
      case 'h':
        return LoopResult::Usage;
      case 'B':
        options.all_types_recno = true;
        break;
      case 'D':
        options.contents = true;
        // The item field is shared with -R: in "-Rmain -Dx.c" the later text, x.c, replaces main,
        // and a bare -D or -R leaves an earlier text in place.
        if (*text != '\0') options.item = text;
        break;
      case 'E':
        if (*text != '\0') options.editor_command = text;
        break;
      case 'F':
        options.source_files = true;
        break;
      case 'R':
        options.cross_references = true;
        if (*text != '\0') {
          // One quote is dropped at each end, so an argument that arrives as -R"x y" with its
          // quotes yields x y. A lone quote yields an empty item, hence the empty() test before
          // back().
          if (*text == '"') ++text;
          options.item = text;
          if (!options.item.empty() && options.item.back() == '"') options.item.pop_back();
        }
        break;
      case 'a':
        options.all_types = true;
        break;
      case 'b':
        options.batch = true;
        if (*text != '\0') options.batch_form = text;
        break;
      case 'e':
        options.edit = true;
        break;
      case 'f':
        if (*text != '\0') options.database_base = text;
        break;
      case 'o':
        open_output_file(options, text, output_file);
        break;
      case 'r':
        if (*text != '\0') {
          options.record_given = true;
          options.record_number = parse_atoi(text);
        }
        break;
      default:
        break;  // unknown letters are skipped silently
    }
  }
  return LoopResult::Continue;
}

// The lookup's part of the command line.
LookupRequest lookup_request(const Options& options, CommandRunner& runner) {
  LookupRequest request;
  request.pattern = options.pattern;
  request.match_kind = options.match_kind;
  request.all_types = options.all_types;
  request.all_types_recno = options.all_types_recno;
  request.batch = options.batch;
  request.batch_form = options.batch_form;
  request.record_given = options.record_given;
  request.record_number = options.record_number;
  request.edit = options.edit;
  request.editor_command = options.editor_command;
  // Only the address is kept, so the runner must outlive the request.
  request.runner = &runner;
  return request;
}

// When several query options are given, the first match in this order decides: -F, then -R, then
// -D. The pattern is used only when none of them is set.
void dispatch(const Options& options, Database& db, CommandRunner& runner, int& exit_status) {
  if (options.source_files) {
    list_source_files(db, exit_status);
  } else if (options.cross_references) {
    list_references(options.item, db, exit_status);
  } else if (options.contents) {
    list_file_contents(options.item, db, exit_status);
  } else {
    lookup_symbols(lookup_request(options, runner), db, exit_status);
  }
}

}  // namespace

// Walks the arguments with the same stopping points as read_options but without its side effects,
// so no file is opened. "-b -e main" gives true; "main -e" and "-h -e" give false.
bool edit_requested(int argc, char** argv) {
  if (long_form_requested(argc, argv)) return false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '\0') continue;
    if (argument[0] != '-') return false;
    if (argument[1] == '?' || argument[1] == 'h') return false;
    if (argument[1] == 'e') return true;
  }
  return false;
}

void print_usage() {
  out_print("\n%s\n\n", BANNER);
  out_print("Syntax: %s [options] pattern\n", "KEVO");
  out_print("-Eedit    editor invocation command 'edit'\n");
  out_print("-F        display all source filenames\n");
  out_print("-a        print all data types\n");
  out_print("-B        print all data types and their record #\n");
  out_print("-b[form]  batch mode, display location: 'file line' (or user defined 'form')\n");
  out_print("-e        start editor and go to item (if found)\n");
  out_print("-fname    assume database 'name'\n");
  out_print("-r#       print location for record # (-r# pattern)\n");
  out_print("-Ritem    print cross reference list (file line) for 'item'\n");
  out_print("-Dfile    print contents list for 'file'\n");
  out_print("-o[name]  print output to file 'name' (default: %s)\n", DEFAULT_OUTPUT_FILE);
  out_print("pattern   search item, *pattern = substring, pattern* = startstring,\n");
  out_print("          if pattern contains spaces, it must be 'quoted' like \"x y\"\n");
  out_print("%s\n", SUITE_LINE);
}

int run_kevo(int argc, char** argv) { return run_kevo(argc, argv, system_command_runner()); }

int run_kevo(int argc, char** argv, CommandRunner& runner) {
  // Tested before anything is set up here; the long form does not receive the runner.
  if (long_form_requested(argc, argv)) return run_long_form(argc, argv);
  // Clears the write-error flags of a previous run in the same process; otherwise a disk-full
  // message reported then would suppress the one for this run.
  out_reset();
  platform::report_broken_pipes();
  // These four live outside the guarded step because the closing sequence needs them after a fatal
  // stop has unwound it.
  Database db;
  FILE* output_file = nullptr;
  int exit_status = EXIT_NOTHING_FOUND;
  bool usage_end = false;  // the usage text or the no-pattern message ended the run

  const bool completed = guarded([&] {
    if (argc <= 1) {
      print_usage();
      usage_end = true;
      return;
    }
    platform::set_gmt_time_zone();
    Options options;
    const char* editor = std::getenv("KEVOEDIT");
    // Both environment values are stored before the option loop so that -E and -f can replace
    // them. A KEVOEDIT that is set but empty still counts as set.
    options.editor_command = editor != nullptr ? editor : default_editor_command(DEFAULT_EDITOR_COMMAND);
    if (const char* base = std::getenv("KEVOBASE")) options.database_base = base;
    std::string pattern;
    if (read_options(argc, argv, options, pattern, output_file) == LoopResult::Usage) {
      print_usage();
      usage_end = true;
      return;
    }
    if (!options.pattern_given && !options.source_files && !options.cross_references && !options.contents) {
      out_print("no search pattern specified\n");
      usage_end = true;
      return;
    }
    // Must precede the copy below, since it edits the pattern in place: "foo*" becomes "foo" with
    // MATCH_PREFIX, "*foo" becomes "foo" with MATCH_SUBSTRING.
    options.match_kind = normalize_pattern(pattern);
    options.pattern = pattern;
    options.database_base = db_complete_base(options.database_base);
    const DbStatus opened = db_open(db, options.database_base, true);
    if (!opened.ok()) {
      out_print("%s\n", opened.message().c_str());
      out_print("error opening database\n");
      // The exit status is still EXIT_NOTHING_FOUND here.
      return;
    }
    dispatch(options, db, runner, exit_status);
  });

  // Closing sequence: the tables, then the output. A failure to write what is
  // still buffered is a write error like any other: reported once, and the
  // status stays the one reached so far rather than claiming success.
  db_close(db);
  const bool flushed = finish_output(output_file);
  // EXIT_USAGE requires that the text was also written out; if the flush or the close failed,
  // EXIT_NOTHING_FOUND is returned instead.
  if (usage_end && completed && flushed) return EXIT_USAGE;
  return exit_status;
}

bool finish_output(FILE* output_file) {
  const bool flushed = guarded([] { out_flush(); });
  if (output_file != nullptr) {
    // The current output must leave this stream before fclose, or later output would go to a
    // closed FILE.
    out_set(nullptr);
    // fclose can fail on its own after a good flush. If the flush had already failed, the error
    // was handled there and is not reported again.
    if (std::fclose(output_file) != 0 && flushed) {
      std::fputs(DISK_FULL_MESSAGE, err_current());
      return false;
    }
  }
  return flushed;
}

}  // namespace kevo
