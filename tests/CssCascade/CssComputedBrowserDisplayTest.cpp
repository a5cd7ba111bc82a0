// The engine's computed values of small fixture pages against what two
// browsers' getComputedStyle gives for the same elements: WebKitGTK's
// offscreen view and headless chromium, both loading the pages from a
// loopback server. Every element marked data-probe is compared property by
// property (data-properties narrows the list); where the engine knowingly
// differs, the case is named below with its value and the reason, and a
// named case that stops differing fails.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CssCascadeTestSupport.h"
#include "DisplayTestSupport.h"
#include "LoopbackServer.h"
#include "ProgramRun.h"
#include "TestFolders.h"

using namespace cascadetest;
using html5test::Narrow;
using html5test::ReadFile;

namespace {

namespace fs = std::filesystem;

// A namespace-scope initializer runs before main, so the private environment is in place before a
// fixture or GTK reads it. The comma operator discards the call's result and leaves true; the
// variable exists just to trigger the call.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-computed-browser-test", {}, testsupport::Resources::Shipped), true);

// Each name serves as fixture file name, URL path, iframe src and key into Pages. Chromium's
// results are keyed by the src attribute, so the spelling has to be the same everywhere for the
// lookups in the test to succeed.
constexpr const char* kPages[] = {
    "border-shorthands.html", "border-styles.html",      "border-widths.html",     "box-sizing.html",
    "colors-alpha.html",      "colors-forms.html",       "css-wide.html",          "currentcolor.html",
    "custom-props.html",      "display-blockify.html",   "display-values.html",    "first-line.html",
    "float.html",             "font-size-keywords.html", "font-size-relative.html", "font-size-units.html",
    "font-weight.html",       "legacy-attrs.html",       "legacy-font.html",       "line-height.html",
    "margins.html",           "opacity.html",            "overflow.html",          "paddings.html",
    "position.html",          "rem-default.html",        "rem-root.html",          "root-display.html",
    "root-font.html",         "spacing.html",            "style-attribute.html",   "text-align.html",
    "text-decoration.html",   "ua-defaults.html",        "visibility.html",        "white-space.html",
};

// The same list as the pages' probe.js.
constexpr const char* kProperties[] = {
    "color", "background-color",
    "border-top-width", "border-right-width", "border-bottom-width", "border-left-width",
    "border-top-style", "border-right-style", "border-bottom-style", "border-left-style",
    "border-top-color", "border-right-color", "border-bottom-color", "border-left-color",
    "font-size", "font-weight", "line-height", "letter-spacing", "word-spacing",
    "display", "position", "float", "opacity", "visibility", "overflow-x", "overflow-y",
    "margin-top", "margin-right", "margin-bottom", "margin-left",
    "padding-top", "padding-right", "padding-bottom", "padding-left",
    "text-align", "white-space", "text-decoration-line", "box-sizing",
};

// Where the engine knowingly gives another value than the browsers.
struct Departure {
    // Page, probe and property together identify a departure. A repeated triple would fail the
    // test, because FindDeparture returns the first match and the second entry would count as
    // never met.
    const char* page;
    const char* probe;
    const char* property;
    const char* engine;  // the engine's value, as EngineText writes it
    // Shown just in failure messages; it takes no part in the comparison.
    const char* reason;
};

const char* const kSizeTable = "keywords map through the engine's own size table";
const char* const kFontTable = "legacy sizes map to the keywords of the engine's own size table";
const char* const kFirstLine = "::first-line rules are applied to the element's own style";
const char* const kWholePixels = "border widths keep fractions of a pixel; the browsers draw whole pixels";

// The engine values are compared as exact text, so they must be written as FormatNumber leaves
// them: at most four decimals and no trailing zeros. The normal line height, for example, is
// 1.1866 × 16 = 18.9856px.
const Departure kDepartures[] = {
    {"font-size-keywords.html", "xx-small", "font-size", "9.6px", kSizeTable},
    {"font-size-keywords.html", "x-small", "font-size", "12px", kSizeTable},
    {"font-size-keywords.html", "small", "font-size", "14.2222px", kSizeTable},
    {"font-size-keywords.html", "large", "font-size", "19.2px", kSizeTable},
    {"legacy-font.html", "size1", "font-size", "12px", kFontTable},
    {"legacy-font.html", "size2", "font-size", "14.2222px", kFontTable},
    {"legacy-font.html", "size4", "font-size", "19.2px", kFontTable},
    {"legacy-font.html", "minus5", "font-size", "12px", kFontTable},
    {"line-height.html", "normal", "line-height", "18.9856px",
     "normal line height computes to 1.1866 times the whole-pixel font size"},
    {"spacing.html", "ls-normal", "letter-spacing", "0px", "normal letter spacing computes to 0px"},
    {"ua-defaults.html", "body", "word-spacing", "normal",
     "an element that sets no text property shares the initial text values, where word spacing stays normal"},
    {"first-line.html", "first-line", "color", "rgb(255, 0, 0)", kFirstLine},
    {"first-line.html", "first-line", "letter-spacing", "3px", kFirstLine},
    {"first-line.html", "first-line", "border-top-color", "rgb(255, 0, 0)", kFirstLine},
    {"first-line.html", "first-line", "border-right-color", "rgb(255, 0, 0)", kFirstLine},
    {"first-line.html", "first-line", "border-bottom-color", "rgb(255, 0, 0)", kFirstLine},
    {"first-line.html", "first-line", "border-left-color", "rgb(255, 0, 0)", kFirstLine},
    {"colors-forms.html", "rgb", "background-color", "rgb(255, 127, 0)",
     "percentage channels are truncated, not rounded"},
    {"border-widths.html", "sides", "border-right-width", "2.5px", kWholePixels},
    {"border-widths.html", "sides", "border-bottom-width", "1.3333px", kWholePixels},
    {"overflow.html", "clip-scroll", "overflow-x", "hidden",
     "clip beside a scrolling axis computes to hidden, as WebKit gives; chromium keeps clip"},
    {"legacy-attrs.html", "bordered-td", "border-top-width", "0px",
     "the browser sheet gives the cells of a bordered table no border"},
    {"legacy-attrs.html", "bordered-td", "border-top-style", "none",
     "the browser sheet gives the cells of a bordered table no border"},
    {"legacy-attrs.html", "div-right", "text-align", "right",
     "align hints map to the plain keywords; the browsers answer their own -webkit- ones"},
};

using Values = std::map<std::string, std::string>;  // property -> value text
using Probes = std::map<std::string, Values>;       // probe -> its values
using Pages = std::map<std::string, Probes>;        // page -> its probes

// Trims a fixed four-decimal text: 2.5 goes through "2.5000" to "2.5", and 100 through "100.0000"
// and "100." to "100". The decimals are there before trimming, so the zeros of a whole number are
// not eaten.
std::string FormatNumber(double number) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", number);
    std::string text = buffer;
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    // A tiny negative such as -0.00001 prints as "-0.0000" and is trimmed to "-0", which would
    // differ as text from a plain zero.
    return text == "-0" ? "0" : text;
}

