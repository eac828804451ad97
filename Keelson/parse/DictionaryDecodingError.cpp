/*
 * Builds the errors that end a dictionary decode and renders the path they carry as text. Each
 * factory picks one payload alternative, settles the message and hands both to the constructor,
 * which moves everything into the object.
 */
#include "Keelson/parse/DictionaryDecodingError.h"

#include <fmt/format.h>

#include <utility>

namespace keelson {

std::string codingPathText(const CodingPath& path) {
    std::string text;
    for (const CodingKey& key : path) {
        // An index wins over the key's stringValue and takes no dot before it: the keys tracks, 0,
        // clips give "tracks[0].clips".
        if (key.intValue) {
            text += fmt::format("[{}]", *key.intValue);
        } else {
            if (!text.empty()) text += '.';
            text += key.stringValue;
        }
    }
    return text;
}

DictionaryDecodingError::DictionaryDecodingError(Payload payload, CodingPath codingPath, std::string message)
    : payload_(std::move(payload)), codingPath_(std::move(codingPath)), message_(std::move(message)) {}

DictionaryDecodingError DictionaryDecodingError::typeMismatch(std::string targetType, const std::string& foundType,
                                                              CodingPath codingPath) {
    // Must be composed before targetType is moved into the payload below, since a moved-from
    // string no longer has dependable text.
    std::string message = "DictionaryDecoder: cannot decode " + targetType + " from " + foundType;
    return DictionaryDecodingError(TypeMismatch{std::move(targetType)}, std::move(codingPath), std::move(message));
}

DictionaryDecodingError DictionaryDecodingError::keyNotFound(std::string key, CodingPath codingPath,
                                                             std::optional<std::string> message) {
    // A caller's message replaces the default entirely, even when it is empty. The default reads
    // key here, before the next line moves it.
    std::string text = message ? std::move(*message) : "no value for key " + key;
    return DictionaryDecodingError(KeyNotFound{std::move(key)}, std::move(codingPath), std::move(text));
}

DictionaryDecodingError DictionaryDecodingError::valueNotFound(std::string targetType, CodingPath codingPath,
                                                               std::string message) {
    return DictionaryDecodingError(ValueNotFound{std::move(targetType)}, std::move(codingPath), std::move(message));
}

} // namespace keelson
