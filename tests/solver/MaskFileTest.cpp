/*
 * Tests the writer of a DCR2D mask file. The file holds the x and z cell counts as two
 * five-character fields, the x and z node coordinates, then one value per cell in ten-digit E
 * notation, with NaN written right-aligned. Each test writes into the fixture's own scratch folder
 * and compares the file text read through contents(). A round-trip test reads the file back
 * through orvel::ModelMask, where NaN cells come back as 0. Death tests check that a missing
 * folder, a failed write or a mask that does not fit the grid ends the process with a fatal
 * message.
 */
#include "core/forward/ascii_dcr2d_jac_jacfile.hpp"
#include "core/base/grid2d_dcr.hpp"

#include "orvel/ModelMask.hpp"
#include "orvel/Text.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/FatalStop.hpp"
#include "support/Files.hpp"
#include "support/TestFolder.hpp"

namespace fs = std::filesystem;
using ascii_dcr2d_jac_jacfile::write_dcr2d_maskfile;

namespace {

// A quiet NaN marks a masked cell, which the writer prints as "NaN" in the same 20-character field
// as a number.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Gives each test a scratch folder of its own, and path() names files inside it, so tests that
// reuse a name such as "Jk_Homo.mask" never see each other's files.
class MaskFile : public ::testing::Test {
protected:
    fs::path path(const std::string& name) const { return scratch_.path() / name; }

private:
    TestFolder scratch_;
};

}  // namespace

TEST_F(MaskFile, WritesCountsNodesAndCellsInTheFixedLayout) {
    // Three x nodes and two z nodes: two cells across, one down.
    const Array1<double> xs{0.0, 1.0, 2.0};
    const Array1<double> zs{0.0, 1.5};
    // One row of two values is one z cell by two x cells, so the header reads x cells then z
    // cells: "    2    1".
    const Array2<double> jk2d = Array2<double>::from_rows({{15.0, nan_value}});
    write_dcr2d_maskfile(jk2d, xs, zs, path("Jk_Homo.mask").string());
    // Each value line is 20 characters, four blanks then the number; for example 15.0 becomes
    // 0.1500000000E+02.
    EXPECT_EQ(contents(path("Jk_Homo.mask")),
              "    2    1\n"
              "Horizontal Grid:\n"
              "    0.0000000000E+00\n"
              "    0.1000000000E+01\n"
              "    0.2000000000E+01\n"
              "Vertical Grid:\n"
              "    0.0000000000E+00\n"
              "    0.1500000000E+01\n"
              "Jk:\n"
              "    0.1500000000E+02\n"
              "                 NaN\n");
}

TEST_F(MaskFile, CellsFollowTheCellNumbersDownEachColumn) {
    const Array1<double> xs{0.0, 1.0, 2.0};
    const Array1<double> zs{0.0, 1.0, 2.0};
    // jk2d(j, i): row j is the z cell, column i the x cell.
    const Array2<double> jk2d = Array2<double>::from_rows({{1.0, 3.0}, {2.0, 4.0}});
    write_dcr2d_maskfile(jk2d, xs, zs, path("order.mask").string());
    const std::string text = contents(path("order.mask"));
    EXPECT_NE(text.find("Jk:\n"
                        "    0.1000000000E+01\n"
                        "    0.2000000000E+01\n"
                        "    0.3000000000E+01\n"
                        "    0.4000000000E+01\n"),
              std::string::npos)
        << text;
}

TEST_F(MaskFile, CountsAreTwoFiveCharacterFields) {
    // 41 x nodes and 21 z nodes give 40 by 20 cells, two-digit counts that show the five-character
    // right-aligned fields.
    Array1<double> xs(41);
    Array1<double> zs(21);
    for (int i = 1; i <= 41; ++i) xs(i) = i;
    for (int j = 1; j <= 21; ++j) zs(j) = j;
    write_dcr2d_maskfile(Array2<double>(20, 40, 1.0), xs, zs, path("big.mask").string());
    const std::string text = contents(path("big.mask"));
    EXPECT_EQ(text.substr(0, text.find('\n')), "   40   20");
}

TEST_F(MaskFile, ReplacesAnExistingFileAndIgnoresTrailingBlanksOfTheName) {
    const fs::path file = path("Jk_Homo.mask");
    // The old content is far longer than the new file, so the exact match below shows the file was
    // truncated, not overwritten in place.
    std::ofstream(file) << std::string(5000, 'x') << "\n";
    // The solver passes its names blank-padded to a fixed width.
    std::string padded = file.string();
    // If the trailing blanks were kept, the writer would create a file with a different name and
    // leave the old one untouched.
    padded.resize(256, ' ');
    write_dcr2d_maskfile(Array2<double>(1, 1, 2.0), Array1<double>{0.0, 1.0}, Array1<double>{0.0, 1.0}, padded);
    EXPECT_EQ(contents(file),
              "    1    1\nHorizontal Grid:\n    0.0000000000E+00\n    0.1000000000E+01\n"
              "Vertical Grid:\n    0.0000000000E+00\n    0.1000000000E+01\nJk:\n    0.2000000000E+01\n");
}

