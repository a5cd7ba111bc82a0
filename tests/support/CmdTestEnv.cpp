/*
 * Lays out a temporary folder tree, runs a program with its environment pointing into that tree,
 * and picks values out of the output. The constructor creates the folders and the base resources,
 * the Add and Write methods put a test's own files among them, and Run hands Environment and the
 * folder to RunProgram. Files must therefore be in place before the Run that is to see them. The
 * free functions serve the fixture pages over loopback and read the lines of a ProgramResult.
 */
#include "CmdTestEnv.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace cmdtest {

CCmdEnv::CCmdEnv() {
    for (const char* folder : {"home", "config", "data", "tmp", "res/Rules", "res/Exports/Reports"}) {
        fs::create_directories(m_folder.Path() / folder);
    }
    // The build's staged resources, apart from what the test decides.
    for (const fs::directory_entry& entry : fs::directory_iterator(ZEN_RESOURCES_DIR)) {
        const std::string name = entry.path().filename().string();
        // These two already exist as real folders, so a link of the same name could not be
        // created. Linking them would also send a test's copies into the build's own resources.
        if (name == "Rules" || name == "Exports") continue;
        fs::create_symlink(entry.path(), m_folder.Path() / "res" / name);
    }
    fs::copy_file(std::string(ZEN_FIXTURES_DIR) + "/cmd/rules/current.ruleset",
                  m_folder.Path() / "res/Rules/current.ruleset");
}

// Only the file name of the fixture is kept, so "cmd/rules/x.ruleset" lands as
// res/Rules/x.ruleset. A fixture named current.ruleset replaces the one the constructor copied.
void CCmdEnv::AddRuleFile(const std::string& fixture) {
    const fs::path source = fs::path(ZEN_FIXTURES_DIR) / fixture;
    fs::copy_file(source, m_folder.Path() / "res/Rules" / source.filename(), fs::copy_options::overwrite_existing);
}

void CCmdEnv::AddExportTemplate(const std::string& name, const std::string& fixture) {
    fs::copy_file(fs::path(ZEN_FIXTURES_DIR) / fixture, m_folder.Path() / "res/Exports/Reports" / name,
                  fs::copy_options::overwrite_existing);
}

std::string CCmdEnv::WriteConfig(const std::string& xml, const std::string& name) const {
    const std::string path = File(name);
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // the path is returned. An earlier file of that name is overwritten.
    std::ofstream(path, std::ios::binary) << xml;
    return path;
}

std::map<std::string, std::string> CCmdEnv::Environment() const {
    return {{"HOME", File("home")},
            {"XDG_CONFIG_HOME", File("config")},
            {"XDG_DATA_HOME", File("data")},
            {"TMPDIR", File("tmp")},
            {"ZENTROPE_RESOURCES", File("res")},
            {"LANG", "C.UTF-8"}};
}

testsupport::ProgramResult CCmdEnv::Run(const std::vector<std::string>& arguments, std::chrono::seconds limit,
                                        const testsupport::LineWatcher& watcher) const {
    return testsupport::RunProgram(arguments, Environment(), limit, Dir(), watcher);
}

void ServeFixtureSite(loopback::CLoopbackServer& server) {
    const fs::path root = fs::path(ZEN_FIXTURES_DIR) / "cmd/site";
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // The path below the site folder becomes the address: cmd/site/a/b.html is served as
        // /a/b.html.
        const std::string relative = fs::relative(entry.path(), root).string();
        const std::string type = entry.path().extension() == ".txt" ? "text/plain" : "text/html; charset=utf-8";
        server.ServeFixture("/" + relative, "cmd/site/" + relative, type);
    }
    server.Serve("/old.html", loopback::Reply::Redirect("/about.html", 301));
}

std::vector<std::string> LinesStartingWith(const testsupport::ProgramResult& result, const std::string& prefix) {
    std::vector<std::string> found;
    for (const testsupport::ProgramLine& line : result.lines) {
        if (line.text.compare(0, prefix.size(), prefix) == 0) found.push_back(line.text);
    }
    return found;
}

std::vector<long> Percents(const testsupport::ProgramResult& result) {
    std::vector<long> percents;
    for (const std::string& line : LinesStartingWith(result, "<status percent='")) {
        // std::stol stops at the closing quote, so "<status percent='42'" gives 42. It throws when
        // no number follows the prefix.
        percents.push_back(std::stol(line.substr(std::string("<status percent='").size())));
    }
    return percents;
}

}  // namespace cmdtest
