/*
 * Measures text boxes, thins rows of labels and removes crowded texts from a finished scene.
 * textBox turns a text's anchor, size and rotation into its on-screen box, and overlaps and
 * crowded compare pairs of boxes. labelsToKeep picks an evenly spaced subset of an ordered row,
 * which drawLabelRow paints. dropCrowdedTexts walks the scene's primitives in drawing order,
 * tracking the current clip, and removes texts by rank. fittedTextSize and keptInside fit one text
 * to a length or a range.
 */
#include "orvel/figure/Labels.hpp"

#include <algorithm>
#include <cmath>

namespace orvel::figure {

// The box is found from the anchor-relative corners turned about the anchor. Example: a Centre
// text 40 wide and 10 high at (100, 50) gives (80, 45, 40, 10) at rotation 0. At -90 the corners
// map to x in -5..5 and y in -20..20, so the box is 10 wide and 40 tall.
Rect textBox(const Text& text, const TextMeasure& measure) {
    const double size = std::min(text.size, Scene::maximumTextSize);
    const std::string shown = text.text.substr(0, Scene::maximumTextLength);
    const double w = measure.width(shown, size);
    const double h = measure.height(size);
    double left = 0;
    double top = -h / 2;
    switch (text.anchor) {
        case TextAnchor::Centre:
            left = -w / 2;
            break;
        case TextAnchor::LeftCentre:
            left = 0;
            break;
        case TextAnchor::RightCentre:
            left = -w;
            break;
        // left stays 0, so the anchor is the text's top-left corner.
        case TextAnchor::TopLeft:
            top = 0;
            break;
    }
    // Corners relative to the anchor, turned by the rotation (y downward).
    const double angle = text.rotation * M_PI / 180;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (const double x : {left, left + w}) {
        for (const double y : {top, top + h}) {
            const double rx = x * c - y * s;
            const double ry = x * s + y * c;
            minX = std::min(minX, rx);
            maxX = std::max(maxX, rx);
            minY = std::min(minY, ry);
            maxY = std::max(maxY, ry);
        }
    }
    return {text.at.x + minX, text.at.y + minY, maxX - minX, maxY - minY};
}

// Boxes count as overlapping when they come closer than gap on both axes; with gap 0, boxes that
// only share an edge do not overlap.
bool overlaps(const Rect& a, const Rect& b, double gap) {
    return a.minX() < b.maxX() + gap && b.minX() < a.maxX() + gap && a.minY() < b.maxY() + gap &&
           b.minY() < a.maxY() + gap;
}

namespace {

// The air between labels side by side: a narrow word space.
double wordSpace(double size) { return std::max(textGap, 0.3 * std::min(size, Scene::maximumTextSize)); }

}  // namespace

// Texts in one line, with the same rotation and a shared band across their reading direction, need
// only a word space between them. Any other pair needs textGap.
bool crowded(const Text& a, const Rect& boxA, const Text& b, const Rect& boxB) {
    // Texts turned alike whose boxes share a band across their reading direction.
    const bool upright = std::abs(a.rotation) < 45 || std::abs(std::abs(a.rotation) - 180) < 45;
    const bool shareLine =
        a.rotation == b.rotation && (upright ? boxA.minY() < boxB.maxY() && boxB.minY() < boxA.maxY()
                                             : boxA.minX() < boxB.maxX() && boxB.minX() < boxA.maxX());
    return overlaps(boxA, boxB, shareLine ? wordSpace(std::min(a.size, b.size)) : textGap);
}

// Tries keeping every step-th label from the first, for step 1, 2, and so on, and returns the
// first choice whose neighbours stand apart. Example: with n = 6 and step 2 the choice is 0, 2, 4
// plus the last label 5; if 4 and 5 touch, 4 gives way, giving 0, 2, 5.
std::vector<bool> labelsToKeep(const std::vector<Rect>& boxes, double gap) {
    const std::size_t n = boxes.size();
    std::vector<bool> keep(n, true);
    // An empty or one-label row keeps everything.
    if (n < 2) return keep;
    for (std::size_t step = 1; step < n; ++step) {
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < n; i += step) kept.push_back(i);
        if (kept.back() != n - 1) {
            // The last label replaces the one before it when the two would touch.
            if (kept.size() > 1 && overlaps(boxes[kept.back()], boxes[n - 1], gap)) kept.pop_back();
            kept.push_back(n - 1);
        }
        // The row is in order, so neighbours are the only candidates.
        bool apart = true;
        for (std::size_t k = 0; k + 1 < kept.size() && apart; ++k)
            apart = !overlaps(boxes[kept[k]], boxes[kept[k + 1]], gap);
        if (apart) {
            std::fill(keep.begin(), keep.end(), false);
            for (std::size_t i : kept) keep[i] = true;
            return keep;
        }
    }
    // Even the two ends touch: the first label alone.
    std::fill(keep.begin(), keep.end(), false);
    keep[0] = true;
    return keep;
}

