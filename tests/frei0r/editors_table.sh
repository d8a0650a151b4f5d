#!/usr/bin/env bash
# The editors' renders, frame for frame against `tessarin render` of the same
# clip with the same settings: a table of settings x project frame rates x
# hosts. The hosts are melt on a Kdenlive 22.12 project and on a Shotcut 22.12
# project (the filter on a timeline clip, its values written as each editor
# writes them), gst-launch-1.0 with GStreamer's frei0r element, and
# ges-launch-1.0 (GES, the engine of Pitivi). Settings group "inpoint" puts
# the clip on the timeline from an in-point, where the hosts keep the source's
# frame numbers, as `tessarin render --frames IN:OUT` does.
#   editors_table.sh BRIDGE_DIR WORK_DIR TESSARIN
set -euo pipefail
bridge_dir=$1
work=$2
tessarin=$3
# shellcheck source=melt_frames.sh
source "$(dirname "$0")/melt_frames.sh"
export FREI0R_PATH=$bridge_dir
# A registry of its own, so that GStreamer scans this plug-in folder.
export GST_REGISTRY=$work/gst-registry.bin
rm -rf "$work"
mkdir -p "$work"
w=64 h=48 frames=14 in=3 out=12

# name: cells line evenness interval seed borders grid in out
settings=(
  "plain:300 0 50 1 7 0 0 0 $((frames - 1))"
  "inpoint:500 200 100 2 12345 1 1 $in $out"
)
# name:numerator/denominator, and the rate as a user types it in Kdenlive's field
rates=("23.976:24000/1001:23.976" "24:24/1:24" "25:25/1:25" "29.97:30000/1001:29.97" "30:30/1:30"
       "50:50/1:50" "60:60/1:60")
hosts=(kdenlive shotcut gst-launch ges-launch)
maxima=(20000 255 100 600 65535)

# How the editors store a value: Kdenlive 22.12 as fixed text with six
# decimals, MLT (Shotcut's doubles) with six digits, GStreamer in full.
fmt() { awk -v x="$2" -v m="$3" -v f="$1" 'BEGIN { printf f, x / m }'; }
# The frame rate / 100 in full: GStreamer's property, and Shotcut's text of
# it (ui.qml writes JavaScript's text of profile.fps / 100, the shortest text
# that gives the double back: the same double as %.17g).
full_rate() { awk -v n="$1" -v d="$2" 'BEGIN { printf "%.17g", n / d / 100 }'; }

# The filter's nine properties as a project stores them: the frame rate's
# text, time_in_ms off, the five sliders as FORMAT of value / maximum, the
# two checkboxes.
filter_properties() { # rate-text format values...
  local indent="    " rate=$1 format=$2 props i
  shift 2
  local v=("$@")
  props="$indent<property name=\"0\">$rate</property>\n$indent<property name=\"1\">0</property>\n"
  for i in 0 1 2 3 4; do
    props+="$indent<property name=\"$((i + 2))\">$(fmt "$format" "${v[i]}" "${maxima[i]}")</property>\n"
  done
  props+="$indent<property name=\"7\">${v[5]}</property>\n$indent<property name=\"8\">${v[6]}</property>\n"
  printf '%s' "$props"
}

kdenlive_project() { # out.kdenlive num den typed-rate in out values...
  local file=$1 num=$2 den=$3 typed=$4 first=$5 last=$6
  shift 6
  local props
  props=$(filter_properties "$(fmt %.6f "$typed" 100)" %.6f "$@")
  # As Kdenlive 22.12 saves a project, less the compositing transition between
  # the tracks (Qt's, which needs a display and changes nothing over opaque clips).
  printf '%b' "<?xml version='1.0' encoding='utf-8'?>
<mlt LC_NUMERIC=\"C\" producer=\"main_bin\" version=\"7.12.0\" root=\"$PWD\">
 <profile frame_rate_num=\"$num\" sample_aspect_num=\"1\" display_aspect_den=\"3\" colorspace=\"601\" progressive=\"1\" description=\"${w}x$h\" display_aspect_num=\"4\" frame_rate_den=\"$den\" width=\"$w\" height=\"$h\" sample_aspect_den=\"1\"/>
 <chain id=\"chain0\" out=\"$((frames - 1))\">
  <property name=\"length\">$frames</property>
  <property name=\"resource\">clip.mkv</property>
  <property name=\"mlt_service\">avformat-novalidate</property>
  <property name=\"kdenlive:id\">2</property>
 </chain>
 <playlist id=\"main_bin\">
  <property name=\"kdenlive:docproperties.kdenliveversion\">22.12.3</property>
  <property name=\"kdenlive:docproperties.version\">1.04</property>
  <property name=\"xml_retain\">1</property>
  <entry producer=\"chain0\" in=\"0\" out=\"$((frames - 1))\"/>
 </playlist>
 <producer id=\"black_track\" in=\"0\" out=\"$((last - first))\">
  <property name=\"length\">2147483647</property>
  <property name=\"resource\">black</property>
  <property name=\"mlt_service\">color</property>
  <property name=\"mlt_image_format\">rgba</property>
 </producer>
 <chain id=\"chain1\" out=\"$((frames - 1))\">
  <property name=\"length\">$frames</property>
  <property name=\"resource\">clip.mkv</property>
  <property name=\"mlt_service\">avformat-novalidate</property>
  <property name=\"kdenlive:id\">2</property>
 </chain>
 <playlist id=\"playlist0\">
  <entry producer=\"chain1\" in=\"$first\" out=\"$last\">
   <property name=\"kdenlive:id\">2</property>
   <filter id=\"filter0\">
    <property name=\"version\">0.1</property>
    <property name=\"mlt_service\">frei0r.tessarin</property>
    <property name=\"kdenlive_id\">frei0r.tessarin</property>
$props    <property name=\"kdenlive:collapsed\">0</property>
   </filter>
  </entry>
 </playlist>
 <playlist id=\"playlist1\"/>
 <tractor id=\"tractor0\" in=\"0\" out=\"$((last - first))\">
  <track hide=\"audio\" producer=\"playlist0\"/>
  <track hide=\"audio\" producer=\"playlist1\"/>
 </tractor>
 <tractor id=\"tractor1\" in=\"0\" out=\"$((last - first))\">
  <track producer=\"black_track\"/>
  <track producer=\"tractor0\"/>
 </tractor>
</mlt>
" >"$file"
}

