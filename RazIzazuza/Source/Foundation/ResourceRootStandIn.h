// STAND-IN: the application resource folder (the preferences' m_rootDir)
// until the preferences supply the real one. ZIP packages resolve their
// "./" copies against it. Remove once the preferences provide the folder.
#pragma once

#include "Foundation/EngineTypes.h"

// Always ends with "/". Defaults to the build's resources folder.
WideString GetResourceRootDir();
// A "/" is added when missing; an empty folder restores the default.
void SetResourceRootDir(const WideString& folder);
