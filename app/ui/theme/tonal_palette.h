#pragma once
// Colours of one hue and chroma at any tone, in CIE L*C*h (D65, sRGB). The
// tone is L* (0 black … 100 white); since relative luminance depends on L*
// alone, two tones a fixed distance apart keep a known contrast whatever the
// hue, which is what the colour scheme builds on. Colours outside the sRGB
// gamut lose chroma (hue and tone kept) until they fit.

#include <QColor>

namespace veltrano {

struct Lch {
    double lightness; // L*, 0..100
    double chroma;    // C*
    double hue;       // degrees, 0..360
};

// The L*C*h of an sRGB colour (alpha ignored).
Lch lchOf(const QColor &color);

class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : _hue(hue), _chroma(chroma) {}

    double hue() const { return _hue; }
    double chroma() const { return _chroma; }

    // The opaque colour at that tone (clamped to 0..100).
    QColor tone(double tone) const;

private:
    double _hue;
    double _chroma;
};

// Relative luminance and contrast ratio as WCAG 2 defines them.
double relativeLuminance(const QColor &color);
double contrastRatio(const QColor &a, const QColor &b);

} // namespace veltrano
