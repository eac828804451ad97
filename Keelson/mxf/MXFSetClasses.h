/*
 * Gives the kinds of structural-metadata set their own types, so that a readLocalTag call made
 * through MXFObject reaches the tag table that fits the set. No class here adds a field, so
 * decoded values can only be kept in the members inherited from MXFObject, and code that reads
 * them can treat the sets alike. The one-line classes differ from their base just in type and in
 * the name className() returns.
 */
#pragma once

#include "Keelson/mxf/MXFObject.h"

#include <cstdint>
#include <span>
#include <string_view>

// The structural-metadata set classes. Each class with a tag table of its own
// overrides readLocalTag; the others take their nearest base's.
namespace keelson {

// The argument is turned into text as written, so it must be spelled exactly like the class. A
// class that left the macro out would still compile and report its base's name.
#define KEELSON_MXF_CLASS_NAME(Name) \
    std::string_view className() const override { return #Name; }

class MXFPreface : public MXFObject {
public:
    // Virtual dispatch does not run the base version as well, so an override has to deal with tag
    // 0x3C0A itself, for example through readInstanceID, or instanceID stays empty.
    void readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) override;
    KEELSON_MXF_CLASS_NAME(MXFPreface)
};

class MXFContentStorage : public MXFObject {
public:
    void readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) override;
    KEELSON_MXF_CLASS_NAME(MXFContentStorage)
};

// Can be instantiated itself; a dynamic_cast to it also matches both package kinds below.
class MXFPackage : public MXFObject {
public:
    void readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) override;
    KEELSON_MXF_CLASS_NAME(MXFPackage)
};
class MXFMaterialPackage : public MXFPackage { public: KEELSON_MXF_CLASS_NAME(MXFMaterialPackage) };
class MXFSourcePackage : public MXFPackage { public: KEELSON_MXF_CLASS_NAME(MXFSourcePackage) };

class MXFTrack : public MXFObject {
public:
    void readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) override;
    KEELSON_MXF_CLASS_NAME(MXFTrack)
};
class MXFStaticTrack : public MXFTrack { public: KEELSON_MXF_CLASS_NAME(MXFStaticTrack) };
class MXFEventTrack : public MXFTrack { public: KEELSON_MXF_CLASS_NAME(MXFEventTrack) };

// One table serves the seven kinds below, so a tag that only one of them uses still has to be
// handled here.
class MXFComponent : public MXFObject {
public:
    void readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) override;
    KEELSON_MXF_CLASS_NAME(MXFComponent)
};
class MXFSequence : public MXFComponent { public: KEELSON_MXF_CLASS_NAME(MXFSequence) };
class MXFSourceClip : public MXFComponent { public: KEELSON_MXF_CLASS_NAME(MXFSourceClip) };
class MXFTimecode : public MXFComponent { public: KEELSON_MXF_CLASS_NAME(MXFTimecode) };
class MXFPulldown : public MXFComponent { public: KEELSON_MXF_CLASS_NAME(MXFPulldown) };
class MXFFiller : public MXFComponent { public: KEELSON_MXF_CLASS_NAME(MXFFiller) };
class MXFScopeReference : public MXFComponent { public: KEELSON_MXF_CLASS_NAME(MXFScopeReference) };
class MXFEssenceGroup : public MXFComponent { public: KEELSON_MXF_CLASS_NAME(MXFEssenceGroup) };

class MXFDescriptor : public MXFObject {
public:
    void readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) override;
    KEELSON_MXF_CLASS_NAME(MXFDescriptor)
};
class MXFMultipleDescriptor : public MXFDescriptor { public: KEELSON_MXF_CLASS_NAME(MXFMultipleDescriptor) };
class MXFCDCIDescriptor : public MXFDescriptor { public: KEELSON_MXF_CLASS_NAME(MXFCDCIDescriptor) };
class MXFRGBADescriptor : public MXFDescriptor { public: KEELSON_MXF_CLASS_NAME(MXFRGBADescriptor) };
class MXFANCDataDescriptor : public MXFDescriptor { public: KEELSON_MXF_CLASS_NAME(MXFANCDataDescriptor) };
class MXFPCMDescriptor : public MXFDescriptor { public: KEELSON_MXF_CLASS_NAME(MXFPCMDescriptor) };
class MXFImportDescriptor : public MXFDescriptor { public: KEELSON_MXF_CLASS_NAME(MXFImportDescriptor) };
class MXFTapeDescriptor : public MXFDescriptor { public: KEELSON_MXF_CLASS_NAME(MXFTapeDescriptor) };
// Two levels deep: neither this class nor MXFCDCIDescriptor overrides readLocalTag, so the call
// ends in MXFDescriptor's. A cast to MXFCDCIDescriptor matches this class too.
class MXFMPEG2VideoDescriptor : public MXFCDCIDescriptor { public: KEELSON_MXF_CLASS_NAME(MXFMPEG2VideoDescriptor) };
class MXFAES3AudioDescriptor : public MXFPCMDescriptor { public: KEELSON_MXF_CLASS_NAME(MXFAES3AudioDescriptor) };
// A sibling of MXFAES3AudioDescriptor, so a cast from one to the other fails; test for
// MXFPCMDescriptor to accept both.
class MXFSoundDescriptor : public MXFPCMDescriptor { public: KEELSON_MXF_CLASS_NAME(MXFSoundDescriptor) };

class MXFLocator : public MXFObject {
public:
    void readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) override;
    KEELSON_MXF_CLASS_NAME(MXFLocator)
};
class MXFNetworkLocator : public MXFLocator { public: KEELSON_MXF_CLASS_NAME(MXFNetworkLocator) };

class MXFEssenceData : public MXFObject {
public:
    void readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) override;
    KEELSON_MXF_CLASS_NAME(MXFEssenceData)
};

class MXFTaggedValue : public MXFObject {
public:
    void readLocalTag(std::uint16_t tag, std::span<const std::uint8_t> value) override;
    KEELSON_MXF_CLASS_NAME(MXFTaggedValue)
};

#undef KEELSON_MXF_CLASS_NAME

} // namespace keelson
