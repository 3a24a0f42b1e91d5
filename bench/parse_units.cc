// The parse alone, as zul's libclang does it: every unit of a list is parsed
// into a translation unit with the options zul gives its own (a detailed
// preprocessing record, keep going after errors) and disposed of at once,
// with THREADS threads, each with an index of its own, in one process. What
// zul spends beyond this is indexing: the callbacks, merging, sorting and
// writing the tables.
//
//   kevo_parse_units THREADS LIST
//
// LIST holds one unit per line: the compiler's arguments separated by tabs,
// the driver's name first and the source among them, every path absolute (the
// form zul hands to libclang). Prints the units parsed and how many reported
// an error; exits with 1 when a unit could not be parsed at all.
#include <clang-c/Index.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "unit_list.h"

namespace {

using kevo::bench::has_error;
using kevo::bench::read_units;

struct IndexDeleter {
  void operator()(void* index) const { clang_disposeIndex(index); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kevo_parse_units THREADS LIST\n");
    return 2;
  }
  char* end = nullptr;
  const long threads = std::strtol(argv[1], &end, 10);
  const std::vector<std::vector<std::string>> units = read_units(argv[2]);
  if (*end != '\0' || threads < 1 || threads > 256 || units.empty()) {
    std::fprintf(stderr, "kevo_parse_units: need at least one thread and one unit (%s)\n", argv[2]);
    return 2;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned> with_errors{0};
  std::atomic<unsigned> failed{0};
  auto worker = [&] {
    std::unique_ptr<void, IndexDeleter> index(clang_createIndex(0, 0));
    for (std::size_t i = next++; i < units.size(); i = next++) {
      std::vector<const char*> args;
      for (const std::string& arg : units[i]) args.push_back(arg.c_str());
      CXTranslationUnit unit = nullptr;
      const CXErrorCode result = clang_parseTranslationUnit2FullArgv(
          index.get(), nullptr, args.data(), static_cast<int>(args.size()), nullptr, 0,
          CXTranslationUnit_DetailedPreprocessingRecord | CXTranslationUnit_KeepGoing, &unit);
      if (result != CXError_Success || unit == nullptr) {
        ++failed;
        continue;
      }
      if (has_error(unit)) ++with_errors;
      clang_disposeTranslationUnit(unit);
    }
  };
  // A first index registers libclang's targets before the threads make
  // theirs: registering them on several threads at once is a race.
  clang_disposeIndex(clang_createIndex(0, 0));
  std::vector<std::thread> pool;
  for (long t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  std::printf("%zu units parsed, %u with errors, %u not parsed\n", units.size(), with_errors.load(), failed.load());
  return failed != 0 ? 1 : 0;
}
