// Updates: a run that finds the record of the last one parses only the units
// that changed, and writes the tables a full run would write, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "test_util.h"
#include "zul/record.h"
#include "zul/zul.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

namespace fs = std::filesystem;


// The small tree of three units (write_small_tree).
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_small_tree(dir_);
    root_ = fs::canonical(dir_.file("tree")).string();
    fs::create_directory(dir_.file("update"));
    fs::create_directory(dir_.file("full"));
  }

  // Runs an update into update/ and a full run into full/ (of ROOT `root`,
  // root_ when empty) and expects the same eight files from both (the
  // tables, the includes table, the symbol index and the record), and
  // `status` from both; returns the update's standard error.
  std::string update_matches_full(const std::string& parsed, const std::string& reused,
                                  const std::vector<std::string>& extra = {}, int status = 0,
                                  const std::string& root = {}) {
    // A file written in the moment a run starts is recorded as changed (its
    // stamp could not tell a later write): the runs start after the edits.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::vector<std::string> args = {"-j", "2", "-f", dir_.file("update") + "/"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(root.empty() ? root_ : root);
    const RunResult update = run_zul(dir_.path(), args);
    EXPECT_EQ(update.status, status) << update.err;
    EXPECT_TRUE(contains(update.err, "(" + parsed + " parsed, " + reused + " reused)")) << update.err;
    args[3] = dir_.file("full") + "/";
    args.insert(args.begin(), "-r");
    const RunResult full = run_zul(dir_.path(), args);
    EXPECT_EQ(full.status, status) << full.err;
    const std::vector<std::string> updated = table_bytes(dir_.file("update") + "/ZUL");
    EXPECT_EQ(updated, table_bytes(dir_.file("full") + "/ZUL"));
    EXPECT_FALSE(updated[TABLE_CS].empty());
    for (const char* name : {INCLUDES_TABLE.default_name, INDEX_TABLE.default_name, RECORD_DEFAULT_NAME}) {
      const std::string bytes = kevo::test::read_file(dir_.file("update") + "/" + name);
      EXPECT_FALSE(bytes.empty()) << name;
      EXPECT_TRUE(bytes == kevo::test::read_file(dir_.file("full") + "/" + name)) << name;
    }
    return update.err;
  }

  std::string record_path() const { return dir_.file("update") + "/" + RECORD_DEFAULT_NAME; }

  TempDir dir_;
  std::string root_;
};

TEST_F(UpdateTest, SequenceOfChangesGivesTheTablesOfAFullRun) {
  update_matches_full("3", "0");
  EXPECT_TRUE(fs::exists(record_path()));
  // Nothing changed: nothing is parsed, and the tables stay as they were.
  const std::vector<std::string> before = table_bytes(dir_.file("update") + "/ZUL");
  update_matches_full("0", "3");
  EXPECT_EQ(table_bytes(dir_.file("update") + "/ZUL"), before);
  // A .c file edited: a new function and a reference.
  dir_.write("tree/main.c",
             "#include \"common.h\"\nint helper(void) { return LIMIT; }\n"
             "int main(void) { struct pair p = {1, helper()}; return shared(&p); }\n");
  update_matches_full("1", "2");
  // A header that one unit reads, then one that every unit reads.
  dir_.write("tree/util.h", "static inline int twice(int x) { return x + x; }\nenum { SCALE = 2 };\n");
  update_matches_full("1", "2");
  dir_.write("tree/common.h", "#define LIMIT 12\nstruct pair { int a, b, c; };\nint shared(struct pair* p);\n");
  update_matches_full("3", "0");
  // A file added, then one deleted.
  dir_.write("tree/added.c", "#include \"common.h\"\nint added(struct pair* p) { return p->c; }\n");
  update_matches_full("1", "3");
  fs::remove(dir_.file("tree/util.c"));
  update_matches_full("0", "3");
}

