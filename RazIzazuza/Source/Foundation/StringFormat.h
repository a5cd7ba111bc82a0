// printf-style formatting into growing strings, replace-all, case-blind search
// and a few small services beside them.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "Foundation/EngineTypes.h"

// ---- Formatting ----------------------------------------------------------------------
// Every "%hs" of the format is read as "%s" (so a literal "%%hs" prints "%s"):
// in both the narrow and the wide forms "%s" takes a narrow UTF-8 text and
// "%ls" a wide one. Formatting runs under the cached UTF-8 locale. The whole
// text comes back however long; the narrow forms answer an empty text only when
// the C library refuses the arguments (a wide argument it cannot convert). The
// wide form decodes a narrow argument that is not valid UTF-8 by dropping the
// bytes it cannot read.

std::string FormatString(const char* format, ...);
UtfString FormatUtfString(const char* format, ...);
std::wstring FormatWideString(const wchar_t* format, ...);

std::string FormatStringV(const char* format, va_list args);
UtfString FormatUtfStringV(const char* format, va_list args);
std::wstring FormatWideStringV(const wchar_t* format, va_list args);

// ---- Replace-all family --------------------------------------------------------------
// Left to right, resuming after each inserted replacement (replacements never
// overlap and are never searched again); the number made is answered. An empty
// search text changes nothing and answers 0.

unsigned ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement);
unsigned ReplaceAllWide(std::wstring& text, const wchar_t* search, const wchar_t* replacement);
unsigned ReplaceAllUtf8(std::string& text, const char* search, const char* replacement);
unsigned ReplaceAllNarrow(UtfString& text, const UtfString& search, const UtfString& replacement);
unsigned ReplaceAllNarrow(NarrowString& text, const NarrowString& search, const NarrowString& replacement);
unsigned StringReplaceAll(UtfString& text, const char* search, const char* replacement);
unsigned ReplaceChar(UtfString& text, unsigned char find, unsigned char put);

// ---- Search --------------------------------------------------------------------------

// The first place in text where search matches ignoring case, or null. An empty
// text gives null; an empty search matches at the start of a non-empty text.
// Case is folded under the cached UTF-8 locale (made current, as formatting does).
const char* FindNoCase(const char* text, const char* search);
const wchar_t* FindNoCaseW(const wchar_t* text, const wchar_t* search);

// ---- Small services ------------------------------------------------------------------

// Adds delta to each of the three low bytes, clamped to 0..255; the high byte is 0.
std::uint32_t AdjustColorBrightness(std::uint32_t colour, int delta);

// The host's text for the id (HostLoadString into 512 characters) as UTF-8.
UtfString GetResourceString(int id);

// True when at least kibibytes KiB of the calling thread's stack would remain
// below the caller's frame; guards deep recursion.
bool CheckStackSpace(int kibibytes);
