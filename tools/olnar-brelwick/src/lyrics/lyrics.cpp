/*
 * Turns the lyric frames of an ID3v2 tag into JSON records and holds the text, language and
 * identity rules that the edit code applies too. inspect_lyrics walks the tag, hands each lyric
 * frame it reports to parse_lyric_frame, and turns a parse error into a protected record with that
 * error text as its reason, so one unreadable frame does not stop the rest. Identities are
 * compared only once the list is complete, because a clash shows only across records.
 */
#include "tools/olnar-brelwick/src/lyrics/lyrics.h"

#include <vector>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"

namespace olnar::brelwick {

using id3model::fail;

namespace {

bool is_lyric_frame(std::string_view id) { return id == "USLT" || id == "SYLT"; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

using Record = Result<json::JsonObject>;

// Reads the body front to back: encoding byte, three language bytes, for SYLT a format and a
// content byte, then the terminated description and the text or cues. The first rule broken ends
// the read with its error text, so a half-read record never comes out.
Record parse_lyric_frame(const Id3Frame& frame, std::uint64_t source_index, std::uint8_t version) {
  if (frame.status_flags != 0 || frame.format_flags != 0)
    return fail("Flagged lyrics are preserved without decoding");
  const bool synced = frame.id == "SYLT";
  const std::string_view body = frame.body();
  // Bytes before the description: 1 + 3 for USLT, 1 + 3 + 2 for SYLT. The size check against this
  // keeps the reads of body[0], body[4] and body[5] and the substr calls inside the body.
  const std::size_t fixed = synced ? 6 : 4;
  if (body.size() > kMaxLyricsBodyBytes || body.size() < fixed)
    return fail("Truncated or over-limit lyrics frame");
  const auto encoding = static_cast<std::uint8_t>(body[0]);
  if (encoding > kId3Utf8 || (version == 3 && encoding > kId3Utf16))
    return fail("Lyrics encoding is not valid for this ID3 version");
  const std::string_view language = body.substr(1, 3);
  // Such bytes would fail the letter check as well; testing them first gives them their own error
  // text.
  if (!text::is_valid_utf8(language)) return fail("Invalid lyric language");
  if (auto ok = check_lyric_language(language); !ok) return std::unexpected(std::move(ok.error()));

  auto split = split_at_terminator(body.substr(fixed), encoding);
  if (!split) return std::unexpected(std::move(split.error()));
  const auto [description_bytes, rest_bytes] = *split;
  auto description = decode_id3_value(description_bytes, encoding, description_bytes);
  if (!description) return std::unexpected(std::move(description.error()));
  if (auto ok = check_lyric_text(*description, kMaxLyricsDescriptionBytes); !ok)
    return std::unexpected(std::move(ok.error()));

  json::JsonObject record;
  record.insert("kind", json::JsonValue(synced ? "synchronized" : "plain"));
  record.insert("language", json::JsonValue(language));
  record.insert("description", json::JsonValue(std::move(*description)));
  record.insert("sourceIndex", json::JsonValue(source_index));
  record.insert("readOnly", json::JsonValue(false));

  if (!synced) {
    auto text = decode_id3_value(rest_bytes, encoding, description_bytes);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto ok = check_lyric_text(*text, kMaxLyricsTextBytes); !ok)
      return std::unexpected(std::move(ok.error()));
    record.insert("text", json::JsonValue(std::move(*text)));
    return record;
  }

  const auto format = static_cast<unsigned char>(body[4]);
  const auto content = static_cast<unsigned char>(body[5]);
  // The highest content type depends on the tag version: 7 is refused in version 3 and accepted in
  // version 4.
  if ((format != 1 && format != 2) || content > (version == 3 ? 6 : 8))
    return fail("Unknown lyric timestamp format or content type");
  json::JsonArray cues;
  std::uint64_t total = 0;
  std::uint32_t previous = 0;
  std::string_view rest = rest_bytes;
  // Each round takes one cue (text, terminator, four big-endian time bytes) and moves at least 4
  // bytes on, so the loop ends. An empty rest gives a record with no cues.
  while (!rest.empty()) {
    if (cues.size() == kMaxLyricsCues) return fail("Lyrics exceed 4096 cues");
    auto cue = split_at_terminator(rest, encoding);
    if (!cue) return std::unexpected(std::move(cue.error()));
    if (cue->second.size() < 4) return fail("Truncated lyrics timestamp");
    auto text = decode_id3_value(cue->first, encoding, description_bytes);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto ok = check_lyric_text(*text, kMaxLyricsTextBytes); !ok)
      return std::unexpected(std::move(ok.error()));
    total += text->size();
    // The limit holds for the sum as well: two cue texts of 40000 bytes pass one by one, but their
    // total of 80000 refuses the frame.
    if (total > kMaxLyricsTextBytes) return fail("Lyrics exceed 65536 text bytes");
    const std::uint32_t time = bytes::load_u32be(cue->second.data());
    // Equal times pass; only a step back is refused, as the edit path demands the same order and
    // could not write such a record back.
    if (time < previous) return fail("Unsorted lyrics timestamps are preserved without editing");
    previous = time;
    json::JsonObject entry;
    entry.insert("time", json::JsonValue(time));
    entry.insert("text", json::JsonValue(std::move(*text)));
    cues.emplace_back(std::move(entry));
    rest = cue->second.substr(4);
  }
  record.insert("timestampFormat", json::JsonValue(unsigned{format}));
  record.insert("contentType", json::JsonValue(unsigned{content}));
  record.insert("cues", json::JsonValue(std::move(cues)));
  // Format 1 counts MPEG frames, while the edit path writes only milliseconds (format 2), so these
  // cues are shown but not editable.
  if (format == 1) {
    record.insert("readOnly", json::JsonValue(true));
    record.insert("reason", json::JsonValue("MPEG-frame timestamps require explicit time conversion"));
  }
  return record;
}

}  // namespace

