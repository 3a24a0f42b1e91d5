// The merge of units and the table builder on collections made by hand:
// shared pools, limits of the record numbers, further declarations of a type,
// and files the tables cannot hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"
#include "zul/collection.h"
#include "zul/files.h"
#include "zul/tables.h"

namespace kevo::zul {
namespace {

// A collection with one file and no unit yet.
Collection one_file(const std::string& path, std::uint32_t lines) {
  Collection c;
  c.files.add(path);
  FileState state;
  state.facts.readable = true;
  state.facts.lines = lines;
  c.file_states.push_back(state);
  return c;
}

// Adds to `c` its one unit, of file 1, holding `decls` and `refs`.
void add_one_unit(Collection& c, const std::vector<RawDecl>& decls, const std::vector<RawRef>& refs = {}) {
  TuData tu;
  tu.main_file = 1;
  tu.files = {1};
  add_tu(c, std::move(tu), decls, refs);
}

// The items of a unit as a list.
template <typename Items>
auto listed(const Items& items) {
  std::vector<std::decay_t<decltype(*items.begin())>> list;
  for (const auto& item : items) list.push_back(item);
  return list;
}

RawDecl decl(Collection& c, const std::string& usr, const std::string& name, Kind kind, std::uint32_t line,
             bool definition) {
  RawDecl d;
  d.usr = c.usrs.add(usr);
  d.name = c.names.add(name);
  d.kind = kind;
  d.file = 1;
  d.line = d.first_line = d.last_line = line;
  d.definition = definition;
  return d;
}

TEST(ZulTables, MoreRecordsThanFiveDigitsNumberMakeTheTablesWide) {
  // With the file's own scope record, 99998 entities fill CD to 99999.
  for (const std::uint32_t entities : {99998u, 99999u}) {
    Collection c = one_file("/src/big.c", 99999);
    std::vector<RawDecl> decls;
    for (std::uint32_t i = 0; i < entities; ++i) {
      const std::string name = "v" + std::to_string(i);
      decls.push_back(decl(c, "c:@" + name, name, Kind::Variable, 1 + i % 99999, true));
    }
    add_one_unit(c, decls);
    Tables t;
    std::string error;
    ASSERT_TRUE(build_tables(c, t, error)) << error;
    if (entities == 99998u) {
      EXPECT_EQ(t.cd.size(), 99999u);
      EXPECT_EQ(t.cn.size(), 99998u);
      EXPECT_TRUE(t.wide_because.empty());
    } else {
      EXPECT_EQ(t.wide_because, std::vector<std::string>{"CD has 100000 records"});
    }
  }
}

TEST(ZulTables, TheCeilingNamesEveryTableOverIt) {
  EXPECT_EQ(ceiling_error({{"CS", 99999999}, {"CD", 5}}), "");
  EXPECT_EQ(ceiling_error({{"CS", 531057000}, {"CD", 5}, {"CN", 100000000}}),
            "too many records for the tables (CS 531057000, CN 100000000): their record numbers reach at most "
            "99999999");
}

TEST(ZulTables, OnlyTheDefinitionOfATypeCarriesTypeBits) {
  Collection c = one_file("/src/a.c", 20);
  const std::vector<RawDecl> decls = {decl(c, "c:@S@opaque", "opaque", Kind::Struct, 2, false),
                                      decl(c, "c:@S@opaque", "opaque", Kind::Struct, 9, true),
                                      decl(c, "c:@S@opaque", "opaque", Kind::Struct, 15, false)};
  RawRef ref;
  ref.usr = c.usrs.add("c:@S@opaque");
  ref.file = 1;
  ref.line = 15;
  add_one_unit(c, decls, {ref});
  Tables t;
  std::string error;
  ASSERT_TRUE(build_tables(c, t, error)) << error;
  ASSERT_EQ(t.cs.size(), 3u);
  // The definition first, then the declarations by line.
  EXPECT_EQ(t.cs[0].line, 9u);
  EXPECT_EQ(t.cs[0].status, STATUS_STRUCT | STATUS_DEFINITION);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(t.cs[i].status & 0x3E, 0u);
    EXPECT_EQ(t.cs[i].status, STATUS_TYPE_REDECLARATION);
    EXPECT_EQ(t.cs[i].id_d, t.cs[0].id_d);
    EXPECT_EQ(t.cs[i].id_p, 1u);
  }
  EXPECT_EQ(t.cs[1].line, 2u);
  EXPECT_EQ(t.cs[2].line, 15u);
  // The reference on line 15 lies outside the one-line definition at 9: it
  // stands in the file's own scope record.
  ASSERT_EQ(t.ce.size(), 1u);
  EXPECT_EQ(t.cd[t.ce[0].id_d - 1].type, CD_FILE_SCOPE);
  EXPECT_EQ(t.cd[t.cs[0].id_d - 1].used, 1u);
}

TEST(ZulTables, BuiltInsGetTheMarkerFileRecordLast) {
  Collection c = one_file("/src/a.c", 5);
  RawDecl builtin;
  builtin.usr = c.usrs.add("c:@macro@__LINE__");
  builtin.name = c.names.add("__LINE__");
  builtin.kind = Kind::Macro;
  builtin.definition = true;
  RawRef ref;
  ref.usr = builtin.usr;
  ref.file = 1;
  ref.line = 3;
  ref.access = ACCESS_EXPANSION;
  add_one_unit(c, {builtin}, {ref});
  Tables t;
  std::string error;
  ASSERT_TRUE(build_tables(c, t, error)) << error;
  ASSERT_EQ(t.cf.size(), 2u);
  EXPECT_EQ(t.cf[0].fname, "a.c");
  EXPECT_EQ(t.cf[1].path, "user defined name");
  EXPECT_EQ(t.cf[1].fname, "");
  ASSERT_EQ(t.cs.size(), 1u);
  EXPECT_EQ(t.cs[0].id_src, 2u);
  EXPECT_EQ(t.cd[t.cs[0].id_d - 1].id_src, 2u);
  ASSERT_EQ(t.ce.size(), 1u);
  EXPECT_EQ(t.ce[0].access, ACCESS_EXPANSION);
  EXPECT_EQ(t.cd[t.ce[0].id_d - 1].id_src, 1u);  // the reference stands in a.c
}

TEST(ZulTables, FilesTheTablesCannotDescribeAreLeftOut) {
  kevo::test::TempDir dir;
  const std::string root = std::filesystem::canonical(dir.path()).string();
  const std::string small = dir.write("small.c", "int a;\n");
  const std::string tall = dir.write("tall.c", std::string(100000, '\n'));
  Collection c;
  c.files.add(root + "/small.c");
  c.files.add(root + "/tall.c");
  c.files.add(root + "/" + std::string(256, 'n') + ".c");
  std::vector<std::string> messages;
  check_files(c, root, true, messages);
  EXPECT_FALSE(c.file_states[0].excluded);
  EXPECT_FALSE(c.file_states[1].excluded);  // past 5 digits of lines: indexed whole, in wide tables
  EXPECT_TRUE(c.file_states[2].excluded);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("cannot be read"), std::string::npos) << messages[0];
  EXPECT_EQ(c.file_states[0].facts.lines, 1u);
  EXPECT_EQ(c.file_states[0].facts.code_bytes, 5u);  // "int", "a;"
  EXPECT_EQ(c.file_states[1].facts.lines, 100000u);
}

