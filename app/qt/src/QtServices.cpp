/*
 * Provides the Qt side of the application's platform services: file and folder pickers, a save
 * dialog, a one-line text prompt, image decoding into packed RGBA bytes, and a way to queue work
 * onto the main thread. services() wraps these as callbacks in an app::AppServices value. The
 * dialog callbacks capture the address of the parent_ member, not its value, so each call uses
 * whatever parent is current at that moment. This also means the QtServices object must outlive
 * the returned callbacks. Image decoding checks the pixel budget twice: once from the file header
 * and once from the decoded image.
 */
#include "orvel/qt/QtServices.hpp"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "orvel/Workflow.hpp"

namespace orvel::qt {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::filesystem::path pathOf(const QString& file) { return std::filesystem::path(file.toStdString()); }

// "Survey files (*.dat *.kpr)"; every extension in lower and upper case.
QString filterFor(const std::vector<std::string>& extensions) {
    // For {"dat", "kpr"} the loop yields "*.dat *.DAT *.kpr *.KPR", so the open dialog matches
    // either case; the label text is "Files" whatever the extensions are.
    QStringList patterns;
    for (const std::string& e : extensions) {
        patterns << "*." + qs(e).toLower() << "*." + qs(e).toUpper();
    }
    return QStringLiteral("Files (%1)").arg(patterns.join(' '));
}

}  // namespace

// Returns the entered text on OK, and std::nullopt when the user cancels or closes the dialog; the
// text is read before returning because the stack dialog destroys every child widget it owns.
std::optional<std::string> QtServices::prompt(QWidget* parent, const std::string& message,
                                              const std::string& informative, const std::string& initial) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QCoreApplication::applicationName());
    auto* layout = new QVBoxLayout(&dialog);
    auto* title = new QLabel(qs(message), &dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    if (!informative.empty()) layout->addWidget(new QLabel(qs(informative), &dialog));
    // The initial text is shown and fully selected below, so typing replaces it at once.
    auto* field = new QLineEdit(qs(initial), &dialog);
    field->setObjectName("promptField");
    field->setFixedWidth(320);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    field->setFocus();
    field->selectAll();
    // exec() blocks in a local event loop until the dialog is accepted or rejected.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return field->text().toStdString();
}

// Returns an empty result when the file cannot be read, and sets tooLarge instead of an image when
// the pixel count exceeds maxPixels.
app::ImageDecoding QtServices::decode(const std::filesystem::path& file, std::size_t maxPixels) {
    app::ImageDecoding result;
    QImageReader reader(QString::fromStdString(file.string()));
    // size() reads only the header; when the format does not report a size it is invalid, and the
    // allocation limit and the check after reading guard instead.
    const QSize size = reader.size();
    // The header's size is checked before any pixel is decoded.
    if (size.isValid() &&
        static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height()) > maxPixels) {
        result.tooLarge = true;
        return result;
    }
    // The limit is in megabytes at 4 bytes per pixel; for maxPixels 10,000,000 that is 40,000,000
    // / 1,048,576 = 38 by integer division, plus 1 gives 39, so rounding never puts the limit
    // below the budget.
    reader.setAllocationLimit(static_cast<int>(maxPixels * 4 / (1024 * 1024) + 1));
    QImage image = reader.read();
    if (image.isNull()) return result;
    // Catches images whose header gave no valid size and so skipped the first check.
    if (static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) > maxPixels) {
        result.tooLarge = true;
        return result;
    }
    // After conversion every pixel is 4 bytes in R, G, B, A order, which the copy below assumes.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    app::RgbaImage rgba;
    rgba.width = image.width();
    rgba.height = image.height();
    rgba.pixels.resize(static_cast<std::size_t>(rgba.width) * rgba.height * 4);
    // Copies exactly width * 4 bytes of each scan line into tightly packed rows, so the output
    // holds width * height * 4 bytes with no row padding.
    for (int y = 0; y < rgba.height; ++y) {
        const uchar* row = image.constScanLine(y);
        std::copy(row, row + rgba.width * 4, rgba.pixels.begin() + static_cast<std::ptrdiff_t>(y) * rgba.width * 4);
    }
    result.image = std::move(rgba);
    return result;
}

std::optional<std::filesystem::path> QtServices::chooseSaveFile(QWidget* parent, const std::string& suggestedName) {
    const QString file = QFileDialog::getSaveFileName(parent, QString(), qs(suggestedName));
    // The dialog returns an empty string on cancel, which maps to std::nullopt.
    if (file.isEmpty()) return std::nullopt;
    return pathOf(file);
}

app::AppServices QtServices::services() {
    app::AppServices s;
    // Each dialog dereferences the QPointer when it runs, so a destroyed parent widget gives a
    // null parent rather than a dangling one.
    QPointer<QWidget>* parent = &parent_;
    // Returns an empty vector when the user cancels, in both single and multiple mode.
    s.chooseFiles = [parent](const std::vector<std::string>& extensions, bool multiple) {
        std::vector<std::filesystem::path> chosen;
        if (multiple) {
            for (const QString& f :
                 QFileDialog::getOpenFileNames(*parent, QString(), QString(), filterFor(extensions))) {
                chosen.push_back(pathOf(f));
            }
        } else {
            const QString f = QFileDialog::getOpenFileName(*parent, QString(), QString(), filterFor(extensions));
            if (!f.isEmpty()) chosen.push_back(pathOf(f));
        }
        return chosen;
    };
    s.chooseFolder = [parent]() -> std::optional<std::filesystem::path> {
        const QString folder = QFileDialog::getExistingDirectory(*parent);
        if (folder.isEmpty()) return std::nullopt;
        return pathOf(folder);
    };
    s.chooseSaveFile = [parent](const std::string& name) { return chooseSaveFile(*parent, name); };
    s.promptText = [parent](const std::string& message, const std::string& informative, const std::string& initial) {
        return prompt(*parent, message, informative, initial);
    };
    // Queues the work onto the application object's thread, so it runs later in the main event
    // loop; without an application instance the work is dropped.
    s.postToMain = [](std::function<void()> work) {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) return;
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    };
    s.decodeImage = &QtServices::decode;
    s.runWorkflow = &orvel::Workflow::run;
    return s;
}

}  // namespace orvel::qt
