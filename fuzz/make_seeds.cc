// Writes the seed corpora of the fuzz targets, made with our own table
// writer: make_seeds DIR creates DIR/table, DIR/run and DIR/text.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "dbf/database.h"
#include "dbf/rows.h"

namespace {

using namespace kevo;

struct Sample {
  std::vector<CsRow> cs;
  std::vector<CdRow> cd;
  std::vector<CeRow> ce;
  std::vector<CfRow> cf;
  std::vector<CnRow> cn;
};

CsRow symbol(const char* name, std::uint32_t id_d, std::uint32_t id_src, std::uint32_t line, std::uint32_t status) {
  CsRow row;
  row.name = name;
  row.id_d = id_d;
  row.id_src = id_src;
  row.line = line;
  row.status = status;
  return row;
}

CdRow entity(std::uint32_t id_src, std::uint32_t line, std::uint32_t t_lines, std::uint32_t type, std::uint32_t used) {
  CdRow row;
  row.id_src = id_src;
  row.line = line;
  row.t_lines = t_lines;
  row.type = type;
  row.used = used;
  return row;
}

CeRow entry(char type, std::uint32_t id_d, std::uint32_t id_s, std::uint32_t line) {
  CeRow row;
  row.type = type;
  row.id_d = id_d;
  row.id_s = id_s;
  row.line = line;
  return row;
}

CfRow file(const char* fname, const char* path, const char* drive, std::int32_t ftime, std::uint32_t size,
           std::uint32_t lines) {
  CfRow row;
  row.fname = fname;
  row.path = path;
  row.drive = drive;
  row.ftime = ftime;
  row.size = size;
  row.lines = lines;
  return row;
}

// A small database: four files (one of them a marker record, one that exists
// where the run fuzzer runs), five definitions, seven symbols, a placeholder
// name and four references.
Sample sample_database() {
  Sample s;
  s.cs = {
      symbol("Vector", 1, 1, 12, STATUS_STRUCT),
      symbol("VectorIterator", 2, 1, 40, STATUS_UNION),
      symbol("vector_push", 3, 2, 7, 0),
      symbol(PLACEHOLDER_NAME, 1, 1, 1, STATUS_STRUCT),
      symbol("Point", 4, 2, 3, STATUS_CLASS),
      symbol("macro_name", 4, 3, 1, 0),
      symbol("Local", 5, 4, 2, STATUS_STRUCT),
  };
  s.cd = {
      entity(1, 12, 20, 1, 1), entity(1, 40, 9, 1, 1), entity(2, 7, 3, 0, 0),
      entity(2, 3, 4, 2, 1),   entity(4, 2, 1, 1, 1),
  };
  s.ce = {
      entry(CE_ENTRY, 3, 1, 8),
      entry(CE_ENTRY, 4, 1, 5),
      entry('X', 3, 1, 9),
      entry(CE_ENTRY, 1, 5, 30),
  };
  s.cf = {
      file("vector.h", "/src//include\\", "", 717695086, 1000, 60),
      file("point.c", "\\\\host\\share\\", "D", -5, 12, 10),
      file("macros", USER_DEFINED_PATH, "", 0, 0, 0),
      // A file the run fuzzer creates in its directory, 12 bytes long.
      file("src.c", "", "", 0, 12, 1),
  };
  s.cn = {{"Vector"}, {"Point"}};
  return s;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string table_bytes(const Sample& s, int table) {
  std::string bytes;
  switch (table) {
    case TABLE_CS: dbf_encode_rows(s.cs, bytes); break;
    case TABLE_CD: dbf_encode_rows(s.cd, bytes); break;
    case TABLE_CE: dbf_encode_rows(s.ce, bytes); break;
    case TABLE_CF: dbf_encode_rows(s.cf, bytes); break;
    default: dbf_encode_rows(s.cn, bytes); break;
  }
  return bytes;
}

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
