#!/usr/bin/env bash
# seed-headers.sh OUTDIR: virtual disk files for the header fuzzer, made by qemu-img (small:
# 1 MiB disks, so every file fits an input): each format and subformat, and the references the
# checks look for (backing files of every kind, an external data file, VMDK extents and a
# parent hint), cut to their first 600 KiB.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
size=1M
qemu-img create -q -f raw base.img $size
qemu-img create -q -f qcow2 plain.qcow2 $size
qemu-img create -q -f qcow2 -o compat=0.10 v2.qcow2 $size
qemu-img create -q -f qcow2 -b base.img -F raw backing.qcow2
qemu-img create -q -f qcow2 -b base.img backing-unstated.qcow2 $size 2>/dev/null ||
    qemu-img create -q -f qcow2 -b base.img -F raw backing-unstated.qcow2
qemu-img rebase -q -u -f qcow2 -b 'json:{"driver":"file","filename":"/etc/passwd"}' -F raw \
    plain.qcow2 2>/dev/null && cp plain.qcow2 backing-json.qcow2
qemu-img create -q -f qcow2 plain.qcow2 $size
qemu-img create -q -f qcow2 -o data_file=data.img,data_file_raw=on data-file.qcow2 $size
qemu-img create -q -f vmdk sparse.vmdk $size
qemu-img create -q -f vmdk -b sparse.vmdk -F vmdk child.vmdk
qemu-img create -q -f vmdk -o subformat=monolithicFlat flat.vmdk $size
qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse split.vmdk $size
qemu-img create -q -f vmdk -o subformat=streamOptimized stream.vmdk $size
qemu-img create -q -f vdi dynamic.vdi $size
qemu-img create -q -f vdi -o static=on static.vdi $size
qemu-img create -q -f vpc dynamic.vhd $size
qemu-img create -q -f vpc -o subformat=fixed fixed.vhd 256K # its footer is its last sector
qemu-img create -q -f vhdx dynamic.vhdx $size
rm -f ./*-flat.vmdk
for f in *.qcow2 *.vmdk *.vdi *.vhd *.vhdx; do
    head -c 614400 "$f" >"$out/$f"
done
