#include "zul/record.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

namespace kevo::zul {
namespace {

constexpr std::string_view MAGIC = RECORD_MAGIC;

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
  // A number written as the difference from `base`, which it then becomes;
  // it must lie in 0..limit.
  std::uint32_t from(std::int64_t& base, std::uint32_t limit) { return moved(base, signed_number(), limit); }
  // The same for a difference written as base minus the number.
  std::uint32_t from_negated(std::int64_t& base, std::uint32_t limit) {
    const std::int64_t difference = signed_number();
    return moved(base, difference == INT64_MIN ? INT64_MAX : -difference, limit);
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
      if (pool.add(text()) != i + 1) fail();
    }
    return ok_;
  }

  bool ok() const { return ok_; }
  std::uint32_t moved(std::int64_t& base, std::int64_t difference, std::uint32_t limit) {
    // Both within 2^32 of zero: the sum cannot overflow.
    if (difference < -(std::int64_t{1} << 33) || difference > (std::int64_t{1} << 33)) {
      return static_cast<std::uint32_t>(fail());
    }
    base += difference;
    if (base < 0 || base > static_cast<std::int64_t>(limit)) return static_cast<std::uint32_t>(fail());
    return static_cast<std::uint32_t>(base);
  }
  bool at_end() const { return pos_ == bytes_.size(); }
  std::size_t position() const { return pos_; }
  std::size_t left() const { return bytes_.size() - pos_; }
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

// A 64-bit checksum, eight bytes a step (a multiply-and-rotate hash in the
// manner of FNV), the length mixed in last: enough to tell a damaged record
// from a whole one. It is taken piece by piece as the record is made; the
// words are those of the whole, wherever the pieces end.
class Checksum {
 public:
  void add(std::string_view bytes) {
    std::size_t i = 0;
    while (pending_size_ > 0 && pending_size_ < 8 && i < bytes.size()) pending_[pending_size_++] = bytes[i++];
    if (pending_size_ == 8) {
      word(pending_);
      pending_size_ = 0;
    }
    for (; i + 8 <= bytes.size(); i += 8) word(bytes.data() + i);
    for (; i < bytes.size(); ++i) pending_[pending_size_++] = bytes[i];
  }
  std::uint64_t value(std::size_t total_size) const {
    std::uint64_t hash = hash_;
    for (std::size_t i = 0; i < pending_size_; ++i) hash = (hash ^ static_cast<unsigned char>(pending_[i])) * PRIME;
    hash = (hash ^ total_size) * PRIME;
    return hash ^ (hash >> 32);
  }

