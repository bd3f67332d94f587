// Inversions end to end through the library's entry, as the worker runs them:
// observed data made by the solver's own forward calculation on a fine grid,
// with seeded noise, inverted in a fresh process; the recovered model is
// judged against the model that made the data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestFolder.hpp"
#include "ForwardTestSupport.hpp"
#include "SolverRunSupport.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"

using namespace forward_test;
namespace fs = std::filesystem;

namespace {

using Resistivity = std::function<double(double x, double z)>;

// A straight level line of electrodes 1 m apart with its arrays.
struct Line {
    int electrodes = 24;
    std::vector<Quad> quads;
    std::vector<double> boundaries;  // depths the fine model grid keeps as nodes
    double slope = 0.0;              // the ground falls this much per metre along the line

    // Depth of the ground surface at x, level beyond the electrodes.
    double surface(double x) const { return slope * std::clamp(x, 0.0, electrodes - 1.0); }

    orvel::Survey survey(double observed = 100.0) const {
        std::vector<orvel::Point> points;
        for (int e = 0; e < electrodes; ++e) points.push_back({double(e), surface(e)});
        orvel::Survey s("line", 1.0, orvel::ArrayCode::wenner, points, points, {});
        for (const Quad& q : quads) {
            const std::vector<int> idx{q.c1, q.c2, q.p1, q.p2};
            const double k = s.factor(idx);
            s.measurements.emplace_back(idx, observed / k, std::fabs(0.01 * observed / k));
        }
        return s;
    }

    // The model on a grid `per_spacing` times finer than the electrodes.
    orvel::ResistivityModel model(const Resistivity& rho, int per_spacing = 4) const {
        const std::vector<double> xs = line_nodes(electrodes, 1.0, per_spacing);
        const std::vector<double> zs = depth_nodes(0.5 / per_spacing, 20.0, 12, 1.1, boundaries);
        std::vector<double> r;
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            for (std::size_t k = 0; k + 1 < zs.size(); ++k)
                r.push_back(rho((xs[i] + xs[i + 1]) / 2, (zs[k] + zs[k + 1]) / 2));
        }
        return orvel::ResistivityModel(xs, zs, r, 0.0);
    }
};

// Wenner of every size that fits, and dipole-dipole of dipole lengths 1 and 2
// up to level `levels`.
Line line_of(int electrodes, int levels) {
    Line line;
    line.electrodes = electrodes;
    for (int a = 1; 3 * a < electrodes; ++a) {
        for (int first = 0; first + 3 * a < electrodes; ++first) line.quads.push_back(wenner(first, a));
    }
    for (int dipole = 1; dipole <= 2; ++dipole) {
        for (int n = 1; n <= levels; ++n) {
            for (int first = 0; first + dipole * (n + 2) < electrodes; ++first) {
                line.quads.push_back({first + dipole, first, first + dipole * (n + 1), first + dipole * (n + 2)});
            }
        }
    }
    return line;
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The response of the model under the line, computed by the solver's forward
// calculation, with relative Gaussian noise of the given size (seeded).
fs::path observe(const fs::path& dir, const std::string& name, const Line& line, const Resistivity& rho, double noise,
                 unsigned seed) {
    const fs::path work = dir / ("make-" + name);
    fs::create_directories(work);
    line.survey().writeKPR(work / "line.kpr");
    line.model(rho).write(work / "true.m2d");
    const solver_run::Result fwd = solver_run::run(
        work, 1,
        {{"-d", (work / "line.kpr").string()}, {"-r", (work / "fwd").string()}, {"-m", (work / "true.m2d").string()}});
    EXPECT_EQ(fwd.exit_status, 0) << fwd.log;
    orvel::Survey s = orvel::Survey::read(work / "fwd_1.kpr", 1.0);
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    for (orvel::Measurement& m : s.measurements) {
        m.resistance *= 1.0 + gauss(random);
        m.error = 0.01 * std::fabs(m.resistance);
    }
    const fs::path observed = dir / (name + ".kpr");
    s.writeKPR(observed);
    return observed;
}

struct Inversion {
    solver_run::Result result;
    solver_run::Call call;
    std::string prefix;             // the "-r" value
    orvel::ResistivityModel model;  // of the final iteration

    // The line of the final block that starts with `label`, without the label.
    std::string final_value(const std::string& label) const {
        const std::size_t block = result.log.find("- Final Result -");
        if (block == std::string::npos) return "";
        const std::size_t at = result.log.find("\n" + label, block);
        if (at == std::string::npos) return "";
        const std::size_t end = result.log.find('\n', at + 1);
        return result.log.substr(at + 1 + label.size(), end - at - 1 - label.size());
    }
    std::string stop() const { return final_value("! Stop Condition: "); }
    double rms() const { return std::stod(final_value("! RMS Misfit: ")); }
};

std::string iteration_file(const std::string& prefix, int iter, const std::string& suffix) {
    char nnn[8];
    std::snprintf(nnn, sizeof nnn, "%03d", iter);
    return prefix + "_" + nnn + suffix;
}

// One solver thread and one BLAS thread unless the case says otherwise ("-np"
// in `extra`): tests run side by side.
Inversion invert(const fs::path& dir, const fs::path& observed, solver_run::Options extra, const std::string& prefix,
                 const fs::path& workdir = {}, int blas_threads = 1) {
    Inversion run;
    run.prefix = prefix;
    solver_run::Options options{{"-d", observed.string()}, {"-r", prefix}, {"-np", "1"}};
    options.insert(options.end(), extra.begin(), extra.end());
    run.result = solver_run::run(dir, 0, options, 1, workdir, blas_threads);
    if (!run.result.calls.empty()) run.call = run.result.calls[0];
    const fs::path model = fs::path(workdir) / iteration_file(prefix, run.call.status, ".m2d");
    if (run.result.exit_status == 0 && run.call.code == 0 && fs::exists(model)) {
        run.model = orvel::ResistivityModel::read(model);
    }
    return run;
}

// Median resistivity of the cells whose centres satisfy `inside`.
double median(const orvel::ResistivityModel& m, const std::function<bool(double x, double z)>& inside) {
    std::vector<double> v;
    for (int i = 0; i < m.nx(); ++i) {
        for (int k = 0; k < m.nz(); ++k) {
            if (inside((m.x[i] + m.x[i + 1]) / 2, (m.z[k] + m.z[k + 1]) / 2)) v.push_back(m.rho[i * m.nz() + k]);
        }
    }
    if (v.empty()) return NAN;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The regular files of a folder by name, with their bytes.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> texts;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file()) texts[e.path().filename().string()] = file_text(e.path());
    }
    return texts;
}

