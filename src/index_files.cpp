#include "src/index_files.h"

#include <limits>
#include <memory>
#include <utility>

#include "platform/json/json.h"
#include "platform/os/os.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/providers/providers.h"

namespace olnar::indexer {

namespace {

CommandStatus write_whole(const std::string& path, std::string_view bytes) {
  if (auto ok = os::write_file(path, bytes); !ok) return std::unexpected(CommandError::os(ok.error()));
  return {};
}

// A file created (or truncated) and written through a fixed buffer, so a
// table of any size costs WRITE_BUFFER_BYTES of memory.
inline constexpr std::size_t WRITE_BUFFER_BYTES = 8192;

class BufferedWriter {
 public:
  static CommandResult<BufferedWriter> create(const std::string& path) {
    if (auto made = write_whole(path, {}); !made) return std::unexpected(std::move(made.error()));
    auto file = os::File::open(path, os::File::Mode::ReadWrite);
    if (!file) return std::unexpected(CommandError::os(file.error()));
    return BufferedWriter(std::move(*file));
  }

  void put(std::string_view bytes) {
    if (!status_) return;
    if (buffer_.size() + bytes.size() > WRITE_BUFFER_BYTES) flush();
    if (bytes.size() >= WRITE_BUFFER_BYTES)
      write_through(bytes);
    else
      buffer_ += bytes;
  }
  void put(char c) { put(std::string_view(&c, 1)); }

  // Writes what is buffered; the first error of any write so far.
  CommandStatus flush() {
    if (status_ && !buffer_.empty()) write_through(buffer_);
    buffer_.clear();
    return status_;
  }

 private:
  explicit BufferedWriter(os::File file) : file_(std::move(file)) {
    buffer_.reserve(WRITE_BUFFER_BYTES);
  }

  void write_through(std::string_view bytes) {
    while (status_ && !bytes.empty()) {
      auto n = file_.write(bytes.data(), bytes.size());
      if (!n)
        status_ = std::unexpected(CommandError::os(n.error()));
      else
        bytes.remove_prefix(*n);
    }
  }

