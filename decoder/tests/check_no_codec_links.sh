#!/usr/bin/env bash
# Fails when an executable or shared library of the build names an FFmpeg library as NEEDED.
# Usage: check_no_codec_links.sh BUILD_DIR
set -euo pipefail
checked=0
bad=0
while IFS= read -r -d '' file; do
  # Other tests run beside this one and may remove their files while we look.
  header=$(head -c 4 "$file" 2>/dev/null | od -An -c | tr -d ' ') || continue
  [ "$header" = '177ELF' ] || continue
  needed=$(readelf -d "$file" 2>/dev/null) || continue
  checked=$((checked + 1))
  if grep -E 'NEEDED.*\[lib(av|sw|postproc)' <<<"$needed" >/dev/null; then
    echo "links a codec library: $file"
    grep -E 'NEEDED.*\[lib(av|sw|postproc)' <<<"$needed"
    bad=1
  fi
done < <(find "$1" \( -path '*/CMakeFiles' -o -path "$1/fixtures" -o -path "$1/Testing" \) -prune \
  -o -type f \( -perm -u+x -o -name '*.so*' \) -print0 2>/dev/null)
echo "$checked programs and libraries checked"
[ "$checked" -gt 0 ] && [ "$bad" -eq 0 ]
