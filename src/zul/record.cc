#include "zul/record.h"

#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <iterator>

namespace kevo::zul {
namespace {

// The first bytes of every record file.
constexpr std::string_view MAGIC = "zul unit record\n";

// Numbers are written as unsigned LEB128 (7 bits a byte, low bits first),
// signed ones zigzag-mapped first; texts as their length and bytes.
void put(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void put_signed(std::string& out, std::int64_t value) {
  put(out, (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

void put_text(std::string& out, std::string_view text) {
  put(out, text.size());
  out.append(text);
}

void put_pool(std::string& out, const StringPool& pool) {
  put(out, pool.size());
  for (const std::string& text : pool.texts()) put_text(out, text);
}

// Reads what put wrote; every read fails once the bytes run out or hold
// something malformed, and stays failed.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t number() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= bytes_.size()) return fail();
      const auto byte = static_cast<unsigned char>(bytes_[pos_++]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return fail();
  }
  std::int64_t signed_number() {
    const std::uint64_t raw = number();
    return static_cast<std::int64_t>(raw >> 1) ^ -static_cast<std::int64_t>(raw & 1);
  }
  // A number that must not exceed `limit`.
  std::uint32_t at_most(std::uint64_t limit) {
    const std::uint64_t value = number();
    if (value > limit) return static_cast<std::uint32_t>(fail());
    return static_cast<std::uint32_t>(value);
  }
  std::string_view text() {
    const std::uint64_t size = number();
    if (!ok_ || size > bytes_.size() - pos_) {
      fail();
      return {};
    }
    const std::string_view text = bytes_.substr(pos_, size);
    pos_ += size;
    return text;
  }
  // A count of items each at least `item_bytes` long, checked against what is left.
  std::size_t count(std::size_t item_bytes = 1) {
    const std::uint64_t n = number();
    if (n > (bytes_.size() - pos_) / item_bytes) return fail();
    return static_cast<std::size_t>(n);
  }
  bool pool(StringPool& pool) {
    const std::size_t n = count();
    for (std::size_t i = 0; i < n && ok_; ++i) {
      // Each text once: a repeated one would renumber the ids after it.
      if (pool.add(std::string(text())) != i + 1) fail();
    }
    return ok_;
  }

  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == bytes_.size(); }
  std::uint64_t fail() {
    ok_ = false;
    pos_ = bytes_.size();
    return 0;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// FNV-1a, 64 bits: enough to tell a damaged record from a whole one.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

void put_fixed64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t fixed64(std::string_view bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

void put_error(std::string& out, const UnitError& error) {
  put_text(out, error.file);
  put(out, error.line);
  put(out, error.column);
  put_text(out, error.text);
  put_text(out, error.missing_header);
}

void read_error(Reader& in, UnitError& error) {
  error.file = in.text();
  error.line = in.at_most(0xFFFFFFFFu);
  error.column = in.at_most(0xFFFFFFFFu);
  error.text = in.text();
  error.missing_header = in.text();
}

}  // namespace

FileStamp stamp_of(const std::string& path) {
  struct stat info {};
  FileStamp stamp;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return stamp;
  stamp.size = static_cast<std::int64_t>(info.st_size);
  stamp.mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return stamp;
}

std::string encode_unit(const UnitResult& unit) {
  std::string out;
  put_text(out, unit.main_file);
  put(out, unit.had_errors ? 1 : 0);
  put_pool(out, unit.files);
  put_pool(out, unit.usrs);
  put_pool(out, unit.names);
  put(out, unit.decls.size());
  for (const RawDecl& d : unit.decls) {
    put(out, d.usr);
    put(out, d.name);
    put(out, d.parent_usr);
    put(out, d.file);
    put(out, d.line);
    put(out, d.column);
    put(out, d.first_line);
    put(out, d.last_line);
    put(out, (static_cast<unsigned>(d.kind) << 1) | (d.definition ? 1u : 0u));
  }
  put(out, unit.refs.size());
  // References come in the order of the text: lines as the difference from
  // the one before keep most of them to one byte.
  std::uint32_t line = 0;
  for (const RawRef& r : unit.refs) {
    put(out, r.usr);
    put(out, r.file);
    put_signed(out, static_cast<std::int64_t>(r.line) - line);
    line = r.line;
    put(out, r.column);
    put(out, r.params);
    put(out, static_cast<unsigned>(r.access));
  }
  return out;
}

bool decode_unit(std::string_view bytes, UnitResult& unit) {
  unit = UnitResult{};
  Reader in(bytes);
  unit.main_file = in.text();
  unit.had_errors = in.at_most(1) != 0;
  if (!in.pool(unit.files) || !in.pool(unit.usrs) || !in.pool(unit.names)) return false;
  const std::uint32_t files = unit.files.size();
  const std::uint32_t usrs = unit.usrs.size();
  const std::uint32_t names = unit.names.size();
  unit.decls.resize(in.count(9));
  for (RawDecl& d : unit.decls) {
    d.usr = in.at_most(usrs);
    d.name = in.at_most(names);
    d.parent_usr = in.at_most(usrs);
    d.file = in.at_most(files);
    d.line = in.at_most(0xFFFFFFFFu);
    d.column = in.at_most(0xFFFFFFFFu);
    d.first_line = in.at_most(0xFFFFFFFFu);
    d.last_line = in.at_most(0xFFFFFFFFu);
    const std::uint32_t kind = in.at_most((static_cast<unsigned>(Kind::Other) << 1) | 1u);
    d.kind = static_cast<Kind>(kind >> 1);
    d.definition = (kind & 1) != 0;
    if (d.usr == 0 || d.name == 0) in.fail();
  }
  unit.refs.resize(in.count(6));
  std::int64_t line = 0;
  for (RawRef& r : unit.refs) {
    r.usr = in.at_most(usrs);
    r.file = in.at_most(files);
    line += in.signed_number();
    if (line < 0 || line > 0xFFFFFFFFll) in.fail();
    r.line = static_cast<std::uint32_t>(line);
    r.column = in.at_most(0xFFFFFFFFu);
    r.params = in.at_most(0xFFFFFFFFu);
    r.access = static_cast<Access>(in.at_most(ACCESS_EXPANSION));
    if (r.usr == 0) in.fail();
  }
  return in.ok() && in.at_end();
}

void write_record(const Record& record, std::string& out) {
  out.clear();
  out.append(MAGIC);
  put(out, RECORD_VERSION);
  put_text(out, record.context);
  put(out, record.units.size());
  for (const UnitRecord& unit : record.units) {
    put_text(out, unit.main_file);
    put(out, unit.args.size());
    for (const std::string& arg : unit.args) put_text(out, arg);
    put(out, unit.files.size());
    for (const auto& [path, stamp] : unit.files) {
      put_text(out, path);
      put_signed(out, stamp.size);
      put_signed(out, stamp.mtime_ns);
    }
    put(out, unit.error ? 1 : 0);
    if (unit.error) put_error(out, *unit.error);
    put_text(out, unit.result);
  }
  put_fixed64(out, checksum(out));
}

bool read_record(std::string_view bytes, Record& record, std::string& why) {
  record = Record{};
  if (bytes.substr(0, MAGIC.size()) != MAGIC) {
    why = bytes.size() < MAGIC.size() && MAGIC.substr(0, bytes.size()) == bytes ? "truncated" : "not a record of zul";
    return false;
  }
  Reader header(bytes.substr(MAGIC.size()));
  const std::uint64_t version = header.number();
  if (header.ok() && version != RECORD_VERSION) {
    why = "of version " + std::to_string(version) + ", this zul reads version " + std::to_string(RECORD_VERSION);
    return false;
  }
  if (bytes.size() < MAGIC.size() + 8 + 1 || checksum(bytes.substr(0, bytes.size() - 8)) != fixed64(bytes.substr(bytes.size() - 8))) {
    why = "damaged or truncated";
    return false;
  }
  Reader in(bytes.substr(MAGIC.size(), bytes.size() - MAGIC.size() - 8));
  in.number();  // the version, checked above
  record.context = in.text();
  record.units.resize(in.count(4));
  for (UnitRecord& unit : record.units) {
    unit.main_file = in.text();
    unit.args.resize(in.count());
    for (std::string& arg : unit.args) arg = in.text();
    unit.files.resize(in.count(3));
    for (auto& [path, stamp] : unit.files) {
      path = in.text();
      stamp.size = in.signed_number();
      stamp.mtime_ns = in.signed_number();
    }
    if (in.at_most(1) != 0) {
      unit.error.emplace();
      unit.error->unit = unit.main_file;
      read_error(in, *unit.error);
    }
    unit.result = in.text();
  }
  if (!in.ok() || !in.at_end()) {
    why = "damaged (its contents do not hold together)";
    record = Record{};
    return false;
  }
  return true;
}

std::int64_t stamp_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

UnitRecord record_unit(const CompileJob& job, const UnitResult& unit, const UnitError* error, std::int64_t started) {
  UnitRecord record;
  record.main_file = job.file;
  record.args = job.args;
  auto add = [&](const std::string& path) {
    FileStamp stamp = stamp_of(path);
    if (stamp.mtime_ns >= started) stamp = FileStamp{};
    record.files.emplace_back(path, stamp);
  };
  add(job.file);
  for (const std::string& path : unit.files.texts()) {
    if (path != job.file) add(path);
  }
  if (error != nullptr) record.error = *error;
  record.result = encode_unit(unit);
  return record;
}

std::uint32_t reuse_units(Record& last, const std::vector<CompileJob>& jobs, std::vector<UnitRecord>& units,
                          std::vector<bool>& have) {
  std::unordered_map<std::string, UnitRecord*> by_file;
  for (UnitRecord& unit : last.units) by_file[unit.main_file] = &unit;
  std::unordered_map<std::string, bool> unchanged;  // path -> its stamp is the recorded one
  auto same = [&](const std::string& path, const FileStamp& stamp) {
    const auto [it, added] = unchanged.try_emplace(path, false);
    if (added) it->second = stamp.size >= 0 && stamp_of(path) == stamp;
    return it->second;
  };
  std::uint32_t reused = 0;
  UnitResult check;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const auto found = by_file.find(jobs[j].file);
    if (found == by_file.end() || found->second == nullptr) continue;
    UnitRecord& unit = *found->second;
    found->second = nullptr;  // one job each
    if (unit.args != jobs[j].args || unit.files.empty() || unit.files.front().first != jobs[j].file) continue;
    bool fresh = true;
    for (const auto& [path, stamp] : unit.files) {
      if (!same(path, stamp)) {
        fresh = false;
        break;
      }
    }
    if (!fresh || !decode_unit(unit.result, check) || check.main_file != jobs[j].file) continue;
    units[j] = std::move(unit);
    have[j] = true;
    ++reused;
  }
  return reused;
}

std::optional<Record> load_record(const std::string& path, std::string& why) {
  why.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) why = "cannot be read";
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    why = "cannot be read";
    return std::nullopt;
  }
  Record record;
  if (!read_record(bytes, record, why)) return std::nullopt;
  return record;
}

}  // namespace kevo::zul
