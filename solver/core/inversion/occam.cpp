/*
 * Holds the one process-wide Occam record and, on it, the log-space misfits, data covariance,
 * model change and the lambda search. An iteration opens with cal_initial_lambda, which fills
 * lambdarms with trial rows whose RMS is 0. The driver evaluates those rows, then calls phasei.
 * phasei either appends one trial (lambda, 0, 0) or clears `cont`, and sets `target` when a row
 * lies in the band. Search works on lambdarms through a reference, so each reassignment or sort it
 * makes is the driver's table. Every helper reads and writes the same State.
 */
#include "core/inversion/occam.hpp"

#include <cmath>
#include <string>

#include "core/base/fatal.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/maths.hpp"
#include "core/base/matrix.hpp"

namespace occam {

using i32 = std::int32_t;

// A function-local static: one State is made on the first call and every caller shares it.
State& state() {
    static State s;
    return s;
}

namespace {

// Reallocates only when the vector is unallocated or of another length, so a vector of the right
// length is reused.
void resize(Array1<double>& v, std::ptrdiff_t n) {
    if (!v.allocated() || v.size() != n) v.allocate(n);
}

void check_length(const Array1<double>& v, std::ptrdiff_t n, const char* name) {
    if (!v.allocated() || v.size() != n) {
        runtime_stop(std::string("occam: ") + name + " has " + std::to_string(v.size()) + " entries, expected " +
                     std::to_string(n));
    }
}

// Natural log of each response; a zero response gives -inf and a negative one NaN, which term()
// then records.
void set_logr(const Array1<double>& resp) {
    const std::ptrdiff_t n = resp.size();
    resize(state().logr, n);
    for (std::ptrdiff_t i = 1; i <= n; ++i) state().logr(i) = std::log(resp(i));
}

// One term of a misfit sum; the first that is not finite is kept for the
// message that names its datum.
double term(double t, std::ptrdiff_t i) {
    // Keeps only the first non-finite index, because callers reset nonfinite_term to 0 before each
    // sum.
    if (!std::isfinite(t) && state().nonfinite_term == 0) state().nonfinite_term = static_cast<i32>(i);
    return t;
}

// One unevaluated row per lambda: {1.5, 2, 2.5} gives a 3 x 3 table with columns 2 and 3 zero.
Array2<double> trial_rows(std::initializer_list<double> lambdas) {
    Array2<double> t(static_cast<std::ptrdiff_t>(lambdas.size()), 3, 0.0);
    std::ptrdiff_t r = 1;
    for (double l : lambdas) t(r++, 1) = l;
    return t;
}

}  // namespace

// Example: two residuals of 0.1 and 0.2 with cd of 0.01 give terms 1 and 4, so the RMS is sqrt(5 /
// 2) ≈ 1.58. With n of zero the mean is 0/0, which is NaN.
double cal_rms(const Array1<double>& resp, i32 pci, i32 pcisign) {
    const std::ptrdiff_t n = resp.size();
    check_length(state().logd, n, "logd");
    check_length(state().cd, n, "cd");
    if (pci != 0) check_length(state().loge, n, "loge");
    set_logr(resp);
    state().nonfinite_term = 0;
    double sum = 0.0;
    for (std::ptrdiff_t i = 1; i <= n; ++i) {
        double e = state().logd(i) - state().logr(i);
        // pcisign != 0 adds the pattern term, 0 subtracts it.
        if (pci != 0) e = pcisign != 0 ? e + state().loge(i) : e - state().loge(i);
        sum += term(e * e / state().cd(i), i);
    }
    return std::sqrt(sum / static_cast<double>(n));
}

double cal_rms_tl(const Array1<double>& resp, const Array1<double>& logd0, const Array1<double>& logr0) {
    const std::ptrdiff_t n = resp.size();
    check_length(state().logd, n, "logd");
    check_length(state().cd, n, "cd");
    check_length(logd0, n, "logd0");
    check_length(logr0, n, "logr0");
    set_logr(resp);
    state().nonfinite_term = 0;
    double sum = 0.0;
    for (std::ptrdiff_t i = 1; i <= n; ++i) {
        // The residual of the change: the current log residual less the reference survey's. A
        // shift both surveys share cancels out.
        const double e = (state().logd(i) - state().logr(i)) - (logd0(i) - logr0(i));
        sum += term(e * e / state().cd(i), i);
    }
    return std::sqrt(sum / static_cast<double>(n));
}

void cal_data_covariance(const Array1<double>& val, const Array1<double>& err, i32 pci, i32 timelapse) {
    const std::ptrdiff_t n = val.size();
    check_length(err, n, "err");
    resize(state().cd, n);
    // Unit covariance makes the misfit an unweighted log residual.
    if (pci != 0 || timelapse == 2) {
        state().cd.fill(1.0);
        return;
    }
    for (std::ptrdiff_t i = 1; i <= n; ++i) {
        // The relative error squared: err 5 on val 100 gives 0.05, so cd = 0.0025.
        const double r = err(i) / val(i);
        state().cd(i) = r * r;
    }
}

void cal_initial_lambda() {
    State& s = state();
    s.search_calls = 0;
    // A fixed lambda gives a single row: the schedule entry of this iteration when a schedule
    // exists, else ilambda.
    if (s.fixlambda != 0) {
        s.lambdarms = trial_rows({s.nprelambda != 0 ? s.prelambda(s.iter) : s.ilambda});
        return;
    }
    if (s.iter == 1) {
        s.lambdarms = trial_rows({s.ilambda - s.iextend, s.ilambda, s.ilambda + s.iextend});
    } else {
        // Row iter of iterrms holds the lambda chosen in the previous iteration. The spacing
        // becomes a quarter of it: x = 2 gives iextend 0.5 and trials 1.5, 2, 2.5.
        const double x = s.iterrms(s.iter, 1);
        s.iextend = 0.25 * x;
        s.lambdarms = trial_rows({x - s.iextend, x, x + s.iextend});
    }
    // The sort keeps the rows ascending even when a negative x makes iextend negative.
    matrix::sortrows(s.lambdarms, 1);
}

double cal_model_diff(const Array1<double>& m, const Array1<double>& m0) {
    const std::ptrdiff_t n = m.size();
    check_length(m0, n, "m0");
    double sum = 0.0;
    // Example: m0 = 10 and m = 11 add 10 percent.
    for (std::ptrdiff_t i = 1; i <= n; ++i) sum += std::abs((m(i) - m0(i)) * 100.0 / m0(i));
    return sum / static_cast<double>(n);
}

void add_element(double value, i32& count) {
    Array2<double>& t = state().lambdarms;
    // The caller's count must match the table exactly; a mismatch ends the process.
    if (!t.allocated() || t.rows() != count || t.cols() != 3) {
        runtime_stop("occam: add_element on a table of " + std::to_string(t.rows()) + " rows, expected " +
                     std::to_string(count));
    }
    // Copies into a table one row larger. The new row is (value, 0, 0), so the driver sees it as
    // unevaluated.
    Array2<double> grown(count + 1, 3, 0.0);
    for (i32 r = 1; r <= count; ++r)
        for (i32 c = 1; c <= 3; ++c) grown(r, c) = t(r, c);
    grown(count + 1, 1) = value;
    t = std::move(grown);
    ++count;
}

double cal_model_norm(double mu, i32 n) {
    double sum = 0.0;
    // Sums over every entry of betak against d_hat, but only over the first n entries for the
    // cd-weighted square.
    for (std::ptrdiff_t i = 1; i <= state().betak.size(); ++i) sum += state().betak(i) * state().d_hat(i);
    double sq = 0.0;
    for (i32 i = 1; i <= n; ++i) sq += state().betak(i) * state().betak(i) * state().cd(i);
    return sum - mu * sq;
}

void phaseii(i32& flag) {
    flag = 1;
    fixed_format_io::print({"Phase II is under develipment"});
}

namespace {

// One call of the lambda search. `cont` and `target` are the driver's flags.
class Search {
public:
    Search(i32& cont, i32& target) : cont_(cont), target_(target) {}

