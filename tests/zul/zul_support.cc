/*
 * Gives the tests both ends of an indexing run: source trees to index, the two programs to run
 * over them, and the tables read back as field texts or raw bytes. The functions share no state
 * and meet only through paths on disk, so a tree must be written before zul runs and the tables
 * read after it. Problems found while reading are reported as non-fatal test failures, so the
 * calling test carries on with an empty or zero result.
 */
#include "zul_support.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "dbf/database.h"
#include "dbf/dbf_table.h"

namespace kevo::zul::test {

namespace fs = std::filesystem;

RunResult run_zul(const std::string& cwd, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env) {
  return run_program(ZUL_BINARY, cwd, args, env);
}

RunResult run_kevo(const std::string& cwd, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  return run_program(KEVO_BINARY, cwd, args, env);
}

void write_small_tree(const TempDir& dir) {
  dir.write("tree/common.h", "#define LIMIT 10\nstruct pair { int a, b; };\nint shared(struct pair* p);\n");
  dir.write("tree/util.h", "static inline int twice(int x) { return 2 * x; }\n");
  // Positions matter here: the serve test asks for `shared` at 2:53, which is its call in main.
  dir.write("tree/main.c",
            "#include \"common.h\"\nint main(void) { struct pair p = {1, LIMIT}; return shared(&p); }\n");
  dir.write("tree/util.c",
            "#include \"common.h\"\n#include \"util.h\"\nint shared(struct pair* p) { return twice(p->a); }\n");
  dir.write("tree/lib/extra.c", "#include \"../common.h\"\nint extra(void) { return LIMIT; }\n");
}

std::string copy_samples(const std::string& dir) {
  const fs::path target = fs::path(dir) / "samples";
  fs::copy(ZUL_SAMPLES, target, fs::copy_options::recursive);
  // Resolving comes after the copy because canonical() fails on a path that does not exist.
  return fs::canonical(target).string();
}

std::vector<int> lines_with(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::vector<int> lines;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // The search resumes behind each match, so "aa" counts once in "aaa"; `text` must not be
    // empty, or the position would never advance.
    for (std::size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + text.size())) {
      lines.push_back(number);
    }
  }
  return lines;
}

int line_of(const std::string& path, const std::string& text) {
  std::vector<int> lines = lines_with(path, text);
  // Two occurrences on one line also fail, as they give two entries.
  EXPECT_EQ(lines.size(), 1u) << "'" << text << "' in " << path;
  return lines.empty() ? 0 : lines.front();
}

TableRows read_table(const std::string& path) {
  TableRows rows;
  DbfHandle table = dbf_open(path.c_str());
  if (!table) {
    ADD_FAILURE() << "cannot open " << path;
    return rows;
  }
  // Records count from 1, and the first failed read ends the loop.
  for (std::uint32_t r = 1; dbf_read(*table, r); ++r) {
    std::vector<std::string> row;
    for (std::uint32_t f = 0; f < dbf_field_count(*table); ++f) {
      const FieldDef& field = dbf_field_at(*table, f);
      std::string text(dbf_field_bytes(*table, field));
      trim_trailing_blanks(text);
      // Numeric fields lose their leading blanks too, so "   42" reads as "42"; an all-blank one
      // finds no start and becomes an empty string.
      const std::size_t start = field.type() == 'N' ? text.find_first_not_of(' ') : 0;
      row.push_back(start == std::string::npos ? std::string() : text.substr(start));
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> table_bytes(const std::string& base) {
  std::vector<std::string> bytes;
  // Keeps the order of TABLES, since callers index the result by table number; the includes table
  // comes last.
  for (const TableSpec& fixture : TABLES) {
    bytes.push_back(kevo::test::read_file(db_table_path(base, fixture.default_name, fixture.suffix)));
  }
  bytes.push_back(kevo::test::read_file(db_table_path(base, INCLUDES_TABLE.default_name, INCLUDES_TABLE.suffix)));
  return bytes;
}

}  // namespace kevo::zul::test
