#!/usr/bin/env bash
# Lint: clang-format (check only, the root .clang-format) over src, tools, examples,
# tests, bench and fuzz, then clang-tidy (the root .clang-tidy) over the compile database
# of a build. Exits 1 when either finds something.
#   scripts/lint.sh [--format-only | --tidy-only]
#   BUILD_DIR: build whose compile_commands.json is used (default build; configured
#              when missing). LINT_JOBS: parallel clang-tidy processes (default 2).
# The clang-tidy report is kept in $BUILD_DIR/lint/clang-tidy.log with a count per
# check at its end.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${LINT_JOBS:-2}
mode=${1:-all}
case "$mode" in
    all | --format-only | --tidy-only) ;;
    *) echo "usage: scripts/lint.sh [--format-only | --tidy-only]" >&2; exit 2 ;;
esac

for tool in clang-format clang-tidy; do
    if ! command -v "$tool" >/dev/null; then
        echo "lint: $tool not found; install the Debian packages clang-format and clang-tidy" >&2
        exit 2
    fi
done

status=0
if [ "$mode" != --tidy-only ]; then
    mapfile -t sources < <(find src tools examples tests bench fuzz -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
    if clang-format --dry-run -Werror "${sources[@]}" 2>"$ROOT/.lint-format.$$"; then
        echo "lint: clang-format: ${#sources[@]} files formatted"
    else
        grep -o '^[^:]*\.\(h\|cpp\):' "$ROOT/.lint-format.$$" | sort -u | sed 's/:$//' |
            sed 's/^/lint: clang-format: not formatted: /'
        echo "lint: run clang-format -i on the files above" >&2
        status=1
    fi
    rm -f "$ROOT/.lint-format.$$"
fi

if [ "$mode" != --format-only ]; then
    if [ ! -f "$BUILD_DIR/compile_commands.json" ]; then
        cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
    fi
    # Generated sources (moc) have their own headers and are not ours to lint.
    files_re="^$ROOT/(src|tools|examples|tests|bench|fuzz)/"
    mkdir -p "$BUILD_DIR/lint"
    log="$BUILD_DIR/lint/clang-tidy.log"
    start=$(date +%s)
    tidy_status=0
    if command -v run-clang-tidy >/dev/null; then
        run-clang-tidy -p "$BUILD_DIR" -j "$JOBS" -quiet "$files_re" >"$log" 2>&1 || tidy_status=$?
    else
        python3 -c 'import json,re,sys; [print(e["file"]) for e in json.load(open(sys.argv[1])) if re.search(sys.argv[2], e["file"])]' \
            "$BUILD_DIR/compile_commands.json" "$files_re" |
            xargs -r -P "$JOBS" -n 1 clang-tidy -p "$BUILD_DIR" --quiet >"$log" 2>&1 || tidy_status=$?
    fi
    seconds=$(( $(date +%s) - start ))
    # run-clang-tidy always asks for colour; the report is kept plain. A header's
    # finding is reported once per file that includes it: count each once.
    sed -i 's/\x1b\[[0-9;]*m//g' "$log"
    findings=$(grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): .*\[[a-z0-9.,-]+\]$' "$log" | sort -u || true)
    {
        echo "== findings per check (each file:line once), clang-tidy took ${seconds} s =="
        if [ -n "$findings" ]; then
            sed -E 's/.*\[([a-z0-9.,-]+)\]$/\1/' <<<"$findings" | tr ',' '\n' |
                grep -v '^-warnings-as-errors$' | sort | uniq -c | sort -rn
        fi
    } >>"$log"
    count=$(if [ -n "$findings" ]; then wc -l <<<"$findings"; else echo 0; fi)
    if [ "$count" -gt 0 ] || [ "$tidy_status" -ne 0 ]; then
        sed "s|^$ROOT/||" <<<"$findings"
        sed -n '/^== findings per check/,$p' "$log"
        echo "lint: clang-tidy: $count finding(s) in ${seconds} s; details in $log" >&2
        status=1
    else
        echo "lint: clang-tidy: no findings (${seconds} s)"
    fi
fi
exit $status
