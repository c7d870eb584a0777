#ifndef PREDICTORS_PREDICTOR_HPP_
#define PREDICTORS_PREDICTOR_HPP_

namespace predictors {

/// Interface of the predictors (filled in by the predictors' own part).
class Predictor {
 public:
  virtual ~Predictor() = default;
};

}  // namespace predictors

#endif  // PREDICTORS_PREDICTOR_HPP_