// Names of the files that are not byte for byte the same in both folders
// (run files of the test harness left out).
std::vector<std::string> differing_files(const fs::path& a, const fs::path& b) {
    std::map<std::string, std::string> fa = files_in(a), fb = files_in(b);
    for (auto* files : {&fa, &fb}) {
        for (const std::string name : {"request.txt", "request.txt.result", "solver.log"}) files->erase(name);
    }
    std::vector<std::string> names;
    for (const auto& [name, text] : fa) {
        if (!fb.count(name) || fb[name] != text) names.push_back(name);
    }
    for (const auto& [name, text] : fb) {
        if (!fa.count(name)) names.push_back(name);
    }
    if (fa.size() < 4) names.push_back("(fewer than 4 files)");
    return names;
}

int count_lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

void expect_finished(const Inversion& run) {
    ASSERT_EQ(run.result.exit_status, 0) << run.result.log;
    ASSERT_EQ(run.result.calls.size(), 1u) << run.result.log;
    ASSERT_EQ(run.call.code, 0) << run.result.log;
    ASSERT_GE(run.call.status, 0);
    ASSERT_GT(run.model.nx(), 0) << run.result.log;
}

// Progress: stage 0, stage 1 with the starting misfit, one stage 2 per
// iteration run, stage 3 with the final iteration and its misfit.
void expect_progress(const Inversion& run, int iterations) {
    const auto& p = run.call.progress;
    ASSERT_EQ(static_cast<int>(p.size()), iterations + 3) << run.result.log;
    EXPECT_EQ(p[0].stage, 0);
    EXPECT_EQ(p[0].iteration, -1);
    EXPECT_EQ(p[1].stage, 1);
    EXPECT_EQ(p[1].iteration, 0);
    for (int k = 1; k <= iterations; ++k) {
        EXPECT_EQ(p[k + 1].stage, 2);
        EXPECT_EQ(p[k + 1].iteration, k);
    }
    EXPECT_EQ(p.back().stage, 3);
    EXPECT_EQ(p.back().iteration, run.call.status);
    EXPECT_NEAR(p.back().value, run.rms(), 1e-4);
}

