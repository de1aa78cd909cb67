// Data directory and URL opener.
#include "ui/system.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

char dataDirectory[4096];

std::function<void(const char*)>& UrlHook()
{
    static auto* hook = new std::function<void(const char*)>;
    return *hook;
}

void StoreDirectory(const std::string& directory)
{
    if (directory.size() >= sizeof dataDirectory)
        return;  // cannot happen for a real path; keep what we have
    std::memcpy(dataDirectory, directory.c_str(), directory.size() + 1);
}

// The executable's directory when it holds Quorel.uir (a build tree), else
// the installed data directory relative to it, else the executable's
// directory.
void FindDataDirectory()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string exeDir = error ? std::string(".") : exe.parent_path().string();
    if (std::filesystem::exists(std::filesystem::path(exeDir) / "Quorel.uir", error)) {
        StoreDirectory(exeDir);
        return;
    }
#ifdef QUOREL_INSTALL_DATADIR
    // Installed: the data lies beside the programs' folder, wherever the
    // whole installation was put (bin/quorel, share/quorel/Quorel.uir).
    const std::filesystem::path installed = std::filesystem::path(exeDir) / ".." / QUOREL_INSTALL_DATADIR;
    if (std::filesystem::exists(installed / "Quorel.uir", error)) {
        StoreDirectory(installed.lexically_normal().string());
        return;
    }
#endif
    StoreDirectory(exeDir);
}

}  // namespace

const char* DataDirectory()
{
    if (dataDirectory[0] == '\0')
        FindDataDirectory();
    return dataDirectory;
}

void SetDataDirectory(const char* directory)
{
    if (!directory || directory[0] == '\0') {
        dataDirectory[0] = '\0';  // found again on the next request
        return;
    }
    StoreDirectory(directory);
}

bool ResolveDataPath(const char* relative, char* out, std::size_t size)
{
    if (!relative || !out || size == 0)
        return false;
    std::string path;
    if (relative[0] == '/') {
        path = relative;
    } else {
        path = DataDirectory();
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += relative;
    }
    if (path.size() + 1 > size)
        return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

int OpenUrl(const char* url)
{
    if (!url)
        return -1;
    if (UrlHook()) {
        UrlHook()(url);
        return 0;
    }
    if (!QGuiApplication::instance())
        return -1;
    const QUrl target(QString::fromUtf8(url), QUrl::StrictMode);
    // Only web pages: nothing else is ever handed to the desktop.
    if (!target.isValid() || (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")))
        return -1;
    return QDesktopServices::openUrl(target) ? 0 : -1;
}

void SetUrlOpenerHook(std::function<void(const char* url)> hook) { UrlHook() = std::move(hook); }
