#!/usr/bin/env bash
# The Debian package as scripts/package builds it (CPack, dependencies from
# dpkg-shlibdeps): lintian finds no error; unpacked into a scratch root, its
# tessarin finds its module, and FFmpeg and melt run its plug-in with the
# pixels of the bridge in the build tree.
#   package_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
# shellcheck source=melt_frames.sh
source "$(dirname "$0")/melt_frames.sh"
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/tessarin_*_amd64.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libopencv-core libavformat; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
lintian "$deb" >"$work/lintian.log" 2>&1 || true
if grep -q '^E: ' "$work/lintian.log"; then cat "$work/lintian.log" >&2; fail "lintian found errors"; fi
root="$work/root"
dpkg-deb -x "$deb" "$root"
unset TESSARIN_MODULE
module=$("$root/usr/bin/tessarin" info | awk '$1 == "module" { print $2 }')
[[ $(realpath "$module") == "$root/usr/lib/tessarin/pallisk.auf" ]] || fail "the packaged tessarin loaded $module"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v ffv1 -pix_fmt bgr0 "$work/in.mkv"
params="0.25|y|0.05|1|0.3|0.0033333333333333335|0.00010681315327687495|y|y"
for tree in "$root/usr/lib/frei0r-1" "$build/frei0r-1"; do
  FREI0R_PATH="$tree" ffmpeg -nostdin -v error -y -i "$work/in.mkv" \
    -vf "frei0r=filter_name=tessarin:filter_params=$params" -f rawvideo -pix_fmt rgb24 "$work/$(basename "$(dirname "$tree")").rgb"
done
cmp "$work/lib.rgb" "$work/$(basename "$build").rgb" || fail "the packaged plug-in renders other pixels under FFmpeg"
FREI0R_PATH="$root/usr/lib/frei0r-1" melt_frames "$work/melt.rgb" "$work/melt.log" \
  -silent "$work/in.mkv" -filter frei0r.tessarin 2=0.05 3=1 4=0.3 \
  5=0.0033333333333333335 6=0.00010681315327687495 7=1 8=1 \
  -consumer "avformat:$work/melt.rgb" f=rawvideo vcodec=rawvideo pix_fmt=rgb24
cmp "$work/melt.rgb" "$work/lib.rgb" || fail "the packaged plug-in renders other pixels under melt"
grep -E '^[WE]: ' "$work/lintian.log" || true
echo "ok: $(basename "$deb") (Depends: $depends): lintian without errors; tessarin, FFmpeg and melt ran it unpacked"
