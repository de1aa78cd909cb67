// quorel-site: the site service as a program of its own, built from Qt Core
// and the console's logic only; it maps no window system.
#include <QCoreApplication>

#include <cstdio>

#include "app/common/command_line.h"
#include "app/site/site_service.h"
#include "base/text.h"

int main(int argc, char* argv[])
{
    const int lang = LanguageFromEnvironment();
    const auto options = quorel::site::ParseSiteCommandLine(argc, argv, lang);
    if (!options.ok()) {
        std::fprintf(stderr, "quorel-site: %s\n", options.error().message.c_str());
        return 2;
    }
    switch (options.value().mode) {
    case quorel::site::SiteMode::Help: std::fputs(quorel::site::SiteHelpText(lang).c_str(), stdout); return 0;
    case quorel::site::SiteMode::Version: std::printf("quorel-site %s\n", QUOREL_VERSION); return 0;
    default: break;
    }
    // Qt's events for what brings its own (the lightning adapter's process).
    QCoreApplication application(argc, argv);
    return quorel::site::RunSite(options.value(), lang);
}
