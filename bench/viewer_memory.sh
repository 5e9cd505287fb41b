#!/bin/sh
# The internal viewer on a sparse file of 4 GiB with a line of text at its end: opening,
# moving through it and searching it from the start, with the peak resident memory.
#   bench/viewer_memory.sh BUILD_DIR [WORK_DIR]
set -eu
build=$1
work=${2:-$(mktemp -d)}
file="$work/viewer-4g.log"
rm -f "$file"
printf 'first line\n' > "$file"
truncate -s 4294967280 "$file"
printf '\nthe end line\n' >> "$file"
"$build/bench/vesk-viewer-bench" "$file" "end line"
rm -f "$file"
