#include "zul/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>

#include "dbf/database.h"
#include "dbf/format.h"
#include "zul/record.h"

namespace kevo::zul {
namespace {

// Writes the rows of one table. Once a value does not fit its field, `misfit`
// names the table and nothing more of it is encoded: the tables will be
// discarded.
template <typename Row>
bool write_rows(std::array<DbfWriter, WRITTEN_TABLES>& writers, const std::vector<Row>& rows, bool wide,
                const char*& misfit) {
  const TableSpec& table = table_spec(Row::TABLE);
  DbfRecord record(wide ? *table.wide_schema : *table.schema);
  DbfWriter& writer = writers[Row::TABLE];
  bool written = true;
  for (const Row& row : rows) {
    if (misfit == nullptr && !row.encode(record)) misfit = table.label;
    written = written && writer.add(record);
  }
  return written;
}

// Runs each task once on up to `threads` threads, the caller's among them;
// with one thread, in their order.
void run_tasks(const std::vector<std::function<void()>>& tasks, unsigned threads) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) tasks[i]();
  };
  std::vector<std::thread> helpers;
  for (unsigned h = 1; h < threads && h < tasks.size(); ++h) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

// True when the records stand in byte order of their names: what the
// name-order mark vouches for.
bool names_in_order(const std::vector<CsRow>& rows) {
  return std::is_sorted(rows.begin(), rows.end(), [](const CsRow& x, const CsRow& y) { return x.name < y.name; });
}

// Writes the symbol index: CE's record numbers in order of ID_S, then CS's in
// order of ID_D (each in record order within one value); `fits` tells
// whether every number fitted the index's fields.
bool write_index(DbfWriter& index, const Tables& t, bool& fits) {
  DbfRecord record(SCHEMA_CR);
  fits = true;
  bool written = true;
  auto section = [&](const char* name, std::size_t count, auto key_of) {
    // The keys are record numbers of another table: a counting sort, in
    // record order within one key.
    std::uint32_t largest = 0;
    for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, key_of(static_cast<std::uint32_t>(i)));
    std::vector<std::uint32_t> start(std::size_t{largest} + 2, 0);  // [key + 1]: records of smaller keys
    for (std::size_t i = 0; i < count; ++i) ++start[std::size_t{key_of(static_cast<std::uint32_t>(i))} + 1];
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[start[key_of(static_cast<std::uint32_t>(i))]++] = static_cast<std::uint32_t>(i);
    for (const std::uint32_t i : order) {
      record.clear();
      fits = record.set_text(cr::FIELD, name) && record.set_number(cr::KEY, key_of(i)) &&
             record.set_number(cr::REC, std::int64_t{i} + 1) && fits;
      written = index.add(record) && written;
    }
  };
  // In the order of their FIELD text: "CE.ID_S" sorts before "CS.ID_D".
  section(INDEX_REFERENCES, t.ce.size(), [&](std::uint32_t i) { return t.ce[i].id_s; });
  section(INDEX_DECLARATIONS, t.cs.size(), [&](std::uint32_t i) { return t.cs[i].id_d; });
  return written;
}

// Gives CE and the index the same mark, once CS and CE are written. A number
// past the index's fields leaves both unmarked: kevo then searches the
// tables.
void mark_index(DbfWriter& index, std::array<DbfWriter, WRITTEN_TABLES>& writers) {
  unsigned char digests[8];
  dbf::encode_u32(digests, writers[TABLE_CS].digest());
  dbf::encode_u32(digests + 4, writers[TABLE_CE].digest());
  const auto mark = dbf_index_mark(writers[TABLE_CE].count(),
                                   dbf_digest(FNV_BASIS, std::string_view(reinterpret_cast<char*>(digests), 8)));
  writers[TABLE_CE].set_mark(mark);
  index.set_mark(mark);
}

}  // namespace

