/*
 * Runs the data tools on shared field files, one test per file name, and skips any file that is
 * absent. For each survey it checks that every pseudosection cell is a non-empty box inside the
 * grid bounds, with a value in range, listed by top edge then left edge. It also checks that the
 * survey differs from itself by exactly zero and that aligning two copies yields equal measurement
 * lists no longer than the input. Finally, flattening must keep every electrode list and change
 * only a few resistances.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "engine/FormatTestSupport.hpp"
#include "orvel/DataComparison.hpp"
#include "orvel/OutlierCorrection.hpp"
#include "orvel/PseudoSectionGrid.hpp"
#include "orvel/SurveyPreparation.hpp"

using namespace orvel;

class DataToolsOnRealFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(DataToolsOnRealFiles, GridComparisonFlatteningAndAlignmentHold) {
    const std::filesystem::path path = shared_data_file(GetParam());
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not available";
    const Survey survey = Survey::read(path, 3.0);
    ASSERT_FALSE(survey.measurements.empty());

    const PseudoSectionGrid grid(survey);
    ASSERT_FALSE(grid.cells.empty());
    for (std::size_t i = 0; i < grid.cells.size(); ++i) {
        const PseudoSectionGrid::Cell& c = grid.cells[i];
        EXPECT_LT(c.x0, c.x1);
        EXPECT_LT(c.z0, c.z1);
        EXPECT_GE(c.x0, grid.xMin);
        EXPECT_LE(c.x1, grid.xMax);
        EXPECT_GE(c.z0, grid.zMin);
        EXPECT_LE(c.z1, grid.zMax);
        EXPECT_GE(c.value, grid.valueMin);
        EXPECT_LE(c.value, grid.valueMax);
        if (i > 0) {
            const PseudoSectionGrid::Cell& p = grid.cells[i - 1];
            // Cells run row by row from the shallowest z0, left to right within a row; two cells
            // with equal z0 and x0 fail.
            EXPECT_TRUE(p.z0 < c.z0 || (p.z0 == c.z0 && p.x0 < c.x0)) << i;
        }
    }

    EXPECT_EQ(DataTools::dataDifferencePercent(survey, survey), 0.0);

    const std::vector<Survey> aligned = SurveyPreparation::align({survey, survey}, false);
    EXPECT_EQ(aligned[0].measurements, aligned[1].measurements);
    // Alignment may drop data, so only an upper bound is checked.
    EXPECT_LE(aligned[0].measurements.size(), survey.measurements.size());

    const Survey flattened = DataTools::flatten(survey, 3.0, 5.0);
    ASSERT_EQ(flattened.measurements.size(), survey.measurements.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < survey.measurements.size(); ++i) {
        EXPECT_EQ(flattened.measurements[i].electrodes, survey.measurements[i].electrodes);
        if (flattened.measurements[i].resistance != survey.measurements[i].resistance) ++changed;
    }
    // Flattening repairs outliers, not the data set.
    EXPECT_LT(changed, survey.measurements.size() / 10 + 1);
}

INSTANTIATE_TEST_SUITE_P(SharedData, DataToolsOnRealFiles,
                         ::testing::Values("resipy_wenner_blocks.dat", "chiapas_nah2_dd_waterborne.dat",
                                           "resipy_general_multigradient.dat", "resipy_general_ws_topoz.dat"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names may hold only letters, digits and underscores. The file
                             // name loses everything from its first dot, and any other character
                             // becomes '_'.
                             std::string name = info.param.substr(0, info.param.find('.'));
                             for (char& ch : name) {
                                 // The cast keeps std::isalnum defined for bytes above 127.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });
