// robots.txt: the bytes before the first NUL are the file, the rest a path
// asked of the compiled rules.
#include <string>
#include <string_view>

#include "Crawl/Link.h"
#include "Fetch/RobotsMatcher.h"
#include "Fetch/RobotsTxt.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-robots");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = bytes.find('\0');
    const std::string_view file = bytes.substr(0, nul);
    const std::string path = nul == std::string_view::npos ? std::string("/") : std::string(bytes.substr(nul + 1));

    fuzzsupport::RunGuarded([&] {
        CRobotsTxt robots("http://site.test", "http://site.test/");
        // The rules must be parsed before Match and IsBlocked ask about the URL.
        robots.ParseBytes(file);
        const std::string url = "http://site.test/" + path;
        robots.Match(url.c_str());
        robots.IsBlocked(url.c_str());
        // Calls the matcher directly with the same text as rule and path, so input bytes reach the
        // rule side without a valid file around them.
        RobotsRuleMatches(NormalizeRobotsRule(path), NormalizeRobotsPath(path));
        robots.TakePatternLinks();
    });
    return 0;
}
