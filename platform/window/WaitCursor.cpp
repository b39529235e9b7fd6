#include "WaitCursor.h"

#include "UiHandoff.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

#include <atomic>

namespace {

// Changed on the UI thread only; read from anywhere.
std::atomic<int> depth{0};

bool HasGui() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

void BeginWaitCursor() {
    platform::CallOnUiThread([] {
        if (depth.fetch_add(1) == 0 && HasGui()) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        }
    });
}

void EndWaitCursor() {
    platform::CallOnUiThread([] {
        // An unmatched end leaves the count and other override cursors alone.
        if (depth.load() == 0) {
            return;
        }
        if (depth.fetch_sub(1) == 1 && HasGui()) {
            QGuiApplication::restoreOverrideCursor();
        }
    });
}

int WaitCursorDepth() {
    return depth.load();
}
