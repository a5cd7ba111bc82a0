// What every fuzz target shares: a private environment made once, a scratch
// file for readers that only take paths, and a guard that frees the engine's
// documented errors. Any other exception escapes and libFuzzer reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Foundation/Error.h"

class CValidator;

namespace fuzzsupport {

// Private HOME, XDG folders and TMPDIR, the XML libraries, the test host and
// the global preferences, once per process. The build's own resources are
// used.
void Initialize(const char* name);
// The host's part of Initialize: the test host, or the command-line
// program's own (FuzzTestHost.cpp, FuzzCmdHost.cpp).
void ResetFuzzHost();

// Writes the bytes to the target's scratch file `fileName` in the private
// temporary folder and answers its path as the engine's wide path.
std::wstring WriteScratch(const std::uint8_t* data, std::size_t size, const char* fileName);
// The same folder as UTF-8 text, ending in "/".
std::string ScratchFolder();

// A fresh page DOM in the owner, open at "doc".
void OpenPageDom(CValidator& owner);

template <class F>
void RunGuarded(F&& body) {
    try {
        body();
    } catch (CError* error) {
        CError::Delete(error);
    }
}

}  // namespace fuzzsupport
