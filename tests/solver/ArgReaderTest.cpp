/*
 * Checks how arg_reader_orveltomo2d updates one field of an Arg_info from a single option name and
 * value, both given as 256-character blank-padded texts. Each test starts from the default record
 * and applies pairs in order. Covered are: matching of option names, free-format numbers, lambda
 * stored as a base-10 logarithm, yes/no and word flags, short upper-cased texts, and the
 * approximation choice. Unreadable values end the process with status 1 and a message on standard
 * output, so those cases run in a child process.
 */
#include "core/base/arg_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ChildProcess.hpp"
#include "support/FatalStop.hpp"

using arg_reader::Arg_info;
using arg_reader::arg_reader_orveltomo2d;

namespace {

// The run entry hands over 256-character blank-padded texts.
std::string padded(const std::string& s) { return s + std::string(256 - s.size(), ' '); }

// Feeds the pairs to the reader one by one on a fresh default record, so a later pair for the same
// option wins. padded needs texts of at most 256 characters.
Arg_info apply(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    Arg_info info;
    for (const auto& [o, v] : pairs) arg_reader_orveltomo2d(info, padded(o), padded(v));
    return info;
}

}  // namespace

// These are the values a field keeps when no pair sets it. The lambda default 2.0 has the same
// logarithm form that "-lambda 100" produces.
TEST(ArgReader, Defaults) {
    const Arg_info a;
    EXPECT_EQ(a.d, "");
    EXPECT_EQ(a.np, 0);
    EXPECT_EQ(a.nx, 2);
    EXPECT_EQ(a.initial_rho, 0.0);
    EXPECT_EQ(a.timelapse, 1);
    EXPECT_EQ(a.jacobian, "FULL");
    EXPECT_EQ(a.diffusion, 4.0);
    EXPECT_EQ(a.lambda, 2.0);
    EXPECT_EQ(a.msub, 0);
    EXPECT_EQ(a.z_criteria, 0.0);
    EXPECT_EQ(a.target, 1.0);
    // approx is an optional; the reader leaves it empty for a name it does not know.
    EXPECT_EQ(a.approx, param_dcr2d::Approximation::hy);
    EXPECT_EQ(a.minlambda, -10.0);
    EXPECT_EQ(a.espacing, 0.0);
    EXPECT_EQ(a.fixlambda, 0);
    EXPECT_EQ(a.maxiter, 20);
    EXPECT_EQ(a.ndiverge, 1);
    EXPECT_EQ(a.pci, 0);
    EXPECT_EQ(a.pcisign, 0);
    EXPECT_EQ(a.rmtemp, 1);
    EXPECT_EQ(a.tlrepair, 1);
    EXPECT_EQ(a.tlcutoff, 10.0);
    EXPECT_EQ(a.plot, 0);
}

// Trailing padding is dropped, but leading blanks and letter case in the value stay.
TEST(ArgReader, TextOptionsKeepTheirValueWithLeadingBlanksAndCase) {
    const Arg_info a = apply({{"-d", "Survey A.kpr"},
                              {"-e", "5"},
                              {"-r", " /tmp/Run/result_inv"},
                              {"-update", "upd.txt"},
                              {"-d0", "base.dat"},
                              {"-r0", "resp.dat"},
                              {"-sgrid", "sgrid_auto.txt"},
                              {"-mi", "start.m2d"}});
    EXPECT_EQ(a.d, "Survey A.kpr");
    EXPECT_EQ(a.e, "5");
    EXPECT_EQ(a.r, " /tmp/Run/result_inv");
    EXPECT_EQ(a.update, "upd.txt");
    EXPECT_EQ(a.d0, "base.dat");
    EXPECT_EQ(a.r0, "resp.dat");
    EXPECT_EQ(a.sgrid, "sgrid_auto.txt");
    EXPECT_EQ(a.mi, "start.m2d");
    // Values longer than the field are cut to 256 characters.
    const Arg_info longer = apply({{"-d", std::string(255, 'x')}});
    EXPECT_EQ(longer.d.size(), 255u);
    Arg_info info;
    // Unpadded 300 characters are cut to the 256-character field.
    arg_reader_orveltomo2d(info, "-d", std::string(300, 'y'));
    EXPECT_EQ(info.d.size(), 256u);
}