// The engine's computed list as CSS text: lengths and numbers to four
// decimals (the list's own text keeps one), colours as rgb() or rgba() with
// the alpha byte.
std::string EngineText(const Types::CssComponentList& list) {
    // Lists of several components, and single ones that are no px length, number or colour, fall
    // through to the list's own text at the end.
    if (list.size() == 1) {
        const Types::CssComponentValue& value = list[0];
        if (value.m_type == Types::kCssDimension && value.GetUnit() == Types::kCssUnitPx)
            return FormatNumber(value.GetNumber()) + "px";
        if (value.m_type == Types::kCssNumber)
            return FormatNumber(value.GetNumber());
        if (value.IsColor()) {
            // The colour is packed with red in the lowest byte and alpha in the highest:
            // 0xFF0000FF gives red 255, green 0, blue 0, alpha 255, written as "rgb(255, 0, 0)".
            const std::uint32_t color = value.GetColor();
            const unsigned red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
            const unsigned alpha = color >> 24;
            char buffer[64];
            // A partly transparent colour keeps its alpha as a byte over 255, such as "rgba(0, 0,
            // 0, 128/255)", so that ParseColor gets the exact byte back without a detour through a
            // decimal fraction.
            if (alpha == 255)
                std::snprintf(buffer, sizeof buffer, "rgb(%u, %u, %u)", red, green, blue);
            else
                std::snprintf(buffer, sizeof buffer, "rgba(%u, %u, %u, %u/255)", red, green, blue, alpha);
            return buffer;
        }
    }
    return Types::ValueListToText(list);
}

