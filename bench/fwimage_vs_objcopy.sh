#!/usr/bin/env bash
# The whole `fwimage FILE -o OUT` process on the TX FPGA sample text, side by side with
# GNU binutils' `objcopy -I ihex -O binary` and srecord's `srec_cat` on the same file.
# Goal: fwimage takes at most half of objcopy's time.
#
#   bench/fwimage_vs_objcopy.sh [BUILD_DIR] [ROUNDS]     (defaults: build, 15)
#
# The machines we measure on are shared, and their load changes from one second to the
# next. So the commands run in rounds, each round a few runs of every command one after
# the other (the order turns from round to round), and each ratio to objcopy is taken
# within a round: the figure shown is the median over the rounds. Wall time is the goal's
# figure; CPU time (user + system), which another program's load disturbs less, is shown
# beside it.
#
# The times are taken by hyperfine, installed from Debian's packages when it is missing
# and this runs as root; otherwise by bash's own clock, whose start of each program then
# adds a few milliseconds to every figure (and no CPU time is shown). A tool that is not
# installed is skipped, not failed: objcopy comes with binutils, srec_cat with Debian's
# srecord package (apt-get install -y srecord).
set -u

build_dir=${1:-build}
rounds=${2:-15}
runs_per_round=3
goal=0.5
fwimage="$build_dir/fwimage"
input="$build_dir/sample_image_set/T284619_TX_XC7A35_1_06.mcs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ ! -x $fwimage ]]; then
    echo "fwimage_vs_objcopy: no $fwimage: build first" >&2
    exit 0
fi
if [[ ! -r $input ]]; then
    echo "fwimage_vs_objcopy: no $input (a build with real images has no sample set)" >&2
    exit 0
fi

have_hyperfine() {
    command -v hyperfine >/dev/null && return 0
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
        echo "fwimage_vs_objcopy: installing hyperfine from Debian's packages (the timer of this benchmark)"
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y --no-install-recommends hyperfine >/dev/null 2>&1 ||
            { apt-get update >/dev/null 2>&1 && apt-get install -y --no-install-recommends hyperfine >/dev/null 2>&1; }
    fi
    command -v hyperfine >/dev/null
}

# Wall time of one run of the command given, in microseconds, into last_us. Bash's own
# clock, and no subshell: a `date` process or a fork around each run would be timed too.
time_run() {
    local start=${EPOCHREALTIME/[.,]/}
    "$@" >/dev/null 2>&1
    last_us=$((${EPOCHREALTIME/[.,]/} - start))
}

