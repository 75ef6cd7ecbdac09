#!/bin/bash
# Builds the images the viewer and chain report tests run on, with the standard tools (mkfs.fat,
# mtools) and byte patches of the FAT where a damaged chain is wanted.
# Usage: make-view-images.sh OUTDIR
#   view.img    16 MiB FAT16 superfloppy, 1 sector per cluster. Root, in this order:
#               CRLF.TXT (lines ended by CR LF), LF.TXT (55 lines ended by LF, one longer than
#               a row), BIN.DAT (3000 random bytes), FRAG.DAT (20000 bytes in three fragments:
#               made by deleting files between appends), SHORT.DAT, LOOP.DAT, RANGE.DAT,
#               FREE.DAT (4000 bytes each), and DIR\.
#   damaged.img view.img with the chains of the last four patched (the first: the end mark after
#               2 clusters; the second: its third cluster leads back to its first; the third:
#               0xFFF0 after its first; the fourth: its fourth cluster marked free).
#   floppy.img  1.44 MB FAT12 floppy: FRAG.DAT (9000 bytes in two fragments, made as above).
#   huge.img    4300 MiB sparse FAT32 superfloppy, 64 sectors per cluster, one file HUGE.DAT
#               of 4 GiB - 1 bytes: one contiguous chain whose last bytes read "THE LAST BYTES".
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
export MTOOLS_SKIP_CHECK=1 TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -f view.img
truncate -s 16M view.img
mkfs.fat -F 16 -s 1 --invariant view.img >/dev/null
printf 'first line\r\nsecond line\r\n\r\nfourth\r\n' >"$work/CRLF.TXT"
{ printf 'one\ntwo\n'; printf 'x%.0s' $(seq 1 100); printf '\nlast\n'; seq 1 50; } >"$work/LF.TXT"
head -c 3000 /dev/urandom >"$work/BIN.DAT"
head -c 20000 /dev/urandom >"$work/FRAG.DAT"
for f in SHORT LOOP RANGE FREE; do head -c 4000 /dev/urandom >"$work/$f.DAT"; done
mcopy -i view.img "$work/CRLF.TXT" "$work/LF.TXT" "$work/BIN.DAT" ::
# FRAG.DAT: three pieces, each appended after a gap file that is then deleted.
head -c 3000 /dev/urandom >"$work/GAP"
mcopy -i view.img "$work/GAP" ::GAP1
head -c 1000 /dev/urandom >"$work/PAD"
mcopy -i view.img "$work/PAD" ::PAD1
mcopy -i view.img "$work/GAP" ::GAP2
mcopy -i view.img "$work/PAD" ::PAD2
mdel -i view.img ::GAP1 ::GAP2
mcopy -i view.img "$work/FRAG.DAT" ::
mdel -i view.img ::PAD1 ::PAD2
mcopy -i view.img "$work/SHORT.DAT" "$work/LOOP.DAT" "$work/RANGE.DAT" "$work/FREE.DAT" ::
mmd -i view.img ::DIR
mcopy -i view.img "$work/PAD" ::DIR/INSIDE.DAT
cp view.img damaged.img
python3 - damaged.img <<'PY'
import struct, sys
path = sys.argv[1]
img = bytearray(open(path, 'rb').read())
reserved = struct.unpack_from('<H', img, 14)[0]
fats = img[16]
per_fat = struct.unpack_from('<H', img, 22)[0]
root = (reserved + fats * per_fat) * 512
def start(name):
    for i in range(512):
        o = root + i * 32
        if img[o:o + 11] == name:
            return struct.unpack_from('<H', img, o + 26)[0]
    raise SystemExit('no ' + name.decode())
def get(cluster):
    return struct.unpack_from('<H', img, reserved * 512 + cluster * 2)[0]
def put(cluster, value):
    for k in range(fats):
        struct.pack_into('<H', img, (reserved + k * per_fat) * 512 + cluster * 2, value)
def chain(name):
    c, out = start(name), []
    while c < 0xFFF8:
        out.append(c)
        c = get(c)
    return out
c = chain(b'SHORT   DAT'); put(c[1], 0xFFFF); [put(x, 0) for x in c[2:]]
c = chain(b'LOOP    DAT'); put(c[2], c[0])
c = chain(b'RANGE   DAT'); put(c[1], 0xFFF0)
c = chain(b'FREE    DAT'); put(c[3], 0)
open(path, 'wb').write(img)
PY

rm -f floppy.img
mkfs.fat -C -F 12 --invariant floppy.img 1440 >/dev/null
mcopy -i floppy.img "$work/PAD" ::PAD1
mcopy -i floppy.img "$work/PAD" ::PAD2
mdel -i floppy.img ::PAD1
head -c 9000 "$work/FRAG.DAT" >"$work/FRAG9"
mcopy -i floppy.img "$work/FRAG9" ::FRAG.DAT
mdel -i floppy.img ::PAD2

rm -f huge.img
truncate -s 4300M huge.img
mkfs.fat -F 32 -s 64 --invariant huge.img >/dev/null
printf 'x' >"$work/HUGE.DAT"
mcopy -i huge.img "$work/HUGE.DAT" ::
python3 - huge.img <<'PY'
import struct, sys
path = sys.argv[1]
with open(path, 'r+b') as f:
    boot = f.read(512)
    reserved = struct.unpack_from('<H', boot, 14)[0]
    fats = boot[16]
    per_fat = struct.unpack_from('<I', boot, 36)[0]
    spc = boot[13]
    root_cluster = struct.unpack_from('<I', boot, 44)[0]
    data = (reserved + fats * per_fat) * 512
    cluster_bytes = spc * 512
    root = data + (root_cluster - 2) * cluster_bytes
    f.seek(root)
    slots = f.read(cluster_bytes)
    for i in range(0, len(slots), 32):
        if slots[i:i + 11] == b'HUGE    DAT':
            entry = root + i
            first = struct.unpack_from('<H', slots, i + 26)[0] | struct.unpack_from('<H', slots, i + 20)[0] << 16
            break
    size = 0xFFFFFFFF
    count = (size + cluster_bytes - 1) // cluster_bytes
    f.seek(entry + 28)
    f.write(struct.pack('<I', size))
    table = b''.join(struct.pack('<I', first + i + 1) for i in range(count - 1)) + struct.pack('<I', 0x0FFFFFFF)
    for k in range(fats):
        f.seek((reserved + k * per_fat) * 512 + first * 4)
        f.write(table)
    tail = b'THE LAST BYTES'
    f.seek(data + (first - 2) * cluster_bytes + size - len(tail))
    f.write(tail)
PY
