#!/usr/bin/env bash
# `cmake --install` lays out lib/frei0r-1/tessarin.so beside lib/tessarin/
# with the module and the platform library, and FFmpeg runs the installed
# bridge, which finds the installed module, with the same pixels as the
# bridge in the build tree.
#   install_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in lib/frei0r-1/tessarin.so lib/tessarin/pallisk.auf lib/tessarin/libtessarin_platform.so; do
  [[ -f $prefix/$f ]] || { echo "FAIL: $f not installed" >&2; exit 1; }
done
# Nothing else in the plug-in folder: hosts try to load every .so there.
extra=$(find "$prefix/lib/frei0r-1" -mindepth 1 ! -name tessarin.so)
[[ -z $extra ]] || { echo "FAIL: more than the plug-in in lib/frei0r-1: $extra" >&2; exit 1; }
if readelf -d "$prefix/lib/frei0r-1/tessarin.so" "$prefix/lib/tessarin/pallisk.auf" | grep -E "R(UN)?PATH" | grep -F "$build" >/dev/null; then
  echo "FAIL: an installed file still looks into the build directory" >&2
  exit 1
fi

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v ffv1 -pix_fmt bgr0 "$work/in.mkv"
params="0.25|y|0.02|1|0.5|0.0016666666666666668|0.5|y|n"
unset TESSARIN_MODULE
LD_DEBUG=libs FREI0R_PATH="$prefix/lib/frei0r-1" ffmpeg -nostdin -v error -y -i "$work/in.mkv" \
  -vf "frei0r=filter_name=tessarin:filter_params=$params" -f rawvideo -pix_fmt rgb24 \
  "$work/installed.rgb" 2>"$work/loader.log"
FREI0R_PATH="$build/frei0r-1" ffmpeg -nostdin -v error -y -i "$work/in.mkv" \
  -vf "frei0r=filter_name=tessarin:filter_params=$params" -f rawvideo -pix_fmt rgb24 "$work/built.rgb"
grep -q "calling init: $prefix/lib/frei0r-1/../tessarin/pallisk.auf" "$work/loader.log" ||
  { echo "FAIL: the installed bridge did not load the installed module (see $work/loader.log)" >&2; exit 1; }
cmp "$work/installed.rgb" "$work/built.rgb" || { echo "FAIL: installed and built bridges differ" >&2; exit 1; }
cmp -s "$work/installed.rgb" <(ffmpeg -nostdin -v error -i "$work/in.mkv" -f rawvideo -pix_fmt rgb24 -) &&
  { echo "FAIL: the installed bridge passed the frames through" >&2; exit 1; }
echo "ok: installed under $prefix and run by FFmpeg"
