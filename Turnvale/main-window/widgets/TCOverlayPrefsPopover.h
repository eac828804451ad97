#pragma once

#include "Turnvale/main-window/TCOverlayPrefsModel.h"

#include <QFrame>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace turnvale {

// The window-burn style form in a popup beside the video lane's overlay
// button: every edit reaches the model, which reports it at once. Main thread.
class TCOverlayPrefsPopover final : public QFrame {
public:
    TCOverlayPrefsPopover(TCOverlayPrefsModel model, QWidget* parent = nullptr);

    const TCOverlayPrefsModel& model() const { return model_; }
    QCheckBox* showToggle() const { return show_; }
    QSlider* sizeSlider() const { return size_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    QCheckBox* boxToggle() const { return box_; }
    QPushButton* boxColorButton() const { return boxColor_; }
    QComboBox* fontPicker() const { return font_; }

private:
    void refresh();
    void pickColor(bool box);

    TCOverlayPrefsModel model_;
    QCheckBox* show_ = nullptr;
    QSlider* posX_ = nullptr;
    QSlider* posY_ = nullptr;
    QSlider* size_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QPushButton* textColor_ = nullptr;
    QCheckBox* box_ = nullptr;
    QPushButton* boxColor_ = nullptr;
    QComboBox* font_ = nullptr;
    bool refreshing_ = false;
};

} // namespace turnvale
