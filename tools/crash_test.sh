#!/usr/bin/env bash
# Kills the game at random moments and checks that the player's progress survives.
#   bash tools/crash_test.sh [KILLS]     (default 1000)
# Environment: SEED (default 1) picks the kill moments; PRESET (default dev) the build.
#
# One data folder for the whole test. Each session is one process started on it:
#  - most are whole self-played sessions of the game: title, run, the choice of a key (the
#    collect), the change of scene after it; killed at a random moment of the session,
#    a third of them close to the choice, where the progress is written; one in ten sessions
#    is not killed, so the progress moves on and the runs grow longer;
#  - every fourth is tools' crash_check saving key image files the way the painting's
#    auto-save does (each face is written to a journal first), killed mid-save.
# After each kill crash_check checks the folder: the store opens, the flags and counters
# agree, "now_key_num" is a collected key, every key image decodes in full and is one of the
# faces saved under its name. Sessions that end by themselves are counted, not kills.
set -uo pipefail
cd "$(dirname "$0")/.."
kills_wanted="${1:-1000}"
seed="${SEED:-1}"
preset="${PRESET:-dev}"
game="build/$preset/src/keyswarm"
checker="build/$preset/tools/crash_check"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
if [[ ! -x "$game" || ! -x "$checker" ]]; then
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --parallel "$(nproc)" \
    --target keyswarm crash_check >/dev/null || exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/ks-crash.XXXXXX")"
trap 'rm -rf "$work"' EXIT
data="$work/data"
journal="$work/faces.journal"
mkdir -p "$data"
RANDOM="$seed"

# Microseconds since the epoch (bash's own clock, no process started).
now_us() { echo "${EPOCHREALTIME/./}"; }

# Frames a whole session needs from the title to a little after the choice: the run has
# "now_collecting_key_num" + 10 steps (11 at first), about 110 frames each.
session_frames() {
  local collecting steps
  collecting="$("$game" --data-dir "$data" prefs get now_collecting_key_num)"
  steps=$((collecting == 0 ? 11 : collecting + 10))
  echo $((1000 + 110 * steps))
}

kills=0 failures=0 sessions=0 completed=0 saves=0
us_per_frame=0
started="$(now_us)"
while ((kills < kills_wanted)); do
  sessions=$((sessions + 1))
  if ((sessions % 4 == 0)); then
    saves=$((saves + 1))
    frames=0
    "$checker" save "$data" "$journal" 0 "$sessions" >"$work/session.log" 2>&1 &
    delay=$((RANDOM * 300000 / 32768)) # up to 0.3 s: dozens of saves
  else
    frames="$(session_frames)"
    errors=$((RANDOM % 3 == 0 ? 30 : 0)) # some sessions lose hearts and see the ad panel
    session_start="$(now_us)"
    "$game" --headless --autoplay --autoplay-errors "0.$errors" --seed "$sessions" \
      --frames "$frames" --data-dir "$data" >"$work/session.log" 2>&1 &
    span=$((frames * us_per_frame))
    if ((us_per_frame == 0 || sessions % 10 == 1)); then
      delay=1000000000 # one in ten runs whole: it times a frame and moves the progress on
    elif ((RANDOM % 3 == 0)); then
      delay=$((span * 4 / 5 + span / 5 * RANDOM / 32768)) # near the choice: the last fifth
    else
      delay=$((span * RANDOM / 32768))
    fi
  fi
  pid=$!
  # Waits for the kill moment or the end of the session, whichever comes first.
  end=$(($(now_us) + delay))
  while kill -0 "$pid" 2>/dev/null; do
    left=$((end - $(now_us)))
    if ((left <= 0)); then
      kill -KILL "$pid" 2>/dev/null
      break
    fi
    ((left > 5000)) && left=5000
    sleep "0.$(printf %06d "$left")"
  done
  wait "$pid" 2>/dev/null
  rc=$?
  if ((rc == 137)); then
    kills=$((kills + 1))
  elif ((rc == 0)); then
    completed=$((completed + 1))
    if ((frames > 0)); then
      # The quickest whole session sets the pace (the first one starts cold).
      pace=$(((($(now_us) - session_start) + frames - 1) / frames))
      ((us_per_frame == 0 || pace < us_per_frame)) && us_per_frame=$pace
    fi
  else
    failures=$((failures + 1))
    echo "session $sessions failed with exit code $rc:"
    tail -n 5 "$work/session.log"
  fi
  if ! "$checker" check "$data" "$journal" >"$work/check.log" 2>&1; then
    failures=$((failures + 1))
    echo "after session $sessions (kill $kills):"
    cat "$work/check.log"
    cp -r "$data" "$work/../ks-crash-failed-$sessions" 2>/dev/null &&
      cp "$journal" "$work/../ks-crash-failed-$sessions/faces.journal" 2>/dev/null &&
      echo "data folder kept in ${TMPDIR:-/tmp}/ks-crash-failed-$sessions"
  fi
  if ((sessions % 50 == 0)); then
    echo "... $kills kills, $sessions sessions, $failures failures"
  fi
done

collected="$("$game" --data-dir "$data" prefs get already_collected_key_num)"
elapsed=$((($(now_us) - started) / 1000000))
echo "crash test: $kills kills in $sessions sessions ($((sessions - saves)) of the game," \
  "$saves saving key images, $completed ran to their end), $collected keys collected," \
  "$failures failures, $elapsed s"
((failures == 0))
