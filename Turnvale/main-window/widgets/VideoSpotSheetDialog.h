#pragma once

#include "Turnvale/main-window/VideoSpotSheetModel.h"
#include "Turnvale/timeline-view/TimelineSelection.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace turnvale {

// The remove-video alert's title: the loaded video's file name, or
// "reference video" when none is loaded.
QString removeVideoAlertTitle(const std::optional<VideoLoadedState>& loadedVideo);

// The spot sheet: where the reference video's first frame lands on the
// timeline. Top to bottom: title and file, what the probe found, a divider,
// the entry with where its value came from, the sync offset (red while the
// entry does not read), the orange outside-the-timeline warning, a divider and
// the buttons. Draws its model and forwards the entry and the buttons;
// closing it any other way cancels. Main thread.
class VideoSpotSheetDialog final : public QDialog {
public:
    explicit VideoSpotSheetDialog(VideoSpotSheetModel model, QWidget* parent = nullptr);

    const VideoSpotSheetModel& model() const { return model_; }
    QLineEdit* entry() const { return entry_; }
    QPushButton* spotButton() const { return spot_; }
    QPushButton* sequenceStartButton() const { return sequenceStart_; }
    QString offsetText() const;
    QColor offsetColour() const;
    bool warningShown() const;
    QLabel* warningLabel() const { return warning_; }
    // Where the entry's first value came from (the probe's note).
    QLabel* noteLabel() const { return note_; }
    // Cancel, Esc and closing the window: the model's cancel, once.
    void reject() override;

private:
    void refresh();

    VideoSpotSheetModel model_;
    QLineEdit* entry_ = nullptr;
    QLabel* offset_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* warning_ = nullptr;
    QColor offsetColour_;
    QColor invalidColour_;
    QPushButton* sequenceStart_ = nullptr;
    QPushButton* spot_ = nullptr;
    bool finished_ = false;
};

} // namespace turnvale
