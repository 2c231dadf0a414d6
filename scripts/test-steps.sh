# The steps of scripts/test, sourced by it (and by scripts/test-steps.test.mjs, which feeds them
# failing builds). Each step writes its log to $log_dir and records its counts with `count`
# in $log_dir/counts, one "<passed> <failed> <skipped> <step>" line per step, so that steps
# running side by side in subshells add up at the end.

# count <passed> <failed> <skipped> <step>
count() {
    printf '%s %s %s %s\n' "$1" "$2" "$3" "$4" >>"$log_dir/counts"
}

# The totals of every recorded step: "<passed> <failed> <skipped>".
totals() {
    awk '{ p += $1; f += $2; s += $3 } END { printf "%d %d %d\n", p, f, s }' "$log_dir/counts" \
        2>/dev/null || echo "0 0 0"
}

# note_ctest <log> <step>: counts a ctest summary; no summary (ctest did not get that far) is
# one failure. ctest counts a skipped test among the passed ones and leaves a disabled one out;
# both are listed under "did not run", and both count as skipped here.
note_ctest() {
    local line total nfail nskipped ndisabled
    line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -1)
    if [ -z "$line" ]; then
        count 0 1 0 "$2"
        return 1
    fi
    nfail=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
    nskipped=$(grep -c -E '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$1")
    ndisabled=$(grep -c -E '^[[:space:]]*[0-9]+ - .* \(Disabled\)$' "$1")
    count $((total - nfail - nskipped)) "$nfail" $((nskipped + ndisabled)) "$2"
    [ "$nfail" -eq 0 ]
}

# note_node <log> <step>: counts the summary of `node --test`; none is one failure. A cancelled
# test (its file ended, a hook failed or it timed out before it finished) counts as failed. The
# skipped are counted from the results themselves, since the summary leaves out a suite skipped
# whole: each test or suite marked SKIP or TODO is one.
note_node() {
    local p f c s
    p=$(node_summary "$1" pass)
    f=$(node_summary "$1" fail)
    c=$(node_summary "$1" cancelled)
    if [ -z "$p" ]; then
        count 0 1 0 "$2"
        return 1
    fi
    s=$(grep -c -E '^[[:space:]]*(not )?ok [0-9]+ - .* # (SKIP|TODO)' "$1")
    f=$((${f:-0} + ${c:-0}))
    count "$p" "$f" "$s" "$2"
    [ "$f" -eq 0 ]
}

# node_failures <log>: each failed test of a `node --test` log, at any depth, with what its
# failure says (its error, and where the test stands), so that a run's own output tells why it
# failed: each line cut at 400 characters, 30 lines a test at the most, 10 tests at the most.
node_failures() {
    awk '
        function flush() { shown = 0; inside = 0 }
        /^[[:space:]]*not ok [0-9]+ - / && !/# (SKIP|TODO)/ {
            flush()
            if (++tests > 10) { if (tests == 11) print "(more failed tests: see the log)"; next }
            sub(/^[[:space:]]+/, "")
            print
            inside = 1
            next
        }
        inside && /^[[:space:]]*(stack: |\.\.\.$|(not )?ok [0-9]+ )/ { flush(); next }
        inside && /^[[:space:]]*(---|duration_ms:|type:)/ { next }
        inside {
            if (++shown > 30) { if (shown == 31) print "    [...]"; next }
            print "    " substr($0, 1, 400)
        }
    ' "$1"
}

# node_recap <log>: one line for each failed test of a `node --test` log, its name and the first
# line of its error, for the end of a run's output, where a shortened copy of it still shows
# them all. A suite that failed only for its tests' sake is left out.
node_recap() {
    awk '
        function show(text) {
            if (text !~ /^'"'"'?[0-9]+ subtests? failed'"'"'?$/) print substr("failed: " name ": " text, 1, 300)
            name = ""
        }
        /^[[:space:]]*not ok [0-9]+ - / && !/# (SKIP|TODO)/ {
            name = $0
            sub(/^[[:space:]]*not ok [0-9]+ - /, "", name)
            next
        }
        /^[[:space:]]*(not )?ok [0-9]+ / { name = ""; next }
        name != "" && next_line { next_line = 0; t = $0; sub(/^[[:space:]]+/, "", t); show(t); next }
        name != "" && /^[[:space:]]*error: / {
            t = $0
            sub(/^[[:space:]]*error: /, "", t)
            if (t ~ /^[|>][-+]?$/) next_line = 1
            else show(t)
        }
    ' "$1"
}

# node_summary <log> <name>: the number of the last "# <name> N" line of a `node --test` log.
node_summary() {
    grep -E "^# $2 [0-9]+" "$1" | tail -1 | awk '{print $3}'
}

