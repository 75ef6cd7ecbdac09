#!/usr/bin/env bash
# Makes the FAT test images with the standard tools (mkfs.fat, mtools, sfdisk), and the built-in
# demo set.
#
#   make-images.sh OUTDIR            test images into OUTDIR (created if missing)
#   make-images.sh --cached OUTDIR   the same, only when this script changed since OUTDIR was
#                                    made; processes side by side share it under OUTDIR.lock
#   make-images.sh --demo [CPPFILE [IMGDIR]]
#                                    demo images, and CPPFILE (default: src/demo/demo_data.cpp)
#                                    generated from them; with IMGDIR the images are kept there
#                                    as demo-floppy.img and demo-disk.img
#
# Output files of OUTDIR (names are stable; other tests rely on them). "One geometry" images have
# sfdisk partitions and mkfs.fat -g 255/63 -h/--offset agreeing; the others let mkfs.fat choose.
#
#   floppy144.img      1.44 MB FAT12 floppy (label FLOPPY144), standard tree
#   floppy720.img      720 KB FAT12 floppy, 2 sectors per cluster, standard tree
#   disk-fat16.img     one FAT16 primary at sector 63 (one geometry), standard tree and BIGDIR
#                      (2100 empty files, more than the 2048 slots of the directory buffer)
#   disk-ext.img       primary FAT16 at 2048, extended partition with logical FAT12 and FAT32
#                      (mkfs.fat's own geometry); C: standard tree, D: and E: small trees
#   disk2a.img         primary FAT16 + logical FAT12 (one geometry)
#   disk2b.img         primary FAT12 + logical FAT16 (one geometry)
#   disk-many.img      a FAT12 primary and an extended partition with 26 logical FAT12 drives
#   super-fat16.img    FAT16 superfloppy, standard tree
#   super-fat32.img    FAT32 superfloppy, 1 sector per cluster, root of several clusters (60
#                      files), standard tree
#   fat32-onefat.img   FAT32 superfloppy with one FAT copy, standard tree
#   fat32-rootclus.img super-fat32.img with its root directory moved to another cluster
#   Hostile images, patched from real ones:
#   h-bpb-bps1024.img, h-bpb-spc0.img, h-bpb-spc3.img, h-bpb-nfats0.img, h-bpb-spt0.img,
#   h-bpb-heads0.img, h-bpb-small.img (layout larger than the volume), h-bpb-bigfat.img (FAT12
#                      table larger than 64 KB): floppy144.img with one boot sector field broken
#   h-disk-spc0.img    disk-fat16.img whose volume has sectors per cluster 0
#   h-disk-short.img   disk-fat16.img cut short: the volume reaches past the image
#   h-ebr-loop.img     disk-ext.img whose second EBR links back to the first
#   h-ebr-outside.img  disk-ext.img whose first EBR links past the end of the disk
#   h-ebr-anywhere.img disk-ext.img whose first EBR links to a data sector of the FAT16 volume
#   h-chains.img       floppy144.img with damaged chains: LOOP.BIN (chain loops back),
#                      RANGE.BIN (chain runs to cluster 4000), BADSTART.BIN (start cluster 4000),
#                      LOOPDIR (a directory whose chain loops), TREE (a tree holding a loop back
#                      to itself, a subdirectory with start cluster 0 and one with start 4000)
#   h-deep.img         FAT16 superfloppy with a tree D\D\...\D 260 levels deep, a file in the
#                      deepest directory and KEEP.TXT beside the tree
#
# Standard tree (on every volume but the small ones):
#   README.TXT  MAKEFILE  EMPTY.TXT (0 bytes)  NOEXT  "Long File Name.txt"  BIGFILE.BIN (40 KB)
#   DOS\ (README.TXT, EDIT.COM, BIN\ (TOOL.EXE, NOTES))  OLD.DIR\ (OLD.TXT)
#   MULTI\ (70 files F01.TXT..F70.TXT: several clusters)  .HIDDEN (a name that begins with a dot)
set -euo pipefail
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

