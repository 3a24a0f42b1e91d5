// kevo reading while zul commits: every answer comes from one database. The
// tables of one commit share a stamp; a reader that opened tables of two
// commits opens them again, and refuses when they still differ.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "zul/disk.h"
#include "zul/zul.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

namespace fs = std::filesystem;

// A disk whose renames take a while, so that a commit's six renames span
// many lookups: the folder holds tables of both databases for about
// 7 x 20 ms each time. Syncs are not made (they protect against the machine
// stopping, not against readers).
class SlowRenames : public RealDisk {
 public:
  int rename(const std::string& from, const std::string& to) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return RealDisk::rename(from, to);
  }
  int sync(int) override { return 0; }
  int sync_folder(const std::string&) override { return 0; }
};

// Two trees whose databases answer the same questions differently: in tree
// B, forty names sort before alpha's and every line moves, so that tables
// of the one read with tables of the other give wrong places.
class ReadersTest : public ScratchTreeTest {
 protected:
  void SetUp() override {
    ScratchTreeTest::SetUp();
    dir_.write("a/t.c", "int alpha(void) { return 1; }\nint beta(void) { return alpha(); }\n");
    std::string b;
    for (int i = 10; i < 50; ++i) b += "int a" + std::to_string(i) + "(void) { return " + std::to_string(i) + "; }\n";
    b += "\nint alpha(void) { return 2; }\nint beta(void) { return alpha() + alpha(); }\n";
    b += "int gamma(void) { return alpha(); }\n";
    dir_.write("b/t.c", b);
    fs::create_directory(dir_.file("db"));
    base_ = top_ + "/db/";
  }

  std::vector<std::string> index(const char* tree) const {
    return {"-j", "1", "-f", base_, top_ + "/" + tree};
  }

  RunResult ask(const std::vector<std::string>& question) const {
    std::vector<std::string> args = {"-f" + base_};
    args.insert(args.end(), question.begin(), question.end());
    return run_kevo(top_, args);
  }

  std::string refusal() const { return "error: the database in " + top_ + "/db changed while it was read"; }

  std::string base_;
};

bool same(const RunResult& x, const RunResult& y) { return x.status == y.status && x.out == y.out && x.err == y.err; }

// The questions: the specified lookup (CS, CD, CF) and the callers (CE too).
const std::vector<std::vector<std::string>> QUESTIONS = {{"alpha"}, {"--callers", "alpha"}};

TEST_F(ReadersTest, TablesOfTwoCommitsAreRefused) {
  ASSERT_EQ(run_zul(top_, index("a")).status, 0);
  const std::vector<std::string> a = table_bytes(base_ + "ZUL");
  ASSERT_EQ(run_zul(top_, index("b")).status, 0);
  const RunResult answer = ask({"alpha"});
  EXPECT_EQ(answer.status, 101) << answer.out;
  // A reader that opened CS to CD of B and the rest of A.
  for (std::size_t t = TABLE_CE; t < TABLE_COUNT; ++t) {
    dir_.write("db/ZUL" + std::string(TABLES[t].suffix), a[t]);
  }
  const RunResult specified = ask({"alpha"});
  EXPECT_EQ(specified.status, 100);
  EXPECT_EQ(specified.out, refusal() + "\nerror opening database\n");
  const RunResult callers = ask({"--callers", "alpha"});
  EXPECT_EQ(callers.status, 2);
  EXPECT_EQ(callers.out, "");
  EXPECT_EQ(callers.err, "kevo: " + refusal() + "\n");
}

// Lookups in a loop while zul commits the two trees' databases in turn: each
// answer is one database's, or the refusal.
TEST_F(ReadersTest, LookupsWhileZulCommitsNeverSeeAMix) {
  RunResult expected[2][2];  // [tree][question]
  for (const int tree : {1, 0}) {  // A's database stays
    ASSERT_EQ(run_zul(top_, index(tree == 0 ? "a" : "b")).status, 0);
    for (std::size_t q = 0; q < QUESTIONS.size(); ++q) {
      expected[tree][q] = ask(QUESTIONS[q]);
      ASSERT_EQ(expected[tree][q].status, 101) << expected[tree][q].err;
    }
  }
  ASSERT_NE(expected[0][0].out, expected[1][0].out);
  ASSERT_NE(expected[0][1].out, expected[1][1].out);

  constexpr int COMMITS = 8;
  std::fflush(nullptr);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDERR_FILENO);
    SlowRenames disk;
    int failed = 0;
    for (int i = 0; i < COMMITS; ++i) {
      if (kevo::zul::run_zul(index(i % 2 == 0 ? "b" : "a"), disk) != 0) ++failed;
    }
    _exit(failed);
  }
  int seen[2] = {0, 0};
  int refused = 0;
  int lookups = 0;
  for (bool writing = true; writing; ++lookups) {
    int status = 0;
    writing = ::waitpid(writer, &status, WNOHANG) == 0;
    if (!writing) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::size_t q = lookups % QUESTIONS.size();
    const RunResult got = ask(QUESTIONS[q]);
    if (same(got, expected[0][q]) || same(got, expected[1][q])) {
      ++seen[same(got, expected[0][q]) ? 0 : 1];
    } else if (q == 0 ? got.status == 100 && got.out == refusal() + "\nerror opening database\n"
                      : got.status == 2 && got.err == "kevo: " + refusal() + "\n") {
      ++refused;
    } else {
      ADD_FAILURE() << "lookup " << lookups << " (" << QUESTIONS[q].back() << "): exit " << got.status << "\n"
                    << got.out << got.err;
    }
  }
  // The lookups went on across the commits: both databases answered.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  std::printf("%d lookups during %d commits: %d answered from A, %d from B, %d refused\n", lookups, COMMITS, seen[0],
              seen[1], refused);
}

}  // namespace
}  // namespace kevo::zul::test
