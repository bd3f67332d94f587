#!/usr/bin/env bash
# The main job. Until the desktop application exists this reports what the build produced.
set -euo pipefail
build=${1:-build/release}
echo "Orvel-ERT build in $build:"
for f in "$build"/engine/liborvel_engine.a "$build"/solver/liborvelert.so "$build"/worker/orvelert-worker "$build"/app/Orvel-ERT; do
  if [ -e "$f" ]; then echo "  built: $f"; fi
done
