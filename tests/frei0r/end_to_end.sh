#!/usr/bin/env bash
# A lossless clip through tessarin.so under the real FFmpeg and melt, frame
# by frame identical to the reference render of the same clip and settings.
#   end_to_end.sh BRIDGE_DIR WORK_DIR cli TESSARIN
#   end_to_end.sh BRIDGE_DIR WORK_DIR raw COMMAND...
# The reference is `TESSARIN render` of the clip (FFV1 out, lossless), or,
# where the command-line host is not built, a COMMAND taking IN.rgb OUT.rgb
# WIDTH HEIGHT and the seven module values, writing rgb24 frames.
set -euo pipefail
# shellcheck source=melt_frames.sh
source "$(dirname "$0")/melt_frames.sh"
bridge_dir=$1
work=$2
reference_kind=$3
shift 3
reference=("$@")
export FREI0R_PATH=$bridge_dir
rm -rf "$work"
mkdir -p "$work"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Position of a module value on its slider: value / maximum.
pos() { awk -v v="$1" -v hi="$3" 'BEGIN { printf "%.17g", v / hi }'; }

# Compares two rgb24 files of W x H frames and names the first frame that differs.
same_frames() {
  local a=$1 b=$2 w=$3 h=$4 what=$5
  local size=$((w * h * 3))
  if [[ ! -s $a || ! -s $b ]]; then
    fail "$what: missing output"
    return 1
  fi
  if [[ $(stat -c %s "$a") -ne $(stat -c %s "$b") ]]; then
    fail "$what: $(($(stat -c %s "$a") / size)) frames against $(($(stat -c %s "$b") / size))"
    return 1
  fi
  local first
  first=$(cmp "$a" "$b" 2>/dev/null | awk '{ sub(",", "", $5); print $5 }') || true
  if [[ -n $first ]]; then
    fail "$what: frame $(((first - 1) / size)) differs"
    return 1
  fi
  echo "ok: $what ($(($(stat -c %s "$a") / size)) frames)"
}

make_clip() {
  local w=$1 h=$2 name=$3
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v 12 \
    -c:v ffv1 -pix_fmt bgr0 "$work/$name.mkv"
  ffmpeg -nostdin -v error -y -i "$work/$name.mkv" -f rawvideo -pix_fmt rgb24 "$work/$name.rgb"
  cat >"$work/$name.profile" <<PROFILE
description=${w}x${h} 25 fps
frame_rate_num=25
frame_rate_den=1
width=$w
height=$h
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$w
display_aspect_den=$h
colorspace=601
PROFILE
}

