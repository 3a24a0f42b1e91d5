// Every allocation of a program linked with this file goes through the
// replacement operators below, so a test can refuse the k-th of them: the
// blocks of xcalloc/xmalloc/xstrdup/xnew, and those of std::string,
// std::vector and every other container. A refused operator new throws
// std::bad_alloc, which run control turns into the out-of-memory stop; a
// refused nothrow operator new returns null, which base/memory.h turns into
// the same stop.
#include "alloc_hook.h"

#include <cstdlib>
#include <new>

namespace kevo {
namespace {

std::uint64_t alloc_counter = 0;
std::uint64_t alloc_failure_at = 0;
Counted alloc_counted = Counted::All;

// Counts an allocation; true when it must be refused.
bool refuse_this_one(bool nothrow) {
  if (!nothrow && alloc_counted == Counted::ProgramBlocks) return false;
  ++alloc_counter;
  return alloc_failure_at != 0 && alloc_counter == alloc_failure_at;
}

}  // namespace

void alloc_fail_at(std::uint64_t k, Counted counted) {
  alloc_counter = 0;
  alloc_failure_at = k;
  alloc_counted = counted;
}

std::uint64_t alloc_count() { return alloc_counter; }

}  // namespace kevo

void* operator new(std::size_t size) {
  if (kevo::refuse_this_one(false)) throw std::bad_alloc();
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (kevo::refuse_this_one(true)) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
