/*
 * Tests figure export to files. The format is chosen from the lower-cased extension, with PDF for
 * anything unknown or missing. Each format is written at a fixed size: 1140 by 940 for the
 * synthetic survey's default plot type, and 1140 by 590 for the model plot and for an app with
 * nothing loaded. A failed write returns false, sets app.error and leaves the existing file and
 * folder contents as they were. pageSize reads the PDF's first MediaBox, so it only fits one-page
 * files.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <csignal>
#include <fstream>
#include <cstdio>
#include <sstream>
#include <sys/resource.h>

#include "appqt/QtTestSupport.hpp"
#include "support/Files.hpp"
#include "support/TestFolder.hpp"
#include "orvel/qt/FigureExport.hpp"
#include "orvel/qt/FigureView.hpp"

using namespace orvel;
using namespace orvel::qt;

namespace {

// The page size of a one-page PDF, points.
std::pair<double, double> pageSize(const std::string& pdf) {
    // Any missing or unparsable MediaBox yields {0, 0}, which fails every size comparison instead
    // of throwing.
    const auto at = pdf.find("/MediaBox [0 0 ");
    double width = 0;
    double height = 0;
    if (at == std::string::npos || std::sscanf(pdf.c_str() + at, "/MediaBox [0 0 %lf %lf]", &width, &height) != 2) {
        return {0, 0};
    }
    return {width, height};
}

}  // namespace

TEST(FigureExport, FormatByLowerCasedExtension) {
    using FigureExport::Format;
    const std::pair<const char*, Format> cases[] = {
        {"a.png", Format::Png},  {"a.PNG", Format::Png},   {"a.jpg", Format::Jpeg},
        {"a.JPG", Format::Jpeg}, {"a.Jpeg", Format::Jpeg}, {"a.pdf", Format::Pdf},
        {"a.tiff", Format::Pdf}, {"a.txt", Format::Pdf},   {"a", Format::Pdf}};
    for (const auto& [name, format] : cases) EXPECT_EQ(FigureExport::formatFor(name), format) << name;
}

TEST(FigureExport, WritesPngJpegAndPdfAtTheFixedSize) {
    qt::testing::application();
    app::AppModel app;
    qt::testing::loadSynthetic(app);
    FigureView view(app);
    TestFolder folder;

    // The upper-case extension still selects PNG. The file is checked by its 8-byte signature and
    // by the size Qt decodes.
    ASSERT_TRUE(view.exportFigure(folder.path() / "all.PNG"));
    const std::string png = contents(folder.path() / "all.PNG");
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const QImage image(QString::fromStdString((folder.path() / "all.PNG").string()));
    EXPECT_EQ(image.size(), QSize(1140, 940));

    ASSERT_TRUE(view.exportFigure(folder.path() / "all.jpeg"));
    EXPECT_EQ(contents(folder.path() / "all.jpeg").substr(0, 3), "\xFF\xD8\xFF");

    ASSERT_TRUE(view.exportFigure(folder.path() / "all"));
    const std::string pdf = contents(folder.path() / "all");
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_EQ(pageSize(pdf), (std::pair<double, double>{1140, 940}));

    // Switching to the model plot shortens the page from 940 to 590 points.
    app.setPlotType(app::PlotType::Model);
    ASSERT_TRUE(view.exportFigure(folder.path() / "model.pdf"));
    EXPECT_EQ(pageSize(contents(folder.path() / "model.pdf")), (std::pair<double, double>{1140, 590}));
    EXPECT_FALSE(app.error());

    // Nothing to draw still gives a white figure.
    app::AppModel empty;
    FigureView blank(empty);
    ASSERT_TRUE(blank.exportFigure(folder.path() / "empty.png"));
    const QImage white(QString::fromStdString((folder.path() / "empty.png").string()));
    EXPECT_EQ(white.size(), QSize(1140, 590));
    // The centre pixel (570, 295) is masked to RGB so alpha does not affect the white check.
    EXPECT_EQ(white.pixel(570, 295) & 0xffffff, 0xffffffu);
}

TEST(FigureExport, FailedWriteKeepsTheOldFile) {
    qt::testing::application();
    app::AppModel app;
    qt::testing::loadSynthetic(app);
    FigureView view(app);
    TestFolder folder;
    const auto target = folder.path() / "figure.png";
    std::ofstream(target) << "old figure";

    // A file size limit makes the write itself fail (also for root).
    struct rlimit saved {};
    // The previous limit and SIGXFSZ handler are saved and restored right after the export.
    // Ignoring SIGXFSZ makes exceeding the limit an ordinary write error instead of terminating
    // the process.
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The soft limit is 1000 bytes. The PNG has to exceed it for the write to fail.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = view.exportFigure(target);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    ASSERT_TRUE(app.error());
    EXPECT_FALSE(app.error()->empty());
    EXPECT_EQ(contents(target), "old figure");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    // Clearing the error first shows that the next failure sets it anew.
    app.error.set(std::nullopt);
    // The parent folder "missing" does not exist, so this export has to fail.
    EXPECT_FALSE(view.exportFigure(folder.path() / "missing" / "figure.pdf"));
    EXPECT_TRUE(app.error());
}
