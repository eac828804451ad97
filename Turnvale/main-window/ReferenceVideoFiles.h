#pragma once

#include <QStringList>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace turnvale {

// Extensions taken as reference video when the content type says nothing
// (lower-cased, without the dot). "mxf" is among them: a dropped MXF file is
// always taken as video, never as audio media.
const std::set<std::string>& referenceVideoExtensions();

// A movie by its content type when that is known (`conformsToMovieType`),
// else by the extension list.
bool isReferenceVideoFile(const std::filesystem::path& url, const std::optional<bool>& conformsToMovieType);

// The content type of a file by the shared MIME database (name, then
// content): true for video types, none when the type is unknown.
std::optional<bool> movieContentType(const std::filesystem::path& url);

// The name filters of the Open Reference Video dialog: first every video file
// this program takes (the extensions above and every video type of the shared
// MIME database), each pattern in lower and in upper case so that a dialog
// that matches case-sensitively still offers "CLIP.MTS", then "All files (*)".
QStringList referenceVideoNameFilters();

} // namespace turnvale