# render_all CLIP W H TAG cell line uniformity interval seed borders grid
render_all() {
  local clip=$1 w=$2 h=$3 tag=$4
  shift 4
  local v=("$@")
  local p_cell p_line p_even p_interval p_seed yn_b yn_g
  p_cell=$(pos "${v[0]}" 1 20000)
  p_line=$(pos "${v[1]}" 0 255)
  p_even=$(pos "${v[2]}" 0 100)
  p_interval=$(pos "${v[3]}" 0 600)
  p_seed=$(pos "${v[4]}" 0 65535)
  yn_b=$([[ ${v[5]} == 1 ]] && echo y || echo n)
  yn_g=$([[ ${v[6]} == 1 ]] && echo y || echo n)

  if [[ $reference_kind == cli ]]; then
    "${reference[0]}" render "$work/$clip.mkv" -o "$work/$tag.ref.mkv" --codec ffv1 -y \
      --cells "${v[0]}" --line "${v[1]}" --evenness "${v[2]}" --interval "${v[3]}" --seed "${v[4]}" \
      "$([[ ${v[5]} == 1 ]] && echo --borders || echo --no-borders)" \
      "$([[ ${v[6]} == 1 ]] && echo --grid || echo --no-grid)" >"$work/$tag.ref.log" 2>&1 ||
      { cat "$work/$tag.ref.log" >&2; fail "$tag: tessarin render failed"; return 0; }
    ffmpeg -nostdin -v error -y -i "$work/$tag.ref.mkv" -f rawvideo -pix_fmt rgb24 "$work/$tag.ref.rgb"
  else
    "${reference[@]}" "$work/$clip.rgb" "$work/$tag.ref.rgb" "$w" "$h" "${v[@]}"
  fi

  # FFmpeg: by position, time in milliseconds.
  ffmpeg -nostdin -v error -y -i "$work/$clip.mkv" \
    -vf "frei0r=filter_name=tessarin:filter_params=0.25|y|$p_cell|$p_line|$p_even|$p_interval|$p_seed|$yn_b|$yn_g" \
    -f rawvideo -pix_fmt rgb24 "$work/$tag.ffmpeg.rgb"
  same_frames "$work/$tag.ffmpeg.rgb" "$work/$tag.ref.rgb" "$w" "$h" "$tag: ffmpeg" || true

  # melt: by name, time in seconds; one worker thread, then six, which
  # build one instance each and take frames out of order.
  local threads
  for threads in -1 -6; do
    melt_frames "$work/$tag.melt$threads.rgb" "$work/$tag.melt$threads.log" \
      -silent -profile "$work/$clip.profile" "$work/$clip.mkv" \
      -filter frei0r.tessarin cell_count="$p_cell" line_brightness="$p_line" evenness="$p_even" \
      update_interval="$p_interval" seed="$p_seed" borders="${v[5]}" even_grid="${v[6]}" \
      -consumer "avformat:$work/$tag.melt$threads.rgb" f=rawvideo vcodec=rawvideo pix_fmt=rgb24 \
      real_time="$threads" || fail "$tag: melt exited with $?"
    same_frames "$work/$tag.melt$threads.rgb" "$work/$tag.ref.rgb" "$w" "$h" "$tag: melt real_time=$threads" || true
  done
}

make_clip 128 64 clip
render_all clip 128 64 defaults 2000 0 50 1 0 0 0
render_all clip 128 64 borders 300 200 30 3 7 1 0
render_all clip 128 64 grid 500 90 100 0 12345 1 1

# The settings reached the module: other settings, other pixels.
for tag in borders grid; do
  if cmp -s "$work/defaults.ffmpeg.rgb" "$work/$tag.ffmpeg.rgb"; then fail "$tag: ffmpeg parameters had no effect"; fi
  if cmp -s "$work/defaults.melt-1.rgb" "$work/$tag.melt-1.rgb"; then fail "$tag: melt parameters had no effect"; fi
done
if cmp -s "$work/clip.rgb" "$work/defaults.ffmpeg.rgb"; then fail "defaults: ffmpeg passed the frames through"; fi

# FFmpeg 5.1 gives no time for widths that are not a multiple of 64 (720:
# DVD and DV); the bridge numbers those frames in the order they arrive.
make_clip 720 48 wide
render_all wide 720 48 wide_defaults 2000 0 50 1 0 0 0
render_all wide 720 48 wide_borders 300 200 30 3 7 1 0
if cmp -s "$work/wide.rgb" "$work/wide_defaults.ffmpeg.rgb"; then fail "wide: ffmpeg passed the frames through"; fi

# No parameters at all: under FFmpeg the time is taken in milliseconds, at
# 25 fps, so the frames are those of `tessarin render` of a 25 fps clip.
for run in clip:128:64:defaults wide:720:48:wide_defaults; do
  IFS=: read -r clip w h ref <<<"$run"
  ffmpeg -nostdin -v error -y -i "$work/$clip.mkv" -vf frei0r=filter_name=tessarin \
    -f rawvideo -pix_fmt rgb24 "$work/$clip.noparams.rgb" 2>"$work/$clip.noparams.log"
  same_frames "$work/$clip.noparams.rgb" "$work/$ref.ref.rgb" "$w" "$h" "$clip: ffmpeg without parameters" || true
done
# Without a time the bridge says so once, not once a frame.
if [[ $(grep -c 'numbering the frames' "$work/wide.noparams.log") -ne 1 ]]; then
  fail "wide: expected one line about the frame numbers, got: $(cat "$work/wide.noparams.log")"
fi
if [[ -s $work/clip.noparams.log ]]; then fail "clip: unexpected messages: $(cat "$work/clip.noparams.log")"; fi

if ((failures)); then
  echo "$failures comparison(s) failed; outputs in $work" >&2
  exit 1
fi
