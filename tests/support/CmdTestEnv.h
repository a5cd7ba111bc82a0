// A private world for runs of the command-line program: its own HOME, XDG
// folders and TMPDIR, and its own resources folder (ZENTROPE_RESOURCES) whose
// rule files and export templates the test chooses; everything else of the
// resources is the build's own, linked.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "ProgramRun.h"
#include "TestFolders.h"

namespace cmdtest {

class CCmdEnv {
public:
    CCmdEnv();

    // The folder everything lives in, ending in "/".
    std::string Dir() const { return m_folder.Dir(); }
    std::string File(const std::string& name) const { return m_folder.File(name); }
    // Copies a fixture (relative to tests/fixtures) into the resources'
    // Rules folder.
    void AddRuleFile(const std::string& fixture);
    // Copies a fixture into Exports/Reports/ under the given name.
    void AddExportTemplate(const std::string& name, const std::string& fixture);
    // Writes the configuration file and answers its path.
    std::string WriteConfig(const std::string& xml, const std::string& name = "config.xml") const;
    // The program with these arguments (the program path comes first).
    testsupport::ProgramResult Run(const std::vector<std::string>& arguments,
                                   std::chrono::seconds limit = std::chrono::seconds(120),
                                   const testsupport::LineWatcher& watcher = nullptr) const;
    std::map<std::string, std::string> Environment() const;

private:
    testsupport::CTempFolder m_folder{"zen-cmd"};
};

// tests/fixtures/cmd/site on the server, with /old.html answering 301 to
// /about.html; every other path is 404.
void ServeFixtureSite(loopback::CLoopbackServer& server);

// The lines of the output that start with the prefix.
std::vector<std::string> LinesStartingWith(const testsupport::ProgramResult& result, const std::string& prefix);
// The percent of every status line, in order.
std::vector<long> Percents(const testsupport::ProgramResult& result);

}  // namespace cmdtest