TableOutput::TableOutput(const std::optional<std::string>& base, Disk& disk) : disk_(disk) {
  const std::optional<std::string> complete = db_complete_base(base);
  tag_ = ".zul-" + std::to_string(static_cast<long>(getpid())) + ".tmp";
  auto add = [&](const char* default_name, const char* suffix) {
    // Absolute from the start: the directory the run began in is the one
    // the names are meant in.
    std::error_code ec;
    const std::string path = db_table_path(complete, default_name, suffix);
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    targets_.push_back(ec ? path : absolute.string());
    temporaries_.push_back(targets_.back() + tag_);
  };
  for (const TableSpec& entry : TABLES) add(entry.default_name, entry.suffix);
  add(RECORD_DEFAULT_NAME, RECORD_SUFFIX);
  add(INCLUDES_TABLE.default_name, INCLUDES_TABLE.suffix);
  add(INDEX_TABLE.default_name, INDEX_TABLE.suffix);
  folder_ = std::filesystem::path(targets_.front()).parent_path().string();
  if (folder_.empty()) folder_.push_back('.');
}

TableOutput::~TableOutput() {
  discard();
  unlock();
}

void TableOutput::discard() {
  if (record_ != nullptr) {
    std::fclose(record_);
    record_ = nullptr;
  }
  if (index_ != nullptr) {
    std::fclose(index_);
    index_ = nullptr;
  }
  if (!writers_) return;
  for (std::FILE*& stream : streams_) {
    if (stream != nullptr) std::fclose(stream);
    stream = nullptr;
  }
  writers_.reset();  // closes what is still open
  for (const std::string& path : temporaries_) disk_.remove(path);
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

std::string cause() { return std::strerror(errno); }

// Writes the pieces to a stream of create_stream and closes it (written,
// synced, closed); false, errno telling the first failure, when any failed.
bool write_and_close(std::FILE* file, const std::vector<std::string_view>& pieces) {
  bool written = true;
  for (const std::string_view piece : pieces) {
    written = std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    if (!written) break;
  }
  const int saved = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) errno = saved;
  return written && closed;
}

// Writes `bytes` to a new file through `disk`: written, synced and closed.
bool write_file(Disk& disk, const std::string& path, const std::string& bytes) {
  std::FILE* file = create_stream(disk, path);
  return file != nullptr && write_and_close(file, {bytes});
}

// Keeps `from` under the name `to` as well: a hard link, else a copy.
bool keep_copy(Disk& disk, const std::string& from, const std::string& to) {
  if (exists(to) && disk.remove(to) != 0) return false;
  if (disk.link(from, to) == 0) return true;
  std::FILE* source = std::fopen(from.c_str(), "rb");
  if (source == nullptr) return false;
  std::FILE* copy = create_stream(disk, to);
  bool copied = copy != nullptr;
  std::vector<char> buffer(1 << 16);
  while (copied) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), source);
    if (n == 0) {
      copied = std::ferror(source) == 0;
      break;
    }
    copied = std::fwrite(buffer.data(), 1, n, copy) == n;
  }
  const int saved = errno;
  std::fclose(source);
  if (copy != nullptr && std::fclose(copy) != 0) copied = false;
  if (!copied) {
    disk.remove(to);
    errno = saved;
  }
  return copied;
}

// The process id in a temporary file's name after `prefix` ("ZULCS.DBF"):
// "ZULCS.DBF.zul-1234.tmp" gives 1234; 0 for any other name.
long temporary_owner(const std::string& name, const std::string& prefix) {
  const std::string start = prefix + ".zul-";
  const std::string end = ".tmp";
  if (name.size() <= start.size() + end.size() || name.compare(0, start.size(), start) != 0 ||
      name.compare(name.size() - end.size(), end.size(), end) != 0) {
    return 0;
  }
  const std::string digits = name.substr(start.size(), name.size() - start.size() - end.size());
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stol(digits);
}

}  // namespace

bool TableOutput::sync_folder(std::string& error) {
  if (disk_.sync_folder(folder_) == 0) return true;
  error = "cannot sync the folder '" + folder_ + "': " + cause();
  return false;
}

