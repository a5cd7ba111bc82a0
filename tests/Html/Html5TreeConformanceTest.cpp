// The HTML5 layer against the public html5lib tree-construction data: the
// callback stream, written out in the data's "#document" form, must give the
// expected tree. Fragment cases, scripting-on cases and doctype lines are not
// compared. Where the pinned tree builder departs from the newer data the case
// is listed below with the reason; a listed case that matches fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Html5LibCases.h"
#include "Html5Recorder.h"

using testsupport::Html5Event;

namespace {

// Set during static initialisation, before it is known whether the folder exists; the test checks
// that first.
const std::filesystem::path kDataDir = testsupport::Html5LibTreeDataDir();

// File and index together are the key. The reason is only shown when a listed case turns out to
// match.
struct Departure {
    const char* file;
    int index;  // 1-based position of the case in its file
    const char* reason;
};

// The pinned tree builder follows the standard of its day; the data follows
// later changes.
const char* const kSelect = "select keeps the markup inside it (later select parsing)";
const char* const kMenuitem = "menuitem is a void element (older standard)";
const char* const kIsindex = "isindex is rewritten into a form (older standard)";
const char* const kNewBlocks = "dialog and search are not yet block elements that close a p";
const char* const kOverflow = "a numeric reference beyond 32 bits wraps instead of giving U+FFFD";
const char* const kQuirksTable = "these doctypes do not select quirks mode, so the table closes the p";
const char* const kForeignBreakOut = "</p> and </br> in foreign content stay in it (later break-out rule)";
const char* const kXmlBase = "xml:base is still put into the XML namespace";
const char* const kMarquee = "a second nobr after a fostered marquee nests inside the first";

// The index is a position, so a case inserted into or removed from a data file shifts the rows for
// the cases behind it. A row must name a case that is really compared, neither a fragment nor a
// scripting-on case, and whose tree still differs; otherwise the test fails.
const Departure kDepartures[] = {
    {"adoption02.dat", 3, kMarquee},
    {"blocks.dat", 13, kNewBlocks},
    {"blocks.dat", 14, kNewBlocks},
    {"entities01.dat", 70, kOverflow},
    {"entities01.dat", 72, kOverflow},
    {"entities01.dat", 73, kOverflow},
    {"entities01.dat", 75, kOverflow},
    {"isindex.dat", 1, kIsindex},
    {"isindex.dat", 2, kIsindex},
    {"isindex.dat", 3, kIsindex},
    {"isindex.dat", 4, kIsindex},
    {"menuitem-element.dat", 1, kMenuitem},
    {"menuitem-element.dat", 3, kMenuitem},
    {"menuitem-element.dat", 4, kMenuitem},
    {"menuitem-element.dat", 5, kMenuitem},
    {"menuitem-element.dat", 6, kMenuitem},
    {"menuitem-element.dat", 8, kMenuitem},
    {"menuitem-element.dat", 9, kMenuitem},
    {"menuitem-element.dat", 10, kMenuitem},
    {"menuitem-element.dat", 14, kMenuitem},
    {"menuitem-element.dat", 16, kMenuitem},
    {"menuitem-element.dat", 17, kMenuitem},
    {"menuitem-element.dat", 18, kMenuitem},
    {"menuitem-element.dat", 19, kMenuitem},
    {"menuitem-element.dat", 20, kMenuitem},
    {"quirks01.dat", 3, kQuirksTable},
    {"quirks01.dat", 4, kQuirksTable},
    {"search-element.dat", 1, kNewBlocks},
    {"search-element.dat", 2, kNewBlocks},
    {"tests1.dat", 30, kSelect},
    {"tests1.dat", 100, kSelect},
    {"tests10.dat", 4, kSelect},
    {"tests10.dat", 5, kSelect},
    {"tests10.dat", 17, kSelect},
    {"tests10.dat", 18, kSelect},
    {"tests18.dat", 14, kSelect},
    {"tests18.dat", 15, kSelect},
    {"tests19.dat", 8, kIsindex},
    {"tests26.dat", 17, kForeignBreakOut},
    {"tests26.dat", 18, kForeignBreakOut},
    {"tests26.dat", 19, kForeignBreakOut},
    {"tests26.dat", 20, kForeignBreakOut},
    {"tests7.dat", 34, kSelect},
    {"tests9.dat", 5, kSelect},
    {"tests9.dat", 6, kSelect},
    {"tests9.dat", 18, kSelect},
    {"tests9.dat", 19, kSelect},
    {"webkit02.dat", 23, kXmlBase},
    {"webkit02.dat", 26, kSelect},
    {"webkit02.dat", 27, kSelect},
    {"webkit02.dat", 28, kSelect},
    {"webkit02.dat", 29, kSelect},
    {"webkit02.dat", 30, kSelect},
    {"webkit02.dat", 31, kSelect},
    {"webkit02.dat", 32, kSelect},
    {"webkit02.dat", 33, kSelect},
    {"webkit02.dat", 34, kSelect},
    {"webkit02.dat", 35, kSelect},
    {"webkit02.dat", 36, kSelect},
    {"webkit02.dat", 38, kSelect},
    {"webkit02.dat", 39, kSelect},
    {"webkit02.dat", 40, kSelect},
    {"webkit02.dat", 41, kSelect},
    {"webkit02.dat", 42, kSelect},
    {"webkit02.dat", 43, kSelect},
    {"webkit02.dat", 45, kSelect},
    {"webkit02.dat", 46, kSelect},
    {"webkit02.dat", 47, kSelect},
    {"webkit02.dat", 48, kSelect},
};

// Gives the text the data puts before a name, with its trailing space, so callers simply join the
// two: an xlink attribute named href becomes "xlink href". SVG and MathML are tested before the
// attribute flag and so count for elements and attributes alike.
std::string Prefix(const std::string& ns, bool attribute) {
    if (ns == "http://www.w3.org/2000/svg") return "svg ";
    if (ns == "http://www.w3.org/1998/Math/MathML") return "math ";
    // An element in any other namespace gets no prefix, just like one with an empty namespace.
    if (!attribute || ns.empty()) return "";
    if (ns == "http://www.w3.org/1999/xlink") return "xlink ";
    if (ns == "http://www.w3.org/XML/1998/namespace") return "xml ";
    if (ns == "http://www.w3.org/2000/xmlns/") return "xmlns ";
    // An attribute namespace not known above is written out in full, so it appears in the actual
    // tree instead of passing for a plain attribute.
    return "{" + ns + "} ";
}

// The stream as the data writes a document.
std::string Serialise(const std::vector<Html5Event>& events) {
    std::string out;
    // One entry per open element, pushed at Start and popped at End. Elements with a namespace are
    // entered as an empty string, so a "template" inside SVG is not taken for the HTML one. The
    // events must be balanced, as back() and pop_back() need an entry.
    std::vector<std::string> openNames;
    int depth = 0;
    // Consecutive text events are gathered here and written as one line, because the data knows
    // one text node where the parser may deliver several pieces.
    std::string pendingText;
    int textDepth = 0;
    // Holds the attributes between Start and TagEnd, since they can be written only once they are
    // complete and sorted.
    std::vector<std::string> attributes;
    // Two spaces per level after the bar: a p at depth 2 becomes "|     <p>".
    auto line = [&](int at, const std::string& text) { out += "| " + std::string(2 * at, ' ') + text + "\n"; };
    // Nothing is written for empty text, so calling this before a non-text event is harmless when
    // no text is waiting.
    auto flushText = [&]() {
        if (!pendingText.empty()) line(textDepth, "\"" + pendingText + "\"");
        pendingText.clear();
    };
    for (const Html5Event& e : events) {
        // Errors are no nodes: text on both sides of one is one text node.
        if (e.kind != Html5Event::Text && e.kind != Html5Event::Error) flushText();
        switch (e.kind) {
            case Html5Event::Start:
                line(depth, "<" + Prefix(e.ns, false) + e.name + ">");
                openNames.push_back(e.ns.empty() ? e.name : std::string());
                // From here on attributes and children are one level below the tag line.
                ++depth;
                attributes.clear();
                break;
            case Html5Event::Attribute:
                attributes.push_back(Prefix(e.ns, true) + e.name + "=\"" + e.value + "\"");
                break;
            case Html5Event::TagEnd:
                // The data lists attributes in sorted order, whatever their order in the source.
                // The whole written form is sorted, prefix included.
                std::sort(attributes.begin(), attributes.end());
                for (const std::string& a : attributes) line(depth, a);
                attributes.clear();
                // The data puts a template's children below an extra "content" line. A template at
                // depth 2 has its attributes and "content" at 3 and its children at 4.
                if (openNames.back() == "template") {
                    line(depth, "content");
                    ++depth;
                }
                break;
            case Html5Event::End:
                // Takes back the extra level of "content" before the usual one, so depth goes from
                // 4 to 3 and then to 2. The name has to be looked at before it is popped.
                if (openNames.back() == "template") --depth;
                openNames.pop_back();
                --depth;
                break;
            case Html5Event::Text:
                // The depth is fixed by the first piece. Later pieces share it, because a start or
                // end tag in between would have flushed the text.
                if (pendingText.empty()) textDepth = depth;
                pendingText += e.value;
                break;
            case Html5Event::Comment: line(depth, "<!-- " + e.value + " -->"); break;
            case Html5Event::Error: break;
        }
    }
    // Text at the very end has no following event to flush it.
    flushText();
    return out;
}

}  // namespace

