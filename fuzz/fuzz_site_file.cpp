// The simulator's site file parser (sim::storm::ParseSite): never crashes,
// and what it accepts keeps its promises: 1 to 32 instruments with unique
// names of permitted characters, positions in range and near their centre;
// a refusal always says why.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "sim/storm/site_file.h"

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<sim::storm::SiteInstrument> instruments;
    std::string error;
    if (!sim::storm::ParseSite(text, &instruments, &error)) {
        Check(!error.empty() && instruments.empty());
        return 0;
    }
    Check(!instruments.empty() && instruments.size() <= sim::storm::kMaxSiteInstruments);
    std::set<std::string> names;
    const sim::storm::GeoPoint centre = sim::storm::SiteCentre(instruments);
    for (const auto& instrument : instruments) {
        Check(!instrument.name.empty() && instrument.name.size() <= sim::storm::kMaxSiteName);
        Check(instrument.name.find_first_of(" \t\r\n#") == std::string::npos);
        Check(names.insert(instrument.name).second);
        Check(std::isfinite(instrument.at.latitude) && std::fabs(instrument.at.latitude) <= 90);
        Check(std::isfinite(instrument.at.longitude) && std::fabs(instrument.at.longitude) <= 180);
        Check(sim::storm::DistanceKm(sim::storm::ToPlane(centre, instrument.at), {}) <= 100);
    }
    return 0;
}
