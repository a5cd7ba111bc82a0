// rulepack: packs the main rule-set file at build time.
//
//   rulepack SOURCE.xml OUTPUT
//
// The source must be well-formed XML whose root element is `ruleset`;
// otherwise nothing is written and the exit status is 1, which fails the
// build. The output is the signature "KVXR ROT13" with a zero byte, then the
// source's bytes as one zlib stream.
#include <cerrno>
#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: rulepack SOURCE.xml OUTPUT");
    const char* source = argv[1];
    const std::string output = argv[2];

    std::vector<unsigned char> text;
    if (!ReadAll(source, text)) return Fail(std::string("cannot read ") + source + ": " + std::strerror(errno));

    std::string messages;
    xmlSetStructuredErrorFunc(&messages, reinterpret_cast<xmlStructuredErrorFunc>(CollectError));
    // No network and no external entities: only well-formedness is asked.
    DocPtr doc(xmlReadMemory(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()), source,
                             nullptr, XML_PARSE_NONET));
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!doc) return Fail(std::string(source) + " is not well-formed XML\n" + messages);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || std::strcmp(reinterpret_cast<const char*>(root->name), "ruleset") != 0) {
        return Fail(std::string(source) + ": the root element must be \"ruleset\"");
    }
    doc.reset();

    uLongf packedSize = compressBound(static_cast<uLong>(text.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, text.data(), static_cast<uLong>(text.size()), Z_BEST_COMPRESSION) !=
        Z_OK) {
        return Fail("zlib could not compress the source");
    }

    // Written beside the output and renamed, so a failed run leaves no half file.
    const std::string temporary = output + ".tmp";
    {
        FilePtr file(std::fopen(temporary.c_str(), "wb"));
        if (!file) return Fail("cannot write " + temporary + ": " + std::strerror(errno));
        const bool written = std::fwrite(kSignature, 1, sizeof kSignature, file.get()) == sizeof kSignature &&
                             std::fwrite(packed.data(), 1, packedSize, file.get()) == packedSize;
        if (!written || std::fclose(file.release()) != 0) {
            std::remove(temporary.c_str());
            return Fail("cannot write " + temporary);
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        return Fail("cannot rename " + temporary + " to " + output + ": " + std::strerror(errno));
    }
    return 0;
}
