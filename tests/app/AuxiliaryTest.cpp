// The automatic vertical grid, masks, section lines, x labels and boring images.

#include "app/AppTestSupport.hpp"
#include "orvel/Text.hpp"

namespace orvel::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Each case gives pseudo-depths, the expected grid size and the deepest entry. NaN and infinity
// count as no depth, so they match the empty case. Only the largest finite value matters, so {130,
// 2} behaves as 130 alone. The grid grows from 15 to 25, 35 and 40 entries between 22.4 and 22.6,
// 42.5 and 43, and 84.5 and 85.
TEST(AutoGridTest, DepthCountsFollowTheDeepestPseudoDepth) {
    struct Case {
        std::vector<double> depths;
        std::size_t count;
        int last;
    };
    const std::vector<Case> cases = {
        {{}, 15, 19},   {{NAN, INFINITY}, 15, 19}, {{3, 22.4}, 15, 19}, {{22.6}, 25, 38},    {{42.5}, 25, 38},
        {{43}, 35, 76}, {{84.5}, 35, 76},          {{85}, 40, 112},     {{130, 2}, 41, 120}, {{137}, 42, 136},
    };
    for (const Case& c : cases) {
        const std::vector<int> depths = autoGridDepths(c.depths);
        EXPECT_EQ(depths.size(), c.count) << ::testing::PrintToString(c.depths);
        EXPECT_EQ(depths.back(), c.last) << ::testing::PrintToString(c.depths);
        EXPECT_TRUE(std::is_sorted(depths.begin(), depths.end()) &&
                    std::adjacent_find(depths.begin(), depths.end()) == depths.end());
    }
    // Entries 13 to 16 of the 42-entry grid show the spacing widen from 1 to 2 after 20, and the
    // last four show steps of 8, 8 and 16 at the bottom.
    const std::vector<int> deep = autoGridDepths({137});
    EXPECT_THAT(std::vector<int>(deep.begin() + 13, deep.begin() + 17), ElementsAre(18, 19, 20, 22));
    EXPECT_THAT(std::vector<int>(deep.end() - 4, deep.end()), ElementsAre(104, 112, 120, 136));
}

// The file goes in one of three places, or fails. With no survey open it goes to the fallback
// folder. Otherwise it goes beside the last survey's file, even when the first survey is selected.
// When that survey has no source it goes to the output override. A folder that cannot be made sets
// an error and leaves the settings untouched.
TEST(AutoGridTest, FileGoesBesideTheLastSurveysFileElseIntoTheOutputFolder) {
    TestFolder folder;
    AppModel app;
    app.fallbackOutput = folder.path() / "results";
    app.autoGrid();
    const std::filesystem::path file = folder.path() / "results" / "sgrid_auto.txt";
    std::string expected = "nsgrid: 15\n";
    for (int d = 5; d <= 19; ++d) expected += std::to_string(d) + "\n";
    EXPECT_EQ(text::readFile(file), expected);
    EXPECT_EQ(app.settings().verticalGrid, file);

    Survey first = wennerSurvey();
    first.source = folder.path() / "first" / "a.kpr";
    Survey last = wennerSurvey(24);
    last.source = folder.path() / "last" / "b.kpr";
    app.surveys.set({first, last});
    app.selected.set(first.id);
    app.autoGrid();
    EXPECT_EQ(app.settings().verticalGrid, folder.path() / "last" / "sgrid_auto.txt");
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "last" / "sgrid_auto.txt"));

    last.source.reset();
    app.surveys.set({first, last});
    app.outputOverride.set(folder.path() / "out");
    app.autoGrid();
    EXPECT_EQ(app.settings().verticalGrid, folder.path() / "out" / "sgrid_auto.txt");

    const SolverSettings before = app.settings();
    app.outputOverride.set(std::filesystem::path(folder.write("plain", "x")) / "sub");
    app.autoGrid();
    EXPECT_TRUE(app.error());
    EXPECT_EQ(app.settings(), before);
}

