#pragma once

#include "Turnvale/main-window/VideoSpotSheetModel.h"
#include "Turnvale/timeline-view/TimelineSelection.h"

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
// timeline. Draws its model and forwards the entry and the buttons; closing
// it any other way cancels. Main thread.
class VideoSpotSheetDialog final : public QDialog {
public:
    explicit VideoSpotSheetDialog(VideoSpotSheetModel model, QWidget* parent = nullptr);

    const VideoSpotSheetModel& model() const { return model_; }
    QLineEdit* entry() const { return entry_; }
    QPushButton* spotButton() const { return spot_; }
    QPushButton* sequenceStartButton() const { return sequenceStart_; }
    QString offsetText() const;
    bool warningShown() const;
    // Cancel, Esc and closing the window: the model's cancel, once.
    void reject() override;

private:
    void refresh();

    VideoSpotSheetModel model_;
    QLineEdit* entry_ = nullptr;
    QLabel* offset_ = nullptr;
    QLabel* warning_ = nullptr;
    QPushButton* sequenceStart_ = nullptr;
    QPushButton* spot_ = nullptr;
    bool finished_ = false;
};

} // namespace turnvale
