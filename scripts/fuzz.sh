#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for a while
# under the project's fuzzing limits, then prints the runs per target and the
# files of any crash, out-of-memory or timeout found.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS is the time of the whole run (default 600): each target runs for
# its share, the time times the targets run at once divided by the number
# of targets (at least 10 s each), so the run lasts at least SECONDS.
# Without targets every one of fuzz/ runs. Each target starts from the seeds in fuzz/corpus/<name> (the
# target's name without _fuzz or _fuzzer) and, for the net targets, from the
# sample nets they write themselves; the growing corpus, the logs and the
# findings stay under the run folder. A run goes on after a finding, so the
# whole time is searched and every finding kept.
#
# Environment:
#   ORVENNA_FUZZ_BUILD  build folder (default build-fuzz)
#   ORVENNA_FUZZ_OUT    run folder (default <build folder>/fuzz-runs)
#   ORVENNA_FUZZ_JOBS   targets run at the same time (default 1)
#   ORVENNA_FUZZ_CPUS   CPU list for taskset, for the build and the runs
#   ORVENNA_FUZZ_BUILD_JOBS  ninja jobs (default 3)
#   ORVENNA_FUZZ_SKIP_BUILD  set to 1 to run the targets as they are built
set -euo pipefail
cd "$(dirname "$0")/.."

# The limits every target runs under: a process beyond 1 GB, a single
# allocation beyond 512 MB or an input taking more than 10 s is a finding.
LIMITS=(-rss_limit_mb=1024 -malloc_limit_mb=512 -timeout=10)

total=${1:-600}
shift || true
build=${ORVENNA_FUZZ_BUILD:-build-fuzz}
out=${ORVENNA_FUZZ_OUT:-$build/fuzz-runs}
jobs=${ORVENNA_FUZZ_JOBS:-1}
build_jobs=${ORVENNA_FUZZ_BUILD_JOBS:-3}
pin=()
if [[ -n "${ORVENNA_FUZZ_CPUS:-}" ]]; then
    pin=(taskset -c "$ORVENNA_FUZZ_CPUS")
fi

if [[ $# -gt 0 ]]; then
    targets=("$@")
else
    targets=()
    for src in fuzz/*.cpp; do
        targets+=("$(basename "$src" .cpp)")
    done
fi

# Rounded up, so the shares add up to at least the whole time.
seconds=$(( (total * jobs + ${#targets[@]} - 1) / ${#targets[@]} ))
if (( seconds < 10 )); then
    seconds=10
fi

if [[ "${ORVENNA_FUZZ_SKIP_BUILD:-0}" != 1 ]]; then
    if [[ ! -f "$build/build.ninja" ]]; then
        CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DORVENNA_BUILD_FUZZ=ON -DORVENNA_BUILD_TESTS=OFF -DORVENNA_BUILD_BENCH=OFF
    fi
    "${pin[@]}" ninja -C "$build" -j "$build_jobs" "${targets[@]}"
fi

# Targets that write sample inputs of their own when this variable names a
# folder.
seed_variable() {
    case "$1" in
        op_net_reader_fuzzer) echo ORVENNA_WRITE_OP_NET_SEEDS ;;
        rgb_colour_match_record_fuzz) echo ORVENNA_WRITE_COLOUR_MATCH_SEEDS ;;
        hsv_colour_match_record_fuzz) echo ORVENNA_WRITE_HSV_MATCH_SEEDS ;;
        all_kinds_net_fuzz) echo ORVENNA_WRITE_ALL_KINDS_SEEDS ;;
        multi_colour_match_record_fuzz) echo ORVENNA_WRITE_MULTI_MATCH_SEEDS ;;
        swatch_model_fuzz) echo ORVENNA_WRITE_SWATCH_SEEDS ;;
        selective_tone_record_fuzz) echo ORVENNA_WRITE_SELECTIVE_TONE_SEEDS ;;
    esac
}

run_target() {
    local target=$1
    local dir=$out/$target
    local seeds=fuzz/corpus/$(sed -E 's/_fuzz(er)?$//' <<<"$target")
    mkdir -p "$dir/corpus" "$dir/findings"
    if [[ -d "$seeds" ]]; then
        cp -n "$seeds"/* "$dir/corpus/" 2>/dev/null || true
    fi
    local variable
    variable=$(seed_variable "$target")
    if [[ -n "$variable" ]]; then
        env "$variable=$dir/corpus" QT_QPA_PLATFORM=offscreen "$build/fuzz/$target" >/dev/null 2>&1 || true
    fi
    # Fork mode keeps searching after a crash, an out-of-memory or a
    # timeout; each is saved in the findings folder.
    QT_QPA_PLATFORM=offscreen "${pin[@]}" "$build/fuzz/$target" "${LIMITS[@]}" \
        -max_total_time="$seconds" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
        -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log.txt" 2>&1 || true
}

for target in "${targets[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do
        wait -n || true
    done
    echo "fuzzing $target for ${seconds} s"
    run_target "$target" &
done
wait

echo
echo "limits: ${LIMITS[*]}, ${seconds} s per target, ${#targets[@]} targets, $jobs at a time"
printf '%-32s %12s %8s %s\n' target runs corpus findings
found=0
for target in "${targets[@]}"; do
    dir=$out/$target
    # The last status line of a fork-mode run counts the inputs of all its jobs.
    runs=$(grep -oE '^#[0-9]+' "$dir/log.txt" | tail -n 1 | tr -d '#' || true)
    n_corpus=$(find "$dir/corpus" -type f | wc -l)
    findings=$(find "$dir/findings" -type f | sort)
    printf '%-32s %12s %8s %s\n' "$target" "${runs:-?}" "$n_corpus" "$(wc -w <<<"$findings")"
    for f in $findings; do
        echo "    $f"
        found=1
    done
done
exit $found
