// What the libclang benchmarks share: the list of units they are given (one
// unit per line, the compiler's arguments separated by tabs, as
// bench/zul_jobs.py writes it) and whether a parsed unit reported an error.
#pragma once

#include <clang-c/Index.h>

#include <fstream>
#include <string>
#include <vector>

namespace kevo::bench {

using Args = std::vector<std::string>;

inline std::vector<Args> read_units(const char* path) {
  std::vector<Args> units;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Args args;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      args.push_back(line.substr(start, tab - start));
    }
    args.push_back(line.substr(start));
    units.push_back(std::move(args));
  }
  return units;
}

// True when a diagnostic of the unit is an error or worse.
inline bool has_error(CXTranslationUnit unit) {
  const unsigned count = clang_getNumDiagnostics(unit);
  for (unsigned i = 0; i < count; ++i) {
    CXDiagnostic diagnostic = clang_getDiagnostic(unit, i);
    const CXDiagnosticSeverity severity = clang_getDiagnosticSeverity(diagnostic);
    clang_disposeDiagnostic(diagnostic);
    if (severity >= CXDiagnostic_Error) return true;
  }
  return false;
}

}  // namespace kevo::bench