# build <preset> [jobs]: configures and builds one preset, showing only its warnings and errors.
# Fails when cmake fails or the compiler warned; a failed build counts as one failure.
build() {
    local preset=$1 jobs=${2:-}
    local -a parallel=()
    [ -n "$jobs" ] && parallel=(-j "$jobs")
    echo "== build $preset"
    if ! cmake --preset "$preset" >"$log_dir/configure-$preset.log" 2>&1; then
        cat "$log_dir/configure-$preset.log"
        echo "build $preset: configuring failed"
        count 0 1 0 "build $preset"
        return 1
    fi
    # pipefail: the pipeline fails when cmake does, whatever grep finds (the braces keep a
    # grep that matches nothing from failing it).
    if ! cmake --build --preset "$preset" "${parallel[@]}" 2>&1 | tee "$log_dir/build-$preset.log" |
        { grep -E 'warning|error|FAILED' || true; }; then
        echo "build $preset: failed"
        count 0 1 0 "build $preset"
        return 1
    fi
    if grep -q -E 'warning:' "$log_dir/build-$preset.log"; then
        echo "build $preset: compiler warnings (they count as failures)"
        count 0 1 0 "build $preset"
        return 1
    fi
}

# run_ctest <preset> [ctest arguments...]: the preset's tests, counted.
run_ctest() {
    local preset=$1
    shift
    echo "== $preset unit tests"
    ctest --preset "$preset" "$@" 2>&1 | tee "$log_dir/ctest-$preset.log" |
        { grep -E 'Failed|Timeout|tests passed' || true; }
    note_ctest "$log_dir/ctest-$preset.log" "ctest $preset"
}

# The project's sources of one language, tracked or new, outside what the build and npm make.
cxx_sources() {
    git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.cc' '*.c' |
        grep -v -E '^(build|node_modules)/'
}
js_sources() {
    git ls-files --cached --others --exclude-standard -- '*.js' '*.mjs' '*.cjs' '*.jsx' |
        grep -v -E '^(build|node_modules)/'
}

# check_format: every C++ source passes clang-format with the project's .clang-format; one
# check, listing the files that do not.
check_format() {
    local -a files bad
    mapfile -t files < <(cxx_sources)
    echo "== formatting (${#files[@]} files)"
    # Side by side; each file that clang-format would change is named on standard output.
    mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -r -n 16 -P "$(nproc)" sh -c '
        for f; do
            [ -f "$f" ] || continue
            clang-format --dry-run --Werror "$f" 2>>"$0" || echo "$f"
        done' "$log_dir/format.log" | sort)
    if [ ${#bad[@]} -gt 0 ]; then
        echo "formatting: not as clang-format leaves them: ${bad[*]}"
        count 0 1 0 formatting
        return 1
    fi
    count 1 0 0 formatting
}

# The project's Prettier and its settings, wherever the check runs.
zilk_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prettier=("$zilk_root/node_modules/.bin/prettier" --config "$zilk_root/.prettierrc.yaml")

# check_js_format: every JavaScript file passes Prettier with the project's .prettierrc.yaml;
# one check, listing the files that do not (or that Prettier cannot read).
check_js_format() {
    local -a files bad
    local rc=0
    mapfile -t files < <(js_sources | while IFS= read -r f; do [ -f "$f" ] && echo "$f"; done)
    echo "== JavaScript formatting (${#files[@]} files)"
    [ ${#files[@]} -gt 0 ] || { count 1 0 0 "js formatting"; return 0; }
    "${prettier[@]}" --list-different "${files[@]}" >"$log_dir/js-format.out" \
        2>"$log_dir/js-format.log" || rc=$?
    mapfile -t bad < <(sort "$log_dir/js-format.out")
    if [ ${#bad[@]} -gt 0 ] || [ $rc -ne 0 ]; then
        [ ${#bad[@]} -eq 0 ] || echo "JavaScript formatting: not as Prettier leaves them: ${bad[*]}"
        [ -s "$log_dir/js-format.log" ] && cat "$log_dir/js-format.log"
        echo "(scripts/format rewrites them)"
        count 0 1 0 "js formatting"
        return 1
    fi
    count 1 0 0 "js formatting"
}

# check_layers: includes that cross the layers (scripts/check-layers) count as one failure.
check_layers() {
    echo "== layers"
    if ! scripts/check-layers >"$log_dir/layers.log" 2>&1; then
        cat "$log_dir/layers.log"
        count 0 1 0 layers
        return 1
    fi
    count 1 0 0 layers
}
