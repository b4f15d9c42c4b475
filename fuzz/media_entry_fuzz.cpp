// The tag library's entry on arbitrary bytes: exactly one answer, compact
// JSON with a boolean `ok`, no read past the stream, and an inspection that
// never writes. An input that starts with "E" carries an edits document up
// to the first NUL byte and the media after it; any other input is the media
// alone.
//
// Every edit is held to the contract of an edit: refused, it leaves every
// byte as it was; answered ok, it answers the report of the file it wrote (a
// fresh inspection of the written bytes reads the same report back), and
// every field the document names shows the value it gave, as a report shows
// it. Besides the document of the input (if any), each file that reads is
// edited with
//   - the echo of its report: the report's `fields`, once alone and once with
//     the report's `artwork` as `__artwork`; an echo changes nothing, so it
//     leaves every byte and answers the report it echoes;
//   - a document made from the report: each field, chosen by a hash of the
//     input's document (of the whole input when there is none), is echoed,
//     cleared, given a new value, given the input document's value or left
//     out. Echoes and clears are rare in mutated documents, and they are
//     where an edit that touches other tags, or removes a tag, goes wrong.
//     A field that this document does not name and that the report showed
//     keeps its value.
// A failed check prints the document it ran before aborting.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/fuzz_check.h"
#include "platform/audiometa/genres.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "tests/tools/olnar-brelwick/memory_stream.h"
#include "tools/olnar-brelwick/src/lib/fields.h"
#include "tools/olnar-brelwick/src/lib/stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

