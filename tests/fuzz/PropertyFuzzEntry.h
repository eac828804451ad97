#pragma once

namespace keelson {
class CompoundFile;
}

// Decodes every "properties" stream and every reference index stream of an
// opened container, and loads its meta-dictionary. Decoder errors
// (AAFPropertyError, CFBError) are expected on damaged input and swallowed;
// anything else escapes so the fuzzer sees it.
void fuzzProperties(const keelson::CompoundFile& file);
