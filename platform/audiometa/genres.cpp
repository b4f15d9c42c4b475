/*
 * Maps genre numbers to names and back through one table, and turns ID3v2 genre text into a
 * readable name. resolve_id3_genre tries a bare number first, then the doubled-parenthesis escape,
 * then strips leading "(n)" references one by one with the help of reference(). Text left after
 * the references wins over the names they stand for. Nothing here fails: a value that cannot be
 * resolved comes back as it was.
 */
#include "platform/audiometa/genres.h"

#include <array>

#include "platform/text/text.h"

namespace olnar::audiometa {
namespace {

// The position in the table is the genre number, so an entry moved or inserted would change the
// meaning of stored numbers.
constexpr std::array<std::string_view, 192> kGenres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop",
    "Jazz", "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock",
    "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack",
    "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance",
    "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
    "Alt. Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic",
    "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta Rap",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret",
    "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast-Fusion", "Bebop", "Latin",
    "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music",
    "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul",
    "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Cappella", "Euro-House", "Dance Hall",
    "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie", "BritPop",
    "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue",
    "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop", "Abstract", "Art Rock", "Baroque",
    "Bhangra", "Big Beat", "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM", "Eclectic",
    "Electro", "Electroclash", "Emo", "Experimental", "Garage", "Global", "IDM", "Illbient",
    "Industro-Goth", "Jam Band", "Krautrock", "Leftfield", "Lounge", "Math Rock",
    "New Romantic", "Nu-Breakz", "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze",
    "Space Rock", "Trop Rock", "World Music", "Neoclassical", "Audiobook", "Audio Theatre",
    "Neue Deutsche Welle", "Podcast", "Indie Rock", "G-Funk", "Dubstep", "Garage Rock",
    "Psybient",
};

// The number inside "(n)" at the start of `s`, with the length taken.
std::optional<std::pair<std::uint32_t, std::size_t>> reference(std::string_view s) {
  if (s.size() < 3 || s[0] != '(') return std::nullopt;
  const std::size_t close = s.find(')');
  // Allows one to three characters between the parentheses, which also keeps the number small
  // enough for the 32-bit cast. "(17)" has `close` at 3 and gives 17 with 4 characters taken.
  if (close == std::string_view::npos || close < 2 || close > 4) return std::nullopt;
  auto n = text::parse_u64(s.substr(1, close - 1));
  // Parentheses around something other than a number are ordinary text, not a reference.
  if (!n) return std::nullopt;
  return std::make_pair(static_cast<std::uint32_t>(*n), close + 1);
}

}  // namespace

std::optional<std::string_view> genre_name(std::uint32_t n) {
  if (n >= kGenres.size()) return std::nullopt;
  return kGenres[n];
}

std::optional<std::uint8_t> genre_number(std::string_view name) {
  // Case counts: "Rock" gives 17, "rock" gives nothing. The highest index is 191, so the cast to 8
  // bits loses nothing.
  for (std::size_t i = 0; i < kGenres.size(); ++i)
    if (kGenres[i] == name) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

std::string resolve_id3_genre(std::string_view value) {
  // A number outside the table, such as "200", falls through and is returned as text by the size
  // check below.
  if (!value.empty() && value.size() <= 3) {
    if (auto n = text::parse_u64(value); n && *n < kGenres.size()) return std::string(kGenres[*n]);
  }
  if (value.starts_with("((")) return std::string(value.substr(1));
  std::optional<std::string_view> first;
  std::string_view rest = value;
  while (auto ref = reference(rest)) {
    // Stays unset until a number has a name, so "(250)(17)" gives "Rock", while "(17)(8)" keeps
    // "Rock" and ignores the second.
    if (!first) first = genre_name(ref->first);
    rest.remove_prefix(ref->second);
  }
  // Equal sizes mean that no reference was taken; this also covers an empty value.
  if (rest.size() == value.size()) return std::string(value);
  // The escape can follow references too: "(17)((Live)" gives "(Live)".
  if (!rest.empty()) return std::string(rest.starts_with("((") ? rest.substr(1) : rest);
  // Nothing but references. If none of them has a name, as in "(250)", the stored text is kept.
  return first ? std::string(*first) : std::string(value);
}

}  // namespace olnar::audiometa