TEST_F(MaskFile, WrittenMaskReadsBackInTheEngine) {
    grid2d_dcr::Gr2d_dcr_new grid;
    // Four x nodes and three z nodes give 3 by 2 cells, six cells in all, matching the six values
    // of by_cell.
    grid.initialize_grid2d(Array1<double>{-2.5, 0.0, 1.25, 10.75}, Array1<double>{0.0, 0.5, 1.375});
    // One value per cell number: values that need all ten digits, both
    // three-digit exponent forms and a masked cell (cell 3).
    const std::vector<double> by_cell = {0.1234567891, -1.23456789e100, nan_value, 42.0, 1e-101, 3.0e-5};
    // Filling jk2d through the cell numbering means file position k holds by_cell[k] only if the
    // writer follows cell numbers.
    const auto& cell = grid.get_element_mapping_grid2d_dcr("2dto1d");
    Array2<double> jk2d(grid.get_nz_element2d(), grid.get_nx_element2d());
    for (int i = 1; i <= grid.get_nx_element2d(); ++i) {
        for (int j = 1; j <= grid.get_nz_element2d(); ++j) jk2d(j, i) = by_cell[cell(j, i) - 1];
    }
    const fs::path file = path("Jk_Homo.mask");
    write_dcr2d_maskfile(jk2d, grid.get_x_grid2d(), grid.get_z_grid2d(), file.string());

    const std::string text = contents(file);
    EXPECT_EQ(text.substr(0, text.find('\n')), "    3    2");
    // With a three-digit exponent the E is dropped to keep the field width, in the Fortran style:
    // 1e-101 is written 0.1000000000-100, and -1.23456789e100 becomes -0.1234567890+101.
    EXPECT_NE(text.find("\n    0.1000000000-100\n"), std::string::npos);
    EXPECT_NE(text.find("\n   -0.1234567890+101\n"), std::string::npos);
    const orvel::ModelMask mask = orvel::ModelMask::read(file);
    EXPECT_EQ(mask.x(), grid.get_x_grid2d().values());
    EXPECT_EQ(mask.z(), grid.get_z_grid2d().values());
    ASSERT_EQ(mask.values().size(), by_cell.size());
    for (std::size_t k = 0; k < by_cell.size(); ++k) {
        // A NaN cell reads back as 0.0, so the expectation swaps NaN for 0.
        EXPECT_EQ(mask.values()[k], std::isnan(by_cell[k]) ? 0.0 : by_cell[k]) << "cell " << k + 1;
    }
}

using MaskFileDeathTest = MaskFile;

// Fatal messages go to standard output; death tests see standard error only.
// Runs the writer in a process whose files may not grow beyond 4 KiB.
void write_with_size_limit(const Array2<double>& jk2d, const Array1<double>& xs, const Array1<double>& zs,
                           const std::string& name) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // process, so the writer's own error handling runs.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are both 4096 bytes, so the child cannot raise the limit again.
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    write_dcr2d_maskfile(jk2d, xs, zs, name);
    // _Exit ends the child at once with status 0, running no exit handlers, so a writer that
    // returns does not carry on into the rest of the test.
    std::_Exit(0);
}

TEST_F(MaskFileDeathTest, MissingFolderEndsTheCalculation) {
    // The folder is never created, so opening the file fails before anything is written.
    const std::string name = path("no-such-folder/Jk_Homo.mask").string();
    ORVEL_EXPECT_FATAL(
        write_dcr2d_maskfile(Array2<double>(1, 1, 1.0), Array1<double>{0.0, 1.0}, Array1<double>{0.0, 1.0}, name),
        "Error opening file: .*no-such-folder/Jk_Homo.mask");
}

TEST_F(MaskFileDeathTest, WriteErrorEndsTheCalculationAndLeavesNoFile) {
    const fs::path file = path("Jk_Homo.mask");
    // 200 by 30 cells give 6000 value lines of 21 bytes, about 126 kB, far past the 4096-byte
    // limit, so the write fails part-way.
    Array1<double> xs(201);
    Array1<double> zs(31);
    for (int i = 1; i <= 201; ++i) xs(i) = i;
    for (int j = 1; j <= 31; ++j) zs(j) = j;
    const Array2<double> jk2d(30, 200, 1.0);
    // A file-size limit makes the write fail part-way, as a full disk would.
    ORVEL_EXPECT_FATAL(write_with_size_limit(jk2d, xs, zs, file.string()), "Error writing file: .*Jk_Homo.mask");
    // The partly written file must be removed.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(MaskFileDeathTest, MaskThatDoesNotFitTheGridEndsTheCalculation) {
    // Two z nodes give one z cell, but the mask has two rows, so its shape does not match the
    // grid.
    ORVEL_EXPECT_FATAL(write_dcr2d_maskfile(Array2<double>(2, 2, 1.0), Array1<double>{0.0, 1.0, 2.0},
                                            Array1<double>{0.0, 1.0}, path("m.mask").string()),
                       "does not fit");
}
