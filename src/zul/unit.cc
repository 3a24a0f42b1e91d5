/*
 * Numbers texts from 1 by linear probing from their hash; add and take share one insert, and find
 * repeats its probe without changing the pool.
 */
#include "zul/unit.h"

#include <functional>
#include <utility>

namespace kevo::zul {

template <typename Text>
std::uint32_t StringPool::insert(Text&& text) {
  const std::hash<std::string_view> hash;
  // Grown to twice the texts' number of slots, so that a probe meets an
  // empty slot soon.
  if (2 * (texts_.size() + 1) > slots_.size()) {
    // The size stays a power of two, so `& mask` wraps the probe; with 8 texts held, 18 > 16 grows
    // it to 32.
    slots_.assign(slots_.empty() ? 16 : 2 * slots_.size(), 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t id = 1; id <= texts_.size(); ++id) {
      std::size_t i = hash(texts_[id - 1]) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = id;
    }
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash(text) & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    if (texts_[slots_[i] - 1] == text) return slots_[i];
  }
  // Moved from only here, so a duplicate leaves take's argument intact.
  texts_.emplace_back(std::forward<Text>(text));
  slots_[i] = static_cast<std::uint32_t>(texts_.size());
  return slots_[i];
}

std::uint32_t StringPool::add(std::string_view text) { return insert(text); }

std::uint32_t StringPool::take(std::string&& text) { return insert(std::move(text)); }

std::vector<std::string> StringPool::release() {
  // Old ids would point past the emptied texts; the next insert starts again at 16 slots and id 1.
  slots_.clear();
  return std::exchange(texts_, {});
}

std::uint32_t StringPool::find(std::string_view text) const {
  // Without slots the mask would wrap to all ones.
  if (slots_.empty()) return 0;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>()(text) & mask; slots_[i] != 0; i = (i + 1) & mask) {
    if (texts_[slots_[i] - 1] == text) return slots_[i];
  }
  return 0;
}

}  // namespace kevo::zul