struct Rgba {
    int red, green, blue, alpha;
};

// rgb(r, g, b), rgba(r, g, b, fraction) or the engine's rgba(r, g, b, byte/255).
std::optional<Rgba> ParseColor(const std::string& text) {
    double red = 0, green = 0, blue = 0, alpha = 1;
    int alphaByte = -1;
    // sscanf already counts four conversions once %d has read a digit, whether or not "/255)"
    // follows. On "rgba(0, 0, 0, 0.5)" it would return 4 with an alpha of 0, so the search for
    // "/255" sends such text on to the next branch. The body is empty because alphaByte is already
    // filled.
    if (std::sscanf(text.c_str(), "rgba(%lf, %lf, %lf, %d/255)", &red, &green, &blue, &alphaByte) == 4 &&
        text.find("/255") != std::string::npos) {
    } else if (std::sscanf(text.c_str(), "rgba(%lf, %lf, %lf, %lf)", &red, &green, &blue, &alpha) == 4) {
        // A browser's fraction is turned into a byte by the engine's own conversion, so both sides
        // of a comparison are bytes.
        alphaByte = CCssEngine::FractionToByte(alpha);
    } else if (text.rfind("rgb(", 0) == 0 &&
               std::sscanf(text.c_str(), "rgb(%lf, %lf, %lf)", &red, &green, &blue) == 3) {
        alphaByte = 255;
    } else {
        return std::nullopt;
    }
    // Channels are read as doubles and rounded to the nearest integer, so a fractional channel in
    // a browser's answer still yields a byte to compare.
    return Rgba{static_cast<int>(std::lround(red)), static_cast<int>(std::lround(green)),
                static_cast<int>(std::lround(blue)), alphaByte};
}

// A number with an optional "px": its value and whether it had the unit.
std::optional<std::pair<double, bool>> ParseNumber(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // strtod leaves end at the start when it finds no number, as with "normal"; without this check
    // such a keyword would pass for 0.
    if (end == text.c_str())
        return std::nullopt;
    // What follows the number decides: "1.5" gives 1.5 without a unit, "12px" gives 12 with one,
    // and "50%" gives no value, so SameValue compares it as text.
    const std::string rest(end);
    if (rest.empty())
        return std::make_pair(number, false);
    if (rest == "px")
        return std::make_pair(number, true);
    return std::nullopt;
}

