#include "core/base/ascii_dcr2d_error_file.hpp"
#include "core/base/ascii_prelambda.hpp"
#include "core/base/ascii_sgrid.hpp"
#include "core/base/ascii_updatefile_dcr2d.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ChildProcess.hpp"
#include "support/TestFolder.hpp"

namespace fs = std::filesystem;

namespace {

class AuxiliaryFiles : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) { return folder_.write(name, content); }
    // A 256-character blank-padded name, as the option record passes it.
    static std::string padded(const std::string& s, std::size_t width = 256) {
        return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
    }

    TestFolder folder_;
    const fs::path& dir_ = folder_.path();
};

// Limits the address space of this (child) process to what it holds plus
// `extra` bytes. The address sanitizer reserves terabytes of shadow memory up
// front, so under it the limit is left out.
void limit_address_space(std::size_t extra) {
#if !defined(__SANITIZE_ADDRESS__)
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
    const rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_AS, &lim);
#else
    (void)extra;
#endif
}

// Reads the file with one of the four readers: 0 error file, 1 lambda
// schedule, 2 vertical grid, 3 update file.
void read_auxiliary(int which, const std::string& file) {
    Array2<double> e;
    Array1<double> v;
    std::string mode;
    std::int32_t n = 0;
    switch (which) {
        case 0:
            ascii_dcr2d_error_file::ascii_dcr2d_error(e, mode, file);
            break;
        case 1:
            ascii_prelambda::read_prelambda_file(file, v, n);
            break;
        case 2:
            ascii_sgrid::read_sgrid_dcr2d(file, v);
            break;
        default:
            ascii_updatefile_dcr2d::read_model_updatefile_dcr2d(file);
            break;
    }
}

}  // namespace

TEST_F(AuxiliaryFiles, ErrorFileWithLevelMode) {
    const auto f = write("err.txt", "Mode: LEVEL\nRows: 2\n1 5.0\n2, 7.5 ignored\n3 9.0\n");
    Array2<double> error;
    std::string mode;
    ascii_dcr2d_error_file::ascii_dcr2d_error(error, mode, padded(f));
    EXPECT_EQ(mode, "level");
    EXPECT_EQ(error, Array2<double>::from_rows({{1.0, 5.0}, {2.0, 7.5}}));
}

TEST_F(AuxiliaryFiles, ErrorModeKeepsFiveCharactersAndRowsMayWrap) {
    // The count word keeps 10 characters; a row split over two lines reads on.
    const auto f = write("err.txt", "mode levelling\ncount 3\n0 1\n0\n2\n0 3 extra\n");
    Array2<double> error;
    std::string mode;
    ascii_dcr2d_error_file::ascii_dcr2d_error(error, mode, f);
    EXPECT_EQ(mode, "level");
    EXPECT_EQ(error, Array2<double>::from_rows({{0, 1}, {0, 2}, {0, 3}}));
    const auto q = write("quoted.txt", "mode ' Datum'\nn 0\n");
    ascii_dcr2d_error_file::ascii_dcr2d_error(error, mode, q);
    EXPECT_EQ(mode, "datum");
    EXPECT_TRUE(error.allocated());
    EXPECT_EQ(error.rows(), 0);
}

