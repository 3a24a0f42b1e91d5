// The commit of the eight files under failure. Every call through which a run
// changes the disk (zul/disk.h) fails in turn, once or from then on, or the
// run is stopped there, in a child process: the folder then holds the old
// database or the new one, never a mix, and the next runs put back what a
// stopped commit replaced, remove what it left and end with the new one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "test_util.h"
#include "zul/disk.h"
#include "zul/output.h"
#include "zul/record.h"
#include "zul/zul.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

namespace fs = std::filesystem;

enum class Fault {
  Once,        ///< the k-th call fails, the others succeed (a passing error)
  FromThenOn,  ///< the k-th call and every later one fail (a disk gone bad)
  Stop,        ///< the process is killed at the k-th call
};

// A disk whose k-th call (of those counted) fails or stops the process.
class FaultyDisk : public RealDisk {
 public:
  FaultyDisk(std::uint64_t at, Fault fault, bool renames_only)
      : at_(at), fault_(fault), renames_only_(renames_only) {}

  int create(const std::string& path) override {
    if (hit(false, ENOSPC)) return -1;
    const int fd = RealDisk::create(path);
    if (fd >= 0) names_[fd] = name(path);
    note("create " + name(path));
    return fd;
  }
  long write(int fd, const char* data, std::size_t size) override {
    return hit(false, ENOSPC) ? -1 : RealDisk::write(fd, data, size);
  }
  // A seek on a regular file does not fail: not a point of the sweeps.
  long long seek(int fd, long long offset, int whence) override { return RealDisk::seek(fd, offset, whence); }
  // A sync is counted, not made: the tests stop processes, not the machine,
  // and a sync costs many milliseconds.
  int sync(int fd) override {
    note("sync " + names_[fd]);
    return hit(false, EIO) ? -1 : 0;
  }
  int close(int fd) override {
    // The descriptor is gone either way, as with the system's close.
    note("close " + names_[fd]);
    const bool failed = hit(false, EIO);
    const int closed = RealDisk::close(fd);
    if (failed) errno = EIO;
    return failed ? -1 : closed;
  }
  int rename(const std::string& from, const std::string& to) override {
    note("rename " + name(from) + " " + name(to));
    return hit(true, EIO) ? -1 : RealDisk::rename(from, to);
  }
  int link(const std::string& from, const std::string& to) override {
    note("link " + name(from) + " " + name(to));
    return hit(false, EPERM) ? -1 : RealDisk::link(from, to);  // as where links are not supported
  }
  int remove(const std::string& path) override {
    note("remove " + name(path));
    return hit(false, EIO) ? -1 : RealDisk::remove(path);
  }
  int sync_folder(const std::string&) override {
    note("sync folder");
    return hit(false, EIO) ? -1 : 0;
  }

  std::uint64_t calls() const { return calls_; }
  bool failed() const { return failed_; }
  /// The calls made, one a line ("rename ZULCS.DBF.tmp ZULCS.DBF"), the
  /// temporary files' process ids left out.
  const std::string& log() const { return log_; }

 private:
  static std::string name(const std::string& path) {
    std::string file = fs::path(path).filename().string();
    const std::size_t tag = file.rfind(".zul-");
    if (tag != std::string::npos && file.size() > 4 && file.compare(file.size() - 4, 4, ".tmp") == 0 &&
        file.find_first_not_of("0123456789", tag + 5) == file.size() - 4) {
      file.replace(tag, file.size() - 4 - tag, "");
    }
    return file;
  }
  void note(const std::string& line) { log_ += line + "\n"; }

  bool hit(bool rename, int error) {
    if (renames_only_ && !rename) return false;
    ++calls_;
    const bool now = at_ != 0 && (calls_ == at_ || (fault_ == Fault::FromThenOn && calls_ > at_));
    if (!now) return false;
    if (fault_ == Fault::Stop) ::kill(::getpid(), SIGKILL);
    failed_ = true;
    errno = error;
    return true;
  }

