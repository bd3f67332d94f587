/*
 * Collects drawing primitives in call order, checking each one as it is added. Non-finite geometry
 * is dropped, shapes are trimmed to the limits (the clip if one is set, otherwise the view grown
 * by margin), and widths and text sizes are clamped. A clip change is stored as an item too, so
 * replaying the items applies it at the same point among the primitives. The free functions
 * intersection and clipSegment support this trimming. removeTexts later drops texts by their order
 * among the text items.
 */
#include "orvel/figure/Scene.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvel::figure {

namespace {

bool finite(PointF p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool finite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// A rectangle with non-negative width and height covering the same area.
Rect normalised(Rect r) {
    if (r.width < 0) {
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y += r.height;
        r.height = -r.height;
    }
    return r;
}

Rect grown(const Rect& r, double by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

// Stroke widths are not options, but a scene never trusts a width.
double saneWidth(double w) { return std::isfinite(w) ? std::clamp(w, 0.0, 100.0) : 1.0; }

}  // namespace

// Touching edges give a zero-size rectangle, not none. A NaN edge fails the negated test and gives
// none.
std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.minX(), b.minX());
    const double y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX());
    const double y1 = std::min(a.maxY(), b.maxY());
    if (!(x1 >= x0 && y1 >= y0)) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Liang–Barsky clipping, where t0 and t1 bound the kept part of the segment. Example: (−10,5) to
// (10,5) against 0..20 × 0..10 gives t0 = 0.5 and t1 = 1, which is (0,5) to (10,5).
std::optional<std::pair<PointF, PointF>> clipSegment(PointF a, PointF b, const Rect& rect) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    double t0 = 0;
    double t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - rect.minX(), rect.maxX() - a.x, a.y - rect.minY(), rect.maxY() - a.y};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0) return std::nullopt;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) return std::nullopt;
    }
    return std::pair{PointF{a.x + t0 * dx, a.y + t0 * dy}, PointF{a.x + t1 * dx, a.y + t1 * dy}};
}

// A non-finite or negative size becomes 0.
Scene::Scene(double width, double height)
    : width_(std::isfinite(width) ? std::max(width, 0.0) : 0.0),
      height_(std::isfinite(height) ? std::max(height, 0.0) : 0.0) {}

Rect Scene::limits() const { return clip_ ? *clip_ : grown(Rect{0, 0, width_, height_}, margin); }

// A non-finite clip, or one outside the grown view, becomes an empty Rect, which hides everything
// after it. Passing none lifts the clip.
void Scene::clip(std::optional<Rect> rect) {
    if (rect) {
        if (!finite(*rect)) rect = Rect{};
        rect = intersection(normalised(*rect), grown(Rect{0, 0, width_, height_}, margin)).value_or(Rect{});
    }
    clip_ = rect;
    items_.emplace_back(std::in_place_type<SetClip>, SetClip{rect});
}

void Scene::fillRect(const Rect& rect, Color color) {
    if (!finite(rect)) return;
    // One point beyond the limits keeps edges out of sight while bounding the size.
    const auto kept = intersection(normalised(rect), grown(limits(), 1));
    if (!kept || kept->width <= 0 || kept->height <= 0) return;
    items_.push_back(FillRect{*kept, color});
}

void Scene::fillPolygon(std::vector<PointF> points, Color color) {
    if (points.size() < 3) return;
    // A polygon is dropped only if every point lies more than 50 units outside the limits.
    const Rect box = grown(limits(), 50);
    bool inside = false;
    for (const PointF& p : points) {
        if (!finite(p)) return;
        inside = inside || box.contains(p);
    }
    // Polygons here are small marks: one corner near the limits decides.
    if (!inside) return;
    items_.push_back(FillPolygon{std::move(points), color});
}

void Scene::fillCircle(PointF centre, double radius, Color color) {
    // Only radii greater than 0 and up to 1000 are accepted, and the centre may lie up to one
    // radius outside the limits.
    if (!finite(centre) || !std::isfinite(radius) || radius <= 0 || radius > 1000) return;
    if (!grown(limits(), radius).contains(centre)) return;
    items_.push_back(FillCircle{centre, radius, color});
}

