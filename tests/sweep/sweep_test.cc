// Failure sweeps over whole runs, in-process:
//  - the k-th allocation refused, for k = 1, 2, ... until a run completes;
//  - the k-th write to the output failing, for k = 1, 2, ... likewise, and
//    an output file on a full device;
//  - every prefix of every table file of a valid database.
// Each run must end through the closing sequence with the message the
// failure calls for, exactly once, the output written before it, and the
// status reached so far. LeakSanitizer checks the sanitizer build for blocks
// left behind by any of these runs.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbf/database.h"
#include "dbf/dbf_writer.h"
#include "run/options.h"
#include "base/output.h"
#include "source/locations.h"
#include "in_process.h"

namespace kevo::test {
namespace {

const std::string OUT_OF_MEMORY = "\n\nfatal error: out of memory\n";
const std::string DISK_FULL = "\ndisk full or disk writing error - execution stopped\n";

using Captured = InProcessRun;

// An output stream whose writes fail from the k-th on, as on a disk that has
// become full (0: none fails); unbuffered, so that every print reaches it as
// one write. Keeps what was written.
class FailingOutput {
 public:
  explicit FailingOutput(std::uint64_t fail_at) : fail_at_(fail_at) {
    cookie_io_functions_t io{};
    io.write = &FailingOutput::write;
    stream_ = fopencookie(this, "w", io);
    std::setvbuf(stream_, nullptr, _IONBF, 0);
  }
  ~FailingOutput() { std::fclose(stream_); }
  FILE* stream() const { return stream_; }
  std::uint64_t writes() const { return writes_; }
  const std::string& written() const { return written_; }

 private:
  static ssize_t write(void* cookie, const char* data, std::size_t size) {
    auto* self = static_cast<FailingOutput*>(cookie);
    if (++self->writes_ >= self->fail_at_ && self->fail_at_ != 0) {
      errno = ENOSPC;
      return -1;
    }
    self->written_.append(data, size);
    return static_cast<ssize_t>(size);
  }

  std::uint64_t fail_at_;
  std::uint64_t writes_ = 0;
  std::string written_;
  FILE* stream_;
};

Captured run_with_failing_output(const std::vector<std::string>& arguments, std::uint64_t fail_write,
                                 std::uint64_t* writes, std::uint64_t fail_allocation = 0) {
  FailingOutput output(fail_write);
  Captured result = run_in_process(arguments, fail_allocation, Counted::All, output.stream());
  *writes = output.writes();
  result.out = output.written();
  return result;
}

bool begins_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// One question to the program, with the status its complete run must reach.
struct Mode {
  const char* name;
  std::vector<std::string> arguments;  ///< after -f<database>/
  int status;
  bool to_file = false;  ///< with -o<database>/KEVO.OUT first
};

// A database that gives every mode something to print: a source file that
// changed since it was indexed (batch status 102), a marker record, a
// placeholder name, data types and references.
class SweepDatabase {
 public:
  SweepDatabase() {
    const std::string changed = dir_.write("src/changed.c", "int changed(void);\n");
    (void)changed;
    fixture_.cf = {
        file_record("vector.h", "/src//include\\"),
        file_record("changed.c", dir_.path() + "/src/", "", 0, 1),
        file_record("macros", USER_DEFINED_PATH),
        file_record("point.c", "/src/", "D"),
    };
    fixture_.cd = {definition(1, 12), definition(1, 40), definition(2, 7), definition(4, 3), definition(3, 1)};
    fixture_.cs = {
        symbol("Vector", 1, 1, 12, 2),         symbol("VectorIterator", 2, 1, 40, 4),
        symbol("VecPush", 3, 2, 7, 0),         symbol(PLACEHOLDER_NAME, 1, 1, 1, 2),
        symbol("Point", 4, 4, 3, 8),           symbol("Vector", 1, 1, 20, 0),
        symbol("MACRO", 5, 3, 1, 0),
    };
    fixture_.ce = {
        reference("E", 3, 1, 8), reference("E", 4, 1, 5),  reference("X", 3, 1, 9),
        reference("E", 5, 6, 30), reference("E", 1, 5, 2), reference("E", 2, 4, 11),
    };
    fixture_.cn = {{"Vector"}, {"Point"}};
    write_database(dir_.path(), fixture_);
  }