void report(const std::string& name, const Inversion& run) {
    if (std::getenv("ORVEL_SHOW_LOG")) std::cout << run.result.log;
    std::cout << name << ": stop \"" << run.stop() << "\" at iteration " << run.call.status << " after "
              << run.call.progress.size() - 3 << " iterations, RMS " << run.final_value("! RMS Misfit: ") << "\n";
}

// The two-layer earth of the recovery case: 100 ohm-m over 10 ohm-m at 3 m.
double two_layer(double, double z) { return z < 3.0 ? 100.0 : 10.0; }

TEST(InversionRun, TwoLayerEarthIsRecovered) {
    TestFolder folder;
    Line line = line_of(48, 8);
    line.boundaries = {3.0};
    ASSERT_GT(line.quads.size(), 950u);
    const fs::path observed = observe(folder.path(), "layers", line, two_layer, 0.02, 7);
    const Inversion run = invert(folder.path(), observed, {{"-e", "2"}}, (folder.path() / "inv").string());
    expect_finished(run);
    report("two layers", run);
    const double upper = median(run.model, [](double x, double z) { return x > 2 && x < 45 && z < 2.5; });
    const double lower = median(run.model, [](double x, double z) { return x > 2 && x < 45 && z > 5 && z < 12; });
    const double deep = median(run.model, [](double x, double z) { return x > 2 && x < 45 && z > 5; });
    std::cout << "upper layer median " << upper << ", lower layer median " << lower << " (5 to 12 m), " << deep
              << " (all below 5 m)\n";
    EXPECT_NEAR(upper / 100.0, 1.0, 0.15);
    EXPECT_NEAR(lower / 10.0, 1.0, 0.25);
    EXPECT_GE(run.rms(), 0.8);
    EXPECT_LE(run.rms(), 1.3);
    expect_progress(run, static_cast<int>(run.call.progress.size()) - 3);
    // The mask of the first iteration lies beside the result files.
    EXPECT_TRUE(fs::exists(folder.path() / "Jk_Homo.mask"));
    // The files of every iteration stay.
    for (int k = 0; k <= static_cast<int>(run.call.progress.size()) - 3; ++k) {
        EXPECT_TRUE(fs::exists(iteration_file(run.prefix, k, ".m2d"))) << k;
        EXPECT_TRUE(fs::exists(iteration_file((folder.path() / "inv_1").string(), k, ".kpr"))) << k;
        if (k > 0) {
            EXPECT_TRUE(fs::exists(iteration_file(run.prefix, k, ".lr"))) << k;
        }
    }
}

TEST(InversionRun, ConductiveBlockIsFound) {
    TestFolder folder;
    Line line = line_of(32, 6);
    line.boundaries = {2.0, 5.0};
    const auto in_block = [](double x, double z) { return x > 13 && x < 19 && z > 2 && z < 5; };
    const fs::path observed = observe(
        folder.path(), "block", line, [&](double x, double z) { return in_block(x, z) ? 10.0 : 100.0; }, 0.02, 11);
    const Inversion run = invert(folder.path(), observed, {{"-e", "2"}}, (folder.path() / "inv").string());
    expect_finished(run);
    report("block", run);
    const orvel::ResistivityModel& m = run.model;
    int lowest = 0;
    for (int c = 1; c < static_cast<int>(m.rho.size()); ++c) {
        if (m.rho[c] < m.rho[lowest]) lowest = c;
    }
    const int i = lowest / m.nz();
    const int k = lowest % m.nz();
    const double x = (m.x[i] + m.x[i + 1]) / 2;
    const double z = (m.z[k] + m.z[k + 1]) / 2;
    std::cout << "lowest resistivity " << m.rho[lowest] << " at x " << x << ", z " << z << "\n";
    // Inside the block or within one metre of it.
    EXPECT_GT(x, 12.0);
    EXPECT_LT(x, 20.0);
    EXPECT_GT(z, 1.0);
    EXPECT_LT(z, 6.0);
    EXPECT_LT(m.rho[lowest], 60.0);
}

