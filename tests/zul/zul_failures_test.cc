// What zul does when something is wrong: every failure is reported on
// standard error, and where nothing can be written the old database stays.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"
#include "zul/output.h"
#include "zul/record.h"
#include "zul/zul.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

namespace fs = std::filesystem;


// A tree with one clean file, indexed once into `db`/ZUL*.DBF.
class FailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path()).string() + "/tree";
    dir_.write("tree/good.c", "int good(void) { return 1; }\n");
    fs::create_directory(dir_.file("db"));
    base_ = dir_.file("db") + "/";
    const RunResult first = run_zul(dir_.path(), {"-f", base_, root_});
    ASSERT_EQ(first.status, 0) << first.err;
    old_ = database();
    ASSERT_FALSE(old_.back().empty());
  }

  // The eight files of the database: the five tables, the includes table,
  // the record and the symbol index.
  std::vector<std::string> database() const {
    std::vector<std::string> files = table_bytes(base_ + "ZUL");
    files.push_back(kevo::test::read_file(base_ + RECORD_DEFAULT_NAME));
    files.push_back(kevo::test::read_file(base_ + INDEX_TABLE.default_name));
    return files;
  }

  // The database is the old one, byte for byte, and no temporary file, copy
  // or journal is left.
  void expect_old_database_whole(int files_expected = 8) {
    EXPECT_EQ(database(), old_);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir_.file("db"))) {
      ++files;
      const std::string extension = entry.path().extension().string();
      EXPECT_TRUE(extension == ".DBF" || extension == ".DAT") << entry.path();
    }
    EXPECT_EQ(files, files_expected);
  }

  TempDir dir_;
  std::string root_;
  std::string base_;
  std::vector<std::string> old_;
};

TEST_F(FailureTest, MissingRootWritesNothing) {
  const RunResult r = run_zul(dir_.path(), {"-f", base_, dir_.file("no-such-tree")});
  EXPECT_EQ(r.status, ZUL_FAILED);
  EXPECT_TRUE(contains(r.err, "zul: ROOT '" + dir_.file("no-such-tree") + "' does not exist")) << r.err;
  expect_old_database_whole();
}

TEST_F(FailureTest, RootThatIsAFileOrHoldsNoSourcesWritesNothing) {
  const RunResult file = run_zul(dir_.path(), {"-f", base_, root_ + "/good.c"});
  EXPECT_EQ(file.status, ZUL_FAILED);
  EXPECT_TRUE(contains(file.err, "is not a folder")) << file.err;
  dir_.write("empty/readme.txt", "no sources here\n");
  const RunResult empty = run_zul(dir_.path(), {"-f", base_, dir_.file("empty")});
  EXPECT_EQ(empty.status, ZUL_FAILED);
  EXPECT_TRUE(contains(empty.err, "no C or C++ source files")) << empty.err;
  expect_old_database_whole();
}

TEST_F(FailureTest, UnwritableOutputIsFoundBeforeIndexing) {
  dir_.write("plain.txt", "a file, not a folder\n");
  const RunResult r = run_zul(dir_.path(), {"-f", dir_.file("plain.txt") + "/db", root_});
  EXPECT_EQ(r.status, ZUL_FAILED);
  EXPECT_TRUE(contains(r.err, "zul: cannot write the database: cannot create the lock file '" +
                                  dir_.file("plain.txt") + "/dbRECORD.DAT.zul-lock': "))
      << r.err;
  EXPECT_FALSE(contains(r.err, "translation units")) << r.err;  // no indexing run
  expect_old_database_whole();
}

TEST_F(FailureTest, MalformedCommandLineWritesNothing) {
  const RunResult r = run_zul(dir_.path(), {"-f", base_, "-j", "0", root_});
  EXPECT_EQ(r.status, ZUL_FAILED);
  EXPECT_TRUE(contains(r.err, "zul: option -j needs a number")) << r.err;
  EXPECT_TRUE(contains(r.err, "Syntax: zul [options] [ROOT]")) << r.err;
  expect_old_database_whole();
}

TEST_F(FailureTest, ParseErrorIsReportedAndTheRestIsIndexed) {
  dir_.write("tree/bad.c", "int fine(void) { return 2; }\nint bad( { return; }\n");
  const RunResult r = run_zul(dir_.path(), {"-f", base_, "-v", root_});
  EXPECT_EQ(r.status, ZUL_FILE_ERRORS);
  EXPECT_TRUE(contains(r.err, "zul: " + root_ + "/bad.c:2:10: error: ")) << r.err;
  EXPECT_TRUE(contains(r.err, "zul: 1 of 2 translation units had errors")) << r.err;
  EXPECT_TRUE(contains(r.err, ", 1 errors,")) << r.err;
  // The new database is complete: the clean file and what was understood of
  // the broken one.
  EXPECT_EQ(run_kevo(dir_.path(), {"-f" + base_, "good"}).out, "good: " + root_ + "/good.c(1)\n");
  EXPECT_EQ(run_kevo(dir_.path(), {"-f" + base_, "fine"}).out, "fine: " + root_ + "/bad.c(1)\n");
}

