#!/usr/bin/env bash
# Installs what building and running needs and is missing, builds Vantrel (a release build in
# build-release/, without the tests and benchmarks) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF \
    -DVANTREL_BUILD_BENCH=OFF
cmake --build build-release -j"$(nproc)" --target Vantrel
exec build-release/app/Vantrel