// Under sloping ground the synthetic data come from a model on the grid the
// inversion lays out itself (its starting model), whose nodes follow the
// surface as the hybrid mesh needs. A slope of 25 %: at 10, 15 and 19 % the
// full Occam step of the second iteration overshoots (the misfit rises from
// 2.06, 2.12, 2.20 to 2.11, 2.48, 2.74, where half the step lowers it) and the
// divergence rule of the default "-ndiverge 1" ends the run there; with
// "-ndiverge 3" the same lines reach the target one or two iterations later.
// Changing the smoothing a quarter spacing below the surface only moves the
// overshoot to other slopes.
TEST(InversionRun, TwoLayerEarthUnderASlopeIsRecovered) {
    TestFolder folder;
    Line line = line_of(32, 6);
    line.slope = 0.25;
    const auto below = [&](double x, double z) { return z - line.surface(x); };
    const fs::path dir = folder.path() / "make";
    fs::create_directories(dir);
    line.survey().writeKPR(dir / "line.kpr");
    const Inversion start =
        invert(dir, dir / "line.kpr", {{"-target", "1000"}, {"-initial_rho", "100"}}, (dir / "start").string());
    ASSERT_EQ(start.call.status, 0) << start.result.log;
    orvel::ResistivityModel truth = start.model;
    for (int i = 0; i < truth.nx(); ++i) {
        for (int k = 0; k < truth.nz(); ++k) {
            double& r = truth.rho[i * truth.nz() + k];
            const double d = below((truth.x[i] + truth.x[i + 1]) / 2, (truth.z[k] + truth.z[k + 1]) / 2);
            if (r < 1.0e4) r = d < 3.0 ? 100.0 : 10.0;  // air cells stay air
        }
    }
    truth.write(dir / "true.m2d");
    const solver_run::Result fwd = solver_run::run(
        dir, 1,
        {{"-d", (dir / "line.kpr").string()}, {"-r", (dir / "fwd").string()}, {"-m", (dir / "true.m2d").string()}});
    ASSERT_EQ(fwd.exit_status, 0) << fwd.log;
    orvel::Survey s = orvel::Survey::read(dir / "fwd_1.kpr", 1.0);
    std::mt19937 random(5);
    std::normal_distribution<double> gauss(0.0, 0.02);
    for (orvel::Measurement& m : s.measurements) m.resistance *= 1.0 + gauss(random);
    s.writeKPR(folder.path() / "slope.kpr");

    const Inversion run =
        invert(folder.path(), folder.path() / "slope.kpr", {{"-e", "2"}}, (folder.path() / "inv").string());
    expect_finished(run);
    report("two layers under a 25 % slope", run);
    const double upper =
        median(run.model, [&](double x, double z) { return x > 2 && x < 29 && below(x, z) > 0 && below(x, z) < 2.5; });
    const double lower =
        median(run.model, [&](double x, double z) { return x > 2 && x < 29 && below(x, z) > 5 && below(x, z) < 10; });
    std::cout << "slope: upper layer median " << upper << ", lower layer median " << lower << "\n";
    EXPECT_NEAR(upper / 100.0, 1.0, 0.25);
    EXPECT_NEAR(lower / 10.0, 1.0, 0.5);
    EXPECT_LE(run.rms(), 1.5);
}

// A small line for the behaviour of the driver.
struct SmallCase : ::testing::Test {
    static void SetUpTestSuite() {
        folder = new TestFolder;
        line = new Line(line_of(24, 4));
        line->boundaries = {2.0};
        observed = observe(
            folder->path(), "small", *line, [](double, double z) { return z < 2.0 ? 100.0 : 30.0; }, 0.02, 3);
    }
    static void TearDownTestSuite() {
        delete line;
        delete folder;
    }
    static TestFolder* folder;
    static Line* line;
    static fs::path observed;
};
TestFolder* SmallCase::folder = nullptr;
Line* SmallCase::line = nullptr;
fs::path SmallCase::observed;

TEST_F(SmallCase, StartingModelBelowTheTargetIsTheResult) {
    TestFolder here;
    const Inversion run = invert(here.path(), observed, {{"-target", "1000"}}, (here.path() / "inv").string());
    expect_finished(run);
    EXPECT_EQ(run.call.status, 0);
    EXPECT_EQ(run.stop(), "Target RMS Misfit is too high!!!");
    EXPECT_EQ(run.final_value("! Iteration: "), " 0");
    EXPECT_EQ(run.final_value("! Lambda: "), "   0.100000E+01");
    EXPECT_EQ(run.final_value("! Model Misfit: "), "      0.00");
    const auto& p = run.call.progress;
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].stage, 1);
    EXPECT_EQ(p[2].stage, 3);
    EXPECT_EQ(p[2].iteration, 0);
    EXPECT_DOUBLE_EQ(p[2].value, p[1].value);
    EXPECT_NE(run.result.log.find("! Initial RMS Misfit: "), std::string::npos);
    EXPECT_NE(run.result.log.find("!->  1, RMS Misfit: "), std::string::npos);
    EXPECT_EQ(run.result.log.find("! Iteration:  1"), std::string::npos);
    EXPECT_EQ(run.result.log.find("! Data Difference: "), std::string::npos);
    EXPECT_TRUE(fs::exists(here.path() / "inv_000.m2d"));
    EXPECT_TRUE(fs::exists(here.path() / "inv_1_000.kpr"));
    EXPECT_FALSE(fs::exists(here.path() / "Jk_Homo.mask"));
    // The model file of iteration 0 carries the starting misfit.
    EXPECT_NEAR(*run.model.rms, p[1].value, 1e-4);
}