  const std::string& dir() const { return dir_.path(); }
  const DatabaseSpec& fixture() const { return fixture_; }

  std::string output_file() const { return dir_.file("KEVO.OUT"); }

  std::vector<std::string> arguments(const Mode& mode) const {
    std::vector<std::string> arguments = {"-f" + dir_.path() + "/"};
    if (mode.to_file) arguments.insert(arguments.begin(), "-o" + output_file());
    arguments.insert(arguments.end(), mode.arguments.begin(), mode.arguments.end());
    return arguments;
  }

  static const std::vector<Mode>& modes() {
    static const std::vector<Mode> all = {
        {"lookup", {"Vec*"}, EXIT_FOUND},
        {"lookup_exact", {"Vector"}, EXIT_FOUND},
        {"not_found", {"Nothing"}, EXIT_NOTHING_FOUND},
        {"batch", {"-b", "Vec*"}, EXIT_SOURCE_CHANGED},
        {"batch_form_record", {"-b%s:%d", "-r3", "*"}, EXIT_SOURCE_CHANGED},
        {"all_types", {"-a", "*"}, EXIT_FOUND},
        {"all_types_recno", {"-B", "*"}, EXIT_FOUND},
        {"edit", {"-e", "Vector"}, EXIT_FOUND},
        {"file_list", {"-F"}, EXIT_FOUND},
        {"references", {"-RVector"}, EXIT_FOUND},
        {"contents", {"-D/src/include/vector.h"}, EXIT_FOUND},
        {"usage", {"-h"}, EXIT_USAGE},
        {"no_pattern", {"-a"}, EXIT_USAGE},
        {"no_database", {"-fnowhere/", "Vector"}, EXIT_NOTHING_FOUND},
        {"lookup_to_file", {"Vec*"}, EXIT_FOUND, true},
        {"references_to_file", {"-RVector"}, EXIT_FOUND, true},
        {"symbols", {"--symbols", "Vec*"}, EXIT_SOURCE_CHANGED},
        {"entity_references", {"--refs", "Vector"}, EXIT_SOURCE_CHANGED},
        {"place_references", {"--refs", "--at", "/src/include/vector.h:12", "Vector"}, EXIT_SOURCE_CHANGED},
        {"outline", {"--outline", "/src/include/vector.h"}, EXIT_FOUND},
        {"long_help", {"--help"}, EXIT_USAGE},
    };
    return all;
  }

