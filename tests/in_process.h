// Whole runs of the program inside this process (POSIX): the failure sweeps,
// the tests of the fatal stops and the whole-run fuzz target run it so. A
// program that links this links the replacement of operator new
// (sweep/alloc_hook.cc) with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sweep/alloc_hook.h"
#include "test_util.h"

namespace kevo::test {

/// What a whole run inside this process produced.
struct InProcessRun {
  int status = -1;
  std::string out;  ///< what reached standard output
  std::string err;  ///< what reached standard error
  std::uint64_t allocations = 0;  ///< allocations the run counted
  int files_left_open = 0;  ///< descriptors open after the run that were not before
  std::vector<std::string> commands;  ///< editor commands the run gave, kept instead of run
};

/// Runs the program's run control on `arguments` (after the program name),
/// with standard output and standard error caught and the
/// `fail_allocation`-th allocation of the kind `counted` refused (0: none).
/// `output`, when given, stands for standard output; what it received is not
/// in `out`.
InProcessRun run_in_process(const std::vector<std::string>& arguments, std::uint64_t fail_allocation = 0,
                            Counted counted = Counted::All, FILE* output = nullptr);

}  // namespace kevo::test