TEST_F(SmallCase, LambdaScheduleThatOverSmoothsStopsWithDivergence) {
    TestFolder here;
    // The second lambda pulls the model back to the start model: the misfit
    // rises, and the best iteration is the first.
    // (The reader takes the schedule's name from its first 100 characters.)
    here.write("schedule.txt", "nlambda: 3\n1.0\n8.0\n8.0\n");
    const Inversion run = invert(here.path(), observed,
                                 {{"-prelambda", "schedule.txt"}, {"-ndiverge", "1"}, {"-e", "2"}, {"-maxiter", "20"}},
                                 (here.path() / "inv").string(), here.path());
    expect_finished(run);
    EXPECT_EQ(run.stop(), "Diverge");
    EXPECT_EQ(run.call.status, 1);
    expect_progress(run, 2);
    EXPECT_LT(run.call.progress[2].value, run.call.progress[3].value);
    // One trial per iteration, the scheduled one.
    EXPECT_EQ(file_text(here.path() / "inv_001.lr").substr(0, 10), " 10.000000");
    EXPECT_EQ(count_lines(file_text(here.path() / "inv_001.lr")), 1);
    // Lambdas of 1000 and more widen their field.
    EXPECT_EQ(file_text(here.path() / "inv_002.lr").substr(0, 18), " 100000000.000000 ");
    EXPECT_EQ(run.result.log.find("Reach Target"), std::string::npos);
}

TEST_F(SmallCase, LambdaScheduleOfNoneOrOver99LambdasIsRefused) {
    TestFolder here;
    std::string hundred = "nlambda: 100\n";
    for (int i = 0; i < 100; ++i) hundred += "1.0\n";
    here.write("none.txt", "nlambda: 0\n");
    here.write("hundred.txt", hundred);
    for (const std::string name : {"none.txt", "hundred.txt"}) {
        const Inversion run =
            invert(here.path(), observed, {{"-prelambda", name}}, (here.path() / "inv").string(), here.path());
        EXPECT_NE(run.result.exit_status, 0) << run.result.log;
        EXPECT_NE(run.result.log.find("The lambda schedule must hold 1 to 99 lambdas: " + name), std::string::npos)
            << run.result.log;
    }
}

TEST_F(SmallCase, FixedLambdaTriesOneLambdaPerIteration) {
    TestFolder here;
    fs::create_directories(here.path() / "a");
    // "a/res": the mask goes into the folder part of the prefix.
    const Inversion run =
        invert(here.path(), observed, {{"-fixlambda", "yes"}, {"-maxiter", "2"}, {"-e", "2"}}, "a/res", here.path());
    expect_finished(run);
    EXPECT_NE(run.stop(), "Reach Target");
    for (int k = 1; k <= static_cast<int>(run.call.progress.size()) - 3; ++k) {
        const std::string table = file_text(here.path() / iteration_file("a/res", k, ".lr"));
        EXPECT_EQ(count_lines(table), 1) << table;
        EXPECT_EQ(table.substr(0, 10), "100.000000") << table;
    }
    EXPECT_TRUE(fs::exists(here.path() / "a" / "Jk_Homo.mask"));
    EXPECT_FALSE(fs::exists(here.path() / "Jk_Homo.mask"));
}

TEST_F(SmallCase, RankOneJacobianUpdatesAfterTheFirstIteration) {
    TestFolder here;
    const Inversion run =
        invert(here.path(), observed, {{"-jacobian", "broyden"}, {"-maxiter", "3"}, {"-e", "2"}, {"-msub", "yes"}},
               (here.path() / "inv").string());
    expect_finished(run);
    report("rank-one Jacobian", run);
    // The log names every Jacobian the same way.
    std::size_t count = 0;
    for (std::size_t at = 0; (at = run.result.log.find("!-> Computing Full Sensitivity: ", at)) != std::string::npos;
         ++at) {
        ++count;
    }
    EXPECT_EQ(count, run.call.progress.size() - 3);
    EXPECT_LT(run.rms(), run.call.progress[1].value / 2);
}

