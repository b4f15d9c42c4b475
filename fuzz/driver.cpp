// A stand-in for libFuzzer's main when the compiler has none: replays every
// file named on the command line, then feeds random inputs and mutations of
// them for OLNAR_FUZZ_SECONDS (default 10) seconds.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    // A file that cannot be opened yields an empty string, which is still run and kept in the
    // corpus.
    std::ifstream in(argv[i], std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(corpus.back().data()),
                           corpus.back().size());
  }
  const char* env = std::getenv("OLNAR_FUZZ_SECONDS");
  // Text that is not a number parses as 0, which skips the random phase and leaves only the
  // replay.
  const long seconds = env ? std::strtol(env, nullptr, 10) : 10;
  // The fixed seed repeats the same input sequence for the same corpus; only how far it gets
  // depends on speed.
  std::mt19937_64 rng(12345);
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string input;
  while (std::chrono::steady_clock::now() < stop) {
    // With a corpus, about three rounds in four mutate a fresh copy of an entry, so edits do not
    // pile up across rounds.
    if (!corpus.empty() && rng() % 4 != 0) {
      input = corpus[rng() % corpus.size()];
      const int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits; ++e) {
        // The position may equal the size, so inserts can append; overwriting and erasing skip
        // that case.
        const std::size_t pos = input.empty() ? 0 : rng() % (input.size() + 1);
        switch (rng() % 4) {
          case 0: if (pos < input.size()) input[pos] = static_cast<char>(rng()); break;
          case 1: input.insert(pos, 1, static_cast<char>(rng())); break;
          case 2: if (pos < input.size()) input.erase(pos, 1 + rng() % 16); break;
          // Duplicates up to 31 bytes of the input; substr copies them before the insert shifts
          // anything.
          default: if (!input.empty()) input.insert(pos, input.substr(rng() % input.size(), rng() % 32)); break;
        }
      }
    } else {
      input.resize(rng() % 256);
      for (auto& c : input) c = static_cast<char>(rng());
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  return 0;
}
