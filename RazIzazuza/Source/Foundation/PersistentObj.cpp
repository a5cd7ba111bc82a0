/*
 * Keeps the registry of persistent classes as a linked list and creates objects from it by class
 * id. Registration adds a node during static initialisation; creation finds that node, checks the
 * stored version and calls its factory. Separately, each object's destruction is reported to the
 * archive code.
 */
#include "Foundation/PersistentObj.h"

#include <cstdio>

void ForgetArchiveObject(CPersistentObj* object);

// Derived parts are already gone here, so only the address is usable. Registration prototypes also
// pass through, before main starts.
CPersistentObj::~CPersistentObj() { ForgetArchiveObject(this); }
#include <cstdlib>

namespace {

// Filled by static initialisers before main and only read afterwards.
PersistentClassNode* g_persistentClasses = nullptr;

const PersistentClassNode* LookUp(PersistentClassId classId) {
    for (const PersistentClassNode* node = g_persistentClasses; node; node = node->m_next) {
        if (node->m_classId == classId) return node;
    }
    return nullptr;
}

}  // namespace

void FormatClassId(PersistentClassId classId, char (&buffer)[32]) {
    const auto id = static_cast<std::uint32_t>(classId);
    char text[5];
    for (int i = 0; i < 4; ++i) {
        // Top byte first: 0x52756C65 shifted by 24 gives 0x52, 'R', and the text becomes 'Rule'.
        // Unprintable bytes turn into '?' to keep messages readable.
        const unsigned char c = static_cast<unsigned char>(id >> (24 - 8 * i));
        text[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    text[4] = 0;
    std::snprintf(buffer, sizeof buffer, "'%s' (0x%08X)", text, static_cast<unsigned>(id));
}

void RegisterPersistentClass(PersistentClassNode& node, const CPersistentObj& prototype,
                             PersistentFactory factory) {
    const PersistentClassId classId = prototype.GetClassId();
    if (LookUp(classId)) {
        // Two classes answering one id would make documents open as the wrong
        // class; this is a build fault, so refuse to start at all.
        char name[32];
        FormatClassId(classId, name);
        std::fprintf(stderr, "Persistent class %s is registered twice.\n", name);
        std::fflush(stderr);
        std::abort();
    }
    // The node itself is linked, not copied, so it must outlive every lookup; the prototype may go
    // once its id and version are taken.
    node.m_factory = factory;
    node.m_classId = classId;
    node.m_version = prototype.GetVersion();
    node.m_next = g_persistentClasses;
    g_persistentClasses = &node;
}

const PersistentClassNode& FindPersistentClass(PersistentClassId classId) {
    const PersistentClassNode* node = LookUp(classId);
    if (!node) throw static_cast<long>(kArchiveCorrupt);
    return *node;
}

CPersistentObj* CreatePersistentObject(PersistentClassId classId, std::int16_t storedVersion) {
    const PersistentClassNode& node = FindPersistentClass(classId);
    // Equal or older versions pass, leaving the object's Read to handle the older layout.
    if (storedVersion > node.m_version) throw static_cast<long>(kArchiveTooNew);
    return node.m_factory ? node.m_factory() : nullptr;
}
