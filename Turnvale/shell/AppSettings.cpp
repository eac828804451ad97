/*
 * Reads and writes typed values in a QSettings store, either the application-wide one or an INI
 * file at a given path. Both constructors end in the one that takes ownership of the store.
 */
#include "Turnvale/shell/AppSettings.h"

#include <QSettings>

namespace turnvale {

AppSettings& AppSettings::shared()
{
    static AppSettings* instance = new AppSettings(std::make_unique<QSettings>(QStringLiteral("Turnvale"),
                                                                               QStringLiteral("Turnvale")),
                                                   nullptr);
    return *instance;
}

AppSettings::AppSettings(const QString& iniPath, QObject* parent)
    : AppSettings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat), parent)
{
}

AppSettings::AppSettings(std::unique_ptr<QSettings> settings, QObject* parent)
    : QObject(parent)
    , settings_(std::move(settings))
{
}

AppSettings::~AppSettings() = default;

bool AppSettings::boolValue(const QString& key, bool defaultValue) const
{
    const QVariant value = settings_->value(key);
    return value.isValid() ? value.toBool() : defaultValue;
}

void AppSettings::setBool(const QString& key, bool value)
{
    // Read before the write replaces it. A first write signals even when the value equals the
    // default that readers were assuming.
    const QVariant old = settings_->value(key);
    settings_->setValue(key, value);
    if (!old.isValid() || old.toBool() != value)
        emit changed(key);
}

int AppSettings::intValue(const QString& key, int defaultValue) const
{
    bool ok = false;
    const int value = settings_->value(key).toInt(&ok);
    // A missing key and text that is not a number both fail the conversion and give the default,
    // whereas boolValue falls back only when the key is missing.
    return ok ? value : defaultValue;
}

} // namespace turnvale
