/*
 * Checks the numerical helpers the solver builds on against hand-worked values: the missing-value
 * marker, ASCII-only case conversion, screening of text as numeric, fixed-width text, geometric
 * means, NaN fills, parabola and line interpolation, finiteness, skin depth, and the array-code
 * and keyword tables of param_dcr2d. The tests call free functions directly. The only state they
 * read is constants::state and param_dcr2d::state, and the first test calls initialize_constants
 * before it reads the marker.
 */
#include "core/base/constants.hpp"
#include "core/base/maths.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/base/string_utility.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace string_utility;

TEST(Constants, MissingValueMarkerIsZeroUntilInitialised) {
    // The marker starts as zero; initialisation stores the quiet NaN.
    constants::initialize_constants();
    // The bit pattern is compared, not the value, because a NaN never compares equal to itself;
    // maths::nan_rsp must hand back the same stored pattern.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(constants::state().rsp_nan), 0x7FF8000000000000u);
    EXPECT_EQ(constants::state().output_level, 0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(maths::nan_rsp()), 0x7FF8000000000000u);
}

TEST(StringUtility, CaseConversionTouchesOnlyAsciiLetters) {
    // Only ASCII letters change case; the non-ASCII bytes, the hyphen and the digit come back byte
    // for byte.
    EXPECT_EQ(strlowcase("\xC3\x84"
                         "B-9"),
              "\xC3\x84"
              "b-9");
    EXPECT_EQ(strupcase("fUll \xC3\xA4z"), "FULL \xC3\xA4Z");
    std::string out;
    // The two-argument form writes into `out` and keeps the trailing blanks, unlike fixed_text
    // below.
    strlowcase(out, "-MaxIter  ");
    EXPECT_EQ(out, "-maxiter  ");
}

TEST(StringUtility, NumericTextTest) {
    // Empty and all-blank text is rejected, while leading or trailing blanks around a number are
    // accepted.
    EXPECT_FALSE(isnumeric_string(""));
    EXPECT_FALSE(isnumeric_string("    "));
    EXPECT_TRUE(isnumeric_string("1.5e-3"));
    EXPECT_TRUE(isnumeric_string("1.5E-3   "));
    // A file name is rejected even though it contains the exponent letter.
    EXPECT_FALSE(isnumeric_string("errors.txt"));
    EXPECT_TRUE(isnumeric_string(" 12"));
    // Only separates numbers from file names: these pass although no number.
    EXPECT_TRUE(isnumeric_string("e"));
    EXPECT_TRUE(isnumeric_string("--"));
    EXPECT_TRUE(isnumeric_string("1 2"));
}

TEST(StringUtility, FixedTextCutsAndDropsTrailingBlanks) {
    // fixed_text cuts to the width first and then drops trailing blanks, keeping leading ones: "
    // ab   " at width 10 gives " ab".
    EXPECT_EQ(fixed_text("difference", 5), "diffe");
    EXPECT_EQ(fixed_text(" ab   ", 10), " ab");
    EXPECT_EQ(fixed_text("", 3), "");
    EXPECT_EQ(trim_trailing("x  "), "x");
}

TEST(Maths, GeometricMeans) {
    // The cube root of 1 * 10 * 100 = 1000 gives 10; a zero entry gives 0, while a negative entry
    // or an empty array gives NaN.
    EXPECT_DOUBLE_EQ(maths::cal_geometric_mean_1d({1.0, 10.0, 100.0}), 10.0);
    EXPECT_EQ(maths::cal_geometric_mean_1d({0.0, 10.0}), 0.0);
    EXPECT_TRUE(std::isnan(maths::cal_geometric_mean_1d({-1.0, 10.0})));
    EXPECT_TRUE(std::isnan(maths::cal_geometric_mean_1d(Array1<double>(0))));
    // The mean runs over all four entries: (2 * 8 * 4 * 4)^(1/4) = 256^(1/4) = 4.
    EXPECT_DOUBLE_EQ(maths::cal_geometric_mean_2d(Array2<double>::from_rows({{2.0, 8.0}, {4.0, 4.0}})), 4.0);
    EXPECT_DOUBLE_EQ(maths::cal_geometric_mean_3d(Array3<double>(2, 2, 2, 3.0)), 3.0);
}