  os::File file_;
  std::string buffer_;
  CommandStatus status_;
};

// The tables are streamed through a buffer of this size, reused from one
// read to the next, so loading never holds a table's raw bytes.
inline constexpr std::size_t READ_BUFFER_BYTES = 64 * 1024;

// An index file opened for reading. Only a regular file is opened: a FIFO
// there would make a search wait forever.
CommandResult<os::File> open_index_file(const std::string& dir, std::string_view name) {
  auto file = os::File::open_regular(os::join_path(dir, name));
  if (!file) return std::unexpected(CommandError::os(file.error()));
  if (!*file) {
    return std::unexpected(CommandError::message(std::string(name) + " is not a regular file"));
  }
  return std::move(**file);
}

// What a table may hold, from manifest.json's counts: at most `max_lines`
// lines of at most `max_line_bytes` each (without the line end).
struct TableBounds {
  std::uint64_t max_lines = 0;
  std::uint64_t max_line_bytes = 0;
};

CommandError table_mismatch(std::string_view file_name, std::string detail) {
  return CommandError::message(std::string(file_name) + " does not match " +
                               std::string(MANIFEST_FILE) + ": " + detail);
}

// Calls visit(line_number, line) for every line of the table `file`, whose
// name is `file_name` (an open failure is handed on), read through a fixed
// buffer: a line ends at LF, which is removed with one
// CR before it; the last line needs no LF. A line that is not UTF-8 stops
// the walk with an error naming the file and line, and so does a line past
// `bounds.max_lines` or longer than `bounds.max_line_bytes`, before more of
// it is read. `sized` is called first with the file's size, so a caller can
// reserve room. Returns the number of lines.
template <typename Sized, typename Visit>
CommandResult<std::uint64_t> for_each_line(CommandResult<os::File>& file,
                                           std::string_view file_name, const TableBounds& bounds,
                                           Sized&& sized, Visit&& visit) {
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto size = file->size()) sized(*size);
  std::uint64_t number = 0;
  bool lines_checked = false;  // the lines ending in this read are UTF-8
  auto too_many = [&] {
    return table_mismatch(file_name,
                          "more than " + text::format_u64(bounds.max_lines) + " lines");
  };
  auto too_long = [&] {
    return CommandError::message(std::string(file_name) + " line " + text::format_u64(number + 1) +
                                 " is longer than " + text::format_u64(bounds.max_line_bytes) +
                                 " bytes");
  };
  auto emit = [&](std::string_view line) -> CommandStatus {
    if (number == bounds.max_lines) return std::unexpected(too_many());
    ++number;
    if (auto bad = lines_checked ? std::nullopt : text::validate_utf8(line))
      return std::unexpected(CommandError::message(
          std::string(file_name) + " line " + text::format_u64(number) +
          " is not valid UTF-8: " + bad->message()));
    return visit(number, line);
  };
  std::unique_ptr<char[]> buffer(new char[READ_BUFFER_BYTES]);
  std::string carry;  // the start of a line that continues in the next read
  while (true) {
    auto got = file->read(buffer.get(), READ_BUFFER_BYTES);
    if (!got) return std::unexpected(CommandError::os(got.error()));
    if (*got == 0) break;
    std::string_view chunk(buffer.get(), *got);
    // One check clears every line that ends in this read at once (LF never
    // occurs inside a multi-byte character); a line carried over from the
    // last read is checked alone.
    const std::size_t last_end = chunk.rfind('\n');
    bool region_checked = false;
    lines_checked = false;
    while (true) {
      std::size_t end = chunk.find('\n');
      // A line that goes on past this read is held only while it is within
      // its bound (a line inside one read is shorter than every bound).
      const std::size_t piece = end == std::string_view::npos ? chunk.size() : end;
      if (carry.size() + piece > bounds.max_line_bytes + 1) return std::unexpected(too_long());
      if (end == std::string_view::npos) {
        if (number == bounds.max_lines && !chunk.empty()) return std::unexpected(too_many());
        carry += chunk;
        break;
      }
      std::string_view line = chunk.substr(0, end);
      if (!carry.empty()) {
        carry += line;
        line = carry;
      } else if (!region_checked) {
        // Only a line carried over comes first, so this line starts the
        // rest of the read up to its last LF.
        region_checked = true;
        lines_checked = text::is_valid_utf8(
            std::string_view(line.data(), buffer.get() + last_end - line.data()));
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > bounds.max_line_bytes) return std::unexpected(too_long());
      if (auto r = emit(line); !r) return std::unexpected(std::move(r.error()));
      carry.clear();
      chunk.remove_prefix(end + 1);
    }
  }
  lines_checked = false;
  if (!carry.empty()) {
    if (carry.size() > bounds.max_line_bytes) return std::unexpected(too_long());
    if (auto r = emit(carry); !r) return std::unexpected(std::move(r.error()));
  }
  return number;
}

CommandResult<std::uint32_t> parse_ordinal(std::string_view field, std::string_view file_name,
                                           std::uint64_t line) {
  auto v = text::parse_u64(field, text::NumberOptions{.allow_plus = true});
  if (v && *v <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(*v);
  std::string what = field.empty() ? "empty number"
                     : (!v && v.error() == text::NumberError::Invalid)
                         ? "invalid number"
                         : "number too large for 32 bits";
  return std::unexpected(CommandError::number_format(
      what + " " + debug_quote(field) + " in " + std::string(file_name) + " line " +
      text::format_u64(line)));
}

// 4294967295, the largest ordinal, has ten digits.
inline constexpr std::size_t ORDINAL_MAX_DIGITS = 10;
// Bytes of postings.tsv per ordinal assumed when reserving room for them.
inline constexpr std::uint64_t POSTINGS_BYTES_PER_ORDINAL = 8;
// Bytes of postings.tsv per line assumed when reserving room for the lists.
inline constexpr std::uint64_t POSTINGS_BYTES_PER_LINE = 32;

// Appends the ordinal fields of a postings line (those after the first TAB;
// the key is not examined) to `out`. The common shape, plain digits that fit
// in 32 bits, is read here; any other field goes to parse_ordinal, which
// reads it or gives its error.
CommandStatus parse_posting_fields(std::string_view line, std::uint64_t number,
                                   std::vector<std::uint32_t>& out) {
  std::size_t i = line.find('\t');
  if (i == std::string_view::npos) return {};
  const std::size_t n = line.size();
  while (true) {
    const std::size_t start = ++i;  // just past a TAB
    std::uint64_t value = 0;
    while (i < n && i - start < ORDINAL_MAX_DIGITS && line[i] >= '0' && line[i] <= '9')
      value = value * 10 + static_cast<std::uint64_t>(line[i++] - '0');
    if (i == start || value > std::numeric_limits<std::uint32_t>::max() ||
        (i < n && line[i] != '\t')) {
      i = std::min(line.find('\t', start), n);
      auto ordinal = parse_ordinal(line.substr(start, i - start), POSTINGS_FILE, number);
      if (!ordinal) return std::unexpected(std::move(ordinal.error()));
      value = *ordinal;
    }
    out.push_back(static_cast<std::uint32_t>(value));
    if (i == n) return {};
  }
}

// Splits a tracks.tsv line at its TABs, empty fields kept, into `fields`;
// returns how many fields the line has (those past the room are counted,
// not stored).
inline constexpr std::size_t MOST_TRACK_FIELDS = 6;
std::size_t split_track_fields(std::string_view line,
                               std::string_view (&fields)[MOST_TRACK_FIELDS]) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    const std::string_view field =
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (count < MOST_TRACK_FIELDS) fields[count] = field;
    ++count;
    if (tab == std::string_view::npos) return count;
    start = tab + 1;
  }
}


}  // namespace

