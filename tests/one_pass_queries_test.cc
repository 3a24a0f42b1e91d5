// -D and -R gather their records in one pass over each table. Here they are
// compared with the walk they replace, written out step by step below (one
// record search over CS per definition, one over CE per symbol), on random
// databases: names shared by several definitions, definitions spread over
// many files, symbols whose own file differs from their definition's, entries
// that are not references, numbers that name no record, and tables cut short
// of the record count their header gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbf/rows.h"
#include "query/queries.h"
#include "test_util.h"

namespace kevo::test {
namespace {

// The contents list as a walk: every definition of the file in CD order and,
// for each, every symbol of it in CS order.
void step_by_step_contents(const std::string& item, Database& db, int& exit_status) {
  DbfTable& cf = *db.CF;
  DbfTable& cd = *db.CD;
  DbfTable& cs = *db.CS;
  std::uint32_t file = 0;
  CfRow record;
  for (std::uint32_t r = 1; file == 0 && dbf_read(cf, r); ++r) {
    record.decode(cf);
    std::string full = display_path(record);
    if (full.size() != item.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < full.size() && same; ++i) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      same = lower(full[i]) == lower(item[i]);
    }
    if (same) file = r;
  }
  if (file == 0) return;
  const std::int32_t f = static_cast<std::int32_t>(file);
  CsRow symbol;
  for (std::uint32_t d = dbf_find_first(cd, CD_ID_SRC, f); d != 0; d = dbf_find_next(cd, CD_ID_SRC, f)) {
    const std::int32_t definition = static_cast<std::int32_t>(dbf_recno(cd));
    for (std::uint32_t s = dbf_find_first(cs, CS_ID_D, definition); s != 0;
         s = dbf_find_next(cs, CS_ID_D, definition)) {
      symbol.decode(cs);
      if (symbol.id_src != file || symbol.name == PLACEHOLDER_NAME || (symbol.status & DATA_TYPE_MASK) == 0) {
        continue;
      }
      exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
      out_print("%s\t%u\n", symbol.name.c_str(), static_cast<unsigned>(symbol.line));
    }
  }
}

// The cross-reference list as a walk: every symbol that shares the first
// named symbol's definition in CS order and, for each, its entries in CE
// order, each located through its definition and that definition's file.
void step_by_step_references(const std::string& item, Database& db, int& exit_status) {
  DbfTable& cs = *db.CS;
  DbfTable& ce = *db.CE;
  DbfTable& cd = *db.CD;
  DbfTable& cf = *db.CF;
  std::string key = item;
  if (dbf_find_first(cs, CS_NAME, key, MATCH_EXACT) == 0) return;
  CsRow named;
  named.decode(cs);
  const std::int32_t definition = static_cast<std::int32_t>(named.id_d);
  CeRow entry;
  CdRow entity;
  CfRow file;
  for (std::uint32_t s = dbf_find_first(cs, CS_ID_D, definition); s != 0;
       s = dbf_find_next(cs, CS_ID_D, definition)) {
    const std::int32_t symbol = static_cast<std::int32_t>(dbf_recno(cs));
    for (std::uint32_t e = dbf_find_first(ce, CE_ID_S, symbol); e != 0; e = dbf_find_next(ce, CE_ID_S, symbol)) {
      entry.decode(ce);
      if (entry.type != CE_ENTRY) continue;
      if (!dbf_read(cd, entry.id_d)) return;
      entity.decode(cd);
      if (!dbf_read(cf, entity.id_src)) return;
      file.decode(cf);
      if (file.is_marker()) continue;
      exit_status = std::max(exit_status, static_cast<int>(EXIT_FOUND));
      out_print("%s\t%u\n", display_path(file).c_str(), static_cast<unsigned>(entry.line));
    }
  }
}

// What a query printed and the status it reached, on freshly opened tables.
struct Answer {
  std::string out;
  int status = EXIT_NOTHING_FOUND;
  bool operator==(const Answer&) const = default;
};

template <class Query>
Answer ask(const std::string& dir, Query query, const std::string& item) {
  Database db;
  const DbStatus opened = db_open(db, dir + "/ZUL", true);
  EXPECT_TRUE(opened.ok()) << opened.message();
  Answer answer;
  if (!opened.ok()) return answer;
  CapturedOutput output;
  query(item, db, answer.status);
  out_flush();
  answer.out = output.text();
  db_close(db);
  return answer;
}

// Removes the last `records` records (and the end mark) from a table file,
// leaving its header's record count as it was.
void cut_table(const std::string& path, std::uint32_t records, std::uint32_t record_length) {
  const std::uintmax_t size = std::filesystem::file_size(path);
  const std::uintmax_t cut = 1 + static_cast<std::uintmax_t>(records) * record_length;
  std::filesystem::resize_file(path, size > cut ? size - cut : 0);
}

struct RandomDatabase {
  DatabaseSpec tables;
  std::vector<std::string> names;  ///< every name of the pool, some never used
  std::vector<std::string> paths;  ///< display paths to ask -D for
};

RandomDatabase random_database(std::mt19937& random) {
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  RandomDatabase db;
  const int files = 1 + below(8);
  const int definitions = 1 + below(40);
  const int symbols = 1 + below(80);
  const int entries = below(150);
  for (int f = 0; f < files; ++f) {
    // A few paths recur (only the first record of a path is found), a few
    // records are markers, and some names differ only in letter case.
    const std::string dir = below(6) == 0 ? "user defined name" : (below(2) == 0 ? "/src/" : "/lib/");
    const std::string fname = std::string(below(3) == 0 ? "M" : "m") + std::to_string(below(files + 1)) + ".c";
    db.tables.cf.push_back(file_record(fname, dir));
  }
  for (int d = 0; d < definitions; ++d) {
    // Mostly valid files; now and then none (0) or one past the last.
    const int file = below(10) == 0 ? below(2) * (files + 1) : 1 + below(files);
    db.tables.cd.push_back(definition(file, 1 + below(500)));
  }
  // A small pool, so that one name has symbols of several definitions.
  const int pool = 1 + below(12);
  for (int n = 0; n < pool; ++n) db.names.push_back("name" + std::to_string(n));
  db.names.push_back(PLACEHOLDER_NAME);
  for (int s = 0; s < symbols; ++s) {
    const std::string& name = db.names[static_cast<std::size_t>(below(static_cast<int>(db.names.size())))];
    const int id_d = below(12) == 0 ? 0 : 1 + below(definitions);
    const int id_src = 1 + below(files);
    db.tables.cs.push_back(symbol(name, id_d, id_src, 1 + below(900), below(0x80)));
  }
  const char* const types[] = {"E", "E", "E", "D", "X", ""};
  for (int e = 0; e < entries; ++e) {
    const int id_d = below(25) == 0 ? below(2) * (definitions + 1) : 1 + below(definitions);
    db.tables.ce.push_back(reference(types[below(6)], id_d, 1 + below(symbols + 1), 1 + below(900)));
  }
  for (const auto& row : db.tables.cf) db.paths.push_back(row[1] + row[0]);  // the display path
  db.paths.push_back("/src/none.c");
  return db;
}

TEST(OnePassQueriesTest, AgreeWithTheStepByStepWalkOnRandomDatabases) {
  std::mt19937 random(20261216);
  int listed_contents = 0;
  int listed_references = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    RandomDatabase db = random_database(random);
    write_database(dir.path(), db.tables);
    // Now and then a table ends before its header's record count.
    if (random() % 5 == 0) {
      const char* tables[] = {"ZULCS.DBF", "ZULCD.DBF", "ZULCE.DBF"};
      const std::uint32_t lengths[] = {dbf_record_length(SCHEMA_CS), dbf_record_length(SCHEMA_CD),
                                       dbf_record_length(SCHEMA_CE)};
      const std::size_t which = random() % 3;
      cut_table(dir.file(tables[which]), 1 + static_cast<std::uint32_t>(random() % 5), lengths[which]);
    }
    for (const std::string& path : db.paths) {
      SCOPED_TRACE("-D" + path);
      const Answer one_pass = ask(dir.path(), list_file_contents, native(path));
      EXPECT_EQ(one_pass, ask(dir.path(), step_by_step_contents, native(path)));
      if (!one_pass.out.empty()) ++listed_contents;
    }
    for (const std::string& name : db.names) {
      SCOPED_TRACE("-R" + name);
      const Answer one_pass = ask(dir.path(), list_references, name);
      EXPECT_EQ(one_pass, ask(dir.path(), step_by_step_references, name));
      if (!one_pass.out.empty()) ++listed_references;
    }
  }
  // The random databases must reach the interesting cases, not only empty
  // answers.
  EXPECT_GT(listed_contents, 100);
  EXPECT_GT(listed_references, 100);
}

}  // namespace
}  // namespace kevo::test
