// The base of every object kept in a results document, and the process-wide
// registry that turns a stored four-character class id back into an object.
#pragma once

#include <cstdint>

class CObjIStream;
class CObjOStream;

// Four ASCII characters, most significant first: 'Rule' is 0x52756C65.
using PersistentClassId = std::int32_t;

constexpr PersistentClassId MakeClassId(const char (&text)[5]) {
    return static_cast<PersistentClassId>((static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
                                          (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
                                          (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
                                          static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])));
}

// Archive failures travel as bare codes (thrown as long), never as error
// objects; the document's open and save turn them into user-facing errors.
enum : long {
    kArchiveInternalError = 0xE000A,   // a body read past its end; a corrupt collection
    kArchiveWrongApplication = 0xE000B, // magic, creator or file type
    kArchiveCorrupt = 0xE000D,         // bad seek, bad table entry, unknown class, refused body
    kArchiveBadGuard = 0xE000E,        // guard word
    kArchiveTooNew = 0xE000F,          // file version or stored class version too new
};

class CPersistentObj {
public:
    // An object freed while a stream reads (a reader replacing what it read)
    // leaves that stream's list of created objects.
    virtual ~CPersistentObj();

    // Reads the body Write wrote, in the layout of the stored version
    // (CObjIStream::GetVersion(this)).
    virtual void Read(CObjIStream& stream) = 0;
    // Writes the body in the current version's layout; references go through
    // CObjOStream::WriteObject.
    virtual void Write(CObjOStream& stream) = 0;
    // Asked after the reader has created an object and read its body; false
    // fails the read with 0xE000D.
    virtual bool IsValid() { return true; }
    // 1 plus the objects this one owns and writes; a save passes the root's
    // count to CObjOStream::Open.
    virtual long CountObjects() { return 1; }
    virtual PersistentClassId GetClassId() const = 0;
    // The current body version, small and positive.
    virtual std::int16_t GetVersion() const = 0;
    // True: a version-2 reader makes an instance for every table entry of the
    // class before any body is read. False: owners read instances by passing
    // them to CObjIStream::ReadObject.
    virtual bool IsPersistent() const { return true; }
    // Lets go, without freeing them, of the objects it would free that the
    // stream created: after a failed read the stream frees each of those once.
    virtual void ReleaseCreated(const CObjIStream& stream) {}
};

// Answers a new, default-constructed instance, or null.
using PersistentFactory = CPersistentObj* (*)();

// One registry entry; owned (static) by the class's source unit, never freed.
struct PersistentClassNode {
    PersistentFactory m_factory = nullptr;
    PersistentClassId m_classId = 0;
    std::int16_t m_version = 0;
    PersistentClassNode* m_next = nullptr;
};

// Fills the node from the prototype's class id and version and puts it at the
// front of the registry. A second registration of an id is a programming
// error: it prints a message naming the id and aborts start-up.
void RegisterPersistentClass(PersistentClassNode& node, const CPersistentObj& prototype,
                             PersistentFactory factory);

// The entry of a class id; throws 0xE000D when none is registered.
const PersistentClassNode& FindPersistentClass(PersistentClassId classId);

// A new instance of the registered class: 0xE000D when the id is unknown,
// 0xE000F when storedVersion (signed 16-bit) is newer than the class. Answers
// what the factory answers, null included.
CPersistentObj* CreatePersistentObject(PersistentClassId classId, std::int16_t storedVersion);

// "'Rule' (0x52756C65)": a class id as text for messages.
void FormatClassId(PersistentClassId classId, char (&buffer)[32]);

// Registers T from a source unit's static initialiser:
//   static CPersistentClassRegistration<CRule> s_ruleClass;
// T must be default-constructible.
template <class T>
class CPersistentClassRegistration {
public:
    CPersistentClassRegistration() {
        T prototype;
        RegisterPersistentClass(m_node, prototype, &Create);
    }
    CPersistentClassRegistration(const CPersistentClassRegistration&) = delete;
    CPersistentClassRegistration& operator=(const CPersistentClassRegistration&) = delete;

private:
    static CPersistentObj* Create() { return new T(); }
    PersistentClassNode m_node;
};