namespace {

void append_tsv_field(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string escape_tsv_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_tsv_field(text, out);
  return out;
}

std::string unescape_tsv_field(std::string_view text) {
  // Most fields hold no escape at all.
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    char next = text[i + 1];
    switch (next) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default:
        out += c;
        out += next;
    }
    ++i;
  }
  return out;
}

std::string escape_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  json::append_escaped_for_template(text, out);
  return out;
}

std::string quote_manifest_root(std::string_view root) {
  return '"' + escape_json_string(os::path_to_text(root)) + '"';
}

std::string manifest_root_list(const std::vector<std::string>& roots) {
  std::string out;
  for (const std::string& root : roots) {
    if (!out.empty()) out += ", ";
    out += quote_manifest_root(root);
  }
  return out;
}

std::string format_ms(double ms) { return text::format_fixed(ms, 6); }

CommandStatus write_tracks_file(const std::string& dir, const std::vector<TrackRecord>& tracks) {
  auto out = BufferedWriter::create(os::join_path(dir, TRACKS_FILE));
  if (!out) return std::unexpected(std::move(out.error()));
  out->put(TRACKS_HEADER);
  std::string line;
  for (const TrackRecord& t : tracks) {
    line = text::format_u64(t.ordinal);
    for (const std::string* field : {&t.media, &t.cdg, &t.artist, &t.title, &t.provider}) {
      line += '\t';
      append_tsv_field(*field, line);
    }
    line += '\n';
    out->put(line);
  }
  return out->flush();
}

CommandResult<std::uint64_t> write_postings_and_keys(const std::string& dir,
                                                     const PostingMap& map) {
  FstBuilder builder = fst_builder_new();
  auto out = BufferedWriter::create(os::join_path(dir, POSTINGS_FILE));
  if (!out) return std::unexpected(std::move(out.error()));
  char digits[16];
  for (std::size_t id = 0; id < map.size(); ++id) {
    std::string_view key = map.key(id);
    if (auto ok = fst_builder_insert(builder, key, id); !ok)
      return std::unexpected(CommandError::key_map(ok.error()));
    out->put(key);
    for (std::uint32_t ordinal : map.postings(id)) {
      char* end = digits + sizeof digits;
      char* p = end;
      do {
        *--p = static_cast<char>('0' + ordinal % 10);
        ordinal /= 10;
      } while (ordinal != 0);
      *--p = '\t';
      out->put(std::string_view(p, static_cast<std::size_t>(end - p)));
    }
    out->put('\n');
  }
  if (auto ok = out->flush(); !ok) return std::unexpected(std::move(ok.error()));
  std::string fst = fst_builder_finish(std::move(builder));
  if (auto ok = write_whole(os::join_path(dir, KEYS_FILE), fst); !ok)
    return std::unexpected(std::move(ok.error()));
  return fst.size();
}

namespace {

constexpr std::string_view kSchemaLine = "  \"schema\": \"olnar.fst-index.v1\",";
constexpr std::string_view kTracksMember = "  \"tracks\": ";
constexpr std::string_view kKeysMember = "  \"keys\": ";
constexpr std::string_view kIndexBytesMember = "  \"indexBytes\": ";
constexpr std::string_view kCreatedMember = "  \"createdUnix\": ";
// Lines of manifest.json, and the place of each counted member.
constexpr std::size_t kManifestLines = 11;
constexpr std::size_t kTracksLine = 4, kKeysLine = 5, kIndexBytesLine = 6, kCreatedLine = 9;
// The template's bytes besides the roots and numbers, with room for every
// number at its longest.
constexpr std::uint64_t kManifestFrameBytes = 1024;

CommandResult<std::optional<os::EntryKind>> kind_of(const std::string& path) {
  auto kind = os::path_kind(path);
  if (!kind) return std::unexpected(CommandError::os(kind.error()));
  return *kind;
}

}  // namespace

