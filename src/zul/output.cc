#include "zul/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dbf/database.h"

namespace kevo::zul {
namespace {

// Writes the rows of one table. Once a value does not fit its field, `misfit`
// names the table and nothing more is encoded: the tables will be discarded.
template <typename Row>
bool write_rows(std::array<DbfWriter, TABLE_COUNT>& writers, const std::vector<Row>& rows, const char*& misfit) {
  DbfRecord record(*TABLES[Row::TABLE].schema);
  DbfWriter& writer = writers[Row::TABLE];
  bool written = true;
  for (const Row& row : rows) {
    if (misfit == nullptr && !row.encode(record)) misfit = TABLES[Row::TABLE].label;
    written = written && writer.add(record);
  }
  return written;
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
  writers_ = std::make_unique<std::array<DbfWriter, TABLE_COUNT>>();
  for (std::size_t i = 0; i < TABLE_COUNT; ++i) {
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
  std::array<DbfWriter, TABLE_COUNT>& w = *writers_;
  const char* misfit = nullptr;
  bool written = write_rows(w, t.cs, misfit);
  written = write_rows(w, t.cd, misfit) && written;
  written = write_rows(w, t.ce, misfit) && written;
  written = write_rows(w, t.cf, misfit) && written;
  written = write_rows(w, t.cn, misfit) && written;
  for (std::size_t i = 0; i < TABLE_COUNT; ++i) {
    if (!w[i].close() && error.empty()) error = w[i].error();
  }
  if (misfit != nullptr) error = std::string("a value does not fit its field in table ") + misfit;
  if (misfit != nullptr || !error.empty() || !written) {
    if (error.empty()) error = "cannot write the tables";
    discard();
    return false;
  }
  for (std::size_t i = 0; i < TABLE_COUNT; ++i) {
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