// A unit whose runs the others share changes, each unit in turn (whichever
// comes first among the jobs): it stops reading the shared header (the
// others keep its runs, met first by another unit now), reads it another
// way (a run of its own beside the shared one), then as before (its own run
// is no unit's any more).
TEST_F(UpdateTest, UnitWhoseRunsOthersShareChanges) {
  const std::string header = "#define LIMIT 10\nstruct pair { int a, b; };\n#ifdef WIDE\nstruct wide { long w; };\n#endif\n"
                             "int shared(struct pair* p);\n";
  dir_.write("tree/common.h", header);
  update_matches_full("3", "0");
  const struct {
    const char* path;
    const char* include;
    std::string text;
  } units[] = {
      {"tree/main.c", "#include \"common.h\"\n",
       "#include \"common.h\"\nint main(void) { struct pair p = {1, LIMIT}; return shared(&p); }\n"},
      {"tree/util.c", "#include \"common.h\"\n",
       "#include \"common.h\"\n#include \"util.h\"\nint shared(struct pair* p) { return twice(p->a); }\n"},
      {"tree/lib/extra.c", "#include \"../common.h\"\n", "#include \"../common.h\"\nint extra(void) { return LIMIT; }\n"},
  };
  for (const auto& unit : units) {
    SCOPED_TRACE(unit.path);
    std::string alone = unit.text;
    alone.replace(alone.find(unit.include), std::string(unit.include).size(), header);
    dir_.write(unit.path, alone);
    update_matches_full("1", "2");
    dir_.write(unit.path, "#define WIDE\n" + unit.text);
    update_matches_full("1", "2");
    dir_.write(unit.path, unit.text);
    update_matches_full("1", "2");
  }
}

TEST_F(UpdateTest, ChangedCompileCommandParsesThatUnitAgain) {
  auto write_database = [&](const std::string& main_define) {
    std::string json = "[\n";
    for (const char* unit : {"main.c", "util.c", "lib/extra.c"}) {
      const std::string define = std::string(unit) == "main.c" ? main_define : "-DPLAIN";
      json += std::string(json.size() > 2 ? ",\n" : "") + "{\"directory\": \"" + root_ +
              "\", \"file\": \"" + unit + "\", \"arguments\": [\"cc\", \"" + define + "\", \"-c\", \"" + unit +
              "\"]}";
    }
    dir_.write("tree/compile_commands.json", json + "\n]\n");
  };
  dir_.write("tree/main.c",
             "#include \"common.h\"\n#ifdef WIDE\nlong wide;\n#else\nint narrow;\n#endif\nint main(void) { return 0; }\n");
  write_database("-DNARROW");
  update_matches_full("3", "0");
  write_database("-DWIDE");
  update_matches_full("1", "2");
}

// A source that another includes and that fails alone is recorded as such:
// not parsed again while nothing changed, reported as by a full run.
TEST_F(UpdateTest, SourceLeftToItsIncluderIsNotParsedAgain) {
  dir_.write("tree/ev.c", "static int poll_fd(struct loop* l) { return l->fd; }\n");
  dir_.write("tree/loop.c", "struct loop { int fd; };\n#include \"ev.c\"\nint run(struct loop* l) { return poll_fd(l); }\n");
  const std::string told = "zul: 1 source that another source includes did not compile alone and is indexed only "
                           "within it: ev.c (in loop.c)\n";
  EXPECT_TRUE(contains(update_matches_full("5", "0"), told));
  EXPECT_TRUE(contains(update_matches_full("0", "5"), told));
  // Once it compiles alone, it is a unit of its own.
  dir_.write("tree/ev.c", "struct loop;\nint poll_fd(struct loop* l);\n");
  dir_.write("tree/loop.c", "struct loop { int fd; };\n#include \"ev.c\"\nint run(struct loop* l) { return poll_fd(l); }\n");
  EXPECT_FALSE(contains(update_matches_full("2", "3"), told));
}

