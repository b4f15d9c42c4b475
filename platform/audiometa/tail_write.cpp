// Writing the tags at the end of MPEG and ADTS streams: ID3v1 and the APEv2
// tag before it.
#include "platform/audiometa/ape_bridge.h"
#include "platform/audiometa/id3v1.h"
#include "platform/audiometa/writers.h"
#include "platform/fail.h"

namespace olnar::audiometa {
namespace {

// True when `tag` holds exactly the items a fresh read of `stored` gives:
// the tag was not edited, so its stored bytes stand as they are.
bool same_as_stored(const GenericTag& tag, const std::optional<GenericTag>& stored) {
  if (!stored || stored->items.size() != tag.items.size()) return false;
  for (std::size_t i = 0; i < tag.items.size(); ++i) {
    const TagItem& a = tag.items[i];
    const TagItem& b = stored->items[i];
    if (a.key != b.key || a.text != b.text || a.source != b.source) return false;
  }
  return true;
}

}  // namespace

Result<void> save_id3v1(Stream& s, SpanReplacer& spans, const GenericTag& tag) {
  auto tail = read_stream_tail(s);
  if (!tail) return fail(tail.error().message);
  const std::string_view bytes_now = tail->bytes;
  const std::string_view stored_bytes =
      tail->id3v1 ? bytes_now.substr(bytes_now.size() - kId3v1TagSize) : std::string_view();
  std::optional<GenericTag> stored;
  if (tail->id3v1) stored = parse_id3v1_tag(stored_bytes);
  if (same_as_stored(tag, stored)) return {};
  // Fields the edit left alone keep their stored bytes.
  const std::string bytes = tag.items.empty() ? std::string() : render_id3v1_tag(tag, stored_bytes);
  return spans.replace(tail->data_end, tail->id3v1 ? kId3v1TagSize : 0, bytes);
}

Result<void> save_ape_at_end(Stream& s, const GenericTag& tag) {
  auto old = read_ape_tag(s, ApeParseMode::Lenient);
  if (!old) return fail(old.error());
  // An unchanged tag keeps its stored bytes (its flags and item order).
  if (old->found.present && same_as_stored(tag, ape_tag_to_generic(old->found.tag))) return {};
  const ApeTag updated = generic_to_ape_tag(tag, old->found.tag);
  if (auto r = write_ape_tag(s, updated); !r) return fail(r.error());
  return {};
}

}  // namespace olnar::audiometa
