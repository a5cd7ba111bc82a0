// Reading the references of the crawl's records: every object a document
// names is checked against the class the field holds before it is kept.
#pragma once

#include <cstdint>
#include <vector>

#include "Foundation/ObjStream.h"
#include "Foundation/PersistentObj.h"

// The referenced object as T; null stays null, another class is a corrupt
// document (0xE000D).
template <class T>
T* ReadObjectRef(CObjIStream& stream) {
    CPersistentObj* object = stream.ReadObject();
    if (!object) return nullptr;
    T* typed = dynamic_cast<T*>(object);
    if (!typed) throw static_cast<long>(kArchiveCorrupt);
    return typed;
}

// Reads a reference into an existing object (a member held by value). A null
// reference leaves the object as it is; anything but the object's own class
// is a corrupt document.
inline void ReadObjectInto(CObjIStream& stream, CPersistentObj& object) {
    const long at = stream.Tell();
    std::int32_t index = 0;
    stream.ReadInt(index);
    if (index == 0) return;
    const TocEntry* entry = stream.GetToc().GetEntry(index);
    if (entry && entry->m_classId != object.GetClassId()) throw static_cast<long>(kArchiveCorrupt);
    stream.Seek(at);
    stream.ReadObject(&object);
}

// A counted collection of references to T, appended in order; null entries
// are dropped.
template <class T>
void ReadObjectColl(CObjIStream& stream, std::vector<T*>& list) {
    std::int32_t count = 0;
    stream.ReadCollCount(count);
    list.reserve(list.size() + static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        if (T* object = ReadObjectRef<T>(stream)) list.push_back(object);
    }
}
