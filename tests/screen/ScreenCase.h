// Tests of the windows on a display: the looks that Debian ships for Qt 6, the environment in
// which a probe program shows the real windows on an Xvfb of the test's own (nothing of the
// desktop the test runs on), the list of controls a probe writes, and the pixels in which two
// pictures of a window differ visibly. Used by the frame and the text tests.
#pragma once

#include "XvfbDisplay.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace test {

// A look of the windows: the style they are given, or the platform theme that chooses it.
struct Look {
    const char* name;
    const char* style; // QT_STYLE_OVERRIDE, or null
    const char* theme; // QT_QPA_PLATFORMTHEME, or null
};

inline constexpr Look kFusion{"Fusion", "Fusion", nullptr};
inline constexpr Look kWindows{"Windows", "Windows", nullptr};
inline constexpr Look kGtk{"GTK", nullptr, "gtk3"};            // qt6-gtk-platformtheme
inline constexpr Look kAdwaita{"Adwaita", "Adwaita", nullptr}; // adwaita-qt6
inline constexpr Look kLooks[] = {kFusion, kWindows, kGtk, kAdwaita};
// The scales a desktop offers.
inline constexpr const char* kScales[] = {"1", "1.25", "1.5", "1.75", "2"};

// The font of the desktop: the family that fontconfig gives for "sans-serif", which the
// platform and the GTK theme choose the application's font from. Debian's is DejaVu Sans; once
// fonts-noto-core is installed, fontconfig prefers Noto Sans, whose line is taller. A probe's
// fontconfig puts the family before every other, so that a test's result does not depend on
// the fonts that the machine has, and reads the Noto fonts that the set-up unpacks into the
// servers folder too.
struct Family {
    const char* name;
    const char* package;
    const char* tag; // in the names of the tests
};

inline constexpr Family kDejaVu{"DejaVu Sans", "fonts-dejavu-core", ""};
inline constexpr Family kNoto{"Noto Sans", "fonts-noto-core", "_Noto"};
inline constexpr Family kFamilies[] = {kDejaVu, kNoto};

// Why a probe in `look` with `family` cannot run here (no Xvfb, the look or the family
// missing), or empty.
std::string MissingForProbe(const Look& look, const Family& family);

// Where a probe runs: `variable`=`scale` (QT_SCALE_FACTOR for the whole program or
// QT_SCREEN_SCALE_FACTORS for the screen), QT_FONT_DPI=`fontDpi` unless that is null, and
// `family` as the desktop's font.
struct ProbeSetting {
    Look look;
    const char* scale = "1";
    const char* variable = "QT_SCALE_FACTOR";
    const char* fontDpi = nullptr;
    Family family = kDejaVu;
};

// Runs `program` with `arguments` on `display` in `setting`, with a home folder, runtime folder
// and fontconfig file of its own under `folder`, and waits for its end (bounded). The fontconfig
// file is the environment's (FONTCONFIG_FILE, else the system's) with the setting's family put
// first. Empty when it ended well, else why not.
std::string RunProbe(const XvfbDisplay& display, const ProbeSetting& setting, const QString& folder,
                     const QString& program, const QStringList& arguments);

// One control as a probe lists it: "<role> <class> <x> <y> <width> <height> [<ink width>
// <ink height>]", its box in the window's device pixels.
struct Item {
    std::string role; // "frame" for a group box or status line, else what the probe says
    std::string kind; // the widget's class
    QRect box;        // the device pixels the widget covers
    QRectF area;      // the same where it covers parts of device pixels
    QSize ink;        // the size its text's ink has where nothing clips it, if listed
};
std::vector<Item> ReadItems(const QString& path);

// The pixels in which `shown` and `bare` differ visibly.
class DifferenceMask {
public:
    DifferenceMask(const QImage& shown, const QImage& bare);

    bool At(int x, int y) const {
        return x >= 0 && y >= 0 && x < m_size.width() && y < m_size.height() && m_set[Index(x, y)];
    }
    int CountIn(const QRect& r) const;
    // The smallest rectangle that holds every differing pixel inside `r`; empty if none.
    QRect BoundsIn(const QRect& r) const;

    // A difference in a colour channel that a person sees; the text probe uses the same.
    static constexpr int kVisible = 12;

private:
    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y * m_size.width() + x);
    }
    QSize m_size;
    std::vector<bool> m_set;
};

} // namespace test
