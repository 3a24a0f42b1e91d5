#include "zul/unit.h"

namespace kevo::zul {

std::uint32_t StringPool::add(const std::string& text) {
  const auto [it, inserted] = ids_.try_emplace(text, static_cast<std::uint32_t>(texts_.size() + 1));
  if (inserted) texts_.push_back(text);
  return it->second;
}

}  // namespace kevo::zul
