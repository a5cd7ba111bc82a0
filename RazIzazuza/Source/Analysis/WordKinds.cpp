/*
 * Holds the tables that tell the text analyser what a word or a name's suffix stands for. The
 * suffix table is built once during static initialisation and is const from then on. The word
 * table starts empty, so FillWordKinds must run before a lookup can find a built-in word. It
 * writes through Assign, which overwrites, so the order of its calls matters. Nothing here locks
 * the tables, so filling has to be over before other threads read them.
 */
#include "Analysis/WordKinds.h"

#include <initializer_list>

WordSet g_stopWords;
// Look words up with find: operator[], as Assign uses it, would add an unknown word with flags 0.
WordMap<std::int32_t> g_wordKinds;

// Filled by a lambda so that the map itself can be const. Keys match whole, so ".htm" does not
// cover ".html" and both are listed.
const std::map<WideString, std::int32_t, std::less<>> g_suffixKinds = [] {
    std::map<WideString, std::int32_t, std::less<>> kinds;
    for (const wchar_t* domain : {L".com", L".gov", L".edu", L".int", L".mil", L".net", L".org", L".ai",
                                  L".au",  L".be",  L".ca",  L".de",  L".eu",  L".fi",  L".fr",  L".hk",
                                  L".ie",  L".io",  L".nz",  L".sg",  L".uk",  L".us"})
        kinds.emplace(domain, kWordDomain);
    // emplace keeps an entry that is already there, so a suffix put in both lists would stay a
    // domain.
    for (const wchar_t* extension :
         {L".txt",  L".asp",  L".aspx", L".cfm",  L".htm",  L".html", L".jsp",  L".php",  L".py",   L".xhtml",
          L".xml",  L".bmp",  L".gif",  L".ico",  L".jpg",  L".jpe",  L".jpeg", L".png",  L".svg",  L".tif",
          L".tiff", L".aac",  L".aif",  L".aiff", L".flac", L".mp3",  L".mpa",  L".m4a",  L".oga",  L".ogg",
          L".opus", L".wav",  L".wma",  L".3g2",  L".3gp",  L".avi",  L".flv",  L".h264", L".m4v",  L".mng",
          L".mov",  L".mp4",  L".mpe",  L".mpeg", L".mpg",  L".mpv",  L".ogv",  L".rm",   L".swf",  L".vob",
          L".webm", L".wmv",  L".7z",   L".arj",  L".dmg",  L".gz",   L".iso",  L".pkg",  L".rar",  L".tar",
          L".zip",  L".exe",  L".jar",  L".js",   L".csv",  L".doc",  L".docx", L".rtf",  L".ods",  L".odt",
          L".pdf",  L".ppt",  L".pptx", L".xls",  L".xlsx", L".qzrk", L".qzrkd", L".site", L".sited"})
        kinds.emplace(extension, kWordFileName);
    return kinds;
}();

namespace {

// Replaces a word's flags instead of adding to them, so a word of several kinds needs all its
// flags in one call: "change" gets 2 | 4 = 6.
void Assign(std::int32_t flags, std::initializer_list<const wchar_t*> words) {
    for (const wchar_t* word : words) g_wordKinds[word] = flags;
}

}  // namespace

void FillWordKinds() {
    // In this order: a word listed twice keeps its later flags.
    Assign(kWordLoremIpsum,
           {L"lorem",    L"ipsum",     L"dolor",        L"amet",      L"consectetur", L"adipiscing", L"elit",
            L"sed",      L"eiusmod",   L"tempor",       L"incididunt", L"labore",     L"et",         L"dolore",
            L"magnaelit", L"aliqua",   L"enim",         L"ad",        L"minim",       L"veniam",     L"quis",
            L"nostrud",  L"exercitation", L"ullamco",   L"laboris",   L"nisi",        L"aliquip",    L"commodo",
            L"consequat", L"duis",     L"aute",         L"irure",     L"reprehenderit", L"voluptate", L"velit",
            L"esse",     L"cillum",    L"fugiat",       L"nulla",     L"pariatur",    L"excepteur",  L"sint",
            L"occaecat", L"cupidatat", L"proident",     L"sunt",      L"officia",     L"deserunt",   L"mollit",
            L"anim",     L"laborum"});
    Assign(kWordTitlePlaceholder, {L"untitled", L"document", L"no", L"insert", L"default"});
    // Needs a call of its own, being the one title word here that also carries the new-window
    // flag.
    Assign(kWordTitlePlaceholder | kWordNewWindow, {L"new"});
    Assign(kWordTitlePlaceholder,
           {L"page", L"title", L"element", L"missing", L"my", L"blog", L"home", L"homepage", L"website"});
    Assign(kWordTitlePlaceholder | kWordGenericAlt | kWordGenericHeader, {L"name"});
    Assign(kWordTitlePlaceholder, {L"enter", L"the", L"of", L"your", L"has", L"html"});
    Assign(kWordAltPlaceholder, {L"alt", L"alttext"});
    Assign(kWordAltPlaceholder | kWordGenericLink, {L"text"});
    Assign(kWordAltPlaceholder, {L"alternative", L"bullet", L"graphic", L"icon", L"image", L"null", L"photo",
                                 L"picture", L"spacer", L"star"});
    Assign(kWordMediaPlaceholder, {L"audio", L"movie", L"video"});
    // The joined and hyphenated spellings are placeholders in themselves; their parts "to" and
    // "do" follow with the title flag only.
    Assign(kWordPlaceholder, {L"todo", L"to-do"});
    Assign(kWordTitlePlaceholder, {L"to", L"do"});
    Assign(kWordPlaceholder, {L"fixme", L"fix-me", L"changeme", L"change-me"});
    Assign(kWordAltPlaceholder | kWordTitlePlaceholder, {L"change"});
    Assign(kWordPlaceholder, {L"changemenow"});
    Assign(kWordTitlePlaceholder | kWordGenericLink | kWordGenericAlt, {L"now"});
    Assign(kWordTitlePlaceholder | kWordAmbiguousLink, {L"this"});
    Assign(kWordPlaceholder, {L"placeholder"});
    Assign(kWordAltPlaceholder | kWordAmbiguousLink, {L"click"});
    Assign(kWordTitlePlaceholder | kWordGenericAlt | kWordAmbiguousLink, {L"here"});
    Assign(kWordGenericAlt | kWordAmbiguousLink, {L"link", L"read", L"more"});
    Assign(kWordGenericLink, {L"buy"});
    Assign(kWordAmbiguousLink, {L"go"});
    Assign(kWordGenericLink, {L"workshop", L"epub", L"pdf", L"plain"});
    Assign(kWordGenericLink | kWordGenericAlt, {L"download", L"downloads"});
    Assign(kWordGenericControl | kWordGenericLink | kWordGenericAlt, {L"button"});
    Assign(kWordGenericAlt | kWordGenericHeader, {L"books", L"files", L"widget", L"information", L"type"});
    // The accented keys hold the single characters U+00EA and U+00F1; a spelling with a separate
    // combining accent is a different key.
    Assign(kWordNewWindow, {L"tab", L"window", L"nouvelle", L"nouvel", L"fen\u00eatre", L"onglet", L"neuem",
                            L"fenster", L"registerkarte", L"nuova", L"scheda", L"finestra", L"nueva",
                            L"pesta\u00f1a", L"ventana"});
    Assign(kWordShorthand, {L"a11y", L"i18n", L"w3", L"w3c", L"at&t"});
}
