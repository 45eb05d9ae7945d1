#!/usr/bin/env bash
# Fails when an executable or shared library of the build names an FFmpeg library as NEEDED.
# Usage: check_no_codec_links.sh BUILD_DIR
set -euo pipefail
checked=0
bad=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q $'\x7fELF' || continue
  checked=$((checked + 1))
  if readelf -d "$file" | grep -E 'NEEDED.*\[lib(av|sw|postproc)' >/dev/null; then
    echo "links a codec library: $file"
    readelf -d "$file" | grep -E 'NEEDED.*\[lib(av|sw|postproc)'
    bad=1
  fi
done < <(find "$1" -path '*/CMakeFiles' -prune -o -type f \( -perm -u+x -o -name '*.so*' \) -print0)
echo "$checked programs and libraries checked"
[ "$checked" -gt 0 ] && [ "$bad" -eq 0 ]
