#!/usr/bin/env bash
# Builds the images the shell's tests run on, with the standard tools (sfdisk, mkfs.fat, mtools).
# Usage: make-shell-images.sh OUTDIR
#
#   main.img     32 MiB disk, one FAT16 partition at sector 2048 (C:), 4 sectors per cluster.
#                Root, in this order: DOS\ (README.TXT, UTIL\), A.TXT (10 bytes, cluster 5,
#                31/12/1999 23:59:58), MAKEFILE (1/1/2000 0:00:00), EMPTY.TXT (0 bytes),
#                OLD.DIR\ (X.TXT), OLDDIR\ (Y.TXT), SUB\ (A.TXT), BIG\ (59 files: 61 entries),
#                MANY\ (1234 files: 1236 entries), DEEP\ (32 nested directories,
#                each name 8 characters: DEEPDI01 ...).
#   floppy.img   1.44 MB FAT12 floppy (A:): FLOPPY.TXT, FDIR\.
#   empty.img    1.44 MB FAT12 floppy with an empty root.
#   one.img      1.44 MB FAT12 floppy whose root holds one file, ONLY.TXT.
#   twenty.img   32 MiB disk, FAT16 partition (C:) whose root holds 20 files, F01.TXT ... F20.TXT.
#   fat32.img    40 MiB disk, one FAT32 partition at sector 2048 (C:), 1 sector per cluster. Root:
#                README.TXT, SUB\ (DATED.TXT: 10 bytes, 31/12/1999 23:59:58; EMPTY.TXT: 0 bytes).
set -euo pipefail
out=${1:?usage: make-shell-images.sh OUTDIR}
mkdir -p "$out"
cd "$out"
export MTOOLS_SKIP_CHECK=1 TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

disk() { # disk FILE: 32 MiB, one FAT16 partition at 1 MiB
    rm -f "$1"
    truncate -s 32M "$1"
    echo 'start=2048, type=6' | sfdisk -q "$1"
    mkfs.fat -F 16 --offset=2048 -h 2048 -s 4 --invariant "$1" >/dev/null
}
floppy() {
    rm -f "$1"
    mkfs.fat -C -F 12 --invariant "$1" 1440 >/dev/null
}
file() { # file NAME CONTENT [DATE]
    printf '%s' "$2" >"$work/$1"
    touch -d "${3:-2020-06-15 12:30:00}" "$work/$1"
}

disk main.img
m="main.img@@1M"
file README.TXT 'readme'
file A.TXT '0123456789' '1999-12-31 23:59:58'
file MAKEFILE 'all:' '2000-01-01 00:00:00'
file EMPTY.TXT ''
file X.TXT 'x'
file Y.TXT 'y'
mmd -i "$m" ::DOS
mcopy -m -i "$m" "$work/README.TXT" ::DOS/
mmd -i "$m" ::DOS/UTIL
mcopy -m -i "$m" "$work/A.TXT" ::
mcopy -m -i "$m" "$work/MAKEFILE" ::
mcopy -m -i "$m" "$work/EMPTY.TXT" ::
mmd -i "$m" ::OLD.DIR
mcopy -m -i "$m" "$work/X.TXT" ::OLD.DIR/
mmd -i "$m" ::OLDDIR
mcopy -m -i "$m" "$work/Y.TXT" ::OLDDIR/
mmd -i "$m" ::SUB
mcopy -m -i "$m" "$work/A.TXT" ::SUB/
mmd -i "$m" ::BIG
mkdir "$work/big" "$work/many"
for i in $(seq -w 1 59); do printf 'b' >"$work/big/B$i.TXT"; done
mcopy -i "$m" "$work"/big/* ::BIG/
mmd -i "$m" ::MANY
for i in $(seq -w 1 1234); do : >"$work/many/M$i.TXT"; done
mcopy -i "$m" "$work"/many/* ::MANY/
path=::DEEP
mmd -i "$m" "$path"
for i in $(seq 1 32); do
    path="$path/DEEPDI$(printf '%02d' "$i")"
    mmd -i "$m" "$path"
done

floppy floppy.img
file FLOPPY.TXT 'on the floppy'
mcopy -m -i floppy.img "$work/FLOPPY.TXT" ::
mmd -i floppy.img ::FDIR

floppy empty.img

floppy one.img
file ONLY.TXT 'the only one'
mcopy -m -i one.img "$work/ONLY.TXT" ::

disk twenty.img
mkdir "$work/twenty"
for i in $(seq -w 1 20); do printf '%s' "$i" >"$work/twenty/F$i.TXT"; done
for i in $(seq -w 1 20); do mcopy -i "twenty.img@@1M" "$work/twenty/F$i.TXT" ::; done

rm -f fat32.img
truncate -s 40M fat32.img
echo 'start=2048, type=c' | sfdisk -q fat32.img
mkfs.fat -F 32 --offset=2048 -h 2048 -s 1 --invariant fat32.img >/dev/null
file DATED.TXT '0123456789' '1999-12-31 23:59:58'
mcopy -m -i "fat32.img@@1M" "$work/README.TXT" ::
mmd -i "fat32.img@@1M" ::SUB
mcopy -m -i "fat32.img@@1M" "$work/DATED.TXT" "$work/EMPTY.TXT" ::SUB/