die() { echo "make-images.sh: $*" >&2; exit 1; }
for tool in mkfs.fat mcopy mmd mlabel sfdisk xxd; do
    command -v "$tool" >/dev/null || die "$tool is missing"
done

# ---- byte helpers -----------------------------------------------------------------------------
rd8() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' \n'; }
rd16() { od -An -tu2 -j "$2" -N2 --endian=little "$1" | tr -d ' \n'; }
rd32() { od -An -tu4 -j "$2" -N4 --endian=little "$1" | tr -d ' \n'; }
wrbytes() { # file offset value bytes
    local file=$1 off=$2 val=$3 n=$4 i s=""
    for ((i = 0; i < n; i++)); do
        s+=$(printf '\\x%02x' $(((val >> (8 * i)) & 255)))
    done
    printf "$s" | dd of="$file" bs=1 seek="$off" conv=notrunc status=none
}
wr8() { wrbytes "$1" "$2" "$3" 1; }
wr16() { wrbytes "$1" "$2" "$3" 2; }
wr32() { wrbytes "$1" "$2" "$3" 4; }

# Volume geometry of the volume at byte offset $2 of image $1 (sets globals).
bpb() {
    local f=$1 o=$2
    B_SPC=$(rd8 "$f" $((o + 13)))
    B_RES=$(rd16 "$f" $((o + 14)))
    B_NFATS=$(rd8 "$f" $((o + 16)))
    B_ROOTENT=$(rd16 "$f" $((o + 17)))
    B_SPF=$(rd16 "$f" $((o + 22)))
    B_FAT32=0
    if [ "$B_SPF" = 0 ]; then
        B_SPF=$(rd32 "$f" $((o + 36)))
        B_FAT32=1
    fi
    B_FATOFF=$((o + B_RES * 512))
    B_DATAOFF=$((B_FATOFF + B_NFATS * B_SPF * 512 + (B_ROOTENT * 32 + 511) / 512 * 512))
}
cluster_off() { echo $((B_DATAOFF + ($1 - 2) * B_SPC * 512)); }
# FAT entry writes in every copy (FAT12 nibbles, FAT16 words, FAT32 dwords).
setfat() { # file cluster value bits
    local f=$1 c=$2 v=$3 bits=$4 k base
    for ((k = 0; k < B_NFATS; k++)); do
        base=$((B_FATOFF + k * B_SPF * 512))
        case $bits in
        12)
            local b=$((base + c * 3 / 2)) w
            w=$(rd16 "$f" $b)
            if ((c % 2 == 0)); then w=$(((w & 0xF000) | (v & 0xFFF))); else w=$(((w & 0x000F) | ((v & 0xFFF) << 4))); fi
            wr16 "$f" $b $w
            ;;
        16) wr16 "$f" $((base + c * 2)) "$v" ;;
        32) wr32 "$f" $((base + c * 4)) "$v" ;;
        esac
    done
}
firstcluster() { # image@@offset path -> start cluster (mshowfat)
    mshowfat -i "$1" "::$2" | sed -n 's/.*<\([0-9]*\).*/\1/p' | head -1
}
# Byte offset of the directory slot named $3 (11 bytes, e.g. "LOOP    BIN") within the $2 bytes
# from byte offset $1 of file $4; empty when absent.
findslot() {
    local start=$1 len=$2 name=$3 f=$4 hex i
    hex=$(printf '%s' "$name" | xxd -p)
    i=$(dd if="$f" bs=512 skip=$((start / 512)) count=$((len / 512)) status=none | xxd -p -c 32 |
        grep -n "^$hex" | head -1 | cut -d: -f1)
    [ -n "$i" ] && echo $((start + (i - 1) * 32))
}