  std::uint64_t at_;
  Fault fault_;
  bool renames_only_;
  std::uint64_t calls_ = 0;
  bool failed_ = false;
  std::map<int, std::string> names_;
  std::string log_;
};

struct ChildRun {
  int status = -1;      ///< the exit status; -1 when the process was killed
  std::uint64_t calls = 0;
  bool failed = false;  ///< the fault was reached
  std::string err;
  std::string log;  ///< FaultyDisk::log()
};

// One whole run of zul in a child process, its disk failing as asked.
ChildRun run_in_child(const std::vector<std::string>& args, const std::string& err_path, std::uint64_t at, Fault fault,
                      bool renames_only) {
  int report[2];
  if (::pipe(report) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, STDERR_FILENO);
    FaultyDisk disk(at, fault, renames_only);
    const int status = run_zul(args, disk);
    std::fflush(stderr);
    std::FILE* log = std::fopen((err_path + ".log").c_str(), "wb");
    if (log != nullptr) {
      std::fputs(disk.log().c_str(), log);
      std::fclose(log);
    }
    const unsigned char failed = disk.failed() ? 1 : 0;
    const std::uint64_t calls = disk.calls();
    if (::write(report[1], &calls, sizeof calls) != sizeof calls || ::write(report[1], &failed, 1) != 1) _exit(99);
    _exit(status);
  }
  ::close(report[1]);
  ChildRun run;
  unsigned char bytes[sizeof run.calls + 1];
  std::size_t got = 0;
  for (long n; got < sizeof bytes && (n = ::read(report[0], bytes + got, sizeof bytes - got)) > 0;) got += n;
  ::close(report[0]);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  if (got == sizeof bytes) {
    std::memcpy(&run.calls, bytes, sizeof run.calls);
    run.failed = bytes[sizeof run.calls] != 0;
  }
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  run.err = kevo::test::read_file(err_path);
  run.log = kevo::test::read_file(err_path + ".log");
  return run;
}

using Folder = std::map<std::string, std::string>;  // file name -> bytes

Folder contents(const std::string& folder) {
  Folder files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = kevo::test::read_file(entry.path().string());
  }
  return files;
}

// Only the eight files of the database.
Folder database_of(const Folder& folder) {
  Folder database;
  for (const char* name : {"ZULCS.DBF", "ZULCD.DBF", "ZULCE.DBF", "ZULCF.DBF", "ZULCN.DBF", RECORD_DEFAULT_NAME,
                           "ZULCI.DBF", "ZULCR.DBF"}) {
    const auto found = folder.find(name);
    if (found != folder.end()) database.insert(*found);
  }
  return database;
}

std::string names(const Folder& folder) {
  std::string list;
  for (const auto& [name, bytes] : folder) list += name + " ";
  return list;
}

