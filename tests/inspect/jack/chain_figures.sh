#!/bin/bash
# The figures per kind: late marked periods named rightly, over several runs
# of the jack tests on the real kernel. Each run takes the machine's kernel
# logger lock for one test at a time.
#   chain_figures.sh <inspect_jack_tests> [runs per kind, default 5] [kinds matching, default all]
set -u
tests=$1
runs=${2:-5}
only=${3:-.}
kinds="JackCauses.ASpinningCallbackIsTheEnginesOwnWork JackCauses.ASleepingCallbackIsTheEngineWaiting
JackCauses.AHigherPriorityThreadOnTheEnginesProcessorIsAnotherThread
Kinds/JackChains.TheVerdictNamesWhatHeldTheEngineUp/TheServersThreadHeldOff
Kinds/JackChains.TheVerdictNamesWhatHeldTheEngineUp/ALockHolderHeldOff
Kinds/JackChains.TheVerdictNamesWhatHeldTheEngineUp/PageIns
Kinds/JackChains.TheVerdictNamesWhatHeldTheEngineUp/WriteAndFsync"
cd "$(dirname "$tests")" || exit 2
for kind in $(grep -E -- "$only" <<<"$kinds"); do
    right=0 marked=0 done=0 tries=0
    while [ "$done" -lt "$runs" ] && [ "$tries" -lt $((runs * 3)) ]; do
        tries=$((tries + 1))
        line=$(timeout 170 flock /tmp/kestov-kernel.lock "$tests" --gtest_filter="$kind" 2>&1 |
               grep -m1 '^\[ figures  \] .*late marked periods named rightly')
        [ -n "$line" ] || continue  # skipped: no capture
        r=$(sed -E 's/.*: ([0-9]+) of ([0-9]+) late marked.*/\1/' <<<"$line")
        m=$(sed -E 's/.*: ([0-9]+) of ([0-9]+) late marked.*/\2/' <<<"$line")
        right=$((right + r)) marked=$((marked + m)) done=$((done + 1))
    done
    echo "$kind: $right of $marked late marked periods with kernel events named rightly, $done runs"
done
