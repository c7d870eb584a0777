// The bundles' zip archives: writes one archive of incompressible and of
// text-like bytes through the monitor's ZipWriter and reads it back through
// its ZipReader, and prints the time of each and the archive's size.
// Usage: bench_monitor_zip [mebibytes of each kind] (default 64).

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "monitor/data/helpers/Zip.hpp"

// Builds both inputs in memory, times writing and then reading the archive, and exits with 0 only
// if as many bytes came out as went in; their content isn't compared.
int main(int argc, char** argv) {
  namespace helpers = monitor::data::helpers;
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 64;
  // The fixed seed gives the same input on each run, so timings can be compared.
  std::mt19937_64 draw(7);
  std::string noise(mib << 20, '\0');
  for (auto& c : noise) c = static_cast<char>(draw());
  std::string text;
  // Ends with the line that crosses the size; a line has at most 14 bytes, so the text runs over
  // by 13 at most.
  while (text.size() < (mib << 20)) {
    text += std::to_string(draw() % 100000) + ",label," +
            std::to_string(draw() % 7) + "\n";
  }
  char folder[] = "/tmp/kelto-bench-zip-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string path = std::string(folder) + "/b.kelto";

  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  {
    // The inner scope closes the stream before the second clock reading, so the final flush is
    // timed and the reader finds a complete file.
    std::ofstream out(path, std::ios::binary);
    helpers::ZipWriter zip(out);
    std::istringstream a(noise);
    std::istringstream b(text);
    zip.add("p/noise", a);
    zip.add("p/text", b);
    zip.finish();
  }
  const auto t1 = clock::now();
  std::uint64_t total = 0;
  {
    helpers::ZipReader reader(path);
    for (const auto& e : reader.entries()) {
      reader.extract(e, [&](const char*, std::size_t n) { total += n; });
    }
  }
  const auto t2 = clock::now();
  // Opened at its end, so the position is the file's size.
  std::ifstream sized(path, std::ios::binary | std::ios::ate);
  const auto archive = static_cast<double>(sized.tellg());
  const double input = static_cast<double>(noise.size() + text.size());
  std::printf("input %.1f MiB, archive %.1f MiB\n", input / (1 << 20),
              archive / (1 << 20));
  std::printf(
      "write %.2f s (%.1f MiB/s), read %.2f s (%.1f MiB/s)\n",
      std::chrono::duration<double>(t1 - t0).count(),
      input / (1 << 20) / std::chrono::duration<double>(t1 - t0).count(),
      std::chrono::duration<double>(t2 - t1).count(),
      input / (1 << 20) / std::chrono::duration<double>(t2 - t1).count());
  std::remove(path.c_str());
  // A folder can be removed only when empty, hence after the archive.
  std::remove(folder);
  return total == noise.size() + text.size() ? 0 : 1;
}
