// The harvest: every job reaches the sink once, in the order of the jobs,
// whether it was parsed, failed or reused, and the error list is made from
// what the sink was handed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "test_util.h"
#include "zul/harvest.h"
#include "zul/record.h"

namespace kevo::zul::test {
namespace {

using kevo::test::TempDir;

struct Seen {
  std::size_t job;
  UnitSource source;
  bool has_error;
  bool has_result;
};

// A harvest into a collection, as a run makes it; the record it leaves in
// `record`, made in memory and, the same bytes, through a spill file.
std::vector<Seen> harvest(const std::vector<CompileJob>& jobs, const TreeFilter& tree, unsigned threads,
                          std::optional<Record> last, Harvest& h, std::string& record) {
  std::vector<Seen> seen;
  Collection collection;
  harvest_units(jobs, tree, threads, std::move(last), collection, h, [&](const HarvestedUnit& unit) {
    seen.push_back({unit.job, unit.source, unit.error != nullptr, unit.has_result});
  });
  EXPECT_EQ(collection.tus.size(), 3u);
  EXPECT_TRUE(write_record("ctx", collection, h.units, record));
  TempDir spill_folder;
  SpillFile spill;
  EXPECT_TRUE(spill.open(spill_folder.path()));
  RecordBytes spilled;
  EXPECT_TRUE(write_record("ctx", collection, h.units, spilled, &spill));
  EXPECT_TRUE(spilled.pieces.front().spilled.has_value());
  EXPECT_EQ(spilled.joined(), record);
  return seen;
}

TEST(Harvest, HandsEveryJobOnInOrderWhateverItsSource) {
  TempDir dir;
  dir.write("tree/a.c", "int a(void) { return 1; }\n");
  dir.write("tree/b.c", "int b(void) { return undeclared; }\n");
  dir.write("tree/c.c", "int c(void) { return 3; }\n");
  const std::string root = std::filesystem::canonical(dir.file("tree")).string();
  // Written well before the run: a file written as the run starts is never
  // taken as unchanged.
  for (const char* name : {"a.c", "b.c", "c.c"}) {
    const std::string file = root + "/" + name;
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::seconds(10));
  }
  const TreeFilter tree(root, {});
  std::vector<CompileJob> jobs;
  for (const char* name : {"a.c", "b.c", "missing.c", "c.c"}) {
    const std::string file = root + "/" + name;
    jobs.push_back(CompileJob{file, {"clang", "-c", file}, Language::C, "", false});
  }

  for (unsigned threads : {1u, 2u}) {
    Harvest first;
    std::string bytes;
    const std::vector<Seen> parsed = harvest(jobs, tree, threads, std::nullopt, first, bytes);
    ASSERT_EQ(parsed.size(), jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) EXPECT_EQ(parsed[j].job, j);
    EXPECT_EQ(parsed[0].source, UnitSource::Parsed);
    EXPECT_FALSE(parsed[0].has_error);
    EXPECT_TRUE(parsed[1].has_error && parsed[1].has_result);  // parsed with an error
    EXPECT_EQ(parsed[2].source, UnitSource::Failed);
    EXPECT_TRUE(parsed[2].has_error && !parsed[2].has_result);
    EXPECT_EQ(first.parsed, 4u);
    EXPECT_EQ(first.indexed.units, 4u);
    ASSERT_EQ(first.indexed.errors.size(), 2u);
    EXPECT_EQ(first.indexed.failures, 2u);
    EXPECT_EQ(first.indexed.errors[0].unit, jobs[1].file);
    EXPECT_EQ(first.indexed.errors[1].unit, jobs[2].file);
    EXPECT_EQ(first.units.size(), 3u);  // the unit libclang could not read is not recorded

    // The next run reuses the recorded units, errors and all, and parses
    // again the one that was never recorded.
    Record read;
    std::string why;
    ASSERT_TRUE(read_record(bytes, read, why)) << why;
    Harvest second;
    std::string bytes_again;
    const std::vector<Seen> again = harvest(jobs, tree, threads, std::move(read), second, bytes_again);
    EXPECT_EQ(bytes_again, bytes);
    ASSERT_EQ(again.size(), jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) EXPECT_EQ(again[j].job, j);
    EXPECT_EQ(again[0].source, UnitSource::Reused);
    EXPECT_EQ(again[1].source, UnitSource::Reused);
    EXPECT_TRUE(again[1].has_error);
    EXPECT_EQ(again[2].source, UnitSource::Failed);
    EXPECT_EQ(again[3].source, UnitSource::Reused);
    EXPECT_EQ(second.reused, 3u);
    EXPECT_EQ(second.parsed, 1u);
    ASSERT_EQ(second.indexed.errors.size(), 2u);
    EXPECT_EQ(second.indexed.errors[0].unit, jobs[1].file);
  }
}

}  // namespace
}  // namespace kevo::zul::test
