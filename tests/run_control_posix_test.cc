// The fatal stops of a run: a write error on the output (a full device) and
// a refused allocation, each reported once and ending with the status
// reached so far.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "run/options.h"
#include "base/output.h"
#include "in_process.h"
#include "test_util.h"

namespace kevo::test {
namespace {

const char* const DISK_FULL = "\ndisk full or disk writing error - execution stopped\n";
const char* const OUT_OF_MEMORY = "\n\nfatal error: out of memory\n";

// `count` symbols S0000, S0001, ... in one file, whose record holds its
// stamp and a length `size_change` bytes off.
void write_many_symbols(const std::string& dir, int count, const std::string& source, std::int64_t size_change) {
  DatabaseSpec fixture;
  const std::size_t slash = source.rfind('/');
  const FileStamp stamp = stamp_of(source);
  fixture.cf = {file_record(source.substr(slash + 1), source.substr(0, slash + 1), "", stamp.ftime,
                         stamp.size + size_change)};
  fixture.cd = {definition(1, 1)};
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%04d", i);
    fixture.cs.push_back(symbol(name, 1, 1, 1, 2));
  }
  write_database(dir, fixture);
}

TEST(DiskFull, ReportedOnceWithTheStatusReached) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string source = dir.write("src/a.c", "int x;\n");
  TempDir many;
  write_many_symbols(many.path(), 3000, source, 0);  // the file is as indexed
  TempDir changed;
  write_many_symbols(changed.path(), 3000, source, 1);  // the file's length differs
  TempDir empty;
  const struct {
    const char* what;
    const TempDir* cwd;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"found, output still buffered at the end", &many, {"-o/dev/full", "S0001"}, 101},
      {"found, the buffer fills during the query", &many, {"-o/dev/full", "-b", "S*"}, 101},
      {"changed file met before the failure", &changed, {"-o/dev/full", "-b", "S*"}, 102},
      {"nothing found", &many, {"-o/dev/full", "Nope"}, 100},
      {"usage text", &empty, {"-o/dev/full", "-h"}, 100},
      {"no pattern", &empty, {"-o/dev/full", "-a"}, 100},
      {"database missing", &empty, {"-o/dev/full", "Sym"}, 100},
  };
  for (const auto& c : cases) {
    const RunResult r = run_kevo_binary(c.cwd->path(), c.args);
    EXPECT_EQ(r.err, DISK_FULL) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

// A reader that went away (kevo ... | head) is a write error like a full
// device: reported once, with the status reached, not a silent end by signal.
TEST(ClosedPipe, ReportedOnceWithTheStatusReached) {
  TempDir dir;
  const std::string source = dir.write("src/a.c", "int x;\n");
  write_many_symbols(dir.path(), 3000, source, 0);
  const std::string err_path = dir.file("stderr");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int ends[2];
    if (pipe(ends) != 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    close(ends[0]);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(ends[1], STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    setsid();
    execl(KEVO_BINARY, KEVO_BINARY, "-b", "S*", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(read_file(err_path), DISK_FULL);
}

// run_kevo in this process with the k-th of its own blocks (base/memory.h)
// refused.
class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    DatabaseSpec fixture;
    fixture.cf = {file_record("main.c", "/src/")};
    fixture.cd = {definition(1, 10)};
    fixture.cs = {symbol("Sym", 1, 1, 10, 2)};
    write_database(db_.path(), fixture);
  }
  void TearDown() override {
    alloc_fail_at(0);
    out_reset();
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  std::string base() const { return "-f" + db_.path() + "/"; }

  TempDir db_;
  std::optional<std::string> saved_tz_;
};

TEST_F(InProcess, RefusedAllocationIsReportedOnBothStreams) {
  const InProcessRun r = run_in_process({base(), "Sym"}, 1, Counted::ProgramBlocks);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, OUT_OF_MEMORY);
  EXPECT_EQ(r.out, OUT_OF_MEMORY);
}

TEST_F(InProcess, RefusedAllocationGoesToTheOutputFile) {
  TempDir capture;
  const std::string file = capture.file("out.txt");
  const InProcessRun r = run_in_process({"-o" + file, base(), "Sym"}, 1, Counted::ProgramBlocks);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, OUT_OF_MEMORY);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(file), OUT_OF_MEMORY);
}

TEST_F(InProcess, EveryAllocationWhileOpeningTheTablesStopsCleanly) {
  // Without a refusal the run counts its allocations; each of them refused
  // in turn stops the run with 100 and the message, and what was opened is
  // closed (the leak checker sees the rest).
  const InProcessRun whole = run_in_process({base(), "Sym"}, 0, Counted::ProgramBlocks);
  ASSERT_EQ(whole.status, 101);
  EXPECT_EQ(whole.out, "Sym: /src/main.c(10)\n");
  const std::uint64_t total = whole.allocations;
  ASSERT_GE(total, 5u);
  for (std::uint64_t k = 1; k <= total; ++k) {
    const InProcessRun r = run_in_process({base(), "Sym"}, k, Counted::ProgramBlocks);
    EXPECT_EQ(r.status, 100) << k;
    EXPECT_EQ(r.err, OUT_OF_MEMORY) << k;
    EXPECT_EQ(r.out, OUT_OF_MEMORY) << k;
  }
}

TEST_F(InProcess, RefusedAllocationWithAFailingOutputGivesBothMessagesOnce) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const InProcessRun r = run_in_process({"-o/dev/full", base(), "Sym"}, 1, Counted::ProgramBlocks);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, std::string(OUT_OF_MEMORY) + DISK_FULL);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kevo::test
