/*
 * Answers whether a word is exactly an HTML element name or a known attribute name. Element names
 * are left to gumbo's own tag table, so they need no setup here. Attribute names come from one
 * sorted array, which Load also copies into a hash set published through an atomic pointer.
 * Lookups read that pointer once and search the array when it is null, so Load changes the speed
 * of a lookup, not its answer.
 */
#include "Html/Html5Tokens.h"

#include <gumbo.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace {

// Content attributes and event-handler content attributes, sorted.
constexpr const char* kAttributeNames[] = {
    "abbr", "accept", "accept-charset", "accesskey", "action", "allow", "allowfullscreen", "alpha", "alt", "as",
    "async", "autocapitalize", "autocomplete", "autocorrect", "autofocus", "autoplay", "blocking", "charset",
    "checked", "cite", "class", "closedby", "color", "colorspace", "cols", "colspan", "command", "commandfor",
    "content", "contenteditable", "controls", "coords", "crossorigin", "data", "datetime", "decoding", "default",
    "defer", "dir", "dirname", "disabled", "download", "draggable", "enctype", "enterkeyhint", "fetchpriority",
    "for", "form", "formaction", "formenctype", "formmethod", "formnovalidate", "formtarget", "headers",
    "headingoffset", "headingreset", "height", "hidden", "high", "href", "hreflang", "http-equiv", "id",
    "imagesizes", "imagesrcset", "inert", "inputmode", "integrity", "is", "ismap", "itemid", "itemprop",
    "itemref", "itemscope", "itemtype", "kind", "label", "lang", "list", "loading", "loop", "low", "max",
    "maxlength", "media", "method", "min", "minlength", "multiple", "muted", "name", "nomodule", "nonce",
    "novalidate", "onabort", "onafterprint", "onauxclick", "onbeforeinput", "onbeforematch", "onbeforeprint",
    "onbeforetoggle", "onbeforeunload", "onblur", "oncancel", "oncanplay", "oncanplaythrough", "onchange",
    "onclick", "onclose", "oncommand", "oncontextlost", "oncontextmenu", "oncontextrestored", "oncopy",
    "oncuechange", "oncut", "ondblclick", "ondrag", "ondragend", "ondragenter", "ondragleave", "ondragover",
    "ondragstart", "ondrop", "ondurationchange", "onemptied", "onended", "onerror", "onfocus", "onformdata",
    "onhashchange", "oninput", "oninvalid", "onkeydown", "onkeypress", "onkeyup", "onlanguagechange", "onload",
    "onloadeddata", "onloadedmetadata", "onloadstart", "onmessage", "onmessageerror", "onmousedown",
    "onmouseenter", "onmouseleave", "onmousemove", "onmouseout", "onmouseover", "onmouseup", "onoffline",
    "ononline", "onpagehide", "onpagereveal", "onpageshow", "onpageswap", "onpaste", "onpause", "onplay",
    "onplaying", "onpopstate", "onprogress", "onratechange", "onreset", "onresize", "onscroll", "onscrollend",
    "onsecuritypolicyviolation", "onseeked", "onseeking", "onselect", "onslotchange", "onstalled", "onstorage",
    "onsubmit", "onsuspend", "ontimeupdate", "ontoggle", "onunhandledrejection", "onunload", "onvolumechange",
    "onwaiting", "onwheel", "open", "optimum", "pattern", "ping", "placeholder", "playsinline", "popover",
    "popovertarget", "popovertargetaction", "poster", "preload", "readonly", "referrerpolicy", "rel", "required",
    "reversed", "rows", "rowspan", "sandbox", "scope", "selected", "shadowrootclonable",
    "shadowrootcustomelementregistry", "shadowrootdelegatesfocus", "shadowrootmode", "shadowrootserializable",
    "shape", "size", "sizes", "slot", "span", "spellcheck", "src", "srcdoc", "srclang", "srcset", "start", "step",
    "style", "switch", "tabindex", "target", "title", "translate", "type", "usemap", "value", "width", "wrap",
    "writingsuggestions",
};

using NameSet = std::unordered_set<std::string_view>;

// Load and Unload take turns on this lock. Without it two threads could both find the pointer null
// in Load, each build a set, and leak one of them. Lookups do not take it; they only read the
// atomic pointer.
std::mutex g_loadLock;
std::atomic<const NameSet*> g_attributeSet{nullptr};

// The binary search needs the array in plain byte order, as string_view compares it. A name added
// out of place could be missed here and still be found through the hash set, so the two paths
// would disagree.
bool SearchSortedList(std::string_view word) {
    return std::binary_search(std::begin(kAttributeNames), std::end(kAttributeNames), word,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

}  // namespace

namespace Html5Tokens {

void Load() {
    std::lock_guard<std::mutex> lock(g_loadLock);
    if (g_attributeSet.load()) return;
    // The set holds views of the string literals, not copies, so deleting it leaves the names
    // intact. It is filled before the store, so a lookup sees either null or a complete set.
    auto* set = new NameSet(std::begin(kAttributeNames), std::end(kAttributeNames));
    g_attributeSet.store(set);
}

void Unload() {
    std::lock_guard<std::mutex> lock(g_loadLock);
    // The pointer is cleared in the same step that fetches the old set. Without a loaded set this
    // deletes null, which does nothing, so repeated calls are harmless.
    delete g_attributeSet.exchange(nullptr);
}

bool IsLoaded() {
    return g_attributeSet.load() != nullptr;
}

bool IsKnownElementName(const char* word) {
    if (!word || !*word) return false;
    const std::size_t length = std::strlen(word);
    // For "DIV" gumbo gives the tag of div, whose normalized name "div" differs from the word, so
    // the result is false; "div" itself passes.
    const GumboTag tag = gumbo_tagn_enum(word, static_cast<unsigned int>(length));
    if (tag == GUMBO_TAG_UNKNOWN) return false;
    // gumbo's lookup ignores case; the test must not.
    return std::strcmp(gumbo_normalized_tagname(tag), word) == 0;
}

// Null and the empty word are rejected before either search, because a string_view must not be
// built from a null pointer.
bool IsKnownAttributeName(const char* word) {
    if (!word || !*word) return false;
    if (const NameSet* set = g_attributeSet.load()) return set->count(word) != 0;
    return SearchSortedList(word);
}

}  // namespace Html5Tokens