// A tree of four units and two headers (write_small_tree and io.c), indexed
// by the tests in two states: the old database from the first, the new one
// from the second, where one header that one unit reads has changed.
class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_small_tree(dir_);
    dir_.write("tree/io.c", "#include \"common.h\"\nint io_pair(struct pair* p) { return p->b; }\n");
    dir_.write("empty/readme.txt", "no sources\n");
    fs::create_directory(dir_.file("db"));
    top_ = fs::canonical(dir_.path()).string();
    root_ = top_ + "/tree";
    base_ = top_ + "/db/";
  }

  void change_tree() {
    dir_.write("tree/util.h", "static inline int twice(int x) { return x + x; }\nenum { SCALE = 2 };\n");
  }

  void put(const Folder& files) {
    fs::remove_all(dir_.file("db"));
    fs::create_directory(dir_.file("db"));
    for (const auto& [name, bytes] : files) dir_.write("db/" + name, bytes);
  }

  // Fails (or stops at) every call of the run `args` in turn, from the old
  // database `old`, and checks what each leaves and what the next runs make
  // of it; returns the number of points.
  std::uint64_t sweep(const std::vector<std::string>& args, const Folder& old, Fault fault, bool renames_only = false) {
    const std::string err_path = top_ + "/err.txt";
    put(old);
    const ChildRun clean = run_in_child(args, err_path, 0, fault, renames_only);
    EXPECT_EQ(clean.status, 0) << clean.err;
    const Folder fresh = contents(dir_.file("db"));
    EXPECT_EQ(database_of(fresh).size(), OUTPUT_FILES) << names(fresh);
    EXPECT_EQ(fresh.size(), OUTPUT_FILES) << names(fresh);
    EXPECT_NE(database_of(fresh), database_of(old));
    std::uint64_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE("call " + std::to_string(k));
      put(old);
      const ChildRun run = run_in_child(args, err_path, k, fault, renames_only);
      if (run.status != -1 && !run.failed) {
        EXPECT_EQ(run.status, 0) << run.err;
        break;
      }
      const Folder left = contents(dir_.file("db"));
      const bool journal = left.count(std::string(RECORD_DEFAULT_NAME) + ".zul-commit") != 0;
      if (fault == Fault::Stop) {
        EXPECT_EQ(run.status, -1);
      } else if (run.status == ZUL_FAILED) {
        // A failure told is a database left as it was, or put back by the
        // next run when even the putting back failed.
        EXPECT_TRUE(contains(run.err, "zul: cannot write the database: ")) << run.err;
        if (!contains(run.err, "; the next run puts the old database back")) {
          EXPECT_EQ(database_of(left), database_of(old)) << run.err;
        } else {
          EXPECT_TRUE(journal) << names(left);
        }
      } else {
        // The commit was done: what failed after it costs nothing.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(journal);
        EXPECT_EQ(database_of(left), database_of(fresh)) << run.err;
      }
      if (!journal) {
        EXPECT_TRUE(database_of(left) == database_of(old) || database_of(left) == database_of(fresh))
            << names(left) << run.err;
      } else if (fault == Fault::Once) {
        ADD_FAILURE() << "a journal is left: " << names(left);
      }
      // The next run, before it indexes, finishes what the stopped commit
      // left: the old database, or the new one complete, and nothing else.
      {
        FaultyDisk disk(0, fault, false);
        TableOutput next(base_, disk);
        std::string error;
        std::vector<std::string> notes;
        EXPECT_TRUE(next.prepare(error, notes)) << error;
        EXPECT_EQ(notes.size(), journal ? 1u : 0u);
      }
      const Folder after = contents(dir_.file("db"));
      EXPECT_TRUE(after == old || after == fresh) << names(after);
      if (journal || run.status == ZUL_FAILED) {
        EXPECT_EQ(after, old) << names(after);
      }
      // Then a plain run ends with the new database alone.
      const ChildRun plain = run_in_child({"-j", "1", "-f", base_, root_}, err_path, 0, fault, false);
      EXPECT_EQ(plain.status, 0) << plain.err;
      EXPECT_EQ(contents(dir_.file("db")), fresh);
      if (::testing::Test::HasFailure()) break;
    }
    return k - 1;
  }

  // The old database: the tree before change_tree() indexed.
  Folder index_old() {
    put({});
    const RunResult first = run_zul(top_, {"-f", base_, root_});
    EXPECT_EQ(first.status, 0) << first.err;
    return contents(dir_.file("db"));
  }

  TempDir dir_;
  std::string top_;
  std::string root_;
  std::string base_;
};

TEST_F(CommitTest, EveryFailingCallOfAFullRunLeavesOneWholeDatabase) {
  const Folder old = index_old();
  change_tree();
  const std::vector<std::string> full = {"-r", "-j", "1", "-f", base_, root_};
  const std::uint64_t into_empty = sweep(full, {}, Fault::Once);
  const std::uint64_t over_old = sweep(full, old, Fault::Once);
  EXPECT_GT(over_old, into_empty);  // the backups' calls
  std::printf("full run, one call fails: %llu points into an empty folder, %llu over a database\n",
              static_cast<unsigned long long>(into_empty), static_cast<unsigned long long>(over_old));
}

