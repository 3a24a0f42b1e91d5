// The long options: questions asked of entities (query/questions.h). They
// live beside the option loop, which passes over any argument beginning
// with "--"; a command line is theirs only when such an argument is one of
// their names, so every other command line keeps its meaning.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "dbf/database.h"
#include "platform/platform.h"
#include "query/queries.h"
#include "query/questions.h"
#include "run/options.h"

#ifndef KEVO_VERSION
#define KEVO_VERSION "unknown"
#endif

namespace kevo {
namespace {

// The options that ask a question, and what each asks.
struct QuestionOption {
  const char* name;
  QuestionKind kind;
  bool takes_place;  // its operand may be `--at FILE:LINE[:COLUMN] NAME`
};
constexpr QuestionOption QUESTION_OPTIONS[] = {
    {"--symbols", QuestionKind::SYMBOLS, false}, {"--def", QuestionKind::DEF, true},
    {"--refs", QuestionKind::REFS, true},        {"--callers", QuestionKind::CALLERS, true},
    {"--callees", QuestionKind::CALLEES, true},  {"--outline", QuestionKind::OUTLINE, false},
    {"--overrides", QuestionKind::OVERRIDES, true}, {"--bases", QuestionKind::BASES, true},
    {"--derived", QuestionKind::DERIVED, true},  {"--includers", QuestionKind::INCLUDERS, false},
    {"--includes", QuestionKind::INCLUDES, false},
};

// The questions whose operand is a file.
bool asks_of_file(QuestionKind kind) {
  return kind == QuestionKind::OUTLINE || kind == QuestionKind::INCLUDERS || kind == QuestionKind::INCLUDES;
}

const QuestionOption* question_option(std::string_view argument) {
  for (const QuestionOption& option : QUESTION_OPTIONS) {
    if (argument == option.name) return &option;
  }
  return nullptr;
}

bool is_long_name(std::string_view argument) {
  return question_option(argument) != nullptr || argument == "--help" || argument == "--version" ||
         argument == "--at" || argument == "--all" || argument == "--serve" || argument == "--root";
}

// What the command line asks.
struct LongCommand {
  enum class Action { QUESTION, ROOT, HELP, VERSION } action = Action::QUESTION;
  Question question;
  bool asked = false;
  std::optional<std::string> base;  // -fNAME
  std::optional<std::string> output;  // -o[NAME]: the first one
};

// Reads the command line; false with `error` naming the fault.
bool read_long_command(int argc, char** argv, LongCommand& command, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.empty()) continue;
    if (argument == "--help") {
      command.action = LongCommand::Action::HELP;
      return true;
    }
    if (argument == "--version") {
      command.action = LongCommand::Action::VERSION;
      return true;
    }
    if (argument == "--serve") {
      error = "'--serve' stands alone on the command line";
      return false;
    }
    if (argument.starts_with("-f") && argument.size() > 2) {
      command.base = std::string(argument.substr(2));
      continue;
    }
    if (argument.starts_with("-o")) {
      if (!command.output) command.output = argument.size() > 2 ? std::string(argument.substr(2)) : DEFAULT_OUTPUT_FILE;
      continue;
    }
    if (argument == "--all") {
      command.question.all = true;
      continue;
    }
    if (argument == "--root") {
      if (command.asked) {
        error = "one question at a time: '--root' follows another";
        return false;
      }
      command.asked = true;
      command.action = LongCommand::Action::ROOT;
      continue;
    }
    const QuestionOption* option = question_option(argument);
    if (option == nullptr) {
      error = argument == "--at" ? "'--at' must follow --def, --refs, --callers, --callees, --overrides, --bases or "
                                   "--derived"
                                 : "unknown option or argument '" + std::string(argument) + "'";
      return false;
    }
    if (command.asked) {
      error = "one question at a time: '" + std::string(argument) + "' follows another";
      return false;
    }
    command.asked = true;
    Question& question = command.question;
    question.kind = option->kind;
    const std::string what = asks_of_file(option->kind) ? "a file"
                             : option->takes_place             ? "a pattern or --at FILE:LINE[:COLUMN] NAME"
                                                               : "a pattern";
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      error = "'" + std::string(argument) + "' needs " + what;
      return false;
    }
    const std::string_view operand = argv[++i];
    if (option->takes_place && operand == "--at") {
      if (i + 2 >= argc) {
        error = "'--at' needs FILE:LINE[:COLUMN] and a name";
        return false;
      }
      if (!parse_place(argv[i + 1], question.place, error)) return false;
      question.place_name = argv[i + 2];
      if (question.place_name.empty()) {
        error = "'--at' needs a name after the place";
        return false;
      }
      question.at_place = true;
      i += 2;
    } else if (asks_of_file(option->kind)) {
      question.file = operand;
    } else {
      question.pattern_text = operand;
      if (!parse_name_pattern(operand, question.pattern, error)) {
        error = "pattern '" + std::string(operand) + "': " + error;
        return false;
      }
    }
  }
  if (!command.asked) {
    error = "no question asked";
    return false;
  }
  const QuestionKind kind = command.question.kind;
  const bool goes_further = command.action == LongCommand::Action::QUESTION &&
                            (kind == QuestionKind::OVERRIDES || kind == QuestionKind::DERIVED || kind == QuestionKind::BASES);
  if (command.question.all && !goes_further) {
    error = "'--all' goes with --overrides, --bases or --derived";
    return false;
  }
  return true;
}

}  // namespace

