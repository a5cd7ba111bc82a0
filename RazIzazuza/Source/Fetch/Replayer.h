// Recorded forms and logins, replayed during a crawl. One replay per page URL,
// each held as the text of its element in the replay file:
//
//   <replays>
//   <replay enabled='1' url='PAGE' id='N' date='YYYY-MM-DDTHH:MM:SS+00:00'>
//   <form method='POST' action='URL'>
//   <input name='NAME' encrypt='1' value='PROTECTED' />
//   </form>
//   </replay>
//   </replays>
//
// A login replay has the form method "WWW-Authenticate" and a login element
// with username and password children (name, value, encrypt as inputs).
// `encrypt` 1 or 2 names the protection scope of the value, 0 or none plain.
// All operations may run on any thread; the map has one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "Foundation/EngineTypes.h"

class CPage;
class CValidator;

class CReplayer {
public:
    CReplayer() = default;
    virtual ~CReplayer() = default;
    CReplayer(const CReplayer&) = delete;
    CReplayer& operator=(const CReplayer&) = delete;

    // Loads the preferences' replay file when it exists.
    void Init();
    // Saves to the replay file when modified; a failed save is reported to the user.
    void Term();
    // Replaces the map with the file's replays. A file that does not parse is
    // logged; the entries read before the error stay.
    void Load(const WideString& path);
    // Writes the map through a temporary file in the same folder (mode 0600)
    // renamed into place. Mode 2 re-protects scope-1 inputs with scope 2. A
    // failure keeps the old file and answers false.
    bool Save(const WideString& path, int mode);
    // Records the submission as the page's replay (replacing any earlier one),
    // every field protected with scope 1. Throws CWriteError from the
    // protection; nothing is recorded then.
    void RecordPost(const WideString& pageUrl, const WideString& actionUrl, const NarrowString& body);
    void RecordGet(const WideString& pageUrl, const WideString& requestUrl);
    bool IsEnabled(const WideString& pageUrl);
    void SetEnabled(const WideString& pageUrl, bool enabled);
    void Delete(const WideString& pageUrl);

    // After a page was collected: submits the form recorded for it, when the
    // replay is enabled, and checks the result as a page of the crawl.
    static void Replay(CPage* page, CValidator* validator);
    // At the start of a crawl: the first enabled login replay's login goes to
    // the browser control for that replay's origin (none clears it).
    static void ApplyLogin();

    bool IsRecording() const { return m_recording; }
    void SetRecording(bool on) { m_recording = on; }
    bool IsModified();
    std::int64_t GetNextId();
    // The entry's element text, if the URL has one.
    std::optional<UtfString> GetEntryText(const UtfString& pageUrl);

private:
    struct Entry {
        UtfString text;
        int login = 0;
    };
    void Record(const WideString& pageUrl, const UtfString& action, const char* method, const NarrowString& fields);
    void ReplayPage(CPage* page, CValidator* validator);
    void ApplyFirstLogin();

    std::mutex m_lock;
    std::map<UtfString, Entry> m_replays;
    std::int64_t m_nextId = 0;
    std::atomic<bool> m_recording{false};
    bool m_modified = false;
};

extern CReplayer g_theReplayer;
