// Whole results documents written and read back for the archive tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/ObjStream.h"
#include "Foundation/PersistentObj.h"

namespace testsupport {

// The type and creator every results document carries.
constexpr std::int32_t kDocFileType = MakeClassId("qzrk");
constexpr std::int32_t kDocCreator = MakeClassId("Zntr");

// Writes `root` and all it holds as a document at `path`: 0 on success, else
// the archive's code, the half-written file discarded.
long SaveDocument(const std::wstring& path, CPersistentObj* root);

// Reads the root object of the document at `path`. Every object read goes
// into `created` (the caller owns them all). On failure reports the code as a
// test failure, frees every object read and answers null.
CPersistentObj* LoadDocument(const std::wstring& path, std::vector<CPersistentObj*>& created);

}  // namespace testsupport
