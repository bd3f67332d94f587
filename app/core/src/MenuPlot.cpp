// The Plotting workspace's command menus and the option editors behind them.

#include <algorithm>
#include <cmath>

#include "orvel/Text.hpp"
#include "orvel/app/MenuTrees.hpp"

namespace orvel::app {

namespace {

// One switch picks the model or the data options record. Every editor below reads and writes
// through it, so the same editor code serves both Adjust menus.
Published<PlotOptions>& record(AppModel& store, bool model) { return model ? store.modelPlot : store.dataPlot; }

// This message is set on store.error whenever a typed value is not a finite number.
constexpr const char* invalidNumber = "Please enter a valid number.";

// A typed number as the editors take it: the whole text, finite.
std::optional<double> typedNumber(const std::string& text) {
    // A value that parses but is infinite or NaN is rejected as if it had not parsed.
    const std::optional<double> value = text::parseNumber(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

}  // namespace

// Data counts as available when there is an active survey or a loaded response.
bool PlotMenus::dataAvailable() const { return store_.active() != nullptr || store_.response().has_value(); }

// A model counts only while data or a response is also loaded, so a model alone leaves the model
// menus disabled.
bool PlotMenus::hasModel() const {
    if (!store_.model()) return false;
    return dataAvailable();
}

// Every editor treats a nullopt answer as a cancel and changes nothing.
std::optional<std::string> PlotMenus::input(const std::string& title, const std::string& current) const {
    return store_.prompt(title, "", current);
}

// The action keeps a copy of this PlotMenus and a raw store pointer, so it works after the menu
// object is gone but needs the AppModel alive.
MenuEntry PlotMenus::number(const std::string& title, double PlotOptions::*field, bool model) const {
    AppModel* store = &store_;
    const PlotMenus menus = *this;
    return MenuEntry::command(title, [store, menus, title, field, model] {
        // Read when the item is chosen, so the prompt shows the latest setting rather than the one
        // from when the menu was built.
        const double current = record(*store, model)().*field;
        const std::optional<std::string> typed = menus.input(title, text::shortest(current));
        if (!typed) return;
        const std::optional<double> value = typedNumber(*typed);
        // Bad input reports an error and leaves the option as it was.
        if (!value) {
            store->error.set(invalidNumber);
            return;
        }
        record(*store, model).edit([&](PlotOptions& options) {
            options.*field = *value;
            // Editing either Ratio item clears aspectAutomatic. The match is on the title text, so
            // an item with another title does not do this.
            if (title == "Ratio") options.aspectAutomatic = false;
        });
    });
}

MenuEntry PlotMenus::text(const std::string& title, std::string PlotOptions::*field, bool model) const {
    AppModel* store = &store_;
    const PlotMenus menus = *this;
    return MenuEntry::command(title, [store, menus, title, field, model] {
        const std::optional<std::string> typed = menus.input(title, record(*store, model)().*field);
        if (!typed) return;
        record(*store, model).edit([&](PlotOptions& options) { options.*field = *typed; });
    });
}

MenuEntry PlotMenus::elevationEditor() const {
    AppModel* store = &store_;
    const PlotMenus menus = *this;
    const std::string title = "1st Electrode Elevation";
    return MenuEntry::command(title, [store, menus, title] {
        const std::optional<std::string> typed = menus.input(title, text::shortest(store->modelPlot().firstElevation));
        if (!typed) return;
        const std::optional<double> value = typedNumber(*typed);
        if (!value) {
            store->error.set(invalidNumber);
            return;
        }
        store->modelPlot.edit([&](PlotOptions& options) { options.firstElevation = *value; });
        // The new elevation is stored before setModelElevationReference(true) is called.
        store->setModelElevationReference(true);
    });
}

MenuEntry PlotMenus::intervalEditor() const {
    AppModel* store = &store_;
    const PlotMenus menus = *this;
    return MenuEntry::command("Label Every", [store, menus] {
        const std::string current = text::shortest(static_cast<double>(store->modelPlot().electrodeInterval));
        const std::optional<std::string> typed = menus.input("Label Every", current);
        if (!typed) return;
        const std::optional<double> value = typedNumber(*typed);
        if (!value) {
            store->error.set(invalidNumber);
            return;
        }
        // The range is checked before truncation, 1 to 100000 inclusive: 2.9 passes and is stored
        // as 2, while 0.5 is refused.
        if (*value < 1 || *value > 100000) {
            store->error.set("Enter an interval from 1 to 100000.");
            return;
        }
        store->modelPlot.edit(
            [&](PlotOptions& options) { options.electrodeInterval = static_cast<int>(std::trunc(*value)); });
    });
}

MenuEntry PlotMenus::choice(const std::string& title, bool model, bool PlotOptions::*field, bool value) const {
    AppModel* store = &store_;
    // Checked when the field already equals value, so two choices over one flag act as a radio
    // pair: under Colorbar Location, Right stands for false and Top for true.
    return MenuEntry::check(title, record(store_, model)().*field == value, [store, model, field, value] {
        record(*store, model).edit([&](PlotOptions& options) { options.*field = value; });
    });
}

MenuList PlotMenus::colorbar(bool model) const {
    AppModel* store = &store_;
    MenuList counts;
    // Only these three counts are offered, and the current one is checked. A count set to any
    // other value leaves all three unchecked.
    for (int count : {10, 17, 18}) {
        counts.push_back(
            MenuEntry::check(std::to_string(count), record(store_, model)().colors == count, [store, model, count] {
                record(*store, model).edit([&](PlotOptions& options) { options.colors = count; });
            }));
    }
    // The model colorbar depends on hasModel(), the data colorbar on data or a response.
    const bool available = model ? hasModel() : dataAvailable();
    return {
        number("Colorbar Aspect", &PlotOptions::colorbarAspect, model),
        text("Colorbar Label", &PlotOptions::colorLabel, model),
        MenuEntry::submenu("Colorbar Location", {choice("Right", model, &PlotOptions::colorbarTop, false),
                                                 choice("Top", model, &PlotOptions::colorbarTop, true)})
            .disabled(!available),
        number("Colorbar Shrink", &PlotOptions::colorbarShrink, model),
        MenuEntry::submenu("Colorbar Value", {number("Maximum Value", &PlotOptions::maxValue, model),
                                              number("Minimum Value", &PlotOptions::minValue, model)})
            .disabled(!available),
        MenuEntry::submenu("Number of Color", counts).disabled(!available),
        number("Text Size", &PlotOptions::colorbarFontSize, model),
    };
}

MenuList PlotMenus::dataItems() const {
    // Only some submenus are disabled here. roots then disables every entry again when no data is
    // available.
    const bool available = dataAvailable();
    return {
        MenuEntry::submenu("Colorbar", colorbar(false)).disabled(!available),
        MenuEntry::submenu(
            "Label Text",
            {MenuEntry::line(),
             MenuEntry::submenu("Observed/Response Text", {text("Observed Data", &PlotOptions::observedLabel, false),
                                                           text("Response Data", &PlotOptions::responseLabel, false)})
                 .disabled(!available),
             number("X Position", &PlotOptions::annotationX, false),
             number("Z Position", &PlotOptions::annotationZ, false)})
            .disabled(!available),
        number("Ratio", &PlotOptions::aspect, false),
        number("Text Size", &PlotOptions::fontSize, false),
        MenuEntry::submenu("Title", {text("Observed Title", &PlotOptions::observedTitle, false),
                                     text("Response Title", &PlotOptions::responseTitle, false)})
            .disabled(!available),
        text("X-axis Label", &PlotOptions::xLabel, false),
        text("Y-axis Label", &PlotOptions::yLabel, false),
    };
}

MenuEntry PlotMenus::boringImages() const {
    AppModel* store = &store_;
    MenuList items = {
        MenuEntry::command("Add Boring Image", [store] { store->addOverlay(); }),
        MenuEntry::command("Delete Boring Images", [store] { store->overlays.set({}); }),
        MenuEntry::line(),
        MenuEntry::command(
            "Display Boring Images",
            [store] { store->modelPlot.edit([](PlotOptions& o) { o.showBoringImages = !o.showBoringImages; }); }),
        number("Set Offset Boring Images", &PlotOptions::boringOffset, true),
    };
    // When overlays exist, a separator follows, and each overlay gets a check item that shows its
    // visibility.
    if (!store_.overlays().empty()) {
        items.push_back(MenuEntry::line());
        for (const ImageOverlay& overlay : store_.overlays()) {
            // Only the id is captured, not the overlay, so the action works on the list as it is
            // when chosen.
            const std::string id = overlay.id;
            items.push_back(MenuEntry::check(overlay.name, overlay.visible, [store, id] {
                // The overlay is found by its id when the item is chosen; one
                // removed meanwhile is left alone.
                const auto& list = store->overlays();
                const auto found =
                    std::find_if(list.begin(), list.end(), [&](const ImageOverlay& o) { return o.id == id; });
                if (found == list.end()) return;
                // Visibility is read before edit. Only the first overlay with a matching id is
                // flipped.
                const bool visible = found->visible;
                store->overlays.edit([&](std::vector<ImageOverlay>& overlays) {
                    for (ImageOverlay& o : overlays) {
                        if (o.id == id) {
                            o.visible = !visible;
                            break;
                        }
                    }
                });
            }));
        }
    }
    // The whole submenu is greyed out unless hasModel() is true, Add Boring Image included.
    return MenuEntry::submenu("Boring Image", std::move(items)).disabled(!hasModel());
}

MenuList PlotMenus::modelItems() const {
    AppModel* store = &store_;
    // Most leaf items are not disabled here; roots greys out the whole list when there is no model
    // to plot.
    const bool available = hasModel();
    // flip toggles a bool option of the model plot, reading the value inside edit so it uses the
    // current setting.
    auto flip = [store](bool PlotOptions::*field) {
        return [store, field] { store->modelPlot.edit([field](PlotOptions& o) { o.*field = !(o.*field); }); };
    };
    return {
        elevationEditor(),
        MenuEntry::submenu("Colorbar", colorbar(true)).disabled(!available),
        MenuEntry::submenu("Electrode Label",
                           {intervalEditor(), number("Label Offset", &PlotOptions::electrodeOffset, true)})
            .disabled(!available),
        MenuEntry::submenu("Label", {text("Text", &PlotOptions::annotation, true),
                                     number("X Position", &PlotOptions::annotationX, true),
                                     number("Z Position", &PlotOptions::annotationZ, true)})
            .disabled(!available),
        MenuEntry::submenu("Model Mask", {MenuEntry::command("Mask File", [store] { store->loadMask(); }),
                                          number("Mask Level", &PlotOptions::maskLevel, true)})
            .disabled(!available),
        number("Ratio", &PlotOptions::aspect, true),
        number("Text Size", &PlotOptions::fontSize, true),
        text("Title", &PlotOptions::title, true),
        text("X-axis Label", &PlotOptions::xLabel, true),
        text("Y-axis Label", &PlotOptions::yLabel, true),
        MenuEntry::submenu("Y-axis",
                           {MenuEntry::command("Display Grid", flip(&PlotOptions::showGrid)),
                            MenuEntry::submenu("Set Value", {number("Maximum Value", &PlotOptions::maxDepth, true),
                                                             number("Minimum Value", &PlotOptions::minDepth, true)})
                                .disabled(!available),
                            MenuEntry::submenu("Set Minor Tick",
                                               {number("Interval (meters)", &PlotOptions::minorTick, true),
                                                MenuEntry::command("Display Tick", flip(&PlotOptions::showMinorTicks))})
                                .disabled(!available)}),
        MenuEntry::line(),
        MenuEntry::command("Reference Time-Lapse Model", [store] { store->openModel(true); }),
        number("Time-Lapse Threshold", &PlotOptions::threshold, true),
        MenuEntry::line(),
        MenuEntry::command("Read xlabel Reference", [store] { store->loadXLabels(); }),
        MenuEntry::command("Read Line", [store] { store->loadLines(); }),
        MenuEntry::line(),
        boringImages(),
        MenuEntry::command("Rendering Soil Profile", flip(&PlotOptions::soilOnly)),
    };
}

MenuList PlotMenus::roots() const {
    AppModel* store = &store_;
    auto plotType = [store](PlotType type) { return [store, type] { store->setPlotType(type); }; };
    // Each plot type is enabled only when everything it draws is loaded, so combined types need
    // all their parts.
    const bool data = store_.active() != nullptr;
    const bool response = store_.response().has_value();
    const bool model = hasModel();
    MenuList types = {
        MenuEntry::command("Data Plot", plotType(PlotType::Observed)).disabled(!data),
        MenuEntry::command("Response Plot", plotType(PlotType::Response)).disabled(!response),
        MenuEntry::command("Model Plot", plotType(PlotType::Model)).disabled(!model),
        MenuEntry::command("Data and Response Plot", plotType(PlotType::DataResponse)).disabled(!(data && response)),
        MenuEntry::command("Data, Response and Model Plot", plotType(PlotType::All))
            .disabled(!(data && response && model)),
    };
    MenuList adjustData;
    // disabled(flag) sets the state of every descendant, so this pass overrides the inner
    // disabling. The inner checks use the same condition, so the two agree.
    for (const MenuEntry& entry : dataItems()) adjustData.push_back(entry.disabled(!dataAvailable()));
    MenuList adjustModel;
    // The same applies to the model items, all keyed on hasModel().
    for (const MenuEntry& entry : modelItems()) adjustModel.push_back(entry.disabled(!model));
    return {MenuEntry::submenu("Plot Type", std::move(types)), MenuEntry::submenu("Adjust Data", std::move(adjustData)),
            MenuEntry::submenu("Adjust Model", std::move(adjustModel))};
}

}  // namespace orvel::app
