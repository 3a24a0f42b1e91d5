// Writes the seed corpora of the fuzz targets, made with our own table
// writer: make_seeds DIR creates DIR/table, DIR/run and DIR/text.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "dbf/database.h"
#include "dbf/dbf_writer.h"

namespace {

using namespace kevo;
using Rows = std::vector<std::vector<std::string>>;

struct Sample {
  Rows rows[5];
};

// A small database: four files (one of them a marker record, one that exists
// where the run fuzzer runs), five definitions, seven symbols, a placeholder
// name and four references.
Sample sample_database() {
  Sample s;
  s.rows[0] = {  // CS: NAME ID_M ID_P ID_D ID_SRC LINE STATUS MCNT
      {"Vector", "0", "0", "1", "1", "12", "2", "0"},
      {"VectorIterator", "0", "0", "2", "1", "40", "4", "0"},
      {"vector_push", "0", "0", "3", "2", "7", "0", "0"},
      {"<possible error?>", "0", "0", "1", "1", "1", "2", "0"},
      {"Point", "0", "0", "4", "2", "3", "8", "0"},
      {"macro_name", "0", "0", "4", "3", "1", "0", "0"},
      {"Local", "0", "0", "5", "4", "2", "2", "0"},
  };
  s.rows[1] = {  // CD: ID_SRC LINE T_LINES TYPE USED
      {"1", "12", "20", "1", "1"},
      {"1", "40", "9", "1", "1"},
      {"2", "7", "3", "0", "0"},
      {"2", "3", "4", "2", "1"},
      {"4", "2", "1", "1", "1"},
  };
  s.rows[2] = {  // CE: TYPE ID_D ID_N ID_S LINE ACCESS PARAMS
      {"E", "3", "0", "1", "8", "0", "0"},
      {"E", "4", "0", "1", "5", "0", "0"},
      {"X", "3", "0", "1", "9", "0", "0"},
      {"E", "1", "0", "5", "30", "0", "0"},
  };
  s.rows[3] = {  // CF: FNAME PATH DRIVE FTIME SIZE CBYTES LINES LOC CNT MCNT FLAG
      {"vector.h", "/src//include\\", "", "717695086", "1000", "0", "60", "0", "0", "0", "0"},
      {"point.c", "\\\\host\\share\\", "D", "-5", "12", "0", "10", "0", "0", "0", "0"},
      {"macros", "user defined name", "", "0", "0", "0", "0", "0", "0", "0", "0"},
      // A file the run fuzzer creates in its directory, 12 bytes long.
      {"src.c", "", "", "0", "12", "0", "1", "0", "0", "0", "0"},
  };
  s.rows[4] = {{"Vector"}, {"Point"}};  // CN: NAME
  return s;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string table_bytes(const Sample& s, int table) { return dbf_encode_table(*TABLES[table].schema, s.rows[table]); }

std::string run_input(const std::vector<std::string>& arguments, const Sample& s) {
  std::string input(1, static_cast<char>(arguments.size()));
  for (const std::string& argument : arguments) {
    input += static_cast<char>(argument.size());
    input += argument;
  }
  for (int t = 0; t < 5; ++t) {
    const std::string table = table_bytes(s, t);
    input += static_cast<char>(table.size() & 0xFF);
    input += static_cast<char>(table.size() >> 8);
    input += table;
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  for (const char* target : {"table", "run", "text"}) fs::create_directories(root / target);
  const Sample s = sample_database();

  int n = 0;
  for (int t = 0; t < 5; ++t) {
    const std::string table = table_bytes(s, t);
    write(root / "table" / ("seed" + std::to_string(n++)), table);
    // The same table with a search key behind it (its length in the last byte).
    const std::string keys[] = {"Vec", "Point", "1", "vector.h"};
    write(root / "table" / ("seed" + std::to_string(n++)),
          table + keys[t % 4] + static_cast<char>(keys[t % 4].size()));
  }

  const std::vector<std::vector<std::string>> argument_vectors = {
      {},
      {"Vector"},
      {"Vec*"},
      {"*tor"},
      {"*"},
      {" get  Value "},
      {"-b", "Vec*"},
      {"-b", "Local"},
      {"-e", "Local"},
      {"-b%s:%d", "*"},
      {"-b", "-r2", "Vec*"},
      {"-a", "*"},
      {"-B", "*"},
      {"-e", "Vector"},
      {"-Eed %s %d", "-e", "Point"},
      {"-F"},
      {"-Fxyz", "Vector"},
      {"-RVector"},
      {"-R\"Vector\""},
      {"-D/src/include/vector.h"},
      {"-D"},
      {"-oout", "-F"},
      {"-o", "-RVector"},
      {"-ono/dir", "Vector"},
      {"-h"},
      {"-a"},
      {"-f./", "Vector"},
      {"-fmissing", "Vector"},
      {"-", "-x", "", "Point"},
  };
  n = 0;
  for (const auto& arguments : argument_vectors) {
    write(root / "run" / ("seed" + std::to_string(n++)), run_input(arguments, s));
  }

  // Text seeds: first text, template and, after the line byte, second text.
  auto text_input = [](const std::string& a, const std::string& form, char line, const std::string& b) {
    return a + '\0' + form + '\0' + line + b;
  };
  const std::vector<std::string> texts = {
      text_input("Vec*", "%s %d", '*', "c:/src//lib\\\\x/"),
      text_input("*ect*", "b -m\"goto_line %d\" %s", 42, "//srv//share/x"),
      text_input("\ta\t b", "%d before %s", 5, "\\\\srv//share/x"),
      text_input("C:\\db\\myproject.dat", "%s then %d %%", 7, "C:\\db.old\\proj"),
      text_input("\\\\srv\\share\\db/proj", "editor", 1, "user defined name"),
      text_input("C:", "%x %s %n %d", 127, "/a//b"),
  };
  n = 0;
  for (const std::string& text : texts) write(root / "text" / ("seed" + std::to_string(n++)), text);
  return 0;
}
