#!/usr/bin/env bash
# Builds the program alone, a release build in build-release/ without the tests and benchmarks:
# build-release/app/Vantrel. scripts/run.sh, scripts/install-user.sh and scripts/screenshot.sh
# call it after they have installed what it needs (scripts/install-deps.sh run).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF \
    -DVANTREL_BUILD_BENCH=OFF
cmake --build build-release -j"$(nproc)" --target Vantrel
