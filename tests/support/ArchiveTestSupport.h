// Whole results documents written and read back for the archive tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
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

// Any record under a class id and version of the test's choosing.
class CRecordWriter : public CPersistentObj {
public:
    CRecordWriter(PersistentClassId id, std::int16_t version, std::function<void(CObjOStream&)> body)
        : m_id(id), m_version(version), m_body(std::move(body)) {}
    void Read(CObjIStream&) override {}
    void Write(CObjOStream& stream) override { m_body(stream); }
    PersistentClassId GetClassId() const override { return m_id; }
    std::int16_t GetVersion() const override { return m_version; }

private:
    PersistentClassId m_id;
    std::int16_t m_version;
    std::function<void(CObjOStream&)> m_body;
};

}  // namespace testsupport
