#!/usr/bin/env bash
# Starts the real program as a user would and checks it comes up with its
# window and stays up; then checks that without a display it says so and exits.
set -u
APP="$1"
WORK="$(mktemp -d /tmp/lorikeet-smoke.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

# Without a display: a clear message and exit code 1, never a crash.
out="$(env -u DISPLAY "$APP" --settings "$WORK/a.settings" 2>&1)"; rc=$?
if [ $rc -ne 1 ] || ! grep -q "needs a display" <<<"$out"; then
    echo "without a display: rc=$rc, output: $out"; exit 1
fi

if [ -z "${DISPLAY:-}" ]; then
    echo "no X server for the window check"; exit 77
fi

"$APP" --settings "$WORK/b.settings" --qa-play >"$WORK/out.log" 2>&1 &
pid=$!
found=""
for i in $(seq 1 100); do
    if xwininfo -root -tree 2>/dev/null | grep -q "Lorikeet by Fernhollow"; then found=1; break; fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
sleep 2
if ! kill -0 $pid 2>/dev/null; then
    echo "Lorikeet exited early:"; cat "$WORK/out.log"; exit 1
fi
if [ -z "$found" ]; then
    echo "no window titled 'Lorikeet by Fernhollow' appeared"; kill $pid; exit 1
fi
# SIGTERM (a logout, `kill`) closes as the close button does; with nobody to
# answer a question, Lorikeet still goes within a few seconds, cleanly.
kill -TERM $pid
for i in $(seq 1 80); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
    echo "still running 8 s after SIGTERM"; kill -9 $pid; exit 1
fi
wait $pid; rc=$?
[ $rc -eq 0 ] || { echo "exit code $rc after SIGTERM"; exit 1; }
echo "ok"
