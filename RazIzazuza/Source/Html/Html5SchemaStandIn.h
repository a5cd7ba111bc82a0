// STAND-IN for the HTML5 schema validator and its process-wide tables until
// the schema wave arrives: the five schema steps, LoadSchema, Init and Term
// (journalled), and the rel and sandbox token tables. The real schema
// validator replaces this file (and its .cpp) whole.
//
// Production mode accepts everything: LoadSchema gives start pattern 1 and no
// step records or changes anything but the previous pattern. Test mode
// (CHtml5SchemaRecorder::Start) records every step and can make the current
// pattern not-allowed or throw a CError at a chosen step, and can make
// LoadSchema give another pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The pattern that matches nothing.
inline constexpr std::int32_t kRnvNotAllowed = 0;

// The steps; each updates (current, previous) first.
void rnv_start_tag_open(std::int32_t* current, std::int32_t* previous, const char* name);
void rnv_attribute(std::int32_t* current, std::int32_t* previous, const char* name, const char* value);
void rnv_start_tag_close(std::int32_t* current, std::int32_t* previous, const char* name);
void rnv_text(std::int32_t* current, std::int32_t* previous, const char* text, std::int32_t length, int mixed);
void rnv_end_tag(std::int32_t* current, std::int32_t* previous, const char* name);

// The built-in token tables that the known-token test reads.
namespace Html5TokenTables {
bool IsARelToken(const char* word);
bool IsLinkRelToken(const char* word);
bool IsSandboxToken(const char* word);
bool IsAutocompleteToken(const char* word);
}  // namespace Html5TokenTables

struct Html5SchemaStep {
    std::string kind;  // "open", "attribute", "close", "text", "end"
    std::string name;  // RNV name; empty for text
    std::string value; // attribute value or text bytes
    std::int32_t length = 0;
    int mixed = 0;
    bool reportEmpty = true;
};

class CHtml5SchemaRecorder {
public:
    // Test mode with nothing recorded, no fault set and LoadSchema giving 1.
    static void Start();
    // Production mode again.
    static void Stop();
    static bool IsRecording();
    static const std::vector<Html5SchemaStep>& Steps();
    // "open p", "attribute lang=fr", "text hello 5 0", "end p" (RNV names as passed).
    static std::vector<std::string> Describe();
    // The step with this 0-based number makes the current pattern not-allowed
    // (-1: none).
    static void SetNotAllowedAt(int step);
    // The step with this number throws a CError (-1: none).
    static void SetThrowAt(int step);
    static void SetLoadResult(std::int32_t pattern);
    static int GetLoadCount();
    static int GetReleaseCount();
};
