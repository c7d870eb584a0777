#ifndef MONITOR_GAUSSIAN_KERNELS_HPP_
#define MONITOR_GAUSSIAN_KERNELS_HPP_

// The separable covariance functions of the Gaussian-process surrogate, each
// with its derivative by one length scale and by one coordinate of its first
// point.

#include <span>
#include <string>

/// The separable covariance functions of the Gaussian-process surrogate,
/// each with its derivative by one length scale and by one coordinate of its
/// first point. All are pure and allocate nothing.
///
/// Arguments: `_p1` and `_p2` are two points (the functions loop over the
/// length of `_p1`), `_par` the length scales, one per dimension and used as
/// they are (extra elements, such as a trailing variance, are ignored),
/// `_vari` the variance returned for two equal points, `_cov` the covariance
/// of the same pair as the caller has it, `_dim` a dimension index.
namespace monitor::gaussian::kernels {

using Values = std::span<const double>;

/// For a caller that wants to refuse kernel names outside the four; the
/// process itself takes every other name as Matern 3/2.
inline constexpr const char* kKernelChoiceError =
    "Kernel: invalid choice! Please select either \"matern32\", "
    "\"matern52\", \"exp\", or \"gauss\".";

double exponential_covariance(Values _p1, Values _p2, Values _par,
                              double _vari);
double exponential_covariance_derivative_theta(Values _p1, Values _p2,
                                               Values _par, double _cov,
                                               std::size_t _dim);
double exponential_covariance_derivative_x(Values _p1, Values _p2, Values _par,
                                           double _cov, std::size_t _dim);

double gaussian_covariance(Values _p1, Values _p2, Values _par, double _vari);
double gaussian_covariance_derivative_theta(Values _p1, Values _p2, Values _par,
                                            double _cov, std::size_t _dim);
double gaussian_covariance_derivative_x(Values _p1, Values _p2, Values _par,
                                        double _cov, std::size_t _dim);

double matern32_covariance(Values _p1, Values _p2, Values _par, double _vari);
double matern32_covariance_derivative_theta(Values _p1, Values _p2, Values _par,
                                            double _cov, std::size_t _dim);
double matern32_covariance_derivative_x(Values _p1, Values _p2, Values _par,
                                        double _cov, std::size_t _dim);

double matern52_covariance(Values _p1, Values _p2, Values _par, double _vari);
double matern52_covariance_derivative_theta(Values _p1, Values _p2, Values _par,
                                            double _cov, std::size_t _dim);
double matern52_covariance_derivative_x(Values _p1, Values _p2, Values _par,
                                        double _cov, std::size_t _dim);

/// The covariance of two points given by their absolute differences, one
/// per dimension (`_diffs`), and the reciprocals of the length scales
/// (`_inv_par`): the same value as the covariance function of the family up
/// to rounding, with one logarithm per pair of points instead of one per
/// dimension. The surrogate builds its covariance matrices so.
double exponential_covariance_of_diffs(Values _diffs, Values _inv_par,
                                       double _vari);
double gaussian_covariance_of_diffs(Values _diffs, Values _inv_par,
                                    double _vari);
double matern32_covariance_of_diffs(Values _diffs, Values _inv_par,
                                    double _vari);
double matern52_covariance_of_diffs(Values _diffs, Values _inv_par,
                                    double _vari);

/// The covariances of `_count` pairs of points at once, from their absolute
/// differences stored dimension by dimension (the difference of pair p in
/// dimension j at `_diffs[j * _stride + p]`), written to `_out`; `_work`
/// holds at least `_count` doubles. The values are those of the pair
/// functions above up to rounding. The loops run over the pairs, so that
/// the compiler can vectorise them; only the final exponential is scalar.
using BatchCovariance = void (*)(const double* _diffs, std::size_t _count,
                                 std::size_t _stride, std::size_t _dims,
                                 const double* _inv_par, double _vari,
                                 double* _out, double* _work);

void exponential_covariances_of_diffs(const double* _diffs, std::size_t _count,
                                      std::size_t _stride, std::size_t _dims,
                                      const double* _inv_par, double _vari,
                                      double* _out, double* _work);
void gaussian_covariances_of_diffs(const double* _diffs, std::size_t _count,
                                   std::size_t _stride, std::size_t _dims,
                                   const double* _inv_par, double _vari,
                                   double* _out, double* _work);
void matern32_covariances_of_diffs(const double* _diffs, std::size_t _count,
                                   std::size_t _stride, std::size_t _dims,
                                   const double* _inv_par, double _vari,
                                   double* _out, double* _work);
void matern52_covariances_of_diffs(const double* _diffs, std::size_t _count,
                                   std::size_t _stride, std::size_t _dims,
                                   const double* _inv_par, double _vari,
                                   double* _out, double* _work);

/// The functions of one family.
struct Kernel {
  double (*covariance_)(Values, Values, Values, double);
  double (*covariance_of_diffs_)(Values, Values, double);
  BatchCovariance covariances_of_diffs_;
  double (*derivative_theta_)(Values, Values, Values, double, std::size_t);
  double (*derivative_x_)(Values, Values, Values, double, std::size_t);
};

/// The family of a kernel name, compared exactly: "exp", "gauss",
/// "matern52", and Matern 3/2 for "matern32" and every other name.
Kernel kernel_by_name(const std::string& _name);

}  // namespace monitor::gaussian::kernels

#endif  // MONITOR_GAUSSIAN_KERNELS_HPP_
