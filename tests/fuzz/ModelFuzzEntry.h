#pragma once

namespace keelson {
class AAFDocument;
class DiagnosticsSink;
} // namespace keelson

// Visits every mob, slot and segment of an opened document through the typed
// accessors, once outside and once inside a walk, then checks that `sink`,
// the document's, stayed within its bounds. Crashes, hangs and unbounded
// allocation are what the fuzzer looks for.
void visitModel(keelson::AAFDocument& document, keelson::DiagnosticsSink& sink);