void drawLabelRow(Scene& scene, const TextMeasure& measure, const std::vector<Text>& labels) {
    if (labels.empty()) return;
    std::vector<Rect> boxes;
    boxes.reserve(labels.size());
    for (const Text& label : labels) boxes.push_back(textBox(label, measure));
    // A row runs across when its ends lie further apart in x than in y.
    const bool across =
        std::abs(boxes.back().midX() - boxes.front().midX()) >= std::abs(boxes.back().midY() - boxes.front().midY());
    // The gap used is the word space of the first label's size, even when labels in the row differ
    // in size.
    const std::vector<bool> keep = labelsToKeep(boxes, across ? wordSpace(labels.front().size) : textGap);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const Text& l = labels[i];
        if (keep[i]) scene.text(l.text, l.at, l.size, l.anchor, l.rotation, l.rank);
    }
}

// Returns the part of the box inside the clip, or nothing when that part has no area.
std::optional<Rect> paintedBox(const Text& text, const std::optional<Rect>& clip, const TextMeasure& measure) {
    const Rect box = textBox(text, measure);
    if (!clip) return box;
    const auto shown = intersection(box, *clip);
    if (!shown || shown->width <= 0 || shown->height <= 0) return std::nullopt;
    return shown;
}

void dropCrowdedTexts(Scene& scene, const TextMeasure& measure) {
    // A text the clip hides wholly is not painted: it neither stays nor makes
    // room for itself. One the clip cuts takes part with its visible part.
    std::vector<std::pair<Text, Rect>> texts;
    std::vector<bool> hidden;
    std::optional<Rect> clip;
    for (const Primitive& p : scene.primitives()) {
        if (const SetClip* c = std::get_if<SetClip>(&p)) clip = c->rect;
        if (const Text* t = std::get_if<Text>(&p)) {
            const auto box = paintedBox(*t, clip, measure);
            texts.emplace_back(*t, box.value_or(Rect{}));
            hidden.push_back(!box);
        }
    }
    // Lower ranks claim their room first; the stable sort lets earlier-drawn texts win within a
    // rank.
    std::vector<std::size_t> order(texts.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return texts[a].first.rank < texts[b].first.rank; });
    const Rect figure{0, 0, scene.width(), scene.height()};
    std::vector<bool> removed(texts.size(), false);
    std::vector<std::size_t> placed;
    for (const std::size_t k : order) {
        const auto& [text, box] = texts[k];
        if (hidden[k]) {
            removed[k] = true;
            continue;
        }
        // A text must lie wholly inside the figure and clear of every text already placed, or it
        // is removed.
        const bool inside = box.minX() >= figure.minX() && box.maxX() <= figure.maxX() && box.minY() >= figure.minY() &&
                            box.maxY() <= figure.maxY();
        const bool clear = std::none_of(placed.begin(), placed.end(), [&](std::size_t j) {
            return crowded(text, box, texts[j].first, texts[j].second);
        });
        if (inside && clear) {
            placed.push_back(k);
        } else {
            removed[k] = true;
        }
    }
    scene.removeTexts(removed);
}

// The size is kept when the text fits or the room is not positive, which includes an infinite
// room. Otherwise it is scaled to the room: a length of 120 at size 12 in a room of 90 gives 9,
// never below 12 × smallestTextScale.
double fittedTextSize(const std::string& text, double size, double room, const TextMeasure& measure) {
    const double s = std::min(size, Scene::maximumTextSize);
    const double length = measure.width(text.substr(0, Scene::maximumTextLength), s);
    if (!(length > room) || !(room > 0)) return size;
    return std::max(s * room / length, s * smallestTextScale);
}

// Shifts the text's start so it ends by right, then starts at or after left; left wins when the
// text is wider than the range. Example: a Centre text 20 wide at x = 95 with right = 100 starts
// at 80 and returns 90.
double keptInside(double x, double width, TextAnchor anchor, double left, double right) {
    const double offset = anchor == TextAnchor::Centre ? width / 2 : anchor == TextAnchor::RightCentre ? width : 0;
    double start = x - offset;
    if (start + width > right) start = right - width;
    if (start < left) start = left;
    return start + offset;
}

}  // namespace orvel::figure