TEST(XLabelTest, LinesAndPieces) {
    struct Case {
        std::string text;
        std::map<double, std::string> labels;
    };
    // The first case shows that exactly one separator after the number is dropped and the rest of
    // the label, inner and trailing spaces included, is kept. Lines with no label ("7", "5 "), no
    // leading number ("abc def", "1,5 comma") or text glued to the number (" 2x two") are skipped.
    // A repeated x keeps its last label, CRLF is accepted, and tab and a no-break space both
    // separate.
    const std::vector<Case> cases = {
        {"  12.5   Borehole A \n", {{12.5, "  Borehole A "}}},
        {"7\nabc def\n\n5 \n", {}},
        {"12.5 first\n12.5 second\n", {{12.5, "second"}}},
        {"1 a\r\n2 b", {{1, "a"}, {2, "b"}}},
        {"3\tC\n4\u00A0D\n-3 west\n1e2 far", {{3, "C"}, {4, "D"}, {-3, "west"}, {100, "far"}}},
        {"1,5 comma\n 2x two\n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseXLabels(c.text), c.labels) << c.text;
}

class AuxiliaryFilesTest : public ::testing::Test {
protected:
    TestFolder folder;
    FakeToolkit toolkit;
    AppModel app{toolkit.services()};
};

TEST_F(AuxiliaryFilesTest, XLabelsReplaceAllAndFailuresKeepThem) {
    toolkit.files.push_back({folder.write("labels.sta", "1 A\n2 B\n")});
    app.loadXLabels();
    EXPECT_THAT(toolkit.askedTypes.back(), ElementsAre("sta", "txt"));
    EXPECT_THAT(app.xLabels(), ElementsAre(Pair(1.0, "A"), Pair(2.0, "B")));

    // The explicit length of 10 keeps the embedded zero bytes that would otherwise end the
    // literal; the file fails to load and the two labels already loaded stay.
    toolkit.files.push_back({folder.write("bad.txt", std::string("\xff\xfe"
                                                                 "1\0 \0A\0\n\0",
                                                                 10))});
    app.loadXLabels();
    EXPECT_TRUE(app.error());
    EXPECT_EQ(app.xLabels().size(), 2u);

    // A readable file with no valid lines is not a failure: it replaces the labels with none.
    toolkit.files.push_back({folder.write("none.txt", "nothing here\n")});
    app.loadXLabels();
    EXPECT_THAT(app.xLabels(), IsEmpty());
}

TEST_F(AuxiliaryFilesTest, MaskAndSectionLines) {
    // The header gives cell counts 2 and 1; three horizontal and two vertical boundaries match
    // them, and the two Jk values, NaN included, fill the cells.
    const std::string mask = "    2    1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n0\n1.5\nJk:\n0.025\nNaN\n";
    toolkit.files.push_back({folder.write("Jk_Homo.mask", mask)});
    app.loadMask();
    EXPECT_THAT(toolkit.askedTypes.back(), ElementsAre("msk", "mask", "txt"));
    ASSERT_TRUE(app.mask());
    EXPECT_EQ(app.mask()->values().size(), 2u);
    // A zero cell count is refused; the message names the file twice, and the mask loaded before
    // is kept.
    toolkit.files.push_back({folder.write("bad.mask", "    0    1\n")});
    app.loadMask();
    EXPECT_EQ(app.error(),
              "bad.mask: Invalid mask dimensions (bad.mask, line 1: expected two whole cell counts from 1 "
              "to 99999, found \"0    1\")");
    EXPECT_TRUE(app.mask());

    toolkit.files.push_back({folder.write("a.lin", "name: w\ncolor: blue\nxpos: x\nzpos: depth\npos: 0 10 2 2\n")});
    app.loadLines();
    EXPECT_THAT(toolkit.askedTypes.back(), ElementsAre("lin", "txt"));
    ASSERT_EQ(app.lines().size(), 1u);
    // This file lacks the xpos and zpos lines and gives only two numbers on pos; it fails and the
    // first line set stays.
    toolkit.files.push_back({folder.write("b.lin", "name: w\ncolor: blue\npos: 0 10\n")});
    app.loadLines();
    EXPECT_TRUE(app.error());
    EXPECT_EQ(app.lines().size(), 1u);
}

// A w x h picture, opaque inside the given columns and rows, transparent elsewhere.
RgbaImage picture(int w, int h, int left, int right, int top, int bottom) {
    // Four bytes per pixel, all zero, so every pixel starts fully transparent; with left above
    // right or top above bottom the loops add nothing.
    RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 0)};
    for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) {
            // Red holds the column and green the row, so a cropped result shows where its first
            // pixel came from; alpha 255 marks it visible.
            std::uint8_t* p = &image.pixels[static_cast<std::size_t>((row * w + column) * 4)];
            p[0] = static_cast<std::uint8_t>(column);
            p[1] = static_cast<std::uint8_t>(row);
            p[3] = 255;
        }
    }
    return image;
}