shotcut_project() { # out.mlt num den in out values...
  local file=$1 num=$2 den=$3 first=$4 last=$5
  shift 5
  local props
  props=$(filter_properties "$(full_rate "$num" "$den")" %g "$@")
  printf '%b' "<?xml version=\"1.0\" standalone=\"no\"?>
<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" title=\"Shotcut version 22.12.21\" producer=\"main_bin\">
  <profile description=\"${w}x$h\" width=\"$w\" height=\"$h\" progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\" display_aspect_num=\"4\" display_aspect_den=\"3\" frame_rate_num=\"$num\" frame_rate_den=\"$den\" colorspace=\"601\"/>
  <playlist id=\"main_bin\">
    <property name=\"xml_retain\">1</property>
  </playlist>
  <producer id=\"black\" in=\"0\" out=\"$((last - first))\">
    <property name=\"length\">$((last - first + 1))</property>
    <property name=\"resource\">0</property>
    <property name=\"mlt_service\">color</property>
    <property name=\"mlt_image_format\">rgba</property>
  </producer>
  <playlist id=\"background\">
    <entry producer=\"black\" in=\"0\" out=\"$((last - first))\"/>
  </playlist>
  <chain id=\"chain0\" out=\"$((frames - 1))\">
    <property name=\"length\">$frames</property>
    <property name=\"resource\">clip.mkv</property>
    <property name=\"mlt_service\">avformat-novalidate</property>
    <property name=\"shotcut:caption\">clip.mkv</property>
  </chain>
  <playlist id=\"playlist0\">
    <property name=\"shotcut:video\">1</property>
    <property name=\"shotcut:name\">V1</property>
    <entry producer=\"chain0\" in=\"$first\" out=\"$last\">
      <filter id=\"filter0\">
        <property name=\"mlt_service\">frei0r.tessarin</property>
        <property name=\"shotcut:filter\">tessarin</property>
$props      </filter>
    </entry>
  </playlist>
  <tractor id=\"tractor0\" title=\"Shotcut version 22.12.21\" in=\"0\" out=\"$((last - first))\">
    <property name=\"shotcut\">1</property>
    <track producer=\"background\"/>
    <track producer=\"playlist0\"/>
    <transition id=\"transition0\">
      <property name=\"a_track\">0</property>
      <property name=\"b_track\">1</property>
      <property name=\"mlt_service\">frei0r.cairoblend</property>
      <property name=\"disable\">1</property>
    </transition>
  </tractor>
</mlt>
" >"$file"
}

