#pragma once

#include <optional>
#include <string>

#include "Keelson/model/AAFObject.h"

namespace keelson {

class Locator : public AAFObject {
    KEELSON_AAF_CLASS(Locator, AAFObject, locator)

    std::optional<std::string> urlString();           // 0x4001
    // Whether the URL is stored whole: UTF-16 text ending with its NUL, as a
    // value cut short is not. False when there is none.
    bool urlStoredWhole();
};

class NetworkLocator : public Locator {
    KEELSON_AAF_CLASS(NetworkLocator, Locator, networkLocator)
};

class TextLocator : public Locator {
    KEELSON_AAF_CLASS(TextLocator, Locator, textLocator)
};

} // namespace keelson
