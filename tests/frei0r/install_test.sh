#!/usr/bin/env bash
# `cmake --install` lays out bin/tessarin, lib/frei0r-1/tessarin.so beside
# lib/tessarin/ with the module and the platform library, the editors' panels
# and the docs; the installed programs find the installed module. Then the
# per-user install (scripts/install-user into a scratch home): FFmpeg and
# melt find the plug-in in ~/.frei0r-1/lib by themselves, and render the
# same pixels as the bridge in the build tree.
#   install_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
# shellcheck source=melt_frames.sh
source "$(dirname "$0")/melt_frames.sh"
source_dir=$1
build=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in bin/tessarin lib/frei0r-1/tessarin.so lib/tessarin/pallisk.auf lib/tessarin/libtessarin_platform.so \
         share/kdenlive/effects/frei0r_tessarin.xml share/shotcut/qml/filters/tessarin/meta.qml \
         share/shotcut/qml/filters/tessarin/ui.qml share/doc/tessarin/README.md share/doc/tessarin/docs/frei0r.md \
         share/doc/tessarin/copyright; do
  [[ -f $prefix/$f ]] || fail "$f not installed"
done
# Nothing else in the plug-in folder: hosts try to load every .so there.
extra=$(find "$prefix/lib/frei0r-1" -mindepth 1 ! -name tessarin.so)
[[ -z $extra ]] || fail "more than the plug-in in lib/frei0r-1: $extra"
if readelf -d "$prefix/bin/tessarin" "$prefix/lib/frei0r-1/tessarin.so" "$prefix/lib/tessarin/pallisk.auf" |
   grep -E "R(UN)?PATH" | grep -F "$build" >/dev/null; then
  fail "an installed file still looks into the build directory"
fi
unset TESSARIN_MODULE
module=$("$prefix/bin/tessarin" info | awk '$1 == "module" { print $2 }')
[[ $(realpath "$module") == "$(realpath "$prefix/lib/tessarin/pallisk.auf")" ]] ||
  fail "bin/tessarin loaded $module, not the installed module"
ldd "$prefix/bin/tessarin" | grep -F "$prefix/bin/../lib/tessarin/libtessarin_platform.so" >/dev/null ||
  fail "bin/tessarin does not take the installed platform library: $(ldd "$prefix/bin/tessarin" | grep platform)"

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v ffv1 -pix_fmt bgr0 "$work/in.mkv"
params="0.25|y|0.02|1|0.5|0.0016666666666666668|0.5|y|n"
LD_DEBUG=libs FREI0R_PATH="$prefix/lib/frei0r-1" ffmpeg -nostdin -v error -y -i "$work/in.mkv" \
  -vf "frei0r=filter_name=tessarin:filter_params=$params" -f rawvideo -pix_fmt rgb24 \
  "$work/installed.rgb" 2>"$work/loader.log"
FREI0R_PATH="$build/frei0r-1" ffmpeg -nostdin -v error -y -i "$work/in.mkv" \
  -vf "frei0r=filter_name=tessarin:filter_params=$params" -f rawvideo -pix_fmt rgb24 "$work/built.rgb"
grep -q "calling init: $prefix/lib/frei0r-1/../tessarin/pallisk.auf" "$work/loader.log" ||
  fail "the installed bridge did not load the installed module (see $work/loader.log)"
cmp "$work/installed.rgb" "$work/built.rgb" || fail "installed and built bridges differ"
cmp -s "$work/installed.rgb" <(ffmpeg -nostdin -v error -i "$work/in.mkv" -f rawvideo -pix_fmt rgb24 -) &&
  fail "the installed bridge passed the frames through"
echo "ok: installed under $prefix; FFmpeg ran the installed plug-in"

# Per user: no root, no FREI0R_PATH.
home="$work/home"
mkdir -p "$home"
HOME="$home" XDG_DATA_HOME= BUILD_DIR="$build" "$source_dir/scripts/install-user" >"$work/install-user.log"
unset FREI0R_PATH XDG_DATA_HOME
module=$(HOME="$home" "$home/.local/bin/tessarin" info | awk '$1 == "module" { print $2 }')
[[ $(realpath "$module") == "$home/.local/lib/tessarin/pallisk.auf" ]] || fail "~/.local/bin/tessarin loaded $module"
[[ -f $home/.local/share/kdenlive/effects/frei0r_tessarin.xml ]] || fail "no Kdenlive panel in ~/.local/share"
HOME="$home" LD_DEBUG=libs ffmpeg -nostdin -v error -y -i "$work/in.mkv" \
  -vf "frei0r=filter_name=tessarin:filter_params=$params" -f rawvideo -pix_fmt rgb24 "$work/user.rgb" \
  2>"$work/user-loader.log"
grep -q "calling init: $home/.frei0r-1/lib/../tessarin/pallisk.auf" "$work/user-loader.log" ||
  fail "FFmpeg did not take the plug-in from ~/.frei0r-1/lib (see $work/user-loader.log)"
cmp "$work/user.rgb" "$work/built.rgb" || fail "the per-user plug-in renders other pixels under FFmpeg"
# melt: by name, time in seconds; the same settings.
HOME="$home" melt_frames "$work/user-melt.rgb" "$work/melt.log" \
  -silent "$work/in.mkv" -filter frei0r.tessarin cell_count=0.02 line_brightness=1 \
  update_interval=0.0016666666666666668 seed=0.5 borders=1 \
  -consumer "avformat:$work/user-melt.rgb" f=rawvideo vcodec=rawvideo pix_fmt=rgb24
cmp "$work/user-melt.rgb" "$work/built.rgb" || fail "the per-user plug-in renders other pixels under melt"
HOME="$home" "$source_dir/scripts/install-user" --uninstall >/dev/null
left=$(find "$home" -type f)
[[ -z $left ]] || fail "--uninstall left: $left"
echo "ok: per-user install in $home: tessarin, FFmpeg and melt found it; --uninstall removed it"
