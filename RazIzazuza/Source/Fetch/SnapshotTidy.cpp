// HTML Tidy's layout of rendered markup that is not HTML5. Tidy only lays
// out: no clean-up pass, nothing dropped, merged or invented.
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "Fetch/HtmlSnapshot.h"
#include "Foundation/DebugLog.h"

namespace {

// Running out of memory inside Tidy cannot be unwound through its C frames:
// log it and end the process.
void* TIDY_CALL TidyAlloc(TidyAllocator*, size_t size) {
    // A request for zero bytes asks for one, because malloc(0) may return null and that would be
    // taken for exhausted memory and end the process.
    void* block = std::malloc(size ? size : 1);
    if (!block) {
        g_theLog.Log(kLogError, "SaveTidiedDom: out of memory in HTML Tidy (%zu bytes)\n", size);
        std::abort();
    }
    return block;
}

// A null block makes realloc a plain allocation. Asking for at least one byte avoids
// realloc(block, 0), which may free the block and return null.
void* TIDY_CALL TidyRealloc(TidyAllocator*, void* block, size_t size) {
    void* grown = std::realloc(block, size ? size : 1);
    if (!grown) {
        g_theLog.Log(kLogError, "SaveTidiedDom: out of memory in HTML Tidy (%zu bytes)\n", size);
        std::abort();
    }
    return grown;
}

void TIDY_CALL TidyFree(TidyAllocator*, void* block) { std::free(block); }

// Tidy calls this when it cannot go on and does not expect it to return, so it ends in abort.
void TIDY_CALL TidyPanic(TidyAllocator*, ctmbstr message) {
    g_theLog.Log(kLogError, "SaveTidiedDom: HTML Tidy panic: %s\n", message ? message : "");
    std::abort();
}

const TidyAllocatorVtbl kAllocatorTable = {TidyAlloc, TidyRealloc, TidyFree, TidyPanic};
// The document and the buffers below share this one allocator, so memory is freed by the same
// table that allocated it. It must outlive them, which its static lifetime ensures.
TidyAllocator g_allocator = {&kAllocatorTable};

// Both halves are text: Tidy parses the value by the option's own type, so numbers and yes/no are
// strings too.
struct TidyOptionValue {
    const char* name;
    const char* value;
};

// In this order; coerce-endtags and literal-attributes are set twice.
constexpr TidyOptionValue kOptions[] = {
    {"char-encoding", "utf8"},
    {"tidy-mark", "no"},
    {"show-errors", "0"},
    {"fix-backslash", "no"},
    {"fix-bad-comments", "no"},
    {"fix-uri", "no"},
    {"drop-empty-elements", "no"},
    {"drop-empty-paras", "no"},
    {"drop-proprietary-attributes", "no"},
    {"merge-divs", "no"},
    {"merge-emphasis", "no"},
    {"merge-spans", "no"},
    {"fix-style-tags", "no"},
    {"skip-nested", "no"},
    {"omit-optional-tags", "no"},
    {"clean", "no"},
    {"bare", "no"},
    {"logical-emphasis", "no"},
    {"literal-attributes", "yes"},
    {"join-classes", "no"},
    {"join-styles", "no"},
    {"hide-comments", "no"},
    {"gdoc", "no"},
    {"word-2000", "no"},
    {"coerce-endtags", "no"},
    {"repeated-attributes", "keep-first"},
    {"coerce-endtags", "no"},
    {"enclose-block-text", "no"},
    {"enclose-text", "no"},
    {"decorate-inferred-ul", "no"},
    {"custom-tags", "blocklevel"},
    {"force-output", "yes"},
    {"literal-attributes", "yes"},
    {"break-before-br", "yes"},
    {"indent", "yes"},
    {"indent-spaces", "1"},
    {"tab-size", "2"},
    {"wrap", "200"},
};

// Every option looked up once; a name this Tidy does not know is a broken
// installation, not a page problem.
const std::vector<TidyOptionId>& OptionIds() {
    // A local static is initialised once even when several threads arrive together. A repeated
    // name gets its id again, so ids[i] belongs to kOptions[i] and TidySnapshotText can walk both
    // lists with one index.
    static const std::vector<TidyOptionId> s_ids = [] {
        std::vector<TidyOptionId> ids;
        for (const TidyOptionValue& option : kOptions) {
            const TidyOptionId id = tidyOptGetIdForName(option.name);
            if (id == TidyUnknownOption) {
                g_theLog.Log(kLogError, "SaveTidiedDom: HTML Tidy has no option %s\n", option.name);
                std::abort();
            }
            ids.push_back(id);
        }
        return ids;
    }();
    return s_ids;
}

// TidyDoc is itself a pointer type, so the unique_ptr below takes its pointee type. The document
// is then released on each early return.
struct TidyDocReleaser {
    void operator()(TidyDoc doc) const {
        if (doc) tidyRelease(doc);
    }
};
using TidyDocPtr = std::unique_ptr<std::remove_pointer_t<TidyDoc>, TidyDocReleaser>;

struct TidyBufferOwner {
    TidyBuffer buffer;
    TidyBufferOwner() { tidyBufInitWithAllocator(&buffer, &g_allocator); }
    ~TidyBufferOwner() { tidyBufFree(&buffer); }
};

}  // namespace

// Returns true with the layout in out; on false, out is left as it was.
bool TidySnapshotText(const std::string& text, std::string& out, unsigned* errorCount) {
    const std::vector<TidyOptionId>& ids = OptionIds();
    TidyDocPtr doc(tidyCreateWithAllocator(&g_allocator));
    if (!doc) return false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Options must be set before the parse, which already obeys them.
        if (!tidyOptSetValue(doc.get(), ids[i], kOptions[i].value)) {
            g_theLog.Log(kLogError, "SaveTidiedDom: HTML Tidy refused %s=%s\n", kOptions[i].name, kOptions[i].value);
            std::abort();
        }
    }
    // Tidy's report goes nowhere.
    TidyBufferOwner report;
    // Without a buffer of its own Tidy would write the report to stderr.
    tidySetErrorBuffer(doc.get(), &report.buffer);
    tidyParseString(doc.get(), text.c_str());
    const unsigned errors = tidyErrorCount(doc.get());
    // Passed on before the test below, so the caller learns the count for a rejected text too. It
    // is not written when no document could be created.
    if (errorCount) *errorCount = errors;
    // Warnings are not in this count: a text with five warnings and no error goes on, one with a
    // single error is rejected.
    if (errors > 0) return false;
    TidyBufferOwner output;
    // Only a negative result is a failure; a positive one tells of warnings or errors.
    if (tidySaveBuffer(doc.get(), &output.buffer) < 0) return false;
    out.assign(reinterpret_cast<const char*>(output.buffer.bp), output.buffer.size);
    return true;
}

// The result tells whether the file was written, not whether Tidy accepted the text.
bool CHtmlSnapshot::SaveTidiedDom(const std::string& text) {
    const WideString path = GetDomPath();
    std::string tidied;
    // Text Tidy cannot read without errors is kept as it came.
    if (!TidySnapshotText(text, tidied)) return WriteWholeFile(path, text);
    return WriteWholeFile(path, tidied);
}
