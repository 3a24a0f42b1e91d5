// Allocation: blocks and objects whose refusal stops the run with the
// out-of-memory message instead of returning null. Every block comes from the
// global operator new, so a test program that replaces it sees them all.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "base/output.h"

namespace kevo {

/// Blocks from the global operator new; a refusal stops the run with the
/// out-of-memory message. A request of 0 bytes yields a valid block; xcalloc
/// clears the block. The caller owns the block and releases it with
/// free_block() (or holds it in a FreeBlock).
void* xcalloc(std::uint32_t n);
void* xmalloc(std::uint32_t n);
char* xstrdup(const char* text);

/// Releases a block of xcalloc, xmalloc or xstrdup; null is passed over.
void free_block(void* block);

/// Allocates one object with the same refusal handling as xmalloc.
template <class T>
T* xnew() {
  T* object = new (std::nothrow) T();
  if (object == nullptr) out_of_memory();
  return object;
}

struct FreeDeleter {
  void operator()(void* block) const { free_block(block); }
};
template <class T>
using FreeBlock = std::unique_ptr<T, FreeDeleter>;

}  // namespace kevo