TEST(BoringImageTest, CropToTheVisiblePixels) {
    EXPECT_EQ(BoringImage::visibleImage(picture(4, 4, 0, -1, 0, -1)), std::nullopt);  // all transparent
    EXPECT_EQ(BoringImage::visibleImage(RgbaImage{2, 2, {1, 2, 3}}), std::nullopt);   // inconsistent bitmap
    const RgbaImage opaque = picture(3, 5, 0, 2, 0, 4);
    EXPECT_EQ(BoringImage::visibleImage(opaque), opaque);

    // Columns 20 to 179 are opaque over all 400 rows, so cropping keeps 179 - 20 + 1 = 160 columns
    // and every row.
    const auto log = BoringImage::visibleImage(picture(200, 400, 20, 179, 0, 399));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->width, 160);
    EXPECT_EQ(log->height, 400);
    EXPECT_EQ(log->pixels[0], 20);  // the first column kept is column 20

    const auto corner = BoringImage::visibleImage(picture(10, 10, 7, 8, 2, 2));
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->width, 2);
    EXPECT_EQ(corner->height, 1);
    EXPECT_EQ(corner->pixels[1], 2);  // from row 2
}

TEST_F(AuxiliaryFilesTest, BoringImagePlacementAndRefusals) {
    const RgbaImage image = picture(4, 4, 1, 2, 0, 3);
    app.addBoringImage(image, "b.png", 1);
    EXPECT_EQ(app.error(), "Electrode must be between 1 and 0.");

    app.surveys.set({wennerSurvey(12, 100, 5)});  // electrodes at x = 0, 5, 10, ...
    struct Case {
        double number;
        double x;
    };
    // Electrode n sits at 5(n - 1) and the overlay's x is that minus 5: electrode 3 at 10 gives 5,
    // and electrode 12 at 55 gives 50. Fractional numbers 2.1 and 2.9 both place it at 7.5, midway
    // between electrodes 2 and 3, giving 2.5.
    for (const Case& c : std::vector<Case>{{3, 5}, {2.1, 2.5}, {2.9, 2.5}, {1, -5}, {12, 50}}) {
        app.overlays.set({});
        app.addBoringImage(image, "b.png", c.number);
        ASSERT_EQ(app.overlays().size(), 1u) << c.number;
        const ImageOverlay& o = app.overlays().front();
        EXPECT_DOUBLE_EQ(o.x, c.x) << c.number;
        EXPECT_EQ(o.z, 0);
        EXPECT_EQ(o.width, 10);
        EXPECT_EQ(o.height, 10);
        EXPECT_TRUE(o.visible && o.fitModelBounds);
        EXPECT_EQ(o.name, "b.png");
        EXPECT_EQ(o.image.width, 2);
    }
    app.overlays.set({});
    // Numbers outside 1 to 12, NaN included, are refused with the full range in the message.
    for (double number : {0.5, 12.5, std::nan("")}) {
        app.error.set(std::nullopt);
        app.addBoringImage(image, "b.png", number);
        EXPECT_EQ(app.error(), "Electrode must be between 1 and 12.") << number;
    }
    app.addBoringImage(RgbaImage{100'000, 1'000, {}}, "huge.png", 2);  // more pixels than allowed
    EXPECT_THAT(app.error().value_or(""), ::testing::StartsWith("The boring image is too large"));
    app.addBoringImage(picture(4, 4, 0, -1, 0, -1), "clear.png", 2);
    EXPECT_EQ(app.error(), "The boring image has no visible content.");
    EXPECT_THAT(app.overlays(), IsEmpty());
}

