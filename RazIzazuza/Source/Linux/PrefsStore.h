// The per-user preferences store of the desktop program: one XML file,
// $XDG_CONFIG_HOME/zentrope/preferences.xml (~/.config when the variable is
// unset, empty or relative), read whole when the store opens and written
// whole, through a temporary file and a rename, when it closes after a write.
//
//   <preferences format="1">
//     <integer key="PageDelay">500</integer>
//     <string key="LastWrite">Tue, 01 Jul 2025 10:00:00 GMT</string>
//     <string key="UserAgentString" encoding="base64">...</string>
//     <array key="Blocked URL List"><string>a</string></array>
//     <array key="RecentScans"><array><string>http://a/</string><integer>2</integer></array></array>
//     <dict key="Rule States"><string key="ACC">2</string></dict>
//   </preferences>
//
// Texts are UTF-8; one XML cannot carry verbatim (a control other than TAB, LF
// or CR, or bytes that are not UTF-8) is stored base64 so it reads back
// unchanged. Keys are written in byte order.
//
// There is one process-wide store: while it is closed every read answers "not
// found" and every write does nothing. No lock: callers never run two store
// operations at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Foundation/EngineTypes.h"

// PrefsStoreOpen's answers.
enum : int {
    kPrefsStoreOpened = 0,
    kPrefsStoreUnusable = 2,
};

// ---- Opening and closing ----------------------------------------------------------

// Reads the file into the store and answers 0; a missing file is an empty
// store. A file that does not parse is renamed "preferences.xml.bad" (one
// level-4 log line) and the store starts empty. Answers 2, leaving the store
// closed, when the folder cannot be made or used or the file cannot be read.
// The path is a per-site path that this platform ignores. Opening an open
// store closes it first (writing what it holds) and reads the file afresh.
int PrefsStoreOpen(const wchar_t* path);
// Writes the file when anything was written since the store opened, then
// empties and closes the store. A failed write leaves the previous file as it
// was and logs one level-4 line.
void PrefsStoreClose();
bool PrefsStoreIsOpen();

// The store's folder and file as they are derived now from the environment.
NarrowString PrefsStoreFolder();
NarrowString PrefsStoreFile();

// ---- Entries by key (UTF-8 keys) ----------------------------------------------------
// Readers answer false ("not found") when the store is closed, the key is
// missing or its entry is of a kind the reader does not accept; the output is
// then left as it was.

// An integer, or a string by its leading integer (0 when it has none).
bool PrefsStoreReadInteger(const NarrowString& key, std::int64_t& value);
// A string, or an integer as decimal text.
bool PrefsStoreReadText(const NarrowString& key, NarrowString& value);
// An array whose elements are all strings.
bool PrefsStoreReadTextArray(const NarrowString& key, std::vector<NarrowString>& values);
// An array: true, with `values` replaced by its elements that are two-element
// arrays of a string and an integer (others skipped).
bool PrefsStoreReadPairArray(const NarrowString& key,
                             std::vector<std::pair<NarrowString, std::int64_t>>& values);
// A dictionary: true, with `values` replaced by its entries in key order
// (integer values as decimal text).
bool PrefsStoreReadDict(const NarrowString& key,
                        std::vector<std::pair<NarrowString, NarrowString>>& values);

// Each writer replaces whatever the key held. A text is stored up to its first
// zero byte.
void PrefsStoreWriteInteger(const NarrowString& key, std::int64_t value);
void PrefsStoreWriteText(const NarrowString& key, const NarrowString& value);
void PrefsStoreWriteTextArray(const NarrowString& key, const std::vector<NarrowString>& values);
void PrefsStoreWritePairArray(const NarrowString& key,
                              const std::vector<std::pair<NarrowString, std::int64_t>>& values);
void PrefsStoreWriteDict(const NarrowString& key,
                         const std::vector<std::pair<NarrowString, NarrowString>>& values);
void PrefsStoreRemove(const NarrowString& key);

// ---- Typed preference values and crash reporting ---------------------------------
// PrefsStoreRead, PrefsStoreWrite, the per-class readers and writers of the
// value classes and the "CrashReporting" pair are declared with the
// preferences (Prefs/Prefs.h) and implemented over the entries above.
