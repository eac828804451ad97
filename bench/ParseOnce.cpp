// The whole-process subject of ParseBench: open, parse and exit, as a program
// that reads AAF files would, with nothing else linked in. Prints its peak
// resident set ("VmHWM:" from /proc/self/status) for the parent to read.
//
// Usage: ParseOnce FILE. Exits 0 once FILE is parsed, 1 when the parse fails.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "Keelson/parse/AAFNativeParser.h"
#include "Keelson/storage/HugePageMemory.h"

int main(int argc, char** argv) {
    keelson::configureProcessHeap(); // as the application does
    if (argc != 2) {
        std::fprintf(stderr, "usage: ParseOnce FILE\n");
        return 2;
    }
    try {
        // A one-shot process leaves its memory to the kernel: the result
        // stays alive to the end and nothing is freed object by object.
        const auto result = keelson::AAFNativeParser::shared().parse(argv[1]);
        if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                if (std::strncmp(line, "VmHWM:", 6) == 0) std::fputs(line, stdout);
            }
            std::fclose(status);
        }
        std::fflush(stdout);
        std::_Exit(0);
    } catch (const std::exception&) {
        return 1;
    }
}
