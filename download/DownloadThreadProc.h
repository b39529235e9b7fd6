// The worker thread's procedure: performs one download for the job whose block it is given.
#pragma once

#include "Types.h"

// `param` points to the job's DownloadParams. Returns 1 when the run completed, 0 otherwise.
UINT DownloadThreadProc(void* param);
