/*
 * Splits a path at its slashes in one pass, keeping a leading "/" as a component of its own.
 */
#include "Turnvale/platform/PathComponents.h"

namespace turnvale {

std::vector<std::string> pathComponents(std::string_view path)
{
    std::vector<std::string> components;
    if (path.starts_with('/'))
        components.emplace_back("/");
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        // Skips the empty segments that leading, doubled or trailing slashes produce.
        if (end > start)
            components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

} // namespace turnvale
