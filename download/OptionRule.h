// Which of the main window's option controls are enabled, idle or during a download. The window
// applies it when a download starts and the worker when one ends, so both use this one rule.
#pragma once

#include "Types.h"

#include <atomic>

class CDialog;

// With `enable` false every option control is disabled. With it true the check boxes and labels
// are enabled, the referer field follows `referer`, the two lists follow `userAgent` and the
// user and password fields are enabled unless `anonymous`. Safe from any thread. With `closing`
// given, each change is made only while that flag is still down.
void ApplyOptionRule(CDialog* dialog, BOOL enable, BOOL referer, BOOL userAgent, BOOL anonymous,
                     const std::atomic<bool>* closing = nullptr);
