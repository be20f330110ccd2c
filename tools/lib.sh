# Shared set-up for tools/run, tools/test and tools/bench. Source it; do not run it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# A caller may ask for fewer jobs (several builds side by side on one machine).
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
# The disk a sanitizer build and its test run take, in GB.
LEAST_FREE_GB=10

# Installs every package of a list (tools/packages.txt unless another is named) that is not
# installed yet.
ensurePackages() {
    local list="${1:-$ROOT/tools/packages.txt}"
    local missing=()
    local pkg
    while read -r pkg; do
        pkg="${pkg%%#*}"
        pkg="$(echo "$pkg" | tr -d '[:space:]')"
        [ -z "$pkg" ] && continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done < "$list"
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Installing missing packages: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
    fi
}

# ccache keyed on paths relative to the checkout, so a fresh clone elsewhere reuses the cache.
setupCcache() {
    export CCACHE_BASEDIR="$ROOT"
    export CCACHE_NOHASHDIR=1
    export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
}

# The environment every test runs in (tools/test); a caller's own value of each wins.
testEnvironment() {
    export DRAVIK_TEST_TMP="${TMPDIR:-/tmp}"
    # GCC 12's runtime takes a dynamic TLS block that happens to sit at a certain page offset for an
    # old glibc's and reads a bogus range from it: the leak check's tracer then crashes at exit.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0}"
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tools/lsan.supp:print_suppressions=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    # Text is drawn with the fonts the reference pictures were made with, whatever else is installed.
    export FONTCONFIG_FILE="${FONTCONFIG_FILE:-$ROOT/tools/fonts.conf}"
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tools/tsan.supp}"
}

# configureAndBuild BUILD_DIR [cmake args...]
configureAndBuild() {
    local dir="$1"
    shift
    # A linker that runs out of disk dies of a bus error and says nothing of the disk.
    mkdir -p "$dir"
    local freeKb
    freeKb=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
    if [ -n "$freeKb" ] && [ "$freeKb" -lt $((LEAST_FREE_GB * 1024 * 1024)) ]; then
        echo "== warning: $((freeKb / 1024 / 1024)) GB free beside $dir; a whole build and its tests take about $LEAST_FREE_GB GB" >&2
    fi
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

# Runs a command with a display: the caller's when there is one, otherwise a private Xvfb.
# Runs a ctest command line from a build folder. LeakSanitizer's own stop-the-world tracer can
# crash at the exit of a test that passed ("Tracer caught signal"), a known fault of the tool
# with the GL driver's threads: that says nothing of our code, so when every failure is that
# one, those tests run once more.
ctestRetryingTracerCrashes() {
    "$@" && return 0
    local failed=Testing/Temporary/LastTestsFailed.log log=Testing/Temporary/LastTest.log name
    [ -s "$failed" ] || return 1
    while IFS=: read -r _ name; do
        awk -v n="$name" 'index($0, " Test: " n) && substr($0, index($0, " Test: ") + 7) == n { on = 1 }
            on && /Tracer caught signal/ { hit = 1 }
            on && index($0, "\"" n "\" end time:") == 1 { exit }
            END { exit !hit }' "$log" || return 1
    done < "$failed"
    echo "== LeakSanitizer's tracer crashed after passing tests; running them again"
    "$@" --rerun-failed
}

# Run from a build folder after a failed ctest: the cases that failed, from GoogleTest's verdicts
# in ctest's log, and a case that its program never finished (a crash, a hang). Names a case even
# where ctest's test ran a whole suite (tools/test's whole run).
failedCases() {
    local failed=Testing/Temporary/LastTestsFailed.log
    [ -s "$failed" ] || return 0
    echo "== failed cases"
    awk 'FNR == NR { sub(/^[0-9]+:/, ""); bad[$0] = 1; next }
        /^[0-9]+\/[0-9]+ Test: / { test = substr($0, index($0, " Test: ") + 7); running = ""; next }
        !(test in bad) { next }
        /^\[ RUN      \] / { running = substr($0, 14); next }
        /^\[       OK \] / || /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { running = ""; next }
        /^\[  FAILED  \] .* \([0-9]+ ms\)$/ { print "  " substr($0, 14); running = ""; next }
        /^<end of output>$/ { if (running != "") print "  " running " (did not finish)"; running = "" }
    ' "$failed" Testing/Temporary/LastTest.log
}

withDisplay() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" "$@"
    fi
}
