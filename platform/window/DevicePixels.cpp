#include "DevicePixels.h"

#include <cmath>
#include <initializer_list>

namespace {

constexpr int kReach = 3; // pixels an edge may move to land on a whole device pixel
constexpr qreal kWhole = 1e-6;

// How far the device position of `pixels` lies from a whole device pixel.
qreal OffWhole(int pixels, qreal ratio) {
    const qreal device = pixels * ratio;
    return std::abs(device - std::round(device));
}

// The position among pixels + k * step (k = 1..kReach, for each step given) nearest to a whole
// device pixel, the nearer to `pixels` on a tie; `pixels` itself where it is whole.
int Nearest(int pixels, qreal ratio, std::initializer_list<int> steps) {
    int best = pixels;
    qreal bestOff = OffWhole(pixels, ratio);
    for (int distance = 1; distance <= kReach && bestOff > kWhole; ++distance) {
        for (const int step : steps) {
            const int candidate = pixels + step * distance;
            const qreal off = OffWhole(candidate, ratio);
            if (off < bestOff - kWhole) {
                best = candidate;
                bestOff = off;
            }
        }
    }
    return best;
}

} // namespace

int AlignToDevicePixels(int pixels, qreal ratio) {
    return Nearest(pixels, ratio, {-1, 1});
}

int AlignToDevicePixelsAtOrAfter(int pixels, qreal ratio) {
    return Nearest(pixels, ratio, {1});
}

int AlignToDevicePixelsAtOrBefore(int pixels, qreal ratio) {
    return Nearest(pixels, ratio, {-1});
}
