// rulepack: builds the main rule-set file at build time.
//
//   rulepack --stitch VERSION CLASSES.xml OUTPUT.xml AREA.xml...
//   rulepack SOURCE.xml OUTPUT
//
// The first form writes one `ruleset` document of the given version with one
// `rules` element per area, each holding a copy of the classes file's class
// and category elements before the area's own content: plain files look their
// categories up in their own `rules`, so every area must carry them. The
// classes file's root is `classes`, every area's root is `rules`.
//
// The second form packs: the source must be well-formed XML whose root
// element is `ruleset`. The output is the signature "KVXR ROT13" with a zero
// byte, then the source's bytes as one zlib stream.
//
// Whatever fails writes nothing and exits with 1, which fails the build.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

namespace {

constexpr char kSignature[11] = {'K', 'V', 'X', 'R', ' ', 'R', 'O', 'T', '1', '3', '\0'};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct DocFreer {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFreer>;

int Fail(const std::string& message) {
    std::fprintf(stderr, "rulepack: %s\n", message.c_str());
    return 1;
}

void FreeXmlText(xmlChar* text) { xmlFree(text); }

bool ReadAll(const char* path, std::vector<unsigned char>& bytes) {
    FilePtr file(std::fopen(path, "rb"));
    if (!file) return false;
    unsigned char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    return !std::ferror(file.get());
}

// Collects the parser's messages so the failing build says what is wrong.
void CollectError(void* context, const xmlError* error) {
    auto* messages = static_cast<std::string*>(context);
    if (!error || !error->message) return;
    *messages += "  line " + std::to_string(error->line) + ": " + error->message;
}

// Parses a source file; null (with the parser's messages) when it is not
// well-formed or its root element is not the expected one.
// No network and no external entities: only well-formedness is asked.
DocPtr ReadSource(const char* path, const char* rootName, std::string& problem,
                  std::vector<unsigned char>* bytes = nullptr) {
    std::vector<unsigned char> own;
    std::vector<unsigned char>& text = bytes ? *bytes : own;
    if (!ReadAll(path, text)) {
        problem = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::string messages;
    xmlSetStructuredErrorFunc(&messages, reinterpret_cast<xmlStructuredErrorFunc>(CollectError));
    DocPtr doc(xmlReadMemory(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()), path, nullptr,
                             XML_PARSE_NONET));
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!doc) {
        problem = std::string(path) + " is not well-formed XML\n" + messages;
        return nullptr;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || std::strcmp(reinterpret_cast<const char*>(root->name), rootName) != 0) {
        problem = std::string(path) + ": the root element must be \"" + rootName + "\"";
        return nullptr;
    }
    return doc;
}

// "rules/seo.xml" gives "seo".
std::string AreaName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

void AppendCopies(xmlNode* target, const xmlNode* source) {
    for (const xmlNode* child = source->children; child; child = child->next) {
        xmlAddChild(target, xmlDocCopyNode(const_cast<xmlNode*>(child), target->doc, 1));
    }
}

bool WriteFileAtomically(const std::string& output, const std::function<bool(FILE*)>& write) {
    const std::string temporary = output + ".tmp";
    FilePtr file(std::fopen(temporary.c_str(), "wb"));
    if (!file) {
        Fail("cannot write " + temporary + ": " + std::strerror(errno));
        return false;
    }
    const bool written = write(file.get());
    if (!written || std::fclose(file.release()) != 0) {
        std::remove(temporary.c_str());
        Fail("cannot write " + temporary);
        return false;
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        Fail("cannot rename " + temporary + " to " + output + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

int Stitch(int argc, char** argv) {
    if (argc < 6) return Fail("usage: rulepack --stitch VERSION CLASSES.xml OUTPUT.xml AREA.xml...");
    const std::string version = argv[2];
    const std::string output = argv[4];
    std::string problem;
    DocPtr classes = ReadSource(argv[3], "classes", problem);
    if (!classes) return Fail(problem);

    DocPtr stitched(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNode* ruleset = xmlNewDocNode(stitched.get(), nullptr, reinterpret_cast<const xmlChar*>("ruleset"), nullptr);
    xmlDocSetRootElement(stitched.get(), ruleset);
    xmlNewProp(ruleset, reinterpret_cast<const xmlChar*>("version"), reinterpret_cast<const xmlChar*>(version.c_str()));
    xmlAddChild(ruleset, xmlNewDocComment(stitched.get(), reinterpret_cast<const xmlChar*>(
                                                              " Generated by rulepack from rules/: edit those files. ")));
    for (int i = 5; i < argc; ++i) {
        DocPtr area = ReadSource(argv[i], "rules", problem);
        if (!area) return Fail(problem);
        xmlAddChild(ruleset, xmlNewDocText(stitched.get(), reinterpret_cast<const xmlChar*>("\n")));
        xmlNode* rules = xmlNewDocNode(stitched.get(), nullptr, reinterpret_cast<const xmlChar*>("rules"), nullptr);
        xmlAddChild(ruleset, rules);
        xmlNewProp(rules, reinterpret_cast<const xmlChar*>("area"),
                   reinterpret_cast<const xmlChar*>(AreaName(argv[i]).c_str()));
        AppendCopies(rules, xmlDocGetRootElement(classes.get()));
        AppendCopies(rules, xmlDocGetRootElement(area.get()));
    }
    xmlAddChild(ruleset, xmlNewDocText(stitched.get(), reinterpret_cast<const xmlChar*>("\n")));

    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(stitched.get(), &text, &size, "UTF-8");
    if (!text) return Fail("cannot serialise the rule set");
    std::unique_ptr<xmlChar, decltype(&FreeXmlText)> owned(text, &FreeXmlText);
    const bool done = WriteFileAtomically(output, [&](FILE* file) {
        return std::fwrite(text, 1, static_cast<std::size_t>(size), file) == static_cast<std::size_t>(size);
    });
    return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--stitch") == 0) return Stitch(argc, argv);
    if (argc != 3) {
        return Fail("usage: rulepack SOURCE.xml OUTPUT, or rulepack --stitch VERSION CLASSES.xml OUTPUT.xml AREA.xml...");
    }
    const char* source = argv[1];
    const std::string output = argv[2];

    std::vector<unsigned char> text;
    std::string problem;
    DocPtr doc = ReadSource(source, "ruleset", problem, &text);
    if (!doc) return Fail(problem);
    doc.reset();

    uLongf packedSize = compressBound(static_cast<uLong>(text.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, text.data(), static_cast<uLong>(text.size()), Z_BEST_COMPRESSION) !=
        Z_OK) {
        return Fail("zlib could not compress the source");
    }

    // Written beside the output and renamed, so a failed run leaves no half file.
    const bool done = WriteFileAtomically(output, [&](FILE* file) {
        return std::fwrite(kSignature, 1, sizeof kSignature, file) == sizeof kSignature &&
               std::fwrite(packed.data(), 1, packedSize, file) == packedSize;
    });
    return done ? 0 : 1;
}
