/*
 * Plays a download run from a fixed script on the worker thread while a test steers it from
 * another. ThreadProc finds the instance through a global pointer and enters Run, which calls
 * Pause at each hold point. HoldAt must come before the run reaches its point, and the mutex
 * guards the hold state and the block copy that both threads use.
 */
#include "ScriptedWorker.h"

#include "ControlIds.h"
#include "DialogItems.h"
#include "DownloadFile.h"
#include "OptionRule.h"

#include <gtest/gtest.h>

#include <string>

namespace test {
namespace {

// ThreadProc gets no instance and dereferences this unchecked, so a ScriptedWorker must exist
// before a run starts; a second one would replace the first.
std::atomic<ScriptedWorker*> live{nullptr};

// A hold that nobody releases fails the test instead of hanging it.
constexpr std::chrono::seconds kHoldBound{30};

} // namespace

ScriptedWorker::ScriptedWorker(int steps) : m_steps(steps) {
    live.store(this);
}

ScriptedWorker::~ScriptedWorker() {
    Release();
    live.store(nullptr);
}

UINT ScriptedWorker::ThreadProc(void* param) {
    return live.load()->Run(param);
}

void ScriptedWorker::HoldAt(Point point, int step) {
    std::lock_guard lock(m_mutex);
    m_armed = true;
    m_holdPoint = point;
    m_holdStep = step;
}

bool ScriptedWorker::IsHeld() const {
    std::lock_guard lock(m_mutex);
    return m_held;
}

void ScriptedWorker::Release() {
    std::lock_guard lock(m_mutex);
    // Lowering m_armed is what ends the wait; m_held stays true until the worker wakes and clears
    // it.
    m_armed = false;
    m_released.notify_all();
}

std::optional<DownloadParams> ScriptedWorker::LastCopy() const {
    std::lock_guard lock(m_mutex);
    return m_copy;
}

void ScriptedWorker::Pause(Point point, int step) {
    std::unique_lock lock(m_mutex);
    if (!m_armed || m_holdPoint != point || m_holdStep != step) {
        return;
    }
    m_held = true;
    const bool released = m_released.wait_for(lock, kHoldBound, [this] { return !m_armed; });
    // After a timeout this disarms the hold, so each HoldAt stops a run once at most.
    m_armed = false;
    m_held = false;
    EXPECT_TRUE(released) << "the scripted worker was held and never released";
}

UINT ScriptedWorker::Run(void* param) {
    m_entries.fetch_add(1);
    Pause(Point::Entry, 0);
    const DownloadParams copy = *static_cast<const DownloadParams*>(param);
    {
        std::lock_guard lock(m_mutex);
        m_copy = copy;
    }
    CDownloadFile& job = *copy.pJob;
    m_stepsShown.store(0);

    const auto show = [&](int step, const std::string& text) {
        if (job.m_bClosing.load()) {
            return false;
        }
        // A close requested during this hold comes too late for the check above: held at step 1,
        // "Schritt 2" still appears.
        Pause(Point::ChangeBegun, step);
        SetDlgItemText(copy.pDialog, IDC_STATUS, text);
        return true;
    };
    for (int step = 0; step < m_steps; ++step) {
        Pause(Point::BeforeStep, step);
        if (job.m_bAbort.load()) {
            break;
        }
        if (show(step, "Schritt " + std::to_string(step + 1))) {
            m_stepsShown.fetch_add(1);
        }
    }
    // Passes m_steps as the step, so with 3 steps a ChangeBegun hold at 3 catches the final text.
    show(m_steps, job.m_bAbort.load() ? "Abgebrochen!" : "Fertig.");
    Pause(Point::BeforeEnd, 0);
    ApplyOptionRule(copy.pDialog, 1, copy.bReferer, copy.bUserAgent, copy.bAnonymous,
                    &job.m_bClosing);
    if (!job.m_bClosing.load()) {
        SetDlgItemText(copy.pDialog, IDC_LOAD, "Laden");
    }
    // Counted before the running flag falls, so whoever sees the run ended also sees this count.
    m_ends.fetch_add(1);
    job.m_bRunning.store(false, std::memory_order_release);
    return 1;
}

} // namespace test
