/*
 * Decides which files count as reference video, from a fixed extension list and the MIME
 * database's video/ types. movieContentType answers yes, no or unknown, in the form
 * isReferenceVideoFile accepts, and the dialog filters merge both sources.
 */
#include "Turnvale/main-window/ReferenceVideoFiles.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include <algorithm>
#include <cctype>

namespace turnvale {

const std::set<std::string>& referenceVideoExtensions()
{
    static const std::set<std::string> extensions{"mov", "mp4", "m4v", "mxf", "avi", "mkv",
                                                  "mpg", "mpeg", "m2v", "mts", "m2ts"};
    return extensions;
}

bool isReferenceVideoFile(const std::filesystem::path& url, const std::optional<bool>& conformsToMovieType)
{
    // Only a yes settles it. A known type outside video/ falls through to the extension list just
    // as an unknown one does.
    if (conformsToMovieType.value_or(false))
        return true;
    // "CLIP.MTS" gives ".MTS", then "MTS", then "mts", the form the list holds.
    std::string extension = url.extension().string();
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return referenceVideoExtensions().count(extension) > 0;
}

std::optional<bool> movieContentType(const std::filesystem::path& url)
{
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(url.string()));
    // The default type is the database's answer for a file it can't recognise, so it counts as
    // unknown, not as "no video".
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type.name().startsWith(QStringLiteral("video/"));
}

QStringList referenceVideoNameFilters()
{
    QStringList patterns;
    const auto add = [&](const QString& pattern) { patterns << pattern.toLower() << pattern.toUpper(); };
    for (const std::string& extension : referenceVideoExtensions())
        add(QStringLiteral("*.") + QString::fromStdString(extension));
    // The movie, video and audiovisual types a sound editor is handed are all
    // video/ types here (QuickTime, MPEG-4, MPEG program and transport streams,
    // WebM, ...).
    QList<QMimeType> types = QMimeDatabase().allMimeTypes();
    // Sorting keeps the pattern order independent of the order in which the database lists its
    // types.
    std::sort(types.begin(), types.end(), [](const QMimeType& a, const QMimeType& b) { return a.name() < b.name(); });
    for (const QMimeType& type : types) {
        if (!type.name().startsWith(QStringLiteral("video/")))
            continue;
        for (const QString& pattern : type.globPatterns()) add(pattern);
    }
    // The listed extensions come up again among the types' patterns, as "*.mp4" does; the first
    // occurrence stays.
    patterns.removeDuplicates();
    return {QStringLiteral("Video files (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'),
        QStringLiteral("All files (*)")};
}

} // namespace turnvale
