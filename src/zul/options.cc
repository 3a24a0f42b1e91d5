#include "zul/options.h"

#include <charconv>
#include <filesystem>

namespace kevo::zul {

std::string zul_usage() {
  return "Syntax: zul [options] [ROOT]\n"
         "Indexes the C and C++ sources under ROOT (default: the current directory)\n"
         "and writes the database ZULCS.DBF ... ZULCN.DBF that KEVO reads.\n"
         "-f name   write the database 'name' (nameCS.DBF ...; a name ending in a\n"
         "          separator writes ZULCS.DBF ... in that folder)\n"
         "-p dir    read compile_commands.json from 'dir' (default: ROOT, then ROOT/build;\n"
         "          without one the flags are guessed from the tree)\n"
         "-j n      index with n threads (default: the number of cores)\n"
         "-x glob   leave out the files and folders whose path relative to ROOT matches\n"
         "          'glob' ('deps', '*/tests/*', '*.pb.c'); repeatable. Their headers are\n"
         "          still read by the compiler but not written into the tables\n"
         "-L file   index exactly the sources listed in 'file', one path per line\n"
         "          ('-' reads standard input); other files are skipped\n"
         "-r        parse every unit again; by default a run parses only the units\n"
         "          whose files or command line changed since the last run, and uses\n"
         "          the record of that run (ZULRECORD.DAT beside the tables) for the others\n"
         "-t        the tree's own entities only: leave out the functions, types, macros\n"
         "          ... declared outside ROOT (system and library headers) and the\n"
         "          references to them; by default those the tree refers to are written,\n"
         "          their headers listed after the tree's files (-l, the default, asks\n"
         "          for them explicitly)\n"
         "-s        parse every unit's headers within the unit; by default units that\n"
         "          begin with the same #include lines (same folder, same flags) parse\n"
         "          those once together. The tables are the same either way\n"
         "-v        report each translation unit with errors on a line of its own\n"
         "-h        show this text\n"
         "Exit status: 0 written, 1 written but some files had errors, 2 nothing written.\n";
}

namespace {

// The text of an option: attached ("-fproj") or the next argument ("-f proj").
bool option_text(const std::vector<std::string>& args, std::size_t& i, std::string& text) {
  const std::string& arg = args[i];
  if (arg.size() > 2) {
    text = arg.substr(2);
    return true;
  }
  if (i + 1 >= args.size()) return false;
  text = args[++i];
  return true;
}

}  // namespace

bool parse_zul_options(const std::vector<std::string>& args, ZulOptions& options, std::string& error) {
  bool root_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      if (root_given) {
        error = "more than one ROOT given: '" + options.root + "' and '" + arg + "'";
        return false;
      }
      options.root = arg;
      root_given = true;
      continue;
    }
    const char letter = arg[1];
    std::string text;
    switch (letter) {
      case 'h':
      case '?':
        options.help = true;
        break;
      case 'f':
        if (!option_text(args, i, text) || text.empty()) {
          error = "option -f needs a database name";
          return false;
        }
        options.base = text;
        break;
      case 'p':
        if (!option_text(args, i, text) || text.empty()) {
          error = "option -p needs a folder";
          return false;
        }
        options.compile_dir = text;
        break;
      case 'x':
        if (!option_text(args, i, text) || text.empty()) {
          error = "option -x needs a pattern of paths to leave out";
          return false;
        }
        options.excluded.push_back(text);
        break;
      case 'L':
        if (!option_text(args, i, text) || text.empty()) {
          error = "option -L needs a file that lists the sources ('-' for standard input)";
          return false;
        }
        if (options.file_list) {
          error = "option -L given twice";
          return false;
        }
        options.file_list = text;
        break;
      case 'v':
        if (arg.size() != 2) {
          error = "unknown option '" + arg + "'";
          return false;
        }
        options.verbose = true;
        break;
      case 's':
        if (arg.size() != 2) {
          error = "unknown option '" + arg + "'";
          return false;
        }
        options.share_headers = false;
        break;
      case 'r':
        if (arg.size() != 2) {
          error = "unknown option '" + arg + "'";
          return false;
        }
        options.full = true;
        break;
      case 'l':
      case 't':
        if (arg.size() != 2) {
          error = "unknown option '" + arg + "'";
          return false;
        }
        options.library = letter == 'l';
        break;
      case 'j': {
        if (!option_text(args, i, text)) {
          error = "option -j needs a number of threads";
          return false;
        }
        unsigned jobs = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), jobs);
        if (ec != std::errc() || end != text.data() + text.size() || jobs == 0 || jobs > 256) {
          error = "option -j needs a number of threads from 1 to 256, not '" + text + "'";
          return false;
        }
        options.jobs = jobs;
        break;
      }
      default:
        error = "unknown option '" + arg + "'";
        return false;
    }
  }
  return true;
}

}  // namespace kevo::zul
