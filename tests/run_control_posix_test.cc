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
#include "sweep/alloc_hook.h"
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

// Standard output and standard error of this process go to files while the
// object lives.
class CapturedStreams {
 public:
  explicit CapturedStreams(const TempDir& dir) : out_path_(dir.file("stdout")), err_path_(dir.file("stderr")) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
  }
  ~CapturedStreams() { restore(); }
  void restore() {
    if (saved_out_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

 private:
  std::string out_path_;
  std::string err_path_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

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
  int run(std::vector<std::string> args, std::uint64_t fail_at) {
    args.insert(args.begin(), "kevo");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    alloc_fail_at(fail_at, Counted::ProgramBlocks);
    const int status = run_kevo(static_cast<int>(args.size()), argv.data());
    allocations_ = alloc_count();
    alloc_fail_at(0);
    return status;
  }
  std::string base() const { return "-f" + db_.path() + "/"; }

  TempDir db_;
  std::optional<std::string> saved_tz_;
  std::uint64_t allocations_ = 0;  // counted by the last run
};

TEST_F(InProcess, RefusedAllocationIsReportedOnBothStreams) {
  TempDir capture;
  CapturedStreams streams(capture);
  const int status = run({base(), "Sym"}, 1);
  streams.restore();
  EXPECT_EQ(status, 100);
  EXPECT_EQ(streams.err(), OUT_OF_MEMORY);
  EXPECT_EQ(streams.out(), OUT_OF_MEMORY);
}

TEST_F(InProcess, RefusedAllocationGoesToTheOutputFile) {
  TempDir capture;
  const std::string file = capture.file("out.txt");
  CapturedStreams streams(capture);
  const int status = run({"-o" + file, base(), "Sym"}, 1);
  streams.restore();
  EXPECT_EQ(status, 100);
  EXPECT_EQ(streams.err(), OUT_OF_MEMORY);
  EXPECT_EQ(streams.out(), "");
  EXPECT_EQ(read_file(file), OUT_OF_MEMORY);
}

TEST_F(InProcess, EveryAllocationWhileOpeningTheTablesStopsCleanly) {
  // Without a refusal the run counts its allocations; each of them refused
  // in turn stops the run with 100 and the message, and what was opened is
  // closed (the leak checker sees the rest).
  std::uint64_t total = 0;
  {
    TempDir capture;
    CapturedStreams streams(capture);
    ASSERT_EQ(run({base(), "Sym"}, 0), 101);
    total = allocations_;
    streams.restore();
    EXPECT_EQ(streams.out(), "Sym: /src/main.c(10)\n");
  }
  ASSERT_GE(total, 5u);
  for (std::uint64_t k = 1; k <= total; ++k) {
    TempDir capture;
    CapturedStreams streams(capture);
    const int status = run({base(), "Sym"}, k);
    streams.restore();
    EXPECT_EQ(status, 100) << k;
    EXPECT_EQ(streams.err(), OUT_OF_MEMORY) << k;
    EXPECT_EQ(streams.out(), OUT_OF_MEMORY) << k;
  }
}

TEST_F(InProcess, RefusedAllocationWithAFailingOutputGivesBothMessagesOnce) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir capture;
  CapturedStreams streams(capture);
  const int status = run({"-o/dev/full", base(), "Sym"}, 1);
  streams.restore();
  EXPECT_EQ(status, 100);
  EXPECT_EQ(streams.err(), std::string(OUT_OF_MEMORY) + DISK_FULL);
  EXPECT_EQ(streams.out(), "");
}

}  // namespace
}  // namespace kevo::test
