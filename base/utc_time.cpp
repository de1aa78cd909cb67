#include "base/utc_time.h"

#include <cstdio>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int* y, int* m, int* d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<int>(z - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp + (mp < 10 ? 3 : -9);
    *y = static_cast<int>(yoe + era * 400) + (*m <= 2 ? 1 : 0);
}

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<std::int64_t> ParseIsoUtc(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z
    if (text.size() < 20 || text.size() > 30) return std::nullopt;
    const auto digits = [&](std::size_t at, std::size_t n, int* out) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            v = v * 10 + (text[i] - '0');
        }
        *out = v;
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!digits(0, 4, &y) || text[4] != '-' || !digits(5, 2, &mo) || text[7] != '-' || !digits(8, 2, &d) ||
        (text[10] != 'T' && text[10] != ' ') || !digits(11, 2, &h) || text[13] != ':' || !digits(14, 2, &mi) ||
        text[16] != ':' || !digits(17, 2, &s))
        return std::nullopt;
    std::size_t at = 19;
    int ms = 0;
    if (text[at] == '.') {
        ++at;
        std::size_t n = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (n < 3) ms = ms * 10 + (text[at] - '0');
            ++n;
            ++at;
        }
        if (n == 0 || n > 9) return std::nullopt;
        for (; n < 3; ++n) ms *= 10;
    }
    if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Up to 2200: times go on as nanoseconds in 64 bits, which end in 2262.
    if (y < 1970 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && Leap(y) ? 1 : 0) || h > 23 ||
        mi > 59 || s > 59)
        return std::nullopt;
    return ((DaysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60'000LL + s * 1000LL + ms;
}

std::string IsoUtc(std::int64_t utcMs)
{
    const std::int64_t days = (utcMs >= 0 ? utcMs : utcMs - 86'399'999) / 86'400'000;
    const std::int64_t rest = utcMs - days * 86'400'000;
    int y, m, d;
    CivilFromDays(days, &y, &m, &d);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, m, d, static_cast<int>(rest / 3'600'000),
                  static_cast<int>(rest / 60'000 % 60), static_cast<int>(rest / 1000 % 60),
                  static_cast<int>(rest % 1000));
    return text;
}
