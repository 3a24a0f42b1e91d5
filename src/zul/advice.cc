#include "zul/advice.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace kevo::zul {
namespace {

// A path of the tree relative to ROOT; others as they are.
std::string shown_path(const std::string& path, const std::string& root) {
  return path_inside(path, root) ? relative_to(path, root) : path;
}

// The folders of a path relative to ROOT, the file's name left off.
std::vector<std::string> folders_of(const std::string& path, const std::string& root) {
  std::vector<std::string> folders;
  const std::string relative = shown_path(path, root);
  for (std::size_t start = 0, slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
    folders.push_back(relative.substr(start, slash - start));
  }
  return folders;
}

// The warning option a first error names at its end ("... [-Wimplicit-int]"):
// a warning that the unit's flags make an error. Empty for any other error.
std::string warning_option(const std::string& text) {
  if (text.empty() || text.back() != ']') return "";
  const std::size_t open = text.rfind(" [-W");
  if (open == std::string::npos) return "";
  return text.substr(open + 2, text.size() - open - 3);
}

// The -x options that leave out `units`: their deepest common folder when
// every unit in it failed (`failed`), else each unit when they are few;
// empty when neither serves.
std::string leave_out_options(const std::vector<const UnitError*>& units, const std::vector<CompileJob>& jobs,
                              const std::set<std::string>& failed, const std::string& root) {
  std::vector<std::string> common = folders_of(units.front()->unit, root);
  for (const UnitError* error : units) {
    const std::vector<std::string> folders = folders_of(error->unit, root);
    std::size_t n = 0;
    while (n < common.size() && n < folders.size() && common[n] == folders[n]) ++n;
    common.resize(n);
  }
  std::string folder;
  for (const std::string& name : common) folder += (folder.empty() ? "" : "/") + name;
  if (!folder.empty()) {
    const std::string prefix = root + "/" + folder;
    const bool all_failed = std::all_of(jobs.begin(), jobs.end(), [&](const CompileJob& job) {
      return !path_inside(job.file, prefix) || failed.count(job.file) != 0;
    });
    if (all_failed) return "-x '" + folder + "'";
  }
  if (units.size() > 3) return {};
  std::string options;
  for (const UnitError* error : units) {
    if (!options.empty()) options += ' ';
    options += "-x '" + shown_path(error->unit, root) + "'";
  }
  return options;
}

// The regular files of the tree, listed in one walk the first time a
// remedy looks for a file by name.
class TreeFiles {
 public:
  explicit TreeFiles(const std::string& root) : root_(root) {}

  // The file of the tree whose path ends in "/NAME" (the first by path, so
  // that the advice does not depend on the order the folders are read in);
  // empty when there is none.
  std::string named(const std::string& name) {
    if (!listed_) list();
    const std::string wanted = "/" + name;
    std::string first;
    for (const std::string& path : files_) {
      if (path.size() > wanted.size() && path.compare(path.size() - wanted.size(), wanted.size(), wanted) == 0 &&
          (first.empty() || path < first)) {
        first = path;
      }
    }
    return first;
  }

  // The template the tree holds for a header the build makes ("config.h.in"),
  // relative to ROOT; empty when there is none.
  std::string header_template(const std::string& header) {
    const std::string found = named(header + ".in");
    return found.empty() ? found : shown_path(found, root_);
  }

 private:
  void list() {
    listed_ = true;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(root_, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_regular_file(type_ec)) files_.push_back(it->path().string());
    }
  }
  std::string root_;
  bool listed_ = false;
  std::vector<std::string> files_;
};

// True for an error that a later language standard than the unit's would
// not give: a name of the standard library's newer parts, or a feature of a
// later standard.
bool standard_error(const std::string& text) {
  static const char* const SIGNS[] = {"in namespace 'std'", "undeclared identifier 'std'", "is a C++", "requires C++",
                                      "C++1", "C++2", "a C11", "a C2x"};
  return std::any_of(std::begin(SIGNS), std::end(SIGNS),
                     [&](const char* sign) { return text.find(sign) != std::string::npos; });
}

}  // namespace