// Colours byte for byte (any two transparent colours alike), lengths within
// the tolerance, numbers within 0.001, everything else as text.
bool SameValue(const std::string& engine, const std::string& browser, double tolerance = 0.01) {
    // ParseColor knows no keywords, so the engine's "transparent" is first rewritten as the
    // functional form in which browsers report it.
    const std::optional<Rgba> a = ParseColor(engine == "transparent" ? "rgba(0, 0, 0, 0)" : engine);
    const std::optional<Rgba> b = ParseColor(browser);
    if (a && b) {
        if (a->alpha == 0 && b->alpha == 0)
            return true;
        return a->red == b->red && a->green == b->green && a->blue == b->blue && a->alpha == b->alpha;
    }
    const auto x = ParseNumber(engine);
    const auto y = ParseNumber(browser);
    // Both sides must have the unit or both lack it, so a line height of 2 does not equal 2px.
    // With the default tolerance 1.3333px matches 1.33333px, while 2.5px against 2px fails.
    if (x && y && x->second == y->second)
        return std::fabs(x->first - y->first) <= (x->second ? tolerance : 0.001);
    return engine == browser;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The JSON the page's script wrote: probe -> property -> value.
Probes ParseResults(const nlohmann::json& json) {
    // Input that is no object gives an empty map instead of an exception. This covers the null
    // stored for a frame without results as well as the discarded value the JSON parser returns
    // for malformed text; the test then fails on the first probe it looks up.
    Probes probes;
    if (!json.is_object())
        return probes;
    for (const auto& [probe, values] : json.items()) {
        if (!values.is_object())
            continue;
        for (const auto& [property, value] : values.items())
            if (value.is_string())
                probes[probe][property] = value.get<std::string>();
    }
    return probes;
}

// Decodes in a single pass and does not rescan its output, so "&amp;lt;" becomes "&lt;" and not
// "<". An ampersand that starts none of the listed entities is copied unchanged.
std::string UnescapeHtml(const std::string& text) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"}, {"&amp;", "&"}};
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        if (text[at] == '&')
            for (const auto& [entity, character] : kEntities)
                if (text.compare(at, std::strlen(entity), entity) == 0) {
                    out += character;
                    at += std::strlen(entity);
                    replaced = true;
                    break;
                }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

// All pages in frames of the window's size, so that one browser start reads
// them all; the frame page gathers each page's results when every frame has
// loaded.
std::string FramePage() {
    // The frames have the size of chromium's window and of the WebKit view, so lengths that depend
    // on the viewport resolve alike in both browsers. Absolute positioning stacks them, so none is
    // moved or narrowed by another.
    std::string page =
        "<!DOCTYPE html><html><head><title>All pages</title><style>body { margin: 0 }"
        " iframe { position: absolute; left: 0; top: 0; width: 1280px; height: 1024px; border: 0 }"
        "</style></head><body>";
    for (const char* name : kPages)
        page += std::string("<iframe src=\"") + name + "\"></iframe>";
    // The window's load event waits for the iframes, so each page has loaded before its results
    // are read. Reading contentDocument needs frames of the same origin, which is why this page
    // comes from the same server as the fixtures.
    page +=
        "<pre id=\"all\"></pre><script>window.onload = function () {"
        " var all = {}; var frames = document.querySelectorAll('iframe');"
        " for (var i = 0; i < frames.length; ++i) {"
        "  var results = frames[i].contentDocument.getElementById('results');"
        "  all[frames[i].getAttribute('src')] = results ? JSON.parse(results.textContent || 'null') : null; }"
        " document.getElementById('all').textContent = JSON.stringify(all); };</script></body></html>";
    return page;
}

// Returns the first executable match in PATH order, or nullopt when there is none. An unset PATH
// acts as an empty one, and empty entries are skipped instead of meaning the current folder.
std::optional<std::string> FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

// Decides what a missing chromium means: with CI set to exactly "true" the test fails, otherwise
// it is skipped.
bool InCi() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// Runs the main context until done() holds or the bound passes.
template <class Done>
bool IterateUntil(Done done, int seconds = 20) {
    // The steady clock keeps the bound right when the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // FALSE makes the iteration return at once when no event is pending; a blocking one could
        // sleep past the deadline without it being checked.
        g_main_context_iteration(nullptr, FALSE);
        // The 1 ms pause keeps the loop from spinning on an idle context. Asking again first
        // avoids the pause when the iteration has just met the condition.
        if (!done())
            g_usleep(1000);
    }
    return true;
}

// Gathers three sets of values for the same markup: the engine's from a check in this process,
// WebKit's from a view in this process, and chromium's from a child process. The browsers load the
// pages from m_server, while the engine reads the same fixture files from disk.
class CssComputedBrowserDisplayTest : public CCascadeFixture {
protected:
    static void SetUpTestSuite() {
        CHtml5Validator::Init();
        CCssEngine::Init();
    }
    // Taken down in the reverse order of the start, so the validator outlives the CSS engine.
    static void TearDownTestSuite() {
        CCssEngine::Term();
        CHtml5Validator::Term();
    }
    void SetUp() override {
        ZEN_REQUIRE_DISPLAY();
        // The base set-up builds the shorthand tables and registers the annotation reader; without
        // that reader the check would not write the attributes that TakeWrittenAttributes looks
        // for.
        CCascadeFixture::SetUp();
        for (const char* name : kPages)
            m_server.ServeFixture(std::string("/") + name, std::string("css/computed/") + name,
                                  "text/html; charset=utf-8");
        m_server.ServeFixture("/probe.js", "css/computed/probe.js", "text/javascript");
        m_server.Serve("/all.html", loopback::Reply::Text("text/html; charset=utf-8", FramePage()));
    }