TEST_F(SmallCase, ErrorFileOfLevelsIsListed) {
    TestFolder here;
    const std::string errors = here.write("errors.txt", "Mode: level\nRows: 2\n1 5.0\n2 7.5\n");
    const Inversion run =
        invert(here.path(), observed, {{"-e", errors}, {"-maxiter", "1"}}, (here.path() / "inv").string());
    expect_finished(run);
    EXPECT_NE(run.result.log.find("\n !-> Level:   1    5.00000\n !-> Level:   2    7.50000\n"), std::string::npos)
        << run.result.log;
}

TEST_F(SmallCase, GridsOfPriorAndInitialModelMustAgree) {
    TestFolder here;
    line->model([](double, double) { return 50.0; }).write(here.path() / "prior.m2d");
    Line wider = *line;
    wider.electrodes += 2;
    wider.model([](double, double) { return 50.0; }).write(here.path() / "initial.m2d");
    const Inversion run =
        invert(here.path(), observed,
               {{"-m0", (here.path() / "prior.m2d").string()}, {"-mi", (here.path() / "initial.m2d").string()}},
               (here.path() / "inv").string());
    ASSERT_EQ(run.result.exit_status, 0) << run.result.log;
    EXPECT_EQ(run.call.code, 2);
    EXPECT_EQ(run.call.status, -1);
    ASSERT_EQ(run.call.progress.size(), 1u);
    EXPECT_EQ(run.call.progress[0].stage, 0);
    EXPECT_NE(run.result.log.find("! Grid of Initial Model is not consistent with that of Prior Model"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(here.path() / "inv_000.m2d"));
}

// A datum whose error is 0 after the error floor cannot be weighted: the set-up
// refuses the data before it writes anything.
TEST_F(SmallCase, DatumWithoutErrorIsRefused) {
    TestFolder here;
    orvel::Survey s = orvel::Survey::read(observed, 1.0);
    s.measurements[5].error = 0.0;
    s.writeKPR(here.path() / "zero.kpr");
    const Inversion run = invert(here.path(), here.path() / "zero.kpr", {{"-e", "0"}}, (here.path() / "inv").string());
    EXPECT_NE(run.result.exit_status, 0) << run.result.log;
    EXPECT_NE(run.result.log.find("Data error too small to weight the datum (0 after the error floor) at datum 6 in " +
                                  (here.path() / "zero.kpr").string()),
              std::string::npos)
        << run.result.log;
    EXPECT_FALSE(fs::exists(here.path() / "inv_000.m2d"));
    EXPECT_FALSE(fs::exists(here.path() / "inv_1_000.kpr"));
}

// A datum whose error is so small against its value that its weight
// overflows leaves the starting model no finite misfit: the run stops naming
// the datum, the line of its row (past a row the filter of non-positive
// values drops) and its values.
TEST_F(SmallCase, StartingMisfitThatIsNoNumberNamesTheDatumsLine) {
    TestFolder here;
    orvel::Survey s = orvel::Survey::read(observed, 1.0);
    s.measurements[5].error = 1e-160 * std::fabs(s.measurements[5].resistance);
    orvel::Measurement negative = s.measurements[2];
    negative.resistance = -negative.resistance;
    s.measurements.insert(s.measurements.begin() + 2, negative);
    const fs::path path = here.path() / "tiny.kpr";
    s.writeKPR(path);
    const std::string text = file_text(path);
    const auto list = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find("\nList\n")) + 1, '\n') + 1;
    const Inversion run = invert(here.path(), path, {{"-e", "0"}}, (here.path() / "inv").string());
    EXPECT_NE(run.result.exit_status, 0) << run.result.log;
    // Datum 6 of the data kept is the seventh row after "List".
    EXPECT_NE(run.result.log.find("The misfit of the starting model is not a finite number at datum 6 of " +
                                  path.string() + " at line " + std::to_string(list + 7) + " (C1 x = "),
              std::string::npos)
        << run.result.log;
    EXPECT_FALSE(fs::exists(here.path() / "inv_000.m2d"));
}

