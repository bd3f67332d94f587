#pragma once

#include <QPointer>
#include <QWidget>

#include "orvel/app/AppServices.hpp"

namespace orvel::qt {

// The toolkit's side of the application state: file and folder choosers, the
// one-line prompt, posting to the main thread, image decoding and the
// calculation workflow. Dialogs are parented to the window set with
// setParentWindow (the main window once it exists).
class QtServices {
public:
    void setParentWindow(QWidget* window) { parent_ = window; }
    app::AppServices services();

    // The prompt on its own, for callers outside the application state.
    static std::optional<std::string> prompt(QWidget* parent, const std::string& message,
                                             const std::string& informative, const std::string& initial);
    // Decodes an image into RGBA unless it has more than maxPixels pixels.
    static app::ImageDecoding decode(const std::filesystem::path& file, std::size_t maxPixels);
    // The modal save panel with the suggested name.
    static std::optional<std::filesystem::path> chooseSaveFile(QWidget* parent, const std::string& suggestedName);

private:
    QPointer<QWidget> parent_;
};

}  // namespace orvel::qt