// Only the first item counts; a blank, comma or slash ends it. "1.5D2" takes D as the exponent
// letter, giving 150. "2/5" stops at the slash, giving 2. "+3" gives 3.
TEST(ArgReader, NumbersReadTheFirstFreeFormatValue) {
    const Arg_info a = apply({{"-np", "4 more text"},
                              {"-nx", "3"},
                              {"-initial_rho", "1.5D2"},
                              {"-diffusion", " 2.5,9"},
                              {"-z_criteria", "1e1"},
                              {"-target", "1.2"},
                              {"-minlambda", "-4"},
                              {"-espacing", "2/5"},
                              {"-maxiter", "30"},
                              {"-ndiverge", "+3"},
                              {"-tlcutoff", "12.5"}});
    EXPECT_EQ(a.np, 4);
    EXPECT_EQ(a.nx, 3);
    EXPECT_EQ(a.initial_rho, 150.0);
    EXPECT_EQ(a.diffusion, 2.5);
    EXPECT_EQ(a.z_criteria, 10.0);
    EXPECT_EQ(a.target, 1.2);
    EXPECT_EQ(a.minlambda, -4.0);  // already a logarithm
    EXPECT_EQ(a.espacing, 2.0);
    EXPECT_EQ(a.maxiter, 30);
    EXPECT_EQ(a.ndiverge, 3);
    EXPECT_EQ(a.tlcutoff, 12.5);
    // A leading comma or slash leaves the field unchanged.
    const Arg_info b = apply({{"-maxiter", ",7"}, {"-target", "/"}, {"-lambda", ", 5"}});
    EXPECT_EQ(b.maxiter, 20);
    EXPECT_EQ(b.target, 1.0);
    EXPECT_EQ(b.lambda, 2.0);
}

// Names must match exactly apart from letter case; a leading blank or an extra letter makes no
// match, and an unknown name changes nothing.
TEST(ArgReader, OptionNamesIgnoreCaseButNotLeadingBlanks) {
    EXPECT_EQ(apply({{"-MAXITER", "30"}}).maxiter, 30);
    EXPECT_EQ(apply({{" -maxiter", "30"}}).maxiter, 20);
    EXPECT_EQ(apply({{"-maxiters", "30"}}).maxiter, 20);
    EXPECT_EQ(apply({{"-unknown", "x"}}).d, "");
}

// 100 gives log10 2 and 0.01 gives -2. 0 gives minus infinity, and a negative value gives NaN.
TEST(ArgReader, LambdaIsStoredAsItsLogarithm) {
    EXPECT_DOUBLE_EQ(apply({{"-lambda", "100"}}).lambda, 2.0);
    EXPECT_DOUBLE_EQ(apply({{"-lambda", "0.01"}}).lambda, -2.0);
    EXPECT_EQ(apply({{"-lambda", "0"}}).lambda, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(apply({{"-lambda", "-1"}}).lambda));
}

// -m sets both m and mi, while -m0 sets m alone.
TEST(ArgReader, ModelOptions) {
    Arg_info a = apply({{"-mi", "initial.m2d"}, {"-m", "model.m2d"}});
    EXPECT_EQ(a.m, "model.m2d");
    EXPECT_EQ(a.mi, "model.m2d");  // "-m" after "-mi" replaces the initial model
    arg_reader_orveltomo2d(a, padded("-m0"), padded("prior.m2d"));
    EXPECT_EQ(a.m, "prior.m2d");
    EXPECT_EQ(a.mi, "model.m2d");
}

// Setting a lambda schedule turns fixlambda on; a later "-fixlambda NO" turns it off again.
TEST(ArgReader, PrelambdaSetsFixlambdaUntilALaterNo) {
    Arg_info a = apply({{"-prelambda", "schedule.txt"}});
    EXPECT_EQ(a.prelambda, "schedule.txt");
    EXPECT_EQ(a.fixlambda, 1);
    arg_reader_orveltomo2d(a, padded("-fixlambda"), padded("NO"));
    EXPECT_EQ(a.fixlambda, 0);
}