// A file's lines, lines with code and code bytes: white space is ' ', tab,
// vertical tab, form feed and carriage return; every other byte is code
// (NUL and the bytes past ASCII too, whose value less 9 wraps around).
TEST(ZulTables, FileFactsCountLinesAndCode) {
  kevo::test::TempDir dir;
  struct Case {
    std::string text;
    std::uint32_t lines, code_lines, code_bytes;
  };
  const Case cases[] = {
      {"", 0, 0, 0},
      {"\n", 1, 0, 0},
      {"x", 1, 1, 1},                      // a last line without its newline
      {" \t\v\f\r\n\r\n", 2, 0, 0},  // only white space, CRLF lines
      {"  int a;\r\n\n\tb\n", 3, 2, 6},
      {std::string("\0\x08\x0e\x1f!\n", 6) + "\x80\x89\x8d\xff\xa0\n", 2, 2, 10},
  };
  for (const Case& c : cases) {
    const FileFacts facts = read_file_facts(dir.write("case.c", c.text));
    EXPECT_TRUE(facts.readable);
    EXPECT_EQ(facts.size, c.text.size());
    EXPECT_EQ(facts.lines, c.lines) << testing::PrintToString(c.text);
    EXPECT_EQ(facts.code_lines, c.code_lines) << testing::PrintToString(c.text);
    EXPECT_EQ(facts.code_bytes, c.code_bytes) << testing::PrintToString(c.text);
  }
  // Larger than the blocks the count takes at a time and than any buffer a
  // small file left: 70001 lines of "\tab c" and a last one without code.
  std::string big;
  for (int i = 0; i < 70001; ++i) big += "\tab c\r\n";
  big += "  ";
  const FileFacts facts = read_file_facts(dir.write("big.c", big));
  EXPECT_EQ(facts.lines, 70002u);
  EXPECT_EQ(facts.code_lines, 70001u);
  EXPECT_EQ(facts.code_bytes, 70001u * 3);
  EXPECT_FALSE(read_file_facts(dir.path() + "/missing.c").readable);
}

// The files read on several threads, each its own.
TEST(ZulTables, FilesReadOnThreadsKeepTheirOwnFacts) {
  kevo::test::TempDir dir;
  const std::string root = std::filesystem::canonical(dir.path()).string();
  Collection c;
  for (std::size_t i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i) + ".c";
    dir.write(name, std::string(i * 3000, 'x') + std::string(i, '\n'));
    c.files.add(root + "/" + name);
  }
  std::vector<std::string> messages;
  check_files(c, root, true, messages, 4);
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(c.file_states.size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(c.file_states[i].facts.code_bytes, i * 3000) << i;
    EXPECT_EQ(c.file_states[i].facts.lines, i) << i;
    EXPECT_EQ(c.file_states[i].facts.size, i * 3001) << i;
  }
}

