/*
 * Guards the configuration at two points: from its path before parsing, and from its tree
 * afterwards. CheckConfigurationSize prints an error and throws, while ReportUnknownElements walks
 * the tree, gathers strays in an UnknownCount and ends in a single warning without changing the
 * document. Both print through HostReportMessage.
 */
#include "ConfigBounds.h"

#include <libxml/tree.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/NativePath.h"
#include "Linux/XmlDoc.h"

namespace {

constexpr const char* kConfigBoundsSource = "cmd/ConfigBounds";

// The roots a configuration may have, and what a site element may hold.
constexpr const char* kSiteElements[] = {"Site", "Tessaline.ZentropeNet.Server.ProcessWorker"};
// Matched exactly, case included. A setting newly read from a site has to be added here too, or
// its element is reported as unknown and ignored.
constexpr const char* kSiteSettings[] = {
    "ProcessURL",  "Credential",  "RetryCount",      "PageLimit",     "SettingsFile",  "ReplayFile",
    "ReportOutputPath", "StatsOutputFile", "Scope", "UseRobotsTxt", "LogLevel",     "SaveSiteFile",
    "ExpectedResults",  "UploadDirectory", "TempDirectory"};

bool IsOneOf(const xmlChar* name, const char* const* names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(reinterpret_cast<const char*>(name), names[i]) == 0) return true;
    return false;
}

bool IsSite(const xmlNode* node) { return IsOneOf(node->name, kSiteElements, std::size(kSiteElements)); }

// The node is borrowed from the document, which must outlive the count.
struct UnknownCount {
    std::size_t count = 0;
    const xmlNode* first = nullptr;

    void Add(const xmlNode* node) {
        if (!first) first = node;
        ++count;
    }
};

// Looks at direct children, and one level further for ExpectedResults, where an element other than
// class counts. PageLimit, Foo and an ExpectedResults holding bar give a count of 2, with Foo
// first.
void CountSiteChildren(const xmlNode* site, UnknownCount& unknown) {
    for (const xmlNode* child = site->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (IsOneOf(child->name, kSiteSettings, std::size(kSiteSettings))) {
            if (std::strcmp(reinterpret_cast<const char*>(child->name), "ExpectedResults") != 0) continue;
            for (const xmlNode* entry = child->children; entry; entry = entry->next)
                if (entry->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(entry->name), "class") != 0)
                    unknown.Add(entry);
            continue;
        }
        unknown.Add(child);
    }
}

}  // namespace

void CheckConfigurationSize(const WideString& path) {
    struct stat info {};
    // A failed stat, a folder or a pipe passes here without a message.
    if (::stat(ToNativePath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // The limit itself is still accepted: 16777216 bytes pass and 16777217 do not.
    if (static_cast<std::uintmax_t>(info.st_size) <= kConfigurationSizeLimit) return;
    const WideString line = L"The configuration " + path + L" is " + std::to_wstring(info.st_size) +
                            L" bytes, over the limit of " + std::to_wstring(kConfigurationSizeLimit) + L" bytes";
    HostReportMessage(line.c_str(), kHostMessageError);
    // The reason is already printed, so the exception just has to unwind.
    throw new CSilentError(0, kConfigBoundsSource, __LINE__);
}

void ReportUnknownElements(const CXmlDoc& doc, const WideString& path) {
    const xmlNode* root = doc.GetDoc() ? xmlDocGetRootElement(doc.GetDoc()) : nullptr;
    if (!root) return;
    UnknownCount unknown;
    // Another root falls through both branches with no warning; CheckConfiguration is what names
    // it.
    if (IsSite(root)) {
        CountSiteChildren(root, unknown);
    } else if (std::strcmp(reinterpret_cast<const char*>(root->name), "Sites") == 0) {
        for (const xmlNode* child = root->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            if (std::strcmp(reinterpret_cast<const char*>(child->name), "Site") == 0)
                CountSiteChildren(child, unknown);
            else
                unknown.Add(child);
        }
    }
    if (unknown.count == 0) return;
    // The count is above zero here, so first is set.
    const WideString line = std::to_wstring(unknown.count) + L" unknown element" + (unknown.count == 1 ? L"" : L"s") +
                            L" in the configuration " + path + L", ignored; the first is " +
                            Utf8ToWide(reinterpret_cast<const char*>(unknown.first->name)) + L" at line " +
                            std::to_wstring(xmlGetLineNo(unknown.first));
    HostReportMessage(line.c_str(), kHostMessageWarning);
}