bool TableOutput::recover(std::string& error, std::vector<std::string>& notes) {
  const std::string journal_path = journal();
  std::FILE* journal_file = std::fopen(journal_path.c_str(), "rb");
  if (journal_file == nullptr) {
    remove_backups();
    return true;
  }
  // An earlier run stopped while it replaced the database: its backups are
  // the database from before it, whole; a target marked new did not exist.
  std::string existed(targets_.size(), '?');
  const std::size_t n = std::fread(existed.data(), 1, existed.size(), journal_file);
  std::fclose(journal_file);
  existed.resize(n);
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    const char mark = i < existed.size() ? existed[i] : '?';
    if (exists(backup(i))) {
      if (disk_.rename(backup(i), targets_[i]) != 0) {
        error = "cannot put back '" + targets_[i] + "' that an earlier, stopped run replaced: " + cause();
        return false;
      }
    } else if (mark == '0' && exists(targets_[i]) && disk_.remove(targets_[i]) != 0) {
      error = "cannot remove '" + targets_[i] + "' that an earlier, stopped run wrote: " + cause();
      return false;
    }
  }
  // The journal goes only once the old database stands on the device.
  if (!sync_folder(error)) return false;
  if (disk_.remove(journal_path) != 0) {
    error = "cannot remove '" + journal_path + "': " + cause();
    return false;
  }
  notes.push_back("an earlier run was stopped while it replaced the database; the database from before it "
                  "was put back");
  remove_backups();
  return true;
}

void TableOutput::remove_leftovers() {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder_, ec);
  std::vector<std::string> prefixes;
  for (const std::string& target : targets_) prefixes.push_back(std::filesystem::path(target).filename().string());
  prefixes.push_back(std::filesystem::path(journal()).filename().string());
  const long self = static_cast<long>(getpid());
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const std::string& prefix : prefixes) {
      const long owner = temporary_owner(name, prefix);
      if (owner == 0 || owner == self) continue;
      // Only the files of a process that no longer exists: another run may
      // be writing its own beside ours.
      if (::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) disk_.remove(it->path().string());
      break;
    }
  }
}

void TableOutput::remove_backups() {
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (exists(backup(i))) disk_.remove(backup(i));
  }
}

