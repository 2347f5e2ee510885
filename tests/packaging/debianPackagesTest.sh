#!/usr/bin/env bash
# The Debian packages made from this build's programs (scripts/package --deb, which fails on
# lintian errors). The service's unit passes systemd-analyze; each package, unpacked on its
# own, runs: quarvel-service --help, the service with the unit's default options answering
# on loopback and stopping on SIGTERM, and quarvel started offscreen through /usr/bin/quarvel,
# which gives it a folder of the user's own.
set -euo pipefail
root=$1
build=$2
work=$(mktemp -d)
service_pid=
client_pid=
cleanup() {
    for pid in $service_pid $client_pid; do
        kill -KILL "$pid" 2>/dev/null || true
        { wait "$pid"; } 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "debianPackagesTest: $*" >&2
    exit 1
}
for tool in lintian systemd-analyze dpkg-deb curl; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup --test installs it)"
done

# Waits, without a deadline of its own (CTest has one), until the command succeeds or the
# process has ended.
wait_for() {
    local pid=$1
    shift
    until "$@"; do
        [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" = Z ] && return 1
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.02
    done
}

"$root/scripts/package" --deb --build "$build" --output "$work/debs" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "scripts/package --deb failed"; }
client_deb=$(echo "$work"/debs/quarvel_*.deb)
service_deb=$(echo "$work"/debs/quarvel-service_*.deb)
if [ ! -f "$client_deb" ] || [ ! -f "$service_deb" ]; then
    fail "packages missing: $(ls "$work/debs")"
fi
dpkg-deb -x "$client_deb" "$work/client"
dpkg-deb -x "$service_deb" "$work/service"

# The unit, its program in the unpacked tree and its manual page found there too.
unit=$work/service/lib/systemd/system/quarvel-service.service
sed "s|^ExecStart=/|ExecStart=$work/service/|" "$unit" >"$work/quarvel-service.service"
verified=$(MANPATH="$work/service/usr/share/man" systemd-analyze verify "$work/quarvel-service.service" 2>&1) ||
    fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify: $verified"
# The exposure the README names (1.1); looser sandboxing fails here.
systemd-analyze security --offline=yes --threshold=11 "$unit" >"$work/security.txt" 2>&1 ||
    fail "exposure above 1.1: $(grep 'Overall exposure' "$work/security.txt")"
grep -qxF 'EnvironmentFile=/etc/default/quarvel-service' "$unit" || fail "the unit reads no /etc/default/quarvel-service"
[ -f "$work/service/etc/default/quarvel-service" ] || fail "/etc/default/quarvel-service missing"

service=$work/service/usr/sbin/quarvel-service
# Read whole: grep -q ends at the first line, and a help longer than a pipe write would meet
# a closed pipe (SIGPIPE, which pipefail reports).
help=$("$service" --help) || fail "quarvel-service --help"
grep -q '^Usage: quarvel-service --data DIR' <<<"$help" || fail "quarvel-service --help"

# The options of /etc/default/quarvel-service as the unit passes them, then a free port.
# shellcheck disable=SC1091
options=$(. "$work/service/etc/default/quarvel-service" && printf '%s' "$QUARVEL_SERVICE_OPTIONS")
# shellcheck disable=SC2086  # split into words as systemd splits $QUARVEL_SERVICE_OPTIONS
"$service" --data "$work/data" $options --listen 127.0.0.1:0 2>"$work/service.log" &
service_pid=$!
listening() { grep -q 'listening on http://127.0.0.1:' "$work/service.log"; }
wait_for "$service_pid" listening || fail "the service did not start: $(cat "$work/service.log")"
port=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/service.log")
answer=$(curl -sS "http://127.0.0.1:$port/cgi-bin/wmn.pl?LNG=us&VER=1.0&UID=new%40mail%2Eexample&CMD=signup")
[ "$answer" = '!VAL OK' ] || fail "sign-up answered: $answer"
ls "$work/data/outbox/"*.eml >/dev/null || fail "no password mail in the data folder"
kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=
[ "$status" -eq 0 ] || fail "the service ended with $status on SIGTERM: $(cat "$work/service.log")"
grep -q 'quarvel-service: stopping' "$work/service.log" || fail "no clean stop: $(cat "$work/service.log")"

# quarvel: a user with a song folder of their own in the settings, opening a song whose
# name is taken there by a different one (given by a relative name, from its own folder).
home="$work/home with blanks"
folder=$home/.local/share/quarvel
songs="$work/My Songs"
mkdir -p "$folder" "$songs"
printf '[Directories]\r\nMidi=%s/\r\n' "$songs" >"$folder/quarvel.INI"
cp "$root/resources/demo-midi/Morning in Quarvel.mid" "$songs/Evening Chorale.mid"
(cd "$root/resources/demo-midi" && HOME=$home XDG_DATA_HOME='' QT_QPA_PLATFORM=offscreen \
    exec "$work/client/usr/bin/quarvel" "Evening Chorale.mid" 2>"$work/client.log") &
client_pid=$!
# The SVG icon engine comes with the main window's icon: the window is being built.
window_built() { grep -q libqsvgicon "/proc/$client_pid/maps" 2>/dev/null; }
wait_for "$client_pid" window_built || fail "quarvel did not start: $(cat "$work/client.log")"
# The program takes the opened song in as its window comes up.
song_taken() { [ -f "$songs/Evening Chorale - Copy.mid" ]; }
wait_for "$client_pid" song_taken || fail "the opened song never reached the song folder: $(ls "$songs")"
# Qt takes the program's folder from /proc/self/exe: the settings file and the folders are
# the user's.
[ "$(readlink "/proc/$client_pid/exe")" = "$folder/quarvel" ] ||
    fail "quarvel runs from $(readlink "/proc/$client_pid/exe"), not from $folder"
kill -TERM "$client_pid"
status=0
wait "$client_pid" || status=$?
client_pid=
[ "$status" -eq 143 ] || fail "quarvel ended by itself with $status: $(cat "$work/client.log")"
[ -f "$folder/quarvel-help/1100.html" ] || fail "no help pages in $folder/quarvel-help"
for song in "Evening Chorale.mid" "Morning in Quarvel.mid" "Running Scales.rmi"; do
    [ -f "$folder/MIDI/$song" ] || fail "demo song $song not in $folder/MIDI"
done
cmp -s "$root/resources/demo-midi/Evening Chorale.mid" "$songs/Evening Chorale - Copy.mid" ||
    fail "the opened song is not in the song folder as 'Evening Chorale - Copy.mid': $(ls "$songs")"
cmp -s "$root/resources/demo-midi/Morning in Quarvel.mid" "$songs/Evening Chorale.mid" ||
    fail "the song folder's own 'Evening Chorale.mid' changed"
echo "Debian packages: 1 passed, 0 failed"
