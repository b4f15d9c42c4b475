// UTF-8 validation and lossy decoding against the first-principles oracle,
// and base64 round trips on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base64/base64.h"
#include "platform/text/text.h"
#include "tests/platform/utf8_oracle.h"

namespace {

// Aborting makes the fuzzer keep the input as a failure, and unlike assert it still works when
// NDEBUG is defined.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the oracle is built on the first input and reused for later ones.
  static const olnar::test_support::Utf8Oracle oracle;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const auto got = olnar::text::validate_utf8(in);
  const auto want = oracle.check(in);
  // An empty result means valid input; a set one describes the first error.
  check(!got == want.valid);
  if (got) {
    check(got->valid_up_to == want.valid_up_to);
    check(got->error_len == want.error_len);
    check(olnar::text::is_valid_utf8(in.substr(0, got->valid_up_to)));
  }

  const std::string lossy = olnar::text::decode_utf8_lossy(in);
  check(olnar::text::is_valid_utf8(lossy));
  check(lossy == oracle.lossy(in));
  if (!got) check(lossy == in);

  // Trimming and splitting valid text keep to code point boundaries.
  for (std::string_view piece : olnar::text::split_white_space(lossy)) {
    check(olnar::text::is_valid_utf8(piece));
    check(olnar::text::trim_white_space(piece) == piece);
  }

  // The parity of the size picks the flag, and both calls must pass the same one to round-trip.
  const std::string utf16 = olnar::text::encode_utf16(lossy, size % 2 == 0);
  check(olnar::text::decode_utf16_lossy(utf16, size % 2 == 0) == lossy);
  // Raw input may have an odd length or unpaired surrogates, so only the output's validity is
  // checked.
  check(olnar::text::is_valid_utf8(olnar::text::decode_utf16_lossy(in, true)));

  const auto decoded = olnar::base64::decode(in);
  // Accepted text must be canonical: "QR==" read as "A" would encode back as "QQ==" and abort.
  if (decoded) check(olnar::base64::encode(*decoded) == in);
  // An empty optional never equals a string, so a failed decode aborts too.
  check(olnar::base64::decode(olnar::base64::encode(in)) == std::string(in));
  return 0;
}
