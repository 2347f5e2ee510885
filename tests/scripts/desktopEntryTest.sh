#!/usr/bin/env bash
# The desktop entry of an unpacked portable folder: valid by desktop-file-validate, pointing
# at the folder even where its path holds blanks and quoting characters, and removable.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder="$work/My Apps/Quarvel \$1 \"x\""
mkdir -p "$folder"
install -m 755 "$root/scripts/install-desktop-entry" "$folder/install-desktop-entry"
install -m 644 "$root/resources/quarvel.svg" "$folder/quarvel.svg"
printf '#!/bin/sh\n' >"$folder/quarvel" && chmod +x "$folder/quarvel"

export XDG_DATA_HOME="$work/data"
"$folder/install-desktop-entry" >/dev/null
entry="$XDG_DATA_HOME/applications/quarvel.desktop"
desktop-file-validate "$entry"
grep -qx 'Icon=quarvel' "$entry"
cmp "$folder/quarvel.svg" "$XDG_DATA_HOME/icons/hicolor/scalable/apps/quarvel.svg"
grep -qxF "Path=$folder" "$entry"
grep -qxF 'Exec="'"$work"'/My Apps/Quarvel \\$1 \\"x\\"/quarvel" %F' "$entry" || {
  echo "unexpected Exec line: $(grep '^Exec=' "$entry")" >&2
  exit 1
}

grep -qx 'MimeType=audio/midi;audio/x-midi;' "$entry"
if command -v update-desktop-database >/dev/null; then
  grep -q '^audio/midi=quarvel.desktop;' "$XDG_DATA_HOME/applications/mimeinfo.cache"
fi

"$folder/install-desktop-entry" --remove >/dev/null
[ ! -e "$entry" ] && [ ! -e "$XDG_DATA_HOME/icons/hicolor/scalable/apps/quarvel.svg" ]
# No empty cache of file types is left behind.
leftovers=$(find "$XDG_DATA_HOME" -type f)
[ -z "$leftovers" ] || {
  echo "left behind: $leftovers" >&2
  exit 1
}
echo "desktop entry: 1 passed, 0 failed"
