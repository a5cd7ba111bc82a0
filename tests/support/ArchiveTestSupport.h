// Whole results documents written and read back for the archive tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/ObjStream.h"
#include "Foundation/PersistentObj.h"

namespace testsupport {

// The type and creator every results document carries.
constexpr std::int32_t kFileType = MakeClassId("qzrk");
constexpr std::int32_t kCreator = MakeClassId("Zntr");

// Writes `root` and all it holds as a document at `path`: 0 on success, else
// the archive's code, the half-written file discarded.
long SaveDocument(const std::wstring& path, CPersistentObj* root);

// Reads the root object of the document at `path` into `root`, every object
// read into `created` (the caller owns them all). On failure reports the code
// as a test failure, frees every object read and answers false.
bool LoadDocument(const std::wstring& path, CPersistentObj*& root, std::vector<CPersistentObj*>& created);

}  // namespace testsupport