TEST_F(FailureTest, UnreadableFileIsReportedAndTheRestIsIndexed) {
  if (geteuid() == 0) {
    // Permissions do not stop the superuser: a link to nothing cannot be read either.
    fs::create_symlink(root_ + "/gone.c", root_ + "/unreadable.c");
  } else {
    dir_.write("tree/unreadable.c", "int hidden(void) { return 3; }\n");
    ASSERT_EQ(chmod((root_ + "/unreadable.c").c_str(), 0), 0);
  }
  const RunResult r = run_zul(dir_.path(), {"-f", base_, "-v", root_});
  EXPECT_EQ(r.status, ZUL_FILE_ERRORS);
  EXPECT_TRUE(contains(r.err, "zul: " + root_ + "/unreadable.c: cannot be read: ")) << r.err;
  EXPECT_EQ(run_kevo(dir_.path(), {"-f" + base_, "good"}).status, 101);
  EXPECT_EQ(run_kevo(dir_.path(), {"-f" + base_, "-F"}).out, root_ + "/good.c\n");
}

TEST_F(FailureTest, TreeWhereNothingParsesWritesNothing) {
  fs::remove(root_ + "/good.c");
  fs::create_symlink(root_ + "/gone.c", root_ + "/only.c");
  const RunResult r = run_zul(dir_.path(), {"-f", base_, root_});
  EXPECT_EQ(r.status, ZUL_FAILED);
  EXPECT_TRUE(contains(r.err, "no translation unit could be indexed; nothing was written")) << r.err;
  expect_old_database_whole();
}

// A failure while the eight files are written or renamed into place leaves
// the old ones exactly as they were.
TEST_F(FailureTest, ValueThatDoesNotFitItsFieldWritesNothing) {
  Tables tables;
  tables.cs.push_back(CsRow{"good", 0, 1, 1, 1, 1, 1, 0});
  tables.cf.push_back(CfRow{"good.c", root_ + "/", "", 0, 30, 20, 100000, 1, 1, 0, 1});  // 6 digits of LINES
  TableOutput output(base_);
  std::string error;
  std::vector<std::string> notes;
  ASSERT_TRUE(output.prepare(error, notes)) << error;
  EXPECT_FALSE(output.commit(tables, RecordBytes::of("a new record"), error));
  EXPECT_EQ(error, "a value does not fit its field in table CF");
  expect_old_database_whole();
}

TEST_F(FailureTest, WriteThatFailsInALaterTableWritesNothing) {
  // Thousands of references and few symbols: CE is by far the longest table,
  // longer than the file-size limit the run gets, the tables before it not.
  std::string calls = "#include \"one.h\"\nint many(void) {\n  int n = 0;\n";
  for (int i = 0; i < 4000; ++i) calls += "  n += one();\n";
  dir_.write("tree/one.h", "int one(void);\n");
  dir_.write("tree/many.c", calls + "  return n;\n}\n");
  const RunResult r = run_program("/bin/bash", dir_.path(),
                                  {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"", ZUL_BINARY, "-f",
                                   base_, root_});
  EXPECT_EQ(r.status, ZUL_FAILED);
  EXPECT_TRUE(contains(r.err, "zul: cannot write the database: ")) << r.err;
  EXPECT_TRUE(contains(r.err, "ZULCE.DBF")) << r.err;
  expect_old_database_whole();
  // Without the limit the same run succeeds, and its CE is beyond it.
  ASSERT_EQ(run_zul(dir_.path(), {"-f", base_, root_}).status, 0);
  EXPECT_GT(fs::file_size(base_ + "ZULCE.DBF"), 64u * 1024);
  EXPECT_LT(fs::file_size(base_ + "ZULCD.DBF"), 64u * 1024);
}