Result<void> check_lyric_text(std::string_view text, std::size_t limit) {
  if (text.size() > limit || text.find('\0') != std::string_view::npos)
    return fail("Lyrics text must be at most " + std::to_string(limit) +
                " UTF-8 bytes with no NUL");
  return {};
}

Result<void> check_lyric_language(std::string_view language) {
  if (language.size() != 3 || !is_ascii_letter(language[0]) || !is_ascii_letter(language[1]) ||
      !is_ascii_letter(language[2]))
    return fail(kLyricLanguageText);
  return {};
}

// The strings are taken as they stand, so "eng" and "ENG" make different identities.
std::optional<LyricIdentity> read_lyric_identity(const json::JsonValue& record) {
  const json::JsonValue* kind = record.get("kind");
  const json::JsonValue* language = record.get("language");
  const json::JsonValue* description = record.get("description");
  if (!kind || !kind->is_string() || !language || !language->is_string() || !description ||
      !description->is_string())
    return std::nullopt;
  return LyricIdentity{kind->as_string(), language->as_string(), description->as_string()};
}

json::JsonValue inspect_lyrics(const Id3Tag& tag) {
  // Counts beyond the record cap, so that the report can tell of a cut: 70 lyric frames give 64
  // records, recordCount 70, writable false and limited true.
  std::uint64_t count = 0;
  for (const Id3Frame& frame : tag.frames)
    if (is_lyric_frame(frame.id)) ++count;

  json::JsonArray records;
  for (std::size_t k = 0; k < tag.frames.size() && records.size() < kMaxLyricsRecords; ++k) {
    const Id3Frame& frame = tag.frames[k];
    if (!is_lyric_frame(frame.id)) continue;
    // k is the position in tag.frames, not among the lyric frames: a USLT behind one other frame
    // gets sourceIndex 1. Edits name the frame to drop by this number.
    auto record = parse_lyric_frame(frame, k, tag.version);
    if (record) {
      records.emplace_back(std::move(*record));
      continue;
    }
    json::JsonObject protected_record;
    protected_record.insert("sourceIndex", json::JsonValue(std::uint64_t{k}));
    protected_record.insert("kind", json::JsonValue(frame.id == "USLT" ? "plain" : "synchronized"));
    protected_record.insert("readOnly", json::JsonValue(true));
    protected_record.insert("reason", json::JsonValue(std::move(record.error())));
    records.emplace_back(std::move(protected_record));
  }

  // Records whose identity another record shares cannot be addressed by an
  // edit; at most 64 x 64 comparisons.
  std::vector<std::optional<LyricIdentity>> identities;
  identities.reserve(records.size());
  for (const json::JsonValue& record : records) identities.push_back(read_lyric_identity(record));
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!identities[i]) continue;
    bool shared = false;
    for (std::size_t j = 0; j < records.size() && !shared; ++j)
      shared = j != i && identities[j] && *identities[j] == *identities[i];
    // Each record is compared with those before and after it, so every member of a clashing group
    // is marked, not just the later ones.
    if (!shared) continue;
    json::JsonObject& record = records[i].as_object();
    record.insert("readOnly", json::JsonValue(true));
    record.insert("reason", json::JsonValue(kDuplicateLyricsText));
  }

  json::JsonObject report;
  report.insert("records", json::JsonValue(std::move(records)));
  report.insert("writable", json::JsonValue(count <= kMaxLyricsRecords));
  report.insert("limited", json::JsonValue(count > kMaxLyricsRecords));
  report.insert("recordCount", json::JsonValue(count));
  return json::JsonValue(std::move(report));
}

}  // namespace olnar::brelwick
