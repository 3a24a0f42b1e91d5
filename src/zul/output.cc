#include "zul/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dbf/database.h"
#include "zul/record.h"

namespace kevo::zul {
namespace {

// Writes the rows of one table. Once a value does not fit its field, `misfit`
// names the table and nothing more is encoded: the tables will be discarded.
template <typename Row>
bool write_rows(std::array<DbfWriter, TABLE_COUNT>& writers, const std::vector<Row>& rows, bool wide,
                const char*& misfit) {
  const TableSpec& table = TABLES[Row::TABLE];
  DbfRecord record(wide ? *table.wide_schema : *table.schema);
  DbfWriter& writer = writers[Row::TABLE];
  bool written = true;
  for (const Row& row : rows) {
    if (misfit == nullptr && !row.encode(record)) misfit = TABLES[Row::TABLE].label;
    written = written && writer.add(record);
  }
  return written;
}

// True when the records stand in byte order of their names: what the
// name-order mark vouches for.
bool names_in_order(const std::vector<CsRow>& rows) {
  return std::is_sorted(rows.begin(), rows.end(), [](const CsRow& x, const CsRow& y) { return x.name < y.name; });
}

}  // namespace

TableOutput::TableOutput(const std::optional<std::string>& base) {
  const std::optional<std::string> complete = db_complete_base(base);
  const std::string tag = ".zul-" + std::to_string(static_cast<long>(getpid())) + ".tmp";
  auto add = [&](const char* default_name, const char* suffix) {
    // Absolute from the start: the directory the run began in is the one
    // the names are meant in.
    std::error_code ec;
    const std::string path = db_table_path(complete, default_name, suffix);
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    targets_.push_back(ec ? path : absolute.string());
    temporaries_.push_back(targets_.back() + tag);
  };
  for (const TableSpec& entry : TABLES) add(entry.default_name, entry.suffix);
  add(RECORD_DEFAULT_NAME, RECORD_SUFFIX);
}

TableOutput::~TableOutput() { discard(); }

void TableOutput::discard() {
  if (record_ != nullptr) {
    std::fclose(record_);
    record_ = nullptr;
  }
  if (!writers_) return;
  writers_.reset();  // closes what is still open
  for (const std::string& path : temporaries_) std::remove(path.c_str());
}

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool regular_file(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Keeps `from` under the name `to` as well: a hard link, else a copy.
bool keep_copy(const std::string& from, const std::string& to) {
  std::remove(to.c_str());
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  std::error_code ec;
  return std::filesystem::copy_file(from, to, ec) && !ec;
}

std::string cause() { return std::strerror(errno); }

}  // namespace

void TableOutput::recover(std::vector<std::string>& notes) {
  const std::string journal_path = journal();
  std::FILE* journal_file = std::fopen(journal_path.c_str(), "rb");
  if (journal_file != nullptr) {
    // An earlier run stopped while renaming: its backups are the database
    // from before it, whole.
    char existed[OUTPUT_FILES + 1] = {};
    const std::size_t n = std::fread(existed, 1, OUTPUT_FILES, journal_file);
    std::fclose(journal_file);
    for (std::size_t i = 0; i < OUTPUT_FILES; ++i) {
      if (exists(backup(i))) {
        std::rename(backup(i).c_str(), targets_[i].c_str());
      } else if (n == OUTPUT_FILES && existed[i] == '0') {
        std::remove(targets_[i].c_str());
      }
    }
    std::remove(journal_path.c_str());
    notes.push_back("an earlier run was stopped while it replaced the database; the database from before it "
                    "was put back");
  }
  remove_backups();
}

void TableOutput::remove_backups() {
  for (std::size_t i = 0; i < OUTPUT_FILES; ++i) std::remove(backup(i).c_str());
}

bool TableOutput::prepare(std::string& error, std::vector<std::string>& notes) {
  discard();
  recover(notes);
  writers_ = std::make_unique<std::array<DbfWriter, TABLE_COUNT>>();
  for (std::size_t i = 0; i < TABLE_COUNT; ++i) {
    if (!(*writers_)[i].open(temporaries_[i], *TABLES[i].schema)) {
      error = (*writers_)[i].error();
      discard();
      return false;
    }
  }
  record_ = std::fopen(temporaries_[RECORD_FILE].c_str(), "wb");
  if (record_ == nullptr) {
    error = "cannot create '" + temporaries_[RECORD_FILE] + "': " + cause();
    discard();
    return false;
  }
  return true;
}

bool TableOutput::write_record(const std::string& record, std::string& error) {
  const bool written = std::fwrite(record.data(), 1, record.size(), record_) == record.size();
  const int saved = errno;
  const bool closed = std::fclose(record_) == 0;
  record_ = nullptr;
  if (written && closed) return true;
  errno = written ? errno : saved;
  error = "cannot write '" + temporaries_[RECORD_FILE] + "': " + cause();
  return false;
}

bool TableOutput::commit(const Tables& t, const std::string& record, std::string& error) {
  if (!writers_ || record_ == nullptr) {
    error = "the tables were not prepared";
    return false;
  }
  std::array<DbfWriter, TABLE_COUNT>& w = *writers_;
  const bool wide = !t.wide_because.empty();
  if (wide) {
    // The files were made for the specified schema: made again, empty, for
    // the wide one.
    for (std::size_t i = 0; i < TABLE_COUNT; ++i) {
      w[i].close();
      if (!w[i].open(temporaries_[i], *TABLES[i].wide_schema)) {
        error = w[i].error();
        discard();
        return false;
      }
    }
  }
  const char* misfit = nullptr;
  bool written = write_rows(w, t.cs, wide, misfit);
  written = write_rows(w, t.cd, wide, misfit) && written;
  written = write_rows(w, t.ce, wide, misfit) && written;
  written = write_rows(w, t.cf, wide, misfit) && written;
  written = write_rows(w, t.cn, wide, misfit) && written;
  if (names_in_order(t.cs)) w[TABLE_CS].mark_name_order();
  for (std::size_t i = 0; i < TABLE_COUNT; ++i) {
    if (!w[i].close() && error.empty()) error = w[i].error();
  }
  if (!write_record(record, error)) written = false;
  if (misfit != nullptr) error = std::string("a value does not fit its field in table ") + misfit;
  if (misfit != nullptr || !error.empty() || !written) {
    if (error.empty()) error = "cannot write the tables";
    discard();
    return false;
  }
  const bool renamed = rename_all(error);
  discard();
  return renamed;
}

bool TableOutput::rename_all(std::string& error) {
  // 1. Every existing target is kept under its backup name.
  std::string existed(OUTPUT_FILES, '0');
  for (std::size_t i = 0; i < OUTPUT_FILES; ++i) {
    if (!regular_file(targets_[i])) continue;
    if (!keep_copy(targets_[i], backup(i))) {
      error = "cannot keep a copy of '" + targets_[i] + "' while it is replaced: " + cause();
      remove_backups();
      return false;
    }
    existed[i] = '1';
  }
  // 2. The journal: from here on, a run that stops part-way is undone by
  // the next.
  const std::string journal_path = journal();
  const std::string journal_temporary = journal_path + ".tmp";
  std::FILE* journal_file = std::fopen(journal_temporary.c_str(), "wb");
  bool journaled = journal_file != nullptr;
  if (journaled) {
    journaled = std::fwrite(existed.data(), 1, existed.size(), journal_file) == existed.size();
    journaled = std::fflush(journal_file) == 0 && journaled;
    journaled = ::fsync(fileno(journal_file)) == 0 && journaled;
    journaled = std::fclose(journal_file) == 0 && journaled;
    journaled = journaled && std::rename(journal_temporary.c_str(), journal_path.c_str()) == 0;
  }
  if (!journaled) {
    error = "cannot write '" + journal_path + "': " + cause();
    std::remove(journal_temporary.c_str());
    remove_backups();
    return false;
  }
  // 3. The six renames; one that fails puts back what the others replaced.
  for (std::size_t i = 0; i < OUTPUT_FILES; ++i) {
    if (std::rename(temporaries_[i].c_str(), targets_[i].c_str()) == 0) continue;
    error = "cannot rename '" + temporaries_[i] + "' to '" + targets_[i] + "': " + cause();
    for (std::size_t j = 0; j < i; ++j) {
      if (existed[j] == '1') {
        std::rename(backup(j).c_str(), targets_[j].c_str());
      } else {
        std::remove(targets_[j].c_str());
      }
    }
    std::remove(journal_path.c_str());
    remove_backups();
    error += "; the database was left as it was";
    return false;
  }
  // 4. The commit is done once the journal is gone.
  std::remove(journal_path.c_str());
  remove_backups();
  return true;
}

}  // namespace kevo::zul
