#!/usr/bin/env bash
# Makes examples/synthetic/ again: the example survey computed by the solver's
# own forward calculation, with seeded noise.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake --build "$build" -j3 --target orvel-make-synthetic orvelert-worker
mkdir -p examples/synthetic
"$build"/examples/orvel-make-synthetic "$build"/worker/orvelert-worker examples/synthetic
