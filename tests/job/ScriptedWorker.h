// Tests: a worker that the job starts in place of the real one (CDownloadFile::SetThreadProc).
// It keeps the job's contract: it copies the block first, reads the closing flag before every
// change, reads the abort flag at every step and lowers the running flag as its last act. A test
// can hold it at a chosen point of a run until it releases it.
#pragma once

#include "DownloadParams.h"
#include "Types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace test {

class ScriptedWorker {
public:
    // Where a run can be held.
    enum class Point {
        Entry,       // on entry, before the block is copied
        BeforeStep,  // before step `step` reads the abort flag
        ChangeBegun, // step `step` has read the closing flag as down; its text is not shown yet
        BeforeEnd,   // the final text is shown; the idle look is not restored yet
    };

    // Each run shows "Schritt 1" ... "Schritt <steps>", then "Fertig." or "Abgebrochen!".
    explicit ScriptedWorker(int steps = 3);
    ~ScriptedWorker();
    ScriptedWorker(const ScriptedWorker&) = delete;
    ScriptedWorker& operator=(const ScriptedWorker&) = delete;

    // The procedure to give to CDownloadFile::SetThreadProc; it runs the script of the live
    // ScriptedWorker.
    static UINT ThreadProc(void* param);

    // The next run to reach `point` (at `step`) waits there until Release().
    void HoldAt(Point point, int step = 0);
    // True once a run waits at the hold point. From any thread; it does not serve the UI.
    bool IsHeld() const;
    void Release();

    int Entries() const { return m_entries.load(); }       // runs begun
    int Ends() const { return m_ends.load(); }             // runs that reached their end
    int StepsShown() const { return m_stepsShown.load(); } // step texts the last run showed
    // The last run's copy of the block.
    std::optional<DownloadParams> LastCopy() const;

private:
    void Pause(Point point, int step);
    UINT Run(void* param);

    const int m_steps;
    std::atomic<int> m_entries{0};
    std::atomic<int> m_ends{0};
    std::atomic<int> m_stepsShown{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::optional<DownloadParams> m_copy;
    bool m_armed = false;
    Point m_holdPoint = Point::Entry;
    int m_holdStep = 0;
    bool m_held = false;
};

} // namespace test