bool long_form_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '\0') continue;
    if (argument[0] != '-') return false;  // the pattern: the option loop ends here
    if (argument[1] == '-' && is_long_name(argument)) return true;
  }
  return false;
}

void print_long_usage() {
  out_print("Syntax: kevo [-fname] [-o[name]] question\n");
  out_print("--symbols PATTERN       every entity that matches: place, kind, qualified name\n");
  out_print("--def TARGET            where the target is defined\n");
  out_print("--refs TARGET           every reference to the target, with its access and context\n");
  out_print("--callers TARGET        the calls of the target, grouped by calling entity\n");
  out_print("--callees TARGET        the calls the target makes\n");
  out_print("--outline FILE          every entity declared in a file, nested by container\n");
  out_print("--overrides TARGET      the methods that override the target method\n");
  out_print("--bases TARGET          the direct bases of the target class\n");
  out_print("--derived TARGET        the classes that derive directly from the target class\n");
  out_print("--all                   with --overrides, --bases, --derived: further down (or up) too\n");
  out_print("--includers FILE        the #include lines that bring in the file\n");
  out_print("--includes FILE         the #include lines of the file and what each brings in\n");
  out_print("--root                  the folder the tables were written for (zul's ROOT, else\n");
  out_print("                        the folder of the tree's files): the one to index again\n");
  out_print("--serve                 answer question after question, one a line (for editors)\n");
  out_print("--help                  this text\n");
  out_print("--version               the version\n");
  out_print("FILE      a path from the current folder, or the end of an indexed file's path after\n");
  out_print("          a separator (tmux.h, compat/queue.h) for --includers and --includes\n");
  out_print("TARGET    a PATTERN, or --at FILE:LINE[:COLUMN] NAME: the entity NAME declared or\n");
  out_print("          referred to there (the column chooses among several on one line)\n");
  out_print("PATTERN   a name or a qualified name (Class::method, ns::Class, ::name at global\n");
  out_print("          scope); * and ? match any text and any one character\n");
  out_print("Answers read PATH:LINE: TEXT; exit status 100 nothing found, 101 found,\n");
  out_print("102 found and a listed file changed since it was indexed, 2 a bad command line.\n");
}

int run_long_form(int argc, char** argv) {
  out_reset();
  platform::report_broken_pipes();
  Database db;
  FILE* output_file = nullptr;
  int exit_status = EXIT_NOTHING_FOUND;
  bool bad = false;
  bool printed_only = false;  // --help or --version

  const bool completed = guarded([&] {
    platform::set_gmt_time_zone();
    LongCommand command;
    if (const char* base = std::getenv("KEVOBASE")) command.base = base;
    std::string error;
    if (!read_long_command(argc, argv, command, error)) {
      err_print("kevo: %s (kevo --help tells the forms)\n", error.c_str());
      bad = true;
      return;
    }
    if (command.output) {
      output_file = std::fopen(command.output->c_str(), "w");
      if (output_file == nullptr) {
        err_print("kevo: cannot open file '%s'\n", command.output->c_str());
        bad = true;
        return;
      }
      out_set(output_file);
    }
    if (command.action == LongCommand::Action::HELP) {
      print_usage();
      out_print("\n");
      print_long_usage();
      printed_only = true;
      return;
    }
    if (command.action == LongCommand::Action::VERSION) {
      out_print("kevo %s\n", KEVO_VERSION);
      printed_only = true;
      return;
    }
    const std::optional<std::string> base = db_complete_base(command.base);
    const DbStatus opened = db_open(db, base, true);
    if (!opened.ok()) {
      err_print("kevo: %s\n", opened.message().c_str());
      bad = true;
      return;
    }
    if (command.action == LongCommand::Action::ROOT) {
      print_tree_folder(db, exit_status);
      return;
    }
    const QuestionKind kind = command.question.kind;
    if (kind == QuestionKind::INCLUDERS || kind == QuestionKind::INCLUDES) {
      const DbStatus includes = db_open_includes(db);
      if (!includes.ok()) {
        err_print("kevo: %s (tables written before the includes table hold none: index the tree again)\n",
                  includes.message().c_str());
        bad = true;
        return;
      }
    }
    answer_question(command.question, db, exit_status);
  });

  db_close(db);
  const bool flushed = finish_output(output_file);
  if (bad) return EXIT_BAD_COMMAND;
  if (printed_only && completed && flushed) return 0;
  return exit_status;
}

}  // namespace kevo