 private:
  static constexpr std::uint64_t PRIME = 0x100000001b3ull;
  void word(const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    hash_ = (hash_ ^ w) * PRIME;
    hash_ ^= hash_ >> 29;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
  char pending_[8] = {};
  std::size_t pending_size_ = 0;
};

std::uint64_t checksum(std::string_view bytes) {
  Checksum sum;
  sum.add(bytes);
  return sum.value(bytes.size());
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

namespace {

// The record's bytes as they are made, in chunks of about a megabyte: each
// full chunk goes to the spill file (or stays in memory) and into the
// checksum.
class RecordWriter {
 public:
  RecordWriter(RecordBytes& out, SpillFile* spill) : out_(out), spill_(spill) {
    out_ = RecordBytes{};
    out_.spill = spill;
  }
  std::string& bytes() { return chunk_; }
  // Called between whole parts: hands the chunk on once it is large enough.
  void part_done() {
    if (chunk_.size() >= CHUNK) flush();
  }
  // Bytes of the last record's file, as they are, a chunk at a time; false
  // (errno set) when they cannot be read.
  bool copy(std::shared_ptr<const SpillFile> last, std::uint64_t offset, std::uint64_t size) {
    flush();
    out_.last = std::move(last);
    std::string read_back;
    for (std::uint64_t at = 0; at < size; at += CHUNK) {
      const SpillFile::Span span{offset + at, std::min<std::uint64_t>(CHUNK, size - at)};
      if (!out_.last->read(span, read_back)) return false;
      sum_.add(read_back);
      size_ += read_back.size();
      out_.pieces.push_back({std::string_view(), span, true});
    }
    return true;
  }
  // The last chunk and the checksum.
  void finish() {
    flush();
    std::string& sum = out_.owned.emplace_back();
    put_fixed64(sum, sum_.value(size_));
    out_.pieces.push_back({std::string_view(sum), std::nullopt, false});
  }

 private:
  static constexpr std::size_t CHUNK = std::size_t{1} << 20;
  void flush() {
    if (chunk_.empty()) return;
    sum_.add(chunk_);
    size_ += chunk_.size();
    std::optional<SpillFile::Span> spilled = spill_ != nullptr ? spill_->keep(chunk_) : std::nullopt;
    if (spilled) {
      out_.pieces.push_back({std::string_view(), spilled, false});
      chunk_.clear();
    } else {
      out_.pieces.push_back({std::string_view(out_.owned.emplace_back(std::move(chunk_))), std::nullopt, false});
      chunk_ = std::string();
    }
  }
  RecordBytes& out_;
  SpillFile* spill_;
  std::string chunk_;
  Checksum sum_;
  std::size_t size_ = 0;
};

// A run's items: their count and their file (one for all: a run never
// spans two files), then each item, its numbers mostly as the difference
// from the item before, which keeps most of them to one byte.
void put_run(std::string& out, const RawDecl* begin, const RawDecl* end) {
  put(out, static_cast<std::uint64_t>(end - begin));
  put(out, begin->file);
  std::int64_t usr = 0, name = 0, line = 0;
  for (const RawDecl* d = begin; d != end; ++d) {
    put_signed(out, d->usr - usr);
    put_signed(out, d->name - name);
    put(out, d->parent_usr);
    put(out, d->tag_usr);
    put_signed(out, d->line - line);
    put(out, d->column);
    put_signed(out, static_cast<std::int64_t>(d->line) - d->first_line);
    put_signed(out, static_cast<std::int64_t>(d->last_line) - d->line);
    put(out, (static_cast<unsigned>(d->kind) << 1) | (d->definition ? 1u : 0u));
    usr = d->usr;
    name = d->name;
    line = d->line;
  }
}

void put_run(std::string& out, const RawRef* begin, const RawRef* end) {
  put(out, static_cast<std::uint64_t>(end - begin));
  put(out, begin->file);
  std::int64_t usr = 0, line = 0;
  for (const RawRef* r = begin; r != end; ++r) {
    put_signed(out, r->usr - usr);
    put_signed(out, r->line - line);
    put(out, r->column);
    put(out, r->params);
    put(out, static_cast<unsigned>(r->access));
    usr = r->usr;
    line = r->line;
  }
}

void put_run(std::string& out, const RawInclude* begin, const RawInclude* end) {
  put(out, static_cast<std::uint64_t>(end - begin));
  put(out, begin->file);
  for (const RawInclude* i = begin; i != end; ++i) {
    put(out, i->line);
    put(out, i->included);
  }
}

// Reads a run put_run wrote, its ids checked against the pools' sizes.
struct Limits {
  std::uint32_t files, usrs, names;
};

void read_run(Reader& in, const Limits& limits, std::vector<RawDecl>& decls) {
  decls.resize(in.count(9));
  const std::uint32_t file = in.at_most(limits.files);
  if (decls.empty()) in.fail();
  std::int64_t usr = 0, name = 0, decl_line = 0;
  for (RawDecl& d : decls) {
    d.file = file;
    d.usr = in.from(usr, limits.usrs);
    d.name = in.from(name, limits.names);
    d.parent_usr = in.at_most(limits.usrs);
    d.tag_usr = in.at_most(limits.usrs);
    d.line = in.from(decl_line, 0xFFFFFFFFu);
    d.column = in.at_most(0xFFFFFFFFu);
    std::int64_t line = d.line;
    d.first_line = in.from_negated(line, 0xFFFFFFFFu);
    line = d.line;
    d.last_line = in.from(line, 0xFFFFFFFFu);
    const std::uint32_t kind = in.at_most((static_cast<unsigned>(Kind::Other) << 1) | 1u);
    d.kind = static_cast<Kind>(kind >> 1);
    d.definition = (kind & 1) != 0;
    if (d.usr == 0 || d.name == 0) in.fail();
  }
}

void read_run(Reader& in, const Limits& limits, std::vector<RawRef>& refs) {
  refs.resize(in.count(5));
  const std::uint32_t file = in.at_most(limits.files);
  if (refs.empty()) in.fail();
  std::int64_t usr = 0, line = 0;
  for (RawRef& r : refs) {
    r.file = file;
    r.usr = in.from(usr, limits.usrs);
    r.line = in.from(line, 0xFFFFFFFFu);
    r.column = in.at_most(0xFFFFFFFFu);
    r.params = in.at_most(0xFFFFFFFFu);
    r.access = static_cast<Access>(in.at_most(ACCESS_LAST));
    if (r.usr == 0) in.fail();
  }
}

void read_run(Reader& in, const Limits& limits, std::vector<RawInclude>& includes) {
  includes.resize(in.count(2));
  const std::uint32_t file = in.at_most(limits.files);
  if (includes.empty() || file == 0) in.fail();
  for (RawInclude& i : includes) {
    i.file = file;
    i.line = in.at_most(0xFFFFFFFFu);
    i.included = in.at_most(limits.files);
    if (i.included == 0) in.fail();
  }
}

template <typename Item>
void put_runs(RecordWriter& out, const RunStore<Item>& store) {
  put(out.bytes(), store.runs());
  for (std::uint32_t run = 0; run < store.runs(); ++run) {
    put_run(out.bytes(), store.begin(run), store.end(run));
    out.part_done();
  }
}

// The runs in the order they were written: each distinct (a repeated one
// would renumber the runs after it).
template <typename Item>
void read_runs(Reader& in, const Limits& limits, RunStore<Item>& store) {
  const std::size_t n = in.count(3);
  std::vector<Item> items;
  for (std::size_t run = 0; run < n && in.ok(); ++run) {
    read_run(in, limits, items);
    if (in.ok() && store.add(items.data(), items.size()) != run) in.fail();
  }
}

// A list of ids: its length, then each id as the difference from the one
// before (signed, times 2), plus 1 when the ids that follow it count up by
// one, and then how many do: the lists of units that read the same headers
// hold long stretches of runs met one after the other.
void put_list(std::string& out, const std::vector<std::uint32_t>& ids) {
  put(out, ids.size());
  std::int64_t last = 0;
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    const std::int64_t difference = static_cast<std::int64_t>(ids[i]) - last;
    const std::uint64_t zigzag = (static_cast<std::uint64_t>(difference) << 1) ^ static_cast<std::uint64_t>(difference >> 63);
    put(out, (zigzag << 1) | (j > i ? 1 : 0));
    if (j > i) put(out, j - i);
    last = ids[j];
    i = j + 1;
  }
}

// Reads a list put_list wrote, each id at least `first` and below `end`.
// `budget` is what the lists of the record may still hold in all: stretches
// make a list longer than its bytes, but a record of S bytes never needs
// more than about 64 S ids (a whole tree's units reading its headers alike
// need far fewer), so that no damaged record, however made, asks for more
// memory than that.
void read_list(Reader& in, std::uint32_t first, std::uint64_t end, std::uint64_t& budget,
               std::vector<std::uint32_t>& ids) {
  const std::uint64_t n = in.number();
  if (!in.ok() || n > budget) {
    in.fail();
    ids.clear();
    return;
  }
  budget -= n;
  ids.resize(static_cast<std::size_t>(n));
  std::int64_t at = 0;
  for (std::size_t k = 0; k < ids.size() && in.ok();) {
    const std::uint64_t word = in.number();
    const std::uint64_t zigzag = word >> 1;
    const std::int64_t difference = static_cast<std::int64_t>(zigzag >> 1) ^ -static_cast<std::int64_t>(zigzag & 1);
    std::uint32_t id = in.moved(at, difference, 0xFFFFFFFFu);
    if (id < first || id >= end) in.fail();
    ids[k++] = id;
    if ((word & 1) == 0) continue;
    const std::uint64_t more = in.number();
    if (more == 0 || more > ids.size() - k || id + more >= end) {
      in.fail();
      break;
    }
    for (std::uint64_t m = 0; m < more; ++m) ids[k++] = ++id;
    at = id;
  }
  if (!in.ok()) ids.clear();
}

struct StampKey {
  std::string_view path;
  FileStamp stamp;
  bool operator==(const StampKey&) const = default;
};

struct StampHash {
  std::size_t operator()(const StampKey& key) const {
    return std::hash<std::string_view>()(key.path) ^
           (static_cast<std::size_t>(key.stamp.mtime_ns) * 0x9E3779B97F4A7C15ull) ^ static_cast<std::size_t>(key.stamp.size);
  }
};

// The identity of an open file: where it lies, its length and last write.
void identify(int fd, StoreBytes& file) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  file.device = static_cast<std::uint64_t>(info.st_dev);
  file.inode = static_cast<std::uint64_t>(info.st_ino);
  file.file_size = static_cast<std::uint64_t>(info.st_size);
  file.mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The record file `store` was read from, open to be read, while it is still
// that file; null otherwise.
std::shared_ptr<const SpillFile> open_store(const StoreBytes& store) {
  if (store.path.empty() || store.size == 0) return nullptr;
  const int fd = ::open(store.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto file = std::make_shared<SpillFile>();
  file->read_from(fd);
  StoreBytes now;
  identify(fd, now);
  if (now.device != store.device || now.inode != store.inode || now.file_size != store.file_size ||
      now.mtime_ns != store.mtime_ns || store.offset + store.size > now.file_size) {
    return nullptr;
  }
  return file;
}

}  // namespace

bool write_record(const std::string& context, const Collection& c, const std::vector<UnitRecord>& units,
                  RecordBytes& out, SpillFile* spill, const StoreBytes* same_store) {
  RecordWriter writer(out, spill);
  std::string& bytes = writer.bytes();
  bytes.append(MAGIC);
  put(bytes, RECORD_VERSION);
  put_text(bytes, context);
  std::shared_ptr<const SpillFile> last = same_store != nullptr ? open_store(*same_store) : nullptr;
  if (last != nullptr) {
    if (!writer.copy(std::move(last), same_store->offset, same_store->size)) return false;
  } else {
    put_pool(bytes, c.files);
    put_pool(bytes, c.usrs);
    put_pool(bytes, c.names);
    writer.part_done();
    put_runs(writer, c.decls);
    put_runs(writer, c.refs);
    put_runs(writer, c.include_runs);
  }
  // The units' arguments and files with their stamps, each once.
  StringPool args;
  std::vector<std::vector<std::uint32_t>> arg_ids(units.size()), file_ids(units.size());
  std::unordered_map<StampKey, std::uint32_t, StampHash> stamp_ids;
  std::vector<const std::pair<std::string, FileStamp>*> stamps;
  for (std::size_t u = 0; u < units.size(); ++u) {
    for (const std::string& arg : units[u].args) arg_ids[u].push_back(args.add(arg));
    for (const auto& file : units[u].files) {
      const auto [it, added] =
          stamp_ids.try_emplace(StampKey{file.first, file.second}, static_cast<std::uint32_t>(stamps.size() + 1));
      if (added) stamps.push_back(&file);
      file_ids[u].push_back(it->second);
    }
  }
  put_pool(bytes, args);
  put(bytes, stamps.size());
  for (const auto* file : stamps) {
    put_text(bytes, file->first);
    put_signed(bytes, file->second.size);
    put_signed(bytes, file->second.mtime_ns);
    writer.part_done();
  }
  put(bytes, units.size());
  std::size_t next_tu = 0;
  for (std::size_t u = 0; u < units.size(); ++u) {
    const UnitRecord& unit = units[u];
    put_text(bytes, unit.main_file);
    put_list(bytes, arg_ids[u]);
    put_list(bytes, file_ids[u]);
    put(bytes, unit.left_to_includer ? 2 : unit.error ? 1 : 0);
    if (unit.error) put_error(bytes, *unit.error);
    if (unit.left_to_includer) {
      put_text(bytes, unit.error->included_by);
    } else {
      if (next_tu == c.tus.size()) {
        errno = 0;
        return false;
      }
      const TuData& tu = c.tus[next_tu++];
      put(bytes, tu.main_file);
      put(bytes, tu.had_errors ? 1 : 0);
      put_list(bytes, tu.files);
      put_list(bytes, tu.decl_runs);
      put_list(bytes, tu.ref_runs);
      put_list(bytes, tu.include_runs);
    }
    writer.part_done();
  }
  if (next_tu != c.tus.size()) {
    errno = 0;
    return false;
  }
  writer.finish();
  return true;
}

bool write_record(const std::string& context, const Collection& collection, const std::vector<UnitRecord>& units,
                  std::string& out) {
  RecordBytes bytes;
  const bool written = write_record(context, collection, units, bytes);
  out = written ? bytes.joined() : std::string();
  return written;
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
  Collection& store = record.store;
  const std::size_t store_start = in.position();
  in.pool(store.files);
  in.pool(store.usrs);
  in.pool(store.names);
  const Limits limits{store.files.size(), store.usrs.size(), store.names.size()};
  read_runs(in, limits, store.decls);
  read_runs(in, limits, store.refs);
  read_runs(in, limits, store.include_runs);
  record.store_bytes.offset = MAGIC.size() + store_start;
  record.store_bytes.size = in.position() - store_start;
  StringPool args;
  in.pool(args);
  std::vector<std::pair<std::string_view, FileStamp>> stamps(in.count(3));
  for (auto& [path, stamp] : stamps) {
    path = in.text();
    stamp.size = in.signed_number();
    stamp.mtime_ns = in.signed_number();
  }
  record.units.resize(in.count(4));
  std::vector<std::uint32_t> ids;
  std::uint64_t budget = 64 * std::uint64_t{bytes.size()} + (std::uint64_t{1} << 20);
  for (UnitRecord& unit : record.units) {
    if (!in.ok()) break;
    unit.main_file = in.text();
    read_list(in, 1, std::uint64_t{args.size()} + 1, budget, ids);
    for (const std::uint32_t id : ids) unit.args.push_back(in.ok() ? args.at(id) : std::string());
    read_list(in, 1, stamps.size() + 1, budget, ids);
    for (const std::uint32_t id : ids) {
      if (!in.ok()) break;
      unit.files.emplace_back(stamps[id - 1].first, stamps[id - 1].second);
    }
    const std::uint32_t error = in.at_most(2);
    if (error != 0) {
      unit.error.emplace();
      unit.error->unit = unit.main_file;
      read_error(in, *unit.error);
    }
    if (error == 2) {
      unit.left_to_includer = true;
      unit.error->included_by = in.text();
      continue;
    }
    TuData& tu = unit.result;
    tu.main_file = in.at_most(limits.files);
    tu.had_errors = in.at_most(1) != 0;
    if (tu.main_file == 0) in.fail();
    read_list(in, 1, std::uint64_t{limits.files} + 1, budget, tu.files);
    read_list(in, 0, store.decls.runs(), budget, tu.decl_runs);
    read_list(in, 0, store.refs.runs(), budget, tu.ref_runs);
    read_list(in, 0, store.include_runs.runs(), budget, tu.include_runs);
  }
  if (!in.ok() || !in.at_end()) {
    why = "damaged (its contents do not hold together)";
    record = Record{};
    return false;
  }
  return true;
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

void SpillFile::read_from(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  size_ = 0;
}

bool SpillFile::open(const std::string& folder) {
#ifdef O_TMPFILE
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd_ < 0) {
    // Where the file system has no files without a name, one is named
    // and its name removed at once.
    std::string name = folder + "/.zul-record-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  return fd_ >= 0;
}

std::optional<SpillFile::Span> SpillFile::keep(std::string_view bytes) {
  if (fd_ < 0 || bytes.empty()) return std::nullopt;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // the file cannot take them: they stay in memory
    done += static_cast<std::size_t>(n);
  }
  const Span span{size_, bytes.size()};
  size_ += bytes.size();
  return span;
}

bool SpillFile::read(const Span& where, std::string& out) const {
  out.resize(where.size);
  std::size_t done = 0;
  while (done < where.size) {
    const ssize_t n = ::pread(fd_, out.data() + done, where.size - done, static_cast<off_t>(where.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t RecordBytes::size() const {
  std::size_t size = 0;
  for (const Piece& piece : pieces) size += piece.spilled ? piece.spilled->size : piece.bytes.size();
  return size;
}

bool RecordBytes::each(const std::function<bool(std::string_view)>& take) const {
  std::string read_back;  // one spilled piece at a time
  for (const Piece& piece : pieces) {
    if (!piece.spilled) {
      if (!take(piece.bytes)) return false;
      continue;
    }
    const SpillFile* from = piece.in_last ? last.get() : spill;
    if (from == nullptr) {
      errno = EIO;
      return false;
    }
    if (!from->read(*piece.spilled, read_back) || !take(read_back)) return false;
  }
  return true;
}

std::string RecordBytes::joined() const {
  std::string all;
  all.reserve(size());
  each([&](std::string_view piece) {
    all.append(piece);
    return true;
  });
  return all;
}

RecordBytes RecordBytes::of(std::string bytes) {
  RecordBytes record;
  record.pieces.push_back({std::string_view(record.owned.emplace_back(std::move(bytes))), std::nullopt, false});
  return record;
}

std::int64_t stamp_now() {
  // The clock the system stamps file writes with: a file written after this
  // moment never has an older stamp, whatever the clock's granularity.
  struct timespec now {};
#ifdef CLOCK_REALTIME_COARSE
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
  ::clock_gettime(CLOCK_REALTIME, &now);
#endif
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

UnitRecord record_unit(const CompileJob& job, const UnitResult& unit, const UnitError* error, bool left_to_includer,
                       std::int64_t started) {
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
  record.left_to_includer = left_to_includer && error != nullptr;
  return record;
}

namespace {

// The folders the system's compiler searches for angle includes after those
// a command line names, this machine's multiarch folder among them.
const std::vector<std::string>& system_include_folders() {
  static const std::vector<std::string> FOLDERS = {
    "/usr/local/include",
#if defined(__x86_64__)
    "/usr/include/x86_64-linux-gnu",
#elif defined(__aarch64__)
    "/usr/include/aarch64-linux-gnu",
#elif defined(__i386__)
    "/usr/include/i386-linux-gnu",
#elif defined(__arm__)
    "/usr/include/arm-linux-gnueabihf",
#endif
    "/usr/include",
  };
  return FOLDERS;
}

// True when the header a unit's first error found no file for (`#include
// <name>`) can now be found: beside the file that includes it, in a folder
// the unit's command line names (-I, -iquote, -isystem, -idirafter), or in
// the system's own folders. Such a unit is parsed again: an installed
// package or a generated header changes no file of its own.
bool missing_header_now_found(const UnitRecord& unit) {
  if (!unit.error || unit.error->missing_header.empty()) return false;
  const std::string& name = unit.error->missing_header;
  auto exists_in = [&](const std::string& folder) {
    if (folder.empty()) return false;
    struct stat info;
    const std::string path = name[0] == '/' ? name : folder + "/" + name;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  };
  if (name[0] == '/') return exists_in("/");
  const std::string& includer = unit.error->file.empty() ? unit.main_file : unit.error->file;
  const std::size_t slash = includer.rfind('/');
  if (slash != std::string::npos && exists_in(includer.substr(0, slash))) return true;
  static const std::vector<std::string> OPTIONS = {"-I",          "-iquote",     "-isystem",
                                                   "-idirafter",  "-cxx-isystem", "--include-directory="};
  for (std::size_t i = 1; i < unit.args.size(); ++i) {
    const std::string& arg = unit.args[i];
    for (const std::string& option : OPTIONS) {
      if (arg.compare(0, option.size(), option) != 0) continue;
      std::string folder = arg.substr(option.size());
      if (folder.empty() && option.back() != '=' && i + 1 < unit.args.size()) folder = unit.args[i + 1];
      if (exists_in(folder)) return true;
      break;
    }
  }
  for (const std::string& folder : system_include_folders()) {
    if (exists_in(folder)) return true;
  }
  return false;
}

}  // namespace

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
    if (!fresh || missing_header_now_found(unit)) continue;
    units[j] = std::move(unit);
    have[j] = true;
    ++reused;
  }
  return reused;
}

std::optional<Record> load_record(const std::string& path, std::string& why) {
  why.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) why = std::string("cannot be read: ") + std::strerror(errno);
    return std::nullopt;
  }
  // The file is mapped, not read: the pages come in one call instead of one
  // fault each, and go once the record is decoded.
  struct stat info {};
  std::shared_ptr<const void> mapping;
  std::size_t size = 0;
  StoreBytes file;
  file.path = path;
  identify(fd, file);
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    size = static_cast<std::size_t>(info.st_size);
    void* at = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at != MAP_FAILED && at != nullptr) mapping.reset(at, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
  }
  if (mapping == nullptr && size > 0) {
    // Where the file cannot be mapped, it is read.
    auto copy = std::make_shared<std::string>(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, copy->data() + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == size) mapping = std::shared_ptr<const void>(copy, copy->data());
  }
  ::close(fd);
  if (mapping == nullptr && size > 0) {
    why = "cannot be read";
    return std::nullopt;
  }
  Record record;
  const std::string_view bytes(static_cast<const char*>(mapping.get()), size);
  if (!read_record(bytes, record, why)) return std::nullopt;
  file.offset = record.store_bytes.offset;
  file.size = record.store_bytes.size;
  record.store_bytes = std::move(file);
  return record;
}

}  // namespace kevo::zul
