// A static web server for the site benchmark, on the tests' loopback server
// (a thread pool over cpp-httplib): serves a folder's files, answers the
// paths of its _redirects file ("path target status" a line) with redirects,
// 404 for the rest. Prints "port N" once it listens; then each line "count"
// on standard input prints the number of requests served so far; end of
// input stops it.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"

namespace fs = std::filesystem;

namespace {

std::string TypeOf(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".html" || extension == ".htm") return "text/html; charset=utf-8";
    if (extension == ".txt") return "text/plain";
    if (extension == ".css") return "text/css";
    if (extension == ".png") return "image/png";
    return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: StaticSiteServer SITE-FOLDER\n";
        return 2;
    }
    const fs::path root = fs::canonical(argv[1]);
    loopback::CLoopbackServer server;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() == "_redirects") continue;
        const fs::path file = entry.path();
        const loopback::Handler answer = [path = file.string(), type = TypeOf(file)](const loopback::LoggedRequest&) {
            return loopback::Reply::Text(type, fetchtest::ReadFileBytes(path));
        };
        server.Route("/" + fs::relative(file, root).string(), answer);
        if (file.filename() == "index.html") {
            const std::string folder = "/" + fs::relative(file.parent_path(), root).string();
            server.Route(folder == "/." ? "/" : folder + "/", answer);
        }
    }
    std::ifstream redirects(root / "_redirects");
    std::string from, to;
    int status = 0;
    while (redirects >> from >> to >> status) server.Serve(from, loopback::Reply::Redirect(to, status));

    std::cout << "port " << server.HttpPort() << std::endl;
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "count") std::cout << server.RequestCount() << std::endl;
    }
    return 0;
}
