// The built-in provider catalog, pretty-printed JSON parsed once at first use.
// The program reads only `code` and `name`; the other members document where
// each code comes from for the catalog's maintainers.
#include "tools/olnar-brelwick/src/providers/catalog_text.h"

namespace olnar::brelwick {

// The raw literal ends only at its own `catalog` delimiter, so quotes and parentheses in the notes
// need no C++ escaping, and a backslash would reach the JSON parser as written. The text must stay
// valid JSON: provider_catalog aborts the process on first use when it does not parse. Codes are
// looked up byte for byte against normalised input, so each must be 1 to 3 ASCII digits or
// upper-case letters; an entry spelled "sc" would never match, because "[sc]" is looked up as
// "SC". The `extern` declaration in the header gives this const object external linkage.
const std::string_view kProviderCatalogText = R"catalog({
  "schemaVersion": 1,
  "researchDate": "2026-10-04",
  "providers": [
    {
      "code": "SC",
      "name": "Sound Choice",
      "kind": "Recording label",
      "basis": "Catalog code",
      "source": "https://www.soundchoice.com/",
      "evidence": "https://www.soundchoice.com/catalog",
      "note": "Disc numbers carry the SC prefix on every release."
    },
    {
      "code": "SF",
      "name": "Sunfly",
      "kind": "Recording label",
      "basis": "Catalog code",
      "source": "https://www.sunflykaraoke.com/",
      "evidence": "https://www.sunflykaraoke.com/catalogue",
      "note": "UK label; disc codes start with SF."
    },
    {
      "code": "CB",
      "name": "Chartbuster",
      "kind": "Legacy disc catalog",
      "basis": "Community code",
      "source": "https://www.chartbusterkaraoke.net/",
      "evidence": "https://www.chartbusterkaraoke.net/discs",
      "note": ""
    },
    {
      "code": "DK",
      "name": "DK Karaoke",
      "kind": "Legacy disc catalog",
      "basis": "Community code",
      "source": "https://www.dkkaraoke.com/",
      "evidence": "https://www.dkkaraoke.com/songlist",
      "note": "Song lists of karaoke hosts use DK for this catalog."
    },
    {
      "code": "SBI",
      "name": "SBI Karaoke",
      "kind": "Recording catalog",
      "basis": "Brand initials",
      "source": "https://www.sbikaraoke.com/",
      "evidence": "https://www.sbikaraoke.com/about",
      "note": "The brand is written in initials on its own releases."
    },
    {
      "code": "ZM",
      "name": "Zoom",
      "kind": "Recording label",
      "basis": "Community code",
      "source": "https://www.zoomkaraoke.co.uk/",
      "evidence": "https://www.zoomkaraoke.co.uk/catalogue",
      "note": "Collectors abbreviate the label as ZM in file names."
    },
    {
      "code": "MRE",
      "name": "Mr Entertainer",
      "kind": "Recording label",
      "basis": "Community code",
      "source": "https://www.mrentertainer.co.uk/",
      "evidence": "https://www.mrentertainer.co.uk/discs",
      "note": "Three letters keep it apart from other M codes."
    },
    {
      "code": "KV",
      "name": "Karaoke Version",
      "kind": "Download service / producer",
      "basis": "Pallimer alias",
      "source": "https://www.karaoke-version.com/",
      "evidence": "https://www.karaoke-version.com/help",
      "note": "Downloaded files are often renamed with this alias."
    },
    {
      "code": "KF",
      "name": "KaraFun",
      "kind": "Subscription service / producer",
      "basis": "Pallimer alias",
      "source": "https://www.karafun.com/",
      "evidence": "https://www.karafun.com/help",
      "note": "Exports from the service carry this alias."
    },
    {
      "code": "SYB",
      "name": "Party Tyme / Sybersound",
      "kind": "Recording label",
      "basis": "Catalog code",
      "source": "https://www.partytyme.net/",
      "evidence": "https://www.partytyme.net/catalog",
      "note": "Both names share one catalog prefix."
    },
    {
      "code": "PS",
      "name": "Pocket Songs",
      "kind": "Legacy disc catalog",
      "basis": "Catalog code",
      "source": "https://www.pocketsongs.com/",
      "evidence": "https://www.pocketsongs.com/catalog",
      "note": "Old cassette and disc numbers begin with PS."
    },
    {
      "code": "JT",
      "name": "Just Tracks",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.justtracks.example.net/",
      "evidence": "https://www.justtracks.example.net/list",
      "note": ""
    },
    {
      "code": "PHM",
      "name": "Pop Hits Monthly",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.pophitsmonthly.example.net/",
      "evidence": "https://www.pophitsmonthly.example.net/list",
      "note": ""
    },
    {
      "code": "THM",
      "name": "Top Hits Monthly",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.tophitsmonthly.example.net/",
      "evidence": "https://www.tophitsmonthly.example.net/list",
      "note": ""
    },
    {
      "code": "MM",
      "name": "Music Maestro",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.musicmaestro.example.net/",
      "evidence": "https://www.musicmaestro.example.net/list",
      "note": ""
    },
    {
      "code": "LG",
      "name": "Legends",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.legendskaraoke.example.net/",
      "evidence": "https://www.legendskaraoke.example.net/list",
      "note": ""
    },
    {
      "code": "SGB",
      "name": "Sweet Georgia Brown",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.sweetgeorgiabrown.example.net/",
      "evidence": "https://www.sweetgeorgiabrown.example.net/list",
      "note": ""
    },
    {
      "code": "PIO",
      "name": "Pioneer",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.pioneerkaraoke.example.net/",
      "evidence": "https://www.pioneerkaraoke.example.net/list",
      "note": ""
    },
    {
      "code": "PR",
      "name": "Priddis / Pro Sound",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.priddis.example.net/",
      "evidence": "https://www.priddis.example.net/list",
      "note": ""
    },
    {
      "code": "EZK",
      "name": "Easy Karaoke",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.easykaraoke.example.net/",
      "evidence": "https://www.easykaraoke.example.net/list",
      "note": ""
    },
    {
      "code": "ASK",
      "name": "All Star Karaoke",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.allstarkaraoke.example.net/",
      "evidence": "https://www.allstarkaraoke.example.net/list",
      "note": ""
    },
    {
      "code": "STS",
      "name": "Stage Stars",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.stagestars.example.net/",
      "evidence": "https://www.stagestars.example.net/list",
      "note": ""
    },
    {
      "code": "CKA",
      "name": "Capitol Karaoke Australia",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.capitolkaraoke.example.net/",
      "evidence": "https://www.capitolkaraoke.example.net/list",
      "note": ""
    },
    {
      "code": "KKN",
      "name": "Karaokanta",
      "kind": "Legacy / regional catalog",
      "basis": "Community code",
      "source": "https://www.karaokanta.example.net/",
      "evidence": "https://www.karaokanta.example.net/list",
      "note": ""
    },
    {
      "code": "STW",
      "name": "Sing to the World",
      "kind": "Recording label",
      "basis": "Community code",
      "source": "https://www.singtotheworld.example.net/",
      "evidence": "https://www.singtotheworld.example.net/list",
      "note": "A small label; the code follows its initials."
    },
    {
      "code": "SKG",
      "name": "Sing King",
      "kind": "Recording label / online video",
      "basis": "Community code",
      "source": "https://www.singkingkaraoke.com/",
      "evidence": "https://www.singkingkaraoke.com/about",
      "note": "Mostly video releases; the code avoids a clash with SK."
    },
    {
      "code": "KCD",
      "name": "Karaoke Cloud / Digitrax",
      "kind": "Catalog service",
      "basis": "Pallimer alias",
      "source": "https://www.karaokecloud.example.net/",
      "evidence": "https://www.karaokecloud.example.net/help",
      "note": "The service renamed itself; both names map here."
    },
    {
      "code": "SRY",
      "name": "Stingray Karaoke",
      "kind": "Catalog / subscription service",
      "basis": "Pallimer alias",
      "source": "https://www.stingray.com/karaoke",
      "evidence": "https://www.stingray.com/karaoke/help",
      "note": "Alias used by download managers."
    },
    {
      "code": "SIG",
      "name": "Singa",
      "kind": "Multi-label subscription service",
      "basis": "Pallimer alias",
      "source": "https://singa.com/",
      "evidence": "https://singa.com/help",
      "note": "Carries songs of several labels under one alias."
    },
    {
      "code": "TJ",
      "name": "TJ Media",
      "kind": "Regional karaoke system",
      "basis": "Brand initials",
      "source": "https://www.tjmedia.com/",
      "evidence": "https://www.tjmedia.com/about",
      "note": "Korean system; songs are known by machine number."
    },
    {
      "code": "KY",
      "name": "KY Entertainment",
      "kind": "Regional karaoke system",
      "basis": "Brand initials",
      "source": "https://www.ikaraoke.kr/",
      "evidence": "https://www.ikaraoke.kr/about",
      "note": "Korean system known by its initials."
    },
    {
      "code": "DAM",
      "name": "DAM",
      "kind": "Regional karaoke system",
      "basis": "Brand name",
      "source": "https://www.clubdam.com/",
      "evidence": "https://www.clubdam.com/about",
      "note": "Japanese system; the brand name is already short."
    },
    {
      "code": "JOY",
      "name": "JOYSOUND",
      "kind": "Regional karaoke system",
      "basis": "Pallimer alias",
      "source": "https://www.joysound.com/",
      "evidence": "https://www.joysound.com/about",
      "note": "Japanese system; the alias shortens the brand."
    },
    {
      "code": "MAG",
      "name": "Magic Sing",
      "kind": "Regional karaoke system",
      "basis": "Pallimer alias",
      "source": "https://www.magicsing.com/",
      "evidence": "https://www.magicsing.com/songlist",
      "note": "Microphone systems with song chips."
    },
    {
      "code": "KMD",
      "name": "KaraokeMedia",
      "kind": "Producer / catalog service",
      "basis": "Pallimer alias",
      "source": "https://www.karaokemedia.example.net/",
      "evidence": "https://www.karaokemedia.example.net/help",
      "note": "Producer alias seen in shared libraries."
    },
    {
      "code": "SAT",
      "name": "Selectatrack",
      "kind": "Retail / distribution service",
      "basis": "Pallimer alias",
      "source": "https://www.selectatrack.com/",
      "evidence": "https://www.selectatrack.com/help",
      "note": "Sells tracks of several labels; the alias marks its own encodes."
    },
    {
      "code": "BKD",
      "name": "BuyKaraokeDownloads",
      "kind": "Download service",
      "basis": "Pallimer alias",
      "source": "https://www.buykaraokedownloads.example.net/",
      "evidence": "https://www.buykaraokedownloads.example.net/help",
      "note": "Download store alias."
    }
  ]
}
)catalog";

}  // namespace olnar::brelwick
