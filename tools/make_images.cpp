// Draws the seven pictures of the wireless-network table at build time:
//   quorel-make-images <outdir>
// writes Connect.bmp, WIFI1.bmp ... WIFI4.bmp, Open.bmp and Close.bmp as
// 24-bit uncompressed BMP files. The shapes are plain geometry, rendered with
// 4x4 supersampling so that edges stay smooth at this small size.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kSize = 24;           // fits the 26-pixel rows of the table
constexpr int kSamples = 4;         // supersampling per axis
constexpr std::uint32_t kBackground = 0xFFFFFF;

struct Rgb {
    double r, g, b;
};

Rgb FromHex(std::uint32_t rgb)
{
    return Rgb{double((rgb >> 16) & 0xFF), double((rgb >> 8) & 0xFF), double(rgb & 0xFF)};
}

// A square picture; shapes are described in picture pixels (0..kSize) and
// filled wherever a sample point lies inside them.
class Canvas {
public:
    Canvas() : samples_(std::size_t(kSize * kSamples) * std::size_t(kSize * kSamples), FromHex(kBackground)) {}

    template <typename Inside>
    void Fill(std::uint32_t colour, Inside inside)
    {
        const Rgb c = FromHex(colour);
        const int n = kSize * kSamples;
        for (int sy = 0; sy < n; ++sy) {
            for (int sx = 0; sx < n; ++sx) {
                const double x = (sx + 0.5) / kSamples;
                const double y = (sy + 0.5) / kSamples;
                if (inside(x, y)) samples_[std::size_t(sy) * std::size_t(n) + std::size_t(sx)] = c;
            }
        }
    }

    void Rect(double x0, double y0, double x1, double y1, std::uint32_t colour)
    {
        Fill(colour, [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; });
    }

    // Convex polygon, points in either winding order.
    void Polygon(const std::vector<std::array<double, 2>>& points, std::uint32_t colour)
    {
        Fill(colour, [&points](double x, double y) {
            int sign = 0;
            for (std::size_t i = 0; i < points.size(); ++i) {
                const auto& a = points[i];
                const auto& b = points[(i + 1) % points.size()];
                const double cross = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
                const int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
                if (s == 0) continue;
                if (sign == 0) sign = s;
                else if (s != sign) return false;
            }
            return true;
        });
    }

    // Upper half of a ring (the shackle of a padlock), above the line y = cy.
    void UpperRing(double cx, double cy, double outer, double inner, std::uint32_t colour)
    {
        Fill(colour, [=](double x, double y) {
            const double d = std::hypot(x - cx, y - cy);
            return y <= cy && d <= outer && d >= inner;
        });
    }

    void Circle(double cx, double cy, double radius, std::uint32_t colour)
    {
        Fill(colour, [=](double x, double y) { return std::hypot(x - cx, y - cy) <= radius; });
    }

    // Writes the averaged pixels as a bottom-up 24-bit BMP.
    bool WriteBmp(const std::filesystem::path& path) const
    {
        const int rowBytes = (kSize * 3 + 3) & ~3;
        const std::uint32_t imageBytes = std::uint32_t(rowBytes) * kSize;
        const std::uint32_t fileBytes = 14 + 40 + imageBytes;
        std::vector<unsigned char> out;
        out.reserve(fileBytes);
        auto put16 = [&out](std::uint32_t v) {
            out.push_back(static_cast<unsigned char>(v & 0xFF));
            out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
        };
        auto put32 = [&put16](std::uint32_t v) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        };
        // File header.
        out.push_back('B');
        out.push_back('M');
        put32(fileBytes);
        put32(0);
        put32(14 + 40);
        // Info header: no compression, 2835 pixels per metre (72 dpi).
        put32(40);
        put32(kSize);
        put32(kSize);
        put16(1);
        put16(24);
        put32(0);
        put32(imageBytes);
        put32(2835);
        put32(2835);
        put32(0);
        put32(0);
        for (int y = kSize - 1; y >= 0; --y) {
            int written = 0;
            for (int x = 0; x < kSize; ++x) {
                const Rgb p = Pixel(x, y);
                out.push_back(ToByte(p.b));
                out.push_back(ToByte(p.g));
                out.push_back(ToByte(p.r));
                written += 3;
            }
            for (; written < rowBytes; ++written) out.push_back(0);
        }
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file) return false;
        file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        return bool(file);
    }