    void run();

private:
    // Bound when the object is made, so the row count and contents are re-read after each
    // replacement of the table.
    Array2<double>& t_ = state().lambdarms;
    i32& cont_;
    i32& target_;

    std::ptrdiff_t rows() const { return t_.rows(); }
    double L(std::ptrdiff_t r) const { return t_(r, 1); }
    double R(std::ptrdiff_t r) const { return t_(r, 2); }
    bool stopped() const { return cont_ == 0; }
    void stop() { cont_ = 0; }
    // Leaves the table ascending in lambda, the order the next call's pair lookups expect.
    void finish() { matrix::sortrows(t_, 1); }

    // Ends the search with a log line.
    void stop_because(const std::string& why) {
        fixed_format_io::print({"Lambda search stopped: " + why});
        stop();
    }
    // False (and the search stopped) when the calls of this iteration are used up
    // or a new trial lambda would lie above the largest allowed.
    bool may_add_trials(double largest_new) {
        // run() counts the call before any judgement, so the call that reaches max_search_calls
        // already adds nothing.
        if (state().search_calls >= max_search_calls) {
            stop_because(std::to_string(max_search_calls) + " calls in this iteration");
            return false;
        }
        if (largest_new > max_search_lambda) {
            stop_because("lambda " + fixed_format_io::list_directed({largest_new}).substr(1) + " above " +
                         std::to_string(static_cast<int>(max_search_lambda)));
            return false;
        }
        return true;
    }
    void append(double value) {
        if (!may_add_trials(value)) return;
        i32 count = static_cast<i32>(rows());
        add_element(value, count);
    }