std::vector<std::string> summarise_errors(const IndexReport& indexed, const std::vector<CompileJob>& jobs,
                                          const TreeFilter& tree, bool verbose, std::size_t shown) {
  std::vector<std::string> lines;
  const std::string& root = tree.root();
  if (!indexed.within_includer.empty()) {
    std::string list;
    for (std::size_t i = 0; i < indexed.within_includer.size(); ++i) {
      const UnitError& unit = indexed.within_includer[i];
      if (i == shown && !verbose) {
        list += ", and " + std::to_string(indexed.within_includer.size() - shown) + " more";
        break;
      }
      list += (i == 0 ? "" : ", ") + shown_path(unit.unit, root) + " (in " + shown_path(unit.included_by, root) + ")";
    }
    lines.push_back(indexed.within_includer.size() == 1
                        ? "1 source that another source includes did not compile alone and is indexed only within "
                          "it: " + list
                        : std::to_string(indexed.within_includer.size()) +
                              " sources that other sources include did not compile alone and are indexed only "
                              "within them: " + list);
  }
  const std::vector<UnitError>& errors = indexed.errors;
  if (errors.empty()) return lines;
  // Units are grouped by the header they miss, by the header of the tree
  // their first error stands in, or else by the message itself.
  enum Cause { MISSING_HEADER, TREE_HEADER, STANDARD, OTHER };
  struct Group {
    std::string title;
    Cause cause = OTHER;
    std::vector<const UnitError*> units;
  };
  std::map<std::string, Group> groups;
  for (const UnitError& error : errors) {
    Group group;
    std::string key;
    if (!error.missing_header.empty()) {
      group.cause = MISSING_HEADER;
      group.title = "'" + error.missing_header + "' file not found";
      key = "0" + error.missing_header;
    } else if (standard_error(error.text)) {
      // Wherever it stands (often in a header of the tree), the flag is the cause.
      group.cause = STANDARD;
      group.title = error.text;
      key = "2" + error.text;
    } else if (!error.file.empty() && error.file != error.unit && path_inside(error.file, root)) {
      group.cause = TREE_HEADER;
      group.title = "in " + shown_path(error.file, root) + ":" + std::to_string(error.line) + ": " + error.text;
      key = "1" + error.file;
    } else {
      group.title = error.text;
      key = "2" + error.text;
    }
    auto found = groups.try_emplace(key, std::move(group)).first;
    found->second.units.push_back(&error);
  }
  std::set<std::string> guessed_units;
  std::map<std::string, std::string> standards;  // unit -> the -std it was compiled with
  for (const CompileJob& job : jobs) {
    if (job.guessed) guessed_units.insert(job.file);
    standards[job.file] = given_standard(job.args);
  }
  std::set<std::string> failed;
  for (const UnitError& error : errors) failed.insert(error.unit);
  for (const UnitError& error : indexed.within_includer) failed.insert(error.unit);
  std::vector<const Group*> order;
  for (const auto& entry : groups) order.push_back(&entry.second);
  std::stable_sort(order.begin(), order.end(),
                   [](const Group* a, const Group* b) { return a->units.size() > b->units.size(); });

  auto units_text = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " unit" : " units"); };
  lines.push_back(std::to_string(errors.size()) + " of " + std::to_string(indexed.units) +
                  " translation units had errors; the most frequent first errors:");
  TreeFiles tree_files(root);
  const std::string give_flags =
      "give the build's own flags with -p (a folder with compile_commands.json, as 'bear -- make' writes)";
  for (std::size_t g = 0; g < order.size() && g < shown; ++g) {
    const Group& group = *order[g];
    const UnitError& first = *group.units.front();
    const bool guessed = std::any_of(group.units.begin(), group.units.end(),
                                     [&](const UnitError* unit) { return guessed_units.count(unit->unit) != 0; });
    std::string place = shown_path(first.unit, root);
    if (group.cause != TREE_HEADER && !first.file.empty()) {
      place = shown_path(first.file, root) + ":" + std::to_string(first.line);
    }
    lines.push_back("  " + units_text(group.units.size()) + ": " + group.title + " (" +
                    (group.units.size() == 1 ? "" : "first ") + place + ")");
    const std::string leave_out = leave_out_options(group.units, jobs, failed, root);
    const std::string or_leave_out = leave_out.empty() ? "" : ", or leave the units out with " + leave_out;
    std::string remedy;
    if (group.cause == MISSING_HEADER) {
      const std::string made_from = tree_files.header_template(first.missing_header);
      if (!made_from.empty()) {
        remedy = "the build makes it from " + made_from + ": run its configure step first" + or_leave_out;
      } else if (const std::string held = tree_files.named(first.missing_header); !held.empty()) {
        // The tree has it, in a folder the units' include paths miss.
        const std::string folder = held.substr(0, held.size() - first.missing_header.size() - 1);
        remedy = "the tree holds it as " + shown_path(held, root) + ", in a folder these units' include paths do "
                 "not reach: add -I" + folder + " to their compile commands" +
                 (guessed ? ", or " + give_flags : "") + or_leave_out +
                 "; the next run parses these units again once it can be found";
      } else {
        remedy = "neither the tree nor the system holds it: install the development package that provides it "
                 "(or build once, if the build makes it)" +
                 (guessed ? ", or " + give_flags : "") + or_leave_out +
                 "; the next run parses these units again once it can be found";
      }
    } else if (group.cause == TREE_HEADER) {
      remedy = "a header of the tree these units cannot compile with" +
               (leave_out.empty() ? std::string(": leave them out with -x") : ": leave them out with " + leave_out) +
               (guessed ? ", or " + give_flags : "");
    } else if (group.cause == STANDARD) {
      const std::string& standard = standards[first.unit];
      remedy = "a later language standard than " +
               (standard.empty() ? std::string("libclang's default") : "-std=" + standard) +
               " may be needed: give the build's own -std in the compile commands (CMake: CMAKE_CXX_STANDARD or "
               "CMAKE_C_STANDARD)" +
               (guessed ? ", or " + give_flags : "") + or_leave_out;
    } else if (const std::string warning = warning_option(first.text); !warning.empty()) {
      remedy = "a warning these units' flags make an error: take -Werror, -Werror=" + warning.substr(2) +
               " or -pedantic-errors out of their compile commands, or add -Wno-error=" + warning.substr(2) +
               or_leave_out;
    } else {
      remedy = (guessed ? "the guessed flags may miss a definition: " + give_flags
                        : "check these units' compile commands") +
               or_leave_out;
    }
    lines.push_back("    " + remedy);
  }
  if (order.size() > shown) {
    std::size_t rest = 0;
    for (std::size_t g = shown; g < order.size(); ++g) rest += order[g]->units.size();
    lines.push_back("  " + units_text(rest) + " with " + std::to_string(order.size() - shown) +
                    " other first errors");
  }
  // An error no header of the tree, no missing header and no flag explains
  // may come from outside the tree (a system header, a library's version),
  // which no run looks at for changes.
  const bool outside_cause = std::any_of(order.begin(), order.end(), [](const Group* g) { return g->cause == OTHER; });
  if (outside_cause) {
    lines.push_back("a change outside the tree (an installed or upgraded package) is not looked for: after one, "
                    "zul -r parses every unit again");
  }
  if (!verbose) lines.push_back("-v lists every unit with its first error");
  return lines;
}

}  // namespace kevo::zul