private:
    Rgb Pixel(int x, int y) const
    {
        const int n = kSize * kSamples;
        Rgb sum{0, 0, 0};
        for (int sy = 0; sy < kSamples; ++sy) {
            for (int sx = 0; sx < kSamples; ++sx) {
                const Rgb& s = samples_[std::size_t(y * kSamples + sy) * std::size_t(n) + std::size_t(x * kSamples + sx)];
                sum.r += s.r;
                sum.g += s.g;
                sum.b += s.b;
            }
        }
        const double count = kSamples * kSamples;
        return Rgb{sum.r / count, sum.g / count, sum.b / count};
    }

    static unsigned char ToByte(double v)
    {
        return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
    }

    std::vector<Rgb> samples_;
};

// The join picture: a blue arrow pointing right into a bracket.
Canvas DrawConnect()
{
    Canvas c;
    const std::uint32_t blue = 0x1E63C8;
    c.Rect(2.5, 10, 12.5, 14, blue);
    c.Polygon({{{11.5, 5}, {18.5, 12}, {11.5, 19}}}, blue);
    // The bracket the arrow points into: the network being joined.
    c.Rect(19.5, 4, 22, 20, 0x505050);
    return c;
}

// Signal strength: four bars of rising height; `filled` of them are drawn in
// the level's colour, the rest as light grey outlines of what is missing.
Canvas DrawWifi(int filled, std::uint32_t colour)
{
    Canvas c;
    const std::uint32_t empty = 0xD0D0D0;
    for (int bar = 0; bar < 4; ++bar) {
        const double x0 = 2.0 + bar * 5.0;
        const double top = 17.0 - bar * 4.0;
        c.Rect(x0, top, x0 + 4.0, 21.0, bar < filled ? colour : empty);
    }
    return c;
}

// A padlock: a brass body with a keyhole and a steel shackle. The open lock
// has its shackle lifted, with only the left leg still in the body.
Canvas DrawLock(bool closed)
{
    Canvas c;
    const std::uint32_t steel = 0x5A6470;
    const std::uint32_t body = closed ? 0xC8961E : 0x5FA83A;
    const double lift = closed ? 0.0 : 3.5;
    const double arcY = 10.5 - lift;
    c.UpperRing(12, arcY, 6.0, 3.6, steel);
    c.Rect(6.0, arcY, 8.4, 13, steel);  // the left leg always reaches the body
    c.Rect(15.6, arcY, 18.0, closed ? 13.0 : arcY + 1.5, steel);
    c.Rect(4, 12, 20, 22, body);
    c.Circle(12, 16, 1.7, 0x303030);
    c.Rect(11.25, 16.5, 12.75, 20, 0x303030);
    return c;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <outdir>\n", argc > 0 ? argv[0] : "quorel-make-images");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }

    struct Picture {
        const char* file;
        Canvas canvas;
    };
    const Picture pictures[] = {
        {"Connect.bmp", DrawConnect()},
        {"WIFI1.bmp", DrawWifi(4, 0x2E9E3E)},  // strongest
        {"WIFI2.bmp", DrawWifi(3, 0x7CB342)},
        {"WIFI3.bmp", DrawWifi(2, 0xE89A10)},
        {"WIFI4.bmp", DrawWifi(1, 0xD83A2A)},  // weakest
        {"Open.bmp", DrawLock(false)},
        {"Close.bmp", DrawLock(true)},
    };
    for (const Picture& picture : pictures) {
        const std::filesystem::path path = dir / picture.file;
        if (!picture.canvas.WriteBmp(path)) {
            std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
            return 1;
        }
    }
    return 0;
}
