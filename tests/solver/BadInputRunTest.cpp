// Hostile and impossible input through the library's entry, as the worker
// runs it: every run stops with a message and status 1, never by a signal,
// and never leaves a file with a value that is not a number behind (the
// user's model file in particular stays as it was).

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "DataTestSupport.hpp"
#include "SolverRunSupport.hpp"

namespace fs = std::filesystem;

namespace {

// A Wenner line of eight electrodes, 1 m apart, with the given data rows
// (EC1 EP1 EP2 EC2 RHO ERR).
std::string kpr(const std::vector<std::string>& rows) {
    std::string text =
        "Survey Type: DCR2D\nProfile Name: line\nArray Type: wenner\nElectrode Spacing: 1.0\n"
        "Number of Data: " +
        std::to_string(rows.size()) +
        "\nNumber of Electrode: 8\nRHO Type: resistivity\nIP Include: no\nError Include: Yes\n"
        "Position Type: true horizon\nData Pattern: EC1 EP1 EP2 EC2 RHO ERR\n\nElectrode Position\n";
    for (int e = 1; e <= 8; ++e) text += std::to_string(e) + " " + std::to_string(e - 1) + ".00 0.00\n";
    text += "\nList\n";
    for (const std::string& r : rows) text += r + "\n";
    return text;
}

// A conventional DAT file of one array with the given rows.
std::string conventional_dat(int array, const std::vector<std::string>& rows) {
    std::string text = "line\n1.0\n" + std::to_string(array) + "\n" + std::to_string(rows.size()) + "\n0\n0\n";
    for (const std::string& r : rows) text += r + "\n";
    return text + "0\n0\n0\n0\n";
}

// A uniform 100 ohm-m model around the line, its depths from `top` down.
std::string uniform_model(const std::string& top = "0.0") {
    std::string text = "RMS Misfit:    0.00000\n  27    5\nHorizontal Grid:\n";
    for (int x = -10; x <= 17; ++x) text += std::to_string(x) + ".0\n";
    text += "Vertical Grid:\n" + top + "\n0.5\n1.0\n2.0\n4.0\n8.0\nResistivity: 100\n";
    return text;
}

// Cell counts far beyond what the node lines before a uniform value describe
// in a few hundred kilobytes.
std::string huge_model() {
    std::string text = "RMS Misfit:    0.00000\n20000 20000\nHorizontal Grid:\n";
    for (int i = 0; i <= 20000; ++i) text += std::to_string(i) + ".0\n";
    text += "Vertical Grid:\n";
    for (int i = 0; i <= 20000; ++i) text += std::to_string(i) + ".0\n";
    return text + "Resistivity: 100\n";
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

struct Case {
    std::string name;
    std::string data_name;  // a folder when this ends in "/", a FIFO when in "|", used as it is when absolute
    std::string data;
    std::string model;    // a folder when empty, a FIFO when "|"
    std::string message;  // in the run's output
};

TEST(BadInputRun, EveryRunStopsWithAMessageAndKeepsTheModelFile) {
    const std::string valid = "1 2 3 4 100.0 1.0";
    const std::vector<Case> cases{
        {"huge model", "s.kpr", kpr({valid}), huge_model(),
         "the grid has 20000 × 20000 cells, more than the solver handles"},
        {"P1 = P2", "s.kpr", kpr({valid, "1 2 2 4 100.0 1.0"}), uniform_model(),
         "Coincident potential electrodes at datum 2 in "},
        {"C1 = P1 next to valid data", "s.kpr", kpr({valid, "2 2 3 5 100.0 1.0", "2 3 4 5 100.0 1.0"}), uniform_model(),
         "Coincident current/potential electrodes at datum 2 in "},
        {"C1 = C2", "s.kpr", kpr({"1 2 3 1 100.0 1.0"}), uniform_model(),
         "Coincident current electrodes at datum 1 in "},
        {"Wenner a = 0", "s.dat", conventional_dat(1, {"1.5 1 100", "2.0 0 100"}), uniform_model(),
         "Invalid conventional DAT spacing at datum 2 in "},
        {"Wenner a < 0", "s.dat", conventional_dat(1, {"4.0 -1 100"}), uniform_model(),
         "Invalid conventional DAT spacing at datum 1 in "},
        {"dipole-dipole n = 0", "s.dat", conventional_dat(3, {"0.0 1 1 100", "1.0 1 0 100"}), uniform_model(),
         "Coincident current/potential electrodes at datum 2 in "},
        {"ground above the surface", "s.kpr", kpr({valid}), uniform_model("-1.0"), "depths must not be negative"},
        {"data file is a folder", "folder.kpr/", "", uniform_model(), "Cannot open data file: "},
        {"model file is a folder", "s.kpr", kpr({valid}), "", "Cannot open model file: "},
        // A FIFO would block the reader for ever, /dev/zero fill the memory.
        {"data file is a FIFO", "fifo.kpr|", "", uniform_model(), "Cannot open data file: "},
        {"data file is a device", "/dev/zero", "", uniform_model(), "(not a regular file)"},
        {"model file is a FIFO", "s.kpr", kpr({valid}), "|", "Cannot open model file: "},
    };
    TestFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = folder.path() / c.name;
        fs::create_directories(dir);
        fs::path data = dir / c.data_name;
        if (c.data_name.back() == '/') {
            data = dir / c.data_name.substr(0, c.data_name.size() - 1);
            fs::create_directories(data);
        } else if (c.data_name.back() == '|') {
            data = dir / c.data_name.substr(0, c.data_name.size() - 1);
            ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);
        } else if (!fs::path(c.data_name).is_absolute()) {
            folder.write(c.name + "/" + c.data_name, c.data);
        }
        const fs::path model = dir / "model.m2d";
        if (c.model.empty()) {
            fs::create_directories(model);
        } else if (c.model == "|") {
            ASSERT_EQ(::mkfifo(model.c_str(), 0600), 0);
        } else {
            folder.write(c.name + "/model.m2d", c.model);
        }
        const solver_run::Result r =
            solver_run::run(dir, 1, {{"-d", data.string()}, {"-r", (dir / "fwd").string()}, {"-m", model.string()}});
        EXPECT_EQ(r.exit_status, 1) << r.log;
        EXPECT_TRUE(r.calls.empty()) << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        if (fs::is_regular_file(model)) {
            EXPECT_EQ(contents(model.string()), c.model);
        }
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file() || entry.path() == model || entry.path() == data) continue;
            const std::string text = lower(contents(entry.path().string()));
            if (entry.path().extension() == ".m2d" || entry.path().extension() == ".kpr" ||
                entry.path().extension() == ".dat") {
                EXPECT_EQ(text.find("nan"), std::string::npos) << entry.path();
                EXPECT_EQ(text.find("inf"), std::string::npos) << entry.path();
            }
        }
    }
}

