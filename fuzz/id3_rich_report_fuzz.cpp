// The ID3v2 model's inspection on arbitrary bytes: the ordinary reader then
// the whole-tag report, and the legacy review then its report. No crash, no
// read past the input, every list within its cap, and a report whenever the
// review succeeds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/legacy/header_check.h"
#include "tools/olnar-brelwick/src/legacy/review.h"
#include "tools/olnar-brelwick/src/rich/legacy_report.h"
#include "tools/olnar-brelwick/src/rich/report.h"

namespace {

using namespace olnar::brelwick;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_caps(const olnar::json::JsonValue& report) {
  check(report.get("raw")->as_array().size() <= kMaxReportRawEntries);
  check(report.get("custom")->as_array().size() <= kMaxReportCustomEntries);
  check(report.get("warnings")->as_array().size() <= kMaxReportWarnings);
  check(report.get("chapters")->as_array().size() <= 512);
  check(report.get("lyrics")->as_array().size() <= 64);
}

void exercise(std::string_view bytes) {
  auto length = check_id3_header(bytes);
  if (auto tag = parse_id3_tag(bytes)) check_caps(build_rich_report(*tag));
  auto review = review_legacy_id3(bytes);
  if (!review) return;
  check(length && *length == review->tag.size && *length <= bytes.size());
  check(review->frame_notes.size() == review->tag.frames.size());
  auto report = build_legacy_report(bytes);
  check(report.has_value());
  check_caps(*report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  exercise(input);
  if (size == 0) return 0;
  // The same bytes behind a well-formed header of the version and flags the
  // first byte picks, so the frame loops see them.
  const std::uint8_t version = 2 + data[0] % 3;
  const std::uint8_t flags = data[0] & 0xF0;
  std::string tagged = "ID3";
  tagged += static_cast<char>(version);
  tagged += '\0';
  tagged += static_cast<char>(flags);
  const auto body = static_cast<std::uint32_t>(size - 1);
  for (int shift = 21; shift >= 0; shift -= 7) tagged += static_cast<char>((body >> shift) & 0x7F);
  tagged.append(input.substr(1));
  exercise(tagged);
  return 0;
}
