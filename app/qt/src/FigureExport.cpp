/*
 * Renders the figure into memory at the export size for the plot type, as PDF, PNG or JPEG chosen
 * by the file extension, and then writes it through QSaveFile. render throws EngineError on
 * failure, and write turns every failure into its message and returns nullopt on success.
 */
#include "orvel/qt/FigureExport.hpp"

#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <cctype>

#include "orvel/EngineError.hpp"
#include "orvel/figure/Layout.hpp"
#include "orvel/qt/FigurePainter.hpp"

namespace orvel::qt::FigureExport {

namespace {

// The white area with the figure frame centred in it.
void paintExport(QPainter& painter, const app::AppModel& app, const figure::ModelPlotViewport& viewport,
                 const figure::ExportSize& size) {
    painter.fillRect(QRectF(0, 0, size.width, size.height), Qt::white);
    painter.save();
    // This centres the frame: a 600-wide page with a 500-wide frame is shifted by 50.
    painter.translate((size.width - size.frameWidth) / 2, (size.height - size.frameHeight) / 2);
    paintFigure(painter, app, viewport, QSizeF(size.frameWidth, size.frameHeight));
    painter.restore();
}

}  // namespace

// The leading dot is dropped and the extension lowercased, so "PNG" matches too. A missing or
// unknown extension gives PDF.
Format formatFor(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "png") return Format::Png;
    if (extension == "jpg" || extension == "jpeg") return Format::Jpeg;
    return Format::Pdf;
}

QByteArray render(const app::AppModel& app, const figure::ModelPlotViewport& viewport, Format format) {
    const figure::ExportSize size = figure::exportSize(app.plotType());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == Format::Pdf) {
        QPdfWriter writer(&buffer);
        // One unit of the painter is one point of the page.
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(size.width, size.height), QPageSize::Point),
                                         QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        writer.setCreator(QStringLiteral("Orvel-ERT"));
        QPainter painter;
        if (!painter.begin(&writer)) throw EngineError("Cannot create plot image");
        paintExport(painter, app, viewport, size);
        painter.end();
        return bytes;
    }
    // Fractional sizes are truncated. RGB32 has no alpha, and paintExport fills it white first.
    QImage image(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_RGB32);
    if (image.isNull()) throw EngineError("Cannot create plot image");
    {
        QPainter painter(&image);
        paintExport(painter, app, viewport, size);
    }
    if (!image.save(&buffer, format == Format::Png ? "PNG" : "JPEG")) throw EngineError("Cannot encode image");
    return bytes;
}

std::optional<std::string> write(const app::AppModel& app, const figure::ModelPlotViewport& viewport,
                                 const std::filesystem::path& file) {
    QByteArray bytes;
    try {
        bytes = render(app, viewport, formatFor(file));
    } catch (const EngineError& error) {
        return error.message();
    }
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly)) return out.errorString().toStdString();
    // After a short write, the reason is read before cancelWriting, so the target file is left
    // untouched.
    if (out.write(bytes) != bytes.size()) {
        const std::string reason = out.errorString().toStdString();
        out.cancelWriting();
        return reason;
    }
    // Only commit replaces the target, so an earlier failure leaves the existing file as it was.
    if (!out.commit()) return out.errorString().toStdString();
    return std::nullopt;
}

}  // namespace orvel::qt::FigureExport
