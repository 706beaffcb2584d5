#!/usr/bin/env bash
# The frame figures of one or more release builds, measured in one sitting with the builds'
# runs interleaved round by round, so a busy machine weighs on all of them alike. Prints the
# median of each figure per build and its ratio to the first build's.
#   bash bench/frame_figures.sh [--rounds N] BUILD_DIR [BUILD_DIR...]
# A BUILD_DIR is a release build folder (e.g. build/release, or that of a `git worktree` of an
# older commit), with src/keyswarm and bench/bench_render_frame; bench/bench_autoplay_run
# where the build has it. The figures:
#   swarm_ms     CPU ms per frame of the keyboard scene's swarm drawn every frame at 540x960
#                (frames 500..800 of a run started by docs/input/start_run.json; the whole
#                process, the GL driver's threads too)
#   empty_ms     wall ms of an empty 1080x1920 frame (bench_render_frame BM_Frame/1080/1920/0)
#   window_fps   frames per second of the keyboard scene in a window under Xvfb (frames 50..350)
#   idle_cpu     CPU seconds per second of the windowed title left alone for IDLE_SECONDS
#                (default 20) after 5 s of start-up
#   shot_ratio   wall time of a headless 600-frame run of the keyboard scene (1080x1920, the
#                swarm started by docs/input/start_run.json) writing one --screenshot, over the
#                same run writing none (the whole process each: both pay its start-up). Mesa
#                keeps the shaders it compiled in its disk cache (~/.cache/mesa_shader_cache);
#                SHADER_CACHE=cold gives every screenshot run an empty one instead.
#   autoplay_x   game seconds per wall second of the 93-step self-played run (frames only;
#                four runs per round; a run that did not play 93 steps is left out)
# FIGURES="swarm_ms empty_ms" measures only those. Needs xvfb-run. Software GL (llvmpipe) is
# forced, as on CI.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=3
if [[ "${1:-}" == "--rounds" ]]; then rounds="$2"; shift 2; fi
(($# >= 1)) || { sed -n '2,8p' "$0"; exit 2; }
builds=("$@")
figures="${FIGURES:-swarm_ms empty_ms window_fps idle_cpu shot_ratio autoplay_x}"
command -v xvfb-run >/dev/null || { echo "frame_figures: needs xvfb-run" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1
results="$work/results"  # lines: build figure value
: >"$results"

# CPU seconds (user + system, children included) of a command.
cpu_of() {
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ print $1 + $2 }' "$work/time"
}
wall_of() {
  local s0 s1
  s0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  s1=$(date +%s.%N)
  awk -v a="$s0" -v b="$s1" 'BEGIN { print b - a }'
}
# How a build draws every frame headless: --render where it has it, else a screenshot
# interval that never comes (older builds drew every frame for it).
draw_flag() {
  if "$1/src/keyswarm" --help 2>&1 | grep -q -- "--render"; then echo "--render"
  else echo "--screenshot-every 1000000 $work/never"; fi
}

swarm_ms() {
  local b="$1" bin="$1/src/keyswarm" flag c500 c800
  flag=$(draw_flag "$b")
  local args=(--headless --scene 1 --screen 540x960 --input "$root/docs/input/start_run.json")
  rm -rf "$work/d"
  c500=$(SDL_VIDEODRIVER=offscreen cpu_of "$bin" "${args[@]}" --data-dir "$work/d/a" --frames 500 $flag)
  c800=$(SDL_VIDEODRIVER=offscreen cpu_of "$bin" "${args[@]}" --data-dir "$work/d/b" --frames 800 $flag)
  awk -v a="$c500" -v b="$c800" 'BEGIN { printf "%.2f\n", (b - a) * 1000 / 300 }'
}
empty_ms() {
  SDL_VIDEODRIVER=offscreen "$1/bench/bench_render_frame" --benchmark_filter='BM_Frame/1080/1920/0/' \
    --benchmark_repetitions=3 --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"?$/ { printf "%.2f\n", $3 }'
}
window_fps() {
  local out="$work/dumps"
  rm -rf "$out" "$work/w"
  (unset SDL_VIDEODRIVER WAYLAND_DISPLAY
   xvfb-run -a -s "-screen 0 1280x1024x24" "$1/src/keyswarm" --data-dir "$work/w" --scene 1 \
     --frames 350 --dump-every 50 "$out" >/dev/null 2>&1)
  awk -v a="$(stat -c %.Y "$out/frame_50.json")" -v b="$(stat -c %.Y "$out/frame_350.json")" \
    'BEGIN { printf "%.1f\n", 300 / (b - a) }'
}
idle_cpu() {
  (unset SDL_VIDEODRIVER
   MAX_BUSY=1000 bash "$root/tools/check_idle.sh" "$1/src/keyswarm") | awk '{ print $4 }'
}
shot_ratio() {
  local bin="$1/src/keyswarm" a b
  rm -rf "$work/s"
  local args=(--headless --scene 1 --input "$root/docs/input/start_run.json" --frames 600)
  a=$(SDL_VIDEODRIVER=offscreen wall_of "$bin" "${args[@]}" --data-dir "$work/s/a")
  b=$([[ "${SHADER_CACHE:-warm}" == cold ]] && export MESA_SHADER_CACHE_DIR="$work/s/cache"
      SDL_VIDEODRIVER=offscreen wall_of "$bin" "${args[@]}" --data-dir "$work/s/b" \
        --screenshot "$work/s/shot.png")
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f\n", b / a }'
}
autoplay_x() {
  [[ -x "$1/bench/bench_autoplay_run" ]] || return 0
  # A temporary folder of this script's own: builds before 839d6f9 keep their store in one
  # fixed folder under it, which another run on the machine could remove mid-run (its run
  # then plays 11 steps, not 93, and is not counted).
  mkdir -p "$work/tmp"
  TMPDIR="$work/tmp" "$1/bench/bench_autoplay_run" |
    awk '/autoplay run of 93 steps/ { whole = 1 }
         /frames only/ && whole { sub("x", "", $7); print $7 }'
}

for ((r = 1; r <= rounds; ++r)); do
  echo "round $r of $rounds" >&2
  for fig in $figures; do
    for b in "${builds[@]}"; do
      reps=1
      [[ $fig == autoplay_x ]] && reps=4
      for ((k = 0; k < reps; ++k)); do
        v=$($fig "$b") || v=""
        [[ -n "$v" ]] && echo "$b $fig $v" >>"$results"
      done
    done
  done
done

printf "%-12s" figure
for b in "${builds[@]}"; do printf "  %-28s" "$(basename "$(dirname "$(dirname "$b/")")")/$(basename "$b")"; done
echo
for fig in $figures; do
  printf "%-12s" "$fig"
  first=""
  for b in "${builds[@]}"; do
    m=$(awk -v b="$b" -v f="$fig" '$1 == b && $2 == f { print $3 }' "$results" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
              else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    n=$(awk -v b="$b" -v f="$fig" '$1 == b && $2 == f' "$results" | wc -l)
    [[ -z "$first" ]] && first="$m"
    ratio=$(awk -v m="$m" -v f="$first" 'BEGIN { if (m == "-" || f == "-" || f == 0) print "";
              else printf "(%.2fx)", m / f }')
    printf "  %-28s" "$m n=$n $ratio"
  done
  echo
done
echo "raw values: one line per run (build figure value)" >&2
cat "$results" >&2
