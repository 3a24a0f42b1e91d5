// What parsing the shared headers once would save zul: libclang's indexing
// run over a list of units three ways, each in one process with THREADS
// threads, with counting callbacks (zul's own work on what is reported is
// left out, so the figures are libclang's part alone):
//
//   kevo_shared_headers index THREADS LIST
//       every unit indexed whole, as zul does (a detailed preprocessing
//       record, keep going after errors, no indexing options)
//   kevo_shared_headers skip THREADS LIST
//       the same with one indexing session per thread that skips the bodies
//       of functions in headers it has parsed before (a unit's result then
//       lacks what those bodies refer to: it is no longer self-contained)
//   kevo_shared_headers pch THREADS LIST DIR
//       units grouped by their flags, their folder and their leading
//       #include lines (up to the first line that is neither an #include, a
//       comment nor blank); each group of two or more units gets a
//       precompiled header of those lines, parsed once and indexed once
//       (clang_indexTranslationUnit on the parsed prefix), saved under DIR;
//       its units are then indexed with -include-pch. The prefix is written
//       beside the units (".kevo-prefix-N.h", removed afterwards) so that
//       its quoted includes resolve as the unit's do.
//
// LIST is the form kevo_parse_units reads (bench/zul_jobs.py argv). Prints
// the units, how many reported an error, the declarations, references,
// macro definitions and expansions reported, and the CPU time (user +
// system) of each phase.
#include <clang-c/Index.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "unit_list.h"

namespace {

using kevo::bench::Args;
using kevo::bench::has_error;
using kevo::bench::read_units;

struct Counts {
  std::atomic<unsigned long> decls{0}, refs{0}, macro_defs{0}, expansions{0};
  std::atomic<unsigned> with_errors{0}, failed{0};
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void on_declaration(CXClientData client, const CXIdxDeclInfo*) { ++static_cast<Counts*>(client)->decls; }
void on_reference(CXClientData client, const CXIdxEntityRefInfo*) { ++static_cast<Counts*>(client)->refs; }

CXChildVisitResult visit_macros(CXCursor cursor, CXCursor, CXClientData client) {
  auto& counts = *static_cast<Counts*>(client);
  const CXCursorKind kind = clang_getCursorKind(cursor);
  if (kind == CXCursor_MacroDefinition) ++counts.macro_defs;
  if (kind == CXCursor_MacroExpansion) ++counts.expansions;
  return CXChildVisit_Continue;
}

IndexerCallbacks callbacks() {
  IndexerCallbacks c{};
  c.indexDeclaration = on_declaration;
  c.indexEntityReference = on_reference;
  return c;
}

constexpr unsigned PARSE_OPTIONS = CXTranslationUnit_DetailedPreprocessingRecord | CXTranslationUnit_KeepGoing;

// The source among a unit's arguments: the last argument naming a file.
std::size_t source_index(const Args& args) {
  for (std::size_t i = args.size(); i-- > 1;) {
    if (args[i][0] != '-' && std::filesystem::is_regular_file(args[i])) return i;
  }
  return 0;
}

// The unit's leading #include lines, comments and blanks left out.
std::string leading_includes(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::string prefix;
  std::size_t at = 0;
  bool in_comment = false;
  while (at < s.size()) {
    std::size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(at, end - at);
    at = end + 1;
    std::size_t i = 0;
    std::string kept;
    while (i < line.size()) {
      if (in_comment) {
        const std::size_t close = line.find("*/", i);
        if (close == std::string::npos) { i = line.size(); break; }
        in_comment = false;
        i = close + 2;
        continue;
      }
      if (line.compare(i, 2, "/*") == 0) { in_comment = true; i += 2; continue; }
      if (line.compare(i, 2, "//") == 0) break;
      kept += line[i++];
    }
    const std::size_t first = kept.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    kept = kept.substr(first);
    if (kept.rfind("#include", 0) == 0 || kept.rfind("# include", 0) == 0) {
      prefix += kept + "\n";
      continue;
    }
    break;
  }
  return prefix;
}

void index_units(const std::vector<Args>& units, const std::vector<std::string>& pch, unsigned threads,
                 unsigned index_options, Counts& counts) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    CXIndex index = clang_createIndex(0, 0);
    CXIndexAction action = clang_IndexAction_create(index);
    IndexerCallbacks c = callbacks();
    for (std::size_t i = next++; i < units.size(); i = next++) {
      Args args = units[i];
      if (!pch.empty() && !pch[i].empty()) {
        const std::size_t source = source_index(args);
        args.insert(args.begin() + static_cast<long>(source), {"-include-pch", pch[i]});
      }
      std::vector<const char*> argv;
      for (const std::string& arg : args) argv.push_back(arg.c_str());
      CXTranslationUnit tu = nullptr;
      const int status = clang_indexSourceFileFullArgv(action, &counts, &c, sizeof c, index_options, nullptr,
                                                       argv.data(), static_cast<int>(argv.size()), nullptr, 0, &tu,
                                                       PARSE_OPTIONS);
      if (tu == nullptr || status != 0) {
        ++counts.failed;
        if (std::getenv("SHARED_HEADERS_VERBOSE") != nullptr) {
          std::fprintf(stderr, "not parsed (%d):", status);
          for (const std::string& arg : args) std::fprintf(stderr, " %s", arg.c_str());
          std::fputc('\n', stderr);
        }
      }
      if (tu != nullptr) {
        if (has_error(tu)) ++counts.with_errors;
        clang_visitChildren(clang_getTranslationUnitCursor(tu), visit_macros, &counts);
        clang_disposeTranslationUnit(tu);
      }
    }
    clang_IndexAction_dispose(action);
    clang_disposeIndex(index);
  };
  // A first index registers libclang's targets before the threads make
  // theirs: registering them on several threads at once is a race.
  clang_disposeIndex(clang_createIndex(0, 0));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
}