// Runs the comparison in both directions: an unlisted case must match, a listed one must not, and
// a row in the list must have been met in the data.
TEST(Html5TreeConformance, BuildsThePublicTestTreesExceptListedDepartures) {
    // Without the data a developer's run is skipped, but a run with CI set to exactly "true"
    // fails, so that the test cannot drop out there unnoticed.
    if (!std::filesystem::is_directory(kDataDir)) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "tree-construction data missing: " << kDataDir;
        GTEST_SKIP() << "tree-construction data not found at " << kDataDir;
    }
    std::map<std::pair<std::string, int>, std::string> listed;
    for (const Departure& d : kDepartures) listed[{d.file, d.index}] = d.reason;

    std::vector<std::filesystem::path> files;
    // Only the folder itself is read, not its subfolders.
    for (const auto& entry : std::filesystem::directory_iterator(kDataDir)) {
        if (entry.path().extension() == ".dat") files.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting keeps the output the same from run to run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    // HTML5_TREE_VERBOSE=1 prints each unlisted difference in the list's form.
    const bool verbose = std::getenv("HTML5_TREE_VERBOSE") != nullptr;
    int compared = 0;
    int matched = 0;
    // Listed keys that were actually compared, for the check after the loop.
    std::set<std::pair<std::string, int>> seen;
    for (const std::filesystem::path& file : files) {
        const std::string name = file.filename().string();
        for (const testsupport::Html5LibCase& c : testsupport::ReadHtml5LibCases(file)) {
            // Skipped cases are left out before anything is counted or marked as seen, so a row
            // that points at one is reported as not in the data.
            if (c.fragment || c.scriptOn) continue;
            ++compared;
            const auto key = std::make_pair(name, c.index);
            const bool isListed = listed.count(key) != 0;
            if (isListed) seen.insert(key);
            const std::string actual = Serialise(testsupport::ParseHtml5(c.data));
            if (actual == c.expected) {
                ++matched;
                // The message is evaluated only on failure, when the key is known to be listed.
                // That matters because operator[] would add an empty entry for an unlisted key,
                // and the loop over the list at the end would then report it.
                EXPECT_FALSE(isListed) << name << " case " << c.index << " is listed (" << listed[key]
                                       << ") but now matches";
                continue;
            }
            // A listed case that still differs is the expected state and passes without output.
            if (isListed) continue;
            // The reason is left empty, to be filled in when the row goes into the list. The
            // switch is on whenever the variable exists, whatever its value.
            if (verbose) std::cout << "    {\"" << name << "\", " << c.index << ", \"\"},\n";
            // A failure that does not stop the test, so one run shows all differences.
            ADD_FAILURE() << name << " case " << c.index << "\n#data\n"
                          << c.data << "\n#expected\n"
                          << c.expected << "#actual\n"
                          << actual;
        }
    }
    // Catches a misspelt file name and an index that has moved past the end or onto a skipped
    // case.
    for (const auto& [key, reason] : listed) {
        EXPECT_TRUE(seen.count(key)) << "listed case not in the data: " << key.first << " " << key.second;
    }
    std::cout << "compared " << compared << " cases, " << matched << " match, " << listed.size()
              << " listed departures\n";
    // Guards against a pass with next to nothing compared, for example if the reader found hardly
    // any cases in the files.
    EXPECT_GT(compared, 1000);
}
