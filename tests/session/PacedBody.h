// Tests: an HTTP response whose body comes in pieces with a pause before each, so that a
// download on loopback lasts long enough for a person to follow its progress.
#pragma once

#include "ScriptedHttpServer.h"

#include <chrono>
#include <cstddef>

namespace test {

// `pieces` pieces of `piece` bytes each, announced by a Content-Length.
ScriptedHttpServer::Handler PacedBody(std::size_t pieces, std::size_t piece,
                                      std::chrono::milliseconds pause);

} // namespace test
