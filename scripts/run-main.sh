#!/usr/bin/env bash
# The main job: starts the desktop application Orvel-ERT when a display is
# available ($DISPLAY or $WAYLAND_DISPLAY set). Without one it says so and runs
# the example survey through orvelert-worker exactly as the workflow does: a
# JSON request on the worker's standard input, events on its standard output,
# the solver's output in the run log. Prints the events, the log's final block,
# the result files and how to start the application.
#
# ORVEL_EXAMPLE_MODE=1 (default) runs a forward calculation of the example
# model; ORVEL_EXAMPLE_MODE=0 runs a Normal inversion of the example survey
# with the default settings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/release}
case "$build" in /*) ;; *) build=$root/$build ;; esac
worker=$build/worker/orvelert-worker
application=$build/app/qt/Orvel-ERT

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$application"
fi
echo "No display (DISPLAY is not set): running the headless example through the worker instead."
mode=${ORVEL_EXAMPLE_MODE:-1}
examples=$root/examples/synthetic

out=$(mktemp -d "${TMPDIR:-/tmp}/orvel-run.XXXXXX")
run=$out/run
mkdir -p "$run"
if [ "$mode" = 1 ]; then
  # The forward calculation stores its misfit in the model file: work on a copy.
  cp "$examples/synthetic-model.m2d" "$out/model.m2d"
  args=(-d "$examples/synthetic-line.kpr" -m "$out/model.m2d" -r "$run/result")
else
  args=(-d "$examples/synthetic-line.kpr" -r "$run/result_inv" -e 1.0 -lambda 100.0 -fixlambda no
        -maxiter 20 -ndiverge 1 -pci no -pcisign minus -target 1.0)
fi

quote() { local s=${1//\\/\\\\}; printf '"%s"' "${s//\"/\\\"}"; }
{
  printf '{"arguments":['
  sep=
  for a in "${args[@]}"; do printf '%s%s' "$sep" "$(quote "$a")"; sep=,; done
  printf '],"mode":%s,"logPath":%s,"workDirectory":%s}' "$mode" "$(quote "$run/solver.log")" "$(quote "$run")"
} > "$out/request.json"

echo "Request ($out/request.json):"
cat "$out/request.json"; echo
: > "$run/solver.log"
status=0
(cd "$run" && ORVELERT_UNBUFFERED=y OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-1} \
  "$worker" < "$out/request.json" > "$out/events.jsonl" 2>> "$run/solver.log") || status=$?

echo "Events:"
cat "$out/events.jsonl"
echo "Worker exit status: $status"
echo "Final block of $run/solver.log:"
if [ -s "$run/solver.log" ]; then
  # From the last separator line that still has text after it.
  awk '{ line[NR] = $0 } /^!-+$/ { mark[++m] = NR }
       END { s = 1; for (i = m; i >= 1; i--) if (mark[i] < NR) { s = mark[i]; break }
             for (i = s; i <= NR; i++) print line[i] }' "$run/solver.log" | tail -n 40
else
  echo "  (empty: a forward calculation writes no log lines)"
fi
echo "Result files in $run:"
find "$run" -maxdepth 1 -type f ! -name solver.log -printf '  %f\n' | sort
echo "To start the application, run on a machine with a display: $application (or make run)"
exit "$status"
