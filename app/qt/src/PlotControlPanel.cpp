/*
 * A side panel of plot settings whose rows depend on the model's current plot type. A scroll area
 * holds a group of labelled rows; below it sit summary text lines and a Save Figure button that
 * calls the export callback. Each row is bound through getter and setter closures to a field of
 * the data or model PlotOptions record, or to another AppModel value. Edits go through the setter,
 * and the row's follower closure re-reads the getter to show outside changes. On every model
 * notification, stateChanged compares a Shape: a different one rebuilds all rows, otherwise only
 * the followers run, and the summary is refreshed either way.
 */
#include "orvel/qt/PlotControlPanel.hpp"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "orvel/qt/FigureAppearance.hpp"
#include "orvel/qt/MainWindowStyle.hpp"
#include "orvel/qt/ValueFieldWidgets.hpp"

namespace orvel::qt {

namespace {

using app::PlotOptions;
using Record = app::Published<PlotOptions>;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // The fixed width lines up the fields of every row; long labels wrap instead of widening the
    // column.
    label->setFixedWidth(112);
    label->setWordWrap(true);
    return label;
}

QLineEdit* smallField(const QString& name, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    // The row's label doubles as the field's accessible name.
    field->setAccessibleName(name);
    return field;
}

// Shows the text unless the user is typing in the field.
void follow(QLineEdit* field, const QString& text) {
    // Skipping a focused field keeps a model echo from resetting the text and cursor mid-edit; the
    // equality check avoids a setText when nothing differs.
    if (!field->hasFocus() && field->text() != text) field->setText(text);
}

}  // namespace

PlotControlPanel::PlotControlPanel(app::AppModel& app, std::function<void()> exportFigure, QWidget* parent)
    : QWidget(parent), app_(app), export_(std::move(exportFigure)) {
    setObjectName("plotControls");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setFont(interfaceFont());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The vertical bar always takes its space, so the content width does not jump when the rows
    // grow taller than the pane.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A pane narrower than its rows (the radio rows do not shrink) scrolls
    // sideways rather than cutting the rows at its edge.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(scroll_, 1);

    // Holds one label per summary line, and is hidden when there are none.
    summary_ = new QWidget(this);
    summaryLayout_ = new QVBoxLayout(summary_);
    summaryLayout_->setContentsMargins(8, 6, 8, 6);
    summaryLayout_->setSpacing(4);
    layout->addWidget(summary_);

    save_ = new QPushButton("Save Figure", this);
    save_->setObjectName("saveFigure");
    save_->setFont(interfaceFont());
    save_->setFixedHeight(29);
    save_->setStyleSheet(
        "QPushButton { background: rgb(240,240,240); border: 1px solid rgb(199,199,199); }"
        "QPushButton:pressed { background: rgb(220,220,220); }");
    auto* saveRow = new QHBoxLayout();
    saveRow->setContentsMargins(10, 10, 10, 10);
    saveRow->addWidget(save_);
    layout->addLayout(saveRow);
    connect(save_, &QPushButton::clicked, this, [this] {
        // An empty export callback makes the button do nothing.
        if (export_) export_();
    });

    observer_ = app_.observe([this] { stateChanged(); });
    // Run once here so the panel has rows and a summary before any model change arrives.
    stateChanged();
}

PlotControlPanel::~PlotControlPanel() { app_.removeObserver(observer_); }

QStringList PlotControlPanel::rowLabels() const {
    QStringList labels;
    if (!group_) return labels;
    // findChildren searches recursively, so labels inside the group boxes are included as well;
    // blank texts are left out.
    for (QLabel* label : group_->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) labels << label->text();
    }
    return labels;
}

void PlotControlPanel::stateChanged() {
    // The Shape holds just what decides which rows exist: plot group, depth-or-elevation
    // reference, and whether the model shows a difference. Example: choosing Elevation flips
    // elevation, so the Min/Max Depth rows are replaced by Max/Min Elevation rows.
    const Shape shape{app::plotControlGroup(app_.plotType()), app_.modelPlot().elevation, app_.modelShowsDifference()};
    if (shape_ != shape) {
        shape_ = shape;
        rebuild();
    } else {
        // With the same shape the widgets stay and each follower re-reads its value, so focus and
        // typing in the panel survive the model change.
        for (const auto& follower : followers_) follower();
    }
    refreshSummary();
}