    // Remembers and appends a new trial.
    void propose(double value) {
        state().plambda = value;
        append(value);
        finish();
    }

    double linear(std::ptrdiff_t a, std::ptrdiff_t b) const {
        // Passes two trials' lambdas and RMS values, with upper_level as the goal, to
        // maths::linear_search.
        return maths::linear_search(Array1<double>{L(a), L(b)}, Array1<double>{R(a), R(b)}, state().upper_level);
    }

    void restart();
    void drop_nan_rows();
    void within_reach(std::ptrdiff_t imin);
    void above_band(std::ptrdiff_t imin);
    void checks_a(double value);
    void checks_b(double value, bool message);
};

void Search::run() {
    // Fixed-lambda iterations are counted as well, then end at once with no target.
    ++state().search_calls;
    if (state().fixlambda != 0) {
        cont_ = 0;
        target_ = 0;
        return;
    }
    target_ = 0;
    const std::ptrdiff_t n = t_.allocated() ? rows() : 0;
    std::ptrdiff_t c = 0;
    for (std::ptrdiff_t r = 1; r <= n; ++r)
        if (std::isnan(R(r))) ++c;
    // An empty table, or one whose every RMS is NaN, starts again one unit of lambda higher.
    if (n == 0 || c == n) {
        restart();
        return;
    }
    // NaN rows go before the minimum is sought, since every comparison with NaN is false.
    if (c > 0) drop_nan_rows();
    std::ptrdiff_t imin = 1;
    for (std::ptrdiff_t r = 2; r <= rows(); ++r)
        if (R(r) < R(imin)) imin = r;
    if (R(imin) <= state().upper_level) {
        within_reach(imin);
    } else {
        above_band(imin);
    }
}

void Search::restart() {
    // Example: ilambda 2 and iextend 0.5 give trials 2.5, 3, 3.5. The larger end is checked
    // against max_search_lambda, whatever the sign of iextend.
    const double next = state().ilambda + 1.0;
    if (!may_add_trials(std::max(next - state().iextend, next + state().iextend))) return;
    state().ilambda = next;
    t_ = trial_rows({next - state().iextend, next, next + state().iextend});
    finish();
}

void Search::drop_nan_rows() {
    std::ptrdiff_t m = 0;
    for (std::ptrdiff_t r = 1; r <= rows(); ++r)
        if (!std::isnan(R(r))) ++m;
    Array2<double> kept(m, 3);
    std::ptrdiff_t k = 0;
    for (std::ptrdiff_t r = 1; r <= rows(); ++r) {
        if (std::isnan(R(r))) continue;
        ++k;
        for (std::ptrdiff_t col = 1; col <= 3; ++col) kept(k, col) = t_(r, col);
    }
    t_ = std::move(kept);
}

void Search::within_reach(std::ptrdiff_t imin) {
    const double ul = state().upper_level, ll = state().lower_level;
    const std::ptrdiff_t m = rows();
    for (std::ptrdiff_t r = 1; r <= m; ++r) {
        // The loop runs on after a hit, so target ends as the last row strictly inside the band.
        if (R(r) > ll && R(r) < ul) {
            stop();
            target_ = static_cast<i32>(r);
        }
    }
    if (stopped()) {
        finish();
        return;
    }
    std::ptrdiff_t above = 0;
    for (std::ptrdiff_t r = 1; r <= m; ++r)
        if (R(r) > ll) ++above;
    if (above == 0) {
        // Every trial fits better than the lower level: aim at the upper level
        // from the two largest lambdas (or the last rising pair).
        if (m == 1) {
            stop_because("a single usable trial, all below the target band");
            finish();
            return;
        }
        if (R(m - 1) < R(m)) {
            checks_a(linear(m - 1, m));
        } else if (R(m - 1) == R(m)) {
            stop();
            target_ = 1;
            finish();
        } else {
            // j becomes the last rising pair; with none, the first two rows are used.
            std::ptrdiff_t j = 0;
            for (std::ptrdiff_t r = 1; r <= m - 1; ++r)
                if (R(r + 1) > R(r)) j = r;
            checks_a(j > 0 ? linear(j, j + 1) : linear(1, 2));
        }
        return;
    }
    const double lmin = L(imin), rmin = R(imin);
    // Interpolates towards the upper level between the first larger-lambda trial whose fit is
    // worse than the lower level and the row before it.
    for (std::ptrdiff_t r = 1; r <= m; ++r) {
        if (R(r) > ll && L(r) > lmin) {
            checks_a(linear(r - 1, r));
            return;
        }
    }
    for (std::ptrdiff_t r = 1; r <= m; ++r) {
        if (R(r) > rmin && L(r) > lmin) {
            checks_a(linear(r - 1, r));
            return;
        }
    }
    // Every lambda moves up by one with its RMS and change zeroed, so the driver evaluates the
    // whole table again. This happens only while the new largest stays allowed.
    double largest = L(1);
    for (std::ptrdiff_t r = 2; r <= m; ++r) largest = std::max(largest, L(r));
    if (!may_add_trials(largest + 1.0)) {
        finish();
        return;
    }
    fixed_format_io::print({"Left Side"});
    for (std::ptrdiff_t r = 1; r <= m; ++r) {
        t_(r, 1) += 1.0;
        t_(r, 2) = 0.0;
        t_(r, 3) = 0.0;
    }
    finish();
}

void Search::above_band(std::ptrdiff_t imin) {
    const std::ptrdiff_t m = rows();
    const double lmin = L(imin);
    // A minimum at an end of the table means the band lies further out, so the search extrapolates
    // past that end.
    if (imin == 1 || imin == m) {
        std::ptrdiff_t imax = 1;
        for (std::ptrdiff_t r = 2; r <= m; ++r)
            if (R(r) > R(imax)) imax = r;
        // imax starts at row 1, so equal RMS values everywhere give imax == imin; nothing can be
        // inferred and the search stops.
        if (imax == imin) {
            stop();
            finish();
            return;
        }
        if (std::abs(imax - imin) == 1) {
            // Half a spacing past the end: lmin 2 and iextend 0.5 give 1.75 at the low end, 2.25
            // at the high end.
            const double value = imin == 1 ? lmin - state().iextend / 2.0 : lmin + state().iextend / 2.0;
            if (value != state().plambda) {
                state().plambda = value;
                append(value);
            } else {
                fixed_format_io::print({"Min is nearby Max and new_lambda is the same with previous lambda "});
                stop();
            }
            finish();
            return;
        }
        checks_b(imin == 1 ? linear(imin, 2) : linear(imin, m - 1), true);
        return;
    }
    // An interior minimum implies at least three rows, so rows 1 to 3 after this RMS sort exist
    // and hold the three best fits.
    matrix::sortrows(t_, 2);
    const double l1 = L(1), l2 = L(2), l3 = L(3), r1 = R(1), r2 = R(2), r3 = R(3);
    // Near-equal lambdas (0.4 %) or RMS values (1 %) only stop the search; checks_b below then
    // sees stopped() and finishes without proposing.
    if (std::abs(l2 / l1 - 1.0) <= 0.004 || std::abs(r2 / r1 - 1.0) <= 0.01 || std::abs(l3 / l1 - 1.0) <= 0.004 ||
        std::abs(r3 / r1 - 1.0) <= 0.01 || std::abs(r3 / r2 - 1.0) <= 0.01) {
        stop();
    }
    Array2<double> p = Array2<double>::from_rows({{l1, r1}, {l2, r2}, {l3, r3}});
    matrix::sortrows(p, 1);
    checks_b(maths::parabolic_interpolation(p), false);
}

void Search::checks_a(double value) {
    if (!maths::isfinite_real(value)) {
        stop_because("the proposed lambda is not finite");
        finish();
        return;
    }
    if (value < state().minlambda) stop();
    for (std::ptrdiff_t r = 1; r <= rows(); ++r)
        if (std::abs(L(r) / value - 1.0) <= 1.0e-5) stop();
    if (stopped()) {
        finish();
        return;
    }
    // plambda is NaN at the start of an iteration, so this test is false then and never stops the
    // first proposal.
    if (std::abs(value / state().plambda - 1.0) <= 0.01) {
        stop();
        finish();
        return;
    }
    propose(value);
}

void Search::checks_b(double value, bool message) {
    if (value < state().minlambda) stop();
    // Rejects NaN, values at or below -10, and values whose power of ten overflows a double.
    if (std::isnan(value) || !std::isfinite(std::pow(10.0, value)) || value <= -10.0) {
        stop();
        finish();
        return;
    }
    for (std::ptrdiff_t r = 1; r <= rows(); ++r) {
        // A looser tolerance than checks_a's 1e-5: any existing trial within 1 % blocks the
        // proposal.
        if (std::abs(L(r) / value - 1.0) < 0.01) {
            stop();
            if (message) fixed_format_io::print({"New lambda is equal to old"});
        }
    }
    if (stopped() || value == state().plambda) {
        stop();
        finish();
        return;
    }
    propose(value);
}

}  // namespace

// A fresh Search per call; everything that lasts between calls lives in State.
void phasei(i32& cont, i32& target) { Search(cont, target).run(); }

}  // namespace occam