TEST_F(CommitTest, EveryFailingCallOfAnUpdateLeavesOneWholeDatabase) {
  const Folder old = index_old();
  change_tree();
  const std::vector<std::string> update = {"-j", "1", "-f", base_, root_};
  for (const Fault fault : {Fault::Once, Fault::FromThenOn}) {
    const std::uint64_t points = sweep(update, old, fault);
    EXPECT_GT(points, 30u);
    std::printf("update, %s: %llu points\n", fault == Fault::Once ? "one call fails" : "every call from one on fails",
                static_cast<unsigned long long>(points));
  }
}

// A run killed at each of its calls, among them each of its renames: the
// next run puts the old database back or keeps the new one, and removes
// what the killed one left.
TEST_F(CommitTest, RunStoppedAtAnyCallIsFinishedByTheNextRun) {
  const Folder old = index_old();
  change_tree();
  const std::vector<std::string> update = {"-j", "1", "-f", base_, root_};
  const std::uint64_t renames = sweep(update, old, Fault::Stop, true);
  EXPECT_EQ(renames, 9u);  // the journal's and the eight files'
  const std::uint64_t points = sweep(update, old, Fault::Stop);
  std::printf("update stopped: at %llu renames, at %llu calls\n", static_cast<unsigned long long>(renames),
              static_cast<unsigned long long>(points));
}

// The temporary files of a run whose process is gone are removed by the
// next run; those of a run still going are not.
TEST_F(CommitTest, TemporaryFilesOfEndedRunsAreRemoved) {
  const pid_t ended = ::fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string gone = ".zul-" + std::to_string(ended) + ".tmp";
  const std::string running = ".zul-" + std::to_string(::getppid()) + ".tmp";
  const Folder old = index_old();
  for (const std::string& name : {"ZULCS.DBF" + gone, "ZULRECORD.DAT" + gone, "ZULRECORD.DAT.zul-commit" + gone,
                                  "ZULCE.DBF" + running, std::string("ZULCE.DBF.zul-x.tmp"), "notes" + gone}) {
    dir_.write("db/" + name, "left");
  }
  const RunResult r = run_zul(top_, {"-f", base_, top_ + "/empty"});
  EXPECT_EQ(r.status, ZUL_FAILED);
  Folder expected = old;
  for (const std::string& name : {"ZULCE.DBF" + running, std::string("ZULCE.DBF.zul-x.tmp"), "notes" + gone}) {
    expected[name] = "left";
  }
  EXPECT_EQ(contents(dir_.file("db")), expected);
}

// The order that makes the commit durable: every new file synced before it
// is closed and before the journal; the backups and the journal on the
// device before the first target is replaced; the renames on the device
// before the journal goes.
TEST_F(CommitTest, CommitSyncsInTheOrderThatKeepsOneDatabase) {
  put(index_old());
  change_tree();
  const ChildRun run = run_in_child({"-j", "1", "-f", base_, root_}, top_ + "/err.txt", 0, Fault::Once, false);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> calls;
  for (std::size_t start = 0, end; (end = run.log.find('\n', start)) != std::string::npos; start = end + 1) {
    calls.push_back(run.log.substr(start, end - start));
  }
  auto at = [&](const std::string& call) {
    const auto found = std::find(calls.begin(), calls.end(), call);
    EXPECT_NE(found, calls.end()) << call << " in\n" << run.log;
    return found - calls.begin();
  };
  const std::string journal = std::string(RECORD_DEFAULT_NAME) + ".zul-commit";
  const auto journal_written = at("create " + journal + ".tmp");
  const auto journal_in_place = at("rename " + journal + ".tmp " + journal);
  EXPECT_LT(at("sync " + journal + ".tmp"), at("close " + journal + ".tmp"));
  EXPECT_LT(at("close " + journal + ".tmp"), journal_in_place);
  const auto first_folder_sync = at("sync folder");
  EXPECT_LT(journal_in_place, first_folder_sync);
  const auto journal_gone = at("remove " + journal);
  for (const char* target : {"ZULCS.DBF", "ZULCD.DBF", "ZULCE.DBF", "ZULCF.DBF", "ZULCN.DBF", RECORD_DEFAULT_NAME, "ZULCI.DBF"}) {
    SCOPED_TRACE(target);
    const std::string file = std::string(target) + ".tmp";
    EXPECT_LT(at("sync " + file), at("close " + file));
    EXPECT_LT(at("close " + file), journal_written);
    EXPECT_LT(at("link " + std::string(target) + " " + target + ".zul-old"), journal_written);
    const auto renamed = at("rename " + file + " " + target);
    EXPECT_LT(first_folder_sync, renamed);
    // A folder sync between this rename and the journal's removal.
    EXPECT_NE(std::find(calls.begin() + renamed, calls.begin() + journal_gone, "sync folder"),
              calls.begin() + journal_gone)
        << run.log;
    EXPECT_LT(journal_gone, at("remove " + std::string(target) + ".zul-old"));
  }
}

