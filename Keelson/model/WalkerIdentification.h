#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Keelson/model/DocumentDictionary.h"

namespace keelson {

class EssenceDescriptor;
class Identification;

// The file around the composition: identifications, the header summary and
// the linked (external, not otherwise used) sources. Parse task only; nothing
// fails or records a diagnostic.

// The seven keys of one Identification.
DictValue identificationDictionary(Identification& identification);

// The descriptor, then the members of a MultipleDescriptor in stored order.
std::vector<EssenceDescriptor*> linkedDescriptorList(EssenceDescriptor& descriptor);
// "video" when any is a picture descriptor, else "audio" for a sound one, else "unknown".
std::string linkedDescriptorKind(const std::vector<EssenceDescriptor*>& descriptors);
// By the exact class of the SourceMob's own descriptor.
std::string linkedContainerName(EssenceDescriptor& descriptor);
// The six keys of the first picture descriptor of the list; none without one.
std::optional<DictValue> linkedVideoDictionary(const std::vector<EssenceDescriptor*>& descriptors);

} // namespace keelson