TEST_F(AuxiliaryFilesTest, AddOverlayAsksForTheElectrode) {
    toolkit.files.push_back({folder.path() / "log.png"});
    toolkit.decoded.image = picture(4, 4, 0, 3, 0, 3);
    // With neither data nor a response open, the image is still decoded, with
    // BoringImage::maximumPixels as the limit, before the request is refused.
    app.addOverlay();
    EXPECT_THAT(toolkit.askedTypes.back(), ElementsAre("png", "jpg", "jpeg", "tiff"));
    EXPECT_EQ(toolkit.decodeLimit, BoringImage::maximumPixels);
    EXPECT_EQ(app.error(), "Open Data or Response before adding a boring image.");

    Survey response = wennerSurvey(8, 100, 2);
    app.response.set(response);  // only a response open: its electrodes
    app.error.set(std::nullopt);
    // The typed text must be a bare finite number: surrounding spaces, letters and inf are all
    // refused.
    for (const std::string typed : {" 3", "3 ", "x", "inf"}) {
        toolkit.files.push_back({folder.path() / "log.png"});
        toolkit.typed = typed;
        app.addOverlay();
        EXPECT_EQ(app.error(), "Please enter a valid number for the electrode.") << typed;
    }
    EXPECT_EQ(toolkit.promptInformative, "Enter center electrode number (1-8):");
    toolkit.files.push_back({folder.path() / "log.png"});
    toolkit.typed = "3";
    // The response's electrodes are 2 apart, so electrode 3 lies at 4 and the overlay starts at
    // -1.
    app.addOverlay();
    ASSERT_EQ(app.overlays().size(), 1u);
    EXPECT_EQ(app.overlays().front().x, -1);
    EXPECT_EQ(app.overlays().front().name, "log.png");

    // During a calculation the preview's observed data place it.
    app.running.set(true);
    // While running, the preview's electrodes, 10 apart, place the image: electrode 3 at 20 gives
    // x = 15.
    app.previewObserved.set(wennerSurvey(8, 100, 10));
    app.addBoringImage(picture(2, 2, 0, 1, 0, 1), "p.png", 3);
    EXPECT_EQ(app.overlays().back().x, 15);

    // Cancelled prompt, a file that is not an image, and an image too large.
    const std::size_t count = app.overlays().size();
    toolkit.files.push_back({folder.path() / "log.png"});
    toolkit.typed.reset();
    app.addOverlay();
    toolkit.files.push_back({folder.path() / "notes.png"});
    // An empty decoding result, as for a file that is not an image, adds nothing and reports no
    // error.
    toolkit.decoded = ImageDecoding{};
    app.error.set(std::nullopt);
    app.addOverlay();
    EXPECT_FALSE(app.error());
    toolkit.files.push_back({folder.path() / "huge.png"});
    toolkit.decoded.tooLarge = true;
    app.addOverlay();
    EXPECT_THAT(app.error().value_or(""), ::testing::StartsWith("The boring image is too large"));
    EXPECT_EQ(app.overlays().size(), count);
}

}  // namespace
}  // namespace orvel::app::testing
