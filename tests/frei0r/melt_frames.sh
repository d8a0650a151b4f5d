# Sourced by the tests that render through melt.
#
# melt 7.12 on a loaded machine now and then ends at once with exit status 0
# and no frames, or never ends, whatever the filters (seen with none at all):
# its main loop races the consumer's start. Such a run is tried again; a run
# that writes frames is taken as it is, for the caller to compare.
#   melt_frames OUT LOG MELT-ARGUMENTS...   (the arguments name OUT's consumer)
melt_frames() {
  local out=$1 log=$2 try status
  shift 2
  : >"$log"
  for try in 1 2 3; do
    rm -f "$out"
    status=0
    timeout 60 melt "$@" >>"$log" 2>&1 || status=$?
    if ((status == 124)); then
      echo "melt did not end (try $try)" >>"$log"
    elif ((status != 0)) || [[ -s $out ]]; then
      return "$status"
    else
      echo "melt wrote no frames (try $try)" >>"$log"
    fi
  done
  return 1
}
