// A site's own temporary folder: made fresh (mkdtemp, mode 0700) inside the
// configured temporary folder, handed to the preferences with its "res/"
// folder, and removed with everything in it when the site ends, without
// following links. The folder records the process that made it, so that a
// later run removes it when that process died before its clean-up. Nothing
// else in the configured folder is touched; the configured folder itself goes
// too when this object made it and it is empty.
#pragma once

#include <string>

#include "Foundation/EngineTypes.h"

class CSiteTempFolder {
public:
    CSiteTempFolder() = default;
    ~CSiteTempFolder();
    CSiteTempFolder(const CSiteTempFolder&) = delete;
    CSiteTempFolder& operator=(const CSiteTempFolder&) = delete;

    // Creates `parent` when missing, removes the private folders of runs
    // that are gone, then makes its own; false (errno set) when `parent` or
    // the folder cannot be made.
    bool Create(const WideString& parent);

private:
    WideString m_path;
    std::string m_madeParent;
    WideString m_previousTemp;
    WideString m_previousResources;
};
