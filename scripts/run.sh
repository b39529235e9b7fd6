#!/usr/bin/env bash
# Installs what building and running needs and is missing, builds Vantrel (a release build in
# build-release/, without the tests and benchmarks) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build-release.sh
exec build-release/app/Vantrel