// Only the whole word "difference", in any case, gives timelapse 2; any other word sets 1. In the
// same way, "plus" gives pcisign 1 and "minus" gives 0. The flags accept only exact yes/no words.
TEST(ArgReader, WordOptions) {
    EXPECT_EQ(apply({{"-timelapse", "DIFFERENCE"}}).timelapse, 2);
    EXPECT_EQ(apply({{"-timelapse", "diff"}}).timelapse, 1);
    EXPECT_EQ(apply({{"-timelapse", "difference"}, {"-timelapse", "cascaded"}}).timelapse, 1);
    EXPECT_EQ(apply({{"-pcisign", "Plus"}}).pcisign, 1);
    EXPECT_EQ(apply({{"-pcisign", "plus"}, {"-pcisign", "minus"}}).pcisign, 0);
    const Arg_info yes = apply({{"-msub", "yes"}, {"-fixlambda", "Yes"}, {"-pci", "YES"}, {"-plot", "yes"}});
    EXPECT_EQ(yes.msub, 1);
    EXPECT_EQ(yes.fixlambda, 1);
    EXPECT_EQ(yes.pci, 1);
    EXPECT_EQ(yes.plot, 1);
    const Arg_info no = apply({{"-rmtemp", "no"}, {"-tlrepair", "no"}});
    EXPECT_EQ(no.rmtemp, 0);
    EXPECT_EQ(no.tlrepair, 0);
    // Another word, or blanks before the word, leave the flag.
    EXPECT_EQ(apply({{"-msub", " yes"}}).msub, 0);
    EXPECT_EQ(apply({{"-msub", "y"}}).msub, 0);
    EXPECT_EQ(apply({{"-rmtemp", "false"}}).rmtemp, 1);
}

// The value is read as one list item, so quotes keep "full one" together. It is then upper-cased
// and cut to 10 characters.
TEST(ArgReader, ShortTextOptions) {
    EXPECT_EQ(apply({{"-jacobian", "partial"}}).jacobian, "PARTIAL");
    EXPECT_EQ(apply({{"-jacobian", "abcdefghijklmn"}}).jacobian, "ABCDEFGHIJ");
    EXPECT_EQ(apply({{"-jacobian", "'full one' x"}}).jacobian, "FULL ONE");
}

// The first two characters decide, after leading blanks and ignoring case: "FEM" gives fe. A lone
// comma is a null value and keeps hy. "f" or "xx" leaves the optional empty.
TEST(ArgReader, ApproximationFromItsFirstTwoCharacters) {
    using param_dcr2d::Approximation;
    EXPECT_EQ(apply({{"-approx", "fd"}}).approx, Approximation::fd);
    EXPECT_EQ(apply({{"-approx", "FEM"}}).approx, Approximation::fe);
    EXPECT_EQ(apply({{"-approx", "Hy "}}).approx, Approximation::hy);
    EXPECT_EQ(apply({{"-approx", "  fd, x"}}).approx, Approximation::fd);
    EXPECT_EQ(apply({{"-approx", ","}}).approx, Approximation::hy);  // a null value keeps it
    EXPECT_FALSE(apply({{"-approx", "f"}}).approx.has_value());
    EXPECT_FALSE(apply({{"-approx", "xx"}}).approx.has_value());
}

TEST(ArgReader, LaterPairsOverrideEarlierOnes) {
    EXPECT_EQ(apply({{"-maxiter", "5"}, {"-maxiter", "7"}}).maxiter, 7);
    EXPECT_EQ(apply({{"-d", "a.kpr"}, {"-d", "b.dat"}}).d, "b.dat");
}

// An integer field refuses "2.5" and 99999999999, which is beyond 32 bits. An empty or all-blank
// value has no item to read.
TEST(ArgReaderDeathTest, UnreadableNumbersEndTheProcessNamingTheOption) {
    // The message goes to standard output; the exit status tells the failure.
    ORVEL_EXPECT_FATAL(apply({{"-maxiter", "ten"}}), "");
    ORVEL_EXPECT_FATAL(apply({{"-np", "2.5"}}), "");
    ORVEL_EXPECT_FATAL(apply({{"-target", ""}}), "");
    ORVEL_EXPECT_FATAL(apply({{"-jacobian", "   "}}), "");
    ORVEL_EXPECT_FATAL(apply({{"-nx", "99999999999"}}), "");
}

// The message has a leading blank and quotes the trimmed value.
TEST(ArgReader, UnreadableNumberMessageNamesOptionAndValue) {
    const ChildResult r = run_in_child([] { apply({{"-maxiter", "ten"}}); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " Invalid value for option -maxiter: \"ten\"\n");
}
