#include "sim/storm/site_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace sim::storm {

namespace {

bool NameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

bool ParseDegrees(const std::string& word, double limit, double* value)
{
    if (word.empty() || word.size() > 32) return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(word.c_str(), &end);
    if (errno != 0 || end != word.c_str() + word.size() || !std::isfinite(parsed) || std::fabs(parsed) > limit) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace

bool ParseSite(const std::string& text, std::vector<SiteInstrument>* instruments, std::string* error)
{
    if (text.size() > kMaxSiteBytes) {
        *error = "the site file is larger than 64 KiB";
        return false;
    }
    std::vector<SiteInstrument> parsed;
    std::size_t start = 0;
    int number = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> fields{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (fields.empty()) {
            if (end == text.size()) break;
            continue;
        }
        if (fields.size() != 3) {
            *error = where + "expected \"name latitude longitude\"";
            return false;
        }
        SiteInstrument instrument;
        instrument.name = fields[0];
        if (instrument.name.size() > kMaxSiteName) {
            *error = where + "the name is longer than 64 characters";
            return false;
        }
        for (char c : instrument.name) {
            if (!NameCharacter(c)) {
                *error = where + "the name may hold only letters, digits, '.', '_' and '-'";
                return false;
            }
        }
        if (!ParseDegrees(fields[1], 90, &instrument.at.latitude)) {
            *error = where + "the latitude is not a number of degrees between -90 and 90";
            return false;
        }
        if (!ParseDegrees(fields[2], 180, &instrument.at.longitude)) {
            *error = where + "the longitude is not a number of degrees between -180 and 180";
            return false;
        }
        for (const SiteInstrument& other : parsed) {
            if (other.name == instrument.name) {
                *error = where + "the name " + instrument.name + " is given twice";
                return false;
            }
        }
        if (parsed.size() == kMaxSiteInstruments) {
            *error = where + "more than 32 instruments";
            return false;
        }
        parsed.push_back(instrument);
        if (end == text.size()) break;
    }
    if (parsed.empty()) {
        *error = "the site file names no instrument";
        return false;
    }
    // All within a site: a storm's plane around their centre must hold them.
    const GeoPoint centre = SiteCentre(parsed);
    for (const SiteInstrument& instrument : parsed) {
        if (DistanceKm(ToPlane(centre, instrument.at), {}) > 100 || std::fabs(centre.latitude) > 85) {
            *error = "the instrument " + instrument.name + " is more than 100 km from the site's centre";
            return false;
        }
    }
    *instruments = std::move(parsed);
    return true;
}

bool ReadSite(const std::string& path, std::vector<SiteInstrument>* instruments, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read the site file " + path;
        return false;
    }
    std::string text(kMaxSiteBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (file.bad()) {
        *error = "cannot read the site file " + path;
        return false;
    }
    if (!ParseSite(text, instruments, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

GeoPoint SiteCentre(const std::vector<SiteInstrument>& instruments)
{
    GeoPoint sum;
    for (const SiteInstrument& instrument : instruments) {
        sum.latitude += instrument.at.latitude;
        sum.longitude += instrument.at.longitude;
    }
    const auto n = static_cast<double>(instruments.empty() ? 1 : instruments.size());
    return {sum.latitude / n, sum.longitude / n};
}

}  // namespace sim::storm
