// Updates: a run that finds the record of the last one parses only the units
// that changed, and writes the tables a full run would write, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <fstream>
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

TEST(UnitEncoding, RoundTripsAndRefusesBrokenBytes) {
  UnitResult unit;
  unit.main_file = "/src/a.c";
  unit.had_errors = true;
  unit.files.add("/src/a.c");
  unit.files.add("/src/a.h");
  unit.usrs.add("c:@F@f");
  unit.usrs.add("c:@S@s");
  unit.names.add("f");
  unit.names.add("s");
  unit.decls.push_back({1, 1, 0, 1, 3, 5, 3, 9, Kind::Function, true});
  unit.decls.push_back({2, 2, 1, 2, 70000, 1, 70000, 70010, Kind::Struct, false});
  unit.decls.push_back({1, 2, 0, 1, 5, 1, 8, 4, Kind::Variable, false});  // an extent around another line
  unit.decls.push_back({1, 2, 0, 2, 70011, 1, 70011, 70011, Kind::Typedef, true, 2});
  unit.refs.push_back({1, 1, 400, 7, 3, ACCESS_CALL});
  unit.refs.push_back({2, 2, 12, 1, 0, ACCESS_OTHER});
  RecordPools pools;
  pools.usrs.add("c:@S@other");  // texts of other units come first
  const std::string bytes = encode_unit(unit, pools);
  EXPECT_EQ(pools.usrs.size(), 3u);
  UnitResult back;
  ASSERT_TRUE(decode_unit(bytes, pools, back));
  EXPECT_EQ(encode_unit(back, pools), bytes);
  EXPECT_EQ(back.main_file, unit.main_file);
  EXPECT_TRUE(back.had_errors);
  EXPECT_EQ(back.usrs.texts(), unit.usrs.texts());
  EXPECT_EQ(back.files.texts(), unit.files.texts());
  ASSERT_EQ(back.decls.size(), 4u);
  EXPECT_EQ(back.decls[1].line, 70000u);
  EXPECT_EQ(back.decls[2].first_line, 8u);
  EXPECT_EQ(back.decls[2].last_line, 4u);
  EXPECT_EQ(back.decls[2].usr, 1u);
  EXPECT_EQ(back.decls[3].tag_usr, 2u);
  EXPECT_EQ(back.decls[1].parent_usr, 1u);
  EXPECT_EQ(back.decls[0].kind, Kind::Function);
  EXPECT_TRUE(back.decls[0].definition);
  ASSERT_EQ(back.refs.size(), 2u);
  EXPECT_EQ(back.refs[1].line, 12u);
  EXPECT_EQ(back.refs[0].access, ACCESS_CALL);
  // Every cut short, ids out of range, and texts the pools lack are refused.
  for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(decode_unit(bytes.substr(0, n), pools, back)) << n;
  UnitResult wrong = unit;
  wrong.refs[0].usr = 3;
  EXPECT_FALSE(decode_unit(encode_unit(wrong, pools), pools, back));
  EXPECT_FALSE(decode_unit(bytes + "x", pools, back));
  EXPECT_FALSE(decode_unit(bytes, RecordPools{}, back));

  // Added to a collection straight from the bytes, the unit is what
  // add_unit makes of it; renumbered, it decodes against the collection's texts.
  Collection direct;
  Collection decoded;
  add_unit(decoded, UnitResult(unit));
  PoolMaps maps;
  ASSERT_TRUE(add_encoded_unit(direct, bytes, pools, maps));
  EXPECT_EQ(direct.usrs.texts(), decoded.usrs.texts());
  EXPECT_EQ(direct.files.texts(), decoded.files.texts());
  ASSERT_EQ(direct.tus.size(), 1u);
  EXPECT_EQ(direct.tus[0].files, decoded.tus[0].files);
  EXPECT_EQ(direct.tus[0].main_file, decoded.tus[0].main_file);
  auto decls = [](const Collection& c) {
    std::vector<RawDecl> list;
    for (const RawDecl& d : c.decls_of(c.tus[0])) list.push_back(d);
    return list;
  };
  auto refs = [](const Collection& c) {
    std::vector<RawRef> list;
    for (const RawRef& r : c.refs_of(c.tus[0])) list.push_back(r);
    return list;
  };
  ASSERT_EQ(decls(direct).size(), 4u);
  EXPECT_EQ(decls(direct), decls(decoded));
  EXPECT_EQ(refs(direct), refs(decoded));
  const RecordPools renumbered{direct.files, direct.usrs, direct.names};
  ASSERT_TRUE(decode_unit(renumber_unit(bytes, maps), renumbered, back));
  EXPECT_EQ(back.usrs.texts(), unit.usrs.texts());
  EXPECT_FALSE(add_encoded_unit(direct, bytes.substr(0, bytes.size() - 1), pools, maps));
  EXPECT_EQ(direct.tus.size(), 1u);
}

}  // namespace
}  // namespace kevo::zul::test
