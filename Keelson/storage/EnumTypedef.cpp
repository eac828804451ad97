/*
 * Holds the built-in enumeration types as constant tables and decodes stored enumeration values
 * into labelled ones. On first use builtinEnumTypedefs() turns the tables into EnumTypedef
 * objects, parsing their IDs and copying their texts, and keeps the result for later calls.
 * EnumTypedef::decode() then looks a stored byte up in the elements of the definition it is given,
 * whether that is a built-in one or not. A value without a label is still returned with its
 * number, while a wrong length for a one-byte type is an error.
 */
#include "Keelson/storage/EnumTypedef.h"

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/BuiltinTypedefIDs.h"

#include <span>
#include <string_view>

namespace keelson {

namespace {

// The name is only a view, which is fine for the string literals below: they last for the whole
// run. The rows stay constant data and need no allocation until the definitions are built.
struct EnumElementRow {
    std::int64_t value;
    std::string_view name;
};

// The elements are a view of one of the arrays below, so a row takes in arrays of different
// lengths without storing a count by hand.
struct EnumTableRow {
    std::string_view typeName;
    std::string_view auid;
    std::span<const EnumElementRow> elements;
};

// RGBAComponentKind values are character codes ('R' = 82); ColorSitingType
// uses 255 for unknown; EdgeType skips 4-7.
constexpr EnumElementRow kProductReleaseTypeElements[] = {
    {0, "VersionUnknown"},
    {1, "VersionReleased"},
    {2, "VersionDebug"},
    {3, "VersionPatched"},
    {4, "VersionBeta"},
    {5, "VersionPrivateBuild"},
};
// Labels are plain text and need not be valid identifiers: byte 5 decodes to "8mmFormat".
constexpr EnumElementRow kTapeFormatTypeElements[] = {
    {0, "TapeFormatNull"},
    {1, "BetacamFormat"},
    {2, "BetacamSPFormat"},
    {3, "VHSFormat"},
    {4, "SVHSFormat"},
    {5, "8mmFormat"},
    {6, "Hi8Format"},
};
// Zero has a row of its own here, so a stored 0 gets the label "VideoSignalNull", while a stored 3
// gets no label at all.
constexpr EnumElementRow kVideoSignalTypeElements[] = {
    {0, "VideoSignalNull"},
    {1, "NTSCSignal"},
    {2, "PALSignal"},
};
// Numbers have meaning only within their type: 3 is "8mmVideoTape" here but "VHSFormat" in
// TapeFormatType.
constexpr EnumElementRow kTapeCaseTypeElements[] = {
    {0, "TapeCaseNull"},
    {1, "ThreeFourthInchVideoTape"},
    {2, "VHSVideoTape"},
    {3, "8mmVideoTape"},
    {4, "BetacamVideoTape"},
    {5, "CompactCassette"},
    {6, "DATCartridge"},
    {7, "NagraAudioTape"},
};
// The value 255 is found because decode() reads the byte as unsigned; as a signed byte, 0xFF would
// be looked up as -1. Bytes 7 to 254 have no label.
constexpr EnumElementRow kColorSitingTypeElements[] = {
    {0, "CoSiting"},
    {1, "Averaging"},
    {2, "ThreeTap"},
    {3, "Quincunx"},
    {4, "Rec601"},
    {5, "LineAlternating"},
    {6, "VerticalMidpoint"},
    {255, "UnknownSiting"},
};
constexpr EnumElementRow kEditHintTypeElements[] = {
    {0, "NoEditHint"},
    {1, "Proportional"},
    {2, "RelativeLeft"},
    {3, "RelativeRight"},
    {4, "RelativeFixed"},
};
constexpr EnumElementRow kFadeTypeElements[] = {
    {0, "FadeNone"},
    {1, "FadeLinearAmp"},
    {2, "FadeLinearPower"},
};
constexpr EnumElementRow kLayoutTypeElements[] = {
    {0, "FullFrame"},
    {1, "SeparateFields"},
    {2, "OneField"},
    {3, "MixedFields"},
    {4, "SegmentedFrame"},
};
// There is no null member: a stored 0 is the real choice "TimecodeLTC" and must not be taken for a
// missing value.
constexpr EnumElementRow kTCSourceElements[] = {
    {0, "TimecodeLTC"},
    {1, "TimecodeVITC"},
};
// As with TCSource, 0 is a real choice, so the two directions differ only by the values 0 and 1.
constexpr EnumElementRow kPulldownDirectionTypeElements[] = {
    {0, "TapeToFilmSpeed"},
    {1, "FilmToTapeSpeed"},
};
constexpr EnumElementRow kPulldownKindTypeElements[] = {
    {0, "TwoThreePD"},
    {1, "PALPD"},
    {2, "OneToOneNTSC"},
    {3, "OneToOnePAL"},
    {4, "VideoTapNTSC"},
    {5, "OneToOneHDSixty"},
    {6, "TwentyFourToSixtyPD"},
    {7, "TwoToOnePD"},
};
// A byte in the gap, such as 5, decodes to the number 5 without a label, while 8 gives
// "EtHeaderSize". Do not renumber the last row to close the gap.
constexpr EnumElementRow kEdgeTypeElements[] = {
    {0, "EtNull"},
    {1, "EtKeycode"},
    {2, "EtEdgenum4"},
    {3, "EtEdgenum5"},
    {8, "EtHeaderSize"},
};
constexpr EnumElementRow kFilmTypeElements[] = {
    {0, "FtNull"},
    {1, "Ft35MM"},
    {2, "Ft16MM"},
    {3, "Ft8MM"},
    {4, "Ft65MM"},
};
// Where a component has an LSBs form, that form uses the lower-case letter, 32 above the
// upper-case one: 82 is "CompRed" and 114 is "CompRedLSBs". The value 48 is the character '0' and
// stands apart from the value 0, which is "CompNull". The last three rows lie beyond ASCII. The
// rows are not sorted, which does no harm because the lookup goes by value and not by position.
constexpr EnumElementRow kRGBAComponentKindElements[] = {
    {48, "CompNone"},
    {65, "CompAlpha"},
    {66, "CompBlue"},
    {70, "CompFill"},
    {71, "CompGreen"},
    {80, "CompPalette"},
    {82, "CompRed"},
    {0, "CompNull"},
    {114, "CompRedLSBs"},
    {103, "CompGreenLSBs"},
    {98, "CompBlueLSBs"},
    {97, "CompAlphaLSBs"},
    {85, "CompColorDifferenceU"},
    {86, "CompColorDifferenceV"},
    {87, "CompComposite"},
    {88, "CompNonCoSitedLuma"},
    {89, "CompLuma"},
    {90, "CompDepth"},
    {117, "CompColorDifferenceULSBs"},
    {118, "CompColorDifferenceVLSBs"},
    {119, "CompCompositeLSBs"},
    {120, "CompNonCoSitedLumaLSBs"},
    {121, "CompLumaLSBs"},
    {122, "CompDepthLSBs"},
    {216, "CompColorX"},
    {217, "CompColorY"},
    {218, "CompColorZ"},
};
constexpr EnumElementRow kReferenceTypeElements[] = {
    {0, "RefLimitMinimum"},
    {1, "RefLimitMaximum"},
    {2, "RefMinimum"},
    {3, "RefMaximum"},
    {4, "RefEnumvalue"},
};
constexpr EnumElementRow kAlphaTransparencyTypeElements[] = {
    {0, "MinValueTransparent"},
    {1, "MaxValueTransparent"},
};
// Zero means that no field is specified, so the numbers of the two fields match their names: 1 is
// "FieldOne" and 2 is "FieldTwo".
constexpr EnumElementRow kFieldNumberElements[] = {
    {0, "UnspecifiedField"},
    {1, "FieldOne"},
    {2, "FieldTwo"},
};
// The values 5, 6 and 10 to 14 have no row and decode without a label. The numbers must be written
// out, as the position in the list stops matching the value after 4: the sixth row is 7, and the
// last is 15.
constexpr EnumElementRow kElectroSpatialFormulationElements[] = {
    {0, "ElectroSpatialFormulation_Default"},
    {1, "ElectroSpatialFormulation_TwoChannelMode"},
    {2, "ElectroSpatialFormulation_SingleChannelMode"},
    {3, "ElectroSpatialFormulation_PrimarySecondaryMode"},
    {4, "ElectroSpatialFormulation_StereophonicMode"},
    {7, "ElectroSpatialFormulation_SingleChannelDoubleSamplingFrequencyMode"},
    {8, "ElectroSpatialFormulation_StereoLeftChannelDoubleSamplingFrequencyMode"},
    {9, "ElectroSpatialFormulation_StereoRightChannelDoubleSamplingFrequencyMode"},
    {15, "ElectroSpatialFormulation_MultiChannelMode"},
};
// Zero is "Emphasis_Unknown", whereas no emphasis is the separate value 4. Reserved values have
// labels too, and the number in the label is not the value: 1 gives "Emphasis_Reserved0" and 5
// gives "Emphasis_Reserved3".
constexpr EnumElementRow kEmphasisTypeElements[] = {
    {0, "Emphasis_Unknown"},
    {1, "Emphasis_Reserved0"},
    {2, "Emphasis_Reserved1"},
    {3, "Emphasis_Reserved2"},
    {4, "Emphasis_None"},
    {5, "Emphasis_Reserved3"},
    {6, "Emphasis_15and50"},
    {7, "Emphasis_ITU"},
};
// The reserved labels run four behind their values, so 4 is "AuxBitsMode_Reserved0" and 7 is
// "AuxBitsMode_Reserved3"; 8 is the first byte without a label.
constexpr EnumElementRow kAuxBitsModeTypeElements[] = {
    {0, "AuxBitsMode_NotDefined"},
    {1, "AuxBitsMode_MainAudioSampleData"},
    {2, "AuxBitsMode_SingleCoordinationSignal"},
    {3, "AuxBitsMode_UserDefined"},
    {4, "AuxBitsMode_Reserved0"},
    {5, "AuxBitsMode_Reserved1"},
    {6, "AuxBitsMode_Reserved2"},
    {7, "AuxBitsMode_Reserved3"},
};
constexpr EnumElementRow kChannelStatusModeTypeElements[] = {
    {0, "ChannelStatusMode_None"},
    {1, "ChannelStatusMode_Minimum"},
    {2, "ChannelStatusMode_Standard"},
    {3, "ChannelStatusMode_Fixed"},
    {4, "ChannelStatusMode_Stream"},
    {5, "ChannelStatusMode_Essence"},
};
// The values 0 to 15 are all labelled, the reserved ones running six behind: 6 gives
// "UserDataMode_Reserved0" and 15 gives "UserDataMode_Reserved9". A missing label therefore means
// a byte of 16 or more.
constexpr EnumElementRow kUserDataModeTypeElements[] = {
    {0, "UserDataMode_NotDefined"},
    {1, "UserDataMode_192BitBlockStructure"},
    {2, "UserDataMode_AES18"},
    {3, "UserDataMode_UserDefined"},
    {4, "UserDataMode_IEC"},
    {5, "UserDataMode_Metadata"},
    {6, "UserDataMode_Reserved0"},
    {7, "UserDataMode_Reserved1"},
    {8, "UserDataMode_Reserved2"},
    {9, "UserDataMode_Reserved3"},
    {10, "UserDataMode_Reserved4"},
    {11, "UserDataMode_Reserved5"},
    {12, "UserDataMode_Reserved6"},
    {13, "UserDataMode_Reserved7"},
    {14, "UserDataMode_Reserved8"},
    {15, "UserDataMode_Reserved9"},
};
constexpr EnumElementRow kSignalStandardTypeElements[] = {
    {0, "SignalStandard_None"},
    {1, "SignalStandard_ITU601"},
    {2, "SignalStandard_ITU1358"},
    {3, "SignalStandard_SMPTE347M"},
    {4, "SignalStandard_SMPTE274M"},
    {5, "SignalStandard_SMPTE296M"},
    {6, "SignalStandard_SMPTE349M"},
    {7, "SignalStandard_SMPTE428_1"},
};
// The values follow a bit pattern that helps to check the rows: bit 0 set means right to left, bit
// 1 means bottom to top, and bit 2 means that the vertical direction is named first. So 6, binary
// 110, is "ScanningDirection_BottomToTopLeftToRight".
constexpr EnumElementRow kScanningDirectionTypeElements[] = {
    {0, "ScanningDirection_LeftToRightTopToBottom"},
    {1, "ScanningDirection_RightToLeftTopToBottom"},
    {2, "ScanningDirection_LeftToRightBottomToTop"},
    {3, "ScanningDirection_RightToLeftBottomToTop"},
    {4, "ScanningDirection_TopToBottomLeftToRight"},
    {5, "ScanningDirection_TopToBottomRightToLeft"},
    {6, "ScanningDirection_BottomToTopLeftToRight"},
    {7, "ScanningDirection_BottomToTopRightToLeft"},
};
constexpr EnumElementRow kContentScanningTypeElements[] = {
    {0, "ContentScanning_NotKnown"},
    {1, "ContentScanning_Progressive"},
    {2, "ContentScanning_Interlace"},
    {3, "ContentScanning_Mixed"},
};
constexpr EnumElementRow kTitleAlignmentTypeElements[] = {
    {0, "TitleAlignment_Left"},
    {1, "TitleAlignment_Center"},
    {2, "TitleAlignment_Right"},
};
// Not interchangeable with ContentScanningType although the first values look alike: 3 is an
// interlaced frame picture here and mixed content there.
constexpr EnumElementRow kAVCContentScanningTypeElements[] = {
    {0, "AVCContentScanning_NotKnown"},
    {1, "AVCContentScanning_ProgressiveFramePicture"},
    {2, "AVCContentScanning_InterlaceFieldPicture"},
    {3, "AVCContentScanning_InterlaceFramePicture"},
    {4, "AVCContentScanning_Interlace_FrameFieldPicture"},
};
// The numbers run as in ContentScanningType, but the labels have another prefix and say
// "Interlaced" where that type says "Interlace", so code that compares label texts must keep the
// two apart.
constexpr EnumElementRow kMPEG4VisualCodedContentTypeElements[] = {
    {0, "MPEG4VisualCodedContent_Unknown"},
    {1, "MPEG4VisualCodedContent_Progressive"},
    {2, "MPEG4VisualCodedContent_Interlaced"},
    {3, "MPEG4VisualCodedContent_Mixed"},
};

// Ties a type name and ID to its element array. The pairing is made by hand, and a row with the
// wrong array would still compile. The IDs cannot be worked out from the row position, as they
// have gaps: 0201010f is followed by 02010120, and 02010128 by 0201012a. The row order is also the
// order of the definitions that builtinEnumTypedefs() returns.
constexpr EnumTableRow kEnumTable[] = {
    {"ProductReleaseType", "02010101-0000-0000-060e-2b3401040101", kProductReleaseTypeElements},
    {"TapeFormatType", "02010102-0000-0000-060e-2b3401040101", kTapeFormatTypeElements},
    {"VideoSignalType", "02010103-0000-0000-060e-2b3401040101", kVideoSignalTypeElements},
    {"TapeCaseType", "02010104-0000-0000-060e-2b3401040101", kTapeCaseTypeElements},
    {"ColorSitingType", "02010105-0000-0000-060e-2b3401040101", kColorSitingTypeElements},
    {"EditHintType", "02010106-0000-0000-060e-2b3401040101", kEditHintTypeElements},
    {"FadeType", "02010107-0000-0000-060e-2b3401040101", kFadeTypeElements},
    {"LayoutType", "02010108-0000-0000-060e-2b3401040101", kLayoutTypeElements},
    {"TCSource", "02010109-0000-0000-060e-2b3401040101", kTCSourceElements},
    {"PulldownDirectionType", "0201010a-0000-0000-060e-2b3401040101", kPulldownDirectionTypeElements},
    {"PulldownKindType", "0201010b-0000-0000-060e-2b3401040101", kPulldownKindTypeElements},
    {"EdgeType", "0201010c-0000-0000-060e-2b3401040101", kEdgeTypeElements},
    {"FilmType", "0201010d-0000-0000-060e-2b3401040101", kFilmTypeElements},
    {"RGBAComponentKind", "0201010e-0000-0000-060e-2b3401040101", kRGBAComponentKindElements},
    {"ReferenceType", "0201010f-0000-0000-060e-2b3401040101", kReferenceTypeElements},
    {"AlphaTransparencyType", "02010120-0000-0000-060e-2b3401040101", kAlphaTransparencyTypeElements},
    {"FieldNumber", "02010121-0000-0000-060e-2b3401040101", kFieldNumberElements},
    {"ElectroSpatialFormulation", "02010122-0000-0000-060e-2b3401040101", kElectroSpatialFormulationElements},
    {"EmphasisType", "02010123-0000-0000-060e-2b3401040101", kEmphasisTypeElements},
    {"AuxBitsModeType", "02010124-0000-0000-060e-2b3401040101", kAuxBitsModeTypeElements},
    {"ChannelStatusModeType", "02010125-0000-0000-060e-2b3401040101", kChannelStatusModeTypeElements},
    {"UserDataModeType", "02010126-0000-0000-060e-2b3401040101", kUserDataModeTypeElements},
    {"SignalStandardType", "02010127-0000-0000-060e-2b3401040101", kSignalStandardTypeElements},
    {"ScanningDirectionType", "02010128-0000-0000-060e-2b3401040101", kScanningDirectionTypeElements},
    {"ContentScanningType", "0201012a-0000-0000-060e-2b3401040101", kContentScanningTypeElements},
    {"TitleAlignmentType", "0201012b-0000-0000-060e-2b3401040101", kTitleAlignmentTypeElements},
    {"AVCContentScanningType", "0201012c-0000-0000-060e-2b3401040101", kAVCContentScanningTypeElements},
    {"MPEG4VisualCodedContentType", "0201012d-0000-0000-060e-2b3401040101", kMPEG4VisualCodedContentTypeElements},
};

// Stops the build when a row is added or lost without this number being changed too. It checks the
// count only, not the contents of the rows.
static_assert(std::size(kEnumTable) == 28);

} // namespace

// Only types based on aafUInt8 are looked up. With that base the input must be exactly one byte,
// and both an empty and a longer one throw. A type with another base comes back as raw bytes
// whatever its length, without an error or a label.
AAFValue EnumTypedef::decode(const EnumTypedef& enumeration, std::span<const std::uint8_t> bytes) {
    if (enumeration.baseTypedef != BuiltinTypedefIDs::get().aafUInt8) {
        return AAFValue::raw(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    if (bytes.size() != 1) {
        // The arguments are the expected length, the actual one and the type concerned: two bytes
        // for FadeType report 1 and 2 with "Enum(FadeType)".
        throw AAFPropertyError::badLength(1, static_cast<std::int64_t>(bytes.size()),
                                          "Enum(" + enumeration.typeName + ")");
    }
    const std::int64_t value = bytes[0];
    // The label starts out absent and is filled in only when the value has an element. For
    // FadeType, byte 2 gives "FadeLinearPower", while byte 9 keeps the number 9 and no label, so
    // an unknown value is not lost.
    AAFValue::EnumValue result{enumeration.typeName, std::nullopt, value};
    if (auto it = enumeration.elements.find(value); it != enumeration.elements.end()) {
        result.label = it->second;
    }
    return result;
}

// The table is a function-local static: it is built by the first call, concurrent first calls wait
// for that one to finish, and later calls return the same object. The reference stays valid until
// static objects are destroyed at exit. Should building throw, the next call tries again.
const std::vector<EnumTypedef>& builtinEnumTypedefs() {
    static const std::vector<EnumTypedef> table = [] {
        std::vector<EnumTypedef> built;
        built.reserve(std::size(kEnumTable));
        // The built-in types share this base, the one that decode() tests for, so they all take
        // its one-byte path.
        const AUID base = BuiltinTypedefIDs::get().aafUInt8;
        for (const EnumTableRow& row : kEnumTable) {
            // The definition starts with no elements; they are filled in below, before it is moved
            // into the list.
            EnumTypedef enumeration{std::string(row.typeName), AUID::parse(row.auid), base, {}};
            for (const EnumElementRow& element : row.elements) {
                // The text is copied out of the constant row, so the finished definition owns its
                // labels.
                enumeration.elements.emplace(element.value, std::string(element.name));
            }
            built.push_back(std::move(enumeration));
        }
        return built;
    }();
    return table;
}

} // namespace keelson