CommandResult<bool> remove_if_present(const std::string& path, bool tree) {
  auto kind = kind_of(path);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (!kind->has_value()) return false;
  auto removed = tree ? os::remove_tree(path) : os::remove_file(path);
  if (!removed) return std::unexpected(CommandError::os(removed.error()));
  return true;
}

CommandStatus remove_manifest(const std::string& dir) {
  auto removed = remove_if_present(os::join_path(dir, MANIFEST_FILE), false);
  if (!removed) return std::unexpected(std::move(removed.error()));
  if (!*removed) return {};
  // On disk before any new file is, so that not even a power loss brings the
  // old manifest back beside new files.
  if (auto st = os::sync_path(dir); !st) return std::unexpected(CommandError::os(st.error()));
  return {};
}

CommandStatus check_manifest_roots(const std::vector<std::string>& roots) {
  // The first root stands in the manifest twice.
  const std::uint64_t bytes = manifest_root_list(roots).size() +
                              (roots.empty() ? 0 : quote_manifest_root(roots.front()).size());
  if (bytes + kManifestFrameBytes > MAX_MANIFEST_BYTES)
    return std::unexpected(CommandError::message(
        "the media roots' paths would make " + std::string(MANIFEST_FILE) + " larger than " +
        text::format_u64(MAX_MANIFEST_BYTES) + " bytes"));
  return {};
}

CommandStatus write_manifest(const std::string& dir, const std::vector<std::string>& roots,
                             const BuildStats& stats, std::uint64_t created_unix) {
  std::string out = "{\n";
  out += kSchemaLine;
  out += "\n  \"mediaRoot\": \"";
  if (!roots.empty()) out += escape_json_string(os::path_to_text(roots.front()));
  out += "\",\n  \"mediaRoots\": [";
  out += manifest_root_list(roots);
  out += "],\n";
  out += std::string(kTracksMember) + text::format_u64(stats.tracks) + ",\n";
  out += std::string(kKeysMember) + text::format_u64(stats.keys) + ",\n";
  out += std::string(kIndexBytesMember) + text::format_u64(stats.indexBytes) + ",\n";
  out += "  \"scanMs\": " + format_ms(stats.scanMs);
  out += ",\n  \"buildMs\": " + format_ms(stats.buildMs) + ",\n";
  out += std::string(kCreatedMember) + text::format_u64(created_unix);
  out += "\n}\n";
  return write_whole(os::join_path(dir, MANIFEST_FILE), out);
}

std::optional<ManifestCounts> parse_manifest(std::string_view text) {
  // Every line ends with LF, the last one too: a cut manifest lacks it.
  if (!text.ends_with('\n')) return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() != kManifestLines || lines.front() != "{" || lines.back() != "}" ||
      lines[1] != kSchemaLine || !lines[2].starts_with("  \"mediaRoot\": \"") ||
      !lines[3].starts_with("  \"mediaRoots\": ["))
    return std::nullopt;
  auto number = [&](std::size_t line, std::string_view member,
                    bool last) -> std::optional<std::uint64_t> {
    std::string_view v = lines[line];
    if (!v.starts_with(member)) return std::nullopt;
    v.remove_prefix(member.size());
    if (!last) {
      if (!v.ends_with(',')) return std::nullopt;
      v.remove_suffix(1);
    }
    auto n = text::parse_u64(v, text::NumberOptions{});
    if (!n) return std::nullopt;
    return *n;
  };
  auto tracks = number(kTracksLine, kTracksMember, false);
  auto keys = number(kKeysLine, kKeysMember, false);
  auto index_bytes = number(kIndexBytesLine, kIndexBytesMember, false);
  if (!tracks || !keys || !index_bytes || !number(kCreatedLine, kCreatedMember, true))
    return std::nullopt;
  return ManifestCounts{*tracks, *keys, *index_bytes};
}