void PlotControlPanel::refreshSummary() {
    const std::vector<std::string> lines = app_.plottingSummary();
    // Returns early only when both the text and the shown/hidden state already match.
    if (lines == summaryLines_ && summary_->isVisible() == !lines.empty()) return;
    summaryLines_ = lines;
    while (QLayoutItem* item = summaryLayout_->takeAt(0)) {
        // Hidden at once: until the event loop deletes it, the old line would
        // still be painted under the new one.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        // Only the layout item is deleted here; its widget was handed to deleteLater above.
        delete item;
    }
    const QFont font = interfaceFont(11);
    for (const std::string& line : lines) {
        auto* label = new QLabel(qs(line), summary_);
        label->setFont(font);
        label->setWordWrap(true);
        // Summary lines can be selected with the mouse and copied.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        summaryLayout_->addWidget(label);
    }
    summary_->setVisible(!lines.empty());
}

void PlotControlPanel::rebuild() {
    // The old followers refer to widgets about to go, so they are dropped before the new rows add
    // their own.
    followers_.clear();
    // The old group may be the sender of the change that got us here.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    // Created without a parent; setWidget at the end places it into the scroll area.
    group_ = new QWidget();
    group_->setObjectName("plotControlGroup");
    group_->setAutoFillBackground(true);
    // The group copies the panel's white palette, so it paints the same background.
    group_->setPalette(palette());
    auto* column = new QVBoxLayout(group_);
    column->setContentsMargins(8, 8, 8, 6);
    column->setSpacing(8);

    // The row closures capture these raw pointers, which stay valid for as long as app_ does.
    Record* data = &app_.dataPlot;
    Record* model = &app_.modelPlot;
    app::AppModel* a = &app_;
    // Builds a getter/setter pair for one string member. The getter reads the record's current
    // value through (*r)(), and the setter changes only that member through r->edit.
    auto text = [](Record* r, std::string PlotOptions::*f) {
        return std::make_pair([r, f] { return (*r)().*f; },
                              [r, f](const std::string& v) { r->edit([&](PlotOptions& o) { o.*f = v; }); });
    };
    auto textField = [&](QVBoxLayout* into, const QString& label, Record* r, std::string PlotOptions::*f) {
        auto [get, set] = text(r, f);
        textRow(into, label, get, set);
    };
    auto number = [&](QVBoxLayout* into, const QString& label, Record* r, double PlotOptions::*f) {
        numberRow(
            into, label, [r, f] { return (*r)().*f; },
            [r, f](double v) { r->edit([&](PlotOptions& o) { o.*f = v; }); });
    };
    auto labelsPicker = [&](QVBoxLayout* into) {
        radioRow(
            into, "Show Labels:", "No", "Yes", [a] { return a->showPlotLabels(); },
            [a](bool v) { a->showPlotLabels.set(v); });
    };

    // The rows the comparison and single-data groups share, in their order.
    auto dataFigureRows = [&](QVBoxLayout* into) {
        textField(into, "X-axis Label:", data, &PlotOptions::xLabel);
        textField(into, "Y-axis Label:", data, &PlotOptions::yLabel);
        textField(into, "Colorbar Label:", data, &PlotOptions::colorLabel);
        // The Min/Max rows also get a reset callback, which returns an optional value from the
        // model, for AutoValueField to use.
        valueRow(into, "Min Rhoa Value:", data, &PlotOptions::minValue, [a] { return a->resetDataRhoaMinimum(); });
        valueRow(into, "Max Rhoa Value:", data, &PlotOptions::maxValue, [a] { return a->resetDataRhoaMaximum(); });
        ratioRow(into, "Figure Ratio:", data);
        colorbarRows(into, data);
    };

    switch (shape_->group) {
        case app::PlotControlGroup::all: {
            // The all group repeats one boxed set of rows per record, Data first and then Model,
            // with each label prefixed by its kind, e.g. "Model Colorbar Shrink:".
            for (const bool isModel : {false, true}) {
                Record* r = isModel ? model : data;
                const QString kind = isModel ? "Model" : "Data";
                auto* box = new QGroupBox(kind + " Setting", group_);
                auto* rows = new QVBoxLayout(box);
                rows->setContentsMargins(4, 4, 4, 4);
                rows->setSpacing(7);
                ratioRow(rows, kind + " Figure Ratio:", r);
                number(rows, kind + " Colorbar Shrink:", r, &PlotOptions::colorbarShrink);
                number(rows, kind + " Colorbar Aspect:", r, &PlotOptions::colorbarAspect);
                positionRow(rows, "Label Position for " + kind + " (x, z):", r);
                column->addWidget(box);
            }
            labelsPicker(column);
            textField(column, "Observed Data Label:", data, &PlotOptions::observedLabel);
            textField(column, "Response Data Label:", data, &PlotOptions::responseLabel);
            textField(column, "Model Label:", model, &PlotOptions::annotation);
            break;
        }
        case app::PlotControlGroup::model: {
            textField(column, "Title:", model, &PlotOptions::title);
            textField(column, "X-axis Label:", model, &PlotOptions::xLabel);
            textField(column, "Y-axis Label:", model, &PlotOptions::yLabel);
            radioRow(
                column, "Reference Type:", "Depth", "Elevation", [a] { return a->modelPlot().elevation; },
                [a](bool v) { a->setModelElevationReference(v); });
            // In elevation mode the rows still store depths. The shown value is modelElevation of
            // the stored depth, and an entered elevation is turned back through modelDepth. That
            // is why Max Elevation edits minDepth.
            if (shape_->elevation) {
                // The top of the section (smallest depth) is the largest elevation.
                numberRow(
                    column, "Max Elevation:", [a] { return a->modelElevation(a->modelPlot().minDepth); },
                    [a](double v) { a->modelPlot.edit([&](PlotOptions& o) { o.minDepth = a->modelDepth(v); }); });
                numberRow(
                    column, "Min Elevation:", [a] { return a->modelElevation(a->modelPlot().maxDepth); },
                    [a](double v) { a->modelPlot.edit([&](PlotOptions& o) { o.maxDepth = a->modelDepth(v); }); });
            } else {
                number(column, "Min Depth:", model, &PlotOptions::minDepth);
                number(column, "Max Depth:", model, &PlotOptions::maxDepth);
            }
            textField(column, "Colorbar Label:", model, &PlotOptions::colorLabel);
            // A difference plot shows a threshold row in place of the Min/Max Rho rows.
            if (shape_->difference) {
                number(column, "Time-Lapse Threshold:", model, &PlotOptions::threshold);
            } else {
                valueRow(column, "Min Rho Value:", model, &PlotOptions::minValue,
                         [a] { return a->resetModelRhoMinimum(); });
                valueRow(column, "Max Rho Value:", model, &PlotOptions::maxValue,
                         [a] { return a->resetModelRhoMaximum(); });
            }
            ratioRow(column, "Figure Ratio:", model);
            colorbarRows(column, model);
            break;
        }
        case app::PlotControlGroup::comparison: {
            textField(column, "Data Title:", data, &PlotOptions::observedTitle);
            textField(column, "Response Title:", data, &PlotOptions::responseTitle);
            dataFigureRows(column);
            labelsPicker(column);
            textField(column, "Observed Data Label:", data, &PlotOptions::observedLabel);
            textField(column, "Response Data Label:", data, &PlotOptions::responseLabel);
            positionRow(column, "Label Position (x, z):", data);
            break;
        }
        case app::PlotControlGroup::singleData: {
            // The single-data title is read and written through selectedPlotTitle and
            // setSelectedPlotTitle rather than a PlotOptions member.
            textRow(
                column, "Title:", [a] { return app::selectedPlotTitle(*a); },
                [a](const std::string& v) { app::setSelectedPlotTitle(*a, v); });
            dataFigureRows(column);
            break;
        }
    }
    // The stretch keeps the rows packed at the top when the pane is taller than they are.
    column->addStretch(1);
    scroll_->setWidget(group_);
}