void Scene::strokeRect(const Rect& rect, Color color, double width) {
    if (!finite(rect)) return;
    const Rect r = normalised(rect);
    // This test uses the grown view and ignores any clip.
    const Rect view = grown(Rect{0, 0, width_, height_}, margin);
    if (!intersection(r, view)) return;
    // A frame larger than the view is drawn as its visible edges.
    if (r.minX() < view.minX() || r.minY() < view.minY() || r.maxX() > view.maxX() || r.maxY() > view.maxY()) {
        const PointF c[4] = {{r.minX(), r.minY()}, {r.maxX(), r.minY()}, {r.maxX(), r.maxY()}, {r.minX(), r.maxY()}};
        for (int k = 0; k < 4; ++k) line(c[k], c[(k + 1) % 4], color, width);
        return;
    }
    items_.push_back(StrokeRect{r, color, saneWidth(width)});
}

// Example: dashes {4,2} make a period of 6. If the kept part starts 20 units after from, the
// offset is 2.
void Scene::line(PointF from, PointF to, Color color, double width, std::vector<double> dashes) {
    if (!finite(from) || !finite(to)) return;
    const auto part = clipSegment(from, to, grown(limits(), 2));
    if (!part) return;
    double offset = 0;
    if (!dashes.empty()) {
        // Keep the pattern's phase as if the whole segment had been drawn.
        const double period = std::accumulate(dashes.begin(), dashes.end(), 0.0);
        if (!(period > 0) || !std::isfinite(period)) return;
        offset = std::fmod(std::hypot(part->first.x - from.x, part->first.y - from.y), period);
    }
    // Built as an aggregate first: clang before 16 cannot initialise one from a list of values in parentheses.
    items_.emplace_back(std::in_place_type<Line>,
                        Line{part->first, part->second, color, saneWidth(width), std::move(dashes), offset});
}

void Scene::text(std::string text, PointF at, double size, TextAnchor anchor, double rotation, TextRank rank) {
    // Only the anchor point is tested, against the grown view; the clip does not apply.
    if (text.empty() || !finite(at) || !grown(Rect{0, 0, width_, height_}, margin).contains(at)) return;
    if (text.size() > maximumTextLength) {
        std::size_t cut = maximumTextLength;
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    size = std::isfinite(size) ? std::clamp(size, 1.0, maximumTextSize) : 1.0;
    items_.push_back(Text{std::move(text), at, size, anchor, std::isfinite(rotation) ? rotation : 0, rank});
}

// k counts the text items as the predicate meets them. Texts beyond the end of removed are kept.
void Scene::removeTexts(const std::vector<bool>& removed) {
    std::size_t k = 0;
    std::erase_if(items_, [&](const Primitive& p) {
        if (!std::holds_alternative<Text>(p)) return false;
        const bool remove = k < removed.size() && removed[k];
        ++k;
        return remove;
    });
}

void Scene::image(const app::RgbaImage& image, const Rect& target) {
    if (image.width <= 0 || image.height <= 0 || !finite(target)) return;
    // There must be exactly four bytes per pixel. The scene stores a pointer to image, so the
    // image must outlive the scene.
    if (image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4) return;
    const Rect t = normalised(target);
    if (t.width <= 0 || t.height <= 0) return;
    const auto kept = intersection(t, grown(limits(), 1));
    if (!kept || kept->width <= 0 || kept->height <= 0) return;
    // The source part that lands in the kept target.
    const double sx = image.width / t.width;
    const double sy = image.height / t.height;
    // Example: a 100-pixel-wide image drawn 200 units wide, kept from 50 units in, starts at
    // source x 25.
    const Rect source{(kept->x - t.x) * sx, (kept->y - t.y) * sy, kept->width * sx, kept->height * sy};
    items_.push_back(DrawImage{&image, *kept, source});
}

}  // namespace orvel::figure
