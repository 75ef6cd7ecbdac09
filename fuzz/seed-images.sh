#!/usr/bin/env bash
# seed-images.sh OUTDIR: small volumes of every kind for the fuzz corpora (made with mkfs.fat,
# mtools and sfdisk): a 360K floppy, FAT16 and FAT32 superfloppies, FAT12 and FAT16 ones of
# 4096 and 2048-byte sectors, an MBR disk with primary and logical drives and a GPT disk, each
# with nested directories, long names and files of several clusters.
set -euo pipefail
export MTOOLS_SKIP_CHECK=1
out=$1
mkdir -p "$out"
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in 1 2 3; do head -c $((i * 1500)) /dev/zero | tr '\0' "$i" >"$work/f$i"; done
tree() { # mtools volume
    local v=$1
    mmd -i "$v" ::/A ::/A/B ::/A/B/C "::/Long Directory"
    mcopy -i "$v" "$work/f1" ::/ONE.TXT
    mcopy -i "$v" "$work/f3" "::/A/a longer name.bin"
    mcopy -i "$v" "$work/f2" ::/A/B/TWO
    mcopy -i "$v" "$work/f1" ::/A/B/C/X.Y
    mcopy -i "$v" "$work/f2" "::/Long Directory/Inside it.txt"
    : >"$work/empty" && mcopy -i "$v" "$work/empty" ::/A/EMPTY
}
rm -f s-*.img
mkfs.fat -C -F 12 --invariant s-floppy360.img 360 >/dev/null
tree s-floppy360.img
mkfs.fat -C -F 16 -s 1 --invariant s-super16.img 4200 >/dev/null
tree s-super16.img
mkfs.fat -C -F 32 -s 1 --invariant s-super32.img 34000 >/dev/null
tree s-super32.img
mkfs.fat -C -F 12 -S 4096 --invariant s-super12-4k.img 2048 >/dev/null
tree s-super12-4k.img
mkfs.fat -C -F 16 -S 2048 -s 1 --invariant s-super16-2k.img 9000 >/dev/null
tree s-super16-2k.img
truncate -s 48M s-mbr.img
printf 'label: dos\nstart=63, size=8500, type=6\nstart=8600, type=5\nstart=8663, size=4000, type=1\nstart=12726, size=70000, type=c\n' |
    sfdisk -q --no-reread --no-tell-kernel s-mbr.img >/dev/null
mkfs.fat -F 16 -s 1 --invariant --offset 63 s-mbr.img 4250 >/dev/null 2>&1
mkfs.fat -F 12 --invariant --offset 8663 s-mbr.img 2000 >/dev/null 2>&1
mkfs.fat -F 32 -s 1 --invariant --offset 12726 s-mbr.img 35000 >/dev/null 2>&1
for start in 63 8663 12726; do tree "s-mbr.img@@$((start * 512))"; done
truncate -s 8M s-gpt.img
printf 'label: gpt\nstart=2048, size=12288, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n' |
    sfdisk -q --no-reread --no-tell-kernel s-gpt.img >/dev/null
mkfs.fat -F 16 -s 1 --invariant --offset 2048 s-gpt.img 6144 >/dev/null 2>&1
tree "s-gpt.img@@$((2048 * 512))"