TEST_F(AuxiliaryFiles, LambdaScheduleCounts) {
    Array1<double> lambda;
    std::int32_t n = -1;
    ascii_prelambda::read_prelambda_file(write("l1.txt", "4\n2\n1.5\n1\n0.5\n"), lambda, n);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(lambda, (Array1<double>{2.0, 1.5, 1.0, 0.5}));
    // Two numbers on a value line: the second is ignored, the next value is on
    // the following line; blank lines are skipped.
    ascii_prelambda::read_prelambda_file(write("l2.txt", "nlambda: 2 junk\n3 9\n\n1.0D0\n"), lambda, n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(lambda, (Array1<double>{3.0, 1.0}));
}

TEST_F(AuxiliaryFiles, LambdaFileNameIsTheFirstHundredCharacters) {
    const auto f = write("l.txt", "1\n2.5\n");
    if (f.size() > 100) GTEST_SKIP() << "temporary folder path too long";
    Array1<double> lambda;
    std::int32_t n = 0;
    // Characters past the hundredth do not belong to the name.
    ascii_prelambda::read_prelambda_file(padded(f, 100) + "tail", lambda, n);
    EXPECT_EQ(lambda, (Array1<double>{2.5}));
}

TEST_F(AuxiliaryFiles, VerticalGrid) {
    Array1<double> sgrid;
    ascii_sgrid::read_sgrid_dcr2d(write("s.txt", "nsgrid: 3\n0\n1\n2.5\n99\n"), sgrid);
    EXPECT_EQ(sgrid, (Array1<double>{0.0, 1.0, 2.5}));
    ascii_sgrid::read_sgrid_dcr2d(write("blank.txt", "nsgrid: \n1\n"), sgrid);
    EXPECT_FALSE(sgrid.allocated());  // no depths: the driver builds its own
    ascii_sgrid::read_sgrid_dcr2d(write("zero.txt", "nsgrid: 0\n"), sgrid);
    EXPECT_TRUE(sgrid.allocated());  // an empty list is not "no list"
    EXPECT_EQ(sgrid.size(), 0);
    ascii_sgrid::read_sgrid_dcr2d(write("nocolon.txt", "2\n5\n6\n"), sgrid);
    EXPECT_EQ(sgrid, (Array1<double>{5.0, 6.0}));
    ascii_sgrid::read_sgrid_dcr2d(write("crlf.txt", "nsgrid: 1\r\n4\r\n"), sgrid);
    EXPECT_EQ(sgrid, (Array1<double>{4.0}));
}

TEST_F(AuxiliaryFiles, UpdateFileCountField) {
    const auto f = write("u.txt", "points   3\n10 0.5\n12,0.5\n14 1.5 extra\n16 2\n");
    const auto u = ascii_updatefile_dcr2d::read_model_updatefile_dcr2d(padded(f));
    EXPECT_EQ(u.nlocation, 3);
    EXPECT_EQ(u.location, Array2<double>::from_rows({{10, 0.5}, {12, 0.5}, {14, 1.5}}));
    // A 7-character label, two blanks and the number; blanks inside the field
    // are not significant; an all-blank field is 0.
    EXPECT_EQ(
        ascii_updatefile_dcr2d::read_model_updatefile_dcr2d(write("a.txt", "nupdate  3\n1 1\n2 2\n3 3\n")).nlocation,
        3);
    std::string twelve = "count:     1 2\n";
    for (int k = 0; k < 12; ++k) twelve += "1 1\n";
    EXPECT_EQ(ascii_updatefile_dcr2d::read_model_updatefile_dcr2d(write("b.txt", twelve)).nlocation, 12);
    const auto empty = ascii_updatefile_dcr2d::read_model_updatefile_dcr2d(write("c.txt", "count:\n"));
    EXPECT_EQ(empty.nlocation, 0);
    EXPECT_EQ(empty.location.rows(), 0);
}

TEST_F(AuxiliaryFiles, FailuresStopTheProcessNamingTheFile) {
    struct Bad {
        std::string name, content, expected;
        int which;  // 0 error file, 1 lambda, 2 sgrid, 3 update
    };
    const std::vector<Bad> cases = {
        {"e1.txt", "mode level\nrows x\n", "the row count \"x\" is not a number of rows", 0},
        {"e2.txt", "mode level\nrows 2\n1 1\n", "End of file", 0},
        {"e3.txt", "mode level\nrows 1\n1 abc\n", "Bad real number in item 2 of list input", 0},
        {"e4.txt", "mode level\nrows -1\n", "is not a number of rows", 0},
        {"l1.txt", "lambda: many\n", "no count of lambda values", 1},
        {"l2.txt", "3\n1\n2\n", "End of file", 1},
        {"l3.txt", "", "End of file", 1},
        {"s1.txt", "nsgrid: 2\n1\nx\n", "Bad real number in item 1 of list input", 2},
        {"s2.txt", "nsgrid: 2.5\n", "no count of depths", 2},
        {"u1.txt", "longlabel:3\n", "is not a number of points", 3},
        {"u2.txt", "points   2\n1 1\n", "End of file", 3},
        // An empty value (a comma) or a slash leaves a value unread: never a
        // table with a silent zero in it.
        {"e5.txt", "mode level\nrows 2\n1 5\n2 /\n", "No value for item 2 of list input", 0},
        {"e6.txt", "mode /\nrows 1\n1 5\n", "No value for item 2 of list input", 0},
        {"l4.txt", "2\n1.5\n,\n", "No value for item 1 of list input", 1},
        {"s3.txt", "nsgrid: 2\n0\n/ 5\n", "No value for item 1 of list input", 2},
        {"u3.txt", "points   1\n,0.5\n", "No value for item 1 of list input", 3},
        // Magnitudes beyond any survey, named with their line.
        {"e7.txt", "mode data\nrows 2\n1 5\n2 1e300\n", "at line 4: error percentage 1e+300 exceeds 1e+15", 0},
        {"s4.txt", "nsgrid: 2\n0\n2e7\n", "at line 3: depth 2e+07 lies beyond 1e+07 m", 2},
        // Depths count down from the surface, each below the one before.
        {"s6.txt", "nsgrid: 3\n0\n5\n2\n", "s6.txt at line 4: depth 2 does not lie below the depth 5 before it", 2},
        {"s7.txt", "nsgrid: 3\n0\n5\n5\n", "s7.txt at line 4: depth 5 does not lie below the depth 5 before it", 2},
        {"s8.txt", "nsgrid: 2\n-1\n5\n", "s8.txt at line 2: depth -1 lies above the surface", 2},
        {"u4.txt", "points   2\n1 1\n-1.7e308 1\n", "at line 3: point x -1.7e+308 lies beyond 1e+07 m", 3},
        {"u5.txt", "points   1\n1 1e8\n", "at line 2: point z 1e+08 lies beyond", 3},
        // Values that are no finite number, named as such with their line.
        {"s5.txt", "nsgrid: 2\n0\nnan\n",
         "at line 3: Bad real number in item 1 of list input: \"nan\" is not a finite number", 2},
        {"u6.txt", "points   2\n1 1\n2 NaN\n",
         "at line 3: Bad real number in item 2 of list input: \"NaN\" is not a finite", 3},
        {"e8.txt", "mode level\nrows 1\n1 1e400\n", "at line 3: Bad real number in item 2 of list input: \"1e400\"", 0},
        {"l5.txt", "2\n1.5\nnan\n", "at line 3: Bad real number in item 1 of list input: \"nan\"", 1},
        {"l6.txt", "2\ninf\n1\n", "at line 2: Bad real number in item 1 of list input: \"inf\"", 1},
        {"l7.txt", "1\n1e400\n", "at line 2: Bad real number in item 1 of list input: \"1e400\"", 1},
        {"l8.txt", "1\n1.5+3\n", "at line 2: Bad real number in item 1 of list input: \"1.5+3\"", 1},
        // Lambda values are base-10 exponents: 10^400 is no lambda.
        {"l9.txt", "1\n400\n", "at line 2: lambda exponent 400 lies beyond +-300", 1},
        // Unicode spaces separate like blanks; a soft hyphen does not.
        {"u7.txt", "points   1\n1\u00AD5 2\n", "at line 2: Bad real number in item 1 of list input: \"1\u00AD5\"", 3},
    };
    for (const Bad& c : cases) {
        const std::string f = write(c.name, c.content);
        const ChildResult r = run_in_child([&] { read_auxiliary(c.which, f); });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out.rfind(" Error reading " + f + " at line ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}

TEST_F(AuxiliaryFiles, MissingFileStops) {
    const std::string missing = (dir_ / "missing.txt").string();
    const ChildResult r = run_in_child([&] {
        Array1<double> v;
        ascii_sgrid::read_sgrid_dcr2d(padded(missing), v);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " File does not exist: " + missing + "\n");
    const ChildResult d = run_in_child([&] { ascii_updatefile_dcr2d::read_model_updatefile_dcr2d(dir_.string()); });
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.out, " Error opening file: " + dir_.string() + "\n");
}

// A count line far beyond the rows of its file: each reader keeps only the
// rows it finds and refuses the file at its end, naming the count's line. The
// memory of the process is limited to a few hundred megabytes more than it
// holds, so a reader that took the announced gigabytes first would fail there.
TEST_F(AuxiliaryFiles, CountsBeyondTheRowsAreRefusedWithoutTheirMemory) {
    struct Case {
        std::string name, content, expected;
        int which;  // 0 error file, 1 lambda, 2 sgrid, 3 update
    };
    const std::vector<Case> cases = {
        {"e.txt", "mode level\nrows 1000000000\n1 5\n2 5\n",
         "at line 4: End of file: line 2 announces 1000000000 rows, the file holds 2", 0},
        {"l.txt", "nlambda: 2000000000\n1\n",
         "at line 2: End of file: line 1 announces 2000000000 lambda values, the "
         "file holds 1",
         1},
        {"s.txt", "nsgrid: 2000000000\n0\n1\n2\n",
         "at line 4: End of file: line 1 announces 2000000000 depths, the file holds 3", 2},
        {"u.txt", "points   1000000000\n1 1\n",
         "at line 2: End of file: line 1 announces 1000000000 points, the file "
         "holds 1",
         3},
    };
    for (const Case& c : cases) {
        const std::string f = write(c.name, c.content);
        const ChildResult r = run_in_child([&] {
            limit_address_space(256 << 20);
            read_auxiliary(c.which, f);
        });
        EXPECT_EQ(r.status, 1) << c.name << r.out;
        EXPECT_EQ(r.out, " Error reading " + f + " " + c.expected + "\n");
    }
}
