#include "base/memory.h"

#include <cstring>

namespace kevo {

void* xcalloc(std::uint32_t n) {
  void* block = xmalloc(n);
  std::memset(block, 0, n);
  return block;
}

void* xmalloc(std::uint32_t n) {
  // A request of zero bytes must still yield a block of its own.
  void* block = ::operator new(n != 0 ? n : 1, std::nothrow);
  if (block == nullptr) out_of_memory();
  return block;
}

char* xstrdup(const char* text) {
  const std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(xmalloc(static_cast<std::uint32_t>(length + 1)));
  std::memcpy(copy, text, length + 1);
  return copy;
}

void free_block(void* block) { ::operator delete(block); }

}  // namespace kevo
