// Records the schema kit's steps for the HTML5 validator tests, and can make
// a chosen step end on the not-allowed pattern or throw a CError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Html5SchemaStep {
    std::string kind;  // "open", "attribute", "close", "text", "end"
    std::string name;  // the kit's name; empty for text
    std::string value; // attribute value or text bytes
    std::int32_t length = 0;
    int mixed = 0;
    bool reportEmpty = true;
};

class CHtml5SchemaRecorder {
public:
    // Records from now on, nothing recorded, no fault set.
    static void Start();
    // The kit runs without an observer again.
    static void Stop();
    static bool IsRecording();
    static const std::vector<Html5SchemaStep>& Steps();
    // "open p", "attribute lang=fr", "text hello 5 0", "end p" (the kit's names as passed).
    static std::vector<std::string> Describe();
    // The step with this 0-based number ends on the not-allowed pattern (-1: none).
    static void SetNotAllowedAt(int step);
    // The step with this number throws a CError (-1: none).
    static void SetThrowAt(int step);
};
