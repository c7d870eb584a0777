#ifndef TESTS_HELPERS_LEARNERFIXTURE_HPP_
#define TESTS_HELPERS_LEARNERFIXTURE_HPP_

// Loads small CSV fixtures through the engine's CSV path (the one the
// data-frame commands use) and turns them into learner data frames.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/dataio/FrameBuilder.hpp"
#include "helpers/DataFrame.hpp"
#include "schema/Schema.hpp"
#include "engine/learnerframes/ToImmutable.hpp"

namespace kelto::test {

/// Loads small CSV fixtures through the engine's CSV path (the one the
/// data-frame commands use) and turns them into learner data frames.
class LearnerFixture {
 public:
  LearnerFixture()
      : dir_(std::filesystem::temp_directory_path() /
             ("kelto-learner-" + std::to_string(::getpid()) + "-" +
              std::to_string(counter_++))),
        categories_(std::make_shared<engine::containers::Encoding>()),
        join_keys_(std::make_shared<engine::containers::Encoding>()) {
    std::filesystem::create_directories(dir_);
  }

  ~LearnerFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  /// The engine data frame read from the CSV text with the given roles.
  engine::containers::DataFrame load(const std::string& _name,
                                     const std::string& _csv,
                                     const schema::Schema& _schema) {
    const auto path =
        dir_ / (_name.substr(0, 40) + std::to_string(files_++) + ".csv");
    std::ofstream(path) << _csv;
    engine::containers::DataFrame df(_name, categories_, join_keys_, nullptr);
    engine::dataio::from_csv(std::nullopt, {path.string()}, "\"", ",", 0, 0, {},
                             _schema, &df);
    return df;
  }

  /// The learner data frame over the engine data frame with the roles of
  /// the schema (targets included).
  helpers::DataFrame learner(const std::string& _name, const std::string& _csv,
                             const schema::Schema& _schema) {
    return engine::learnerframes::to_immutable(load(_name, _csv, _schema),
                                               _schema, true);
  }

  /// The text of a category code.
  std::string category(const std::int32_t _code) const {
    return (*static_cast<const engine::containers::Encoding*>(
        categories_.get()))[_code]
        .str();
  }

  /// The code of a join-key text.
  std::int32_t code(const std::string& _key) const {
    return (*static_cast<const engine::containers::Encoding*>(
        join_keys_.get()))[_key];
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  int files_ = 0;
  std::shared_ptr<engine::containers::Encoding> categories_;
  std::shared_ptr<engine::containers::Encoding> join_keys_;
};

/// A schema given by role lists (no discretes, no unused columns).
inline schema::Schema schema(const std::vector<std::string>& _categorical,
                             const std::vector<std::string>& _join_keys,
                             const std::vector<std::string>& _numerical,
                             const std::vector<std::string>& _targets,
                             const std::vector<std::string>& _text,
                             const std::vector<std::string>& _time_stamps) {
  return schema::Schema(_categorical, {}, _join_keys, "", _numerical, _targets,
                        _text, _time_stamps, {}, {});
}

}  // namespace kelto::test

#endif  // TESTS_HELPERS_LEARNERFIXTURE_HPP_
