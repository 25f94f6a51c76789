# Runs CI's sections side by side, each once the sections it needs have passed, and ends with a
# table of every section's time and result. Sourced by .ci/run, which declares the sections:
#
#     section_add ID "TITLE" "IDS NEEDED" COMMAND   # COMMAND is run by bash -c
#     sections_run                                  # fails when any section failed or did not run
#
# Each section gets a log of its own (build/ci/<id>.log) and a temporary folder of its own
# (TMPDIR), so that two sections never see each other's scratch files; the tests take what the whole
# machine shares (ports, kernel settings, system folders) under locks of their own.

CI_LOGS="${CI_LOGS:-build/ci}"
SECTIONS_AT_ONCE="${SECTIONS_AT_ONCE:-4}"
SECTION_TAIL_LINES="${SECTION_TAIL_LINES:-80}"

declare -a section_names=()
declare -A section_title=() section_needs=() section_command=() section_state=() section_started=() section_seconds=()
declare -A section_of_pid=() section_status=()

section_add() {
    local name="$1" title="$2" needs="$3" command="$4" need
    for need in $needs; do
        [[ -n "${section_command[$need]+set}" ]] || { echo "section '$name' needs unknown '$need'" >&2; return 1; }
    done
    section_names+=("$name")
    section_title[$name]="$title"
    section_needs[$name]="$needs"
    section_command[$name]="$command"
    section_state[$name]=waiting
}

section_log() { printf '%s/%s.log' "$CI_LOGS" "$1"; }

# waiting, ready (all needs passed) or blocked (a need failed or was blocked).
section_readiness() {
    local need
    for need in ${section_needs[$1]}; do
        case "${section_state[$need]}" in
            passed) ;;
            failed | blocked) echo blocked; return ;;
            *) echo waiting; return ;;
        esac
    done
    echo ready
}

section_start() {
    local name="$1" scratch="$CI_SCRATCH/$1"
    mkdir -p "$scratch"
    chmod 1777 "$scratch" # as /tmp: tests hand folders under it to other users
    section_state[$name]=running
    section_started[$name]=$SECONDS
    printf '%s  start  %s\n' "$(date -u +%H:%M:%S)" "${section_title[$name]}"
    # A session of its own, so that an interrupted run can stop the section and all it started.
    TMPDIR="$scratch" setsid bash -c "set -euo pipefail; ${section_command[$name]}" \
        </dev/null >"$(section_log "$name")" 2>&1 &
    section_of_pid[$!]="$name"
}

sections_stop() {
    local pid
    for pid in "${!section_of_pid[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
}

section_finish() {
    local pid="$1" status="$2" name="${section_of_pid[$1]}"
    unset 'section_of_pid[$pid]'
    section_seconds[$name]=$((SECONDS - section_started[$name]))
    if ((status == 0)); then section_state[$name]=passed; else section_state[$name]="failed"; fi
    printf '%s  %-6s %s (%s)\n' "$(date -u +%H:%M:%S)" "${section_state[$name]}" "${section_title[$name]}" \
        "$(section_clock "${section_seconds[$name]}")"
    ((status == 0)) || section_status[$name]=$status
}

section_clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

# The last line of a pytest run in the log, if it ran one: "1380 passed, 7 skipped in 169.19s".
section_summary() {
    grep -E '^(=+ )?[0-9]+ (passed|failed|errors?|skipped|deselected)|no tests ran' "$(section_log "$1")" 2>/dev/null \
        | tail -n 1 | sed -E 's/^=+ //; s/ =+$//' || true
}

sections_run() {
    CI_SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/tovrel-ci.XXXXXX")"
    chmod 755 "$CI_SCRATCH"
    mkdir -p "$CI_LOGS"
    local started=$SECONDS name running pid status
    trap 'sections_stop; exit 130' INT TERM
    while :; do
        running=${#section_of_pid[@]}
        for name in "${section_names[@]}"; do
            [[ "${section_state[$name]}" == waiting ]] || continue
            case "$(section_readiness "$name")" in
                ready)
                    if ((running < SECTIONS_AT_ONCE)); then
                        section_start "$name"
                        running=$((running + 1))
                    fi
                    ;;
                blocked) section_state[$name]=blocked ;;
            esac
        done
        ((running > 0)) || break
        status=0
        wait -n -p pid || status=$?
        section_finish "$pid" "$status"
    done
    trap - INT TERM
    sections_report $((SECONDS - started))
}

sections_report() {
    local total="$1" name failed=0 result
    echo
    for name in "${section_names[@]}"; do
        [[ "${section_state[$name]}" == failed ]] || continue
        failed=1
        printf '\n== %s failed (exit status %s): the last %s lines of %s ==\n' "${section_title[$name]}" "${section_status[$name]}" \
            "$SECTION_TAIL_LINES" "$(section_log "$name")"
        tail -n "$SECTION_TAIL_LINES" "$(section_log "$name")"
    done
    printf '\n%-46s %7s  %s\n' "section" "time" "result"
    for name in "${section_names[@]}"; do
        case "${section_state[$name]}" in
            passed) result="passed" ;;
            failed) result="FAILED (exit status ${section_status[$name]})" ;;
            blocked) result="NOT RUN: a section it needs did not pass"; failed=1 ;;
            *) result="NOT RUN"; failed=1 ;;
        esac
        local summary
        summary="$(section_summary "$name")"
        printf '%-46s %7s  %s%s\n' "${section_title[$name]}" "$(section_clock "${section_seconds[$name]:-0}")" "$result" \
            "${summary:+  ($summary)}"
    done
    printf '%-46s %7s\n' "all, side by side" "$(section_clock "$total")"
    rm -rf "$CI_SCRATCH"
    return "$failed"
}
