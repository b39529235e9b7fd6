#include "DevicePixels.h"

#include <cmath>

namespace {

// How far the device position of `pixels` lies from a whole device pixel.
qreal OffWhole(int pixels, qreal ratio) {
    const qreal device = pixels * ratio;
    return std::abs(device - std::round(device));
}

} // namespace

int AlignToDevicePixels(int pixels, qreal ratio) {
    constexpr qreal kWhole = 1e-6;
    int best = pixels;
    qreal bestOff = OffWhole(pixels, ratio);
    for (int distance = 1; distance <= 3 && bestOff > kWhole; ++distance) {
        for (const int candidate : {pixels - distance, pixels + distance}) {
            const qreal off = OffWhole(candidate, ratio);
            if (off < bestOff - kWhole) {
                best = candidate;
                bestOff = off;
            }
        }
    }
    return best;
}
