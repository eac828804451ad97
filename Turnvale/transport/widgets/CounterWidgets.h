#pragma once

#include "Turnvale/shell/AppPalette.h"
#include "Turnvale/timeline-view/CachedLayer.h"
#include "Turnvale/timeline-view/TimeFormatters.h"
#include "Turnvale/transport/CounterEditing.h"
#include "Turnvale/transport/LiveReadoutDriver.h"
#include "Turnvale/transport/widgets/LiveReadoutLabel.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;
class QButtonGroup;

namespace turnvale {

using CounterCommit = std::function<void(const std::string&)>;

// The panel behind a counter's digits. While playing the digits change on
// every display frame and each change repaints what lies under them, so the
// panel is drawn once and copied from there.
class CounterPanel {
public:
    // What the panel shows changed (not its size or appearance: those are seen).
    void invalidate() { layer_.invalidateAll(); }
    void paint(QWidget& widget, const QRegion& dirty, const std::function<void(QPainter&, Appearance)>& draw);

private:
    CachedLayer layer_{true};
    std::optional<Appearance> appearance_;
};

// The digits of an editable counter: the live label, and a line edit that
// takes its place while the user types.
class EditableCounterDigits final : public QWidget {
public:
    EditableCounterDigits(CounterField field, bool followsValue, std::shared_ptr<LiveReadoutDriver> driver,
        const QString& accessibleName, const QFont& font, const QString& digitsTemplate, QWidget* parent = nullptr);

    void setValue(const QString& text);
    void setColor(const QColor& color);
    void setOnCommit(std::optional<CounterCommit> onCommit) { onCommit_ = std::move(onCommit); }
    // Space in the field: commit, then this (the app's toggle-playback command).
    void setOnTogglePlayback(std::function<void()> toggle) { onToggle_ = std::move(toggle); }
    void setDriver(const std::shared_ptr<LiveReadoutDriver>& driver) { label_->setDriver(driver); }

    bool isEditable() const { return onCommit_.has_value(); }
    bool isEditing() const { return model_.isEditing(); }
    void beginEditing();
    void commit();
    void cancel();

    LiveReadoutLabel* label() const { return label_; }
    QLineEdit* field() const { return field_; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showEditing(bool editing);
    void commitWhenKeysGoElsewhere();

    CounterEditModel model_;
    LiveReadoutLabel* label_;
    QLineEdit* field_;
    QString value_;
    QString template_;
    QFont font_;
    std::optional<CounterCommit> onCommit_;
    std::function<void()> onToggle_;
    bool settingText_ = false;
    // Set while the menu bar holds the keys that Alt took from the field.
    QMetaObject::Connection awaitingKeys_;
};

// The big position counter with its caption and shuttle indicator.
class MainCounterWidget final : public QWidget {
public:
    MainCounterWidget(std::shared_ptr<LiveReadoutDriver> driver, QWidget* parent = nullptr);

    void setValues(const std::string& counterText, const MainCounterDescriptor& descriptor, bool isPlaying,
        double shuttleRate, std::optional<CounterCommit> onCommit);
    void setOnTogglePlayback(std::function<void()> toggle) { digits_->setOnTogglePlayback(std::move(toggle)); }

    EditableCounterDigits* digits() const { return digits_; }
    const ShuttleIndicator& indicator() const { return indicator_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    EditableCounterDigits* digits_;
    MainCounterDescriptor descriptor_;
    ShuttleIndicator indicator_;
    CounterPanel panel_;
};

// The smaller clock/sample counter with its two-segment mode switch.
class SubCounterWidget final : public QWidget {
public:
    SubCounterWidget(std::shared_ptr<LiveReadoutDriver> driver, QWidget* parent = nullptr);

    void setCounterText(const std::string& text);
    // From outside (the main window's state): selects the segment without
    // calling back.
    void setMode(SubCounterMode mode);
    SubCounterMode mode() const { return mode_; }
    void setOnModeSelected(std::function<void(SubCounterMode)> onSelect) { onSelect_ = std::move(onSelect); }

    LiveReadoutLabel* label() const { return label_; }
    QPushButton* segment(SubCounterMode mode) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    LiveReadoutLabel* label_;
    QButtonGroup* group_;
    QWidget* switch_;
    SubCounterMode mode_ = SubCounterMode::hoursMinutesSeconds;
    std::function<void(SubCounterMode)> onSelect_;
    CounterPanel panel_;
};

// Start, end and length of the selection, each click-to-type.
class SelectionCountersWidget final : public QWidget {
public:
    SelectionCountersWidget(std::shared_ptr<LiveReadoutDriver> driver, QWidget* parent = nullptr);

    void setValues(const std::string& start, const std::string& end, const std::string& length,
        std::optional<CounterCommit> onStart, std::optional<CounterCommit> onEnd,
        std::optional<CounterCommit> onLength);
    void setOnTogglePlayback(const std::function<void()>& toggle);

    EditableCounterDigits* row(int index) const { return rows_[static_cast<std::size_t>(index)]; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    int rowAt(double y) const;

    std::array<EditableCounterDigits*, 3> rows_{};
    double captionWidth_ = 0;
    CounterPanel panel_;
};

} // namespace turnvale