// Two units that read one header and declare one USR, the second with its
// texts numbered otherwise: add_unit moves each unit's own ids into the
// shared pools, so that both name the same file, USR and name, and each unit
// keeps its own main file and errors.
TEST(ZulCollection, UnitsMeetInTheSharedPools) {
  auto unit = [](const std::string& main, bool errors, const std::string& first) {
    UnitResult u;
    u.main_file = main;
    u.had_errors = errors;
    if (!first.empty()) {
      u.files.add("/src/" + first + ".h");
      u.usrs.add("c:@F@" + first);
      u.names.add(first);
    }
    const std::uint32_t header = u.files.add("/src/list.h");
    const std::uint32_t self = u.files.add(main);
    RawDecl d;
    d.usr = u.usrs.add("c:@S@node");
    d.parent_usr = u.usrs.add("c:@N@outer");
    d.name = u.names.add("node");
    d.file = header;
    d.line = 3;
    u.decls.push_back(d);
    RawRef r;
    r.usr = u.usrs.add("c:@S@node");
    r.file = self;
    r.line = 7;
    u.refs.push_back(r);
    return u;
  };
  Collection c;
  add_unit(c, unit("/src/a.c", false, ""));
  add_unit(c, unit("/src/b.c", true, "extra"));
  ASSERT_EQ(c.files.size(), 4u);  // list.h, a.c, extra.h, b.c
  ASSERT_EQ(c.usrs.size(), 3u);
  ASSERT_EQ(c.names.size(), 2u);
  ASSERT_EQ(c.tus.size(), 2u);
  for (const TuData& tu : c.tus) {
    const std::vector<RawDecl> decls = listed(c.decls_of(tu));
    const std::vector<RawRef> refs = listed(c.refs_of(tu));
    ASSERT_EQ(decls.size(), 1u);
    EXPECT_EQ(c.files.at(decls[0].file), "/src/list.h");
    EXPECT_EQ(c.usrs.at(decls[0].usr), "c:@S@node");
    EXPECT_EQ(c.usrs.at(decls[0].parent_usr), "c:@N@outer");
    EXPECT_EQ(c.names.at(decls[0].name), "node");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].usr, decls[0].usr);
    EXPECT_EQ(refs[0].file, tu.main_file);
    EXPECT_EQ(tu.files.back(), tu.main_file);
  }
  // The header's declaration, alike in both units, is kept once; the
  // references, in each unit's own file, twice.
  EXPECT_EQ(c.decls.items(), 1u);
  EXPECT_EQ(c.refs.items(), 2u);
  EXPECT_EQ(c.tus[0].files, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(c.tus[1].files, (std::vector<std::uint32_t>{3, 1, 4}));
  EXPECT_EQ(c.files.at(c.tus[0].main_file), "/src/a.c");
  EXPECT_EQ(c.files.at(c.tus[1].main_file), "/src/b.c");
  EXPECT_FALSE(c.tus[0].had_errors);
  EXPECT_TRUE(c.tus[1].had_errors);
}

// Runs of many sizes, one longer than a block of the store and many that
// do not fit what is left of a block: each reads back as it was added, one
// added again gets its id back, and one that differs in a single item is a
// run of its own, however many runs the table of ids was grown for.
TEST(ZulCollection, RunsReadBackAndAreFoundAgainAcrossBlocks) {
  RunStore<RawRef> store;
  auto run_of = [](std::uint32_t seed, std::size_t n) {
    std::vector<RawRef> run(n);
    for (std::size_t i = 0; i < n; ++i) {
      run[i].usr = seed;
      run[i].file = seed % 7;
      run[i].line = static_cast<std::uint32_t>(i);
      run[i].column = seed * 3 + 1;
    }
    return run;
  };
  std::vector<std::vector<RawRef>> runs;
  std::size_t items = 0;
  for (std::uint32_t seed = 0; seed < 3000; ++seed) {
    runs.push_back(run_of(seed, seed == 1500 ? 10000 : 1 + seed % 700));
    items += runs.back().size();
  }
  for (std::uint32_t id = 0; id < runs.size(); ++id) {
    ASSERT_EQ(store.add(runs[id].data(), runs[id].size()), id);
  }
  for (std::uint32_t id = 0; id < runs.size(); ++id) {
    ASSERT_EQ(store.add(runs[id].data(), runs[id].size()), id);
    ASSERT_EQ(std::vector<RawRef>(store.begin(id), store.end(id)), runs[id]) << "run " << id;
  }
  EXPECT_EQ(store.runs(), runs.size());
  EXPECT_EQ(store.items(), items);
  std::vector<RawRef> other = runs[1500];
  other.back().column += 1;
  EXPECT_EQ(store.add(other.data(), other.size()), runs.size());
  EXPECT_EQ(store.add(runs[1500].data(), runs[1500].size() - 1), runs.size() + 1);  // a prefix of a run
}

}  // namespace
}  // namespace kevo::zul
