#ifndef TESTS_LEARNERS_TREESQLSUPPORT_HPP_
#define TESTS_LEARNERS_TREESQLSUPPORT_HPP_

// What the SQL tests of both boosted tree learners share: the staging of
// their frames (support/StagingTable.hpp) and the kinds of split a stored
// tree uses.

#include <Poco/JSON/Object.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "support/StagingTable.hpp"

namespace kelto::test {

/// The kinds of the splits of a stored node tree; "null" for a leaf
/// without weights.
inline void kinds_of(const Poco::JSON::Object::Ptr& _node,
                     std::set<std::string>* _kinds) {
  if (!_node->has("weight_") && !_node->has("weights_")) {
    _kinds->insert("null");
  }
  if (_node->has("child_greater_")) {
    _kinds->insert(_node->getValue<std::string>("data_used_"));
    kinds_of(_node->getObject("child_greater_"), _kinds);
    kinds_of(_node->getObject("child_smaller_"), _kinds);
  }
}

}  // namespace kelto::test

#endif  // TESTS_LEARNERS_TREESQLSUPPORT_HPP_