 private:
  TempDir dir_;
  DatabaseSpec fixture_;
};

// One run of a mode. The current output is standard output, or the -o file
// once it is open: what reached either is the run's output.
Captured run_mode(const SweepDatabase& db, const Mode& mode, std::uint64_t fail_allocation = 0) {
  if (mode.to_file) std::remove(db.output_file().c_str());
  Captured run = run_in_process(db.arguments(mode), fail_allocation);
  if (mode.to_file) run.out += read_file(db.output_file());
  return run;
}

// The status a stopped run may end with: the one reached so far, never more
// than the complete run reaches, and 100 where the complete run would have
// ended with the usage status. A run that printed a result has found it.
void expect_status_reached_so_far(const Captured& stopped, const std::string& printed, const Mode& mode) {
  if (mode.status == EXIT_USAGE) {
    EXPECT_EQ(stopped.status, EXIT_NOTHING_FOUND);
    return;
  }
  EXPECT_GE(stopped.status, EXIT_NOTHING_FOUND);
  EXPECT_LE(stopped.status, mode.status);
  if (mode.status >= EXIT_FOUND && !printed.empty()) {
    EXPECT_GE(stopped.status, EXIT_FOUND);
  }
}

// The complete runs, once per mode, and a check that each mode does what
// the sweeps rely on.
std::map<std::string, Captured> complete_runs(const SweepDatabase& db) {
  std::map<std::string, Captured> runs;
  for (const Mode& mode : SweepDatabase::modes()) {
    Captured run = run_mode(db, mode);
    EXPECT_EQ(run.status, mode.status) << mode.name << "\n" << run.out;
    EXPECT_EQ(run.err, "") << mode.name;
    EXPECT_FALSE(run.out.empty()) << mode.name;
    runs[mode.name] = run;
  }
  return runs;
}

TEST(AllocationFailureSweep, EveryRefusedAllocationStopsTheRunCleanly) {
  SweepDatabase db;
  const auto complete = complete_runs(db);
  std::uint64_t swept = 0;
  std::size_t commands = 0;  // editor commands the runs were given
  for (const auto& [name, run] : complete) commands += run.commands.size();
  for (const Mode& mode : SweepDatabase::modes()) {
    SCOPED_TRACE(mode.name);
    const Captured& whole = complete.at(mode.name);
    for (std::uint64_t k = 1;; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k));
      const Captured run = run_mode(db, mode, k);
      commands += run.commands.size();
      if (run.allocations < k) {
        // No k-th allocation: the run is the complete one.
        EXPECT_EQ(run.status, whole.status);
        EXPECT_EQ(run.out, whole.out);
        EXPECT_EQ(run.err, "");
        std::printf("%-18s %4llu allocation points\n", mode.name, static_cast<unsigned long long>(k - 1));
        break;
      }
      ++swept;
      EXPECT_EQ(run.files_left_open, 0);
      // The message once on each stream, nothing after it on the output, and
      // before it a part of what the complete run prints.
      ASSERT_EQ(run.err, OUT_OF_MEMORY);
      ASSERT_GE(run.out.size(), OUT_OF_MEMORY.size());
      ASSERT_EQ(run.out.substr(run.out.size() - OUT_OF_MEMORY.size()), OUT_OF_MEMORY);
      const std::string printed = run.out.substr(0, run.out.size() - OUT_OF_MEMORY.size());
      ASSERT_TRUE(begins_with(whole.out, printed)) << printed;
      expect_status_reached_so_far(run, printed, mode);
      ASSERT_LT(k, 100000u) << "the run never completes";
    }
  }
  EXPECT_EQ(commands, 0u);  // the prompt found no console and was answered Q
  std::printf("allocation points swept: %llu\n", static_cast<unsigned long long>(swept));
}

TEST(WriteFailureSweep, EveryFailedWriteIsReportedOnceWithTheStatusReached) {
  SweepDatabase db;
  const auto complete = complete_runs(db);
  std::uint64_t swept = 0;
  for (const Mode& mode : SweepDatabase::modes()) {
    if (mode.to_file) continue;  // an output file: OutputFileOnAFullDeviceIsReportedOnce
    SCOPED_TRACE(mode.name);
    const Captured& whole = complete.at(mode.name);
    for (std::uint64_t k = 1;; ++k) {
      SCOPED_TRACE("write " + std::to_string(k));
      std::uint64_t writes = 0;
      const Captured run = run_with_failing_output(db.arguments(mode), k, &writes);
      if (writes < k) {
        EXPECT_EQ(run.status, whole.status);
        EXPECT_EQ(run.out, whole.out);
        EXPECT_EQ(run.err, "");
        std::printf("%-18s %4llu write points\n", mode.name, static_cast<unsigned long long>(k - 1));
        break;
      }
      ++swept;
      EXPECT_EQ(run.files_left_open, 0);
      // Exactly one message, on standard error; the output holds what was
      // written before the failure, which the failed write did not reach.
      ASSERT_EQ(run.err, DISK_FULL);
      ASSERT_TRUE(begins_with(whole.out, run.out)) << run.out;
      ASSERT_LT(run.out.size(), whole.out.size());
      expect_status_reached_so_far(run, run.out, mode);
      ASSERT_LT(k, 100000u) << "the run never completes";
    }
  }
  std::printf("write points swept: %llu\n", static_cast<unsigned long long>(swept));
}

// A refused allocation before anything was printed, on an output that fails
// every write: the out-of-memory message, then the disk-full message found
// while writing it, each once, and a single stop.
TEST(WriteFailureSweep, OutOfMemoryOnAFailingOutputGivesBothMessagesOnce) {
  SweepDatabase db;
  for (const Mode& mode : SweepDatabase::modes()) {
    SCOPED_TRACE(mode.name);
    std::uint64_t writes = 0;
    const Captured run = run_with_failing_output(db.arguments(mode), 1, &writes, 1);
    EXPECT_EQ(run.err, OUT_OF_MEMORY + DISK_FULL);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, EXIT_NOTHING_FOUND);
    EXPECT_EQ(run.files_left_open, 0);
  }
}

