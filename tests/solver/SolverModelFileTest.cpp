// The solver's model files: the exact text it writes, what its reader
// accepts, the choice by extension, and the refusal of malformed files.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DataTestSupport.hpp"
#include "support/FatalStop.hpp"
#include "Dcr2dphyTestSupport.hpp"
#include "ForwardTestSupport.hpp"
#include "core/forward/ascii_dcr2d_m2d_modelfile.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/forward/modelio_dcr2d.hpp"

using namespace dcr2dphy;
using namespace dcr2dphy_test;
using ascii_dcr2d_m2d_modelfile::read_dcr2d_m2d_modelfile;
using ascii_dcr2d_m2d_modelfile::write_dcr2d_m2d_modelfile;

namespace {

using SolverModelFileTest = ::testing::Test;

// Three columns and two rows of cells, resistivities 10, 20, ... in file order.
template <class Model>
void small_model(Built<Model>& b) {
    // Nodes 0, 1, 2.5 and 4 across and 0, 0.5 and 1.25 down give three by two cells. Cell e gets
    // 1/(10e), which the model reports as resistivity 10e, so 10 to 60 appear in small_text.
    const Array1<double> xs = values({0.0, 1.0, 2.5, 4.0});
    const Array1<double> zs = values({0.0, 0.5, 1.25});
    b.grid.initialize_grid2d_dcr(xs, zs);
    Array1<double> c(6);
    // The loop runs from 1 to 6 because Array1 is indexed from 1 here.
    for (int e = 1; e <= 6; ++e) c(e) = 1.0 / (10.0 * e);
    b.model.initialize(xs, zs, Approximation::fd, &c);
}

// The exact text expected for small_model: the misfit line, then the cell counts across and down.
// Every node and resistivity follows on its own line in E notation, with ten decimals and a
// mantissa below 1; for example, 2.5 is written as 0.2500000000E+01.
const char* const small_text =
    "RMS Misfit:    0.00000\n"
    "   3    2\n"
    "Horizontal Grid:\n"
    "    0.0000000000E+00\n"
    "    0.1000000000E+01\n"
    "    0.2500000000E+01\n"
    "    0.4000000000E+01\n"
    "Vertical Grid:\n"
    "    0.0000000000E+00\n"
    "    0.5000000000E+00\n"
    "    0.1250000000E+01\n"
    "Resistivity:\n"
    "    0.1000000000E+02\n"
    "    0.2000000000E+02\n"
    "    0.3000000000E+02\n"
    "    0.4000000000E+02\n"
    "    0.5000000000E+02\n"
    "    0.6000000000E+02\n";

// The forward model type is expected to write a misfit of 0.00000 and otherwise the same text as
// small_text.
TEST_F(SolverModelFileTest, ForwardModelIsWrittenWithAZeroMisfit) {
    TestFolder folder;
    Built<Model_fwd_dcr2d> b;
    small_model(b);
    write_dcr2d_m2d_modelfile(folder / "m.m2d", b.model);
    EXPECT_EQ(contents(folder / "m.m2d"), small_text);
}

// A misfit of 1.5 is written with five decimals and must read back exactly. The nodes come back
// equal, each resistivity within 1e-9·e of 10e, and all six elem entries equal 1.
TEST_F(SolverModelFileTest, InversionModelCarriesItsMisfitAndReadsBack) {
    TestFolder folder;
    Built<Model_inv_dcr2d> b;
    small_model(b);
    b.model.rms = 1.5;
    write_dcr2d_m2d_modelfile(folder / "m.m2d", b.model);
    const std::string text = contents(folder / "m.m2d");
    EXPECT_EQ(text.substr(0, text.find('\n')), "RMS Misfit:    1.50000");

    Built<Model_inv_dcr2d> back;
    read_dcr2d_m2d_modelfile(folder / "m.m2d", back.model, Approximation::fd);
    EXPECT_EQ(back.model.rms, 1.5);
    EXPECT_EQ(back.grid.get_x_grid2d(), b.grid.get_x_grid2d());
    EXPECT_EQ(back.grid.get_z_grid2d(), b.grid.get_z_grid2d());
    Array1<double> r;
    back.model.get_resistivity_model(r);
    for (int e = 1; e <= 6; ++e) EXPECT_NEAR(r(e), 10.0 * e, 1e-9 * e) << e;
    EXPECT_EQ(back.model.elem, Array1<std::int32_t>(6, 1));
}

// Nodes of a line at map coordinates, or computed ones, that ten digits would
// move are written with the digits that give them back; the others keep the
// fixed form.
TEST_F(SolverModelFileTest, NodesReadBackAsTheSameNodes) {
    // 1234567.8915 has eleven significant digits, so ten-decimal E text would move it, and it is
    // expected in plain form. 1234570 fits and keeps 0.1234570000E+07. The depth 1/3 is expected
    // with sixteen digits, and 0.5 in the fixed form. The uniform 0.01 is expected as resistivity
    // 100.
    TestFolder folder;
    Built<Model_inv_dcr2d> b;
    const Array1<double> xs = values({1234567.3915, 1234567.8915, 1234568.3915, 1234570.0});
    const Array1<double> zs = values({0.0, 1.0 / 3.0, 0.5});
    b.grid.initialize_grid2d_dcr(xs, zs);
    Array1<double> c(6, 0.01);
    b.model.initialize(xs, zs, Approximation::fd, &c);
    b.model.rms = 1.0;
    write_dcr2d_m2d_modelfile(folder / "m.m2d", b.model);
    const std::string text = contents(folder / "m.m2d");
    EXPECT_NE(text.find("\n        1234567.8915\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    0.1234570000E+07\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    0.5000000000E+00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  0.3333333333333333\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    0.1000000000E+03\n"), std::string::npos) << text;

    Built<Model_inv_dcr2d> back;
    read_dcr2d_m2d_modelfile(folder / "m.m2d", back.model, Approximation::fd);
    // The nodes read back are compared with the input using ==, so any digit lost in writing fails
    // the test.
    EXPECT_EQ(back.grid.get_x_grid2d(), xs);
    EXPECT_EQ(back.grid.get_z_grid2d(), zs);
}

TEST_F(SolverModelFileTest, UniformResistivityAfterTheColon) {
    TestFolder folder;
    // The head uses loose forms the reader accepts: "RMS: None" as the misfit, counts separated by
    // a comma, and a node with a leading space and a trailing tab. It describes two cells across
    // and one down.
    const std::string head = "RMS: None\n 2, 1\nHorizontal Grid:\n0\n1\n 2.5\t\nVertical Grid:\n0\n2\n";
    folder.write("u.m2d", head + "Resistivity: 100\n");
    Built<Model_fwd_dcr2d> uniform;
    read_dcr2d_m2d_modelfile(folder / "u.m2d", uniform.model, Approximation::fd);
    Array1<double> r;
    uniform.model.get_resistivity_model(r);
    EXPECT_EQ(r, Array1<double>(2, 100.0));
    EXPECT_EQ(uniform.grid.get_x_grid2d(), values({0.0, 1.0, 2.5}));

    // The engine's line for a model without a misfit also reads as an
    // inversion model (start or forward model), with a misfit of 0.
    Built<Model_inv_dcr2d> start;
    read_dcr2d_m2d_modelfile(folder / "u.m2d", start.model, Approximation::fd);
    EXPECT_EQ(start.model.rms, 0.0);
    start.model.get_resistivity_model(r);
    EXPECT_EQ(r, Array1<double>(2, 100.0));

    // A 0 or nothing after the colon means the resistivities follow one per line, here 30 and 40
    // for the two cells. A negative value after the colon is refused in the death test below.
    for (const char* line : {"Resistivity: 0\n", "Resistivity:\n", "Resistivity:   \n"}) {
        folder.write("v.m2d", head + line + "30\n40\n");
        Built<Model_fwd_dcr2d> listed;
        read_dcr2d_m2d_modelfile(folder / "v.m2d", listed.model, Approximation::fd);
        listed.model.get_resistivity_model(r);
        EXPECT_EQ(r, values({30.0, 40.0})) << line;
    }
}

// Only a name ending in .m2d, in any letter case, is read as a model. A.M2D and run.1.m2d load.
// run.m2d.bak, model.txt and a name with no extension leave initialized at 0 without stopping. The
// writer likewise writes nothing for out.txt.
TEST_F(SolverModelFileTest, FilesAreChosenByTheirExtension) {
    TestFolder folder;
    const std::string names[] = {"A.M2D", "run.1.m2d", "run.m2d.bak", "model.txt", "model"};
    const bool is_model[] = {true, true, false, false, false};
    for (int i = 0; i < 5; ++i) {
        folder.write(names[i], small_text);
        Built<Model_inv_dcr2d> b;
        modelio_dcr2d::read_dcr2d_model(folder / names[i], b.model, Approximation::fd);
        EXPECT_EQ(b.model.initialized, is_model[i] ? 1 : 0) << names[i];
    }
    Built<Model_fwd_dcr2d> b;
    small_model(b);
    modelio_dcr2d::write_dcr2d_model(folder / "out.txt", b.model);
    EXPECT_FALSE(std::filesystem::exists(folder / "out.txt"));
    modelio_dcr2d::write_dcr2d_model(folder / "out.M2D", b.model);
    EXPECT_EQ(contents(folder / "out.M2D"), small_text);
}

// 10001 nodes give 10000 cells across, five characters where small_text uses four-wide counts. The
// misfit 12345.678 is also expected in a wider form, 12345.67800. Both must read back.
TEST_F(SolverModelFileTest, FieldsTooNarrowAreWidenedAndReadBack) {
    TestFolder folder;
    Built<Model_inv_dcr2d> b;
    std::vector<double> x;
    for (int i = 0; i <= 10000; ++i) x.push_back(i);
    const Array1<double> xs = forward_test::array_of(x);
    const Array1<double> zs = values({0.0, 1.0});
    const Array1<double> c = values({0.01});
    b.model.initialize(xs, zs, Approximation::fd, &c);
    b.model.rms = 12345.678;
    write_dcr2d_m2d_modelfile(folder / "wide.m2d", b.model);
    const std::string text = contents(folder / "wide.m2d");
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1)), "RMS Misfit: 12345.67800\n10000    1");
    Built<Model_inv_dcr2d> back;
    read_dcr2d_m2d_modelfile(folder / "wide.m2d", back.model, Approximation::fd);
    EXPECT_EQ(back.grid.get_nx_element2d(), 10000);
    EXPECT_DOUBLE_EQ(back.model.rms, 12345.678);
}

