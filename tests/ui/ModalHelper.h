// Tests: acting on a modal box from inside its own loop, the way a user would once it shows.
#pragma once

#include "Dialog.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace test {

// While it lives, looks every few milliseconds for a shown modal widget, or else a top-level
// dialog in its own modal run (which blocks no other window), and runs `action` on the first
// one, once, inside that widget's loop. The action must end the box.
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> action) : m_action(std::move(action)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                modal = DialogInModalRun();
            }
            if (modal != nullptr && modal->isVisible()) {
                m_timer.stop();
                m_ran = true;
                m_action(modal);
            }
        });
        m_timer.start(5);
    }
    ModalWatcher(const ModalWatcher&) = delete;
    ModalWatcher& operator=(const ModalWatcher&) = delete;

    bool Ran() const { return m_ran; }

private:
    static QWidget* DialogInModalRun() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<CDialog*>(window);
            if (dialog != nullptr && dialog->IsInModalRun()) {
                return dialog;
            }
        }
        return nullptr;
    }

    std::function<void(QWidget*)> m_action;
    QTimer m_timer;
    bool m_ran = false;
};

} // namespace test