// A disk whose writes, syncs or closes of one file fail, whichever thread
// makes them.
class OneFileDisk : public RealDisk {
 public:
  enum class Call { Write, Sync, Close };
  OneFileDisk(std::string name, Call call) : name_(std::move(name)), call_(call) {}
  int create(const std::string& path) override {
    const int fd = RealDisk::create(path);
    const std::string file = fs::path(path).filename().string();
    if (fd >= 0 && file.compare(0, name_.size() + 5, name_ + ".zul-") == 0) {
      std::lock_guard<std::mutex> hold(lock_);
      failing_.insert(fd);
    }
    return fd;
  }
  long write(int fd, const char* data, std::size_t size) override {
    return fails(fd, Call::Write, ENOSPC) ? -1 : RealDisk::write(fd, data, size);
  }
  int sync(int fd) override { return fails(fd, Call::Sync, EIO) ? -1 : 0; }
  int close(int fd) override {
    const bool failed = fails(fd, Call::Close, EIO);
    {
      std::lock_guard<std::mutex> hold(lock_);
      failing_.erase(fd);
    }
    const int closed = RealDisk::close(fd);
    if (failed) errno = EIO;
    return failed ? -1 : closed;
  }
  int sync_folder(const std::string&) override { return 0; }

 private:
  bool fails(int fd, Call call, int error) {
    std::lock_guard<std::mutex> hold(lock_);
    if (call != call_ || failing_.count(fd) == 0) return false;
    errno = error;
    return true;
  }
  std::string name_;
  Call call_;
  std::mutex lock_;
  std::set<int> failing_;
};

// With two threads the eight files are written and synced side by side: the
// database is the one a single thread writes, and a write, sync or close
// that fails on any one of the files leaves the old database, told.
TEST_F(CommitTest, FilesWrittenSideBySideMakeOneDatabaseOrNone) {
  const Folder old = index_old();
  change_tree();
  put(old);
  ASSERT_EQ(run_zul(top_, {"-j", "1", "-f", base_, root_}).status, 0);
  const Folder one_thread = contents(dir_.file("db"));
  const std::vector<std::string> update = {"-j", "2", "-f", base_, root_};
  put(old);
  ASSERT_EQ(run_zul(top_, update).status, 0);
  EXPECT_EQ(contents(dir_.file("db")), one_thread);
  for (const char* file : {"ZULCS.DBF", "ZULCD.DBF", "ZULCE.DBF", "ZULCF.DBF", "ZULCN.DBF", RECORD_DEFAULT_NAME,
                           "ZULCI.DBF", "ZULCR.DBF"}) {
    for (const auto call : {OneFileDisk::Call::Write, OneFileDisk::Call::Sync, OneFileDisk::Call::Close}) {
      SCOPED_TRACE(std::string(file) + " call " + std::to_string(static_cast<int>(call)));
      put(old);
      OneFileDisk disk(file, call);
      const std::string err_path = top_ + "/err.txt";
      std::fflush(stderr);
      const int saved = ::dup(STDERR_FILENO);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, STDERR_FILENO);
      const int status = kevo::zul::run_zul(update, disk);
      std::fflush(stderr);
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
      ::close(err);
      const std::string told = kevo::test::read_file(err_path);
      EXPECT_EQ(status, ZUL_FAILED) << told;
      EXPECT_TRUE(contains(told, "zul: cannot write the database: ")) << told;
      EXPECT_TRUE(contains(told, std::string(file) + ".zul-")) << told;
      EXPECT_EQ(contents(dir_.file("db")), old) << names(contents(dir_.file("db")));
    }
  }
}

