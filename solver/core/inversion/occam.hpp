#pragma once

#include <cstdint>

#include "core/base/array1.hpp"

// Numeric state shared by the steps of the Occam inversion, the misfit helpers
// that the forward driver uses as well, and the lambda search. Process-wide:
// one calculation runs per process. Lambdas are log10 of the regularisation
// weight; data, responses and resistivities are natural logarithms. Vectors
// are re-sized when a result of another length is assigned to them.
namespace occam {

struct State {
    double target_level = 1.0;   // target RMS misfit
    double upper_level = 0.0;    // upper edge of the target band
    double lower_level = 0.0;    // lower edge of the target band
    double minlambda = -10.0;    // smallest lambda the search may propose
    double ilambda = 2.0;        // initial lambda; +1 on every restart of the search
    double iextend = 0.5;        // spacing of the three trials of an iteration
    std::int32_t fixlambda = 0;  // non-zero: one trial per iteration, no search
    Array1<double> prelambda;    // lambda schedule, one per iteration
    std::int32_t nprelambda = 0;
    double plambda = 0.0;  // last lambda the search appended (NaN at iteration start)
    std::int32_t iter = 0;
    std::int32_t startiter = 0;
    std::int32_t enditer = 0;
    std::int32_t search_calls = 0;  // phasei calls in the current iteration

    Array1<double> logd;     // observed data
    Array1<double> logr;     // latest calculated response
    Array1<double> loge;     // pattern term of the pattern-constrained mode
    Array1<double> logrho;   // current model, per inversion cell
    Array1<double> logrho0;  // reference model, per inversion cell
    Array1<double> cd;       // data covariance, one entry per datum
    Array1<double> d_hat;    // linearised data of the iteration
    Array1<double> betak;    // data-space coefficients of the last update
    // Tried lambdas of the iteration: (lambda, RMS, model change) per row; an
    // RMS of exactly 0.0 marks a row the driver has not evaluated yet.
    Array2<double> lambdarms;
    // Row k + 1: (lambda, RMS, model change) chosen in iteration k.
    Array2<double> iterrms;
    // The first datum whose term of the last misfit (cal_rms, cal_rms_tl) was
    // not a finite number; 0 when every term was one.
    std::int32_t nonfinite_term = 0;

    // Back to the values at load.
    void reset() { *this = State{}; }
};

// The one record of the process.
State& state();

// The search ends an iteration after this many phasei calls (restarts and
// "Left Side" shifts included) and when it would propose a lambda above
// max_search_lambda.
inline constexpr std::int32_t max_search_calls = 30;
inline constexpr double max_search_lambda = 10.0;

// RMS misfit in log space of the calculated values resp against logd, each
// residual weighted by 1 / cd; with pci set the pattern term loge is added
// (pcisign != 0) or subtracted. Sets logr and nonfinite_term.
double cal_rms(const Array1<double>& resp, std::int32_t pci, std::int32_t pcisign);

// Misfit of the change between a reference survey (logs logd0 of its data,
// logr0 of its response) and the current one. Sets logr.
double cal_rms_tl(const Array1<double>& resp, const Array1<double>& logd0, const Array1<double>& logr0);

// cd(i) = (err(i) / val(i))^2, the variance of log(val(i)); all ones for the
// pattern-constrained mode (pci != 0) and the difference time lapse
// (timelapse = 2).
void cal_data_covariance(const Array1<double>& val, const Array1<double>& err, std::int32_t pci,
                         std::int32_t timelapse);

// The trials that open an iteration: one row with a fixed lambda (schedule
// entry or ilambda), else three rows around ilambda (first iteration) or around
// the lambda chosen in the previous iteration, sorted by lambda. Also resets
// the count of search calls of the iteration.
void cal_initial_lambda();

// Mean absolute change of m against m0, in percent.
double cal_model_diff(const Array1<double>& m, const Array1<double>& m0);

// Appends the row (value, 0, 0) to lambdarms, which has `count` rows; count + 1.
void add_element(double value, std::int32_t& count);

// Squared model norm of the last data-space update with weight mu.
double cal_model_norm(double mu, std::int32_t n);
void phaseii(std::int32_t& flag);

// Judges the evaluated trials of lambdarms and appends one new trial, or ends
// the search (clears `cont`); `target` becomes the row number of a trial inside
// the target band (1 when the band is judged reached), else 0.
void phasei(std::int32_t& cont, std::int32_t& target);

}  // namespace occam
