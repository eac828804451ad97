#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

// A path's components the way a file URL lists them: "/" first for an
// absolute path, then every non-empty segment between slashes ("." and ".."
// kept). "/a//b/" gives "/", "a", "b". Pure.
std::vector<std::string> pathComponents(std::string_view path);

} // namespace turnvale
