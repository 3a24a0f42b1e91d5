#include "zul/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "dbf/database.h"

namespace kevo::zul {
namespace {

// Sets the numeric fields from `first` on; false when a value does not fit
// its field, which the limits checked while building rule out.
bool set_numbers(DbfRecord& record, std::size_t first, std::initializer_list<std::int64_t> numbers) {
  std::size_t field = first;
  for (std::int64_t number : numbers) {
    if (!record.set_number(field++, number)) return false;
  }
  return true;
}

}  // namespace

TableOutput::TableOutput(const std::optional<std::string>& base) {
  const std::optional<std::string> complete = db_complete_base(base);
  const std::string tag = ".zul-" + std::to_string(static_cast<long>(getpid())) + ".tmp";
  for (const TableSpec& entry : TABLES) {
    // Absolute from the start: the directory the run began in is the one
    // the names are meant in.
    std::error_code ec;
    const std::string path = db_table_path(complete, entry.default_name, entry.suffix);
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    targets_.push_back(ec ? path : absolute.string());
    temporaries_.push_back(targets_.back() + tag);
  }
}

TableOutput::~TableOutput() { discard(); }

void TableOutput::discard() {
  if (!writers_) return;
  writers_.reset();  // closes what is still open
  for (const std::string& path : temporaries_) std::remove(path.c_str());
}

bool TableOutput::prepare(std::string& error) {
  discard();
  writers_ = std::make_unique<std::array<DbfWriter, 5>>();
  for (std::size_t i = 0; i < 5; ++i) {
    if (!(*writers_)[i].open(temporaries_[i], *TABLES[i].schema)) {
      error = (*writers_)[i].error();
      discard();
      return false;
    }
  }
  return true;
}

bool TableOutput::commit(const Tables& t, std::string& error) {
  if (!writers_) {
    error = "the tables were not prepared";
    return false;
  }
  std::array<DbfWriter, 5>& w = *writers_;
  const char* misfit = nullptr;
  bool written = true;
  {
    DbfRecord record(SCHEMA_CS);
    for (const CsRow& r : t.cs) {
      if (!misfit && !(record.set_text(0, r.name) &&
                       set_numbers(record, 1, {r.id_m, r.id_p, r.id_d, r.id_src, r.line, r.status, r.mcnt}))) {
        misfit = "CS";
      }
      written = written && w[0].add(record);
    }
  }
  {
    DbfRecord record(SCHEMA_CD);
    for (const CdRow& r : t.cd) {
      if (!misfit && !set_numbers(record, 0, {r.id_src, r.line, r.t_lines, r.type, r.used})) misfit = "CD";
      written = written && w[1].add(record);
    }
  }
  {
    DbfRecord record(SCHEMA_CE);
    for (const CeRow& r : t.ce) {
      if (!misfit && !(record.set_text(0, "E") &&
                       set_numbers(record, 1, {r.id_d, r.id_n, r.id_s, r.line, r.access, r.params}))) {
        misfit = "CE";
      }
      written = written && w[2].add(record);
    }
  }
  {
    DbfRecord record(SCHEMA_CF);
    for (const CfRow& r : t.cf) {
      if (!misfit && !(record.set_text(0, r.fname) && record.set_text(1, r.path) && record.set_text(2, r.drive) &&
                       set_numbers(record, 3, {r.ftime, r.size, r.cbytes, r.lines, r.loc, r.cnt, r.mcnt, r.flag}))) {
        misfit = "CF";
      }
      written = written && w[3].add(record);
    }
  }
  {
    DbfRecord record(SCHEMA_CN);
    for (const std::string& name : t.cn) {
      record.set_text(0, name);
      written = written && w[4].add(record);
    }
  }
  for (std::size_t i = 0; i < 5; ++i) {
    if (!w[i].close() && error.empty()) error = w[i].error();
  }
  if (misfit != nullptr) error = std::string("a value does not fit its field in table ") + misfit;
  if (misfit != nullptr || !error.empty() || !written) {
    if (error.empty()) error = "cannot write the tables";
    discard();
    return false;
  }
  for (std::size_t i = 0; i < 5; ++i) {
    if (std::rename(temporaries_[i].c_str(), targets_[i].c_str()) != 0) {
      error = "cannot rename '" + temporaries_[i] + "' to '" + targets_[i] + "': " + std::strerror(errno);
      if (i > 0) error += " (the tables before it were already replaced)";
      discard();
      return false;
    }
  }
  writers_.reset();
  return true;
}

}  // namespace kevo::zul
