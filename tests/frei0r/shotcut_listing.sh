#!/usr/bin/env bash
# Shotcut 22.12 lists the installed filter: Shotcut reads its filter folders
# from share/shotcut/qml/filters/ beside its own program, so a scratch tree
# holds a copy of the program, Shotcut's own files (linked) and the
# installed tessarin/ folder; Shotcut runs on a virtual display until its log
# says it added "Voronoi Mosaic", with the installed plug-in on FREI0R_PATH.
#   shotcut_listing.sh PREFIX WORK_DIR      (PREFIX: a `cmake --install` prefix)
set -euo pipefail
prefix=$1
work=$2
shotcut=$(command -v shotcut)
share=$(dirname "$shotcut")/../share/shotcut
rm -rf "$work"
mkdir -p "$work/bin" "$work/share/shotcut/qml/filters" "$work/home"
cp "$shotcut" "$work/bin/"
for e in "$share"/*; do [[ $(basename "$e") == qml ]] || ln -s "$e" "$work/share/shotcut/"; done
for e in "$share"/qml/*; do [[ $(basename "$e") == filters ]] || ln -s "$e" "$work/share/shotcut/qml/"; done
for e in "$share"/qml/filters/*; do ln -s "$e" "$work/share/shotcut/qml/filters/"; done
cp -r "$prefix/share/shotcut/qml/filters/tessarin" "$work/share/shotcut/qml/filters/"
log="$work/home/.local/share/Meltytech/Shotcut/shotcut-log.txt"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  FREI0R_PATH="$prefix/lib/frei0r-1" xvfb-run -a "$work/bin/shotcut" >"$work/shotcut.out" 2>&1 &
runner=$!
found=0
for _ in $(seq 1 120); do
  if grep -q 'added filter "Voronoi Mosaic"' "$log" 2>/dev/null; then found=1; break; fi
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.5
done
# xvfb-run's children: Shotcut and the X server.
pkill -TERM -P "$runner" 2>/dev/null || true
wait "$runner" 2>/dev/null || true
if ((found)); then
  grep -E 'metadata "tessarin"|"Voronoi Mosaic"' "$log"
  echo "ok: Shotcut lists Voronoi Mosaic"
else
  echo "FAIL: Shotcut's log does not name the filter; log: $log, output: $work/shotcut.out" >&2
  exit 1
fi
