#!/usr/bin/env bash
# Packs the build tree as the Debian package, installs it into a scratch root
# (never the machine's own /usr) and checks what a desktop sees of it: the
# file list, the dependencies, the programs run from where they are installed,
# the menu entry, the icons, the file types, the metainfo, and that removing
# the package leaves the root as it was.
# Usage: package_test.sh BUILD_DIR VERSION SOURCE_DIR
set -u
BUILD="$1"
VERSION="$2"
SOURCE="$3"
APP_ID=com.fernhollow.Lorikeet
WORK="$(mktemp -d /tmp/lorikeet-package.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
failures=0
fail()
{
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for tool in dpkg-deb desktop-file-validate appstreamcli update-mime-database xdg-mime gio; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing (scripts/setup installs it)"; exit 77
    fi
done

# The package, from the programs as built here (packing takes seconds).
if ! cmake --build "$BUILD" --target lorikeet_deb >"$WORK/pack.log" 2>&1; then
    cat "$WORK/pack.log"; echo "FAIL: the package could not be made"; exit 1
fi
DEB="$BUILD/package/lorikeet_${VERSION}_amd64.deb"
[ -f "$DEB" ] || { echo "FAIL: no $DEB"; exit 1; }

# --- The file list: exactly these files, nothing else.
expected="$WORK/expected"
{
    echo ./usr/bin/lorikeet
    echo ./usr/bin/lorikeet-cli
    echo ./usr/share/applications/$APP_ID.desktop
    echo ./usr/share/metainfo/$APP_ID.metainfo.xml
    echo ./usr/share/mime/packages/lorikeet.xml
    echo ./usr/share/doc/lorikeet/copyright
    for font in comic-neue dejavu-core lato liberation2; do
        echo ./usr/share/doc/lorikeet/fonts/fonts-$font.copyright
    done
    for size in 16 32 48 64 128 256 512; do
        echo ./usr/share/icons/hicolor/${size}x${size}/apps/lorikeet.png
    done
} | sort >"$expected"
dpkg-deb --fsys-tarfile "$DEB" | tar -t | grep -v '/$' | sort >"$WORK/files"
if ! diff -u "$expected" "$WORK/files"; then
    fail "the package's files are not the expected ones (- expected, + packed)"
fi

# --- The control file: our name and version, dependencies worked out from the
# programs' libraries, each a package this machine has.
control="$(dpkg-deb -f "$DEB" Package Version Architecture Depends)"
grep -qx "Package: lorikeet" <<<"$control" || fail "package name: $control"
grep -qx "Version: $VERSION" <<<"$control" || fail "version: $control"
depends="$(dpkg-deb -f "$DEB" Depends)"
names="$(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/|.*//' | tr -d ' ')"
for lib in libc6 libstdc++6 libasound2 libpulse0 libx11-6 libflac12 libfreetype6 libcurl4; do
    grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib (found by dpkg-shlibdeps): $depends"
done
for dep in $names; do
    dpkg-query -W -f '${Status}\n' "$dep" 2>/dev/null | grep -q "install ok installed" ||
        fail "Depends names $dep, which is not an installed package here"
done

# --- Installing into a scratch root that already holds another package's files.
ROOT="$WORK/root"
for file in usr/bin/other usr/share/icons/hicolor/48x48/apps/other.png usr/share/applications/other.desktop \
    usr/share/mime/packages/other.xml usr/share/doc/other/copyright; do
    mkdir -p "$(dirname "$ROOT/$file")"
    echo other >"$ROOT/$file"
done
as_root=0
if [ "$(id -u)" = 0 ]; then
    # dpkg itself, with a database of the scratch root's own.
    as_root=1
    mkdir -p "$ROOT/var/lib/dpkg/info" "$ROOT/var/lib/dpkg/updates"
    touch "$ROOT/var/lib/dpkg/status"
fi
(cd "$ROOT" && find . | grep -v '^./var/lib/dpkg' | sort) >"$WORK/before"
if [ $as_root = 1 ]; then
    dpkg --root="$ROOT" --force-depends --force-script-chrootless -i "$DEB" >"$WORK/dpkg.log" 2>&1 ||
        { cat "$WORK/dpkg.log"; fail "dpkg could not install the package"; }
else
    dpkg-deb -x "$DEB" "$ROOT" || fail "dpkg-deb could not unpack the package"
fi

# --- The programs run from where they are installed, with no display.
for program in lorikeet lorikeet-cli; do
    missing="$(ldd "$ROOT/usr/bin/$program" | grep 'not found')"
    [ -z "$missing" ] || fail "$program lacks libraries: $missing"
done
(cd "$WORK" && env -u DISPLAY -u WAYLAND_DISPLAY "$ROOT/usr/bin/lorikeet" --icon icon.png --size 48) ||
    fail "the installed lorikeet --icon failed"
file "$WORK/icon.png" | grep -q "PNG image data, 48 x 48" || fail "--icon wrote no 48 px PNG: $(file "$WORK/icon.png")"
"$ROOT/usr/bin/lorikeet-cli" --help >/dev/null || fail "the installed lorikeet-cli --help failed"

# --- The icons: a PNG of its own size in each folder.
for size in 16 32 48 64 128 256 512; do
    png="$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/lorikeet.png"
    file "$png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" || fail "icon $size: $(file "$png")"
done

# --- The menu entry: valid, starting the installed program on a file, with
# the window's class, the recorder's categories and the types it opens.
desktop="$ROOT/usr/share/applications/$APP_ID.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = "lorikeet %f" ] || fail "Exec is '$(entry Exec)'"
[ -x "$ROOT/usr/bin/$(entry Exec | cut -d' ' -f1)" ] || fail "Exec names no installed program"
[ "$(entry Icon)" = lorikeet ] || fail "Icon is '$(entry Icon)'"
[ "$(entry StartupWMClass)" = Lorikeet ] || fail "StartupWMClass is '$(entry StartupWMClass)'"
for category in AudioVideo Audio Recorder; do
    grep -q "\(^\|;\)$category;" <<<"$(entry Categories)" || fail "Categories lack $category"
done
for type in audio/x-wav audio/x-aiff audio/flac audio/x-vorbis+ogg audio/x-opus+ogg audio/mpeg audio/mp4 \
    audio/x-m4a audio/aac audio/x-m4b video/mp4 audio/x-ms-wma application/x-lorikeet-tape; do
    grep -q "\(^\|;\)$type;" <<<"$(entry MimeType)" || fail "MimeType lacks $type"
done

# --- The metainfo: valid, this release, the menu entry it launches, the
# screenshots the build draws.
metainfo="$ROOT/usr/share/metainfo/$APP_ID.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$WORK/appstream.log" 2>&1 ||
    { cat "$WORK/appstream.log"; fail "appstreamcli rejects the metainfo"; }
grep -q "<release version=\"$VERSION\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"" "$metainfo" ||
    fail "the metainfo's release is not $VERSION"
grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$metainfo" ||
    fail "the metainfo launches no $APP_ID.desktop"
for shot in $(grep -o 'screenshots/[a-z]*\.png' "$metainfo"); do
    file "$BUILD/desktop/$shot" | grep -q "PNG image data" || fail "the build drew no $shot"
done

# --- The file types, in a MIME database of the test's own: the system's
# types and the package's. A tape is a zip archive and still a tape; a skin
# file is text and still a skin file.
MIME="$WORK/mime"
mkdir -p "$MIME/share/mime/packages" "$MIME/home"
cp /usr/share/mime/packages/freedesktop.org.xml "$ROOT/usr/share/mime/packages/lorikeet.xml" "$MIME/share/mime/packages/"
update-mime-database "$MIME/share/mime" >/dev/null 2>&1 || fail "update-mime-database rejects lorikeet.xml"
python3 "$SOURCE/tests/package/make_tape.py" "$SOURCE/tests/formats/golden/tape.xml" "$WORK/song.lorikeet"
"$ROOT/usr/bin/lorikeet-cli" info "$WORK/song.lorikeet" >/dev/null || fail "the test's tape is not one Lorikeet reads"
cp "$WORK/song.lorikeet" "$WORK/song.zip"
(cd "$WORK" && env -u DISPLAY "$ROOT/usr/bin/lorikeet" --write-skin "Cherry.tapecolors" --skin 3) ||
    fail "the installed lorikeet --write-skin failed"
filetype()
{
    env -i PATH="$PATH" HOME="$MIME/home" XDG_CURRENT_DESKTOP=GNOME GIO_USE_VFS=local \
        XDG_DATA_HOME="$MIME/home" XDG_DATA_DIRS="$MIME/share" xdg-mime query filetype "$1" 2>/dev/null
}
while read -r name type; do
    got="$(filetype "$WORK/$name")"
    [ "$got" = "$type" ] || fail "$name is reported as '$got', not $type"
done <<EOF
song.lorikeet application/x-lorikeet-tape
song.zip application/zip
Cherry.tapecolors application/x-lorikeet-colors
EOF

# --- The window, when there is a display: its class is the menu entry's
# StartupWMClass and it carries the icon.
if [ -n "${DISPLAY:-}" ]; then
    "$ROOT/usr/bin/lorikeet" --settings "$WORK/window.settings" >"$WORK/window.log" 2>&1 &
    pid=$!
    wid=""
    for _ in $(seq 1 100); do
        wid="$(xwininfo -root -tree 2>/dev/null | grep '"Lorikeet by Fernhollow"' | awk '{print $1}' | head -n 1)"
        [ -n "$wid" ] && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    # The first window may give way to the finished one: ask again once it settles.
    sleep 1
    wid="$(xwininfo -root -tree 2>/dev/null | grep '"Lorikeet by Fernhollow"' | awk '{print $1}' | head -n 1)"
    if [ -z "$wid" ]; then
        fail "the installed program showed no window: $(cat "$WORK/window.log")"
    else
        class="$(xprop -id "$wid" WM_CLASS)"
        grep -q "= \"$(entry StartupWMClass)\", \"$(entry StartupWMClass)\"$" <<<"$class" ||
            fail "the window's class is not the menu entry's: $class"
        xprop -id "$wid" _NET_WM_ICON | grep -q "Icon (128 x 128)" || fail "the window carries no 128 px icon"
    fi
    kill -TERM $pid 2>/dev/null
    for _ in $(seq 1 80); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -9 $pid 2>/dev/null
    wait $pid 2>/dev/null
else
    echo "no display: the window's class and icon are not checked"
fi

# --- Removing the package leaves the scratch root as it was.
if [ $as_root = 1 ]; then
    dpkg --root="$ROOT" --force-script-chrootless --purge lorikeet >>"$WORK/dpkg.log" 2>&1 ||
        { cat "$WORK/dpkg.log"; fail "dpkg could not remove the package"; }
else
    # As dpkg does: the files, then the package's folders that are left empty.
    while read -r f; do rm -f "$ROOT/$f"; done <"$WORK/files"
    dpkg-deb --fsys-tarfile "$DEB" | tar -t | grep '/$' | sort -r | while read -r d; do
        rmdir "$ROOT/$d" 2>/dev/null
    done
fi
(cd "$ROOT" && find . | grep -v '^./var/lib/dpkg' | sort) >"$WORK/after"
diff -u "$WORK/before" "$WORK/after" || fail "removing the package left the root changed (- before, + after)"

if [ $failures -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the package installs, runs, and removes cleanly"