// zul in a child process whose files may grow to `limit` bytes, a write past
// it failing with EFBIG (SIGXFSZ ignored, as a shell's trap leaves it): its
// exit status, and its standard error in `err`.
int run_zul_with_file_limit(const std::string& cwd, rlim_t limit, const std::vector<std::string>& args,
                            std::string& err) {
  const std::string err_path = cwd + "/limited.txt";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int file = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0 || ::dup2(file, STDERR_FILENO) < 0 || ::chdir(cwd.c_str()) != 0) _exit(127);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit bytes{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &bytes) != 0) _exit(127);
    std::vector<std::string> copies = args;
    copies.insert(copies.begin(), ZUL_BINARY);
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(ZUL_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  err = kevo::test::read_file(err_path);
  fs::remove(err_path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file-size limit that only the very last byte of the new CE crosses (its
// end-of-file mark, in the last write of the table): the run fails, says
// so, and the old database stays byte for byte. One byte more room and the
// same run succeeds.
TEST_F(FailureTest, LastWriteOfATablePastTheFileSizeLimitWritesNothing) {
  // Twenty thousand references: CE is the longest file of the database, and
  // longer than two buffers of the table writer (256 KiB), so it takes
  // several writes.
  std::string calls = "#include \"one.h\"\nint many(void) {\n  int n = 0;\n";
  for (int i = 0; i < 20000; ++i) calls += "  n += one();\n";
  dir_.write("tree/one.h", "int one(void);\n");
  dir_.write("tree/many.c", calls + "  return n;\n}\n");
  // The new database, made once without a limit to learn its sizes.
  const std::vector<std::string> old = old_;
  ASSERT_EQ(run_zul(dir_.path(), {"-f", base_, root_}).status, 0);
  const std::vector<std::string> fresh = database();
  const std::uint64_t ce = fresh[TABLE_CE].size();
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (i != TABLE_CE) {
      EXPECT_LT(fresh[i].size(), ce - 1) << i;
    }
  }
  EXPECT_GT(ce, 512u * 1024);
  // Back to the old database.
  // In the order database() lists them.
  const std::vector<std::string> names = {"ZULCS.DBF", "ZULCD.DBF", "ZULCE.DBF", "ZULCF.DBF", "ZULCN.DBF",
                                          "ZULCI.DBF", RECORD_DEFAULT_NAME, INDEX_TABLE.default_name};
  for (std::size_t i = 0; i < names.size(); ++i) dir_.write("db/" + names[i], old[i]);

  std::string err;
  EXPECT_EQ(run_zul_with_file_limit(dir_.path(), ce - 1, {"-f", base_, root_}, err), ZUL_FAILED);
  EXPECT_TRUE(contains(err, "zul: cannot write the database: cannot write '" + base_ + "ZULCE.DBF.zul-")) << err;
  EXPECT_TRUE(contains(err, "File too large")) << err;
  expect_old_database_whole();

  EXPECT_EQ(run_zul_with_file_limit(dir_.path(), ce, {"-f", base_, root_}, err), 0) << err;
  EXPECT_EQ(database(), fresh);
}

TEST_F(FailureTest, RenameThatFailsPartWayPutsTheOldFilesBack) {
  // CN cannot be replaced (a folder holds its name): the renames of CS to
  // CF before it succeed and must be undone.
  fs::remove(base_ + "ZULCN.DBF");
  fs::create_directory(base_ + "ZULCN.DBF");
  dir_.write("db/ZULCN.DBF/keep", "x");
  old_ = database();
  dir_.write("tree/more.c", "int more(void) { return 2; }\n");
  const RunResult r = run_zul(dir_.path(), {"-f", base_, root_});
  EXPECT_EQ(r.status, ZUL_FAILED);
  EXPECT_TRUE(contains(r.err, "cannot rename '" + base_ + "ZULCN.DBF.zul-")) << r.err;
  EXPECT_TRUE(contains(r.err, "the database was left as it was")) << r.err;
  EXPECT_EQ(database(), old_);
  expect_old_database_whole();
}

TEST_F(FailureTest, CommitStoppedPartWayIsUndoneByTheNextRun) {
  // What a run killed while renaming leaves: the first tables new, the old
  // ones kept beside them, the journal telling which existed.
  for (const char* name : {"ZULCS.DBF", "ZULCD.DBF", "ZULCE.DBF", "ZULCF.DBF", "ZULCN.DBF", "ZULRECORD.DAT"}) {
    fs::copy_file(base_ + name, base_ + name + ".zul-old");
  }
  dir_.write("db/ZULCS.DBF", "new and different");
  dir_.write("db/ZULCD.DBF", "new as well");
  dir_.write("db/ZULRECORD.DAT.zul-commit", "111111");
  // A run that writes nothing still puts the old database back first.
  dir_.write("empty/readme.txt", "no sources here\n");
  const RunResult r = run_zul(dir_.path(), {"-f", base_, dir_.file("empty")});
  EXPECT_EQ(r.status, ZUL_FAILED);
  EXPECT_TRUE(contains(r.err, "zul: an earlier run was stopped while it replaced the database; the database "
                              "from before it was put back\n"))
      << r.err;
  expect_old_database_whole();
}

}  // namespace
}  // namespace kevo::zul::test