// A run that stops at its third rename (after the journal's and CS's: in
// the middle of its commit, the folder mixed) until told to go on, and tells
// when it got there.
class PausedDisk : public RealDisk {
 public:
  PausedDisk(int reached, int go) : reached_(reached), go_(go) {}
  int rename(const std::string& from, const std::string& to) override {
    if (++renames_ == 3) {
      char c = 'r';
      if (::write(reached_, &c, 1) != 1 || ::read(go_, &c, 1) != 1) _exit(98);
    }
    return RealDisk::rename(from, to);
  }
  int sync(int) override { return 0; }

 private:
  int reached_;
  int go_;
  int renames_ = 0;
};

// Two runs on one database: the second waits while the first holds the
// database, whether the first then ends or is killed in the middle of its
// commit, and then commits the new database whole.
TEST_F(CommitTest, SecondRunWaitsUntilTheFirstEnds) {
  const Folder old = index_old();
  change_tree();
  const std::vector<std::string> update = {"-j", "1", "-f", base_, root_};
  put(old);
  ASSERT_EQ(run_zul(top_, update).status, 0);
  const Folder fresh = contents(dir_.file("db"));
  const std::string err_path = top_ + "/second.txt";
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the first run is killed" : "the first run ends");
    put(old);
    int reached[2];
    int go[2];
    ASSERT_EQ(::pipe(reached), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::fflush(nullptr);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDERR_FILENO);
      PausedDisk disk(reached[1], go[0]);
      _exit(kevo::zul::run_zul(update, disk));
    }
    char c = 0;
    ASSERT_EQ(::read(reached[0], &c, 1), 1);  // the first run is in its commit
    fs::remove(err_path);
    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, STDERR_FILENO);
      _exit(kevo::zul::run_zul(update));
    }
    const std::string waiting =
        "zul: another run is writing the database in '" + top_ + "/db'; waiting for it to end\n";
    for (int i = 0; i < 6000 && kevo::test::read_file(err_path).empty(); ++i) ::usleep(10000);
    EXPECT_EQ(kevo::test::read_file(err_path), waiting);
    ::usleep(100000);
    EXPECT_EQ(::waitpid(second, nullptr, WNOHANG), 0);  // still waiting
    EXPECT_EQ(kevo::test::read_file(err_path), waiting);
    if (killed) {
      ::kill(first, SIGKILL);
    } else {
      EXPECT_EQ(::write(go[1], "g", 1), 1);
    }
    int status = 0;
    ::waitpid(first, &status, 0);
    EXPECT_EQ(killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0, true);
    ::waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kevo::test::read_file(err_path);
    for (const int fd : {reached[0], reached[1], go[0], go[1]}) ::close(fd);
    if (killed) {
      // The second run put back what the first had replaced before it
      // indexed; the killed run's temporaries go with the next run (the
      // process may not have been reaped when the second one looked).
      EXPECT_TRUE(contains(kevo::test::read_file(err_path), "an earlier run was stopped while it replaced"));
      EXPECT_EQ(database_of(contents(dir_.file("db"))), database_of(fresh));
      ASSERT_EQ(run_zul(top_, update).status, 0);
    }
    EXPECT_EQ(contents(dir_.file("db")), fresh) << names(contents(dir_.file("db")));
  }
}

}  // namespace
}  // namespace kevo::zul::test
