// Files beside the survey data: the automatic vertical grid, the sensitivity
// mask, section lines, x labels; and boring images placed at an electrode.

#include <algorithm>
#include <cmath>

#include "AppSupport.hpp"
#include "orvel/Text.hpp"
#include "orvel/app/AppModel.hpp"

namespace orvel::app {

// Takes the deepest finite pseudo-depth, rounded to w, and builds layer depths whose step doubles
// with depth: 5 to 19 by 1 always, then each deeper band only when w passes its threshold.
// Example: a deepest depth of 30.4 gives w = 30, so 5…19 plus 20…38 by 2, since 30 > 22 but not >
// 42. With no finite depth (no data), w is 20 and only 5…19 are returned.
std::vector<int> autoGridDepths(const std::vector<double>& pseudoDepths) {
    double deepest = -INFINITY;
    for (double z : pseudoDepths) {
        if (std::isfinite(z)) deepest = std::max(deepest, z);
    }
    // Halves go to the even neighbour (the default rounding mode).
    const double w = std::isfinite(deepest) ? std::nearbyint(deepest) : 20;
    std::vector<int> depths;
    for (int d = 5; d <= 19; ++d) depths.push_back(d);
    if (w > 22)
        for (int d = 20; d <= 38; d += 2) depths.push_back(d);
    if (w > 42)
        for (int d = 40; d <= 76; d += 4) depths.push_back(d);
    if (w > 84)
        for (int d = 80; d <= 112; d += 8) depths.push_back(d);
    // The last band stops below w rather than at a fixed end: for w = 200 it adds 120, 136, 152,
    // 168 and 184.
    if (w > 128)
        for (int d = 120; d < w; d += 16) depths.push_back(d);
    return depths;
}

// Uses the pseudo-depths of every measurement of every open survey. The file holds an "nsgrid:
// count" line, then one depth per line.
void AppModel::autoGrid() {
    std::vector<double> pseudoDepths;
    for (const Survey& survey : surveys()) {
        for (const Measurement& m : survey.measurements) pseudoDepths.push_back(survey.pseudo(m).z);
    }
    const std::vector<int> depths = autoGridDepths(pseudoDepths);
    std::string content = "nsgrid: " + std::to_string(depths.size()) + "\n";
    for (int d : depths) content += std::to_string(d) + "\n";

    // The file goes beside the last open survey's source file, or into the output folder when that
    // survey has no source or none is open.
    const std::vector<Survey>& list = surveys();
    const std::filesystem::path folder =
        !list.empty() && list.back().source ? list.back().source->parent_path() : output();
    try {
        std::filesystem::create_directories(folder);
        const std::filesystem::path file = folder / "sgrid_auto.txt";
        // The setting is pointed at the file only after the write succeeds; any failure leaves
        // verticalGrid unchanged and is reported instead.
        text::writeFileAtomically(file, content);
        settings.edit([&](SolverSettings& s) { s.verticalGrid = file; });
    } catch (const std::exception& failure) {
        error.set(support::description(failure));
    }
}

// Only the first chosen file is loaded; an empty choice does nothing. A throw from `load` is
// reported with that file's name, so `load` should set state only after reading succeeds.
void AppModel::loadChosen(const std::vector<std::string>& types,
                          const std::function<void(const std::filesystem::path&)>& load) {
    const std::vector<std::filesystem::path> chosen = choose(types);
    if (chosen.empty()) return;
    try {
        load(chosen.front());
    } catch (const std::exception& failure) {
        error.set(support::fileFailure(chosen.front(), failure));
    }
}

void AppModel::loadMask() {
    loadChosen({"msk", "mask", "txt"}, [this](const std::filesystem::path& file) { mask.set(ModelMask::read(file)); });
}

void AppModel::loadLines() {
    loadChosen({"lin", "txt"}, [this](const std::filesystem::path& file) { lines.set(SectionLine::read(file)); });
}

void AppModel::loadXLabels() {
    loadChosen({"sta", "txt"},
               [this](const std::filesystem::path& file) { xLabels.set(parseXLabels(text::readFile(file))); });
}

namespace {

// Length in bytes of the Unicode white-space character that starts at byte i
// of UTF-8 text, or 0 when another character starts there.
std::size_t spaceAt(std::string_view s, std::size_t i) {
    // Bytes past the end read as 0, so a sequence cut off at the end of the text decodes without
    // reading out of range.
    const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned b0 = byte(0);
    // ASCII white space: the space and tab through carriage return.
    if (b0 < 0x80) return (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
    char32_t c = 0;
    std::size_t length = 0;
    // Only two- and three-byte sequences can be white space; continuation bytes and four-byte lead
    // bytes return 0, so they count as part of a token.
    if ((b0 & 0xE0) == 0xC0) {
        c = ((b0 & 0x1F) << 6) | (byte(1) & 0x3F);
        length = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
        c = ((b0 & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        length = 3;
    } else {
        return 0;
    }
    const bool space = c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                       c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    return space ? length : 0;
}

std::string tooLargeMessage() {
    return "The boring image is too large to place (more than " + std::to_string(BoringImage::maximumPixels) +
           " pixels).";
}

}  // namespace

// Each line is leading white space, a number, one white-space character, then the label. Example:
// "  12.5  Road" gives 12.5 → " Road", keeping the second space. Lines whose first token is not a
// number are skipped. A repeated number keeps the label of its last line.
std::map<double, std::string> parseXLabels(std::string_view content) {
    std::map<double, std::string> labels;
    for (const std::string& line : text::splitAtLineBreaks(content)) {
        const std::string_view s = line;
        std::size_t i = 0;
        while (i < s.size() && spaceAt(s, i) > 0) i += spaceAt(s, i);
        const std::size_t start = i;
        while (i < s.size() && spaceAt(s, i) == 0) ++i;
        // i == start: a blank line; i == s.size(): a number with nothing after it.
        if (i == start || i == s.size()) continue;
        // One separating character is dropped; the label is the rest, unchanged.
        const std::string label(s.substr(i + spaceAt(s, i)));
        // A number followed only by its one separator has no label.
        if (label.empty()) continue;
        const auto number = text::parseNumber(s.substr(start, i - start));
        if (!number) continue;
        labels.insert_or_assign(*number, label);
    }
    return labels;
}

// ---- Boring images ----

void AppModel::addOverlay() {
    const std::vector<std::filesystem::path> chosen = choose({"png", "jpg", "jpeg", "tiff"});
    // Without a decoder or a chosen file nothing happens and no error is shown.
    if (chosen.empty() || !services_.decodeImage) return;
    const ImageDecoding decoded = services_.decodeImage(chosen.front(), BoringImage::maximumPixels);
    if (decoded.tooLarge) {
        error.set(tooLargeMessage());
        return;
    }
    if (!decoded.image) return;

    // Electrodes come from the plotted data, else from the response.
    const Survey* shown = plottedData() ? plottedData() : (response() ? &*response() : nullptr);
    const std::size_t count = shown ? electrodePositions(*shown).size() : 0;
    if (count == 0) {
        error.set("Open Data or Response before adding a boring image.");
        return;
    }
    if (!services_.promptText) return;
    const auto typed =
        services_.promptText("Input", "Enter center electrode number (1-" + std::to_string(count) + "):", "1");
    // Cancelling the prompt ends quietly. Only non-numbers are rejected here; the range check is
    // done in addBoringImage.
    if (!typed) return;
    const auto number = text::parseNumber(*typed);
    if (!number || !std::isfinite(*number)) {
        error.set("Please enter a valid number for the electrode.");
        return;
    }
    addBoringImage(*decoded.image, chosen.front().filename().string(), *number);
}

// A fractional electrode number places the image between its two neighbours: 2.5 centres it midway
// between electrodes 2 and 3.
void AppModel::addBoringImage(const RgbaImage& image, const std::string& name, double electrodeNumber) {
    const Survey* shown = plottedData() ? plottedData() : (response() ? &*response() : nullptr);
    const std::vector<Point> positions = shown ? electrodePositions(*shown) : std::vector<Point>();
    const double n = static_cast<double>(positions.size());
    if (!std::isfinite(electrodeNumber) || electrodeNumber < 1 || electrodeNumber > n) {
        error.set("Electrode must be between 1 and " + std::to_string(positions.size()) + ".");
        return;
    }
    // Negative sizes count as zero, and the product is taken in size_t so it cannot overflow int.
    if (static_cast<std::size_t>(std::max(image.width, 0)) * static_cast<std::size_t>(std::max(image.height, 0)) >
        BoringImage::maximumPixels) {
        error.set(tooLargeMessage());
        return;
    }
    // The range check above keeps floor ≥ 1 and ceil ≤ the electrode count, so both indices are
    // valid.
    const Point& a = positions[static_cast<std::size_t>(std::floor(electrodeNumber)) - 1];
    const Point& b = positions[static_cast<std::size_t>(std::ceil(electrodeNumber)) - 1];
    std::optional<RgbaImage> visible = BoringImage::visibleImage(image);
    if (!visible) {
        error.set("The boring image has no visible content.");
        return;
    }
    ImageOverlay overlay;
    overlay.id = text::makeUUID();
    overlay.name = name;
    overlay.image = std::move(*visible);
    // Moves the left edge back by half the default width of 10, so the overlay is centred on the
    // electrode point.
    overlay.x = (a.x + b.x) * 0.5 - 5;
    overlay.z = (a.z + b.z) * 0.5;
    overlays.edit([&](std::vector<ImageOverlay>& list) { list.push_back(std::move(overlay)); });
}

}  // namespace orvel::app
