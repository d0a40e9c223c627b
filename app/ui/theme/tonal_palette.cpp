/*
 * Converts between sRGB and CIE L*C*h so that a TonalPalette can give a colour of fixed hue and
 * chroma at any lightness. lchOf takes a colour from sRGB to linear RGB, then to XYZ, then to
 * L*a*b*, and finally to polar L*C*h. tone() runs that path in reverse. When the requested chroma
 * does not fit in the sRGB gamut at that lightness, tone() bisects the chroma down to the largest
 * value that fits, keeping hue and L*. relativeLuminance and contrastRatio reuse the same
 * linearisation to give WCAG figures.
 */
#include "ui/theme/tonal_palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace veltrano {
namespace {

using Vec = std::array<double, 3>;

// D65 reference white.
constexpr Vec kWhite{0.95047, 1.0, 1.08883};
// These CIE constants split L* into its cube-root part and its linear part; labF and labFInverse
// both switch between the two at kEpsilon.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

double linearOf(double channel)
{
    // This is the sRGB transfer curve: a linear segment below 0.04045 and a 2.4 power above it.
    // encodedOf is its inverse.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double encodedOf(double linear)
{
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

Vec linearRgbOf(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return {linearOf(rgb.redF()), linearOf(rgb.greenF()), linearOf(rgb.blueF())};
}

// Forward L*a*b* companding of a ratio to the white point. Since L* = 116 · labF(Y) − 16, a ratio
// of 1 gives L* = 100.
double labF(double t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0; }

double labFInverse(double f)
{
    // Undoes labF: cubing reverses the cube root when the result exceeds kEpsilon; otherwise the
    // linear segment is inverted.
    const double cube = f * f * f;
    return cube > kEpsilon ? cube : (116.0 * f - 16.0) / kKappa;
}

// Linear sRGB of an L*a*b* colour; may lie outside 0..1.
Vec linearRgbOfLab(double l, double a, double b)
{
    const double fy = (l + 16.0) / 116.0;
    const double x = kWhite[0] * labFInverse(fy + a / 500.0);
    const double y = kWhite[1] * labFInverse(fy);
    const double z = kWhite[2] * labFInverse(fy - b / 200.0);
    // The standard XYZ-to-linear-sRGB matrix for D65, the inverse of the matrix used in lchOf.
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

Vec linearRgbOfLch(double l, double c, double hue)
{
    // Converts degrees to radians, then turns the polar chroma into the a and b axes.
    const double radians = hue * std::numbers::pi / 180.0;
    return linearRgbOfLab(l, c * std::cos(radians), c * std::sin(radians));
}

bool inGamut(const Vec &rgb)
{
    // This tolerance keeps rounding in the matrix product from rejecting colours that lie exactly
    // on the gamut edge.
    constexpr double slack = 1e-7;
    return std::all_of(rgb.begin(), rgb.end(), [](double v) { return v >= -slack && v <= 1.0 + slack; });
}

QColor colorOf(const Vec &rgb)
{
    // Channels are clamped in linear space first, so slack beyond 0..1 cannot reach the curve, and
    // clamped again after encoding.
    const auto channel = [](double v) { return std::clamp(encodedOf(std::clamp(v, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(rgb[0])), float(channel(rgb[1])), float(channel(rgb[2])));
}

} // namespace

// XYZ is taken from linear sRGB, and each axis is divided by the D65 white. L* depends on fy
// alone, chroma is the length of (a, b) and hue is its angle. Example: white gives fy = 1, so L* =
// 100 and a ≈ b ≈ 0.
Lch lchOf(const QColor &color)
{
    const Vec rgb = linearRgbOf(color);
    const double x = 0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2];
    const double y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
    const double z = 0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2];
    const double fx = labF(x / kWhite[0]);
    const double fy = labF(y / kWhite[1]);
    const double fz = labF(z / kWhite[2]);
    const double a = 500.0 * (fx - fy);
    const double b = 200.0 * (fy - fz);
    double hue = std::atan2(b, a) * 180.0 / std::numbers::pi;
    // atan2 returns −180..180, so negative angles are wrapped into 0..360.
    if (hue < 0)
        hue += 360.0;
    return {116.0 * fy - 16.0, std::hypot(a, b), hue};
}

QColor TonalPalette::tone(double tone) const
{
    // Out-of-range tones are clamped, so tone(120) gives the same colour as tone(100).
    const double l = std::clamp(tone, 0.0, 100.0);
    Vec rgb = linearRgbOfLch(l, _chroma, _hue);
    if (inGamut(rgb))
        return colorOf(rgb);
    // Chroma 0 is always in gamut; halve the interval towards the largest
    // chroma that still fits.
    double low = 0.0;
    double high = _chroma;
    // After 24 halvings the interval is _chroma / 2^24 wide. low only ever holds a chroma that was
    // in gamut, starting from 0.
    for (int i = 0; i < 24; ++i) {
        const double mid = (low + high) / 2.0;
        if (inGamut(linearRgbOfLch(l, mid, _hue)))
            low = mid;
        else
            high = mid;
    }
    return colorOf(linearRgbOfLch(l, low, _hue));
}

double relativeLuminance(const QColor &color)
{
    const Vec rgb = linearRgbOf(color);
    // WCAG luminance weights are applied to the linear channels; alpha plays no part.
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Adding 0.05 to both keeps the ratio finite for black: black on white gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace veltrano