// A start model with an update file of no points leaves no cell to update:
// every model update is empty and counts as failed.
solver_run::Options nothing_to_update(const TestFolder& here) {
    SmallCase::line->model([](double, double) { return 70.0; }).write(here.path() / "start.m2d");
    here.write("update.txt", "points:          0\n");
    return {
        {"-m", (here.path() / "start.m2d").string()}, {"-update", (here.path() / "update.txt").string()}, {"-e", "2"}};
}

TEST_F(SmallCase, FourFailedUpdatesEndTheRun) {
    TestFolder here;
    // Three failed trials, a restart one decade higher, and the fourth fails.
    const Inversion run = invert(here.path(), observed, nothing_to_update(here), (here.path() / "inv").string());
    ASSERT_EQ(run.result.exit_status, 0) << run.result.log;
    EXPECT_EQ(run.call.code, 3) << run.result.log;
    EXPECT_EQ(run.call.status, -1);
    ASSERT_EQ(run.call.progress.size(), 2u) << run.result.log;
    EXPECT_EQ(run.call.progress.back().stage, 1);
    EXPECT_EQ(run.result.log.find("!-> Lambda: "), std::string::npos) << run.result.log;
    EXPECT_EQ(run.result.log.find("- Final Result -"), std::string::npos);
    EXPECT_TRUE(fs::exists(here.path() / "inv_000.m2d"));
    EXPECT_FALSE(fs::exists(here.path() / "inv_001.lr"));
    EXPECT_FALSE(fs::exists(here.path() / "inv_001.m2d"));
}

TEST_F(SmallCase, IterationWithoutUpdateKeepsItsModel) {
    TestFolder here;
    // One fixed trial that fails: the iteration keeps the model it started
    // from, whose misfit has not changed.
    solver_run::Options options = nothing_to_update(here);
    options.push_back({"-fixlambda", "yes"});
    const Inversion run = invert(here.path(), observed, options, (here.path() / "inv").string());
    expect_finished(run);
    report("no update", run);
    EXPECT_EQ(run.stop(), "Reach minimum");
    EXPECT_EQ(run.call.status, 1);
    expect_progress(run, 1);
    EXPECT_DOUBLE_EQ(run.call.progress[2].value, run.call.progress[1].value);
    const orvel::ResistivityModel start = orvel::ResistivityModel::read(here.path() / "inv_000.m2d");
    EXPECT_EQ(start.rho, run.model.rho);
    EXPECT_EQ(file_text(here.path() / "inv_000.m2d"), file_text(here.path() / "inv_001.m2d"));
    EXPECT_EQ(file_text(here.path() / "inv_1_000.kpr"), file_text(here.path() / "inv_1_001.kpr"));
    const std::string table = file_text(here.path() / "inv_001.lr");
    EXPECT_EQ(count_lines(table), 1);
    EXPECT_NE(table.find("NaN"), std::string::npos) << table;
}

TEST_F(SmallCase, PatternConstrainedRunsShiftTheModelByTheErrors) {
    TestFolder here;
    std::vector<double> medians;
    for (const std::string sign : {"plus", "minus"}) {
        const Inversion run =
            invert(here.path(), observed, {{"-pci", "yes"}, {"-pcisign", sign}, {"-maxiter", "3"}, {"-e", "3"}},
                   (here.path() / sign).string());
        expect_finished(run);
        report("pattern-constrained " + sign, run);
        EXPECT_NE(run.result.log.find("! Inversion Mode: Pattern-Constrained Inversion"), std::string::npos);
        // The first trials surround lambda 0.02.
        const std::string table = file_text(here.path() / (sign + "_001.lr"));
        EXPECT_NE(table.find("  0.020000"), std::string::npos) << table;
        EXPECT_NE(table.find("  0.006325"), std::string::npos) << table;
        EXPECT_NE(table.find("  0.063246"), std::string::npos) << table;
        medians.push_back(median(run.model, [](double x, double z) { return x > 2 && x < 21 && z < 1.5; }));
    }
    // The pattern term moves every datum by its relative error (3 %) up or
    // down; the models follow by about that much.
    std::cout << "pattern-constrained upper medians " << medians[0] << " " << medians[1] << "\n";
    EXPECT_NEAR(medians[0] / medians[1], std::exp(0.06), 0.03);
}

