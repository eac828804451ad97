#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSettings;

namespace turnvale {

// The user's settings: one service over QSettings (organisation and application
// "Turnvale") that tells its observers when a value changes. Main thread.
class AppSettings final : public QObject {
    Q_OBJECT
public:
    // The application's settings; created on first use.
    static AppSettings& shared();
    // Settings kept in the given file (tests).
    explicit AppSettings(const QString& iniPath, QObject* parent = nullptr);
    ~AppSettings() override;

    bool boolValue(const QString& key, bool defaultValue) const;
    void setBool(const QString& key, bool value);
    int intValue(const QString& key, int defaultValue) const;
    QSettings& settings() { return *settings_; }

signals:
    void changed(const QString& key);

private:
    AppSettings(std::unique_ptr<QSettings> settings, QObject* parent);
    std::unique_ptr<QSettings> settings_;
};

// The stored keys this shell reads or writes.
namespace settingKeys {
inline const char* const showInspector = "TurnvaleShowInspector";
inline const char* const loopPlayback = "TurnvaleLoopPlayback";
inline const char* const waveformsFollowClipGain = "TurnvaleWaveformsFollowClipGain";
inline const char* const centerPlayhead = "TurnvaleCenterPlayheadDuringPlayback";
inline const char* const showAutomationLanes = "TurnvaleShowAutomationLanes";
inline const char* const snapToClipBoundary = "TurnvaleSnapToClipBoundary";
inline const char* const showClipGainInfo = "TurnvaleShowClipGainInfo";
inline const char* const playRenderedEffects = "TurnvalePlayRenderedEffects";
inline const char* const debugAppearance = "TurnvaleDebugAppearance";
} // namespace settingKeys

} // namespace turnvale
