// Generates a large symbol database for benchmarks: the five tables with the
// built-in schemas, filled with content shaped like an indexed C/C++ code
// base. Deterministic: the same size always gives the same records.
//
//   kevo_gen_db SYMBOLS DIRECTORY
//
// writes DIRECTORY/ZULCS.DBF ... ZULCN.DBF and DIRECTORY/queries.env, which
// names the patterns the benchmark asks for (shell assignments).
//
// Shape of the data:
// - files: SYMBOLS / 50, between 50 and 4000, spread over module directories;
//   about 2% carry the user-defined marker instead of a directory;
// - definitions (CD): one per 10 symbols, at most 99999 (ID_D is 5 digits);
// - symbols (CS): grouped by definition in table order, as an indexer writes
//   them while it walks the files; names drawn from a pool of SYMBOLS / 3
//   identifiers in the usual C/C++ styles, skewed so that common names recur
//   many times, plus a few very common short names; about a quarter are data
//   types (STATUS bits 0x3E), a few carry the placeholder name;
// - references (CE): 3 per symbol, grouped by the definition they stand in;
//   30% point at 100 "hot" symbols, the rest spread evenly. ID_S is 5 digits
//   wide, so every reference points into the first 99999 symbols;
// - names (CN): one record per distinct name.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dbf/database.h"
#include "dbf/rows.h"

namespace {

using kevo::DbfRecord;
using kevo::DbfWriter;

constexpr std::uint32_t MAX_ID = kevo::MAX_FIELD_5;  // widest value of a 5-digit field

// splitmix64: fully specified, so every platform draws the same numbers.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t state_;
};

const char* const WORDS[] = {
    "buffer", "count",  "size",    "index",   "node",    "list",    "table",   "file",    "read",
    "write",  "open",   "close",   "init",    "get",     "set",     "handle",  "data",    "value",
    "key",    "name",   "path",    "stream",  "socket",  "thread",  "lock",    "mutex",   "queue",
    "stack",  "heap",   "tree",    "map",     "hash",    "string",  "char",    "byte",    "word",
    "line",   "column", "row",     "cell",    "page",    "block",   "chunk",   "frame",   "packet",
    "header", "footer", "body",    "parse",   "format",  "print",   "scan",    "token",   "lexer",
    "parser", "symbol", "type",    "class",   "struct",  "union",   "enum",    "field",   "member",
    "method", "call",   "return",  "result",  "status",  "error",   "state",   "mode",    "flag",
    "option", "config", "context", "session", "request", "response", "client", "server",  "port",
    "host",   "address", "timer",  "timeout", "event",   "signal",  "message", "window",  "view",
    "render", "draw",   "paint",   "color",   "font",    "image",   "pixel",   "point",   "rect",
    "vector", "matrix", "range",   "limit",   "offset",  "length",  "width",   "height",  "depth",
    "cache",  "pool",   "alloc",   "free",    "copy",    "move",    "swap",    "compare", "find",
    "search", "insert", "remove",  "delete",  "update",  "commit",  "begin",   "end",     "first",
    "last",   "next",   "prev",    "parent",  "child",   "owner",   "user",    "group",   "device",
    "driver", "module", "plugin",  "loader",  "manager", "factory", "builder", "visitor", "handler",
    "callback", "filter", "sort",  "merge",   "split",   "join",    "encode",  "decode",  "crypt",
    "check",  "valid",  "verify",  "test",    "debug",   "trace",   "log",     "report",  "dump",
    "input",  "output", "source",  "target",  "dest",    "temp",    "local",   "global",  "static",
    "shared", "unique", "weak",    "ref",     "ptr",     "array",   "slot",    "entry",   "item",
    "element", "object", "record", "query",   "cursor",  "scope",   "level",   "layer",   "region",
};
constexpr std::uint32_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

const char* const PREFIXES[] = {"Net", "Gfx", "Str", "Vec", "Xml", "Dbf", "Ui",  "Io",
                                "Sys", "Mem", "Txt", "Fs",  "Rpc", "Sql", "Img", "Snd"};