TEST_F(SmallCase, ThreadCountDoesNotChangeTheFiles) {
    TestFolder here;
    // The solver's threads and the BLAS library's threads together.
    for (const int threads : {1, 4}) {
        const std::string np = std::to_string(threads);
        const fs::path dir = here.path() / np;
        fs::create_directories(dir / "run");
        // A prefix without "/": the mask goes into the working folder.
        const Inversion run =
            invert(dir / "run", observed, {{"-np", np}, {"-maxiter", "2"}, {"-e", "2"}}, "inv", dir, threads);
        expect_finished(run);
        EXPECT_TRUE(fs::exists(dir / "Jk_Homo.mask"));
    }
    EXPECT_EQ(differing_files(here.path() / "1", here.path() / "4"), std::vector<std::string>{});
}

// The default settings (starting lambda 100, at most 20 iterations): in the
// difference mode every datum weighs 1, so the first iterations are strongly
// smoothed and the search lowers lambda step by step before the change shows.
TEST(InversionRun, DifferenceTimeLapseRecoversAChangedBlockAtAnyThreadCount) {
    TestFolder folder;
    Line line = line_of(24, 4);
    line.boundaries = {1.0, 3.0};
    const auto in_block = [](double x, double z) { return x > 9 && x < 14 && z > 1 && z < 3; };
    const fs::path base = observe(
        folder.path(), "base", line, [](double, double) { return 100.0; }, 0.0, 1);
    const fs::path monitor = observe(
        folder.path(), "monitor", line, [&](double x, double z) { return in_block(x, z) ? 20.0 : 100.0; }, 0.0, 2);
    // The reference: the baseline model and its response on the inversion grid.
    const fs::path dir = folder.path() / "ref";
    fs::create_directories(dir);
    line.model([](double, double) { return 100.0; }, 2).write(dir / "reference.m2d");
    fs::copy_file(dir / "reference.m2d", dir / "start.m2d");
    const solver_run::Result fwd = solver_run::run(
        dir, 1, {{"-d", base.string()}, {"-r", (dir / "ref").string()}, {"-m", (dir / "reference.m2d").string()}});
    ASSERT_EQ(fwd.exit_status, 0) << fwd.log;
    const solver_run::Options options{{"-timelapse", "difference"},
                                      {"-d0", base.string()},
                                      {"-r0", (dir / "ref_1.kpr").string()},
                                      {"-m", (dir / "start.m2d").string()}};
    fs::create_directories(folder.path() / "tl");
    const Inversion run = invert(folder.path() / "tl", monitor, options, (folder.path() / "tl" / "tl").string());
    expect_finished(run);
    report("difference time lapse", run);
    EXPECT_NE(run.result.log.find("! Inversion Mode: Difference Time Lapse Inversion"), std::string::npos);
    const std::size_t last = run.result.log.rfind("\n! ", run.result.log.size() - 2);
    EXPECT_EQ(run.result.log.substr(last + 1, 19), "! Data Difference: ");
    const orvel::ResistivityModel& m = run.model;
    int lowest = 0;
    for (int c = 1; c < static_cast<int>(m.rho.size()); ++c) {
        if (m.rho[c] < m.rho[lowest]) lowest = c;
    }
    const double x = (m.x[lowest / m.nz()] + m.x[lowest / m.nz() + 1]) / 2;
    const double z = (m.z[lowest % m.nz()] + m.z[lowest % m.nz() + 1]) / 2;
    const double block = median(m, in_block);
    const double outside = median(m, [&](double xc, double zc) { return zc < 6 && (xc < 5 || xc > 18); });
    std::cout << "time lapse: lowest " << m.rho[lowest] << " at x " << x << ", z " << z << ", block median " << block
              << ", outside median " << outside << "\n";
    // The lowest resistivity lies in the block or next to it, the block has
    // turned conductive and the ground around it kept its 100 ohm-m.
    EXPECT_GT(x, 8.0);
    EXPECT_LT(x, 15.0);
    EXPECT_LT(z, 4.0);
    EXPECT_LT(m.rho[lowest], 50.0);
    EXPECT_LT(block, 60.0);
    EXPECT_NEAR(outside / 100.0, 1.0, 0.1);

    // The same files with four solver threads and four BLAS threads: this mode
    // ends at tiny lambdas, where any change of rounding would show.
    solver_run::Options threaded = options;
    threaded.push_back({"-np", "4"});
    fs::create_directories(folder.path() / "tl4");
    const Inversion again =
        invert(folder.path() / "tl4", monitor, threaded, (folder.path() / "tl4" / "tl").string(), {}, 4);
    expect_finished(again);
    EXPECT_EQ(differing_files(folder.path() / "tl", folder.path() / "tl4"), std::vector<std::string>{});
}

}  // namespace