    // The page checked with the CSS engine on; each probe's values from the
    // element observer, and from the attributes the check wrote where it
    // wrote one.
    Probes EngineValues(const std::string& name) {
        const std::string markup = ReadFile(std::string(ZEN_FIXTURES_DIR) + "/css/computed/" + name);
        EXPECT_FALSE(markup.empty()) << name;
        Probes probes;
        // The observer holds a reference to the local map, so it has to be removed before this
        // method returns. If it is called again for the same probe name, the later values replace
        // the earlier ones.
        CCssEngine::SetElementObserverForTests([&probes](const Types::CssElement& element, int) {
            UtfString probe;
            if (!element.GetAttribute(L"data-probe", probe) || !element.m_style)
                return;
            UtfString own;
            std::vector<std::string> names(std::begin(kProperties), std::end(kProperties));
            // The attribute replaces the whole default list, so it may also name a property that
            // kProperties lacks, provided the page's script reports it too.
            if (element.GetAttribute(L"data-properties", own))
                names = Words(Narrow(own));
            Style& style = *element.m_style;
            Values& values = probes[Narrow(probe)];
            for (const std::string& property : names) {
                const CssPropertySlots::Slot slot = CssPropertySlots::Find(PropertyId(property));
                // An unknown property gets a text that matches no browser value, so a misspelt or
                // unsupported name shows up as a failure instead of dropping out of the
                // comparison.
                values[property] = slot.group < 0 ? "(no such property)"
                                                  : EngineText(CssPropertySlots::Value(style, slot).m_computed);
            }
        });
        auto owner = std::make_unique<CValidator>();
        // The engine must be enabled before LoadDom, since the cascade and the observer's calls
        // happen while the page loads.
        owner->GetCssEngine()->SetEnabled(true);
        testhost::Reset();
        owner->LoadDom(Page(name, markup), kLoadDomSource);
        CCssEngine::SetElementObserverForTests(nullptr);
        // A second pass over the finished document, because the written attributes are read from
        // the DOM and not from the observer's element. Probes the observer did not record are left
        // out here.
        const CXmlNodeList marked(owner->GetDocument(), L"//*[@data-probe]");
        for (long i = 0; i < marked.GetCount(); ++i) {
            const CXmlElement element(marked.GetItem(i));
            UtfString probe;
            element.GetAttribute(L"data-probe", probe);
            const auto found = probes.find(Narrow(probe));
            if (found != probes.end())
                TakeWrittenAttributes(element, found->second);
        }
        return probes;
    }

    // Where the check wrote an attribute for a property, its value stands
    // for the engine's. Not qvx-color: it holds the colour as drawn, after
    // opacity and the background.
    static void TakeWrittenAttributes(const CXmlElement& element, Values& values) {
        // An absent attribute yields nullopt, which leaves the engine's computed value standing.
        const auto written = [&element](const wchar_t* attribute) -> std::optional<std::string> {
            UtfString value;
            if (!element.GetAttribute(attribute, value))
                return std::nullopt;
            return Narrow(value);
        };
        // Replaces values but adds none. A property left out by data-properties must stay out,
        // because the test would otherwise ask the browsers for a value their script did not
        // report.
        const auto take = [&values](const char* property, const std::string& text) {
            if (values.count(property))
                values[property] = text;
        };
        // The attribute is in points and the browsers answer in px, at 96 px to 72 points: 12
        // becomes 16px and 7.2 becomes 9.6px.
        if (const auto points = written(L"qvx-font-size"))
            take("font-size", FormatNumber(std::strtod(points->c_str(), nullptr) * 96 / 72) + "px");
        if (const auto weight = written(L"qvx-font-weight"))
            take("font-weight", FormatNumber(std::strtod(weight->c_str(), nullptr)));
        if (const auto side = written(L"qvx-float"))
            take("float", *side);
        if (const auto align = written(L"qvx-text-align"))
            take("text-align", *align);
        // The attribute holds the first keyword only.
        if (const auto line = written(L"qvx-text-decoration"))
            if (values.count("text-decoration-line") && values["text-decoration-line"].find(' ') == std::string::npos)
                take("text-decoration-line", *line);
    }

