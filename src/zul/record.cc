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
// manner of FNV): enough to tell a damaged record from a whole one. It is
// taken piece by piece as the record is written; the words are those of the
// whole, wherever the pieces end.
class Checksum {
 public:
  explicit Checksum(std::size_t total_size) : hash_(0xcbf29ce484222325ull ^ total_size) {}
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
  std::uint64_t value() const {
    std::uint64_t hash = hash_;
    for (std::size_t i = 0; i < pending_size_; ++i) hash = (hash ^ static_cast<unsigned char>(pending_[i])) * PRIME;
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
  std::uint64_t hash_;
  char pending_[8] = {};
  std::size_t pending_size_ = 0;
};

std::uint64_t checksum(std::string_view bytes) {
  Checksum sum(bytes.size());
  sum.add(bytes);
  return sum.value();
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

// The ids of a unit's own list of texts, in the shared pool.
void put_ids(std::string& out, const StringPool& own, StringPool& shared) {
  put(out, own.size());
  for (const std::string& text : own.texts()) put(out, shared.add(text));
}

// Reads a list put_ids wrote: each id in range of `shared`.
void read_ids(Reader& in, std::uint32_t shared_size, std::vector<std::uint32_t>& ids) {
  ids.resize(in.count());
  for (std::uint32_t& id : ids) {
    id = in.at_most(shared_size);
    if (id == 0) in.fail();
  }
}

// The start of an encoded unit: its main file, error flag and three lists.
struct UnitHead {
  std::string_view main_file;
  bool had_errors = false;
  std::vector<std::uint32_t> files, usrs, names;
};

void read_head(Reader& in, const RecordPools& pools, UnitHead& head) {
  head.main_file = in.text();
  head.had_errors = in.at_most(1) != 0;
  read_ids(in, pools.files.size(), head.files);
  read_ids(in, pools.usrs.size(), head.usrs);
  read_ids(in, pools.names.size(), head.names);
}

// The declarations and references, with ids into the unit's own lists of
// `files`, `usrs` and `names` texts.
void read_body(Reader& in, std::uint32_t files, std::uint32_t usrs, std::uint32_t names, std::vector<RawDecl>& decls,
               std::vector<RawRef>& refs, std::vector<RawInclude>& includes) {
  decls.resize(in.count(10));
  std::int64_t usr = 0, name = 0, decl_line = 0;
  for (RawDecl& d : decls) {
    d.usr = in.from(usr, usrs);
    d.name = in.from(name, names);
    d.parent_usr = in.at_most(usrs);
    d.tag_usr = in.at_most(usrs);
    d.file = in.at_most(files);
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
  refs.resize(in.count(6));
  std::int64_t line = 0;
  for (RawRef& r : refs) {
    r.usr = in.at_most(usrs);
    r.file = in.at_most(files);
    r.line = in.from(line, 0xFFFFFFFFu);
    r.column = in.at_most(0xFFFFFFFFu);
    r.params = in.at_most(0xFFFFFFFFu);
    r.access = static_cast<Access>(in.at_most(ACCESS_LAST));
    if (r.usr == 0) in.fail();
  }
  includes.resize(in.count(3));
  for (RawInclude& i : includes) {
    i.file = in.at_most(files);
    i.line = in.at_most(0xFFFFFFFFu);
    i.included = in.at_most(files);
    if (i.file == 0 || i.included == 0) in.fail();
  }
}

void put_mapped(std::string& out, const std::vector<std::uint32_t>& ids, const std::vector<std::uint32_t>& map) {
  put(out, ids.size());
  for (std::uint32_t id : ids) put(out, map[id]);
}

}  // namespace

namespace {

std::string encode(const UnitResult& unit, StringPool& files, StringPool& usrs, StringPool& names) {
  std::string out;
  put_text(out, unit.main_file);
  put(out, unit.had_errors ? 1 : 0);
  put_ids(out, unit.files, files);
  put_ids(out, unit.usrs, usrs);
  put_ids(out, unit.names, names);
  put(out, unit.decls.size());
  // Declarations come mostly in the order of the text and meet their USRs
  // and names in turn: the USR, name and line as the difference from the
  // declaration before, the extent from the line, keep most to one byte.
  std::int64_t usr = 0, name = 0, decl_line = 0;
  for (const RawDecl& d : unit.decls) {
    put_signed(out, d.usr - usr);
    put_signed(out, d.name - name);
    put(out, d.parent_usr);
    put(out, d.tag_usr);
    put(out, d.file);
    put_signed(out, d.line - decl_line);
    put(out, d.column);
    put_signed(out, static_cast<std::int64_t>(d.line) - d.first_line);
    put_signed(out, static_cast<std::int64_t>(d.last_line) - d.line);
    put(out, (static_cast<unsigned>(d.kind) << 1) | (d.definition ? 1u : 0u));
    usr = d.usr;
    name = d.name;
    decl_line = d.line;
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
  put(out, unit.includes.size());
  for (const RawInclude& i : unit.includes) {
    put(out, i.file);
    put(out, i.line);
    put(out, i.included);
  }
  return out;
}

}  // namespace

std::string encode_unit(const UnitResult& unit, RecordPools& pools) {
  return encode(unit, pools.files, pools.usrs, pools.names);
}

std::string add_parsed_unit(Collection& collection, UnitResult&& unit) {
  // Encoded first, as the unit's own ids still stand: its texts enter the
  // collection's pools in the order add_unit adds them (the files, USRs and
  // names, then the main file), so that a reused unit and a parsed one
  // number them alike.
  std::string bytes = encode(unit, collection.files, collection.usrs, collection.names);
  add_unit(collection, std::move(unit));
  return bytes;
}

bool decode_unit(std::string_view bytes, const RecordPools& pools, UnitResult& unit) {
  unit = UnitResult{};
  Reader in(bytes);
  UnitHead head;
  read_head(in, pools, head);
  read_body(in, static_cast<std::uint32_t>(head.files.size()), static_cast<std::uint32_t>(head.usrs.size()),
            static_cast<std::uint32_t>(head.names.size()), unit.decls, unit.refs, unit.includes);
  if (!in.ok() || !in.at_end()) return false;
  unit.main_file = head.main_file;
  unit.had_errors = head.had_errors;
  // A list names each text once: a repeated one would renumber the ids after it.
  auto fill = [&](const std::vector<std::uint32_t>& ids, const StringPool& shared, StringPool& own) {
    for (std::uint32_t id : ids) {
      if (own.add(shared.at(id)) != own.size() || own.size() == 0) return false;
    }
    return own.size() == ids.size();
  };
  return fill(head.files, pools.files, unit.files) && fill(head.usrs, pools.usrs, unit.usrs) &&
         fill(head.names, pools.names, unit.names);
}

bool add_encoded_unit(Collection& collection, std::string_view bytes, const RecordPools& pools, PoolMaps& maps) {
  Reader in(bytes);
  UnitHead head;
  read_head(in, pools, head);
  std::vector<RawDecl> decls;
  std::vector<RawRef> refs;
  std::vector<RawInclude> includes;
  read_body(in, static_cast<std::uint32_t>(head.files.size()), static_cast<std::uint32_t>(head.usrs.size()),
            static_cast<std::uint32_t>(head.names.size()), decls, refs, includes);
  if (!in.ok() || !in.at_end()) return false;
  // The unit's own ids, 1-based, to the collection's: the texts enter the
  // collection's pools in the order add_unit would add them.
  auto own_to_collection = [](const std::vector<std::uint32_t>& ids, const StringPool& shared, StringPool& target,
                              std::vector<std::uint32_t>& map) {
    map.resize(shared.size() + 1, 0);
    std::vector<std::uint32_t> own(ids.size() + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::uint32_t& to = map[ids[i]];
      if (to == 0) to = target.add(shared.at(ids[i]));
      own[i + 1] = to;
    }
    return own;
  };
  const std::vector<std::uint32_t> files = own_to_collection(head.files, pools.files, collection.files, maps.files);
  const std::vector<std::uint32_t> usrs = own_to_collection(head.usrs, pools.usrs, collection.usrs, maps.usrs);
  const std::vector<std::uint32_t> names = own_to_collection(head.names, pools.names, collection.names, maps.names);
  TuData data;
  data.main_file = collection.files.add(std::string(head.main_file));
  data.had_errors = head.had_errors;
  renumber_ids(decls, refs, includes, files, usrs, names);
  data.files.assign(files.begin() + 1, files.end());
  add_tu(collection, std::move(data), decls, refs, includes);
  return true;
}

std::string renumber_unit(std::string_view bytes, const PoolMaps& maps) {
  Reader in(bytes);
  UnitHead head;
  head.main_file = in.text();
  head.had_errors = in.at_most(1) != 0;
  read_ids(in, 0xFFFFFFFFu, head.files);
  read_ids(in, 0xFFFFFFFFu, head.usrs);
  read_ids(in, 0xFFFFFFFFu, head.names);
  std::string out;
  put_text(out, head.main_file);
  put(out, head.had_errors ? 1 : 0);
  put_mapped(out, head.files, maps.files);
  put_mapped(out, head.usrs, maps.usrs);
  put_mapped(out, head.names, maps.names);
  out.append(bytes.substr(bytes.size() - in.left()));
  return out;
}

namespace {

// True when `maps` gives each id of the encoded unit's lists itself: the
// unit's renumbering is its own bytes (the units before the first that
// changed, in an update).
bool maps_to_itself(std::string_view bytes, const PoolMaps& maps) {
  Reader in(bytes);
  in.text();
  in.at_most(1);
  for (const std::vector<std::uint32_t>* map : {&maps.files, &maps.usrs, &maps.names}) {
    const std::size_t n = in.count();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t id = in.number();
      if (id >= map->size() || (*map)[id] != id) return false;
    }
  }
  return in.ok();
}

}  // namespace

ResultSpill::~ResultSpill() {
  if (fd_ >= 0) ::close(fd_);
}

bool ResultSpill::open(const std::string& folder) {
#ifdef O_TMPFILE
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd_ < 0) {
    // Where the file system has no files without a name, one is named
    // and its name removed at once.
    std::string name = folder + "/.zul-results-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  return fd_ >= 0;
}

void ResultSpill::keep(UnitRecord& unit, std::string&& result) {
  if (fd_ >= 0 && !result.empty()) {
    std::size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = ::pwrite(fd_, result.data() + done, result.size() - done, static_cast<off_t>(size_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == result.size()) {
      unit.spilled = SpilledResult{size_, result.size()};
      size_ += result.size();
      unit.encoded.clear();
      return;
    }
  }
  unit.encoded = std::move(result);  // the file could not take it: it stays in memory
}

bool ResultSpill::read(const SpilledResult& where, std::string& out) const {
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
  std::string read_back;  // one spilled result at a time
  for (const Piece& piece : pieces) {
    if (!piece.spilled) {
      if (!take(piece.bytes)) return false;
      continue;
    }
    if (spill == nullptr) {
      errno = EIO;
      return false;
    }
    if (!spill->read(*piece.spilled, read_back) || !take(read_back)) return false;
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
  record.pieces.push_back(std::string_view(record.owned.emplace_back(std::move(bytes))));
  return record;
}

bool write_record(const std::string& context, const RecordPools& pools, std::vector<UnitRecord>&& units,
                  const PoolMaps* maps, RecordBytes& out, const ResultSpill* spill) {
  out = RecordBytes{};
  out.spill = spill;
  // What is put together here goes into the last of `owned`; a result
  // written as it is becomes a piece of its own (a view of the last record,
  // or of the unit's encoding, kept in `owned`).
  std::string* chunk = &out.owned.emplace_back();
  auto close_chunk = [&] {
    if (!chunk->empty()) out.pieces.push_back(std::string_view(*chunk));
    chunk = &out.owned.emplace_back();
  };
  chunk->append(MAGIC);
  put(*chunk, RECORD_VERSION);
  put_text(*chunk, context);
  put_pool(*chunk, pools.files);
  put_pool(*chunk, pools.usrs);
  put_pool(*chunk, pools.names);
  put(*chunk, units.size());
  for (UnitRecord& unit : units) {
    put_text(*chunk, unit.main_file);
    put(*chunk, unit.args.size());
    for (const std::string& arg : unit.args) put_text(*chunk, arg);
    put(*chunk, unit.files.size());
    for (const auto& [path, stamp] : unit.files) {
      put_text(*chunk, path);
      put_signed(*chunk, stamp.size);
      put_signed(*chunk, stamp.mtime_ns);
    }
    put(*chunk, unit.left_to_includer ? 2 : unit.error ? 1 : 0);
    if (unit.error) put_error(*chunk, *unit.error);
    if (unit.left_to_includer) put_text(*chunk, unit.error->included_by);
    std::string_view result = unit.result();
    if (unit.spilled) {
      put(*chunk, unit.spilled->size);
      close_chunk();
      out.pieces.push_back(*unit.spilled);
      unit = UnitRecord{};
      continue;
    }
    // A parsed unit's result is encoded against the collection's texts
    // already; a reused one's against the last record's.
    if (maps != nullptr && !unit.kept.empty() && !maps_to_itself(result, *maps)) {
      put_text(*chunk, renumber_unit(result, *maps));
    } else if (result.size() < 4096) {
      put_text(*chunk, result);
    } else {
      put(*chunk, result.size());
      if (unit.kept.empty()) result = out.owned.emplace_back(std::move(unit.encoded));
      close_chunk();
      out.pieces.push_back(result);
    }
    unit = UnitRecord{};
  }
  units.clear();
  close_chunk();
  Checksum sum(out.size());
  if (!out.each([&](std::string_view piece) {
        sum.add(piece);
        return true;
      })) {
    return false;
  }
  put_fixed64(*chunk, sum.value());
  out.pieces.push_back(std::string_view(*chunk));
  return true;
}

bool write_record(const std::string& context, const RecordPools& pools, std::vector<UnitRecord>&& units,
                  const PoolMaps* maps, std::string& out, const ResultSpill* spill) {
  RecordBytes bytes;
  const bool written = write_record(context, pools, std::move(units), maps, bytes, spill);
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
  in.pool(record.pools.files);
  in.pool(record.pools.usrs);
  in.pool(record.pools.names);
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
    const std::uint32_t error = in.at_most(2);
    if (error != 0) {
      unit.error.emplace();
      unit.error->unit = unit.main_file;
      read_error(in, *unit.error);
    }
    if (error == 2) {
      unit.left_to_includer = true;
      unit.error->included_by = in.text();
    }
    unit.kept = in.text();
  }
  if (!in.ok() || !in.at_end()) {
    why = "damaged (its contents do not hold together)";
    record = Record{};
    return false;
  }
  return true;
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
  // The file is mapped, not read: the units' results stay where they lie
  // (the run writes most of them again as they are), and the pages come in
  // one call instead of one fault each (a large tree's record is tens of MB).
  struct stat info {};
  std::shared_ptr<const void> mapping;
  std::size_t size = 0;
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
  record.bytes = std::move(mapping);
  return record;
}

}  // namespace kevo::zul