// A general DAT file of Wenner data on eight electrodes 1 m apart, with
// electrode elevations falling along the line and no topography block;
// measurement type 0 (apparent resistivities) or 1 (resistances). The first
// row's x of C1 (`field` "x") or value (`field` "value") is the text `bad`.
std::string general_dat(int type, const std::string& field, const std::string& bad) {
    std::vector<std::string> rows;
    for (int a = 1; a <= 2; ++a)
        for (int s = 0; s + 3 * a <= 7; ++s) {
            const bool first = rows.empty();
            std::string row = "4";
            for (const int x : {s, s + 3 * a, s + a, s + 2 * a}) {
                const bool replaced = first && field == "x" && x == s;
                row += " " + (replaced ? bad : std::to_string(x)) + " " + std::to_string(100.0 - 0.1 * x);
            }
            const std::string value = type == 1 ? "10.0" : "100.0";
            rows.push_back(row + " " + (first && field == "value" ? bad : value));
        }
    std::string text = "line\n1.0\n11\n1\nType of measurement (0=app. resistivity,1=resistance)\n" +
                       std::to_string(type) + "\n" + std::to_string(rows.size()) + "\n0\n0\n";
    for (const std::string& r : rows) text += r + "\n";
    return text + "0\n0\n0\n0\n0\n";
}

// A model given by its cell values, not as a uniform value: written back with
// every value in 20 characters it takes some 3.6 kB, beyond the file-size
// limit below, while the response of one datum stays well within it.
std::string listed_model() {
    std::string text = uniform_model();
    text.erase(text.find("Resistivity: 100"));
    text += "Resistivity:\n";
    for (int c = 0; c < 27 * 5; ++c) text += std::to_string(50 + c) + ".0\n";
    return text;
}

// The text with its line n (counted from 1) replaced.
std::string with_line(const std::string& text, int n, const std::string& line) {
    std::size_t start = 0;
    for (int k = 1; k < n; ++k) start = text.find('\n', start) + 1;
    return text.substr(0, start) + line + text.substr(text.find('\n', start));
}

