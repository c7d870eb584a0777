// Times the data-frame core on a CSV file: building a frame from the file
// (the step inside "DataFrame.read_csv"), a content page, saving the frame
// in the folder format and loading it back. Prints the peak resident memory
// and the size of the loaded columns.
//
//   bench_containers_frames <file.csv> [work folder]
//
// The file must hold the columns customer_id (join key), ts (time stamp),
// colour and shop (categorical), n1..n5 (numerical) and target.

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "engine/containers/DataFrame.hpp"
#include "engine/dataio/FrameBuilder.hpp"
#include "schema/Schema.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
      .count();
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " <file.csv> [work folder]\n";
    return 2;
  }
  const std::string fname = argv[1];
  const std::string work =
      argc > 2 ? argv[2]
               : (std::filesystem::temp_directory_path() / "kelto-bench-frames")
                     .string();
  std::filesystem::remove_all(work);

  using engine::containers::DataFrame;
  using engine::containers::Encoding;

  const auto categories =
      std::make_shared<Encoding>(std::shared_ptr<memmap::Pool>());
  const auto join_keys =
      std::make_shared<Encoding>(std::shared_ptr<memmap::Pool>());

  const schema::Schema schema({"colour", "shop"}, {}, {"customer_id"}, "",
                              {"n1", "n2", "n3", "n4", "n5"}, {"target"}, {},
                              {"ts"}, {}, {});

  DataFrame df("bench", categories, join_keys, nullptr);

  auto t0 = std::chrono::steady_clock::now();
  engine::dataio::from_csv(std::nullopt, {fname}, "\"", ",", 0, 0,
                           {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d"}, schema, &df);
  df.create_indices();
  const auto t_csv = seconds_since(t0);
  const auto rss_after_load = peak_rss_mb();

  t0 = std::chrono::steady_clock::now();
  const auto page = df.get_content(1, 0, 10000);
  const auto t_page = seconds_since(t0);

  t0 = std::chrono::steady_clock::now();
  df.save(work + "/tmp/", work + "/data/", "bench");
  const auto t_save = seconds_since(t0);

  DataFrame loaded("bench", categories, join_keys, nullptr);
  t0 = std::chrono::steady_clock::now();
  loaded.load(work + "/data/bench/");
  loaded.create_indices();
  const auto t_load = seconds_since(t0);

  const auto mb = static_cast<double>(df.nbytes()) / 1e6;
  std::cout << "rows:                  " << df.nrows() << "\n"
            << "loaded columns (MB):   " << mb << "\n"
            << "from_csv + indices (s): " << t_csv << "\n"
            << "peak RSS after csv (MB): " << rss_after_load << " ("
            << rss_after_load / mb << " x columns)\n"
            << "content page of 10000 rows (s): " << t_page << "\n"
            << "save (s):              " << t_save << "\n"
            << "load + indices (s):    " << t_load << "\n"
            << "peak RSS (MB):         " << peak_rss_mb() << "\n";

  std::filesystem::remove_all(work);
  return 0;
}