QHBoxLayout* PlotControlPanel::labelledRow(QVBoxLayout* into, const QString& label) {
    // Each row is a child of group_, so it goes when the group is deleted on the next rebuild.
    auto* row = new QWidget(group_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(rowLabel(label, row));
    into->addWidget(row);
    return layout;
}

void PlotControlPanel::textRow(QVBoxLayout* into, const QString& label, std::function<std::string()> get,
                               std::function<void(const std::string&)> set) {
    QHBoxLayout* layout = labelledRow(into, label);
    QLineEdit* field = smallField(label, layout->parentWidget());
    // setText does not emit textEdited, so neither this first fill nor later follower updates
    // write back through set.
    field->setText(qs(get()));
    layout->addWidget(field, 1);
    // Each keystroke is written to the model at once; the connection lasts as long as the field.
    connect(field, &QLineEdit::textEdited, field, [set](const QString& text) { set(text.toStdString()); });
    followers_.push_back([field, get] { follow(field, qs(get())); });
}

QLineEdit* PlotControlPanel::numberField(QWidget* row, const QString& name, std::function<double()> get,
                                         std::function<void(double)> set) {
    // Committed on Return or when the focus leaves; text that is not a number changes nothing.
    auto* field = new NumberField(name, app::NumberFieldState::decimal(std::move(get), std::move(set)), row);
    // The follower asks the field to re-read its bound value.
    followers_.push_back([field] { field->boundChanged(); });
    return field;
}

void PlotControlPanel::numberRow(QVBoxLayout* into, const QString& label, std::function<double()> get,
                                 std::function<void(double)> set) {
    QHBoxLayout* layout = labelledRow(into, label);
    layout->addWidget(numberField(layout->parentWidget(), label, std::move(get), std::move(set)), 1);
}

void PlotControlPanel::positionRow(QVBoxLayout* into, const QString& label, Record* record) {
    QHBoxLayout* layout = labelledRow(into, label);
    // Two fields share one row, x then z, bound to annotationX and annotationZ.
    for (const bool isX : {true, false}) {
        double PlotOptions::*f = isX ? &PlotOptions::annotationX : &PlotOptions::annotationZ;
        layout->addWidget(numberField(
                              layout->parentWidget(), isX ? "x" : "z", [record, f] { return (*record)().*f; },
                              [record, f](double v) { record->edit([&](PlotOptions& o) { o.*f = v; }); }),
                          1);
    }
}

void PlotControlPanel::ratioRow(QVBoxLayout* into, const QString& label, Record* record) {
    app::AppModel* a = &app_;
    // The write always sets aspectAutomatic, but it sets aspect only when a value is given. So
    // switching to automatic without a value keeps the last ratio.
    app::RatioFieldState::Binding binding{[record] { return (*record)().aspect; },
                                          [record] { return (*record)().aspectAutomatic; },
                                          [record](std::optional<double> value, bool automatic) {
                                              record->edit([&](PlotOptions& o) {
                                                  if (value) o.aspect = *value;
                                                  o.aspectAutomatic = automatic;
                                              });
                                          }};
    auto* field = new RatioField(
        label, std::move(binding), [a](const std::string& m) { a->error.set(m); }, group_);
    into->addWidget(field);
    followers_.push_back([field] { field->boundChanged(); });
}

void PlotControlPanel::valueRow(QVBoxLayout* into, const QString& label, Record* record, double PlotOptions::*field,
                                std::function<std::optional<double>()> reset) {
    app::AppModel* a = &app_;
    app::AutoValueFieldState::Binding binding{
        [record, field] { return (*record)().*field; },
        [record, field](double v) { record->edit([&](PlotOptions& o) { o.*field = v; }); }, std::move(reset)};
    auto* widget = new AutoValueField(
        label, std::move(binding), [a](const std::string& m) { a->error.set(m); }, group_);
    into->addWidget(widget);
    followers_.push_back([widget] { widget->boundChanged(); });
}

void PlotControlPanel::radioRow(QVBoxLayout* into, const QString& label, const QString& no, const QString& yes,
                                std::function<bool()> get, std::function<void(bool)> set) {
    QHBoxLayout* layout = labelledRow(into, label);
    QWidget* row = layout->parentWidget();
    // The option for true comes first where the panel reads "Yes / No".
    const bool trueFirst = yes == "Yes";
    auto* first = new QRadioButton(trueFirst ? yes : no, row);
    auto* second = new QRadioButton(trueFirst ? no : yes, row);
    auto* group = new QButtonGroup(row);
    group->addButton(first);
    group->addButton(second);
    QRadioButton* trueButton = trueFirst ? first : second;
    QRadioButton* falseButton = trueFirst ? second : first;
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addStretch(1);
    // Checks the button that matches the value and unchecks the other, touching only those that
    // differ; setChecked emits no clicked signal, so nothing is written back.
    auto show = [trueButton, falseButton, get] {
        const bool value = get();
        if (trueButton->isChecked() != value) trueButton->setChecked(value);
        if (falseButton->isChecked() == value) falseButton->setChecked(!value);
    };
    show();
    // A click writes only when it changes the value, so clicking the option already chosen sets
    // nothing.
    connect(trueButton, &QRadioButton::clicked, row, [set, get] {
        if (!get()) set(true);
    });
    connect(falseButton, &QRadioButton::clicked, row, [set, get] {
        if (get()) set(false);
    });
    followers_.push_back(show);
}

void PlotControlPanel::colorbarRows(QVBoxLayout* into, Record* record) {
    // Location is a bool: true means Top and false means Right, so Right is listed first.
    radioRow(
        into, "Colorbar Location:", "Right", "Top", [record] { return (*record)().colorbarTop; },
        [record](bool v) { record->edit([&](PlotOptions& o) { o.colorbarTop = v; }); });
    numberRow(
        into, "Colorbar Shrink:", [record] { return (*record)().colorbarShrink; },
        [record](double v) { record->edit([&](PlotOptions& o) { o.colorbarShrink = v; }); });
    numberRow(
        into, "Colorbar Aspect:", [record] { return (*record)().colorbarAspect; },
        [record](double v) { record->edit([&](PlotOptions& o) { o.colorbarAspect = v; }); });
}

}  // namespace orvel::qt
