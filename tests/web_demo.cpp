// Serves the site page's fixtures for the page's browser test and its
// pictures: quorel-web-demo FIXTURE_DIR [--listen ADDR:PORT] [--token-file FILE]
// prints "port N" once listening, then obeys one command a line on stdin:
//   publish FILE   the status body from FIXTURE_DIR/FILE (history and metrics kept)
//   stop           stops serving ("stopped"), as a dead service would
//   quit           ends (as does the end of stdin)
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "web/page_server.h"

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: quorel-web-demo FIXTURE_DIR [--listen ADDR:PORT] [--token-file FILE]\n";
        return 2;
    }
    const std::string dir = argv[1];
    quorel::web::WebSettings settings;
    settings.listen = "127.0.0.1:0";
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--listen") settings.listen = argv[i + 1];
        else if (option == "--token-file") settings.tokenFile = argv[i + 1];
    }
    quorel::web::Snapshot snapshot{Slurp(dir + "/status.json"), Slurp(dir + "/history.json"),
                                   Slurp(dir + "/metrics.txt")};
    quorel::web::PageServer server;
    std::string error;
    if (!server.start(settings, &error)) {
        std::cerr << error << '\n';
        return 1;
    }
    server.publish(snapshot);
    std::cout << "port " << server.port() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.starts_with("publish ")) {
            snapshot.status = Slurp(dir + "/" + line.substr(8));
            server.publish(snapshot);
            std::cout << "published" << std::endl;
        } else if (line == "stop") {
            server.stop();
            std::cout << "stopped" << std::endl;
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}
