#include "platform/platform.h"
#include "source/locations.h"

namespace kevo {
namespace {

constexpr std::int32_t TOLERANCE = 5;
constexpr std::uint32_t ONE_HOUR = 3600;

bool within_tolerance(std::uint32_t stored, std::uint32_t stamp) {
  const std::int32_t difference = static_cast<std::int32_t>(stored - stamp);
  return difference >= -TOLERANCE && difference <= TOLERANCE;
}

}  // namespace

bool source_changed(const std::string& path, std::int32_t ftime, std::int32_t size) {
  platform::FileInfo info;
  if (!platform::file_info(path.c_str(), info)) return false;
  return source_changed(info, ftime, size);
}

bool source_changed(const platform::FileInfo& info, std::int32_t ftime, std::int32_t size) {
  if (static_cast<std::uint32_t>(size) != static_cast<std::uint32_t>(info.size)) return true;
  // A last-write time the system cannot convert has no stamp to compare;
  // with an equal length such a file counts as unchanged.
  if (!info.has_local_time) return false;
  const std::uint32_t stamp =
      static_cast<std::uint32_t>(time_stamp(info.second, info.minute, info.hour, info.year_day, info.year));
  const std::uint32_t stored = static_cast<std::uint32_t>(ftime);
  return !(within_tolerance(stored, stamp) || within_tolerance(stored, stamp - ONE_HOUR) ||
           within_tolerance(stored, stamp + ONE_HOUR));
}

}  // namespace kevo