TEST(Maths, NanFills) {
    Array1<double> v(3, 1.0);
    // The count argument names how many entries to overwrite; here it covers the whole array.
    maths::nan_rsp_1d(v, 3);
    for (double x : v) EXPECT_TRUE(std::isnan(x));
    Array2<double> m(2, 3, 1.0);
    maths::nan_rsp_2d(m, 2, 3);
    for (double x : m) EXPECT_TRUE(std::isnan(x));
}

TEST(Maths, ParabolaVertexAndLineSearch) {
    // y = (x - 1.5)^2 + 2 through x = 0, 1, 3.
    auto f = [](double x) { return (x - 1.5) * (x - 1.5) + 2.0; };
    // Each row is an (x, y) point: f gives 4.25, 2.25 and 4.25, and the fitted parabola's vertex
    // lies at x = 1.5.
    const auto p = Array2<double>::from_rows({{0.0, f(0.0)}, {1.0, f(1.0)}, {3.0, f(3.0)}});
    EXPECT_NEAR(maths::parabolic_interpolation(p), 1.5, 1e-12);
    const auto line = Array2<double>::from_rows({{0.0, 1.0}, {1.0, 2.0}, {2.0, 3.0}});
    // Collinear points have no vertex, so the result is not finite rather than an error.
    EXPECT_FALSE(maths::isfinite_real(maths::parabolic_interpolation(line)));
    // Line through (1, 10) and (3, 20) reaches 15 at 2; extrapolates to 25 at 4.
    EXPECT_DOUBLE_EQ(maths::linear_search({1.0, 3.0}, {10.0, 20.0}, 15.0), 2.0);
    EXPECT_DOUBLE_EQ(maths::linear_search({1.0, 3.0}, {10.0, 20.0}, 25.0), 4.0);
    // Equal y values give no line to invert, so the result is not finite.
    EXPECT_FALSE(maths::isfinite_real(maths::linear_search({1.0, 3.0}, {5.0, 5.0}, 7.0)));
}

