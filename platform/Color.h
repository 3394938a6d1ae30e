#pragma once
// Colours of the tools and settings: calibrated RGB components in [0, 1], not
// premultiplied, plus the premultiplied 8-bit pixel type of our bitmaps.

#include <QColor>
#include <cmath>
#include <cstdint>
#include <ostream>

namespace mv {

// One pixel as it sits in a bitmap: R G B A, premultiplied.
struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba8& p, const Rgba8& q) {
    return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a;
  }
  friend bool operator!=(const Rgba8& p, const Rgba8& q) { return !(p == q); }
  friend std::ostream& operator<<(std::ostream& os, const Rgba8& p) {
    return os << "(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ", " << int(p.a) << ")";
  }
};

struct Color {
  double r = 0, g = 0, b = 0, a = 1;

  constexpr Color() = default;
  constexpr Color(double r_, double g_, double b_, double a_) : r(r_), g(g_), b(b_), a(a_) {}

  static Color fromQColor(const QColor& c) { return {c.redF(), c.greenF(), c.blueF(), c.alphaF()}; }
  QColor toQColor() const {
    auto clamp = [](double v) { return v < 0 ? 0.f : v > 1 ? 1.f : float(v); };
    return QColor::fromRgbF(clamp(r), clamp(g), clamp(b), clamp(a));
  }
  // The premultiplied bytes this colour paints with copy compositing.
  Rgba8 premultiplied() const {
    const QColor c = toQColor();
    const int alpha = c.alpha();
    auto pm = [alpha](int v) { return uint8_t((v * alpha + 127) / 255); };
    return {pm(c.red()), pm(c.green()), pm(c.blue()), uint8_t(alpha)};
  }

  // Equal at 8-bit precision: every component rounded (halves away from zero) agrees.
  static bool equalAt8Bit(const Color& x, const Color& y) {
    auto q = [](double c) { return std::roundf(float(c) * 255.0f); };
    return q(x.r) == q(y.r) && q(x.g) == q(y.g) && q(x.b) == q(y.b) && q(x.a) == q(y.a);
  }

  friend bool operator==(const Color& x, const Color& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
  }
  friend bool operator!=(const Color& x, const Color& y) { return !(x == y); }
  friend std::ostream& operator<<(std::ostream& os, const Color& c) {
    return os << "Color(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
  }
};

// The marks: remove is red and protect green, both at alpha 0.65, as the bytes
// the mask bitmap holds (the engine mask is read from exactly these bytes).
inline constexpr Rgba8 kRemoveMarkBytes{166, 0, 0, 166};
inline constexpr Rgba8 kProtectMarkBytes{0, 166, 0, 166};
inline constexpr Color kRemoveMarkColor{1.0, 0.0, 0.0, 0.65};
inline constexpr Color kProtectMarkColor{0.0, 1.0, 0.0, 0.65};

}  // namespace mv