// Values no survey has, and a model value that is not wholly one number: the
// run stops with the reader's message naming the file and the line, before
// any calculation, writes nothing and leaves every input file as it was.
TEST(BadInputRun, ValuesNoSurveyHasStopTheRunAtTheirLine) {
    const std::string largest = "1.7976931348623157e308";
    struct Case {
        std::string name;
        std::int32_t mode;  // 0 inversion, 1 forward calculation
        std::string data_name, data, model;
        std::string before, after;  // the message around the path of the file it names
    };
    const std::vector<Case> cases{
        {"apparent resistivity 1e308", 0, "s.dat", conventional_dat(1, {"1.5 1 100", "2.5 1 1e308", "3.5 1 100"}), "",
         "Value out of range at line 8 of ", ": apparent resistivity 1e+308 exceeds 1e+15"},
        {"resistance of the largest double", 0, "s.dat", general_dat(1, "value", largest), "",
         "Value out of range at line 10 of ", ": resistance 1.79769e+308 exceeds 1e+15"},
        {"electrode x of the largest double", 0, "s.dat", general_dat(0, "x", largest), "",
         "Value out of range at line 10 of ", ": electrode x 1.79769e+308 lies beyond 1e+07 m"},
        {"model cell 1,5", 1, "s.kpr", kpr({"1 2 3 4 100.0 1.0"}), with_line(listed_model(), 50, "1,5"),
         "Invalid model file ", " (line 50): a resistivity cannot be read: \"1,5\" is not one number"},
        {"model resistivity 1e308", 1, "s.kpr", kpr({"1 2 3 4 100.0 1.0"}), with_line(listed_model(), 50, "1e308"),
         "Invalid model file ", " (line 50): resistivity 1e+308 exceeds 1e+15"},
    };
    TestFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = folder.path() / c.name;
        fs::create_directories(dir);
        const fs::path data = folder.write(c.name + "/" + c.data_name, c.data);
        solver_run::Options options{{"-d", data.string()}, {"-r", (dir / "out").string()}};
        fs::path model;
        if (!c.model.empty()) {
            model = folder.write(c.name + "/model.m2d", c.model);
            options.emplace_back("-m", model.string());
        } else {
            options.emplace_back("-maxiter", "1");
        }
        const solver_run::Result r = solver_run::run(dir, c.mode, options);
        EXPECT_EQ(r.exit_status, 1) << r.log;
        EXPECT_TRUE(r.calls.empty()) << r.log;
        const fs::path named = c.model.empty() ? data : model;
        EXPECT_NE(r.log.find(c.before + named.string() + c.after), std::string::npos) << r.log;
        EXPECT_EQ(contents(data.string()), c.data);
        if (!c.model.empty()) {
            EXPECT_EQ(contents(model.string()), c.model);
        }
        // The run's own request and log are all the folder holds besides the input.
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (entry.path() == data || entry.path() == model) continue;
            EXPECT_TRUE(name == "request.txt" || name == "request.txt.result" || name == "solver.log") << name;
        }
    }
}

// A model whose grid has no node where the survey's surface runs cannot carry
// that surface: the run is refused naming the point and both files, and the
// refusal returns through the entry (a failure code the worker reports), not
// by ending the process.
TEST(BadInputRun, ATopographyPointOnNoModelNodeIsRefusedThroughTheEntry) {
    TestFolder folder;
    std::string text =
        "Survey Type: DCR2D\nProfile Name: slope\nArray Type: wenner\nElectrode Spacing: 1.0\nNumber of Data: 1\n"
        "Number of Electrode: 8\nRHO Type: resistivity\nIP Include: no\nError Include: Yes\n"
        "Position Type: true horizon\nData Pattern: EC1 EP1 EP2 EC2 RHO ERR\n\nElectrode Position\n";
    // A slope of 0.3 m per metre; the second electrode stands at 1.25 m,
    // between the model's node columns at 1 and 2 m. (A point between two
    // node rows stands on the nearer one: the mesh moves that node onto it.)
    for (int e = 0; e < 8; ++e)
        text += std::to_string(e + 1) + " " + (e == 1 ? std::string("1.25") : std::to_string(e)) + " " +
                std::to_string(0.3 * e) + "\n";
    text += "\nList\n1 2 3 4 100.0 1.0\n";
    const fs::path data = folder.write("slope.kpr", text);
    const std::string original = uniform_model();
    const fs::path model = folder.write("model.m2d", original);
    const solver_run::Result r = solver_run::run(
        folder.path(), 1, {{"-d", data.string()}, {"-r", (folder.path() / "fwd").string()}, {"-m", model.string()}});
    EXPECT_EQ(r.exit_status, 0) << r.log;
    ASSERT_EQ(r.calls.size(), 1u) << r.log;
    EXPECT_EQ(r.calls[0].code, 1);
    EXPECT_EQ(r.calls[0].status, -1);
    EXPECT_NE(r.log.find(" Topography point on no grid node: x = 1.25, z = 0.3 (model file " + model.string() +
                         ", topography of data file " + data.string() + ")"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(contents(model.string()), original);
}

// The forward calculation writes its misfit into the user's own model. A
// write that fails part-way (a full disk; here a file-size limit) must leave
// that model as it was and name the system's reason.
TEST(BadInputRun, FailedModelWriteKeepsTheUserModel) {
    TestFolder folder;
    const fs::path data = folder.write("s.kpr", kpr({"1 2 3 4 100.0 1.0"}));
    const std::string original = listed_model();
    const fs::path model = folder.write("model.m2d", original);
    solver_run::Result r;
    {
        // The child inherits both: the limit and the ignored signal that
        // would otherwise end it at the limit.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        const rlimit limit{2048, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
        r = solver_run::run(folder.path(), 1, {{"-d", data.string()}, {"-r", folder / "fwd"}, {"-m", model.string()}});
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(r.exit_status, 1) << r.log;
    EXPECT_NE(r.log.find("Cannot write model file: " + model.string() + " (File too large)"), std::string::npos)
        << r.log;
    EXPECT_EQ(contents(model.string()), original);
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

}  // namespace
