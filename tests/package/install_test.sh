#!/usr/bin/env bash
# The Debian package end to end: build it (lintian must report no error), install it into a
# scratch root with dpkg (its maintainer scripts run against that root, never the live
# system), run the installed HalvynService --check and --once against a demo site, then
# remove and purge it and check what is left.
#   tests/package/install_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

HALVYN_BUILD_DIR=$build "$root/scripts/package" "$work" | tail -n 20
deb=$(ls "$work"/halvyn_*.deb)

# The package as a whole: files, modes and scripts.
contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/HalvynService ./usr/bin/HalvynInterface ./usr/bin/halvyn-makedb \
  ./lib/systemd/system/Halvyn.service ./etc/logrotate.d/halvyn \
  ./usr/share/man/man8/HalvynService.8.gz ./usr/share/man/man1/HalvynInterface.1.gz \
  ./usr/share/applications/halvyn.desktop ./usr/share/icons/hicolor/scalable/apps/halvyn.svg; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
dpkg-deb --field "$deb" Depends | grep -q tdsodbc || fail "Depends does not name tdsodbc"
dpkg-deb --field "$deb" Depends | grep -q libsqlite3 || fail "Depends does not name SQLite"

# Install into a scratch root.
target=$work/root
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
touch "$target/var/lib/dpkg/status"
# The scratch root has none of the dependencies: dpkg's notes on them are kept out of sight.
dpkg_in_root() {
  DPKG_ROOT=$target dpkg --root="$target" --force-not-root --force-depends \
    --force-script-chrootless --log=/dev/null "$@" >"$work/dpkg.log" 2>&1 ||
    fail "dpkg $*: $(cat "$work/dpkg.log")"
}
dpkg_in_root -i "$deb"
[[ $(stat -c %a "$target/var/lib/halvyn") == 700 ]] || fail "/var/lib/halvyn is not 0700"
[[ $(stat -c %a "$target/etc/pelluro/paths.conf") == 600 ]] || fail "paths.conf is not 0600"
if command -v systemd-analyze >/dev/null; then
  (cd "$target/lib/systemd/system" &&
    systemd-analyze security --offline=true --threshold=45 Halvyn.service >/dev/null) ||
    fail "the unit's exposure is above 4.5"
fi

# An upgrade keeps the machine settings.
printf '[Paths]\nSERVER=kept\n' >"$target/etc/pelluro/paths.conf"
dpkg_in_root -i "$deb"
grep -q SERVER=kept "$target/etc/pelluro/paths.conf" || fail "an upgrade replaced paths.conf"

# The installed programs against a demo site.
site=$work/site
mkdir -p "$site"
"$target/usr/bin/halvyn-makedb" --local "$site/Crib.db" --hosted "$site/Hosted.db" \
  --computer CRIB1 >/dev/null
(
  umask 077
  printf '[Paths]\nSERVER=sqlite:%s\nDATABASENAME=Crib\nWinAuth=1\nIPADDRESS=sqlite:%s\nPortNo=0\n' \
    "$site" "$site" >"$site/paths.conf"
)
export HALVYN_MACHINE_SETTINGS=$site/paths.conf HALVYN_COMPUTERNAME=CRIB1
"$target/usr/bin/HalvynService" --version | grep -q "HalvynService " || fail "--version"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$target/usr/bin/HalvynInterface" --help |
  grep -q -- "--home" || fail "HalvynInterface --help needs a display"
"$target/usr/bin/HalvynService" --once --home "$site" >"$work/once.log" 2>&1 ||
  fail "--once: $(cat "$work/once.log")"
"$target/usr/bin/HalvynService" --check --home "$site" >"$work/check.log" 2>&1 ||
  fail "--check: $(cat "$work/check.log")"
grep -q "The service would synchronise." "$work/check.log" || fail "--check: $(cat "$work/check.log")"

# Remove, then purge.
dpkg_in_root -r halvyn
[[ ! -e $target/usr/bin/HalvynService ]] || fail "remove left /usr/bin/HalvynService"
[[ -d $target/var/lib/halvyn ]] || fail "remove took the state folder"
dpkg_in_root -P halvyn
[[ ! -e $target/var/lib/halvyn ]] || fail "purge left /var/lib/halvyn"
[[ ! -e $target/etc/pelluro/paths.conf ]] || fail "purge left paths.conf"
echo "package install test: OK"
