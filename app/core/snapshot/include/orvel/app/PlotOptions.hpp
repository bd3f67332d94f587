#pragma once

#include <string>

namespace orvel::app {

// The appearance of one kind of figure. The application keeps one record for
// the observed-data and response panels and one for the model panel; nothing
// checks the values when they are stored, the drawing code decides what an
// out-of-range value means.
struct PlotOptions {
    std::string title = "Resistivity section";
    std::string xLabel = "Horizontal Distance (m)";
    std::string yLabel = "Depth (m)";
    std::string colorLabel = "Resistivity (Ωm)";
    // Colour range, ohm-metres.
    double minValue = 1;
    double maxValue = 1000;
    // Depth window, metres; negative depths lie above the surface.
    double minDepth = 0;
    double maxDepth = 50;
    double fontSize = 10;
    double colorbarFontSize = 10;
    // Plot height ratio, used when aspectAutomatic is off.
    double aspect = 1;
    bool aspectAutomatic = true;
    // Length-to-thickness ratio of the colour bar.
    double colorbarAspect = 40;
    // Shift of the boring images, metres.
    double boringOffset = 0;
    bool showBoringImages = true;
    std::string observedLabel;
    std::string responseLabel;
    // Number of colours of the resistivity scale.
    int colors = 10;
    bool showGrid = false;
    bool showElectrodes = true;
    bool showLabels = true;
    // The left axis shows elevation instead of depth.
    bool elevation = false;
    // Elevation of the first electrode, metres.
    double firstElevation = 0;
    // Every n-th electrode is labelled.
    int electrodeInterval = 5;
    double electrodeOffset = 2;
    // Interval of the minor depth ticks, metres.
    double minorTick = 2;
    // Colour bar above the panel; off: to its right.
    bool colorbarTop = true;
    // Length of a colour bar on top as a fraction of the panel width.
    double colorbarShrink = 1;
    // Percent: differences within plus or minus this value are drawn white.
    double threshold = 5;
    // Percent: outer edge of the difference scale.
    double differenceLimit = 120;
    // Model cells whose mask value lies below this are hidden.
    double maskLevel = 0.048;
    // Model cells above this resistivity are not drawn.
    double airResistivity = 1000000;
    bool soilOnly = false;
    bool showMinorTicks = false;
    // Pseudo-section data as cells; off: as points.
    bool dataCells = true;
    std::string observedTitle = "Observed data";
    std::string responseTitle = "Response data";
    // Free label of the model panel and its place as fractions of the panel.
    std::string annotation;
    double annotationX = 0;
    double annotationZ = 0;

    bool operator==(const PlotOptions&) const = default;
};

}  // namespace orvel::app
