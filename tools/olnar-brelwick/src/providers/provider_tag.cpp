/*
 * Finds a karaoke provider code in a song's tags by two routes, raw ID3 frames and the JSON
 * inspection report. Both pass the tag's value to normalize_provider_code, and neither picks a
 * winner when several provider tags exist. On the frame route has_provider_frame tells whether a
 * tag exists at all, since an empty answer from provider_from_frames may mean either no tag or an
 * unusable one. The report route carries that difference in ProviderProbe::Kind.
 */
#include "tools/olnar-brelwick/src/providers/provider_tag.h"

#include "platform/text/text.h"
#include "tools/olnar-brelwick/src/providers/providers.h"

namespace olnar::brelwick {

namespace {

std::optional<Id3UserText> provider_text(const Id3Frame& frame) {
  if (frame.id != "TXXX") return std::nullopt;
  auto user = decode_txxx_frame(frame);
  // The description must match in case as well, so a frame described as "karaoke_provider" is not
  // a provider frame here, although is_karaoke_provider_key accepts that spelling.
  if (!user || user->description != kProviderTagName) return std::nullopt;
  return std::move(*user);
}

}  // namespace

bool has_provider_frame(const std::vector<Id3Frame>& frames) {
  for (const Id3Frame& f : frames)
    if (provider_text(f)) return true;
  return false;
}

std::optional<std::string> provider_from_frames(const std::vector<Id3Frame>& frames) {
  std::optional<std::string> code;
  for (const Id3Frame& f : frames) {
    auto user = provider_text(f);
    if (!user) continue;
    // A code already held means this is a second provider frame, which is refused even when both
    // say the same: two frames with "SC" give nothing.
    if (f.status_flags != 0 || f.format_flags != 0 || code) return std::nullopt;
    // normalize_provider_code trims White_Space and checks 1 to 3 ASCII
    // letters or digits; joined values carry U+0000 and so never pass.
    code = normalize_provider_code(user->value);
    // Stopping at once keeps a later good frame from standing in for an earlier bad one.
    if (!code) return std::nullopt;
  }
  return code;
}

bool is_karaoke_provider_key(std::string_view key) {
  return key.size() == kProviderTagName.size() && text::ascii_iequals(key, "karaoke_provider");
}

ProviderProbe provider_from_report(const json::JsonValue& report) {
  using Kind = ProviderProbe::Kind;
  if (!report.is_object()) return {};
  const json::JsonValue* ok = report.get("ok");
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) return {};
  const json::JsonValue* style_value = report.get("customNameStyle");
  // A missing or non-string style is left empty and so falls to the last rule of `matches`, the
  // one that ignores case.
  std::string_view style =
      style_value && style_value->is_string() ? std::string_view(style_value->as_string()) : "";
  const json::JsonValue* custom = report.get("custom");
  if (custom == nullptr || !custom->is_array()) return {};

  auto matches = [&](std::string_view key) {
    if (style == "id3" || style == "caf") return key == kProviderTagName;
    if (style == "mp4") return key == kProviderTagName || key == kProviderMp4Name;
    return is_karaoke_provider_key(key);
  };

  bool seen = false;
  std::optional<std::string> code;
  for (const json::JsonValue& entry : custom->as_array()) {
    const json::JsonValue* key_value = entry.is_object() ? entry.get("key") : nullptr;
    std::string_view key =
        key_value && key_value->is_string() ? std::string_view(key_value->as_string()) : "";
    if (!matches(key)) continue;
    // `seen` is tracked apart from `code` because a first match with a bad value leaves `code`
    // empty. It makes any second match Invalid and, after the loop, separates a bad tag from no
    // tag.
    if (seen) return {Kind::Invalid, {}};
    const json::JsonValue* values = entry.get("values");
    if (values == nullptr || !values->is_array()) return {};
    if (values->as_array().size() != 1) return {Kind::Invalid, {}};
    const json::JsonValue& only = values->as_array().front();
    // A sole element that is not a string is handled like a malformed code: the tag was seen, so
    // the answer becomes Invalid instead of Absent.
    code = only.is_string() ? normalize_provider_code(only.as_string()) : std::nullopt;
    seen = true;
  }
  if (!seen) return {};
  if (code) return {Kind::Code, std::move(*code)};
  return {Kind::Invalid, {}};
}

}  // namespace olnar::brelwick