    // Each page in WebKitGTK's view of 1280 × 1024, its results read back by
    // script.
    Pages WebKitValues() {
        Pages pages;
        // Unlike gtk_init, this call reports failure instead of ending the process. The empty
        // result then stops the test at its check for WebKit results.
        if (!gtk_init_check(nullptr, nullptr)) {
            ADD_FAILURE() << "GTK could not open the display";
            return pages;
        }
        CWebKitView view(1280, 1024);
        bool ended = false;
        bool finished = false;
        view.SetLoadEndedHandler([&](bool ok) {
            ended = true;
            finished = ok;
        });
        for (const char* name : kPages) {
            // Cleared before each load; otherwise the flag left by the previous page would end the
            // wait at once and the script would run too early.
            ended = false;
            if (!view.Load(m_server.HttpUrl(std::string("/") + name), 0, 0) || !IterateUntil([&] { return ended; }) ||
                !finished) {
                ADD_FAILURE() << "WebKit did not load " << name;
                continue;
            }
            // Shared with the handler: an answer after the wait still lands somewhere.
            const auto answer = std::make_shared<std::pair<bool, std::string>>();
            view.EvaluateScript("document.getElementById('results').textContent",
                                [answer](bool ok, const std::string& result) {
                                    answer->first = true;
                                    // A failed script still ends the wait but leaves the text
                                    // empty. That parses to a discarded value, so the page is
                                    // present with no probes.
                                    if (ok)
                                        answer->second = result;
                                });
            if (!IterateUntil([&] { return answer->first; })) {
                ADD_FAILURE() << "WebKit gave no results for " << name;
                continue;
            }
            const std::string& text = answer->second;
            pages[name] = ParseResults(nlohmann::json::parse(text, nullptr, false));
        }
        return pages;
    }

    // Every page through headless chromium at once; nullopt without chromium.
    std::optional<Pages> ChromiumValues() {
        // Looked up first, so that without chromium no server request or profile folder is needed.
        const std::optional<std::string> program = FindProgram("chromium");
        if (!program)
            return std::nullopt;
        testsupport::CTempFolder profile("zen-chromium");
        // The profile and HOME both lie in the temporary folder, so a user's own settings cannot
        // influence the values. --dump-dom prints the document as serialized HTML after loading,
        // which is why the JSON in it has to be unescaped.
        const testsupport::ProgramResult run = testsupport::RunProgram(
            {*program, "--headless", "--no-sandbox", "--window-size=1280,1024", "--force-prefers-reduced-motion",
             "--user-data-dir=" + profile.File("profile"), "--dump-dom", m_server.HttpUrl("/all.html")},
            {{"HOME", profile.Path().string()}}, std::chrono::seconds(60));
        Pages pages;
        const std::string open = "<pre id=\"all\">";
        const std::size_t start = run.output.find(open);
        // A missing opening tag is carried on as npos, so one check covers both tags.
        // Serialization escapes "<" in text, so the first "</pre>" after the opening tag is the
        // real end of the JSON.
        const std::size_t end = start == std::string::npos ? start : run.output.find("</pre>", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "chromium gave no results (exit " << run.exitCode << ")";
            return pages;
        }
        const nlohmann::json all =
            nlohmann::json::parse(UnescapeHtml(run.output.substr(start + open.size(), end - start - open.size())),
                                  nullptr, false);
        if (all.is_object())
            for (const auto& [name, results] : all.items())
                pages[name] = ParseResults(results);
        return pages;
    }

    loopback::CLoopbackServer m_server;
};

// Returns a pointer into kDepartures, or null. The test uses that address to record which entries
// were met, so the result must not be a copy.
const Departure* FindDeparture(const std::string& page, const std::string& probe, const std::string& property) {
    for (const Departure& departure : kDepartures)
        if (page == departure.page && probe == departure.probe && property == departure.property)
            return &departure;
    return nullptr;
}

// Line height and spacing are compared as lengths. Where the browsers keep
// normal, or the engine keeps the initial word spacing the browsers give as
// 0px, the named normal cases above stand for the rest.
bool LeftNormal(const std::string& property, const std::string& engine, const std::string& webkit,
                const std::string& chromium) {
    // Both browsers must say normal; if just one does, the values are still compared. The test
    // asks for a named departure first, so the normal cases in the table are checked before this
    // exemption applies.
    if (property == "line-height" || property == "letter-spacing")
        return webkit == "normal" && chromium == "normal";
    return property == "word-spacing" && engine == "normal" && webkit == "0px" && chromium == "0px";
}

