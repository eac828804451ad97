#pragma once

#include "Turnvale/export/run/ExportSheetModel.h"

#include <QDialog>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace turnvale {

// The window-modal sheet in which the user chooses audio files or a new AAF
// and the audio options. It draws its model and forwards edits to it; Cancel
// (and Escape) and "Export…" only call back. Main thread.
class ExportSheet final : public QDialog {
    Q_OBJECT
public:
    explicit ExportSheet(ExportSheetModel model, QWidget* parent = nullptr);

    ExportSheetModel& model() { return model_; }
    // The main window's context, rebuilt.
    void setContext(ExportSheetContext context);
    // The context's audio plans, rebuilt after an option changed.
    void setAudioPlan(ClipExportPlanSet plan);

    std::function<void()> onCancel;
    std::function<void()> onExport;

    // For tests and the main window's focus handling.
    QPushButton* modeButton(ExportMode mode) const;
    QLineEdit* handleField() const { return handleField_; }
    QCheckBox* allAvailableBox() const { return allAvailable_; }
    QComboBox* bitDepthPicker() const { return bitDepth_; }
    QComboBox* sampleRatePicker() const { return sampleRate_; }
    QComboBox* channelsPicker() const { return channels_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* audioSummaryLabel() const { return audioSummary_; }
    QLabel* sourceRowLabel() const { return sourceRow_; }
    QLabel* audioShortfallLabel() const { return audioShortfall_; }
    QWidget* audioContent() const { return audioContent_; }
    QWidget* aafContent() const { return aafContent_; }
    // Every text the AAF content shows now, top to bottom.
    QStringList aafTexts() const;
    QStringList damageTexts() const;

protected:
    void reject() override;

private:
    void refresh();
    void buildAudioContent();
    void refreshAudioSummary();
    void refreshAAFContent();
    void refreshDamageNotices();

    ExportSheetModel model_;
    bool refreshing_ = false;
    QLabel* subtitle_ = nullptr;
    QButtonGroup* modes_ = nullptr;
    QWidget* audioContent_ = nullptr;
    QWidget* aafContent_ = nullptr;
    QVBoxLayout* aafLayout_ = nullptr;
    QWidget* damage_ = nullptr;
    QVBoxLayout* damageLayout_ = nullptr;
    QLineEdit* handleField_ = nullptr;
    QCheckBox* allAvailable_ = nullptr;
    QComboBox* bitDepth_ = nullptr;
    QComboBox* sampleRate_ = nullptr;
    QComboBox* channels_ = nullptr;
    QLabel* sourceSpacer_ = nullptr;
    QLabel* sourceRow_ = nullptr;
    int sourceRowWidth_ = 0; // the width the grid gives the source row
    QLabel* largerIcon_ = nullptr;
    QLabel* audioSummary_ = nullptr;
    QWidget* audioExclusionsRow_ = nullptr;
    QLabel* audioExclusions_ = nullptr;
    QWidget* audioShortfallRow_ = nullptr;
    QLabel* audioShortfall_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* export_ = nullptr;
};

} // namespace turnvale
