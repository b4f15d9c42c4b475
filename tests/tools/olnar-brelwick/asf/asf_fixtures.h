// Test fixtures for the ASF handler: ASF files assembled byte by byte, real
// WMA files made by ffmpeg and edited by mutagen, and the handler driven
// through an in-memory caller stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/asf/asf_header.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick::asf::testing {

// ---- Bytes by hand ------------------------------------------------------

inline std::string le16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string le64(std::uint64_t v) {
  return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}
// The little-endian u64 / u32 at `at`. REQUIRES: the bytes are there.
inline std::uint64_t rd64(std::string_view b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
inline std::uint32_t rd32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
inline std::string g(const Guid& guid) { return std::string(guid.data(), guid.size()); }

// UTF-16LE of ASCII (or Latin-1 code points given as bytes), no terminator.
inline std::string u16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}
inline std::string u16z(std::string_view ascii) { return u16(ascii) + std::string(2, '\0'); }

inline std::string object(const Guid& guid, std::string_view body) {
  return g(guid) + le64(body.size() + 24) + std::string(body);
}

inline const std::string kFileId = "FILE-ID-16-BYTES";

// A File Properties body of 80 bytes.
inline std::string file_properties_body(std::uint64_t file_size, std::uint32_t flags = 2,
                                        std::uint64_t packets = 0) {
  std::string b = kFileId + le64(file_size) + std::string(8, '\0') + le64(packets) +
                  std::string(24, '\0') + le32(flags) + std::string(12, '\0');
  return b;
}

inline std::string content_description(std::string_view title, std::string_view author,
                                       std::string_view copyright, std::string_view description,
                                       std::string_view rating) {
  return object(kAsfContentDescriptionGuid,
                le16(title.size()) + le16(author.size()) + le16(copyright.size()) +
                    le16(description.size()) + le16(rating.size()) + std::string(title) +
                    std::string(author) + std::string(copyright) + std::string(description) +
                    std::string(rating));
}

// One Extended Content Description record; `name` as UTF-16 bytes.
inline std::string ext_record(std::string_view name16, std::uint16_t type, std::string_view value) {
  return le16(name16.size()) + std::string(name16) + le16(type) + le16(value.size()) +
         std::string(value);
}
// One Metadata / Metadata Library record.
inline std::string lib_record(std::string_view name16, std::uint16_t type, std::string_view value,
                              std::uint16_t language = 0, std::uint16_t stream = 0) {
  return le16(language) + le16(stream) + le16(name16.size()) + le16(type) + le32(value.size()) +
         std::string(name16) + std::string(value);
}
inline std::string attribute_list(const Guid& guid, const std::vector<std::string>& records) {
  std::string body = le16(static_cast<std::uint16_t>(records.size()));
  for (const std::string& r : records) body += r;
  return object(guid, body);
}
inline std::string header_extension(std::string_view children,
                                    const Guid& reserved = kAsfExtensionReservedGuid,
                                    std::uint16_t word = 6) {
  return object(kAsfHeaderExtensionGuid,
                g(reserved) + le16(word) + le32(children.size()) + std::string(children));
}

struct FileSpec {
  std::vector<std::string> children;  // File Properties is prepended unless omit_properties
  std::uint32_t flags = 2;
  bool omit_properties = false;
  std::string trailing;              // objects after the Data object
  std::uint64_t packets = 0;
  std::string packet_bytes;          // after the 50-byte Data head
  std::int64_t size_skew = 0;        // added to the declared file size
};

// A whole file: Header object (its count and sizes computed), Data object,
// trailing objects; the File Properties file size is the real length.
inline std::string asf_file(const FileSpec& spec) {
  std::string data = g(kAsfDataGuid) + le64(50 + spec.packet_bytes.size()) + kFileId +
                     le64(spec.packets) + le16(0x0101) + spec.packet_bytes;
  std::size_t children_len = 0;
  for (const auto& c : spec.children) children_len += c.size();
  const std::size_t props_len = spec.omit_properties ? 0 : 24 + 80;
  const std::uint64_t header_len = 30 + props_len + children_len;
  const std::uint64_t total = header_len + data.size() + spec.trailing.size();
  std::string out = g(kAsfHeaderGuid) + le64(header_len) +
                    le32(static_cast<std::uint32_t>(spec.children.size() + (spec.omit_properties ? 0 : 1))) +
                    "\x01\x02";
  if (!spec.omit_properties)
    out += object(kAsfFilePropertiesGuid,
                  file_properties_body(total + static_cast<std::uint64_t>(spec.size_skew), spec.flags,
                                       spec.packets));
  for (const auto& c : spec.children) out += c;
  return out + data + spec.trailing;
}

