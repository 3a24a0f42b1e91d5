// The freshness check: the FTIME stamp of a local wall-clock time and the
// comparison of a file on disk with its SIZE and FTIME.
#include <gtest/gtest.h>


#include "source/locations.h"
#include "test_util.h"

namespace kevo::test {
namespace {

TEST(TimeStamp, WorkedValues) {
  const struct {
    int second, minute, hour, year_day, year;
    std::int32_t stamp;
  } cases[] = {
      {0, 0, 0, 0, 1970, -211142144},
      {59, 59, 23, 364, 1995, 608793855},
      {0, 0, 0, 0, 1996, 650352256},
      {59, 59, 23, 365, 1996, 681974655},
      {0, 0, 0, 0, 1997, 640329856},
      {0, 0, 0, 0, 1999, 703401856},
      {30, 20, 10, 165, 1999, 717695086},
      {0, 0, 0, 60, 2000, 781766656},
      // No leap days in 2100 (2100 + 1900 is divisible by 400), some in 2096.
      {0, 0, 0, 0, 2100, -406429440},
      {0, 0, 0, 0, 2096, -488855040},
      // A year near the end of int: every term wraps, nothing overflows.
      {0, 0, 0, 0, 2147483644, 1959661696},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(time_stamp(c.second, c.minute, c.hour, c.year_day, c.year), c.stamp) << c.year << " day " << c.year_day;
  }
}

std::int32_t wrapped(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

class SourceChanged : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.write("f.c", std::string(1000, 'x')); }
  TempDir dir_;
  std::string path_;
};

TEST_F(SourceChanged, ToleranceAroundTheStampAndOneHourEitherSide) {
  const std::int32_t t = static_cast<std::int32_t>(stamp_of(path_).ftime);
  const struct {
    std::int64_t offset;
    bool changed;
  } cases[] = {
      {0, false},     {-5, false},    {5, false},     {-6, true},     {6, true},
      {-3600, false}, {-3605, false}, {-3595, false}, {-3606, true},  {-3594, true},
      {3600, false},  {3605, false},  {3595, false},  {3606, true},   {3594, true},
      {1800, true},   {7200, true},   {-7200, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_changed(path_, wrapped(t + c.offset), 1000), c.changed) << "offset " << c.offset;
  }
}

TEST_F(SourceChanged, SizeDecidesFirst) {
  const std::int32_t t = static_cast<std::int32_t>(stamp_of(path_).ftime);
  EXPECT_TRUE(source_changed(path_, t, 1001));
  EXPECT_TRUE(source_changed(path_, t, 999));
  EXPECT_TRUE(source_changed(path_, t, -1000));
  EXPECT_FALSE(source_changed(path_, t, 1000));
}

TEST_F(SourceChanged, MissingFileCountsAsUnchanged) {
  EXPECT_FALSE(source_changed(dir_.file("gone.c"), 0, 12345));
  EXPECT_FALSE(source_changed("user defined namef.c", 0, 1));
  EXPECT_FALSE(source_changed("", 0, 1));
}

}  // namespace
}  // namespace kevo::test