# ---- content ----------------------------------------------------------------------------------
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
text() { # name lines
    local i
    for ((i = 1; i <= $2; i++)); do echo "$1 line $i of $2"; done
}
text README 30 >"$work/src/README.TXT"
text MAKEFILE 12 >"$work/src/MAKEFILE"
text NOEXT 5 >"$work/src/NOEXT"
: >"$work/src/EMPTY.TXT"
text LONG 40 >"$work/src/long.txt"
for ((i = 0; i < 160; i++)); do text "BIGFILE block $i" 4; done | head -c 40960 >"$work/src/BIGFILE.BIN"
text EDIT 200 >"$work/src/EDIT.COM"
text TOOL 300 >"$work/src/TOOL.EXE"
text NOTES 3 >"$work/src/NOTES"
text OLD 8 >"$work/src/OLD.TXT"
text HIDDEN 2 >"$work/src/HIDDEN"
mkdir -p "$work/multi"
for ((i = 1; i <= 70; i++)); do text "F$i" $((i % 7 + 1)) >"$work/multi/$(printf 'F%02d.TXT' $i)"; done

# Puts the standard tree on the volume "$1" (an mtools -i argument).
standard_tree() {
    local v=$1 s="$work/src"
    mcopy -i "$v" "$s/README.TXT" "$s/MAKEFILE" "$s/EMPTY.TXT" "$s/NOEXT" "$s/BIGFILE.BIN" ::/
    mcopy -i "$v" "$s/long.txt" "::/Long File Name.txt"
    mmd -i "$v" ::/DOS ::/DOS/BIN ::/OLD.DIR ::/MULTI
    mcopy -i "$v" "$s/README.TXT" "$s/EDIT.COM" ::/DOS/
    mcopy -i "$v" "$s/TOOL.EXE" "$s/NOTES" ::/DOS/BIN/
    mcopy -i "$v" "$s/OLD.TXT" ::/OLD.DIR/
    mcopy -i "$v" "$work"/multi/* ::/MULTI/
    mcopy -i "$v" "$s/HIDDEN" ::/.HIDDEN
}
small_tree() {
    local v=$1 s="$work/src"
    mcopy -i "$v" "$s/README.TXT" "$s/MAKEFILE" "$s/EMPTY.TXT" ::/
    mmd -i "$v" ::/SUB
    mcopy -i "$v" "$s/NOTES" ::/SUB/
}

# mkfs.fat on a partition: image start-sector sectors fat-bits [extra options...]
mkpart() {
    local img=$1 start=$2 count=$3 bits=$4
    shift 4
    mkfs.fat -F "$bits" --invariant -h "$start" --offset="$start" "$@" "$img" $((count / 2)) >/dev/null 2>&1
}
mkdisk() { # image size-MiB sfdisk-script
    rm -f "$1"
    truncate -s "$2M" "$1"
    printf '%s\n' "$3" | sfdisk -q --no-reread --no-tell-kernel "$1" >/dev/null
}

floppy() { # image KiB [options]
    local img=$1 kib=$2
    shift 2
    rm -f "$img"
    mkfs.fat -C -F 12 --invariant --mbr=n "$@" "$img" "$kib" >/dev/null
}

make_test_images() {
    local out=$1
    mkdir -p "$out"
    cd "$out"

    floppy floppy144.img 1440 -n FLOPPY144
    standard_tree floppy144.img
    floppy floppy720.img 720 -s 2
    standard_tree floppy720.img

    # One FAT16 primary at 63, geometry 255/63 throughout.
    mkdisk disk-fat16.img 40 'label: dos
unit: sectors
start=63, size=65536, type=6'
    mkpart disk-fat16.img 63 65536 16 -g 255/63 -n DISKFAT16
    standard_tree disk-fat16.img@@$((63 * 512))
    mkdir -p "$work/big"
    (cd "$work/big" && for ((i = 1; i <= 2100; i++)); do : >"$(printf 'E%04d' $i)"; done)
    mmd -i disk-fat16.img@@$((63 * 512)) ::/BIGDIR
    mcopy -i disk-fat16.img@@$((63 * 512)) "$work"/big/* ::/BIGDIR/

    # Primary + extended with two logical drives; mkfs.fat chooses its own geometry.
    mkdisk disk-ext.img 72 'label: dos
unit: sectors
start=2048, size=32768, type=6
start=34816, type=5
start=36864, size=8192, type=1
start=47104, size=81920, type=c'
    mkpart disk-ext.img 2048 32768 16
    mkpart disk-ext.img 36864 8192 12
    mkpart disk-ext.img 47104 81920 32 -s 1
    standard_tree disk-ext.img@@$((2048 * 512))
    small_tree disk-ext.img@@$((36864 * 512))
    small_tree disk-ext.img@@$((47104 * 512))

    # Two disks with two volumes each, one geometry.
    mkdisk disk2a.img 24 'label: dos
unit: sectors
start=63, size=32130, type=6
start=32193, type=5
start=32256, size=12000, type=1'
    mkpart disk2a.img 63 32130 16 -g 255/63
    mkpart disk2a.img 32256 12000 12 -g 255/63
    small_tree disk2a.img@@$((63 * 512))
    small_tree disk2a.img@@$((32256 * 512))
    mkdisk disk2b.img 24 'label: dos
unit: sectors
start=63, size=12000, type=1
start=16065, type=5
start=16128, size=30000, type=6'
    mkpart disk2b.img 63 12000 12 -g 255/63
    mkpart disk2b.img 16128 30000 16 -g 255/63
    small_tree disk2b.img@@$((63 * 512))
    small_tree disk2b.img@@$((16128 * 512))

    # More volumes than letters: a FAT12 primary and 26 logical FAT12 drives.
    local many='label: dos
unit: sectors
start=2048, size=2048, type=1
start=4096, type=5'
    for ((i = 0; i < 26; i++)); do
        many+=$'\n'"start=$((8192 + i * 4096)), size=2048, type=1"
    done
    mkdisk disk-many.img 56 "$many"
    mkpart disk-many.img 2048 2048 12 -g 255/63
    for ((i = 0; i < 26; i++)); do
        mkpart disk-many.img $((8192 + i * 4096)) 2048 12 -g 255/63
    done

    # Superfloppies.
    rm -f super-fat16.img super-fat32.img fat32-onefat.img
    truncate -s 16M super-fat16.img
    mkfs.fat -F 16 --invariant --mbr=n -n SUPER16 super-fat16.img >/dev/null
    standard_tree super-fat16.img
    truncate -s 40M super-fat32.img
    mkfs.fat -F 32 -s 1 --invariant --mbr=n -n SUPER32 super-fat32.img >/dev/null
    standard_tree super-fat32.img
    mcopy -i super-fat32.img "$work"/multi/F0[1-9].TXT "$work"/multi/F[1-5]?.TXT ::/
    truncate -s 40M fat32-onefat.img
    mkfs.fat -F 32 -s 1 -f 1 --invariant --mbr=n fat32-onefat.img >/dev/null
    standard_tree fat32-onefat.img

    # FAT32 root moved: copy the root's chain to free clusters and point the BPB there.
    cp super-fat32.img fat32-rootclus.img
    bpb fat32-rootclus.img 0
    local rc c n=0 new=30000 prev=0
    rc=$(rd32 fat32-rootclus.img 44)
    c=$rc
    while ((c >= 2 && c < 0x0FFFFFF8 && n < 64)); do
        dd if=fat32-rootclus.img of=fat32-rootclus.img bs=512 skip=$(($(cluster_off $c) / 512)) \
            seek=$(($(cluster_off $((new + n))) / 512)) count=$B_SPC conv=notrunc status=none
        ((prev)) && setfat fat32-rootclus.img $prev $((new + n)) 32
        prev=$((new + n))
        local next
        next=$(rd32 fat32-rootclus.img $((B_FATOFF + c * 4)))
        setfat fat32-rootclus.img "$c" 0 32
        c=$((next & 0x0FFFFFFF))
        n=$((n + 1))
    done
    setfat fat32-rootclus.img $prev 0x0FFFFFFF 32
    wr32 fat32-rootclus.img 44 $new
    wr32 fat32-rootclus.img $((6 * 512 + 44)) $new
    # FSInfo free count: the clusters moved from are free, the ones moved to are not: unchanged.

    # ---- hostile images -------------------------------------------------------------------
    local h
    for h in bps1024:11:1024:2 spc0:13:0:1 spc3:13:3:1 nfats0:16:0:1 spt0:24:0:2 heads0:26:0:2 \
        small:19:30:2 bigfat:22:200:2; do
        IFS=: read -r name off val n <<<"$h"
        cp floppy144.img "h-bpb-$name.img"
        wrbytes "h-bpb-$name.img" "$off" "$val" "$n"
    done
    cp disk-fat16.img h-disk-spc0.img
    wr8 h-disk-spc0.img $((63 * 512 + 13)) 0
    cp disk-fat16.img h-disk-short.img
    truncate -s $(((63 + 30000) * 512)) h-disk-short.img

    # EBRs: the first EBR is at 34816, its link entry (the second) at 0x1CE.
    cp disk-ext.img h-ebr-loop.img
    local ebr2
    ebr2=$((34816 + $(rd32 disk-ext.img $((34816 * 512 + 0x1CE + 8)))))
    # Second EBR: add a link entry back to the first EBR (start 0 from the extended start).
    dd if=disk-ext.img of=h-ebr-loop.img bs=1 skip=$((34816 * 512 + 0x1CE)) \
        seek=$((ebr2 * 512 + 0x1CE)) count=16 conv=notrunc status=none
    wr32 h-ebr-loop.img $((ebr2 * 512 + 0x1CE + 8)) 0
    cp disk-ext.img h-ebr-outside.img
    wr32 h-ebr-outside.img $((34816 * 512 + 0x1CE + 8)) 5000000
    cp disk-ext.img h-ebr-anywhere.img
    bpb disk-ext.img $((2048 * 512))
    local anywhere=$((B_DATAOFF / 512 + 40))
    wr32 h-ebr-anywhere.img $((34816 * 512 + 0x1CE + 8)) $((anywhere - 34816))
    # Garbage that looks like a table in the sector pointed to.
    local g
    for ((g = 0; g < 64; g++)); do wr8 h-ebr-anywhere.img $((anywhere * 512 + 0x1BE + g)) $((g * 37 + 5 & 255)); done

    # Damaged chains on a floppy.
    cp floppy144.img h-chains.img
    mcopy -i h-chains.img "$work/src/EDIT.COM" ::/LOOP.BIN
    mcopy -i h-chains.img "$work/src/EDIT.COM" ::/RANGE.BIN
    mcopy -i h-chains.img "$work/src/NOTES" ::/BADSTART.BIN
    mmd -i h-chains.img ::/LOOPDIR ::/TREE ::/TREE/SUB ::/TREE/ZERO ::/TREE/FAR
    mcopy -i h-chains.img "$work"/multi/F[1-4]?.TXT ::/LOOPDIR/
    mcopy -i h-chains.img "$work/src/TOOL.EXE" ::/TREE/
    mcopy -i h-chains.img "$work/src/NOTES" ::/TREE/SUB/
    mmd -i h-chains.img ::/TREE/SUB/BACK
    bpb h-chains.img 0
    local lc last
    lc=$(firstcluster h-chains.img /LOOP.BIN)
    last=$(mshowfat -i h-chains.img ::/LOOP.BIN | sed -n 's/.*-\([0-9]*\)>.*/\1/p')
    setfat h-chains.img "$last" "$lc" 12
    lc=$(firstcluster h-chains.img /RANGE.BIN)
    setfat h-chains.img $((lc + 2)) 4000 12
    local slot
    slot=$(findslot $((19 * 512)) $((14 * 512)) "BADSTARTBIN" h-chains.img)
    wr16 h-chains.img $((slot + 26)) 4000
    lc=$(firstcluster h-chains.img /LOOPDIR)
    last=$(mshowfat -i h-chains.img ::/LOOPDIR | sed -n 's/.*-\([0-9]*\)>.*/\1/p')
    setfat h-chains.img "$last" "$lc" 12
    # TREE/SUB/BACK starts at TREE's own cluster; TREE/ZERO at 0; TREE/FAR at 4000.
    local tree sub back
    tree=$(firstcluster h-chains.img /TREE)
    sub=$(firstcluster h-chains.img /TREE/SUB)
    back=$(firstcluster h-chains.img /TREE/SUB/BACK)
    slot=$(findslot $(cluster_off "$sub") 512 "BACK       " h-chains.img)
    wr16 h-chains.img $((slot + 26)) "$tree"
    setfat h-chains.img "$back" 0 12
    slot=$(findslot $(cluster_off "$tree") 512 "ZERO       " h-chains.img)
    setfat h-chains.img "$(rd16 h-chains.img $((slot + 26)))" 0 12
    wr16 h-chains.img $((slot + 26)) 0
    slot=$(findslot $(cluster_off "$tree") 512 "FAR        " h-chains.img)
    setfat h-chains.img "$(rd16 h-chains.img $((slot + 26)))" 0 12
    wr16 h-chains.img $((slot + 26)) 4000

    # A tree 260 levels deep.
    rm -f h-deep.img
    truncate -s 8M h-deep.img
    mkfs.fat -F 16 -s 1 --invariant --mbr=n h-deep.img >/dev/null
    local p="" args=()
    for ((i = 0; i < 260; i++)); do
        p+="/D"
        args+=("::$p")
    done
    mmd -i h-deep.img "${args[@]}"
    mcopy -i h-deep.img "$work/src/NOTES" "::$p/DEEP.TXT"
    mcopy -i h-deep.img "$work/src/README.TXT" ::/KEEP.TXT
}

