// Every allocation of this test program goes through the allocation-failure
// seam of the output channel, so the sweep can refuse the k-th of them: the
// blocks of xcalloc/xmalloc/xstrdup/xnew count there already, and the
// replacement operators below add those of std::string, std::vector and every
// other container. A refused operator new throws std::bad_alloc, which run
// control turns into the out-of-memory stop.
#include <cstdlib>
#include <new>

#include "run/output.h"

void* operator new(std::size_t size) {
  if (kevo::alloc_injected_failure()) throw std::bad_alloc();
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (kevo::alloc_injected_failure()) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
