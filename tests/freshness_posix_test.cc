// The freshness check where POSIX file systems and time zones matter: file
// lengths beyond 32 bits, last-write times far outside every calendar, and
// the user's own zone (TZ) through the real program, which sets TZ=GMT0 for
// itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "source/locations.h"
#include "test_util.h"

namespace kevo::test {
namespace {

void set_mtime(const std::string& path, std::int64_t seconds) {
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Moves the file's last-write time until its stamp is `target`, whatever
// zone the conversion uses: within a year the stamp rises by one a second.
void place_stamp(const std::string& path, std::int64_t guess, std::int32_t target) {
  std::int64_t mtime = guess;
  for (int attempt = 0; attempt < 6; ++attempt) {
    set_mtime(path, mtime);
    const std::int32_t stamp = static_cast<std::int32_t>(stamp_of(path).ftime);
    const std::int32_t difference =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(target) - static_cast<std::uint32_t>(stamp));
    if (difference == 0) return;
    mtime += difference;
  }
  FAIL() << "cannot give " << path << " the stamp " << target;
}

std::int32_t wrapped(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

TEST(SourceChangedPosix, StampsAcrossThe32BitWrap) {
  TempDir dir;
  const std::string path = dir.write("f.c", std::string(1000, 'x'));
  // In 2317 the stamp passes INT32_MAX, in 2249 it passes -1 to 0.
  place_stamp(path, 10955779200LL /* 2317-03-06 */, INT32_MAX - 2);
  EXPECT_FALSE(source_changed(path, INT32_MIN + 2, 1000));  // 5 after, across the wrap
  EXPECT_TRUE(source_changed(path, INT32_MIN + 3, 1000));
  EXPECT_FALSE(source_changed(path, wrapped(std::int64_t{INT32_MAX} - 2 + 3600), 1000));  // t + 3600 wraps
  EXPECT_FALSE(source_changed(path, INT32_MAX - 7, 1000));

  place_stamp(path, 8806924800LL /* 2249-01-30 */, -2);
  EXPECT_FALSE(source_changed(path, 3, 1000));
  EXPECT_TRUE(source_changed(path, 4, 1000));
  EXPECT_FALSE(source_changed(path, -2 - 3600 + 4, 1000));
}

TEST(SourceChangedPosix, OnlyTheLow32BitsOfTheLengthCount) {
  TempDir dir;
  const std::string big = dir.file("big.c");
  const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const bool sized = ftruncate(fd, (std::int64_t{1} << 32) + 5) == 0;  // sparse
  close(fd);
  if (!sized) GTEST_SKIP() << "no room for a sparse file of 4 GiB";
  const std::int32_t t = static_cast<std::int32_t>(stamp_of(big).ftime);
  EXPECT_FALSE(source_changed(big, t, 5));
  EXPECT_TRUE(source_changed(big, t, 6));
}

TEST(SourceChangedPosix, ModificationTimeFarOutsideTheRangeNeitherFailsNorStops) {
  // A memory file system keeps any 64-bit time; a disk file system clamps.
  TempDir dir;
  const std::string path = access("/dev/shm", W_OK) == 0 ? "/dev/shm/kevo-far-" + std::to_string(getpid())
                                                         : dir.file("far.c");
  const std::string bytes(1000, 'x');
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), 1000);
    close(fd);
  }
  // 1 July of the year 2147483644; the last year whose number still fits
  // the calendar fields; a time beyond every calendar; 1850; 2100.
  const std::int64_t times[] = {67767976123027200LL, 67768036191676799LL - 2 * 86400, std::int64_t{1} << 62,
                                -3771187200LL, 4118083200LL};
  for (const std::int64_t mtime : times) {
    timespec stamps[2] = {};
    stamps[0].tv_nsec = UTIME_OMIT;
    stamps[1].tv_sec = static_cast<time_t>(mtime);
    if (utimensat(AT_FDCWD, path.c_str(), stamps, 0) != 0) continue;
    source_changed(path, 0, 1000);  // either answer; it must return
    EXPECT_TRUE(source_changed(path, 0, 1001)) << mtime;
  }
  unlink(path.c_str());
}

// One source file of 1000 bytes and a database with one symbol in it whose
// file record holds the given FTIME; the batch lookup's status tells whether
// the file counted as changed (102) or not (101).
class ZoneRun : public ::testing::Test {
 protected:
  void SetUp() override { source_ = dir_.write("src/f.c", std::string(1000, 'x')); }

  int run(const std::string& tz, std::int32_t ftime) {
    DatabaseSpec fixture;
    fixture.cf = {file_record("f.c", dir_.path() + "/src/", "", ftime, 1000)};
    fixture.cd = {definition(1, 10)};
    fixture.cs = {symbol("Sym", 1, 1, 10)};
    write_database(dir_.path(), fixture);
    const RunResult r = run_kevo_binary(dir_.path(), {"-b", "Sym"}, {{"TZ", tz}});
    EXPECT_EQ(r.out, source_ + " 10\n");
    EXPECT_EQ(r.err, "");
    return r.status;
  }

  TempDir dir_;
  std::string source_;
};

// 1999-06-15 10:20:30 local time has the stamp 717695086, 1999-01-01
// 00:00:00 the stamp 703401856.
constexpr std::int64_t JUNE_15_1999_102030_UTC = 929442030;
constexpr std::int64_t JANUARY_1_1999_UTC = 915148800;

TEST_F(ZoneRun, ToleranceCasesInTheUsersZone) {
  const struct {
    const char* tz;
    std::int64_t utc_offset_hours;  // local = universal - offset, in June
  } zones[] = {{"UTC", 0}, {"EST5EDT", 4}};
  const struct {
    std::int32_t ftime;
    int status;
  } cases[] = {
      {717695086, 101}, {717695081, 101}, {717695091, 101}, {717695080, 102}, {717695092, 102},
      {717691486, 101}, {717698686, 101}, {717691480, 102}, {717698693, 102},
  };
  for (const auto& zone : zones) {
    set_mtime(source_, JUNE_15_1999_102030_UTC + zone.utc_offset_hours * 3600);
    for (const auto& c : cases) EXPECT_EQ(run(zone.tz, c.ftime), c.status) << zone.tz << " " << c.ftime;
  }
}

TEST_F(ZoneRun, StandardTimeOfADaylightSavingZone) {
  set_mtime(source_, JANUARY_1_1999_UTC + 5 * 3600);  // midnight EST
  EXPECT_EQ(run("EST5EDT", 703401856), 101);
  EXPECT_EQ(run("EST5EDT", 703401856 + 3600), 101);
  EXPECT_EQ(run("EST5EDT", 703401856 + 5 * 3600), 102);  // what universal time would give
  EXPECT_EQ(run("UTC", 703401856), 102);
}

}  // namespace
}  // namespace kevo::test
