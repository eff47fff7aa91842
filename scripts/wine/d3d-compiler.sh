#!/usr/bin/env bash
# Wine 10's shader compiler for the engine's tests under Wine 8 (Debian 12), whose own
# d3dcompiler_47 cannot compile libobs's Direct3D 11 effects. Takes d3dcompiler_47.dll and the
# wined3d.dll that holds its HLSL compiler from Debian 13's libwine package (fetched through a
# private apt configuration, checked against the signed index and the hash pinned here) and
# makes them loadable beside a Windows program as native DLLs: the "Wine builtin DLL" marker
# blanked, wined3d.dll renamed wine10d.dll (Wine 8's own wined3d keeps running Direct3D) and the
# compiler's import renamed to match. Load with WINEDLLOVERRIDES=d3dcompiler_47=n. Test
# installations only, never a shipped one. The result: $KELVORA_CACHE_DIR/wine10-d3dcompiler-<key>/
#
#   d3d-compiler.sh              fetches and patches when needed; quiet when cached
#   d3d-compiler.sh --print-dir  prints the folder, does nothing else
set -euo pipefail
script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
# fetch_debian_deb and KELVORA_CACHE_DIR.
# shellcheck source-path=SCRIPTDIR source=../libobs/debian_source.sh
source "$(dirname "$script")/../libobs/debian_source.sh"

PACKAGE=libwine
VERSION=10.0~repack-6
SUITE=trixie
DEB_SHA256=702c99d2fbaef2a4966667e0cdabd477ed1754c1b3b5d4476606eaf5fd6e1444
DLL_DIR=usr/lib/x86_64-linux-gnu/wine/x86_64-windows

key=$( { echo "$DEB_SHA256"; cat "$script"; } | sha256sum | cut -c1-16)
target="$KELVORA_CACHE_DIR/wine10-d3dcompiler-$key"

if [ "${1:-}" = --print-dir ]; then
  echo "$target"
  exit 0
fi
if [ -f "$target/.complete" ]; then
  echo "Wine 10 shader compiler: cached in $target"
  exit 0
fi

fetch_debian_deb "$PACKAGE" "$SUITE" "$VERSION" "$DEB_SHA256"
deb="$KELVORA_CACHE_DIR/src/${PACKAGE}_${VERSION}_amd64.deb"
work=$(mktemp -d "$KELVORA_CACHE_DIR/.wine10-d3dcompiler.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/x" "$work/out"
dpkg-deb --fsys-tarfile "$deb" |
  tar -x -C "$work/x" "./$DLL_DIR/d3dcompiler_47.dll" "./$DLL_DIR/wined3d.dll"

# Patches one DLL in place: blanks the builtin marker (Wine 8 refuses a builtin-marked file as a
# native DLL) and renames imported DLLs (same length), each after checking the bytes it replaces.
patch_dll() {
  python3 - "$@" <<'EOF'
import struct, sys

path, *renames = sys.argv[1:]
data = bytearray(open(path, 'rb').read())

def fail(why):
    sys.exit(f'{path}: {why}; not the DLL this script expects')

marker = b'Wine builtin DLL\0'
if data[0x40:0x40 + len(marker)] != marker:
    fail('no "Wine builtin DLL" marker at offset 0x40')
data[0x40:0x40 + len(marker)] = bytes(len(marker))

pe = struct.unpack_from('<I', data, 0x3c)[0]
if data[pe:pe + 4] != b'PE\0\0':
    fail('no PE header')
sections_count, optional_size = struct.unpack_from('<H12xH', data, pe + 6)
optional = pe + 24
if struct.unpack_from('<H', data, optional)[0] != 0x20b:
    fail('not a 64-bit PE file')
sections = [struct.unpack_from('<8xIIII', data, optional + optional_size + 40 * i)
            for i in range(sections_count)]

def offset(rva):
    for size, address, raw_size, raw in sections:
        if address <= rva < address + max(size, raw_size):
            return raw + rva - address
    fail(f'RVA {rva:#x} in no section')

imports = offset(struct.unpack_from('<I', data, optional + 112 + 8)[0])
for old, new in (r.encode().split(b'=') for r in renames):
    assert len(old) == len(new), (old, new)
    found = 0
    for d in range(imports, len(data), 20):
        descriptor = struct.unpack_from('<5I', data, d)
        if not any(descriptor):
            break
        name = offset(descriptor[3])
        if data[name:name + len(old) + 1].lower() == old.lower() + b'\0':
            data[name:name + len(old)] = new
            found += 1
    if found != 1:
        fail(f'{found} imports of {old.decode()}, expected 1')
open(path, 'wb').write(data)
EOF
}
cp "$work/x/$DLL_DIR/d3dcompiler_47.dll" "$work/out/d3dcompiler_47.dll"
cp "$work/x/$DLL_DIR/wined3d.dll" "$work/out/wine10d.dll"
patch_dll "$work/out/d3dcompiler_47.dll" wined3d.dll=wine10d.dll
patch_dll "$work/out/wine10d.dll"
touch "$work/out/.complete"
rm -rf "$target"
# Renamed into place in one step; a run that finished first has already put the same files there.
mv -T "$work/out" "$target" 2>/dev/null || [ -f "$target/.complete" ]
echo "Wine 10 shader compiler: $(basename "$deb") patched into $target"