# ---- demo -------------------------------------------------------------------------------------
make_demo() {
    local cpp=$1 d="$work/demo" keep=${2:-}
    mkdir -p "$d"
    cd "$d"
    floppy floppy.img 1440 -n INSTALL
    text "Install disk" 10 >"$work/src/INSTALL.TXT"
    mcopy -i floppy.img "$work/src/README.TXT" "$work/src/INSTALL.TXT" "$work/src/EDIT.COM" ::/
    mcopy -i floppy.img "$work/src/EDIT.COM" ::/SETUP.EXE
    mmd -i floppy.img ::/DRIVERS
    mcopy -i floppy.img "$work/src/NOTES" ::/DRIVERS/MOUSE.SYS

    mkdisk disk.img 38 'label: dos
unit: sectors
start=63, size=8127, type=6
start=8190, type=5
start=8253, size=2016, type=1
start=10332, size=66700, type=c'
    mkpart disk.img 63 8127 16 -s 1 -g 255/63 -n DIRBOX
    mkpart disk.img 8253 2016 12 -g 255/63 -n DATA
    mkpart disk.img 10332 66700 32 -s 1 -g 255/63 -n ARCHIVE
    local c=disk.img@@$((63 * 512)) s="$work/src" dd="$work/dosdir"
    text "AUTOEXEC" 4 >"$work/src/AUTOEXEC.BAT"
    text "CONFIG" 3 >"$work/src/CONFIG.SYS"
    mcopy -i "$c" "$s/AUTOEXEC.BAT" "$s/CONFIG.SYS" "$s/README.TXT" "$s/MAKEFILE" "$s/EMPTY.TXT" ::/
    mcopy -i "$c" "$s/long.txt" "::/Long File Name.txt"
    mmd -i "$c" ::/DOS ::/DOS/BIN ::/OLD.DIR ::/GAMES ::/GAMES/SAVE
    mkdir -p "$dd"
    local n
    for n in ANSI.SYS APPEND.EXE ASSIGN.COM ATTRIB.EXE BACKUP.EXE CHKDSK.EXE CHOICE.COM \
        COMMAND.COM COMP.EXE COUNTRY.SYS DEBUG.EXE DEFRAG.EXE DELTREE.EXE DISKCOMP.COM \
        DISKCOPY.COM DISPLAY.SYS DOSKEY.COM DOSSHELL.EXE DRIVER.SYS EDIT.COM EDLIN.EXE \
        EGA.CPI EMM386.EXE EXE2BIN.EXE EXPAND.EXE FASTHELP.EXE FASTOPEN.EXE FC.EXE FDISK.EXE \
        FIND.EXE FORMAT.COM GRAFTABL.COM GRAPHICS.COM HELP.COM HIMEM.SYS INTERLNK.EXE \
        INTERSVR.EXE JOIN.EXE KEYB.COM KEYBOARD.SYS LABEL.EXE LOADFIX.COM MEM.EXE \
        MEMMAKER.EXE MIRROR.COM MODE.COM MORE.COM MOVE.EXE MSAV.EXE MSBACKUP.EXE MSCDEX.EXE \
        MSD.EXE NLSFUNC.EXE POWER.EXE PRINT.EXE QBASIC.EXE RAMDRIVE.SYS RECOVER.EXE \
        REPLACE.EXE RESTORE.EXE SCANDISK.EXE SETVER.EXE SHARE.EXE SMARTDRV.EXE SORT.EXE \
        SUBST.EXE SYS.COM TREE.COM UNDELETE.EXE UNFORMAT.COM VSAFE.COM XCOPY.EXE; do
        text "$n" 2 >"$dd/$n"
    done
    mcopy -i "$c" "$dd"/* ::/DOS/
    mcopy -i "$c" "$s/README.TXT" ::/DOS/
    mcopy -i "$c" "$s/TOOL.EXE" "$s/NOTES" ::/DOS/BIN/
    mcopy -i "$c" "$s/OLD.TXT" ::/OLD.DIR/
    mcopy -i "$c" "$s/EDIT.COM" ::/GAMES/TETRIS.EXE
    mcopy -i "$c" "$s/NOTES" ::/GAMES/SAVE/SLOT1
    local dv=disk.img@@$((8253 * 512))
    mcopy -i "$dv" "$s/README.TXT" "$s/MAKEFILE" ::/
    mmd -i "$dv" ::/SRC
    text "main" 20 >"$work/src/MAIN.C"
    mcopy -i "$dv" "$work/src/MAIN.C" "$s/MAKEFILE" ::/SRC/
    local ev=disk.img@@$((10332 * 512))
    mcopy -i "$ev" "$s/README.TXT" "$s/BIGFILE.BIN" ::/
    mmd -i "$ev" ::/BACKUP ::/BACKUP/2024
    mcopy -i "$ev" "$s/long.txt" "::/BACKUP/Old Letters.txt"
    mcopy -i "$ev" "$s/EMPTY.TXT" "$s/NOEXT" ::/BACKUP/2024/

    write_demo_cpp "$cpp" floppy.img 0x00 disk.img 0x80
    if [ -n "$keep" ]; then
        mkdir -p "$keep"
        cp floppy.img "$keep/demo-floppy.img"
        cp disk.img "$keep/demo-disk.img"
    fi
}

# Writes the C++ source holding each image's non-zero sectors (trailing zero bytes dropped).
write_demo_cpp() {
    local cpp=$1
    shift
    local tmp="$cpp.tmp" i=0
    mkdir -p "$(dirname "$cpp")"
    {
        echo "// Generated by tests/images/make-images.sh --demo; do not edit."
        echo "// The built-in demo set: each image's non-zero 512-byte sectors, as hex text."
        echo '#include "demo/demo.h"'
        echo
        echo "#include <cstddef>"
        echo
        echo "namespace {"
        echo
        echo "struct DemoSector {"
        echo "    uint32_t sector;"
        echo "    const char* hex; // the sector's bytes up to its last non-zero one"
        echo "};"
        echo
        local args=("$@")
        while ((i < ${#args[@]})); do
            local img=${args[i]}
            echo "const DemoSector image$((i / 2))Sectors[] = {"
            xxd -p -c 512 "$img" | awk '{
                s = $0; sub(/(00)+$/, "", s);
                if (s != "") printf "    {%d, \"%s\"},\n", NR - 1, s }'
            echo "};"
            echo
            i=$((i + 2))
        done
        echo "struct DemoImageData {"
        echo "    DemoImage image;"
        echo "    const DemoSector* sectors;"
        echo "    size_t count;"
        echo "};"
        echo
        echo "const DemoImageData images[] = {"
        i=0
        while ((i < ${#args[@]})); do
            local img=${args[i]} drive=${args[i + 1]}
            echo "    {{$drive, $(($(stat -c %s "$img") / 512))}, image$((i / 2))Sectors,"
            echo "     sizeof image$((i / 2))Sectors / sizeof image$((i / 2))Sectors[0]},"
            i=$((i + 2))
        done
        echo "};"
        echo
        echo "int hexDigit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }"
        echo
        echo "} // namespace"
        echo
        echo "int demoImageCount() { return int(sizeof images / sizeof images[0]); }"
        echo
        echo "DemoImage demoImage(int index) { return images[index].image; }"
        echo
        echo "SparseDemoImage demoImageSectors(int index) {"
        echo "    const DemoImageData& data = images[index];"
        echo "    SparseDemoImage held;"
        echo "    for (size_t s = 0; s < data.count; ++s) {"
        echo "        std::array<uint8_t, 512>& out = held[data.sectors[s].sector];"
        echo "        size_t i = 0;"
        echo "        for (const char* p = data.sectors[s].hex; p[0] && p[1] && i < out.size(); p += 2)"
        echo "            out[i++] = uint8_t(hexDigit(p[0]) * 16 + hexDigit(p[1]));"
        echo "    }"
        echo "    return held;"
        echo "}"
    } >"$tmp"
    mv "$tmp" "$cpp"
}

if [ "${1:-}" = "--demo" ]; then
    cpp="${2:-$repo/src/demo/demo_data.cpp}"
    case $cpp in /*) ;; *) cpp="$PWD/$cpp" ;; esac
    keep="${3:-}"
    case $keep in /* | "") ;; *) keep="$PWD/$keep" ;; esac
    make_demo "$cpp" "$keep"
elif [ "${1:-}" = "--cached" ] && [ $# -eq 2 ]; then
    out=$2
    case $out in /*) ;; *) out="$PWD/$out" ;; esac
    stamp=$(stat -c %Y-%s "$here/make-images.sh")
    exec 9>"$out.lock"
    flock 9
    if [ "$(cat "$out/.stamp" 2>/dev/null)" != "$stamp" ]; then
        rm -rf "$out"
        (make_test_images "$out")
        echo "$stamp" >"$out/.stamp"
    fi
elif [ $# -eq 1 ]; then
    out=$1
    case $out in /*) ;; *) out="$PWD/$out" ;; esac
    make_test_images "$out"
else
    echo "usage: make-images.sh [--cached] OUTDIR | make-images.sh --demo [CPPFILE [IMGDIR]]" >&2
    exit 2
fi