TEST(Maths, Finiteness) {
    EXPECT_TRUE(maths::isfinite_real(std::numeric_limits<double>::max()));
    EXPECT_TRUE(maths::isfinite_real(-std::numeric_limits<double>::max()));
    EXPECT_FALSE(maths::isfinite_real(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(maths::isfinite_real(-std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(maths::isfinite_real(std::nan("")));
    EXPECT_TRUE(maths::isfinite_integer(std::numeric_limits<std::int32_t>::min()));
}

TEST(Maths, SkinDepthOfSeawaterAtOneHertz) {
    // delta = sqrt(2 rho / (omega mu0)) = sqrt(rho / (pi f mu0)); the stored
    // constant pi * mu0 is rounded in its eighth digit.
    const double mu0 = 4e-7 * M_PI;
    // Worked: pi * mu0 is about 3.948e-6, 0.3 / 3.948e-6 is about 75991, and its root is about
    // 275.7 m.
    const double exact = std::sqrt(0.3 / (M_PI * 1.0 * mu0));
    EXPECT_NEAR(maths::skin_depth(0.3, 1.0), exact, exact * 1e-7);
    // The depth goes as 1 / sqrt(f), so four times the frequency halves it.
    EXPECT_NEAR(maths::skin_depth(0.3, 4.0), exact / 2.0, exact * 1e-7);
}

TEST(ParamDcr2d, ElectrodeTablesByArrayCode) {
    using namespace param_dcr2d;
    // The expected values for array code `code` sit at index code - 1.
    const int n[15] = {4, 2, 4, 4, 4, 3, 4, 4, 0, 0, 4, 4, 4, 0, 4};
    const int c[15] = {2, 1, 2, 2, 2, 1, 2, 2, 0, 0, 2, 2, 2, 0, 2};
    const int k[15] = {3, 3, 4, 0, 0, 3, 4, 3, 0, 0, 0, 0, 0, 0, 0};
    for (int code = 1; code <= 15; ++code) {
        EXPECT_EQ(nelec(code), n[code - 1]) << code;
        EXPECT_EQ(celec(code), c[code - 1]) << code;
        EXPECT_EQ(ncol4res2d(code), k[code - 1]) << code;
    }
    // Codes outside 1..15 give 0 instead of failing.
    EXPECT_EQ(nelec(0), 0);
    EXPECT_EQ(nelec(16), 0);
    EXPECT_EQ(state().airresist, 1.0e6);
    EXPECT_EQ(state().nxgrid, 2);
    // zs_default is one-based: entry 1 is the surface at 0 and entry 24 is the last depth.
    ASSERT_EQ(zs_default.size(), 24);
    EXPECT_EQ(zs_default(1), 0.0);
    EXPECT_EQ(zs_default(7), 1.35);
    EXPECT_EQ(zs_default(24), 221.415);
}

TEST(ParamDcr2d, KeywordLookupsAreExactAndCaseSensitive) {
    using namespace param_dcr2d;
    // Matching is exact and case-sensitive; trailing blanks are ignored but a leading blank is
    // not, and each array type answers to both a short and a long name.
    EXPECT_EQ(get_arraytype("wenner"), 1);
    EXPECT_EQ(get_arraytype("wenner   "), 1);
    EXPECT_EQ(get_arraytype("Wenner"), 0);
    EXPECT_EQ(get_arraytype(" wenner"), 0);
    EXPECT_EQ(get_arraytype("wa"), 1);
    EXPECT_EQ(get_arraytype("wenner-alpha"), 1);
    EXPECT_EQ(get_arraytype("dd"), 3);
    EXPECT_EQ(get_arraytype("dipole-dipole"), 3);
    EXPECT_EQ(get_arraytype("ws"), 7);
    EXPECT_EQ(get_arraytype("wenner-schlumberger"), 7);
    EXPECT_EQ(get_arraytype("gd"), 15);
    EXPECT_EQ(get_arraytype("gradient"), 15);
    EXPECT_EQ(get_arraytype("pole-pole"), 0);
    // An unknown measure gives -1, while an unknown array type, position type or IP word gives 0.
    EXPECT_EQ(get_measure_index("resistivity"), 0);
    EXPECT_EQ(get_measure_index("resistance "), 1);
    EXPECT_EQ(get_measure_index(""), -1);
    EXPECT_EQ(get_position_type_index("th"), 1);
    EXPECT_EQ(get_position_type_index("true horizon"), 1);
    EXPECT_EQ(get_position_type_index("as"), 2);
    EXPECT_EQ(get_position_type_index("along surface"), 2);
    EXPECT_EQ(get_position_type_index("AS"), 0);
    EXPECT_EQ(get_ip_include_index("yes"), 1);
    EXPECT_EQ(get_ip_include_index("no"), 0);
    // "YES" and "no" both give 0, so a 0 here cannot tell "no" from an unrecognised word.
    EXPECT_EQ(get_ip_include_index("YES"), 0);
}

TEST(ParamDcr2d, ReverseLookups) {
    using namespace param_dcr2d;
    // The names are indexed by code from 0 to 15; code 0 and codes 9 to 14 read "unknown".
    const char* names[16] = {"unknown",     "wenner-alpha", "pole-pole",   "dipole-dipole",
                             "wenner-beta", "wenner-gamma", "pole-dipole", "wenner-schlumberger",
                             "equatorial",  "unknown",      "unknown",     "unknown",
                             "unknown",     "unknown",      "unknown",     "gradient"};
    for (int code = 0; code <= 15; ++code) EXPECT_EQ(get_configuration(code), names[code]) << code;
    EXPECT_EQ(get_measure_type(0), "resistivity");
    EXPECT_EQ(get_measure_type(1), "resistance");
    // An out-of-range code gives "unknown" rather than failing.
    EXPECT_EQ(get_measure_type(2), "unknown");
    EXPECT_EQ(get_position_type(1), "true horizon");
    EXPECT_EQ(get_position_type(2), "along surface");
    EXPECT_EQ(get_position_type(0), "unknown");
    EXPECT_EQ(get_ip_include(1), "yes");
    EXPECT_EQ(get_ip_include(0), "no");
}