// The record damaged in any way costs one line and a full run, never a wrong table.
TEST_F(UpdateTest, UnusableRecordMeansAFullRun) {
  update_matches_full("3", "0");
  const std::string whole = kevo::test::read_file(record_path());
  ASSERT_GT(whole.size(), 100u);
  std::string flipped = whole;
  flipped[whole.size() / 2] = static_cast<char>(flipped[whole.size() / 2] ^ 0x10);
  std::string older = whole;
  older[16] = 0;  // the version, after the 16 bytes that name the file
  std::string previous = whole;  // the layout before this one
  previous[16] = static_cast<char>(RECORD_VERSION - 1);
  const struct {
    const char* name;
    std::string bytes;
    std::string told;
  } cases[] = {
      {"damaged", flipped, "is damaged or truncated"},
      {"truncated", whole.substr(0, whole.size() * 2 / 3), "is damaged or truncated"},
      {"cut in its first bytes", whole.substr(0, 5), "is truncated"},
      {"empty", "", "is truncated"},
      {"foreign", "CS,CD,CE\nnot a record at all\n", "is not a record of zul"},
      {"older", older, "is of version 0, this zul reads version " + std::to_string(RECORD_VERSION)},
      {"of the layout before", previous,
       "is of version " + std::to_string(RECORD_VERSION - 1) + ", this zul reads version " +
           std::to_string(RECORD_VERSION)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A change too, so that a wrong reuse would show in the tables.
    dir_.write("tree/util.h", std::string("static inline int twice(int x) { return 2 * x; }\n/* ") + c.name + " */\n");
    std::ofstream(record_path(), std::ios::binary | std::ios::trunc) << c.bytes;
    const std::string err = update_matches_full("3", "0");
    const std::string line = "zul: the record of the last run, '" + record_path() + "', " + c.told +
                             "; every unit is parsed again\n";
    EXPECT_TRUE(contains(err, line)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;  // that line, the flags, the summary
  }
  // Another ROOT, or other paths left out, use the record no more.
  const std::string err = update_matches_full("2", "0", {"-x", "lib"});
  EXPECT_TRUE(contains(err, "another ROOT or left out other paths")) << err;
  update_matches_full("0", "2", {"-x", "lib"});
}

// The edits of a user that the record's comparison must see: each parses
// the units it reaches again.
TEST_F(UpdateTest, EditThatKeepsTheSizeParsesAgain) {
  dir_.write("tree/decl.h", "int foo(void);\n");
  dir_.write("tree/main.c", "#include \"decl.h\"\nint main(void) { return foo(); }\n");
  update_matches_full("3", "0");
  const fs::path header = dir_.file("tree/decl.h");
  const fs::file_time_type written = fs::last_write_time(header);
  dir_.write("tree/decl.h", "int bar(void);\n");
  // Another stamp however coarse the file system's clock, and one in the
  // past: a stamp in the future is recorded as changed by any run before it.
  fs::last_write_time(header, written - std::chrono::seconds(2));
  update_matches_full("1", "2");
  EXPECT_EQ(kevo::test::read_file(dir_.file("update/ZULCN.DBF")).find("foo"), std::string::npos);
}

TEST_F(UpdateTest, DeletedHeaderParsesItsIncludersAgain) {
  dir_.write("tree/gone.h", "int gone(void);\n");
  dir_.write("tree/main.c", "#include \"gone.h\"\nint main(void) { return gone(); }\n");
  update_matches_full("3", "0");
  fs::remove(dir_.file("tree/gone.h"));
  const std::string err = update_matches_full("1", "2", {}, ZUL_FILE_ERRORS);
  EXPECT_TRUE(contains(err, "'gone.h' file not found")) << err;
}

TEST_F(UpdateTest, DeletedListedSourceIsNotTakenFromTheRecord) {
  const std::string list = dir_.write("sources.txt", root_ + "/main.c\n" + root_ + "/util.c\n");
  update_matches_full("2", "0", {"-L", list});
  fs::remove(dir_.file("tree/util.c"));
  const std::string err = update_matches_full("1", "1", {"-L", list}, ZUL_FILE_ERRORS);
  EXPECT_TRUE(contains(err, "util.c")) << err;
}

// One compile database for the whole tree: a run over a part of it and a
// run over all of it share their units' command lines, not their results.
TEST_F(UpdateTest, OtherRootWithTheSameCompileDatabaseParsesAgain) {
  std::string json = "[\n";
  for (const char* unit : {"main.c", "util.c", "lib/extra.c"}) {
    json += std::string(json.size() > 2 ? ",\n" : "") + "{\"directory\": \"" + root_ + "\", \"file\": \"" + unit +
            "\", \"arguments\": [\"cc\", \"-c\", \"" + unit + "\"]}";
  }
  dir_.write("tree/compile_commands.json", json + "\n]\n");
  const std::vector<std::string> database = {"-p", root_};
  update_matches_full("1", "0", database, 0, root_ + "/lib");
  std::string err = update_matches_full("3", "0", database);
  EXPECT_TRUE(contains(err, "another ROOT")) << err;
  err = update_matches_full("1", "0", database, 0, root_ + "/lib");
  EXPECT_TRUE(contains(err, "another ROOT")) << err;
}

// The same files under another ROOT: nothing of the record is used.
TEST_F(UpdateTest, TreeMovedElsewhereParsesAgain) {
  update_matches_full("3", "0");
  const std::string moved = fs::canonical(dir_.path()).string() + "/moved";
  fs::rename(root_, moved);
  const std::string err = update_matches_full("3", "0", {}, 0, moved);
  EXPECT_TRUE(contains(err, "another ROOT")) << err;
  EXPECT_NE(kevo::test::read_file(dir_.file("update/ZULCF.DBF")).find(moved), std::string::npos);
}

// A compile database for the small tree whose units also search `include`
// (a folder outside the tree) for angle includes.
void write_database_with(const TempDir& dir, const std::string& root, const std::string& include) {
  std::string json = "[\n";
  for (const char* unit : {"main.c", "util.c", "lib/extra.c"}) {
    json += std::string(json.size() > 2 ? ",\n" : "") + "{\"directory\": \"" + root + "\", \"file\": \"" + unit +
            "\", \"arguments\": [\"cc\", \"-I" + include + "\", \"-c\", \"" + unit + "\"]}";
  }
  dir.write("tree/compile_commands.json", json + "\n]\n");
}

// A unit whose first error was a header not found is parsed again once the
// header can be found where the unit looks for it, though none of its own
// files changed; while it stays missing the unit is taken from the record.
TEST_F(UpdateTest, UnitWhoseMissingHeaderAppearsIsParsedAgain) {
  fs::create_directories(dir_.file("inc"));
  const std::string include = fs::canonical(dir_.file("inc")).string();
  write_database_with(dir_, root_, include);
  dir_.write("tree/main.c", "#include <late/later.h>\nint main(void) { return later(); }\n");
  update_matches_full("3", "0", {}, ZUL_FILE_ERRORS);
  std::string err = update_matches_full("0", "3", {}, ZUL_FILE_ERRORS);
  EXPECT_TRUE(contains(err, "'late/later.h' file not found")) << err;
  EXPECT_TRUE(contains(err, "the next run parses these units again once it can be found")) << err;
  dir_.write("inc/other.h", "int other(void);\n");  // another header in the folder changes nothing
  update_matches_full("0", "3", {}, ZUL_FILE_ERRORS);
  dir_.write("inc/late/later.h", "int later(void);\n");
  update_matches_full("1", "2");
  EXPECT_EQ(run_kevo(dir_.path(), {"-f" + dir_.file("update") + "/", "later"}).out,
            "later: " + include + "/late/later.h(1)\n");
}

// Entities declared outside the tree that the tree refers to are written
// with their files after the tree's, and an update that reuses every unit
// gives what a full run gives, with them or without them (-t).
TEST_F(UpdateTest, LibraryEntitiesFollowTheTreeAndItsRecord) {
  const std::string include = fs::canonical(dir_.path()).string() + "/inc";
  write_database_with(dir_, root_, include);
  dir_.write("inc/pkg/api.h",
             "#define API_FLAG 4\nstruct api_conn { int fd; };\nint api_send(struct api_conn* c, int n);\n"
             "int api_unused(void);\nint shared(struct pair* p);\n");
  dir_.write("tree/main.c",
             "#include \"common.h\"\n#include <pkg/api.h>\nint main(void) {\n  struct api_conn c = {0};\n"
             "  api_send(&c, API_FLAG);\n  return c.fd + api_send(&c, 1);\n}\n");
  // strlen is also a compiler built-in: it is the C library's all the same.
  dir_.write("tree/lib/extra.c",
             "#include <string.h>\n#include <pkg/api.h>\n"
             "int extra(struct api_conn* c) { return api_send(c, (int)strlen(\"ab\")); }\n");
  update_matches_full("3", "0");
  update_matches_full("0", "3", {"-l"});  // -l, the default, asked for explicitly
  const std::string db = "-f" + dir_.file("update") + "/";
  auto kevo = [&](const std::string& arg) { return run_kevo(dir_.path(), {db, arg}); };
  auto batch_status = [&](const std::string& name) { return run_kevo(dir_.path(), {db, "-b", name}).status; };
  const std::string api = include + "/pkg/api.h";
  EXPECT_EQ(kevo("api_send").out, "api_send: " + api + "(3)\n");
  EXPECT_EQ(kevo("-Rapi_send").out, root_ + "/lib/extra.c\t3\n" + root_ + "/main.c\t5\n" + root_ + "/main.c\t6\n");
  EXPECT_EQ(kevo("-RAPI_FLAG").out, root_ + "/main.c\t5\n");
  EXPECT_EQ(kevo("-Rstrlen").out, root_ + "/lib/extra.c\t3\n");
  EXPECT_EQ(kevo("api_unused").status, 100);  // declared there, never referred to
  // The tree declares shared() itself: the header's declaration is not one of its records.
  EXPECT_EQ(kevo("shared").out, "shared: " + root_ + "/util.c(3)\n");
  // The tree's files first, then the two headers (in the order of their paths).
  const std::string files = kevo("-F").out;
  const std::string tree_files = root_ + "/common.h\n" + root_ + "/lib/extra.c\n" + root_ + "/main.c\n" + root_ +
                                 "/util.c\n" + root_ + "/util.h\n";
  EXPECT_EQ(files.substr(0, tree_files.size()), tree_files);
  const std::string string_h = kevo("strlen").out.substr(8, kevo("strlen").out.find('(') - 8);
  EXPECT_TRUE(string_h.ends_with("/string.h")) << string_h;
  EXPECT_EQ(files.substr(tree_files.size()),
            api < string_h ? api + "\n" + string_h + "\n" : string_h + "\n" + api + "\n");
  const TableRows cf = read_table(dir_.file("update") + "/ZULCF.DBF");
  ASSERT_EQ(cf.size(), 7u);
  const std::size_t api_row = api < string_h ? 5 : 6;
  EXPECT_EQ(cf[api_row][0], "api.h");
  EXPECT_EQ(cf[api_row][8], "4");   // CNT: api_conn, fd, api_send, API_FLAG
  EXPECT_EQ(cf[api_row][10], "4");  // FLAG: outside the tree
  EXPECT_EQ(cf[2][10], "1");        // a unit of the tree
  // The includes of the headers written, and within them only of headers written.
  const auto includes = [&](const std::vector<std::string>& args) { return run_kevo(dir_.path(), {db, args[0], args[1]}).out; };
  EXPECT_EQ(includes({"--includers", api}), root_ + "/lib/extra.c:2: includes " + api + ": #include <pkg/api.h>\n" +
                                                root_ + "/main.c:2: includes " + api + ": #include <pkg/api.h>\n");
  EXPECT_EQ(includes({"--includers", string_h}), root_ + "/lib/extra.c:1: includes " + string_h + ": #include <string.h>\n");
  std::istringstream within(includes({"--includes", string_h}));
  for (std::string line; std::getline(within, line);) {
    const std::size_t at = line.find(": includes ") + 11;
    EXPECT_NE(files.find(line.substr(at, line.find(':', at) - at) + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(batch_status("api_send"), 101);
  // The header changes: kevo tells, and the units that refer to it are parsed again.
  dir_.write("inc/pkg/api.h",
             "#define API_FLAG 8\nstruct api_conn { int fd; };\nint api_send(struct api_conn* c, int n);\n");
  EXPECT_EQ(batch_status("api_send"), 102);
  update_matches_full("2", "1");
  EXPECT_EQ(batch_status("api_send"), 101);
  // -t: the tree alone, also from a record made with them.
  update_matches_full("0", "3", {"-t"});
  EXPECT_EQ(batch_status("api_send"), 100);
  EXPECT_EQ(kevo("-F").out.find(include), std::string::npos);
  EXPECT_EQ(read_table(dir_.file("update") + "/ZULCF.DBF").size(), 5u);
  EXPECT_EQ(includes({"--includes", root_ + "/main.c"}),
            root_ + "/main.c:1: includes " + root_ + "/common.h: #include \"common.h\"\n");
}

// Two units that read one header the same way, and a source left to its
// includer; the collection as a harvest leaves it.
struct SmallRecord {
  Collection collection;
  std::vector<UnitRecord> units;
};

SmallRecord small_record() {
  SmallRecord r;
  for (const char* main : {"/src/a.c", "/src/b.c"}) {
    UnitResult unit;
    unit.main_file = main;
    unit.had_errors = main[5] == 'b';
    unit.files.add(main);
    unit.files.add("/src/a.h");
    unit.usrs.add(std::string("c:@F@") + main);
    unit.usrs.add("c:@S@s");
    unit.names.add("f");
    unit.names.add("s");
    unit.decls.push_back({2, 2, 0, 2, 70000, 1, 70000, 70010, Kind::Struct, true});
    unit.decls.push_back({2, 2, 0, 2, 70011, 1, 70011, 70011, Kind::Typedef, true, 2});
    unit.decls.push_back({1, 1, 0, 1, 3, 5, 4, 9, Kind::Function, true});  // an extent around another line
    if (main[5] == 'b') {
      // The header's run again (a header read twice): its id twice in the list.
      unit.decls.push_back(unit.decls[0]);
      unit.decls.push_back(unit.decls[1]);
    }
    unit.refs.push_back({2, 1, 400, 7, 3, ACCESS_CALL});
    unit.refs.push_back({1, 1, 12, 1, 0, ACCESS_OTHER});
    unit.includes.push_back({1, 1, 2});
    add_unit(r.collection, std::move(unit));
    UnitRecord record;
    record.main_file = main;
    record.args = {"cc", "-DX", "-c", main};
    record.files = {{main, FileStamp{10, 1234567890123}}, {"/src/a.h", FileStamp{20, -5}}};
    if (main[5] == 'b') record.error = UnitError{main, "/src/b.c", 3, 4, "use of undeclared identifier 'x'", "", ""};
    r.units.push_back(std::move(record));
  }
  UnitRecord left;
  left.main_file = "/src/ev.c";
  left.args = {"cc", "-c", "/src/ev.c"};
  left.files = {{"/src/ev.c", FileStamp{}}};
  left.error = UnitError{"/src/ev.c", "/src/ev.c", 1, 1, "unknown type name 'loop'", "", "/src/a.c"};
  left.left_to_includer = true;
  r.units.push_back(std::move(left));
  number_as_met(r.collection);
  return r;
}

// The record keeps each text and each distinct run once, each unit's
// result as a list of them; read back, it is what was written, and a
// damaged one is refused whatever its damage.
TEST(RecordLayout, RoundTripsAndRefusesBrokenBytes) {
  const SmallRecord small = small_record();
  const Collection& c = small.collection;
  EXPECT_EQ(c.decls.runs(), 3u);  // the header's once, each unit's own
  EXPECT_EQ(c.tus[1].decl_runs, (std::vector<std::uint32_t>{0, 2, 0}));
  std::string bytes;
  ASSERT_TRUE(write_record("ctx", c, small.units, bytes));
  Record read;
  std::string why;
  ASSERT_TRUE(read_record(bytes, read, why)) << why;
  EXPECT_EQ(read.context, "ctx");
  EXPECT_EQ(read.store.files.texts(), c.files.texts());
  EXPECT_EQ(read.store.usrs.texts(), c.usrs.texts());
  EXPECT_EQ(read.store.names.texts(), c.names.texts());
  ASSERT_EQ(read.units.size(), 3u);
  for (std::size_t u = 0; u < 3; ++u) {
    const UnitRecord& back = read.units[u];
    EXPECT_EQ(back.main_file, small.units[u].main_file);
    EXPECT_EQ(back.args, small.units[u].args);
    EXPECT_EQ(back.files, small.units[u].files);
    EXPECT_EQ(back.left_to_includer, small.units[u].left_to_includer);
    ASSERT_EQ(back.error.has_value(), small.units[u].error.has_value());
    if (back.error) {
      EXPECT_EQ(back.error->message(), small.units[u].error->message());
    }
  }
  EXPECT_EQ(read.units[2].error->included_by, "/src/a.c");
  auto items = [](const Collection& in, const TuData& tu) {
    std::vector<RawDecl> decls;
    std::vector<RawRef> refs;
    for (const RawDecl& d : in.decls_of(tu)) decls.push_back(d);
    for (const RawRef& r : in.refs_of(tu)) refs.push_back(r);
    return std::make_pair(decls, refs);
  };
  for (std::size_t u = 0; u < 2; ++u) {
    const TuData& back = read.units[u].result;
    EXPECT_EQ(back.main_file, c.tus[u].main_file);
    EXPECT_EQ(back.had_errors, c.tus[u].had_errors);
    EXPECT_EQ(back.files, c.tus[u].files);
    EXPECT_EQ(back.decl_runs, c.tus[u].decl_runs);
    EXPECT_EQ(back.include_runs, c.tus[u].include_runs);
    EXPECT_EQ(items(read.store, back), items(c, c.tus[u]));
  }
  EXPECT_EQ(read.store.decls.begin(0)->line, 70000u);
  EXPECT_EQ(read.store.decls.begin(2)->first_line, 4u);
  // The store with the units' results again makes the same bytes.
  Collection again = std::move(read.store);
  for (UnitRecord& unit : read.units) {
    if (!unit.left_to_includer) again.tus.push_back(std::move(unit.result));
  }
  std::string rewritten;
  ASSERT_TRUE(write_record("ctx", again, small.units, rewritten));
  EXPECT_EQ(rewritten, bytes);

  // Cut short anywhere, or a byte changed anywhere: refused.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(read_record(bytes.substr(0, n), read, why)) << n;
    std::string flipped = bytes;
    flipped[n] = static_cast<char>(flipped[n] ^ 0x04);
    EXPECT_FALSE(read_record(flipped, read, why)) << n;
  }
  // A whole record (its checksum right) whose ids lie out of range: refused
  // as damaged, never read past its texts or runs.
  const struct {
    const char* name;
    std::function<void(SmallRecord&)> damage;
  } cases[] = {
      {"a run no store holds", [](SmallRecord& r) { r.collection.tus[1].ref_runs.push_back(r.collection.refs.runs()); }},
      {"a file no pool holds", [](SmallRecord& r) { r.collection.tus[0].files.push_back(r.collection.files.size() + 1); }},
      {"no main file", [](SmallRecord& r) { r.collection.tus[0].main_file = 0; }},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    SmallRecord damaged = small_record();
    bad.damage(damaged);
    ASSERT_TRUE(write_record("ctx", damaged.collection, damaged.units, bytes));
    EXPECT_FALSE(read_record(bytes, read, why));
    EXPECT_EQ(why, "damaged (its contents do not hold together)");
  }
  // A usr beyond its pool, in a run.
  SmallRecord beyond = small_record();
  UnitResult extra;
  extra.main_file = "/src/c.c";
  extra.files.add("/src/c.c");
  extra.usrs.add("c:@F@c");
  extra.names.add("c");
  extra.decls.push_back({1, 1, 0, 1, 1, 1, 1, 1, Kind::Function, true});
  add_unit(beyond.collection, std::move(extra));
  beyond.units.push_back(beyond.units[0]);
  beyond.collection.usrs = c.usrs;  // the new unit's USR is no longer in the pool
  ASSERT_TRUE(write_record("ctx", beyond.collection, beyond.units, bytes));
  EXPECT_FALSE(read_record(bytes, read, why));
  // More units with a result than the collection holds cannot be written.
  SmallRecord more = small_record();
  more.units.push_back(more.units[0]);
  EXPECT_FALSE(write_record("ctx", more.collection, more.units, bytes));
}

}  // namespace
}  // namespace kevo::zul::test
