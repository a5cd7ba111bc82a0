// STAND-IN for the HTML5 datatype library until the datatype wave arrives:
// CHtml5Validator::CheckDatatype and CheckAutocomplete answer valid unless a
// test sets a verdict (with its message), and every call is recorded;
// IsValidCustomElementName walks the name with ASCII name characters, accepts
// every other character above U+007F and refuses the eight reserved names,
// without messages. The real library replaces this file (and its .cpp) whole.
#pragma once

#include <string>
#include <vector>

struct Html5DatatypeCall {
    std::string checker;  // the datatype name, or "autocomplete"
    std::string value;
    int control = 0;      // autocomplete only
};

class CHtml5DatatypeRecorder {
public:
    // Valid again, nothing recorded.
    static void Reset();
    // The verdict and message every later call gives (1: valid).
    static void SetVerdict(int verdict, const char* message);
    static const std::vector<Html5DatatypeCall>& Calls();
};
