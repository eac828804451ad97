#pragma once

// Included into every test and bench file by the build. The folders are
// answered by one generated source file instead of compile definitions, so
// that no other object depends on where the checkout lies and the compiler
// cache serves fresh clones in any folder.
namespace turnvale_test_paths {
const char* fixturesDirectory();  // ../shared/fixtures beside the checkout
const char* sourceDirectory();    // the repository root
}  // namespace turnvale_test_paths

#define TURNVALE_FIXTURES_DIR (::turnvale_test_paths::fixturesDirectory())
#define TURNVALE_SOURCE_DIR (::turnvale_test_paths::sourceDirectory())