# The median of the numbers given, with `decimals` decimals.
median() {
    local decimals=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v d="$decimals" '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.*f", d, m }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

printf 'Intel HEX to flat binary, whole process: fwimage against objcopy on the same file\n'
printf 'input: %s (%d bytes)\n' "$input" "$(stat -c %s "$input")"

# Each command as one line of words, quoted as both hyperfine and bash read them.
quoted() { printf '%q ' "$@"; }
names=("fwimage FILE -o OUT")
commands=("$(quoted "$fwimage" "$input" -o "$work/fwimage.bin")")
"$fwimage" "$input" -o "$work/fwimage.bin" >/dev/null 2>&1 || { echo "fwimage failed on $input" >&2; exit 0; }
if command -v objcopy >/dev/null && objcopy -I ihex -O binary "$input" "$work/objcopy.bin" >/dev/null 2>&1; then
    names+=("objcopy -I ihex -O binary")
    commands+=("$(quoted objcopy -I ihex -O binary "$input" "$work/objcopy.bin")")
else
    echo "objcopy: not installed (GNU binutils): skipped"
fi
if command -v srec_cat >/dev/null && srec_cat "$input" -Intel -o "$work/srec.bin" -Binary >/dev/null 2>&1; then
    names+=("srec_cat -Intel -o OUT -Binary")
    commands+=("$(quoted srec_cat "$input" -Intel -o "$work/srec.bin" -Binary)")
else
    echo "srec_cat: not installed (apt-get install -y srecord): skipped"
fi
count=${#commands[@]}

# wall_of[i] and cpu_of[i]: the figures of command i, one per round, in milliseconds.
declare -A wall_of=() cpu_of=()
if have_hyperfine; then
    timer="hyperfine -N, $rounds rounds of $runs_per_round runs of each command after a warm-up run"
    for ((round = 0; round < rounds; round++)); do
        order=()
        for ((k = 0; k < count; k++)); do order+=($(((k + round) % count))); done
        turn=()
        for i in "${order[@]}"; do turn+=("${commands[$i]}"); done
        hyperfine -N --warmup 1 --runs "$runs_per_round" --export-csv "$work/round.csv" "${turn[@]}" >/dev/null 2>&1 ||
            continue
        # Columns: command, mean, stddev, median, user, system, min, max (seconds).
        mapfile -t rows < <(awk -F, 'NR > 1 { printf "%.3f %.3f\n", $4 * 1000, ($5 + $6) * 1000 }' "$work/round.csv")
        for ((k = 0; k < count; k++)); do
            read -r wall cpu <<<"${rows[$k]}"
            wall_of[${order[$k]}]+=" $wall"
            cpu_of[${order[$k]}]+=" $cpu"
        done
    done
else
    timer="bash's clock, $rounds rounds in turn (hyperfine is not installed: apt-get install -y hyperfine)"
    for ((round = 0; round < rounds; round++)); do
        for ((i = 0; i < count; i++)); do
            time_run eval "${commands[$i]}"
            wall_of[$i]+=" $(awk -v us="$last_us" 'BEGIN { printf "%.3f", us / 1000 }')"
        done
    done
fi
echo "timer: $timer"

# Figures of command i: its median wall and CPU times, and the medians over the rounds of
# its ratios to the reference command, each taken within one round.
figures() {
    local i=$1 reference=$2 walls cpus reference_walls reference_cpus
    read -ra walls <<<"${wall_of[$i]:-}"
    read -ra cpus <<<"${cpu_of[$i]:-}"
    read -ra reference_walls <<<"${wall_of[$reference]:-}"
    read -ra reference_cpus <<<"${cpu_of[$reference]:-}"
    local wall_ratios=() cpu_ratios=() r
    for ((r = 0; r < ${#walls[@]}; r++)); do
        wall_ratios+=("$(ratio "${walls[$r]}" "${reference_walls[$r]}")")
        ((${#cpus[@]} > r)) && cpu_ratios+=("$(ratio "${cpus[$r]}" "${reference_cpus[$r]}")")
    done
    figure_wall=$(median 2 "${walls[@]}")
    figure_cpu=-
    ((${#cpus[@]})) && figure_cpu=$(median 2 "${cpus[@]}")
    figure_wall_ratio=$(median 3 "${wall_ratios[@]}")
    figure_cpu_ratio=-
    ((${#cpu_ratios[@]})) && figure_cpu_ratio=$(median 3 "${cpu_ratios[@]}")
}

if [[ -z ${wall_of[0]:-} ]]; then
    echo "fwimage_vs_objcopy: no run was timed" >&2
    exit 0
fi
if ((count < 2)) || [[ ${names[1]} != objcopy* ]]; then
    figures 0 0
    printf '%-32s %9s ms wall %9s ms CPU   (goal: at most %s of objcopy'"'"'s time: no objcopy to compare)\n' \
        "${names[0]}" "$figure_wall" "$figure_cpu" "$goal"
    exit 0
fi

printf '%-32s %12s %12s %14s %14s\n' "command" "wall ms" "CPU ms" "wall/objcopy" "CPU/objcopy"
for ((i = 0; i < count; i++)); do
    figures "$i" 1
    line=$(printf '%-32s %12s %12s %14s %14s' "${names[$i]}" "$figure_wall" "$figure_cpu" \
        "$figure_wall_ratio" "$figure_cpu_ratio")
    if ((i == 0)); then
        verdict=$(awk -v r="$figure_wall_ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "met" : "NOT met" }')
        line+="   goal: at most $goal of objcopy's time: $verdict"
    fi
    echo "$line"
done
exit 0