constexpr std::uint32_t PREFIX_COUNT = sizeof PREFIXES / sizeof PREFIXES[0];

const char* const COMMON[] = {"i", "j", "n", "p", "len", "size", "data", "buf", "result",
                              "count", "next", "prev", "value", "ptr", "tmp", "index"};
constexpr std::uint32_t COMMON_COUNT = sizeof COMMON / sizeof COMMON[0];

const char* const MODULES[] = {"net", "gfx", "core", "util", "io", "ui", "db", "xml",
                               "text", "sound", "image", "sys", "rpc", "fs", "mem", "test"};
constexpr std::uint32_t MODULE_COUNT = sizeof MODULES / sizeof MODULES[0];

std::string capitalised(const char* word) {
  std::string text = word;
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string upper(const char* word) {
  std::string text = word;
  for (char& c : text) c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// One identifier in one of the usual styles.
std::string make_identifier(Random& random) {
  const std::uint32_t words = 1 + random.below(3) + (random.chance(0.3) ? 1 : 0);
  const std::uint32_t style = random.below(10);
  std::string name;
  if (style < 3) {  // snake_case, sometimes with a module prefix: net_read_buffer
    if (random.chance(0.4)) name = std::string(MODULES[random.below(MODULE_COUNT)]) + "_";
    for (std::uint32_t w = 0; w < words; ++w) {
      if (w > 0) name += '_';
      name += WORDS[random.below(WORD_COUNT)];
    }
  } else if (style < 6) {  // PascalCase with a shared prefix: NetReadBuffer
    if (random.chance(0.6)) name = PREFIXES[random.below(PREFIX_COUNT)];
    for (std::uint32_t w = 0; w < words; ++w) name += capitalised(WORDS[random.below(WORD_COUNT)]);
  } else if (style < 8) {  // camelCase, members and locals: readBuffer, m_pNode
    static const char* const HEADS[] = {"", "", "m_", "s_", "g_", "m_p", "p", "sz", "n", "b"};
    name = HEADS[random.below(10)];
    for (std::uint32_t w = 0; w < words; ++w) {
      name += (w == 0 && name.empty()) ? std::string(WORDS[random.below(WORD_COUNT)])
                                       : capitalised(WORDS[random.below(WORD_COUNT)]);
    }
  } else if (style < 9) {  // macros and constants: MAX_BUFFER_SIZE
    static const char* const HEADS[] = {"MAX_", "MIN_", "DEFAULT_", "", "K", "IS_", "HAS_", ""};
    name = HEADS[random.below(8)];
    for (std::uint32_t w = 0; w < words; ++w) {
      if (w > 0) name += '_';
      name += upper(WORDS[random.below(WORD_COUNT)]);
    }
    if (name[0] == 'K') name = "k" + name.substr(1);
  } else {  // types: buffer_t, CSocketHandler, __list_node
    static const char* const HEADS[] = {"C", "I", "T", "__", "_"};
    const std::uint32_t head = random.below(5);
    if (head < 3) {
      name = HEADS[head];
      for (std::uint32_t w = 0; w < words; ++w) name += capitalised(WORDS[random.below(WORD_COUNT)]);
    } else {
      name = HEADS[head];
      for (std::uint32_t w = 0; w < words; ++w) {
        if (w > 0) name += '_';
        name += WORDS[random.below(WORD_COUNT)];
      }
      name += "_t";
    }
  }
  if (random.chance(0.05)) name += std::to_string(random.below(16));
  return name;
}

struct FileEntry {
  std::string fname;
  std::string path;
};

bool fail(const DbfWriter& writer) {
  std::fprintf(stderr, "kevo_gen_db: %s\n", writer.error().c_str());
  return false;
}

// Writes rows of one table, one at a time, to its file in `base`.
template <class Row>
class RowWriter {
 public:
  bool open(const std::string& base) {
    const kevo::TableSpec& table = kevo::TABLES[Row::TABLE];
    return writer_.open(base + table.default_name, *table.schema) || fail(writer_);
  }
  bool add(const Row& row) {
    if (!row.encode(record_)) {
      std::fprintf(stderr, "kevo_gen_db: a value does not fit its field\n");
      return false;
    }
    return writer_.add(record_) || fail(writer_);
  }
  bool close() { return writer_.close() || fail(writer_); }

 private:
  DbfWriter writer_;
  DbfRecord record_{*kevo::TABLES[Row::TABLE].schema};
};

// A single-quoted shell word (the texts written here never hold a quote).
std::string shell_word(const std::string& text) { return "'" + text + "'"; }

bool generate(std::uint32_t symbols, const std::string& directory) {
  Random random(0x4B45564F00000000ULL ^ symbols);  // fixed seed per size
  const std::string base = directory + "/";

  // Files.
  const std::uint32_t file_count = std::clamp<std::uint32_t>(symbols / 50, 50, 4000);
  std::vector<FileEntry> files(file_count);
  std::unordered_set<std::string> file_names;
  for (std::uint32_t f = 0; f < file_count; ++f) {
    const char* module = MODULES[random.below(MODULE_COUNT)];
    std::string stem;
    do {
      stem = std::string(module) + "_" + WORDS[random.below(WORD_COUNT)];
      if (random.chance(0.5)) stem += std::string("_") + WORDS[random.below(WORD_COUNT)];
      if (random.chance(0.3)) stem += std::to_string(random.below(100));
    } while (!file_names.insert(stem).second);
    files[f].fname = stem + (random.chance(0.35) ? ".h" : random.chance(0.5) ? ".cpp" : ".c");
    files[f].path = random.chance(0.02) ? std::string(kevo::USER_DEFINED_PATH)
                                        : std::string("/work/proj/src/") + module + "/";
  }

  // Name pool: distinct identifiers; names 1.. are the CN records.
  const std::uint32_t pool_size = std::max<std::uint32_t>(symbols / 3, 100);
  std::vector<std::string> names;
  std::unordered_map<std::string, std::uint32_t> name_ids;
  for (std::uint32_t c = 0; c < COMMON_COUNT; ++c) {
    name_ids.emplace(COMMON[c], static_cast<std::uint32_t>(names.size()));
    names.push_back(COMMON[c]);
  }
  while (names.size() < pool_size + COMMON_COUNT) {
    std::string name = make_identifier(random);
    if (name_ids.emplace(name, static_cast<std::uint32_t>(names.size())).second) names.push_back(name);
  }

  // Definitions: contiguous runs per file, in file order.
  const std::uint32_t definition_count = std::clamp<std::uint32_t>(symbols / 10, 1, MAX_ID);
  std::vector<std::uint32_t> definition_file(definition_count + 1);
  std::vector<std::uint32_t> definition_line(definition_count + 1);
  std::vector<std::uint32_t> definitions_in_file(file_count + 1, 0);
  {
    RowWriter<kevo::CdRow> cd;
    if (!cd.open(base)) return false;
    kevo::CdRow row;
    std::uint32_t line = 1;
    std::uint32_t previous_file = 0;
    for (std::uint32_t d = 1; d <= definition_count; ++d) {
      const std::uint32_t file = static_cast<std::uint32_t>(
          (static_cast<std::uint64_t>(d - 1) * file_count) / definition_count + 1);
      if (file != previous_file) line = 1 + random.below(30);
      previous_file = file;
      const std::uint32_t length = 3 + random.below(60);
      definition_file[d] = file;
      definition_line[d] = line;
      ++definitions_in_file[file];
      row.id_src = file;
      row.line = line;
      row.t_lines = length;
      row.type = random.below(12);
      row.used = random.below(2);
      if (!cd.add(row)) return false;
      line = std::min<std::uint32_t>(line + length + random.below(10), MAX_ID - 100);
    }
    if (!cd.close()) return false;
  }

  // Symbols, grouped by definition.
  std::vector<std::uint32_t> symbol_name(symbols + 1);
  std::vector<std::uint32_t> first_of_name(names.size(), 0);
  {
    RowWriter<kevo::CsRow> cs;
    if (!cs.open(base)) return false;
    kevo::CsRow row;
    for (std::uint32_t s = 1; s <= symbols; ++s) {
      const std::uint32_t d = static_cast<std::uint32_t>(
          (static_cast<std::uint64_t>(s - 1) * definition_count) / symbols + 1);
      std::uint32_t name_id;
      if (random.chance(0.08)) {
        name_id = random.below(COMMON_COUNT);
      } else {
        // Skewed towards the front of the pool: early names recur often.
        const double u = random.unit();
        name_id = COMMON_COUNT + static_cast<std::uint32_t>(u * u * pool_size);
      }
      symbol_name[s] = name_id;
      if (first_of_name[name_id] == 0) first_of_name[name_id] = s;
      const bool placeholder = random.chance(0.001);
      row.name = placeholder ? std::string(kevo::PLACEHOLDER_NAME) : names[name_id];
      row.id_m = random.below(MAX_ID) + 1;
      row.id_p = random.below(MAX_ID) + 1;
      row.id_d = d;
      // Most symbols lie in their definition's file; some are declared elsewhere.
      row.id_src = random.chance(0.95) ? definition_file[d] : random.below(file_count) + 1;
      row.line = std::min<std::uint32_t>(definition_line[d] + random.below(40), MAX_ID);
      if (random.chance(0.25)) {
        row.status = 1u << (1 + random.below(5));  // a data type: one bit of DATA_TYPE_MASK
      } else {
        static const std::uint32_t OTHER[] = {
            kevo::STATUS_DEFINITION, kevo::STATUS_FUNCTION,
            kevo::STATUS_VARIABLE,   kevo::STATUS_FUNCTION | kevo::STATUS_DEFINITION,
            0,                       kevo::STATUS_FIELD};
        row.status = OTHER[random.below(6)];
      }
      row.mcnt = random.below(50);
      if (!cs.add(row)) return false;
    }
    if (!cs.close()) return false;
  }

  // References: 3 per symbol, grouped by the definition they stand in.
  const std::uint32_t referable = std::min(symbols, MAX_ID);
  std::vector<std::uint32_t> hot(100);
  for (std::uint32_t& h : hot) h = random.below(referable) + 1;
  std::vector<std::uint32_t> reference_count(referable + 1, 0);
  {
    RowWriter<kevo::CeRow> ce;
    if (!ce.open(base)) return false;
    kevo::CeRow row;
    const std::uint64_t entries = 3ull * symbols;
    for (std::uint64_t e = 0; e < entries; ++e) {
      const std::uint32_t d = static_cast<std::uint32_t>((e * definition_count) / entries + 1);
      const std::uint32_t target = random.chance(0.3) ? hot[random.below(100)] : random.below(referable) + 1;
      const std::uint32_t kind = random.below(20);
      // Entries of other kinds, which the queries pass over, as well.
      row.type = kind < 15 ? kevo::CE_ENTRY : kind < 18 ? 'D' : 'U';
      if (row.type == kevo::CE_ENTRY) ++reference_count[target];
      row.id_d = d;
      row.id_n = std::min<std::uint32_t>(symbol_name[target] + 1, MAX_ID);
      row.id_s = target;
      row.line = std::min<std::uint32_t>(definition_line[d] + random.below(60), MAX_ID);
      row.access = random.below(4);
      row.params = random.below(6);
      if (!ce.add(row)) return false;
    }
    if (!ce.close()) return false;
  }

  // Files.
  {
    RowWriter<kevo::CfRow> cf;
    if (!cf.open(base)) return false;
    kevo::CfRow row;
    for (std::uint32_t f = 0; f < file_count; ++f) {
      const std::uint32_t lines = 50 + random.below(3000);
      row.fname = files[f].fname;
      row.path = files[f].path;
      row.drive = "";
      row.ftime = static_cast<std::int32_t>(900000000 + random.below(400000000));
      row.size = lines * 30 + random.below(1000);
      row.cbytes = lines * 20;
      row.lines = lines;
      row.loc = lines * 3 / 4;
      row.cnt = random.below(500);
      row.mcnt = random.below(50);
      row.flag = 0;
      if (!cf.add(row)) return false;
    }
    if (!cf.close()) return false;
  }

  // Names.
  {
    RowWriter<kevo::CnRow> cn;
    if (!cn.open(base)) return false;
    kevo::CnRow row;
    for (const std::string& name : names) {
      row.name = name;
      if (!cn.add(row)) return false;
    }
    if (!cn.close()) return false;
  }

  // The patterns the benchmark asks for.
  // Exact: the name whose first record lies furthest into CS, so the lookup
  // scans nearly the whole table before it finds it.
  std::uint32_t exact = 0;
  for (std::uint32_t n = 0; n < names.size(); ++n) {
    if (first_of_name[n] > first_of_name[exact]) exact = n;
  }
  // Cross-reference: the most referenced hot symbol that is the first record
  // of its name (the query follows the first record of the name).
  std::uint32_t referenced = 0;
  for (std::uint32_t h : hot) {
    if (first_of_name[symbol_name[h]] == h &&
        (referenced == 0 || reference_count[h] > reference_count[referenced])) {
      referenced = h;
    }
  }
  if (referenced == 0) referenced = first_of_name[symbol_name[hot[0]]];
  // Contents: a file with a typical number of definitions, not a marker file.
  std::vector<std::uint32_t> by_definitions;
  for (std::uint32_t f = 1; f <= file_count; ++f) {
    if (files[f - 1].path != kevo::USER_DEFINED_PATH && definitions_in_file[f] > 0) by_definitions.push_back(f);
  }
  std::sort(by_definitions.begin(), by_definitions.end(), [&](std::uint32_t a, std::uint32_t b) {
    return definitions_in_file[a] != definitions_in_file[b] ? definitions_in_file[a] < definitions_in_file[b]
                                                             : a < b;
  });
  const std::uint32_t contents_file = by_definitions.empty() ? 1 : by_definitions[by_definitions.size() / 2];

  FILE* env = std::fopen((base + "queries.env").c_str(), "w");
  if (env == nullptr) {
    std::fprintf(stderr, "kevo_gen_db: cannot write %squeries.env\n", base.c_str());
    return false;
  }
  std::fprintf(env, "SYMBOLS=%u\n", symbols);
  std::fprintf(env, "EXACT_NAME=%s\n", shell_word(names[exact]).c_str());
  std::fprintf(env, "EXACT_FIRST_RECORD=%u\n", first_of_name[exact]);
  std::fprintf(env, "PREFIX_PATTERN=%s\n", shell_word("NetS*").c_str());
  std::fprintf(env, "SUBSTRING_PATTERN=%s\n", shell_word("*Timeout").c_str());
  std::fprintf(env, "REFERENCED_NAME=%s\n", shell_word(names[symbol_name[referenced]]).c_str());
  std::fprintf(env, "REFERENCED_RECORD=%u\n", referenced);
  std::fprintf(env, "CONTENTS_FILE=%s\n",
               shell_word(files[contents_file - 1].path + files[contents_file - 1].fname).c_str());
  std::fprintf(env, "CONTENTS_DEFINITIONS=%u\n", definitions_in_file[contents_file]);
  return std::fclose(env) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kevo_gen_db SYMBOLS DIRECTORY\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long symbols = std::strtoul(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || symbols == 0 || symbols > 10000000) {
    std::fprintf(stderr, "kevo_gen_db: SYMBOLS must be a number from 1 to 10000000\n");
    return 2;
  }
  return generate(static_cast<std::uint32_t>(symbols), argv[2]) ? 0 : 1;
}