CommandResult<std::string> read_at_most(os::File& file, std::uint64_t limit) {
  std::string out;
  if (auto size = file.size())
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*size, limit) + 1));
  constexpr std::size_t kChunk = 64 * 1024;
  while (out.size() <= limit) {
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit + 1 - out.size()));
    const std::size_t used = out.size();
    out.resize(used + room);
    auto got = file.read(out.data() + used, room);
    if (!got) return std::unexpected(CommandError::os(got.error()));
    out.resize(used + *got);
    if (*got == 0) break;
  }
  return out;
}

CommandResult<std::string> read_bounded(os::File& file, std::string_view file_name,
                                        std::uint64_t limit) {
  const auto too_large = [&] {
    return CommandError::message(std::string(file_name) + " is larger than " +
                                 text::format_u64(limit) + " bytes");
  };
  auto size = file.size();
  if (!size) return std::unexpected(CommandError::os(size.error()));
  if (*size > limit) return std::unexpected(too_large());
  auto bytes = read_at_most(file, limit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > limit) return std::unexpected(too_large());
  return bytes;
}

namespace {

// Saturating arithmetic for the bounds, which counts from a damaged
// manifest could push past 64 bits.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

// The manifest of `dir`, opened with the other files: what it says, or the
// error that refuses the index.
CommandResult<ManifestCounts> read_manifest(const std::string& dir,
                                            CommandResult<os::File>& file) {
  if (!file) {
    auto kind = kind_of(os::join_path(dir, MANIFEST_FILE));
    if (kind && !kind->has_value())
      return std::unexpected(CommandError::message("index is incomplete: " +
                                                   std::string(MANIFEST_FILE) + " is missing"));
    return std::unexpected(std::move(file.error()));
  }
  auto text = read_bounded(*file, MANIFEST_FILE, MAX_MANIFEST_BYTES);
  if (!text) return std::unexpected(std::move(text.error()));
  auto counts = parse_manifest(*text);
  if (!counts)
    return std::unexpected(CommandError::message(std::string(MANIFEST_FILE) +
                                                 " is not a complete index manifest"));
  return *counts;
}

// A table's size against what the manifest's counts allow.
CommandStatus check_table_size(CommandResult<os::File>& file, std::string_view file_name,
                               std::uint64_t most, std::string_view counts) {
  if (!file) return {};  // the walk reports it, in its turn
  auto size = file->size();
  if (!size) return std::unexpected(CommandError::os(size.error()));
  if (*size > most)
    return std::unexpected(table_mismatch(
        file_name, text::format_u64(*size) + " bytes, more than " + std::string(counts) + " take"));
  return {};
}

}  // namespace

