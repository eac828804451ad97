#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keelson {

// An English noun as a count of `n` takes it in a message: "sample" for 1,
// "samples" for any other count. The one place that decides, for the reader,
// the writer and the application alike.
inline std::string countedNoun(std::int64_t n, std::string_view noun)
{
    std::string out(noun);
    if (n != 1)
        out += 's';
    return out;
}

} // namespace keelson