void print(const char* what, std::size_t units, const Counts& counts, double cpu) {
  std::printf("%-8s %4zu units, %u with errors, %u not parsed: %lu decls, %lu refs, %lu macro defs, %lu expansions, "
              "%.2f s CPU\n",
              what, units, counts.with_errors.load(), counts.failed.load(), counts.decls.load(), counts.refs.load(),
              counts.macro_defs.load(), counts.expansions.load(), cpu);
}

// Builds a precompiled header for each group of units that agree on their
// flags, folder and leading includes; the header's path for each unit
// (empty: parsed whole).
std::vector<std::string> build_pchs(const std::vector<Args>& units, const std::string& dir, unsigned threads,
                                    Counts& counts, std::size_t& groups_built, std::vector<std::string>& prefix_files) {
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::size_t source = source_index(units[i]);
    const std::string prefix = leading_includes(units[i][source]);
    if (prefix.empty()) continue;
    std::string key = std::filesystem::path(units[i][source]).parent_path().string() + '\n' + prefix;
    for (std::size_t a = 0; a < units[i].size(); ++a) {
      if (a != source) key += '\t' + units[i][a];
    }
    groups[key].push_back(i);
  }
  std::vector<std::string> pch(units.size());
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> work;  // group number, members
  std::size_t number = 0;
  for (const auto& [key, members] : groups) {
    if (members.size() >= 2) work.emplace_back(number++, members);
  }
  groups_built = work.size();
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  auto worker = [&] {
    CXIndex index = clang_createIndex(0, 0);
    CXIndexAction action = clang_IndexAction_create(index);
    IndexerCallbacks c = callbacks();
    for (std::size_t w = next++; w < work.size(); w = next++) {
      const auto& [n, members] = work[w];
      Args args = units[members.front()];
      const std::size_t source = source_index(args);
      const std::filesystem::path folder = std::filesystem::path(args[source]).parent_path();
      const std::string header = (folder / (".kevo-prefix-" + std::to_string(n) + ".h")).string();
      {
        std::ofstream out(header);
        out << leading_includes(args[source]);
      }
      args[source] = header;
      // The header in the unit's language.
      bool named_language = false;
      for (std::size_t a = 0; a + 1 < args.size(); ++a) {
        if (args[a] == "-x") {
          args[a + 1] += "-header";
          named_language = true;
        }
      }
      if (!named_language) {
        const std::string ext = std::filesystem::path(units[members.front()][source]).extension().string();
        args.insert(args.begin() + 1, {"-x", ext == ".c" ? "c-header" : "c++-header"});
      }
      std::vector<const char*> argv;
      for (const std::string& arg : args) argv.push_back(arg.c_str());
      CXTranslationUnit tu = nullptr;
      const CXErrorCode parsed =
          clang_parseTranslationUnit2FullArgv(index, nullptr, argv.data(), static_cast<int>(argv.size()), nullptr, 0,
                                              PARSE_OPTIONS | CXTranslationUnit_ForSerialization, &tu);
      {
        // The header stays until the units are parsed: the precompiled
        // header checks the files it was made from.
        std::lock_guard<std::mutex> guard(lock);
        prefix_files.push_back(header);
      }
      if (parsed != CXError_Success || tu == nullptr) {
        ++counts.failed;
        continue;
      }
      if (has_error(tu)) ++counts.with_errors;
      // The shared headers indexed once, from the parsed prefix.
      clang_indexTranslationUnit(action, &counts, &c, sizeof c, 0, tu);
      clang_visitChildren(clang_getTranslationUnitCursor(tu), visit_macros, &counts);
      const std::string file = dir + "/group-" + std::to_string(n) + ".pch";
      if (clang_saveTranslationUnit(tu, file.c_str(), clang_defaultSaveOptions(tu)) == CXSaveError_None) {
        std::lock_guard<std::mutex> guard(lock);
        for (std::size_t m : members) pch[m] = file;
      } else {
        ++counts.failed;
      }
      clang_disposeTranslationUnit(tu);
    }
    clang_IndexAction_dispose(action);
    clang_disposeIndex(index);
  };
  // A first index registers libclang's targets before the threads make
  // theirs: registering them on several threads at once is a race.
  clang_disposeIndex(clang_createIndex(0, 0));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  return pch;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 4 || (mode != "index" && mode != "skip" && mode != "pch") || (mode == "pch") != (argc == 5)) {
    std::fprintf(stderr, "usage: kevo_shared_headers index|skip THREADS LIST\n"
                         "       kevo_shared_headers pch THREADS LIST DIR\n");
    return 2;
  }
  const unsigned threads = static_cast<unsigned>(std::max(1L, std::strtol(argv[2], nullptr, 10)));
  const std::vector<Args> units = read_units(argv[3]);
  if (units.empty()) {
    std::fprintf(stderr, "kevo_shared_headers: no units in %s\n", argv[3]);
    return 2;
  }
  Counts counts;
  if (mode == "pch") {
    Counts prefix;
    std::size_t groups = 0;
    const double start = cpu_seconds();
    std::vector<std::string> prefix_files;
    const std::vector<std::string> pch =
        build_pchs(units, std::filesystem::absolute(argv[4]).string(), threads, prefix, groups, prefix_files);
    const double built = cpu_seconds();
    std::size_t shared = 0;
    for (const std::string& p : pch) shared += p.empty() ? 0 : 1;
    print("prefixes", groups, prefix, built - start);
    index_units(units, pch, threads, 0, counts);
    const double end = cpu_seconds();
    print("units", units.size(), counts, end - built);
    for (const std::string& file : prefix_files) std::filesystem::remove(file);
    std::printf("pch      %zu of %zu units share %zu prefixes; total %.2f s CPU\n", shared, units.size(), groups,
                end - start);
  } else {
    const double start = cpu_seconds();
    index_units(units, {}, threads, mode == "skip" ? CXIndexOpt_SkipParsedBodiesInSession : 0, counts);
    print(mode.c_str(), units.size(), counts, cpu_seconds() - start);
  }
  return counts.failed != 0 ? 1 : 0;
}