namespace {

using namespace olnar::brelwick;

using olnar::fuzz::check;
using olnar::json::JsonObject;
using olnar::json::JsonValue;
using testing::MemoryStream;

struct Answers {
  int calls = 0;
  std::string text;
};

std::int64_t answer(const char* text, std::uint64_t length, std::uint64_t a, std::uint64_t b,
                    void* user) {
  auto* got = static_cast<Answers*>(user);
  ++got->calls;
  check(a == 0 && b == 0);
  got->text.assign(text, static_cast<std::size_t>(length));
  return 0;
}

// One request over `m` (an edit when `edits` is given) and its answer,
// checked for the rules every answer keeps.
JsonValue ask(MemoryStream& m, const std::string* edits) {
  Answers got;
  run_media_adapter(&MemoryStream::serve, &m,
                    edits ? reinterpret_cast<const std::uint8_t*>(edits->data()) : nullptr,
                    edits ? edits->size() : 0, answer, &got);
  check(got.calls == 1);
  check(got.text.find('\0') == std::string::npos);
  auto parsed = olnar::json::parse(got.text);
  check(parsed.has_value() && parsed->is_object());
  const JsonValue* ok = parsed->get("ok");
  check(ok != nullptr && ok->is_bool());
  return std::move(*parsed);
}

bool answered_ok(const JsonValue& report) {
  const JsonValue* ok = report.get("ok");
  return ok->as_bool();
}

// The check of an edit's contract: when it fails, the document and what it
// broke go to standard error first, for the one reading the crash.
void hold(bool ok, const char* rule, const std::string& document) {
  if (ok) return;
  std::fprintf(stderr, "media_entry_fuzz: %s\n  edits: %s\n", rule, document.c_str());
  std::abort();
}

// How a report reads a value back, by the path that wrote it: its tag type,
// and whether it is the ID3v2 editing model's report (DSF, DSDIFF), which
// lists chapters.
struct ReadBack {
  std::string_view tag_type;
  bool id3_model = false;
};

ReadBack read_back_of(const JsonValue& answer) {
  const JsonValue* tag_type = answer.get("tagType");
  return {tag_type && tag_type->is_string() ? std::string_view(tag_type->as_string()) : "",
          answer.get("chaptersVersion") != nullptr};
}

// An MP4 number as its atom holds it: an optional '+' and decimal digits,
// stored as an integer; nothing when the editor would refuse the text.
std::optional<std::uint32_t> mp4_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

// Whether `shown` is how a report shows `value` set on `field`. The
// normalisations of the readers and editors:
//   - the generic ID3v2 and Vorbis path splits `track` and `disc` at the
//     first '/' into number and total, and shows nothing while the number is
//     empty;
//   - its ID3v2 reader resolves a genre of 1-3 digits naming a known genre,
//     and "(n)" references, to the genre's name (resolve_id3_genre); a
//     writer may escape a leading '(' so that the text reads back as given;
//   - the ID3v2 editing model stores a value without its leading and
//     trailing White_Space;
//   - MP4 stores `track`, `disc` and `bpm` as integers: "+3" and "03" show
//     "3", and a total of 0 shows no total.
// Every other value shows as given.
bool shows_as(std::string_view field, const std::string& value, const ReadBack& path,
              const std::string& shown) {
  if (path.id3_model) return shown == olnar::text::trim_white_space(value);
  const bool numbered = field == "track" || field == "disc";
  if (path.tag_type == "Mp4Ilst" && (numbered || field == "bpm")) {
    const std::size_t slash = value.find('/');
    const auto number = mp4_number(std::string_view(value).substr(0, slash));
    const auto total = slash == std::string::npos
                           ? std::optional<std::uint32_t>(0)
                           : mp4_number(std::string_view(value).substr(slash + 1));
    if (!number || !total) return shown == value;
    return shown == std::to_string(*number) + (*total ? "/" + std::to_string(*total) : "");
  }
  const bool generic = path.tag_type == "Id3v2" || path.tag_type == "VorbisComments";
  if (generic && numbered && value.starts_with('/')) return shown.empty();
  if (path.tag_type == "Id3v2" && field == "genre")
    return shown == value || shown == olnar::audiometa::resolve_id3_genre(value);
  return shown == value;
}

// Whether `document` names `field` in `__values`, which then gives the
// field its values, whatever a plain member of that name says.
bool named_in_values(const JsonObject& document, std::string_view field) {
  const JsonValue* values = document.find("__values");
  return values && values->is_object() && values->as_object().contains(field);
}

// Whether `field` is named by a plain string member of `document`, which
// is what the edit is held to.
const std::string* named_value(const JsonObject& document, std::string_view field) {
  if (named_in_values(document, field)) return nullptr;
  const JsonValue* member = document.find(field);
  return member && member->is_string() ? &member->as_string() : nullptr;
}

// The edit of a copy of `media` by `document_text` (parsed as `document`
// when it is an object) under the contract of every edit. Returns the
// answer.
JsonValue edit_and_check(const std::string& media, const std::string& document_text,
                         const JsonValue* document) {
  MemoryStream m{media, /*writable=*/true};
  const JsonValue edited = ask(m, &document_text);
  // This stream never fails: an edit refused is refused before its first
  // write, whatever the reason, and leaves every byte as it was.
  if (!answered_ok(edited)) {
    hold(m.bytes == media, "a refused edit changed the file", document_text);
    return edited;
  }

  // The written file, inspected afresh through a read-only stream.
  MemoryStream written{std::move(m.bytes), /*writable=*/false};
  const JsonValue fresh = ask(written, nullptr);
  hold(answered_ok(fresh), "the written file does not read", document_text);
  const JsonValue* fields = edited.get("fields");
  const JsonValue* read_back = fresh.get("fields");
  check(fields != nullptr && read_back != nullptr && fields->is_object());
  hold(*fields == *read_back, "the answer's fields differ from a fresh inspection's",
       document_text);
  // The rest of the report too: the pictures, custom items and warnings.
  hold(edited == fresh, "the answer differs from a fresh inspection", document_text);

  if (document == nullptr || !document->is_object()) return edited;
  const ReadBack path = read_back_of(edited);
  for (const FieldSpec& spec : CANONICAL_FIELD_TABLE) {
    const std::string* value = named_value(document->as_object(), spec.name);
    if (value == nullptr) continue;
    // A report of a file without tags lists no fields: each shows "".
    const JsonValue* shown = fields->get(spec.name);
    const std::string now = shown && shown->is_string() ? shown->as_string() : "";
    if ((shown != nullptr && !shown->is_string()) || !shows_as(spec.name, *value, path, now)) {
      std::fprintf(stderr, "media_entry_fuzz: field %.*s shows \"%s\" (tag type %.*s)\n",
                   static_cast<int>(spec.name.size()), spec.name.data(), now.c_str(),
                   static_cast<int>(path.tag_type.size()), path.tag_type.data());
      hold(false, "a field the edit named does not show the value it gave", document_text);
    }
  }
  return edited;
}

// The echo of `report`: its fields, and with `with_artwork` its artwork as
// `__artwork`, sent back; it must leave every byte and, answered ok, answer
// the same report.
void check_echo(const std::string& media, const JsonValue& report, bool with_artwork) {
  const JsonValue* fields = report.get("fields");
  const JsonValue* artwork = report.get("artwork");
  if (fields == nullptr || !fields->is_object()) return;
  JsonValue document = *fields;
  if (with_artwork) {
    if (artwork == nullptr) return;
    document.as_object().insert("__artwork", *artwork);
  }
  const std::string text = olnar::json::serialize(document);
  MemoryStream m{media, /*writable=*/true};
  const JsonValue echoed = ask(m, &text);
  hold(m.bytes == media, "an echo of the report changed the file", text);
  if (answered_ok(echoed)) hold(echoed == report, "an echo answered another report", text);
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// A changed value for a field: well-formed where formats store numbers.
std::string new_value(std::string_view field, const std::string& shown) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kNumbers{{
      {"year", "1999"}, {"track", "7/9"}, {"disc", "2"}, {"bpm", "120"}}};
  for (const auto& [name, number] : kNumbers)
    if (field == name) return std::string(shown == number ? "1" : number);
  return shown + "n";
}

// The document made from `report` (see the top of the file). Each field's
// choice is the top three bits of one linear congruential step from
// `choices`: two eighths each for the input document's member (if any),
// the echo and the clear, one for a new value, one for leaving it out.
JsonValue report_edit(const JsonValue& report, const JsonValue* given, std::uint64_t choices) {
  JsonObject out;
  if (given && given->is_object())
    for (const auto& [name, value] : given->as_object())
      if (name.starts_with("__")) out.insert(name, value);
  const JsonValue* fields = report.get("fields");
  for (const FieldSpec& spec : CANONICAL_FIELD_TABLE) {
    choices = choices * 6364136223846793005ULL + 1442695040888963407ULL;
    const JsonValue* shown = fields ? fields->get(spec.name) : nullptr;
    const std::string now = shown && shown->is_string() ? shown->as_string() : "";
    const JsonValue* theirs =
        given && given->is_object() ? given->as_object().find(spec.name) : nullptr;
    switch (choices >> 61) {
      case 0:
      case 1:
        if (theirs) out.insert(std::string(spec.name), *theirs);
        break;
      case 2:
      case 3:
        out.insert(std::string(spec.name), now);
        break;
      case 4:
      case 5:
        out.insert(std::string(spec.name), "");
        break;
      case 6:
        out.insert(std::string(spec.name), new_value(spec.name, now));
        break;
      default:
        break;
    }
  }
  return JsonValue(std::move(out));
}

// The fields the report showed that a document leaves alone (names with
// no plain member, or with the value shown) show as before.
void check_unnamed_kept(const JsonValue& before, const JsonValue& after, const JsonValue& document,
                        const std::string& document_text) {
  if (!answered_ok(after)) return;
  const JsonValue* was = before.get("fields");
  const JsonValue* now = after.get("fields");
  if (was == nullptr || now == nullptr) return;
  for (const FieldSpec& spec : CANONICAL_FIELD_TABLE) {
    const JsonValue* old_value = was->get(spec.name);
    if (old_value == nullptr || !old_value->is_string() || old_value->as_string().empty())
      continue;
    if (document.is_object() && named_in_values(document.as_object(), spec.name)) continue;
    if (const JsonValue* member = document.get(spec.name);
        member && !(member->is_string() && member->as_string() == old_value->as_string()))
      continue;
    const JsonValue* new_value_shown = now->get(spec.name);
    if (new_value_shown == nullptr || *new_value_shown != *old_value) {
      std::fprintf(stderr, "media_entry_fuzz: field %.*s showed \"%s\", now \"%s\"\n",
                   static_cast<int>(spec.name.size()), spec.name.data(),
                   old_value->as_string().c_str(),
                   new_value_shown && new_value_shown->is_string()
                       ? new_value_shown->as_string().c_str()
                       : "(none)");
      hold(false, "a field the edit left alone changed", document_text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string media;
  std::string edits;
  bool has_edits = false;
  if (input.starts_with("E")) {
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) return 0;
    edits = std::string(input.substr(1, nul - 1));
    media = std::string(input.substr(nul + 1));
    has_edits = true;
  } else {
    media = std::string(input);
  }

  MemoryStream original{media, /*writable=*/false};
  const JsonValue report = ask(original, nullptr);
  const bool reads = answered_ok(report);
  std::optional<JsonValue> parsed;
  if (has_edits)
    if (auto p = olnar::json::parse(edits)) parsed = std::move(*p);
  const JsonValue* given = parsed && parsed->is_object() ? &*parsed : nullptr;

  if (has_edits) edit_and_check(media, edits, given);
  if (!reads) return 0;

  check_echo(media, report, /*with_artwork=*/false);
  check_echo(media, report, /*with_artwork=*/true);

  const JsonValue made = report_edit(report, given, fnv1a(has_edits ? edits : input));
  const std::string made_text = olnar::json::serialize(made);
  const JsonValue answer_made = edit_and_check(media, made_text, &made);
  check_unnamed_kept(report, answer_made, made, made_text);
  return 0;
}
