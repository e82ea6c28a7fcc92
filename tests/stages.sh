# Sourced by tests/run_tests.sh and tests/robustness.sh: a heading for each
# stage, and the time it took once the next one begins.

# "== <stage>", after the time of the stage before it.
stage() {
  if [ -n "${stage_name:-}" ]; then
    echo "== $stage_name took $(( SECONDS - stage_started )) s"
  fi
  stage_name=$1
  stage_started=$SECONDS
  [ -z "$stage_name" ] || echo "== $stage_name"
}
