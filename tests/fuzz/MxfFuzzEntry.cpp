/*
 * Copies the input into a buffer, opens it as an in-memory MXF file, and reads the packages and
 * then the metadata summary from that one object; MXFError and MXFMetadataError are the exceptions
 * it swallows.
 */
#include "tests/fuzz/MxfFuzzEntry.h"

#include "Keelson/mxf/MXFError.h"
#include "Keelson/mxf/MXFFile.h"
#include "Keelson/mxf/MXFMetadata.h"
#include "Keelson/mxf/MXFMetadataError.h"
#include "Keelson/storage/MappedFile.h"

#include <vector>

void fuzzMxf(const std::uint8_t* data, std::size_t size) {
    using namespace keelson;
    std::vector<std::uint8_t> bytes(data, data + size);
    try {
        const MXFFile file(MappedFile::fromBytes(std::move(bytes)));
        (void)file.operationalPatternName();
        (void)file.packages();
        const MXFMetadata summary = MXFMetadata::read(file);
        (void)summary.sourceDescriptors();
    } catch (const MXFError&) {
    } catch (const MXFMetadataError&) {
    }
}