bool TableOutput::lock(std::string& error) {
  if (lock_ >= 0) return true;
  const std::string path = lock_path();
  bool told = false;
  for (;;) {
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) {
      error = "cannot create the lock file '" + path + "': " + cause();
      return false;
    }
    int locked;
    while ((locked = ::flock(file, LOCK_EX | (told ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (locked != 0 && errno == EWOULDBLOCK && !told) {
      std::fprintf(stderr, "zul: another run is writing the database in '%s'; waiting for it to end\n",
                   folder_.c_str());
      told = true;
      while ((locked = ::flock(file, LOCK_EX)) != 0 && errno == EINTR) {
      }
    }
    if (locked != 0) {
      error = "cannot lock '" + path + "': " + cause();
      ::close(file);
      return false;
    }
    // The run that held the lock removes the file as it lets go: a lock
    // taken on a file no longer under that name guards nothing, and the
    // next file is tried.
    struct stat held {};
    struct stat named {};
    if (::fstat(file, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock_ = file;
      return true;
    }
    ::close(file);
  }
}

void TableOutput::unlock() {
  if (lock_ < 0) return;
  // Removed while still held, so that no run locks a file on its way out.
  ::unlink(lock_path().c_str());
  ::close(lock_);
  lock_ = -1;
}

bool TableOutput::prepare(std::string& error, std::vector<std::string>& notes) {
  discard();
  if (!lock(error)) return false;
  if (!recover(error, notes)) {
    error += "; the next run tries again";
    return false;
  }
  remove_leftovers();
  writers_ = std::make_unique<std::array<DbfWriter, WRITTEN_TABLES>>();
  for (std::size_t i = 0; i < WRITTEN_TABLES; ++i) {
    const std::string& temporary = temporaries_[file_of_table(i)];
    streams_[i] = create_stream(disk_, temporary);
    if (streams_[i] == nullptr) {
      error = "cannot create '" + temporary + "': " + cause();
      discard();
      return false;
    }
  }
  record_ = create_stream(disk_, temporaries_[RECORD_FILE]);
  if (record_ == nullptr) {
    error = "cannot create '" + temporaries_[RECORD_FILE] + "': " + cause();
    discard();
    return false;
  }
  index_ = create_stream(disk_, temporaries_[INDEX_FILE]);
  if (index_ == nullptr) {
    error = "cannot create '" + temporaries_[INDEX_FILE] + "': " + cause();
    discard();
    return false;
  }
  return true;
}

bool TableOutput::write_record(const RecordBytes& record, std::string& error) {
  const bool written = record.each(
      [&](std::string_view piece) { return std::fwrite(piece.data(), 1, piece.size(), record_) == piece.size(); });
  if (written) return true;
  error = "cannot write '" + temporaries_[RECORD_FILE] + "': " + cause();
  return false;
}

bool TableOutput::close_record(std::string& error) {
  if (std::fclose(std::exchange(record_, nullptr)) == 0) return true;
  error = "cannot write '" + temporaries_[RECORD_FILE] + "': " + cause();
  return false;
}

bool TableOutput::commit(const Tables& t, const RecordBytes& record, std::string& error, unsigned threads) {
  if (!writers_ || record_ == nullptr || index_ == nullptr) {
    error = "the tables were not prepared";
    return false;
  }
  std::array<DbfWriter, WRITTEN_TABLES>& w = *writers_;
  // Only now is the schema known: the specified one, or the wide one when
  // the tables need it.
  const bool wide = !t.wide_because.empty();
  for (std::size_t i = 0; i < WRITTEN_TABLES; ++i) {
    std::FILE* stream = std::exchange(streams_[i], nullptr);
    const TableSpec& table = table_spec(static_cast<TableId>(i));
    if (!w[i].open(stream, temporaries_[file_of_table(i)], wide ? *table.wide_schema : *table.schema)) {
      error = w[i].error();
      discard();
      return false;
    }
  }
  DbfWriter index;
  if (!index.open(std::exchange(index_, nullptr), temporaries_[INDEX_FILE], SCHEMA_CR)) {
    error = index.error();
    discard();
    return false;
  }
  w[TABLE_CS].digest_records();
  w[TABLE_CE].digest_records();
  // The files are written side by side, each by one task (the record, CE,
  // the symbol index and CS are the long ones); a value that does not fit
  // is told for the first table at fault in table order.
  std::array<const char*, WRITTEN_TABLES> misfits{};
  std::array<bool, WRITTEN_TABLES> rows_written{};
  bool index_written = false;
  bool index_fits = false;
  bool record_written = false;
  bool in_name_order = false;
  std::string record_error;
  auto rows = [&](const auto& table_rows) {
    using Row = typename std::decay_t<decltype(table_rows)>::value_type;
    return [&, of = &table_rows] { rows_written[Row::TABLE] = write_rows(w, *of, wide, misfits[Row::TABLE]); };
  };
  run_tasks({[&] { record_written = write_record(record, record_error); }, rows(t.ce),
             [&] { index_written = write_index(index, t, index_fits); },
             [&] {
               rows(t.cs)();
               in_name_order = names_in_order(t.cs);
             },
             [&] {
               rows(t.cd)();
               rows(t.cf)();
               rows(t.cn)();
               rows(t.ci)();
             }},
            threads);
  bool written = std::all_of(rows_written.begin(), rows_written.end(), [](bool b) { return b; }) && index_written;
  const char* misfit = nullptr;
  for (const char* table : misfits) {
    if (misfit == nullptr) misfit = table;
  }
  if (in_name_order) w[TABLE_CS].mark_name_order();
  if (index_fits) mark_index(index, w);
  // Every table of this commit carries one stamp, so that a reader that
  // opened some tables before the commit and some after can tell.
  std::vector<std::uint64_t> hashes;
  for (const DbfWriter& writer : w) hashes.push_back(writer.content_hash());
  const std::uint64_t stamp = dbf_commit_stamp(hashes);
  for (DbfWriter& writer : w) writer.set_commit_stamp(stamp);
  index.set_commit_stamp(stamp);
  // Closing a file writes what is buffered, syncs it and closes it; the
  // syncs wait on the device, not on a core, and are made side by side.
  std::array<bool, WRITTEN_TABLES> closed{};
  bool index_closed = false;
  bool record_closed = record_written;
  std::vector<std::function<void()>> closes;
  for (std::size_t i = 0; i < WRITTEN_TABLES; ++i) closes.emplace_back([&, i] { closed[i] = w[i].close(); });
  closes.emplace_back([&] { index_closed = index.close(); });
  if (record_written) {
    closes.emplace_back([&] { record_closed = close_record(record_error); });
  } else {
    std::fclose(std::exchange(record_, nullptr));
  }
  run_tasks(closes, threads > 1 ? static_cast<unsigned>(closes.size()) : 1);
  for (std::size_t i = 0; i < WRITTEN_TABLES; ++i) {
    if (!closed[i] && error.empty()) error = w[i].error();
  }
  if (!index_closed && error.empty()) error = index.error();
  if (!record_written || !record_closed) {
    error = record_error;
    written = false;
  }
  if (misfit != nullptr) error = std::string("a value does not fit its field in table ") + misfit;
  if (misfit != nullptr || !error.empty() || !written) {
    if (error.empty()) error = "cannot write the tables";
    discard();
    unlock();
    return false;
  }
  const bool installed = install(error);
  discard();
  unlock();
  return installed;
}

bool TableOutput::keep_backups(std::string& existed, std::string& error) {
  existed.assign(targets_.size(), '0');
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (!regular_file(targets_[i])) continue;
    if (!keep_copy(disk_, targets_[i], backup(i))) {
      error = "cannot keep a copy of '" + targets_[i] + "' while it is replaced: " + cause();
      remove_backups();
      return false;
    }
    existed[i] = '1';
  }
  return true;
}

bool TableOutput::write_journal(const std::string& existed, std::string& error) {
  // Written whole under a temporary name, then renamed: a journal is either
  // there with every mark or not there at all. The folder's sync puts the
  // backups and the journal on the device before any target is replaced.
  const std::string journal_path = journal();
  const std::string journal_temporary = journal_path + tag_;
  if (!write_file(disk_, journal_temporary, existed)) {
    error = "cannot write '" + journal_temporary + "': " + cause();
    disk_.remove(journal_temporary);
    return false;
  }
  if (disk_.rename(journal_temporary, journal_path) != 0) {
    error = "cannot rename '" + journal_temporary + "' to '" + journal_path + "': " + cause();
    disk_.remove(journal_temporary);
    return false;
  }
  if (!sync_folder(error)) {
    // Nothing is replaced yet: a journal left behind only puts back what
    // is there.
    if (disk_.remove(journal_path) == 0) remove_backups();
    return false;
  }
  return true;
}

bool TableOutput::roll_back(const std::string& existed, std::size_t replaced, std::string& error) {
  bool restored = true;
  for (std::size_t j = 0; j < replaced && restored; ++j) {
    restored = existed[j] == '1' ? disk_.rename(backup(j), targets_[j]) == 0 : disk_.remove(targets_[j]) == 0;
  }
  std::string ignored;
  if (restored && sync_folder(ignored) && disk_.remove(journal()) == 0) {
    remove_backups();
    error += "; the database was left as it was";
    return true;
  }
  // The journal stays: the next run finishes putting the old database back.
  error += "; the next run puts the old database back";
  return false;
}

bool TableOutput::install(std::string& error) {
  std::string existed;
  if (!keep_backups(existed, error)) return false;
  if (!write_journal(existed, error)) return false;
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (disk_.rename(temporaries_[i], targets_[i]) == 0) continue;
    error = "cannot rename '" + temporaries_[i] + "' to '" + targets_[i] + "': " + cause();
    roll_back(existed, i, error);
    return false;
  }
  // The renames reach the device before the journal goes: once it is gone,
  // nothing puts the old database back.
  if (!sync_folder(error)) {
    roll_back(existed, targets_.size(), error);
    return false;
  }
  if (disk_.remove(journal()) != 0) {
    error = "cannot remove '" + journal() + "': " + cause();
    roll_back(existed, targets_.size(), error);
    return false;
  }
  remove_backups();
  return true;
}

}  // namespace kevo::zul