// WebKit answers margins and paddings in its layout unit of 1/64px.
double WebKitTolerance(const std::string& property) {
    // 1.2px is 76.8 units of 1/64px; cut to 76 it reads 1.1875px, off by 0.0125. That exceeds the
    // usual 0.01 but not 1/64 = 0.015625. Chromium's values are held to the usual tolerance.
    return property.rfind("margin-", 0) == 0 || property.rfind("padding-", 0) == 0 ? 1.0 / 64 : 0.01;
}

}  // namespace

TEST_F(CssComputedBrowserDisplayTest, EveryProbeMatchesBothBrowsersOrIsANamedDeparture) {
    // Chromium goes first because its absence ends the test, and the slower page-by-page WebKit
    // run would then be wasted.
    const std::optional<Pages> chromium = ChromiumValues();
    if (!chromium) {
        if (InCi())
            FAIL() << "chromium is not installed";
        GTEST_SKIP() << "chromium is not installed";
    }
    const Pages webkit = WebKitValues();

    std::set<const Departure*> seen;
    int compared = 0;
    int probesCompared = 0;
    for (const char* name : kPages) {
        SCOPED_TRACE(name);
        const Probes engine = EngineValues(name);
        // The ASSERT checks end the whole test and not just this page, since the map lookups below
        // would throw for a missing page, probe or property.
        ASSERT_FALSE(engine.empty()) << "the engine saw no probe";
        ASSERT_EQ(webkit.count(name), 1u) << "no WebKit results";
        ASSERT_EQ(chromium->count(name), 1u) << "no chromium results";
        const Probes& w = webkit.at(name);
        const Probes& c = chromium->at(name);
        for (const auto& [probe, values] : engine) {
            SCOPED_TRACE(probe);
            ASSERT_EQ(w.count(probe), 1u) << "WebKit has no such probe";
            ASSERT_EQ(c.count(probe), 1u) << "chromium has no such probe";
            ++probesCompared;
            for (const auto& [property, value] : values) {
                SCOPED_TRACE(property);
                ASSERT_EQ(w.at(probe).count(property), 1u);
                ASSERT_EQ(c.at(probe).count(property), 1u);
                const std::string& wv = w.at(probe).at(property);
                const std::string& cv = c.at(probe).at(property);
                // Agreement needs both browsers. A departure may therefore match one of them, as
                // the clip-scroll case does with WebKit.
                const bool agrees = SameValue(value, wv, WebKitTolerance(property)) && SameValue(value, cv);
                if (const Departure* departure = FindDeparture(name, probe, property)) {
                    seen.insert(departure);
                    // A departure is pinned from two sides: the engine must still give exactly the
                    // listed value, and that value must still differ from at least one browser.
                    EXPECT_EQ(value, departure->engine) << departure->reason;
                    EXPECT_FALSE(agrees) << "listed as a departure (" << departure->reason
                                         << ") but the engine's " << value << " agrees with both browsers";
                    continue;
                }
                if (LeftNormal(property, value, wv, cv))
                    continue;
                // Counts the plain comparisons alone; departures and the skipped normal values
                // have already left the loop body.
                ++compared;
                EXPECT_TRUE(agrees) << "engine " << value << ", WebKit " << wv << ", chromium " << cv;
            }
        }
        // The loop above starts from the engine's probes and cannot notice one the engine missed,
        // so this one goes the other way, from chromium's probes.
        for (const auto& [probe, values] : c)
            EXPECT_EQ(engine.count(probe), 1u) << "the engine never computed probe " << probe;
    }
    // An entry whose page, probe or property no longer comes up would otherwise linger unnoticed,
    // for instance after a probe is renamed.
    for (const Departure& departure : kDepartures)
        EXPECT_EQ(seen.count(&departure), 1u) << "departure never met: " << departure.page << " "
                                              << departure.probe << " " << departure.property;
    // The counts go into the test report, where a drop in coverage shows even though the test
    // passes.
    RecordProperty("probes", probesCompared);
    RecordProperty("values", compared);
    std::printf("%d probes, %d values compared, %zu departures\n", probesCompared, compared, std::size(kDepartures));
}
