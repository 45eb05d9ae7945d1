#!/usr/bin/env bash
# Runs a test program with fontconfig's default sans-serif set to another family than the one the
# windows name (DejaVu Serif, from the same package), so the layout walks show that the windows do
# not lean on the machine's choice. Usage: with_other_sans.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
folder=$(mktemp -d "${TMPDIR:-/tmp}/other-sans-XXXXXX")
trap 'rm -rf "$folder"' EXIT
cat > "$folder/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <cachedir>$folder/cache</cachedir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <match target="pattern">
    <test name="family"><string>sans serif</string></test>
    <edit name="family" mode="assign"><string>sans-serif</string></edit>
  </match>
  <!-- A family no font has falls back on sans-serif, as the system's own rules have it. -->
  <match target="pattern">
    <test qual="all" name="family" compare="not_eq"><string>sans-serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>monospace</string></test>
    <edit name="family" mode="append_last"><string>sans-serif</string></edit>
  </match>
  <alias>
    <family>sans-serif</family>
    <prefer><family>DejaVu Serif</family></prefer>
  </alias>
</fontconfig>
EOF
export FONTCONFIG_FILE="$folder/fonts.conf"
# Without the premise the run would prove nothing.
default=$(fc-match -f '%{family[0]}' sans-serif)
if [ "$default" = "DejaVu Sans" ] || [ -z "$default" ]; then
  echo "fontconfig's default sans-serif is still '$default'" >&2
  exit 1
fi
echo "fontconfig's default sans-serif: $default"
"$@" | tee "$folder/output"
grep -q '^\[  PASSED  \] [1-9]' "$folder/output" || { echo "no test ran" >&2; exit 1; }
