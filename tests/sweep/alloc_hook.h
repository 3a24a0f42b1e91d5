// The allocation-failure hook of the test programs that replace the global
// operator new with alloc_hook.cc: it counts every allocation of the program
// (the blocks and objects of base/memory.h, and those of std::string,
// std::vector and every other container) and can refuse the k-th of them.
#pragma once

#include <cstdint>

namespace kevo {

/// Which allocations the hook counts.
enum class Counted {
  All,            ///< every allocation of the program
  ProgramBlocks,  ///< only those of base/memory.h (the nothrow operator new)
};

/// The k-th counted allocation from now on (1-based) is refused; 0 switches
/// refusal off. Restarts the count.
void alloc_fail_at(std::uint64_t k, Counted counted = Counted::All);
/// Number of allocations counted since the last alloc_fail_at().
std::uint64_t alloc_count();

}  // namespace kevo
