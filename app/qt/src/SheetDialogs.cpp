/*
 * Builds the window-modal sheets: a one-value input sheet, the settings sheet with Solver, Plot
 * and Overlays sections, and a data-tools sheet. Controls are bound to AppModel in both
 * directions. User edits write through setter closures into the model. Each control also registers
 * a follower closure that re-reads the model, and the settings sheet runs every follower whenever
 * the model notifies its observer, so the controls stay in step with changes made elsewhere.
 * Number fields that refuse their text stop the settings sheet from closing and are listed in a
 * red note. Overlay rows are rebuilt whenever the list of overlay ids changes.
 */
#include "orvel/qt/SheetDialogs.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "orvel/app/SettingsSheet.hpp"
#include "orvel/app/ValueField.hpp"
#include "orvel/qt/ElidedLabel.hpp"
#include "orvel/qt/MainWindowStyle.hpp"
#include "orvel/qt/ValueFieldWidgets.hpp"

namespace orvel::qt {

namespace {

using app::PlotOptions;
QString qs(const std::string& text) { return QString::fromStdString(text); }

// Bold label in the interface font at the given point size, used as a sheet title.
QLabel* heading(const QString& text, double size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = interfaceFont(size);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Leaves a focused field alone so model updates never overwrite what the user is typing, and skips
// equal text so the cursor is not reset.
void follow(QLineEdit* field, const QString& text) {
    if (!field->hasFocus() && field->text() != text) field->setText(text);
}

// Builds form rows whose controls write through the given setters and follow
// the getters when the state changes.
class FormBuilder {
public:
    // Each row method adds a follower to the caller's vector; the builder keeps a reference, so
    // that vector must outlive it, while the row widgets are owned by the form's widget once
    // added.
    FormBuilder(QFormLayout* form, std::vector<std::function<void()>>& followers)
        : form_(form), followers_(followers) {}

    // textEdited fires only for user edits, not for setText, so the follower's updates are not
    // written back into the model.
    QLineEdit* text(const QString& label, std::function<std::string()> get,
                    std::function<void(const std::string&)> set) {
        auto* field = new QLineEdit(qs(get()));
        field->setAccessibleName(label);
        QObject::connect(field, &QLineEdit::textEdited, field, [set](const QString& t) { set(t.toStdString()); });
        followers_.push_back([field, get] { follow(field, qs(get())); });
        form_->addRow(label, field);
        return field;
    }

    NumberField* decimal(const QString& label, std::function<double()> get, std::function<void(double)> set) {
        return number(label, app::NumberFieldState::decimal(std::move(get), std::move(set)));
    }

    // A whole number of the bound type; the form checks no other range.
    template <class Int>
    NumberField* integer(const QString& label, std::function<Int()> get, std::function<void(Int)> set) {
        return number(label, app::NumberFieldState::integer<Int>(std::move(get), std::move(set)));
    }

    // Connects to clicked rather than toggled, so setChecked from the follower never calls the
    // setter.
    QCheckBox* check(const QString& label, std::function<bool()> get, std::function<void(bool)> set) {
        auto* box = new QCheckBox(label);
        box->setChecked(get());
        QObject::connect(box, &QCheckBox::clicked, box, [set](bool on) { set(on); });
        followers_.push_back([box, get] {
            if (box->isChecked() != get()) box->setChecked(get());
        });
        form_->addRow(QString(), box);
        return box;
    }

    // Items carry their model value as data; when the model's value matches no option, findData
    // gives -1 and the box shows no selection.
    QComboBox* choice(const QString& label, const std::vector<std::pair<QString, QString>>& options,
                      std::function<std::string()> get, std::function<void(const std::string&)> set) {
        auto* box = new QComboBox();
        box->setAccessibleName(label);
        for (const auto& [text, value] : options) box->addItem(text, value);
        auto show = [box, get] {
            const int at = box->findData(qs(get()));
            if (box->currentIndex() != at) box->setCurrentIndex(at);
        };
        show();
        // activated fires only on user choice, so the follower's setCurrentIndex does not write
        // back.
        QObject::connect(box, &QComboBox::activated, box,
                         [box, set](int index) { set(box->itemData(index).toString().toStdString()); });
        followers_.push_back(show);
        form_->addRow(label, box);
        return box;
    }

    // A button "label…", the chosen file's name or "None", and "Clear".
    void file(const QString& label, app::AppModel& app, std::vector<std::string> types,
              std::optional<std::filesystem::path> SolverSettings::*field) {
        // The label shows only the file name or "None", and the tooltip holds the full path, set
        // only when it changed.
        auto* row = new QWidget();
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* choose = new QPushButton(label + QString::fromUtf8("…"), row);
        auto* name = new ElidedLabel(Qt::ElideMiddle, row);
        auto* clear = new QPushButton("Clear", row);
        layout->addWidget(choose);
        layout->addWidget(name, 1);
        layout->addWidget(clear);
        app::AppModel* a = &app;
        auto show = [name, a, field] {
            const auto& file = a->settings().*field;
            const QString text = file ? qs(file->filename().string()) : QString("None");
            const QString path = file ? breakableAnywhere(qs(file->string())) : QString();
            name->setLine(text);
            if (name->toolTip() != path) name->setToolTip(path);
        };
        show();
        // Offers a single-file choice filtered by types; an empty result means the user cancelled,
        // and the setting is kept.
        QObject::connect(choose, &QPushButton::clicked, row, [a, types, field] {
            const auto chosen = a->choose(types, false);
            if (!chosen.empty()) a->settings.edit([&](SolverSettings& s) { s.*field = chosen.front(); });
        });
        // Clearing sets the optional setting to std::nullopt, which the follower then shows as
        // "None".
        QObject::connect(clear, &QPushButton::clicked, row,
                         [a, field] { a->settings.edit([&](SolverSettings& s) { s.*field = std::nullopt; }); });
        followers_.push_back(show);
        form_->addRow(QString(), row);
    }

    // A plain action row; it registers no follower because it shows no model state.
    QPushButton* button(const QString& label, std::function<void()> action) {
        auto* b = new QPushButton(label);
        QObject::connect(b, &QPushButton::clicked, b, [action] { action(); });
        form_->addRow(QString(), b);
        return b;
    }

private:
    // The follower calls boundChanged so the field re-reads its bound value after a model change.
    NumberField* number(const QString& label, app::NumberFieldState::Binding binding) {
        auto* field = new NumberField(label, std::move(binding));
        followers_.push_back([field] { field->boundChanged(); });
        form_->addRow(label, field);
        return field;
    }

    QFormLayout* form_;
    std::vector<std::function<void()>>& followers_;
};

// The frame of the settings and data-tools sheets: window-modal, fixed size,
// inset by 20 with the title centred on top.
QVBoxLayout* sheetFrame(QDialog* sheet, const char* name, const QString& title, QSize size, double titleSize) {
    // Returns the column layout so callers add their content below the centred title.
    sheet->setObjectName(name);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(title);
    sheet->setFixedSize(size);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* label = heading(title, titleSize, sheet);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    return layout;
}

// "Done": the next opening of the settings sheet shows "Solver"; closes the
// sheet when `mayClose` lets it.
QPushButton* makeDoneButton(QDialog* sheet, app::AppModel& app, std::function<bool()> mayClose = {}) {
    // Example: when mayClose returns false, the click does nothing, so the sheet stays open and
    // the settings tab is left as mayClose set it.
    auto* done = new QPushButton("Done", sheet);
    done->setDefault(true);
    QObject::connect(done, &QPushButton::clicked, sheet, [sheet, &app, mayClose] {
        if (mayClose && !mayClose()) return;
        app.settingsTab.set(app::SettingsTab::Solver);
        sheet->accept();
    });
    return done;
}

// The vertical scroll bar is always shown, so the content width stays the same whether or not the
// content needs scrolling.
QScrollArea* scrolled(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(content);
    return scroll;
}

}  // namespace

// ---- One-value input sheet ----

ValueSheetDialog::ValueSheetDialog(app::AppModel& app, app::InversionInput kind, QWidget* parent)
    : QDialog(parent), app_(app), sheet_(kind) {
    // The value sheet has a fixed width, its text comes from sheet_, and it blocks only its parent
    // window.
    setObjectName("valueSheet");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qs(sheet_.title()));
    setFixedWidth(440);
    // Loads the current values into sheet_ before any widget is built from sheet_.value,
    // comparison or correctedError.
    sheet_.load(app_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    layout->addWidget(heading(qs(sheet_.title()), 13, this));

    auto* form = new QFormLayout();
    // The comparison and corrected-error rows exist only for kinds that use them; otherwise those
    // pointers stay null, and applyValue checks them before reading.
    if (sheet_.hasComparison()) {
        comparison_ = new QComboBox(this);
        comparison_->setObjectName("comparison");
        for (const auto& [text, value] : sheet_.comparisonOptions()) comparison_->addItem(qs(text), qs(value));
        comparison_->setCurrentIndex(comparison_->findData(qs(sheet_.comparison)));
        form->addRow("Remove measurements", comparison_);
    }
    value_ = new QLineEdit(qs(sheet_.value), this);
    value_->setObjectName("value");
    form->addRow(qs(sheet_.fieldTitle()), value_);
    if (sheet_.hasCorrectedError()) {
        correctedError_ = new QLineEdit(qs(sheet_.correctedError), this);
        correctedError_->setObjectName("correctedError");
        form->addRow("Corrected error (%)", correctedError_);
    }
    layout->addLayout(form);
    if (!sheet_.note().empty()) {
        auto* note = new QLabel(qs(sheet_.note()), this);
        note->setFont(interfaceFont(11));
        note->setStyleSheet("color: rgb(120,120,120);");
        layout->addWidget(note);
    }
    // Hidden until an Apply is refused; it then shows the sheet's validation message.
    validation_ = new QLabel(this);
    validation_->setObjectName("validation");
    validation_->setStyleSheet("color: red;");
    validation_->setWordWrap(true);
    validation_->hide();
    layout->addWidget(validation_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    apply_ = new QPushButton("Apply", this);
    apply_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    layout->addLayout(buttons);

    connect(apply_, &QPushButton::clicked, this, &ValueSheetDialog::applyValue);
    // Cancel goes through reject, the same path as Escape and the window's close button, so
    // sheet_.cancel runs for each of them.
    connect(cancel_, &QPushButton::clicked, this, &ValueSheetDialog::reject);
    value_->setFocus();
    value_->selectAll();
}

void ValueSheetDialog::reject() {
    // Tells the sheet about the cancel before the dialog closes.
    sheet_.cancel(app_);
    QDialog::reject();
}

void ValueSheetDialog::applyValue() {
    // Copies every widget's text into sheet_ first, because apply validates and stores only what
    // sheet_ holds.
    sheet_.value = value_->text().toStdString();
    if (correctedError_) sheet_.correctedError = correctedError_->text().toStdString();
    if (comparison_) sheet_.comparison = comparison_->currentData().toString().toStdString();
    if (sheet_.apply(app_)) {
        accept();
        return;
    }
    // A failed apply keeps the dialog open; when apply gives no message the label is shown empty.
    validation_->setText(qs(sheet_.validation.value_or("")));
    validation_->show();
}

// ---- Settings sheet ----

SettingsSheetDialog::SettingsSheetDialog(app::AppModel& app, QWidget* parent) : QDialog(parent), app_(app) {
    // Fixed 650 by 660 frame with a 17-point title; sections, stack, note and Done button are
    // stacked beneath it.
    QVBoxLayout* layout = sheetFrame(this, "settingsSheet", "Orvel settings", QSize(650, 660), 17);

    auto* switchRow = new QHBoxLayout();
    switchRow->setSpacing(0);
    sections_ = new QButtonGroup(this);
    // Segment check marks are set by stateChanged from app_.settingsTab rather than by the group,
    // so a click only writes the tab and the display follows the model.
    sections_->setExclusive(false);
    for (const app::SettingsTab tab : app::settingsTabs) {
        const char* name = app::settingsTabLabel(tab);
        auto* segment = new QPushButton(name, this);
        segment->setObjectName(QString("section:") + name);
        segment->setCheckable(true);
        segment->setAccessibleName("Settings section");
        sections_->addButton(segment);
        switchRow->addWidget(segment);
        connect(segment, &QPushButton::clicked, this, [this, tab] { app_.settingsTab.set(tab); });
    }
    layout->addLayout(switchRow);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);

    stack_ = new QStackedWidget(this);
    solver_ = buildSolver();
    plot_ = buildPlot();
    overlays_ = buildOverlays();
    stack_->addWidget(solver_);
    stack_->addWidget(plot_);
    stack_->addWidget(overlays_);
    layout->addWidget(stack_, 1);
    // Watches the number fields built so far; overlay row fields are watched each time
    // rebuildOverlayRows creates them.
    watchFields(stack_);

    note_ = new QLabel(this);
    note_->setObjectName("notTaken");
    note_->setWordWrap(true);
    QPalette red = note_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    note_->setPalette(red);
    note_->hide();
    layout->addWidget(note_);
    // Done closes the sheet only when mayClose allows it, the same rule that reject applies.
    done_ = makeDoneButton(this, app_, [this] { return mayClose(); });
    layout->addWidget(done_, 0, Qt::AlignHCenter);

    // Every model change calls stateChanged; the first call below syncs the sheet before it is
    // shown.
    observer_ = app_.observe([this] { stateChanged(); });
    stateChanged();
}

void SettingsSheetDialog::reject() {
    // Escape and the close button cannot dismiss the sheet while mayClose refuses.
    if (mayClose()) QDialog::reject();
}

// Collects refused fields in section order, Solver, then Plot, then Overlays; a field's visibility
// is judged within its section, so fields on a hidden tab still count.
std::vector<NumberField*> SettingsSheetDialog::fieldsNotTaken() const {
    std::vector<NumberField*> fields;
    for (QWidget* section : {solver_, plot_, overlays_}) {
        for (NumberField* field : section->findChildren<NumberField*>()) {
            // Rows of removed overlays wait hidden for deletion.
            if (field->state().refusal() && field->isVisibleTo(section)) fields.push_back(field);
        }
    }
    return fields;
}

// Each entry pairs the field's accessible name, its current text and its refusal.
std::vector<app::SettingsSheet::EntryNotTaken> SettingsSheetDialog::entriesNotTaken() const {
    std::vector<app::SettingsSheet::EntryNotTaken> entries;
    for (const NumberField* field : fieldsNotTaken()) {
        entries.push_back(
            {field->accessibleName().toStdString(), field->text().toStdString(), *field->state().refusal()});
    }
    return entries;
}

bool SettingsSheetDialog::mayClose() {
    // An edit still being typed is taken first, as leaving the field would.
    if (auto* typing = qobject_cast<NumberField*>(focusWidget())) typing->commit();
    if (closeCheck_.mayClose(entriesNotTaken())) return true;
    NumberField* first = fieldsNotTaken().front();
    // Switches to the tab that holds the first refused field, tested by which section is its
    // ancestor.
    app_.settingsTab.set(solver_->isAncestorOf(first) ? app::SettingsTab::Solver
                         : plot_->isAncestorOf(first) ? app::SettingsTab::Plot
                                                      : app::SettingsTab::Overlays);
    first->setFocus(Qt::OtherFocusReason);
    // Only the Solver and Plot sections are scroll areas themselves; for Overlays the cast fails
    // and no scrolling is done.
    if (auto* scroll = qobject_cast<QScrollArea*>(stack_->currentWidget())) scroll->ensureWidgetVisible(first);
    updateNote();
    return false;
}

void SettingsSheetDialog::updateNote() {
    const auto entries = entriesNotTaken();
    // The note is built from the entries and from the entries the close check stopped on; an empty
    // note hides the label.
    const QString note =
        QString::fromStdString(app::SettingsSheet::notTakenNote(entries, closeCheck_.stopped(entries)));
    if (note_->text() != note) note_->setText(note);
    note_->setVisible(!note.isEmpty());
}

void SettingsSheetDialog::watchFields(QWidget* within) {
    for (NumberField* field : within->findChildren<NumberField*>()) {
        // UniqueConnection lets this run again over fields already watched without adding a second
        // connection.
        connect(field, &NumberField::refusalChanged, this, &SettingsSheetDialog::updateNote, Qt::UniqueConnection);
    }
}

// Removes the observer so model changes no longer call into a destroyed sheet.
SettingsSheetDialog::~SettingsSheetDialog() { app_.removeObserver(observer_); }

void SettingsSheetDialog::stateChanged() {
    const app::SettingsTab tab = app_.settingsTab();
    for (QAbstractButton* segment : sections_->buttons()) {
        // Segments are matched to the tab by their label text, the same text that was used to
        // create them.
        const bool on = segment->text() == QString::fromUtf8(app::settingsTabLabel(tab));
        if (segment->isChecked() != on) segment->setChecked(on);
    }
    QWidget* shown = tab == app::SettingsTab::Solver ? solver_ : tab == app::SettingsTab::Plot ? plot_ : overlays_;
    if (stack_->currentWidget() != shown) stack_->setCurrentWidget(shown);
    // The Solver section is disabled while a run is in progress; the other sections stay editable.
    solver_->setEnabled(!app_.running());
    for (const auto& follower : followers_) follower();

    std::vector<std::string> ids;
    for (const app::ImageOverlay& o : app_.overlays()) ids.push_back(o.id);
    // Rows are rebuilt only when the ordered id list changes; otherwise only their followers run,
    // so widgets and focus in the rows survive value edits.
    if (ids != overlayIDs_) {
        rebuildOverlayRows();
    } else {
        for (const auto& follower : overlayFollowers_) follower();
    }
}

QWidget* SettingsSheetDialog::buildSolver() {
    auto* content = new QWidget();
    auto* form = new QFormLayout(content);
    app::AppModel* a = &app_;
    FormBuilder rows(form, followers_);
    // Given a member pointer such as &SolverSettings::iterations, returns a setter that assigns
    // its argument to that member inside a settings edit.
    auto set = [a](auto field) {
        return [a, field](auto value) { a->settings.edit([&](SolverSettings& s) { s.*field = value; }); };
    };
    rows.text(
        "Output name", [a] { return a->settings().saveName; },
        [a](const std::string& v) { a->settings.edit([&](SolverSettings& s) { s.saveName = v; }); });
    // Conversion goes through SettingsSheet in both directions, so blank text and automatic
    // resistivity map to each other.
    rows.text(
        "Initial resistivity (blank = automatic)",
        [a] { return app::SettingsSheet::initialResistivityText(a->settings().initialResistivity); },
        [a](const std::string& v) {
            a->settings.edit(
                [&](SolverSettings& s) { s.initialResistivity = app::SettingsSheet::initialResistivityFromText(v); });
        });
    rows.decimal(
        "Initial lambda", [a] { return a->settings().initialLambda; }, set(&SolverSettings::initialLambda));
    rows.check(
        "Fixed lambda", [a] { return a->settings().fixedLambda; },
        [a](bool on) { app::SettingsSheet::setFixedLambda(*a, on); });
    rows.integer<std::int64_t>(
        "Maximum iterations", [a] { return a->settings().iterations; }, set(&SolverSettings::iterations));
    rows.integer<std::int64_t>(
        "Maximum divergence", [a] { return a->settings().divergence; }, set(&SolverSettings::divergence));
    rows.decimal(
        "Target RMS", [a] { return a->settings().target; }, set(&SolverSettings::target));
    rows.decimal(
        "Error floor (%)", [a] { return a->settings().errorFloor; }, set(&SolverSettings::errorFloor));
    rows.integer<std::int64_t>(
        "CPU threads", [a] { return a->settings().cores; }, set(&SolverSettings::cores));
    rows.decimal(
        "Time-lapse threshold (%)", [a] { return a->settings().threshold; }, set(&SolverSettings::threshold));
    rows.check(
        "Repair missing time-lapse data", [a] { return a->settings().repair; }, set(&SolverSettings::repair));
    rows.check(
        "PCI baseline for time lapse", [a] { return a->settings().initialPCI; }, set(&SolverSettings::initialPCI));
    // Each file row limits the picker to its listed extensions and stores the path in the named
    // optional setting.
    rows.file("Prior / forward model", app_, {"m2d"}, &SolverSettings::priorModel);
    rows.file("Reference data", app_, {"dat", "kpr"}, &SolverSettings::referenceData);
    rows.file("Reference response", app_, {"dat", "kpr"}, &SolverSettings::referenceResponse);
    rows.button("Automatic vertical grid", [a] { a->autoGrid(); });
    rows.file("Vertical grid", app_, {"txt"}, &SolverSettings::verticalGrid);
    return scrolled(content, this);
}

QWidget* SettingsSheetDialog::buildPlot() {
    auto* content = new QWidget();
    auto* form = new QFormLayout(content);
    app::AppModel* a = &app_;
    FormBuilder rows(form, followers_);
    // These helpers capture rows by reference and are used only inside this function; each setter
    // copies the whole plot options, changes one member and passes the copy to setPlot.
    auto text = [&](const QString& label, std::string PlotOptions::*f) {
        rows.text(
            label, [a, f] { return a->plot().*f; },
            [a, f](const std::string& v) {
                PlotOptions o = a->plot();
                o.*f = v;
                a->setPlot(o);
            });
    };
    auto decimal = [&](const QString& label, double PlotOptions::*f) {
        rows.decimal(
            label, [a, f] { return a->plot().*f; },
            [a, f](double v) {
                PlotOptions o = a->plot();
                o.*f = v;
                a->setPlot(o);
            });
    };
    auto check = [&](const QString& label, bool PlotOptions::*f) {
        rows.check(
            label, [a, f] { return a->plot().*f; },
            [a, f](bool v) {
                PlotOptions o = a->plot();
                o.*f = v;
                a->setPlot(o);
            });
    };
    // Item text and stored value differ here: "Data and response" stores "Data".
    rows.choice(
        "Settings for", {{"Model", "Model"}, {"Data and response", "Data"}}, [a] { return a->settingsPlotTarget(); },
        [a](const std::string& v) { a->settingsPlotTarget.set(v); });
    text("Title", &PlotOptions::title);
    text("X-axis label", &PlotOptions::xLabel);
    text("Y-axis label", &PlotOptions::yLabel);
    text("Colorbar label", &PlotOptions::colorLabel);
    decimal("Minimum value", &PlotOptions::minValue);
    decimal("Maximum value", &PlotOptions::maxValue);
    decimal("Minimum depth", &PlotOptions::minDepth);
    decimal("Maximum depth", &PlotOptions::maxDepth);
    decimal("Text size", &PlotOptions::fontSize);
    // The model's color count is matched as text, so a value other than 10, 17 or 18 leaves the
    // box blank; std::stoi is applied only to these fixed option values.
    rows.choice(
        "Colors", {{"10", "10"}, {"17", "17"}, {"18", "18"}}, [a] { return std::to_string(a->plot().colors); },
        [a](const std::string& v) {
            PlotOptions o = a->plot();
            o.colors = std::stoi(v);
            a->setPlot(o);
        });
    check("Pseudosection cells (off = points)", &PlotOptions::dataCells);
    check("Show grid", &PlotOptions::showGrid);
    check("Show electrodes", &PlotOptions::showElectrodes);
    check("Elevation axis", &PlotOptions::elevation);
    decimal("First electrode elevation", &PlotOptions::firstElevation);
    decimal("Difference threshold (%)", &PlotOptions::threshold);
    decimal("Difference color limit (%)", &PlotOptions::differenceLimit);
    decimal("Colorbar text size", &PlotOptions::colorbarFontSize);
    rows.decimal(
        "Plot height ratio", [a] { return a->plot().aspect; },
        [a](double v) { app::SettingsSheet::setPlotHeightRatio(*a, v); });
    decimal("Colorbar width fraction", &PlotOptions::colorbarShrink);
    check("Colorbar above (off = right)", &PlotOptions::colorbarTop);
    check("Electrode labels", &PlotOptions::showLabels);
    rows.integer<int>(
        "Label every electrodes", [a] { return a->plot().electrodeInterval; },
        [a](int v) {
            PlotOptions o = a->plot();
            o.electrodeInterval = v;
            a->setPlot(o);
        });
    decimal("Electrode label offset", &PlotOptions::electrodeOffset);
    check("Minor depth ticks", &PlotOptions::showMinorTicks);
    decimal("Minor tick interval", &PlotOptions::minorTick);
    text("Observed title", &PlotOptions::observedTitle);
    text("Response title", &PlotOptions::responseTitle);
    text("Annotation", &PlotOptions::annotation);
    decimal("Annotation X", &PlotOptions::annotationX);
    decimal("Annotation depth", &PlotOptions::annotationZ);
    rows.button(QString::fromUtf8("Reference model for difference…"), [a] { a->openModel(true); });
    return scrolled(content, this);
}

QWidget* SettingsSheetDialog::buildOverlays() {
    // Unlike the other sections, this one is not a scroll area itself; only the overlay rows below
    // are scrolled.
    auto* section = new QWidget();
    auto* column = new QVBoxLayout(section);
    app::AppModel* a = &app_;
    auto button = [](const QString& text, QWidget* parent, std::function<void()> action) {
        auto* b = new QPushButton(text, parent);
        QObject::connect(b, &QPushButton::clicked, b, [action] { action(); });
        return b;
    };

    auto* maskRow = new QHBoxLayout();
    maskRow->addWidget(button(QString::fromUtf8("Mask…"), section, [a] { a->loadMask(); }));
    // Clearing the mask sets it to std::nullopt; clearing lines sets an empty list.
    maskRow->addWidget(button("Clear mask", section, [a] { a->mask.set(std::nullopt); }));
    maskRow->addWidget(new QLabel("Mask level", section));
    // Mask level and soil-only act on the model figure's options: the only
    // figure that draws the mask and the soil profile.
    auto* level = new NumberField(
        "Mask level",
        app::NumberFieldState::decimal([a] { return a->modelPlot().maskLevel; },
                                       [a](double v) { a->modelPlot.edit([&](PlotOptions& o) { o.maskLevel = v; }); }),
        section);
    // Built outside FormBuilder, so its follower is added by hand to keep it in step with
    // modelPlot.
    followers_.push_back([level] { level->boundChanged(); });
    maskRow->addWidget(level);
    column->addLayout(maskRow);

    auto* lineRow = new QHBoxLayout();
    lineRow->addWidget(button(QString::fromUtf8("Read lines…"), section, [a] { a->loadLines(); }));
    lineRow->addWidget(button("Clear lines", section, [a] { a->lines.set({}); }));
    lineRow->addWidget(button(QString::fromUtf8("Read X labels…"), section, [a] { a->loadXLabels(); }));
    column->addLayout(lineRow);

    auto* soil = new QCheckBox("Soil profile only", section);
    soil->setChecked(a->modelPlot().soilOnly);
    connect(soil, &QCheckBox::clicked, soil,
            [a](bool on) { a->modelPlot.edit([&](PlotOptions& o) { o.soilOnly = on; }); });
    followers_.push_back([soil, a] {
        if (soil->isChecked() != a->modelPlot().soilOnly) soil->setChecked(a->modelPlot().soilOnly);
    });
    column->addWidget(soil, 0, Qt::AlignHCenter);
    column->addWidget(button("Delete borehole images", section, [a] { a->overlays.set({}); }), 0, Qt::AlignHCenter);
    column->addWidget(button(QString::fromUtf8("Add borehole image…"), section, [a] { a->addOverlay(); }), 0,
                      Qt::AlignHCenter);

    // The row container starts with an empty layout, which rebuildOverlayRows fills.
    overlayRows_ = new QWidget();
    new QVBoxLayout(overlayRows_);
    column->addWidget(scrolled(overlayRows_, section), 1);
    return section;
}

void SettingsSheetDialog::rebuildOverlayRows() {
    // Followers and ids are cleared first so no closure still refers to a row being removed.
    overlayFollowers_.clear();
    overlayIDs_.clear();
    QLayout* layout = overlayRows_->layout();
    // takeAt removes every item, including the stretch added by the previous rebuild, which has no
    // widget and is simply deleted.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Hidden at once, so an old row is never painted under a new one.
        if (QWidget* old = item->widget()) {
            old->hide();
            // deleteLater defers deletion to the event loop, so a row can be removed during a
            // signal sent from one of its own widgets.
            old->deleteLater();
        }
        delete item;
    }
    app::AppModel* a = &app_;
    for (const app::ImageOverlay& overlay : app_.overlays()) {
        const std::string id = overlay.id;
        overlayIDs_.push_back(id);
        auto* row = new QWidget(overlayRows_);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        // Reads and writes the overlay with this id, if it is still there.
        auto get = [a, id]() -> const app::ImageOverlay* {
            for (const app::ImageOverlay& o : a->overlays()) {
                if (o.id == id) return &o;
            }
            return nullptr;
        };
        // Applies the change to every overlay with this id; when none matches, nothing changes.
        auto edit = [a, id](const std::function<void(app::ImageOverlay&)>& change) {
            a->overlays.edit([&](std::vector<app::ImageOverlay>& list) {
                for (app::ImageOverlay& o : list) {
                    if (o.id == id) change(o);
                }
            });
        };
        for (const auto& [label, field] : {std::pair{"Show", &app::ImageOverlay::visible},
                                           std::pair{"Fit model", &app::ImageOverlay::fitModelBounds}}) {
            auto* box = new QCheckBox(label, row);
            box->setChecked(overlay.*field);
            // The structured binding is copied into a plain variable so the lambdas can capture it
            // by value.
            auto f = field;
            connect(box, &QCheckBox::clicked, box,
                    [edit, f](bool on) { edit([&](app::ImageOverlay& o) { o.*f = on; }); });
            overlayFollowers_.push_back([box, get, f] {
                if (const auto* o = get(); o && box->isChecked() != o->*f) box->setChecked(o->*f);
            });
            h->addWidget(box);
        }
        for (const auto& [label, field] :
             {std::pair{"X", &app::ImageOverlay::x}, std::pair{"Depth", &app::ImageOverlay::z},
              std::pair{"Width", &app::ImageOverlay::width}, std::pair{"Height", &app::ImageOverlay::height}}) {
            h->addWidget(new QLabel(label, row));
            double app::ImageOverlay::*f = field;
            auto* edit_ = new NumberField(label,
                                          app::NumberFieldState::decimal(
                                              [get, f] {
                                                  const auto* o = get();
                                                  // Shows 0 when the overlay has been removed but its
                                                  // row has not been rebuilt yet.
                                                  return o ? o->*f : 0.0;
                                              },
                                              [edit, f](double v) { edit([&](app::ImageOverlay& o) { o.*f = v; }); }),
                                          row);
            overlayFollowers_.push_back([edit_] { edit_->boundChanged(); });
            h->addWidget(edit_);
        }
        overlayRows_->layout()->addWidget(row);
    }
    // A trailing stretch keeps the rows packed at the top of the scroll area.
    static_cast<QVBoxLayout*>(overlayRows_->layout())->addStretch(1);
    // Connects the new row fields to updateNote, and the note is then refreshed because the set of
    // refusable fields has changed.
    watchFields(overlayRows_);
    if (note_) updateNote();
}

// ---- Data-tools sheet ----

DataToolsSheetDialog::DataToolsSheetDialog(app::AppModel& app, QWidget* parent) : QDialog(parent), app_(app) {
    // Fixed 520 by 620 frame with a 13-point title; its scrolled form starts with no rows.
    QVBoxLayout* layout = sheetFrame(this, "dataToolsSheet", "Data Tools", QSize(520, 620), 13);
    auto* form = new QWidget();
    new QFormLayout(form);
    QScrollArea* scroll = scrolled(form, this);
    layout->addWidget(scroll, 1);
    done_ = makeDoneButton(this, app_);
    layout->addWidget(done_, 0, Qt::AlignHCenter);
    // The form is disabled while a run is in progress; the observer reapplies this on every model
    // change, and the call below sets the initial state.
    auto refresh = [this, form] { form->setEnabled(!app_.running()); };
    observer_ = app_.observe(refresh);
    refresh();
}

// Removes the observer so the refresh closure, which captures this, never runs after destruction.
DataToolsSheetDialog::~DataToolsSheetDialog() { app_.removeObserver(observer_); }

}  // namespace orvel::qt
