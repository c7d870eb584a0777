// Quillan's aggregations: the kinds' table, their fit-side steps and walks,
// and their transform.
#ifndef QUILLAN_AGGREGATIONS_AGGREGATION_HPP_
#define QUILLAN_AGGREGATIONS_AGGREGATION_HPP_

#include "quillan/aggregations/AbstractFitAggregation.hpp"
#include "quillan/aggregations/FitAggregation.hpp"
#include "quillan/aggregations/KindTable.hpp"
#include "quillan/aggregations/Kinds.hpp"
#include "quillan/aggregations/Match.hpp"
#include "quillan/aggregations/OrderedRun.hpp"
#include "quillan/aggregations/Transform.hpp"
#include "quillan/aggregations/Workspace.hpp"

#endif  // QUILLAN_AGGREGATIONS_AGGREGATION_HPP_
