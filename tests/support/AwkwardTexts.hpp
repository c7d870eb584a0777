// Rows of texts that a text numbering finds hard to tell apart.
#ifndef KELTO_TEST_SUPPORT_AWKWARDTEXTS_HPP_
#define KELTO_TEST_SUPPORT_AWKWARDTEXTS_HPP_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelto::test {

/// How awkward_texts draws its rows.
struct AwkwardTextsDraw {
  /// Rows in all.
  std::size_t rows_;
  /// Each row draws one of this many values.
  std::size_t values_;
  /// Seed of the draws.
  std::uint32_t seed_;
  /// A value divisible by this is a null row.
  std::size_t null_every_;
  /// The value modulo this chooses the text's kind (at least 3).
  std::size_t kinds_;
};

/// Rows of texts with nulls, zero bytes, texts of 0 to 3 bytes, texts that
/// share their first 16 bytes and texts of 16 and 17 bytes: the texts that
/// a lookup compares by their first bytes, by their hashes or in full.
inline std::vector<std::optional<std::string>> awkward_texts(
    const AwkwardTextsDraw& _draw) {
  std::vector<std::optional<std::string>> texts(_draw.rows_);
  std::mt19937 rng(_draw.seed_);
  for (std::size_t i = 0; i < _draw.rows_; ++i) {
    const auto k = rng() % _draw.values_;
    if (k % _draw.null_every_ == 0) continue;
    const auto number = std::to_string(k);
    switch (k % _draw.kinds_) {
      case 0:
        texts[i] = "a shared head of " + number;
        break;
      case 1:
        texts[i] = std::string(16 + k % 2, 'q') + (k % 3 == 0 ? "" : "\0x");
        break;
      case 2:
        texts[i] = number.substr(0, k % 4);
        break;
      default:
        texts[i] =
            k % 89 == 0 ? std::string("z\0tail", 6) : "t" + std::to_string(k);
    }
  }
  return texts;
}

}  // namespace kelto::test

#endif  // KELTO_TEST_SUPPORT_AWKWARDTEXTS_HPP_