TEST_F(SolverModelFileTest, ANonFiniteValueIsNeverWritten) {
    const ThreadsafeDeathTests style;
    TestFolder folder;
    // The target already holds text. For a NaN or an infinite misfit, the writer must stop, and
    // the old content must still be there afterwards.
    const std::string kept = folder.write("kept.m2d", "the user's model\n");
    for (const double rms : {std::nan(""), double(INFINITY)}) {
        Built<Model_inv_dcr2d> b;
        small_model(b);
        b.model.rms = rms;
        ORVEL_EXPECT_FATAL(write_dcr2d_m2d_modelfile(kept, b.model),
                           "The RMS misfit is not a finite number; model file not written: .*kept.m2d");
    }
    EXPECT_EQ(contents(kept), "the user's model\n");
}

// Each malformed text gets its own file, bad<i>.m2d. The message must match "Invalid model file
// <path> (line N): " followed by the case's reason, so every refusal names a line.
TEST_F(SolverModelFileTest, MalformedFilesEndTheProcess) {
    const ThreadsafeDeathTests style;
    TestFolder folder;
    // A valid two-by-one grid up to the Resistivity label. Cases either add value lines, or cut
    // the last newline and put a value after the label.
    const std::string grid = "RMS: 1.0\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n0\n1\nResistivity:\n";
    struct Case {
        std::string text;
        std::string message;
    };
    // Counts must stand on one line as exactly two numbers, so "2" then "1" on separate lines
    // fails, and a zero count is refused. Nodes must rise strictly, so 0, 1, 1 fails, and depths
    // must not be negative. The size cases are refused from the count line alone, before any node
    // is read: 20000 × 20000 is 4e8 cells, and 250001 across is refused even with one row.
    const std::vector<Case> cases{
        {"", "missing RMS line"},
        {"RMS: n/a\n2 1\n", "the RMS misfit is not a number"},
        {"RMS: 1.0\nx y\n", "the cell counts cannot be read"},
        {"RMS: 1.0\n2 1 7\n", "the cell counts cannot be read"},
        {"RMS: 1.0\n2\n1\n", "the cell counts cannot be read"},
        {"RMS: 1.0\n0 1\n", "invalid cell counts 0 and 1"},
        {"RMS: 1.0\n2 1\nHorizontal Grid:\n0\n1\n", "a horizontal position cannot be read"},
        {"RMS: 1.0\n2 1\nHorizontal Grid:\n0\n1\n1\n", "horizontal positions do not increase"},
        {"RMS: 1.0\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n0\nabc\n", "a depth cannot be read"},
        {"RMS: 1.0\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n-1\n1\n", "depths must not be negative"},
        {grid + "10\n", "a resistivity cannot be read"},
        // Each value is its line: a decimal comma or words after the number
        // would otherwise read as a different value.
        {grid + "10\n1,5\n", "a resistivity cannot be read: \"1,5\" is not one number"},
        {grid + "10\n40 ohm-m\n", "a resistivity cannot be read: \"40 ohm-m\" is not one number"},
        {grid + "10\n\n20\n", "a resistivity cannot be read: \"\" is not one number"},
        {"RMS: 1.0\n2 1\nHorizontal Grid:\n0\n1 2\n", "a horizontal position cannot be read: \"1 2\""},
        {grid.substr(0, grid.size() - 1) + " 1,5\n", "the value of the \"Resistivity:\" line is not a number"},
        {"RMS: 1,5\n2 1\n", "the RMS misfit is not a number"},
        // Magnitudes beyond any survey.
        {"RMS: 1.0\n2 1\nHorizontal Grid:\n0\n1\n2e7\n", "horizontal position 2e\\+07 lies beyond 1e\\+07 m"},
        {"RMS: 1.0\n2 1\nHorizontal Grid:\n-1e308\n", "horizontal position -1e\\+308 lies beyond 1e\\+07 m"},
        {"RMS: 1.0\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n0\n1.5e7\n", "depth 1.5e\\+07 lies beyond"},
        {grid + "10\n1e308\n", "resistivity 1e\\+308 exceeds 1e\\+15 in magnitude"},
        {grid.substr(0, grid.size() - 1) + " 2e15\n", "uniform resistivity 2e\\+15 exceeds 1e\\+15"},
        {grid + "10\n0\n", "resistivities must be positive numbers"},
        {grid + "10\n-5\n", "resistivities must be positive numbers"},
        {grid.substr(0, grid.size() - 1) + " -1\n", "the uniform resistivity must be a positive number"},
        {grid.substr(0, grid.size() - 1) + " lots\n", "the value of the \"Resistivity:\" line is not a number"},
        // A uniform model asks for any grid in a few lines.
        {"RMS: 1.0\n20000 20000\n", "the grid has 20000 × 20000 cells, more than the solver handles"},
        {"RMS: 1.0\n250001 1\n", "the grid has 250001 × 1 cells, more than the solver handles"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "bad" + std::to_string(i) + ".m2d";
        folder.write(name, cases[i].text);
        Built<Model_inv_dcr2d> b;
        ORVEL_EXPECT_FATAL(read_dcr2d_m2d_modelfile(folder / name, b.model, Approximation::fd),
                           "Invalid model file .*" + name + " \\(line [0-9]+\\): " + cases[i].message)
            << cases[i].text;
    }
    Built<Model_inv_dcr2d> b;
    // A missing file stops with a different message that has no line number.
    ORVEL_EXPECT_FATAL(read_dcr2d_m2d_modelfile(folder / "absent.m2d", b.model, Approximation::fd),
                       "Cannot open model file: .*absent.m2d");
}

}  // namespace
