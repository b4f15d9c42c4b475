/*
 * Works out which byte spans of a DSDIFF file an edit replaces, and how far other offsets shift as
 * a result. apply_dff_native_policy covers the DIIN chunk with its title and artist text,
 * build_dff_id3_span the ID3 chunk; both return a SpanReplacement in offsets of the unedited file
 * and write nothing themselves. span_changes reduces such spans to lengths, which
 * relocate_dff_offset sums for one offset and dff_sound_data_moves applies to the start of the
 * sound data.
 */
#include "tools/olnar-brelwick/src/dff/dff_edit.h"

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/dff/dff_report.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"
#include "tools/olnar-brelwick/src/legacy/header_check.h"

namespace olnar::brelwick {

namespace {

std::size_t list_size(const json::JsonValue& v) { return v.is_array() ? v.as_array().size() : 0; }

bool printable_ascii(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

// A buffer's local chunks, walked as the parse walked them on the stream.
// The layout was validated when the file was parsed; a buffer that no longer
// has it (the stream changed in between) is refused, never read past.
struct LocalChunk {
  std::string_view id;
  std::string_view stored;  // header, data and pad byte
};

// The stored views point into data, so it has to outlive the result.
Result<std::vector<LocalChunk>> local_chunks(std::string_view data) {
  std::vector<LocalChunk> out;
  bytes::Cursor c(data);
  while (c.remaining() > 0) {
    const std::size_t start = c.pos();
    auto id = c.fourcc();
    auto size = c.u64be();
    // An odd size needs one pad byte more: with 5 bytes remaining a size of 5 is refused, with 6
    // it passes.
    if (!id || !size || *size > c.remaining() || ((*size & 1) != 0 && *size >= c.remaining())) {
      return fail("Invalid DFF chunk header/extent");
    }
    c.skip(static_cast<std::size_t>(*size + (*size & 1)));
    out.push_back({*id, data.substr(start, c.pos() - start)});
  }
  return out;
}

}  // namespace

std::vector<DffSpanChange> span_changes(const std::vector<SpanReplacement>& spans) {
  std::vector<DffSpanChange> out;
  out.reserve(spans.size());
  for (const auto& s : spans) out.push_back({s.offset, s.old_length, s.bytes.size()});
  return out;
}

std::vector<DffSoundChunk> dff_sound_chunks(const std::vector<DffChunk>& chunks) {
  std::vector<DffSoundChunk> out;
  for (const auto& chunk : chunks) {
    if (chunk.id == "DSD " || chunk.id == "DST ") out.push_back({chunk.offset, chunk.size});
  }
  return out;
}

Result<std::uint64_t> relocate_dff_offset(const std::vector<DffSpanChange>& changes,
                                          std::uint64_t p) {
  // Offsets, lengths and p all lie within 4 GiB, so the sum cannot wrap in
  // signed 64 bits; a result outside [0, 4 GiB] is refused.
  std::int64_t moved = static_cast<std::int64_t>(p);
  // Spans are compared with the original p, not the running sum, because they are given in
  // unedited offsets. For p 1000, a span at 200 shrinking from 100 to 40 bytes gives 940. An
  // insertion exactly at p, with old length 0, moves p as well.
  for (const auto& c : changes) {
    if (c.old_length <= p && c.offset <= p - c.old_length) {
      moved += static_cast<std::int64_t>(c.new_length) - static_cast<std::int64_t>(c.old_length);
    }
  }
  if (moved < 0 || static_cast<std::uint64_t>(moved) > MAX_DFF_STREAM) {
    return fail("DFF relocated offset exceeds bounds");
  }
  return static_cast<std::uint64_t>(moved);
}

bool dff_sound_data_moves(const std::vector<DffSoundChunk>& sound,
                          const std::vector<DffSpanChange>& changes) {
  // Changes that cancel out leave the start where it was and do not count as a move.
  for (const auto& chunk : sound) {
    const std::uint64_t start = chunk.header_offset + 12;
    auto moved = relocate_dff_offset(changes, start);
    if (moved && *moved != start) return true;
  }
  return false;
}

bool dff_native_differs(const json::JsonValue& report, const DffModel& model) {
  const json::JsonValue& fields = member_or_null(report, "fields");
  const json::JsonValue& multiple = member_or_null(report, "multiple");
  for (std::string_view name : kDffNativeNames) {
    // A name without native text compares as the empty string. Two or more values count as a
    // difference even if the field matches, since the native side gives one text.
    const std::string* text = model.native_text(name);
    const json::JsonValue native(text != nullptr ? *text : std::string());
    if (!json::json_equal(member_or_null(fields, name), native)) return true;
    if (list_size(member_or_null(multiple, name)) >= 2) return true;
  }
  return false;
}

bool has_non_native_field_text(const json::JsonValue& report) {
  const json::JsonValue& fields = member_or_null(report, "fields");
  if (!fields.is_object()) return false;
  for (const auto& [name, value] : fields.as_object()) {
    if (name == "title" || name == "artist") continue;
    // Null and other non-string values count as text here; the empty string is the one value
    // passed over.
    if (!(value.is_string() && value.as_string().empty())) return true;
  }
  return false;
}

bool dff_fields_have_multiple(const json::JsonValue& report) {
  const json::JsonValue& multiple = member_or_null(report, "multiple");
  return list_size(member_or_null(multiple, "title")) > 1 ||
         list_size(member_or_null(multiple, "artist")) > 1;
}

// Empty text writes no chunk, which is how clearing a title or artist removes it. The text is
// preceded by its 32-bit length: Abc gives 00 00 00 03 41 62 63 as chunk data.
void encode_dff_native_chunk(std::string& out, std::string_view id, std::string_view text) {
  if (text.empty()) return;
  std::string data;
  bytes::append_u32be(data, static_cast<std::uint32_t>(text.size()));
  data.append(text);
  out += encode_dff_chunk(id, data);
}

// An empty result means the native text needs no change; a span replaces the whole DIIN chunk.
Result<std::optional<SpanReplacement>> apply_dff_native_policy(
    const CallerStream& s, const DffModel& model, const json::JsonValue& before,
    const json::JsonValue& after, DffNativePolicy policy, bool explicit_policy) {
  if (!model.diin || policy == DffNativePolicy::Preserve) return std::nullopt;
  if (policy == DffNativePolicy::Remove && model.native.empty()) return std::nullopt;

  // name -> new text, title before artist.
  std::vector<std::pair<std::string_view, std::string>> texts;
  if (policy == DffNativePolicy::Sync) {
    const json::JsonValue& old_fields = member_or_null(before, "fields");
    const json::JsonValue& new_fields = member_or_null(after, "fields");
    const json::JsonValue& old_multiple = member_or_null(before, "multiple");
    const json::JsonValue& new_multiple = member_or_null(after, "multiple");
    for (std::string_view name : kDffNativeNames) {
      const json::JsonValue& field = member_or_null(new_fields, name);
      // An edit that leaves a name's value and list alone does not touch its native text, unless
      // the policy was asked for explicitly.
      if (json::json_equal(field, member_or_null(old_fields, name)) && !explicit_policy &&
          json::json_equal(member_or_null(new_multiple, name), member_or_null(old_multiple, name))) {
        continue;
      }
      const std::string text = field.is_string() ? field.as_string() : std::string();
      if (list_size(member_or_null(new_multiple, name)) > 1 || !printable_ascii(text)) {
        return fail(
            "DFF native title/artist needs one ASCII value; explicitly preserve or remove native "
            "text before using Unicode/lists");
      }
      const std::string* current = model.native_text(name);
      // Text that is already stored is left out, so an empty list below means there is nothing to
      // write.
      if (text == (current != nullptr ? *current : std::string())) continue;
      texts.emplace_back(name, text);
    }
    if (texts.empty()) return std::nullopt;
  }

  if (model.diin->size > DFF_METADATA_LIMIT) return fail("DFF metadata exceeds 16 MiB");
  auto data = read_dff_range(s, model.diin->data_offset(), model.diin->size);
  if (!data) return std::unexpected(data.error());
  auto locals = local_chunks(*data);
  if (!locals) return std::unexpected(locals.error());

  // Erases what it returns. The first chunk of a name gets the new text, a further one of that
  // name is copied as stored, and entries still left after the loop found no chunk and are
  // appended.
  auto take = [&](std::string_view name) -> std::optional<std::string> {
    for (auto it = texts.begin(); it != texts.end(); ++it) {
      if (it->first != name) continue;
      std::string text = std::move(it->second);
      texts.erase(it);
      return text;
    }
    return std::nullopt;
  };
  std::string body;
  for (const auto& chunk : *locals) {
    const std::string_view name = chunk.id == "DITI" ? "title" : chunk.id == "DIAR" ? "artist" : "";
    if (name.empty()) {
      body += chunk.stored;
    } else if (policy == DffNativePolicy::Remove) {
      continue;
    } else if (auto text = take(name)) {
      encode_dff_native_chunk(body, chunk.id, *text);
    } else {
      body += chunk.stored;
    }
  }
  for (const auto& [name, text] : texts) {
    encode_dff_native_chunk(body, name == "title" ? "DITI" : "DIAR", text);
  }
  if (body == *data) return std::nullopt;
  SpanReplacement span;
  // With no local chunk left, the bytes stay empty and the DIIN chunk goes away, header included.
  if (!body.empty()) span.bytes = encode_dff_chunk(model.diin->id, body);
  span.offset = model.diin->offset;
  span.old_length = model.diin->stored_size();
  return span;
}

Result<SpanReplacement> build_dff_id3_span(const CallerStream& s, const DffModel& model,
                                           std::string_view tag) {
  std::string data(tag);
  // Bytes behind the old tag in its chunk are carried over: with 2048 bytes stored and a 2000-byte
  // tag, the last 48 follow the new tag.
  if (!model.tag.empty()) {
    auto total = check_id3_header(model.tag);
    if (!total) return std::unexpected(total.error());
    if (*total < model.tag.size()) data.append(std::string_view(model.tag).substr(*total));
  }
  // Old length 0 makes this an insertion at the model's length.
  if (!model.id3) return SpanReplacement{encode_dff_chunk("ID3 ", data), model.length, 0};
  if (model.id3_location == Id3Location::Root) {
    return SpanReplacement{encode_dff_chunk(model.id3->id, data), model.id3->offset,
                           model.id3->stored_size()};
  }
  // Inside PROP the new ID3 chunk can change the size of its parent, so the whole PROP chunk is
  // rebuilt around it.
  if (model.prop.size > DFF_METADATA_LIMIT) return fail("DFF metadata exceeds 16 MiB");
  auto prop = read_dff_range(s, model.prop.data_offset(), model.prop.size);
  if (!prop) return std::unexpected(prop.error());
  // The ID3 chunk lies inside PROP's data, as the parse found it.
  const std::uint64_t before = model.id3->offset - model.prop.data_offset();
  // If the chunk starts ahead of PROP's data, before has wrapped; the test below refuses that
  // before either value cuts the data. With PROP data at 100 and a 52-byte chunk at 160, the
  // values are 60 and 112.
  const std::uint64_t after = before + model.id3->stored_size();
  if (model.id3->offset < model.prop.data_offset() || after > prop->size()) {
    return fail("Invalid DFF chunk header/extent");
  }
  std::string new_prop = prop->substr(0, before);
  new_prop += encode_dff_chunk(model.id3->id, data);
  new_prop.append(*prop, after);
  return SpanReplacement{encode_dff_chunk(model.prop.id, new_prop), model.prop.offset,
                         model.prop.stored_size()};
}

}  // namespace olnar::brelwick
