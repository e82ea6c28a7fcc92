# Sourced by tests/run_tests.sh and tests/robustness.sh: stage headings with
# the time the run has taken so far, and the length of the fixed-length
# stages (fuzzers, load test) for this machine.

# "== <stage>", after the time of the stage before it.
stage() {
  if [ -n "${stage_name:-}" ]; then
    echo "== $stage_name took $(( SECONDS - stage_started )) s"
  fi
  stage_name=$1
  stage_started=$SECONDS
  [ -z "$stage_name" ] || echo "== $stage_name"
}

# A fixed-length stage's seconds: its full length from 8 processors up, less
# in proportion below (a quarter on 2), so that a small machine, where the
# builds and the sanitized suites take longest, still finishes in time.
# An explicit length is taken as it is.
scaled_seconds() {
  local full=$1 given=${2:-}
  if [ -n "$given" ]; then
    echo "$given"
    return
  fi
  local processors
  processors=$(nproc 2>/dev/null || echo 2)
  [ "$processors" -lt 8 ] || processors=8
  echo $(( (full * processors + 7) / 8 ))
}
