// The engine's HTML5 parser: reads a page file, builds the WHATWG tree with
// the library's tree builder and hands it to an ITreeHandler in document
// order, with source positions and the parse errors the checks rely on.
#pragma once

#include <cstddef>

#include "Check/TreeHandler.h"
#include "Html/TextDecoder.h"

// How many engines use the parser library.
class InstanceTracker {
public:
    static void IncrementInstanceCount();
    static void DecrementInstanceCount();
    static long GetInstanceCount();
};

class CHtml5Parser {
public:
    CHtml5Parser(ITreeHandler* treeHandler, ITextDecoder* textDecoder)
        : m_treeHandler(treeHandler), m_textDecoder(textDecoder) {}

    // Positions are 1-based lines and columns in characters; startTagEnd gets
    // the place just past the start tag (the element's own place when the
    // tree builder implied it).
    // Reads and parses the whole file, calling back on this thread. False,
    // with one error line in the log and no callback, when the file cannot
    // be read. The flag has no effect.
    bool ParseFile(const wchar_t* path, bool flag);
    // The same for page bytes already in memory.
    void ParseBytes(const unsigned char* bytes, std::size_t length);

    // Readies the name table; again does nothing. Parsing and IsHtmlToken
    // also work without it.
    static void Init();
    static void Term();
    static bool IsInitialized();
    // An element or attribute name of HTML, exactly as written (lower case).
    static bool IsHtmlToken(const char* word);

    ITreeHandler* m_treeHandler;
    ITextDecoder* m_textDecoder;
};
