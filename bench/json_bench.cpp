// Parse and serialise throughput of the JSON value model on a generated
// document of tens of MiB (records, long arrays of numbers, deep and wide
// objects), beside RapidJSON doing the same work in the same run.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/json/json.h"

namespace {

using olnar::json::JsonArray;
using olnar::json::JsonObject;
using olnar::json::JsonValue;

// Builds the document as a value; its compact text is the parse input.
JsonValue make_document(int scale) {
  std::mt19937_64 rng(2024);
  JsonObject root;

  // Song records, the shape of the program's own reports.
  JsonArray records;
  const char* words[] = {"love", "night", "fire", "river", "heart", "Ängel", "dance",
                         "sky",  "road",  "blue", "\"quoted\"", "tab\there", "日本語"};
  for (int i = 0; i < 60000 * scale; ++i) {
    JsonObject r;
    r.insert("id", JsonValue(static_cast<std::uint64_t>(i)));
    r.insert("artist", JsonValue(std::string(words[rng() % 13]) + " " + words[rng() % 13]));
    r.insert("title", JsonValue(std::string(words[rng() % 13]) + " of the " + words[rng() % 13]));
    r.insert("path", JsonValue("/media/karaoke/disc" + std::to_string(rng() % 500) + "/track" +
                               std::to_string(i) + ".mp3"));
    r.insert("duration", JsonValue(static_cast<double>(rng() % 600000) / 1000.0));
    r.insert("offset", JsonValue(-static_cast<std::int64_t>(rng() % 100000)));
    r.insert("explicit", JsonValue(rng() % 2 == 0));
    r.insert("provider", rng() % 3 == 0 ? JsonValue() : JsonValue("SF"));
    r.insert("tags", JsonValue(JsonArray{JsonValue("pop"), JsonValue("duet")}));
    records.push_back(JsonValue(std::move(r)));
  }
  root.insert("records", JsonValue(std::move(records)));

  // Long arrays of numbers.
  JsonArray integers, floats;
  for (int i = 0; i < 400000 * scale; ++i) integers.emplace_back(rng() >> (rng() % 64));
  for (int i = 0; i < 400000 * scale; ++i)
    floats.emplace_back(static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) /
                        static_cast<double>(1 + rng() % 1000));
  root.insert("integers", JsonValue(std::move(integers)));
  root.insert("floats", JsonValue(std::move(floats)));

  // Deep objects: many chains just under the nesting limit.
  JsonArray deep;
  for (int chain = 0; chain < 200 * scale; ++chain) {
    JsonValue v(static_cast<std::uint64_t>(chain));
    for (int level = 0; level < 120; ++level) {
      JsonObject o;
      o.insert("level", JsonValue(level));
      o.insert("next", std::move(v));
      v = JsonValue(std::move(o));
    }
    deep.push_back(std::move(v));
  }
  root.insert("deep", JsonValue(std::move(deep)));

  // A wide object.
  JsonObject wide;
  for (int i = 0; i < 200000 * scale; ++i)
    wide.insert("member_" + std::to_string(i), JsonValue(static_cast<std::uint64_t>(rng() % 1000)));
  root.insert("wide", JsonValue(std::move(wide)));
  return JsonValue(std::move(root));
}

const std::string& document_text() {
  static const std::string text = [] {
    std::string t = olnar::json::serialize(make_document(1));
    std::fprintf(stderr, "document: %.1f MiB\n", static_cast<double>(t.size()) / (1 << 20));
    return t;
  }();
  return text;
}

void BM_ParseOlnar(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto v = olnar::json::parse(text);
    if (!v) std::abort();
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <unsigned kFlags>
void BM_ParseRapidJson(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse<kFlags>(text.data(), text.size());
    if (d.HasParseError()) std::abort();
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SerializeOlnar(benchmark::State& state) {
  const std::string& text = document_text();
  const auto v = olnar::json::parse(text);
  for (auto _ : state) {
    std::string out = olnar::json::serialize(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SerializeRapidJson(benchmark::State& state) {
  const std::string& text = document_text();
  rapidjson::Document d;
  d.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A short report, the shape the build parses once per tagged song, parsed
// and written again on several threads at once: the cost of each call's
// working stacks and buffer, which small documents feel most.
const char kSmallReport[] =
    R"({"ok":true,"fileType":"mp3","tags":[{"kind":"id3v2","version":"2.4.0","items":[)"
    R"({"key":"TXXX:KARAOKE_PROVIDER","value":"SC"},{"key":"TIT2","value":"Title"},)"
    R"({"key":"TPE1","value":"Artist"}]}]})";

void BM_SmallReportOlnar(benchmark::State& state) {
  for (auto _ : state) {
    auto v = olnar::json::parse(kSmallReport);
    if (!v) std::abort();
    std::string out = olnar::json::serialize(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_ParseOlnar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallReportOlnar)->ThreadRange(1, 8);
BENCHMARK(BM_ParseRapidJson<rapidjson::kParseDefaultFlags>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRapidJson<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeOlnar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeRapidJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