// An output file (-o) on a device where every write fails: the buffered
// output fails when it is flushed, at the latest when the run closes.
TEST(WriteFailureSweep, OutputFileOnAFullDeviceIsReportedOnce) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  SweepDatabase db;
  for (const Mode& mode : SweepDatabase::modes()) {
    SCOPED_TRACE(mode.name);
    std::vector<std::string> arguments = db.arguments(mode);
    arguments.insert(arguments.begin(), "-o/dev/full");
    const Captured run = run_in_process(arguments);
    EXPECT_EQ(run.err, DISK_FULL);
    EXPECT_EQ(run.files_left_open, 0);
    // Everything was buffered, so the query ran to its end before the flush.
    EXPECT_EQ(run.status, mode.status == EXIT_USAGE ? EXIT_NOTHING_FOUND : mode.status);
  }
}

// Every prefix of every table file. A prefix that ends inside the header or
// the field descriptors cannot be opened; any longer prefix holds j whole
// records, and every query on it must answer as it answers on the same table
// written with just those j records, since a record that cannot be read ends
// the data.
TEST(TruncationSweep, EveryPrefixOfEveryTableEndsCleanly) {
  SweepDatabase db;
  const Rows* rows[5] = {&db.fixture().cs, &db.fixture().cd, &db.fixture().ce, &db.fixture().cf, &db.fixture().cn};
  std::uint64_t prefixes = 0;
  for (int t = 0; t < 5; ++t) {
    const TableSpec& table = TABLES[t];
    SCOPED_TRACE(table.label);
    const std::string path = db.dir() + "/" + table.default_name;
    const std::string valid = dbf_encode_table(*table.schema, *rows[t]);
    const std::uint32_t fields = static_cast<std::uint32_t>(table.schema->size());
    const std::size_t descriptors_end = dbf::HEADER_SIZE + 32 * fields;
    const std::size_t header_length = dbf::header_length_for(fields);
    const std::size_t record_length = dbf_record_length(*table.schema);

    // The answers on the table cut to j records, for each j.
    std::map<std::size_t, std::map<std::string, Captured>> expected;
    for (std::size_t j = 0; j <= rows[t]->size(); ++j) {
      const Rows cut(rows[t]->begin(), rows[t]->begin() + static_cast<std::ptrdiff_t>(j));
      std::ofstream(path, std::ios::binary | std::ios::trunc) << dbf_encode_table(*table.schema, cut);
      for (const Mode& mode : SweepDatabase::modes()) expected[j][mode.name] = run_mode(db, mode);
    }

    for (std::size_t size = 0; size <= valid.size(); ++size) {
      SCOPED_TRACE("prefix of " + std::to_string(size) + " bytes");
      std::ofstream(path, std::ios::binary | std::ios::trunc) << valid.substr(0, size);
      ++prefixes;
      for (const Mode& mode : SweepDatabase::modes()) {
        if (mode.status == EXIT_USAGE || mode.name == std::string("no_database")) continue;
        SCOPED_TRACE(mode.name);
        const Captured run = run_mode(db, mode);
        EXPECT_EQ(run.files_left_open, 0);
        // The long options say why on standard error, with status 2.
        const bool long_form = mode.arguments.front().starts_with("--");
        if (size < descriptors_end) {
          const std::string why = "error: cannot open database file " + path + "\n";
          EXPECT_EQ(run.status, long_form ? EXIT_BAD_COMMAND : EXIT_NOTHING_FOUND);
          EXPECT_EQ(run.out, long_form ? "" : why + "error opening database\n");
          EXPECT_EQ(run.err, long_form ? "kevo: " + why : "");
          continue;
        }
        std::size_t whole_records = size < header_length ? 0 : (size - header_length) / record_length;
        if (whole_records > rows[t]->size()) whole_records = rows[t]->size();
        const Captured& want = expected[whole_records][mode.name];
        EXPECT_EQ(run.err, want.err);  // the long options' "no entity" on the shorter tables
        EXPECT_EQ(run.status, want.status);
        EXPECT_EQ(run.out, want.out);
      }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << valid;
  }
  std::printf("prefixes swept: %llu\n", static_cast<unsigned long long>(prefixes));
}

}  // namespace
}  // namespace kevo::test
