/*
 * Touches the object model the way a reader of a whole document would, and throws the values away:
 * what counts is that each getter returns on damaged input. The path runs from the header and the
 * mob lists through slots to components, parameters and descriptors. A second pass over the first
 * composition repeats this with the selection and the walk flag set, since document state may
 * change what the getters do. The caller supplies an open document and its sink, whose size is
 * checked at the end.
 */
#include "tests/fuzz/ModelFuzzEntry.h"

#include <cstdlib>
#include <optional>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/EssenceDescriptor.h"
#include "Keelson/model/Locator.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Parameter.h"
#include "Keelson/storage/DiagnosticsSink.h"

namespace {

using namespace keelson;

// Storage trees can nest without end through looping sibling links; the
// walker bounds its descents the same way.
constexpr int kMaxDepth = 32;

void visitDefinition(DefinitionObject* definition) {
    if (definition != nullptr) {
        (void)definition->bareName();
    }
}

// Takes no depth because nothing below a parameter leads back to a component. Varying values are
// read point by point; any other parameter is asked directly for its two properties.
void visitParameter(Parameter* parameter) {
    if (auto* varying = aafCast<VaryingValue>(parameter)) {
        visitDefinition(varying->interpolation());
        for (ControlPoint* point : varying->pointList()) {
            (void)point->value();
            (void)point->pointProperties();
        }
    } else if (parameter != nullptr) {
        (void)parameter->auidProperty(0x4C01);
        (void)parameter->unwrappedValueProperty(0x4D01);
    }
}

void visitDescriptor(EssenceDescriptor* descriptor, int depth) {
    // Depth starts at 0, so 33 levels are visited before the descent stops. Null is accepted, and
    // callers pass on whatever the getters return.
    if (descriptor == nullptr || depth > kMaxDepth) {
        return;
    }
    for (Locator* locator : descriptor->locators()) {
        (void)locator->urlString();
    }
    // The casts are separate tests and not a chain of else branches, because one descriptor can
    // belong to several of these classes: a sound descriptor is a file descriptor as well.
    if (auto* file = aafCast<FileDescriptor>(descriptor)) {
        (void)file->length();
        (void)file->sampleRate();
    }
    if (auto* sound = aafCast<SoundDescriptor>(descriptor)) {
        (void)sound->channels();
        (void)sound->quantizationBits();
    }
    if (auto* picture = aafCast<DigitalImageDescriptor>(descriptor)) {
        (void)picture->compression();
        (void)picture->storedWidth();
        (void)picture->storedHeight();
        (void)picture->imageAspectRatio();
    }
    // A multiple descriptor may list another one, or itself in a damaged file; only the depth
    // limit ends that.
    if (auto* multiple = aafCast<MultipleDescriptor>(descriptor)) {
        for (EssenceDescriptor* sub : multiple->fileDescriptors()) {
            visitDescriptor(sub, depth + 1);
        }
    }
}

// Reads one component and descends into whatever it contains. The tests are independent, so a
// source clip is handled both as a source reference and as a clip. Each step down adds one to the
// depth, which bounds components that contain each other.
void visitComponent(Component* component, int depth) {
    if (component == nullptr || depth > kMaxDepth) {
        return;
    }
    (void)component->length();
    visitDefinition(component->dataDefinition());
    if (auto* reference = aafCast<SourceReference>(component)) {
        (void)reference->sourceMobSlotID();
        // Only the name of the referenced mob is read. Descending into its slots here would follow
        // references from mob to mob; the mob lists in visitDocument() cover those objects.
        if (Mob* mob = reference->sourceMob()) {
            (void)mob->name();
        }
    }
    if (auto* clip = aafCast<SourceClip>(component)) {
        (void)clip->startTime();
    }
    if (auto* sequence = aafCast<Sequence>(component)) {
        for (const auto& [position, child] : sequence->indexedComponents()) {
            visitComponent(child, depth + 1);
        }
    }
    if (auto* transition = aafCast<Transition>(component)) {
        // Goes back through visitComponent(), so the group gets its null check there and its
        // inputs and parameters from the branch below.
        visitComponent(transition->operationGroup(), depth + 1);
    }
    if (auto* group = aafCast<OperationGroup>(component)) {
        visitDefinition(group->operation());
        for (const auto& [position, input] : group->indexedInputSegments()) {
            visitComponent(input, depth + 1);
        }
        for (Parameter* parameter : group->parameters()) {
            visitParameter(parameter);
        }
        // The rendering is a component like the inputs and may contain further effects, so it
        // counts as a level too.
        visitComponent(group->rendering(), depth + 1);
    }
    if (auto* scope = aafCast<NestedScope>(component)) {
        for (Segment* slot : scope->slots()) {
            visitComponent(slot, depth + 1);
        }
    }
    if (auto* timecode = aafCast<Timecode>(component)) {
        (void)timecode->start();
        (void)timecode->fps();
        (void)timecode->drop();
    }
    if (auto* edge = aafCast<EdgeCode>(component)) {
        (void)edge->header();
    }
}

// The mob must not be null, as it is used without a check; the callers take it from the document's
// own lists. Looking it up again by its ID exercises the document's index as well.
void visitMob(AAFDocument& document, Mob* mob) {
    if (const auto id = mob->mobID()) {
        (void)document.mob(*id);
    }
    (void)mob->name();
    (void)mob->usageCode();
    for (TaggedValue* comment : mob->userComments()) {
        (void)comment->name();
        (void)comment->value();
    }
    for (MobSlot* slot : mob->slots()) {
        (void)slot->slotID();
        (void)slot->slotName();
        (void)slot->physicalTrackNumber();
        (void)document.isSelectedSlot(*slot);
        if (auto* timeline = aafCast<TimelineMobSlot>(slot)) {
            (void)timeline->editRate();
            (void)timeline->origin();
        }
        // Each slot starts again at depth 0, so the limit applies to one segment's tree and not to
        // the whole mob.
        visitComponent(slot->segment(), 0);
    }
    if (auto* source = aafCast<SourceMob>(mob)) {
        visitDescriptor(source->essenceDescription(), 0);
    }
}

void visitDocument(AAFDocument& document) {
    // Header data is optional in a damaged file: without a root object, header or content storage
    // the step is skipped, and the mob lists below are still visited.
    if (auto* root = aafCast<AAFRootObject>(document.object("/"))) {
        if (AAFHeader* header = root->header()) {
            (void)header->lastModified();
            (void)header->objectModelVersion();
            (void)header->operationalPattern();
            for (Identification* id : header->identificationList()) {
                (void)id->companyName();
                (void)id->productName();
                (void)id->date();
            }
            if (ContentStorage* content = header->content()) {
                (void)content->essenceData();
            }
        }
    }
    for (CompositionMob* composition : document.compositionMobs()) {
        visitMob(document, composition);
    }
    for (MasterMob* master : document.masterMobs()) {
        visitMob(document, master);
    }
    for (SourceMob* source : document.sourceMobs()) {
        visitMob(document, source);
    }
}

} // namespace

// The order matters: the plain visit comes first, before the selection changes the document, and
// the summary and size check come last, after all reads have had their chance to report.
void visitModel(AAFDocument& document, DiagnosticsSink& sink)
{
    visitDocument(document);
    // Again as the walk sees it: the first composition selected, the flag on.
    const auto compositions = document.compositionMobs();
    // front() needs a non-empty list, so a document without compositions gets only the first pass.
    if (!compositions.empty()) {
        document.setSelectedComposition(compositions.front());
        document.setSequenceWalkActive(true);
        visitMob(document, compositions.front());
        // The flag is cleared after the pass, but the composition stays selected when this
        // function returns.
        document.setSequenceWalkActive(false);
    }
    sink.emitRequiredObjectSummary(std::nullopt, false, {});
    // Checked after the summary has been emitted, hence the room for two entries above the sink's
    // usual maximum.
    if (sink.entries().size() > DiagnosticsSink::maxEntriesWithOverflow + 2) std::abort();
    // No JSON export here: the container fuzzer runs the same conversion, and
    // here it took an eighth of each run.
}
