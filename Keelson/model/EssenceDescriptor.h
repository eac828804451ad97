/*
 * Models what a mob's essence is as a class tree whose accessors fetch their values by pid on each
 * call. The main split is between descriptors under FileDescriptor, which gain a length and sample
 * rate, and the tape and physical ones, which derive straight from EssenceDescriptor and have
 * neither. A class with no accessors still matters, since its kind lets a cast or kind test tell
 * it apart.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Keelson/model/AAFObject.h"
#include "Keelson/storage/AUID.h"

namespace keelson {

// A forward declaration is enough because only pointers to it appear here; code that uses a
// returned locator needs Locator.h.
class Locator;

class EssenceDescriptor : public AAFObject {
    // The second argument repeats the C++ base and the third names the class's kind, so all three
    // must change together when a class is moved in the tree.
    KEELSON_AAF_CLASS(EssenceDescriptor, AAFObject, essenceDescriptor)

    std::vector<Locator*> locators();                 // 0x2F01
};

class FileDescriptor : public EssenceDescriptor {
    KEELSON_AAF_CLASS(FileDescriptor, EssenceDescriptor, fileDescriptor)

    std::int64_t length();                            // 0x3002, samples
    std::optional<std::int64_t> writtenLength();      // 0x3002, none when absent
    std::optional<AAFRational> sampleRate();          // 0x3001
};

class DigitalImageDescriptor : public FileDescriptor {
    KEELSON_AAF_CLASS(DigitalImageDescriptor, FileDescriptor, digitalImageDescriptor)

    std::optional<AUID> compression();                // 0x3201
    // Height has the lower pid and width the higher, the reverse of the usual width-by-height
    // order, so take care not to swap them.
    std::optional<std::int64_t> storedHeight();       // 0x3202
    std::optional<std::int64_t> storedWidth();        // 0x3203
    std::optional<AAFRational> imageAspectRatio();    // 0x320E
};

class CDCIDescriptor : public DigitalImageDescriptor {
    KEELSON_AAF_CLASS(CDCIDescriptor, DigitalImageDescriptor, cdciDescriptor)
};

class RGBADescriptor : public DigitalImageDescriptor {
    KEELSON_AAF_CLASS(RGBADescriptor, DigitalImageDescriptor, rgbaDescriptor)
};

class SoundDescriptor : public FileDescriptor {
    KEELSON_AAF_CLASS(SoundDescriptor, FileDescriptor, soundDescriptor)

    std::optional<std::uint32_t> channels();          // 0x3D07
    std::optional<std::uint32_t> quantizationBits();  // 0x3D01
    std::optional<std::int64_t> blockAlign();         // 0x3D0A, a PCMDescriptor's, where a record carries it
};

class PCMDescriptor : public SoundDescriptor {
    KEELSON_AAF_CLASS(PCMDescriptor, SoundDescriptor, pcmDescriptor)
};

// Derives from FileDescriptor, not SoundDescriptor, so a cast to SoundDescriptor does not match it
// and channels() or quantizationBits() cannot be asked of it.
class WAVEDescriptor : public FileDescriptor {
    KEELSON_AAF_CLASS(WAVEDescriptor, FileDescriptor, waveDescriptor)
};

class AIFCDescriptor : public FileDescriptor {
    KEELSON_AAF_CLASS(AIFCDescriptor, FileDescriptor, aifcDescriptor)
};

class DataEssenceDescriptor : public FileDescriptor {
    KEELSON_AAF_CLASS(DataEssenceDescriptor, FileDescriptor, dataEssenceDescriptor)
};

// Being a FileDescriptor itself, it can also appear among another one's fileDescriptors(), so code
// that walks the list should expect nesting.
class MultipleDescriptor : public FileDescriptor {
    KEELSON_AAF_CLASS(MultipleDescriptor, FileDescriptor, multipleDescriptor)

    std::vector<EssenceDescriptor*> fileDescriptors(); // 0x3F01
};

class TapeDescriptor : public EssenceDescriptor {
    KEELSON_AAF_CLASS(TapeDescriptor, EssenceDescriptor, tapeDescriptor)
};

class PhysicalDescriptor : public EssenceDescriptor {
    KEELSON_AAF_CLASS(PhysicalDescriptor, EssenceDescriptor, physicalDescriptor)
};

class ImportDescriptor : public PhysicalDescriptor {
    KEELSON_AAF_CLASS(ImportDescriptor, PhysicalDescriptor, importDescriptor)
};

} // namespace keelson
