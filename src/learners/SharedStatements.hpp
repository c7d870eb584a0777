#ifndef LEARNERS_SHAREDSTATEMENTS_HPP_
#define LEARNERS_SHAREDSTATEMENTS_HPP_

// The features of a model grouped by the statement that computes them:
// those that read one join under the same conditions share a statement, one
// column each, as a hand-written GROUP BY would. One feature's SQL is asked
// for alone: then every feature has a statement of its own that shows what
// it computes.

#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace learners {

/// Whether features that read one join under the same conditions share a
/// statement (the whole script, written for speed) or each is computed by a
/// statement of its own (one feature's SQL, which runs after the staging
/// alone).
enum class Sharing { shared, alone };

class SharedStatements {
 public:
  explicit SharedStatements(const Sharing _sharing = Sharing::shared)
      : sharing_(_sharing) {}

  /// The peripheral table, the dialect's kind of statement and the text of
  /// its joins and conditions.
  using Key = std::tuple<size_t, std::string, std::string>;

  /// Most features one statement computes: PostgreSQL's tables hold at most
  /// 1,600 columns, SQLite's 2,000.
  static constexpr size_t kMaxFeatures = 500;

  /// Feature _k in a statement of its own.
  void alone(const size_t _k) { groups_.push_back({_k}); }

  /// Feature _k in the statement of its key, or a new one where that is full.
  void add(const Key& _key, const size_t _k) {
    if (sharing_ == Sharing::alone) {
      alone(_k);
      return;
    }
    const auto [it, inserted] = group_of_.try_emplace(_key, groups_.size());
    if (inserted || groups_[it->second].size() >= kMaxFeatures) {
      it->second = groups_.size();
      groups_.emplace_back();
    }
    groups_[it->second].push_back(_k);
  }

  /// The features of each statement, in the order they were added.
  const std::vector<std::vector<size_t>>& groups() const { return groups_; }

 private:
  std::vector<std::vector<size_t>> groups_;
  std::map<Key, size_t> group_of_;
  Sharing sharing_;
};

}  // namespace learners

#endif  // LEARNERS_SHAREDSTATEMENTS_HPP_