failures=0
run_rate() { # rate entry
  # A failing host is a cell of the table, not the end of the run.
  set +e
  local name frac num den typed dir
  IFS=: read -r name frac typed <<<"$1"
  num=${frac%/*} den=${frac#*/}
  dir="$work/$name"
  mkdir -p "$dir"
  cd "$dir"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=${w}x$h:rate=$frac,format=bgra" -frames:v $frames \
    -c:v ffv1 -pix_fmt bgra clip.mkv
  local entry tag values v first last host
  for entry in "${settings[@]}"; do
    tag=${entry%%:*}
    read -r -a v <<<"${entry#*:}"
    first=${v[7]} last=${v[8]}
    "$tessarin" render clip.mkv -o "$tag.ref.mkv" --codec ffv1 -y --frames "$first:$last" \
      --cells "${v[0]}" --line "${v[1]}" --evenness "${v[2]}" --interval "${v[3]}" --seed "${v[4]}" \
      "$([[ ${v[5]} == 1 ]] && echo --borders || echo --no-borders)" \
      "$([[ ${v[6]} == 1 ]] && echo --grid || echo --no-grid)" >"$tag.ref.log" 2>&1 ||
      { echo "FAIL $name $tag: tessarin render: $(cat "$tag.ref.log")"; continue; }
    ffmpeg -nostdin -v error -y -i "$tag.ref.mkv" -f rawvideo -pix_fmt rgb24 "$tag.ref.rgb"
    local gst_props="frame-rate=$(full_rate "$num" "$den")"
    gst_props+=" cell-count=$(fmt %.17g "${v[0]}" 20000) line-brightness=$(fmt %.17g "${v[1]}" 255)"
    gst_props+=" evenness=$(fmt %.17g "${v[2]}" 100) update-interval=$(fmt %.17g "${v[3]}" 600)"
    gst_props+=" seed=$(fmt %.17g "${v[4]}" 65535) borders=$([[ ${v[5]} == 1 ]] && echo true || echo false)"
    gst_props+=" even-grid=$([[ ${v[6]} == 1 ]] && echo true || echo false)"
    for host in "${hosts[@]}"; do
      local out="$tag.$host.rgb" log="$tag.$host.log"
      case $host in
        kdenlive)
          kdenlive_project "$tag.kdenlive" "$num" "$den" "$typed" "$first" "$last" "${v[@]:0:7}"
          melt_frames "$out" "$log" -silent "$tag.kdenlive" \
            -consumer "avformat:$out" f=rawvideo vcodec=rawvideo pix_fmt=rgb24 ;;
        shotcut)
          shotcut_project "$tag.mlt" "$num" "$den" "$first" "$last" "${v[@]:0:7}"
          melt_frames "$out" "$log" -silent "$tag.mlt" \
            -consumer "avformat:$out" f=rawvideo vcodec=rawvideo pix_fmt=rgb24 ;;
        gst-launch)
          # A pipeline has no in-point: the whole clip.
          [[ $first == 0 ]] || continue
          # shellcheck disable=SC2086
          gst-launch-1.0 -q filesrc location=clip.mkv ! matroskademux ! avdec_ffv1 ! videoconvert \
            ! frei0r-filter-tessarin $gst_props ! videoconvert ! video/x-raw,format=RGB \
            ! filesink location="$out" >"$log" 2>&1 ;;
        ges-launch)
          # In-point and duration in seconds; the duration ends half a frame
          # before the frame after the last.
          local start length
          start=$(awk -v f="$first" -v n="$num" -v d="$den" 'BEGIN { printf "%.9f", f * d / n }')
          length=$(awk -v c="$((last - first + 1))" -v n="$num" -v d="$den" 'BEGIN { printf "%.9f", (c - 0.5) * d / n }')
          ges-launch-1.0 --no-interactive -t video --video-caps "video/x-raw,width=$w,height=$h,framerate=$frac" \
            -o "file://$dir/$tag.ges.mkv" -f "video/x-matroska:video/x-raw,format=RGB" \
            +clip "file://$dir/clip.mkv" inpoint="$start" duration="$length" \
            +effect "frei0r-filter-tessarin $gst_props" >"$log" 2>&1 &&
            ffmpeg -nostdin -v error -y -i "$tag.ges.mkv" -f rawvideo -pix_fmt rgb24 "$out" >>"$log" 2>&1 ;;
      esac
      local status=$? size=$((w * h * 3))
      if ((status != 0)) || [[ ! -s $out ]]; then
        echo "FAIL $name fps, $tag, $host: exit $status: $(tail -3 "$log")"
      elif [[ $(stat -c %s "$out") -ne $(stat -c %s "$tag.ref.rgb") ]]; then
        echo "FAIL $name fps, $tag, $host: $(($(stat -c %s "$out") / size)) frames, reference $(($(stat -c %s "$tag.ref.rgb") / size))"
      elif ! cmp -s "$out" "$tag.ref.rgb"; then
        local byte
        byte=$(cmp "$out" "$tag.ref.rgb" | awk '{ sub(",", "", $5); print $5 }')
        echo "FAIL $name fps, $tag, $host: frame $(((byte - 1) / size)) differs"
      else
        echo "ok   $name fps, $tag, $host: $(($(stat -c %s "$out") / size)) frames"
      fi
    done
  done
}

# One process per frame rate; each prints one line per cell of the table.
pids=()
for rate in "${rates[@]}"; do
  run_rate "$rate" >"$work/${rate%%:*}.result" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
cat "$work"/*.result
failures=$(cat "$work"/*.result | grep -c '^FAIL' || true)
cells=$(cat "$work"/*.result | grep -c '^ok' || true)
if ((failures)) || ((cells == 0)); then
  echo "$failures of $((failures + cells)) renders differ from tessarin render; outputs in $work" >&2
  exit 1
fi
echo "all $cells renders match tessarin render frame for frame"