CommandResult<LoadedIndex> load_index(const std::string& dir) {
  // All four are opened before any is read, so a sweep that publishes a
  // newer generation and removes this one meanwhile takes nothing away from
  // this reader. Their failures still count in the order of reading.
  auto keys_file = open_index_file(dir, KEYS_FILE);
  auto postings_file = open_index_file(dir, POSTINGS_FILE);
  auto tracks_file = open_index_file(dir, TRACKS_FILE);
  auto manifest_file = open_index_file(dir, MANIFEST_FILE);
  if (!keys_file) return std::unexpected(std::move(keys_file.error()));
  // The manifest first: it is written last, so without it the other files
  // may be what a failed build left, and its counts bound what is read.
  auto manifest = read_manifest(dir, manifest_file);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const ManifestCounts& counts = *manifest;

  auto fst_size = keys_file->size();
  if (!fst_size) return std::unexpected(CommandError::os(fst_size.error()));
  if (*fst_size != counts.index_bytes)
    return std::unexpected(table_mismatch(KEYS_FILE, text::format_u64(*fst_size) +
                                                         " bytes, not " +
                                                         text::format_u64(counts.index_bytes)));
  auto fst_bytes = read_at_most(*keys_file, counts.index_bytes);
  if (!fst_bytes) return std::unexpected(std::move(fst_bytes.error()));
  if (fst_bytes->size() != counts.index_bytes)
    return std::unexpected(table_mismatch(KEYS_FILE, "its size changed while it was read"));
  auto map = fst_map_open(std::move(*fst_bytes));
  if (!map) return std::unexpected(CommandError::key_map(map.error()));
  LoadedIndex index{std::move(*map), {}, {}, {}, {}};

  // A postings line: its key, LF or CR LF, and at most one ordinal per track.
  const TableBounds postings_bounds{
      counts.keys,
      add_sat(MAX_POSTING_KEY_BYTES, mul_sat(POSTING_ORDINAL_BYTES, counts.tracks))};
  const std::string postings_counts = text::format_u64(counts.keys) + " keys of " +
                                      text::format_u64(counts.tracks) + " tracks";
  if (auto st = check_table_size(postings_file, POSTINGS_FILE,
                                 mul_sat(counts.keys, add_sat(postings_bounds.max_line_bytes, 2)),
                                 postings_counts);
      !st)
    return std::unexpected(std::move(st.error()));
  index.posting_offsets.push_back(0);
  auto lines = for_each_line(
      postings_file, POSTINGS_FILE, postings_bounds,
      [&](std::uint64_t size) {
        // An ordinal takes at least two bytes (TAB and a digit), most take
        // more and the keys take their share: room for a typical table,
        // without ever touching memory it does not use.
        index.ordinals.reserve(static_cast<std::size_t>(size / POSTINGS_BYTES_PER_ORDINAL));
        os::advise_huge_pages(index.ordinals.data(),
                              index.ordinals.capacity() * sizeof(std::uint32_t));
        index.posting_offsets.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(size / POSTINGS_BYTES_PER_LINE, counts.keys) + 1));
        os::advise_huge_pages(index.posting_offsets.data(),
                              index.posting_offsets.capacity() * sizeof(std::size_t));
      },
      [&](std::uint64_t number, std::string_view line) -> CommandStatus {
        if (auto st = parse_posting_fields(line, number, index.ordinals); !st) return st;
        index.posting_offsets.push_back(index.ordinals.size());
        return {};
      });
  if (!lines) return std::unexpected(std::move(lines.error()));
  if (*lines != counts.keys)
    return std::unexpected(table_mismatch(POSTINGS_FILE, text::format_u64(*lines) +
                                                             " lines, not " +
                                                             text::format_u64(counts.keys)));

  // The header and one line per track.
  const TableBounds tracks_bounds{add_sat(counts.tracks, 1), MAX_TRACK_LINE_BYTES};
  if (auto st = check_table_size(tracks_file, TRACKS_FILE,
                                 mul_sat(tracks_bounds.max_lines, MAX_TRACK_LINE_BYTES + 2),
                                 text::format_u64(counts.tracks) + " tracks");
      !st)
    return std::unexpected(std::move(st.error()));
  lines = for_each_line(
      tracks_file, TRACKS_FILE, tracks_bounds,
      [&](std::uint64_t size) {
        index.tracks_text.reserve(static_cast<std::size_t>(size));
        os::advise_huge_pages(index.tracks_text.data(), index.tracks_text.capacity());
      },
      [&](std::uint64_t number, std::string_view line) -> CommandStatus {
        if (number == 1) return {};  // the header is not examined
        std::string_view fields[MOST_TRACK_FIELDS];
        const std::size_t count = split_track_fields(line, fields);
        if (count != 5 && count != 6) return {};
        auto ordinal = parse_ordinal(fields[0], TRACKS_FILE, number);
        if (!ordinal) return std::unexpected(std::move(ordinal.error()));
        index.rows.push_back({index.tracks_text.size(), line.size(), *ordinal});
        index.tracks_text += line;
        return {};
      });
  if (!lines) return std::unexpected(std::move(lines.error()));
  const std::uint64_t rows = *lines == 0 ? 0 : *lines - 1;
  if (rows != counts.tracks)
    return std::unexpected(table_mismatch(TRACKS_FILE, text::format_u64(rows) + " rows, not " +
                                                           text::format_u64(counts.tracks)));
  return index;
}

TrackRecord LoadedIndex::track(std::size_t r) const {
  const Row& row = rows[r];
  std::string_view fields[MOST_TRACK_FIELDS];
  const std::size_t count =
      split_track_fields(std::string_view(tracks_text).substr(row.begin, row.size), fields);
  TrackRecord out;
  out.ordinal = row.ordinal;
  out.media = unescape_tsv_field(fields[1]);
  out.cdg = unescape_tsv_field(fields[2]);
  out.artist = unescape_tsv_field(fields[3]);
  out.title = unescape_tsv_field(fields[4]);
  if (count == 6) {
    out.provider = brelwick::normalize_provider_code(unescape_tsv_field(fields[5])).value_or("");
  } else {
    out.provider = brelwick::split_provider_code(os::file_stem(out.media)).code.value_or("");
  }
  return out;
}

}  // namespace olnar::indexer
