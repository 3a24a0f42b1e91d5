// The symbol index (ZULCR.DBF) on a generated tree large enough that kevo
// reads it instead of searching CE and CS whole: the reference questions
// answer byte for byte as without it, and an index from another run of the
// tree (its CE as long, its lines moved) is not trusted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/database.h"
#include "test_util.h"
#include "zul_support.h"

namespace kevo::zul::test {
namespace {

namespace fs = std::filesystem;

// 2,500 functions, each with a parameter, calling the one before and add(),
// writing the global `shared`: about 5,000 CS records and 10,000 references;
// a type in each file, for -D.
// `swapped` writes the two calls of each function the other way round: as
// many references, in another order.
void write_tree(const std::string& root, bool swapped) {
  fs::create_directories(root);
  std::ofstream(root + "/common.h") << "extern int shared;\nint add(int a, int b);\ntypedef int number;\n";
  std::ofstream(root + "/add.c") << "#include \"common.h\"\nint shared;\nint add(int a, int b) { return a + b; }\n"
                                  << "struct pair { number a, b; };\n";
  std::ofstream calls(root + "/calls.c");
  calls << "#include \"common.h\"\ntypedef struct { int x; } point;\nint f0(int x) { return x; }\n";
  for (int n = 1; n < 2500; ++n) {
    const std::string add = "add(x, " + std::to_string(n) + ")";
    const std::string before = "f" + std::to_string(n - 1) + "(x)";
    calls << "int f" << n << "(int x) {\n  shared += x;\n  return " << (swapped ? before : add) << " + "
          << (swapped ? add : before) << ";\n}\n";
  }
}

const std::vector<std::vector<std::string>> QUESTIONS = {
    {"-Rshared"}, {"-Radd"}, {"-Rf0"}, {"-Rf1200"}, {"-Rf2499"}, {"-Rnowhere"},
    {"--refs", "shared"}, {"--refs", "add"}, {"--callers", "add"}, {"--callers", "f7"}, {"--refs", "f*"},
};

class SymbolIndexTest : public ScratchTreeTest {
 protected:
  // Every question's output and exit status, one block each.
  std::string answers() const {
    std::string all;
    for (const std::vector<std::string>& question : QUESTIONS) {
      const RunResult r = kevo(question);
      all += "== " + question.front() + "\n" + r.out + r.err + "exit " + std::to_string(r.status) + "\n";
    }
    // -D, which finds a file's definitions by halving CD when the index is
    // there: the first file, one between and the last.
    for (const char* file : {"add.c", "calls.c", "common.h"}) {
      const RunResult r = kevo({"-D" + top_ + "/tree/" + file});
      all += std::string("== -D ") + file + "\n" + r.out + r.err + "exit " + std::to_string(r.status) + "\n";
    }
    return all;
  }
  // True when kevo would take CE's entries of `symbol`'s first record from
  // the index.
  bool index_serves() const {
    Database db;
    if (!db_open(db, top_ + "/db", true)) return false;
    std::vector<std::uint32_t> records;
    return db_indexed_records(db, INDEX_REFERENCES, {1}, records);
  }
  void index(const std::string& tree, const std::string& base) const {
    const RunResult r = run_zul(top_, {"-r", "-f", base, tree});
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(SymbolIndexTest, AnswersAsWithoutItAndDistrustsAnotherRunsIndex) {
  write_tree(top_ + "/tree", false);
  index(top_ + "/tree", top_ + "/db");
  ASSERT_TRUE(fs::exists(top_ + "/dbCR.DBF"));
  ASSERT_TRUE(index_serves());
  const std::string with_index = answers();
  EXPECT_NE(with_index.find("calls.c"), std::string::npos);
  for (const char* type : {"pair\t", "point\t", "number\t"}) EXPECT_NE(with_index.find(type), std::string::npos) << type;

  fs::rename(top_ + "/dbCR.DBF", top_ + "/kept.DBF");
  EXPECT_FALSE(index_serves());
  EXPECT_EQ(answers(), with_index);

  // The tree changes and is indexed again; the first run's index, put back
  // beside the new tables, lists as many CE records, in the old order: were
  // it trusted, -Radd would list the calls of f.
  write_tree(top_ + "/tree", true);
  index(top_ + "/tree", top_ + "/db");
  ASSERT_TRUE(index_serves());
  const std::string moved = answers();
  EXPECT_NE(moved, with_index);
  fs::rename(top_ + "/kept.DBF", top_ + "/dbCR.DBF");
  EXPECT_FALSE(index_serves());
  EXPECT_EQ(answers(), moved);
}

// The index's search for several keys at once (it guesses where each key
// stands from the keys around it, and takes what a read brings) finds the
// records a search of the table finds: for runs of keys across each
// section, keys that hold no record (0, past the last, between) and keys
// far apart. Three keys at most: on this tree the index serves no more.
TEST_F(SymbolIndexTest, FindsTheRecordsOfManyKeysAsTheTableSearchDoes) {
  write_tree(top_ + "/tree", false);
  index(top_ + "/tree", top_ + "/db");
  Database db;
  ASSERT_TRUE(db_open(db, top_ + "/db", true));
  struct Section {
    const char* name;
    DbfTable* table;
    const char* field;
    std::int32_t largest;  // the largest key: a record number of the table it names
  };
  const Section sections[] = {
      {INDEX_REFERENCES, db.CE.get(), CE_FIELDS[ce::ID_S].name, static_cast<std::int32_t>(dbf_count(*db.CS))},
      {INDEX_DECLARATIONS, db.CS.get(), CS_FIELDS[cs::ID_D].name, static_cast<std::int32_t>(dbf_count(*db.CD))},
  };
  for (const Section& section : sections) {
    std::vector<std::vector<std::int32_t>> key_sets = {{0}, {1}, {section.largest}, {section.largest + 1},
                                                       {0, 1, 2}, {1, section.largest / 2, section.largest}};
    for (std::int32_t first = 1; first <= section.largest; first += 37) {
      key_sets.push_back({first, first + 1, first + 2});  // a run
      key_sets.push_back({first, first + 400, first + 1500});        // far apart
    }
    std::size_t served = 0;
    for (const std::vector<std::int32_t>& keys : key_sets) {
      std::vector<std::uint32_t> indexed;
      if (!db_indexed_records(db, section.name, keys, indexed)) continue;
      ++served;
      std::vector<std::uint32_t> searched;
      for (std::uint32_t r = dbf_find_first(*section.table, section.field, keys); r != 0;
           r = dbf_find_next(*section.table, section.field, keys)) {
        searched.push_back(r);
      }
      ASSERT_EQ(indexed, searched) << section.name << " keys from " << keys.front();
    }
    EXPECT_EQ(served, key_sets.size()) << section.name;
  }
}

}  // namespace
}  // namespace kevo::zul::test