// ---- The handler over memory ------------------------------------------

inline Result<json::JsonValue> inspect_bytes(const std::string& bytes) {
  brelwick::testing::ScriptedStream st(bytes, /*writable=*/false);
  return inspect_or_edit_asf(st.stream(), nullptr);
}

struct EditOutcome {
  Result<json::JsonValue> answer;
  std::string bytes;  // the stream after the call
};

inline EditOutcome edit_bytes(const std::string& bytes, std::string_view edits_json) {
  auto edits = json::parse(edits_json);
  EXPECT_TRUE(edits.has_value()) << edits_json;
  brelwick::testing::ScriptedStream st(bytes, /*writable=*/true);
  Result<json::JsonValue> a = inspect_or_edit_asf(st.stream(), &*edits);
  return {std::move(a), st.data};
}

inline json::JsonValue json_of(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::JsonValue();
}

// ---- Files and tools ---------------------------------------------------

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct RunResult {
  int status = -1;
  std::string out;
};

inline RunResult run(const std::string& command) {
  RunResult r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

inline bool have_tool(const std::string& check) { return run(check + " >/dev/null 2>&1").status == 0; }
inline bool have_ffmpeg() { return have_tool("command -v ffmpeg"); }
inline bool have_mutagen() { return have_tool("/usr/bin/python3 -c 'import mutagen.asf'"); }
inline bool have_exiftool() { return have_tool("command -v exiftool"); }

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// A fresh directory for one test suite.
inline std::filesystem::path fresh_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("olnar-asf-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A short WMA (wmav2) with the given `-metadata` arguments.
inline bool make_wma(const std::filesystem::path& out, const std::string& metadata_args) {
  return run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.4 -c:a wmav2 -b:a 64k " +
             metadata_args + " " + quote(out.string()) + " 2>&1")
             .status == 0;
}

// Runs Python with mutagen.asf imported as `asf` and the file as `path`.
inline RunResult mutagen(const std::filesystem::path& file, const std::string& code) {
  std::string script = "import sys, json, struct\nimport mutagen.asf as asf\npath = sys.argv[1]\n" + code;
  return run("/usr/bin/python3 -c " + quote(script) + " " + quote(file.string()) + " 2>&1");
}

// Every tag mutagen reads, as JSON {name: [text, ...]}.
inline json::JsonValue mutagen_tags(const std::filesystem::path& file) {
  RunResult r = mutagen(file,
                        "f = asf.ASF(path)\n"
                        "out = {}\n"
                        "for k, vs in f.tags.items():\n"
                        "  out.setdefault(k, []).extend(str(v) if not isinstance(v.value, bytes) else '<bytes %d>' % len(v.value) for v in vs)\n"
                        "print(json.dumps(out))\n");
  EXPECT_EQ(r.status, 0) << r.out;
  return json_of(r.out);
}

inline std::string audio_hash(const std::filesystem::path& file) {
  return run("ffmpeg -v error -i " + quote(file.string()) +
             " -map 0:a -c copy -f hash -hash sha256 - 2>&1")
      .out;
}

// The File Properties file size set to the real length, as a tool that
// keeps it current would leave it.
inline std::string with_true_file_size(std::string bytes) {
  const std::size_t at = bytes.find(g(kAsfFilePropertiesGuid));
  if (at == std::string::npos) return bytes;
  const std::string size = le64(bytes.size());
  bytes.replace(at + 24 + 16, 8, size);
  return bytes;
}

}  // namespace olnar::brelwick::asf::testing
