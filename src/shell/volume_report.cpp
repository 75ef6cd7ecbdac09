// F6: the volume report. The current volume's boot sector field by field, what its FAT says of
// its clusters (one pass over the table), FSInfo's counts beside the counted ones, whether the
// FAT copies agree, both labels, and the partitions of its disk as discovery found them.
// Read-only; the grid is as it was when the window closes.
#include <cstring>
#include <string>
#include <vector>

#include "fat/census.h"
#include "fat/directory.h"
#include "fat/discovery.h"
#include "fat/fat.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "layout/layout.h"
#include "layout/partitions.h"
#include "memory/blocks.h"
#include "platform/keycodes.h"
#include "platform/platform.h"
#include "screen/colours.h"
#include "shell/report.h"
#include "shell/state.h"
#include "ui/ui.h"

namespace {

// The width also sets where long text breaks: addWrapped takes 4 columns off it and then the
// label's length.
constexpr uint16_t reportWidth = 72;
constexpr uint16_t reportHeight = 46;
constexpr uint16_t reportFirstRow = 2;
// A FAT of more entries than this is counted with a progress line.
constexpr uint32_t progressEntries = 1u << 18;

// FSInfo: its signatures and fields at their offsets.
constexpr uint32_t fsInfoLeadSignature = 0x41615252;   // at 0
constexpr uint32_t fsInfoStructSignature = 0x61417272; // at 484
constexpr uint32_t fsInfoTrailSignature = 0xAA550000;  // at 508
constexpr uint32_t fsInfoFreeCount = 488;
constexpr uint32_t fsInfoNextFree = 492;
// A valid FSInfo sector may hold this in either field when the number isn't known; clusterLines
// then shows UNKNOWN instead of 4294967295.
constexpr uint32_t fsInfoUnknown = 0xFFFFFFFF;

// The extended boot record's fields, at their FAT12/FAT16 offsets (FAT32: 0x1C further on).
constexpr uint32_t extendedSignatureOffset = 0x26;
constexpr uint32_t serialOffset = 0x27;
constexpr uint32_t labelOffset = 0x2B;
constexpr uint32_t typeTextOffset = 0x36;
// Added to the four offsets above when the 16-bit FAT size is 0, so a FAT32 serial is read at 0x27
// + 0x1C = 0x43 and its label at 0x47.
constexpr uint32_t fat32ExtendedShift = 0x1C;

// Takes exactly `count` bytes and needs no terminator, so the padding spaces and zero bytes of
// fixed-width disk fields stay in the string.
std::string bytesOf(const uint8_t* p, size_t count) {
    return std::string(reinterpret_cast<const char*>(p), count);
}

std::string fatName(int bits) {
    return "FAT" + decimal(uint64_t(bits));
}

// Collects the lines in the order they are added; nothing reaches the window until
// showVolumeReport hands the whole list to drawReportLines. An empty value makes a heading, and an
// empty label with it a blank line.
struct Report {
    std::vector<ReportLine> lines;
    void add(const std::string& label, const std::string& value = "") {
        lines.push_back({label, value});
    }
};

// Shows the fields as they stand on the disk, even when `layout` is not valid. `boot` must hold
// the whole sector, because several fields are read from it directly and not through `f`.
void bootSectorLines(Report& r, const uint8_t* boot, const BpbFields& f, const BpbLayout& layout) {
    // This decides only which set of fields the sector has. The FAT type shown further down comes
    // from the cluster count, so the two are worked out separately.
    const bool fat32Layout = f.sectorsPerFat16 == 0;
    r.add(" BOOT SECTOR OF ", std::string(1, char(currentVolume.letter)) + ":");
    r.add(" OEM NAME : ", bytesOf(boot + 3, 8));
    r.add(" BYTES PER SECTOR : ", decimal(f.bytesPerSector));
    r.add(" SECTORS PER CLUSTER : ", decimal(f.sectorsPerCluster));
    r.add(" RESERVED SECTORS : ", decimal(f.reservedSectors));
    r.add(" FATS : ", decimal(f.numberOfFats));
    r.add(" ROOT ENTRIES : ", decimal(f.rootEntries));
    // The small field wins unless it is 0. A floppy of 2880 sectors has its count there; a count
    // above 65535 does not fit in it and stands in the large field.
    r.add(" TOTAL SECTORS : ",
          decimal(f.smallTotalSectors != 0 ? f.smallTotalSectors : f.largeTotalSectors));
    r.add(" MEDIA : ", "0x" + hexDigits(boot[0x15], 2));
    r.add(" FAT SIZE : ",
          decimal(fat32Layout ? f.sectorsPerFat32 : f.sectorsPerFat16) + " SECTORS");
    r.add(" HIDDEN SECTORS : ", decimal(le32(boot + 0x1C)));
    if (fat32Layout) {
        r.add(" ROOT CLUSTER : ", decimal(f.rootCluster));
        r.add(" FSINFO SECTOR : ", decimal(f.fsInfoSector));
        r.add(" BACKUP BOOT SECTOR : ", decimal(le16(boot + 0x32)));
    }
    const uint32_t shift = fat32Layout ? fat32ExtendedShift : 0;
    BootIdentity identity = bootIdentity(boot);
    // The type text hangs on hasLabel as well: signature 0x28 vouches for the serial alone, so
    // neither the label nor the text after it is shown then.
    if (identity.hasSerial) {
        r.add(" SERIAL : ", serialText(identity.serial));
        if (identity.hasLabel) {
            r.add(" LABEL : ", identity.label);
            r.add(" TYPE TEXT : ", bytesOf(boot + typeTextOffset + shift, 8));
        }
    } else {
        r.add(" SERIAL : ", "NONE (NO EXTENDED BOOT SIGNATURE)");
    }
    r.add("");
    std::string type = fatName(layout.fatBits);
    // The type the system uses for the volume, set beside the one the cluster count gives. If they
    // differ the line reads, for example, "FAT16 (READ AS FAT12)"; a layout that is not valid is
    // not compared.
    int readAs = currentVolume.fatType == fat12 ? 12 : currentVolume.fatType == fat16 ? 16 : 32;
    if (layout.valid && readAs != layout.fatBits) {
        type += " (READ AS " + fatName(readAs) + ")";
    }
    r.add(" FAT TYPE : ", type + " BY " + decimal(layout.clusters) + " CLUSTERS");
    r.add(" CLUSTER SIZE : ", decimal(uint64_t(f.sectorsPerCluster) * f.bytesPerSector) + " BYTES");
}

// Both ends are inclusive: first 10 and count 9 give "SECTORS 10 - 18". A count of 0 has no last
// sector, and first + count - 1 would fall before the start, hence NONE.
std::string sectorRange(uint64_t first, uint64_t count) {
    return count == 0 ? std::string("NONE")
                      : "SECTORS " + decimal(first) + " - " + decimal(first + count - 1);
}

// Where the volume's parts lie, in the disk's sectors as every sector number the system shows.
void layoutLines(Report& r) {
    const VolumeRecord& v = currentVolume;
    constexpr uint16_t copiesShown = 4;
    r.add(" BOOT SECTOR : ", "SECTOR " + decimal(v.volumeStart));
    // The copies lie back to back, each sectorsPerFat long. With fatStart 1 and 9 sectors per FAT,
    // copy 0 is sectors 1 - 9 and copy 1 is 10 - 18. The count comes from the disk, so the cap
    // keeps a large one from filling the report.
    for (uint16_t copy = 0; copy < v.numberOfFats && copy < copiesShown; ++copy) {
        r.add(
            " FAT " + decimal(copy + 1u) + " : ",
            sectorRange(uint64_t(v.fatStart) + uint64_t(copy) * v.sectorsPerFat, v.sectorsPerFat));
    }
    if (v.numberOfFats > copiesShown) {
        r.add(" FATS " + decimal(copiesShown + 1u) + " - " + decimal(v.numberOfFats) + " : ",
              "NOT SHOWN");
    }
    if (v.fatType == fat32) {
        r.add(" ROOT DIRECTORY : ",
              "CLUSTER " + decimal(v.rootCluster) + " AT SECTOR " + decimal(v.rootStart));
    } else {
        r.add(" ROOT DIRECTORY : ", sectorRange(v.rootStart, v.rootSectors));
    }
    // The sectors of whole clusters; those after the last one belong to none.
    r.add(" CLUSTER AREA : ",
          sectorRange(v.dataStart, uint64_t(v.clusterCount) * v.sectorsPerCluster));
    // Cluster numbers start at 2, so the last one is the count plus 1: 100 clusters are numbered 2
    // - 101.
    r.add(" CLUSTERS : ", "2 - " + decimal(uint64_t(v.clusterCount) + 1));
}

// The counts, FSInfo's beside them on FAT32.
void clusterLines(Report& r, const ClusterCensus& c, const uint8_t* fsInfo, bool haveFsInfo) {
    // All three signatures must match before either count is shown. haveFsInfo is tested first
    // because the buffer holds no FSInfo data without it.
    bool fsInfoValid = haveFsInfo && le32(fsInfo) == fsInfoLeadSignature &&
                       le32(fsInfo + 484) == fsInfoStructSignature &&
                       le32(fsInfo + 508) == fsInfoTrailSignature;
    // Gives the text that follows a counted value. It is empty without a valid FSInfo, so on FAT12
    // and FAT16 the counted value stands alone.
    auto hint = [&](uint32_t offset) {
        if (!fsInfoValid) {
            return std::string();
        }
        uint32_t value = le32(fsInfo + offset);
        return "   FSINFO : " + (value == fsInfoUnknown ? std::string("UNKNOWN") : decimal(value));
    };
    r.add(" FREE CLUSTERS : ", decimal(c.free) + hint(fsInfoFreeCount));
    // 0 can stand for "no free cluster" because cluster numbers start at 2.
    r.add(" NEXT FREE CLUSTER : ",
          (c.firstFree != 0 ? decimal(c.firstFree) : std::string("NONE")) + hint(fsInfoNextFree));
    r.add(" USED CLUSTERS : ", decimal(c.used));
    r.add(" BAD CLUSTERS : ", decimal(c.bad));
    r.add(" RESERVED CLUSTERS : ", decimal(c.reserved));
    if (c.unread != 0) {
        r.add(" UNREADABLE FAT ENTRIES : ", decimal(c.unread));
    }
    if (currentVolume.fatType == fat32) {
        // haveFsInfo is false both when the volume names no FSInfo sector and when reading it
        // failed, so NONE covers the two cases.
        if (!haveFsInfo) {
            r.add(" FSINFO : ", "NONE");
        } else if (!fsInfoValid) {
            r.add(" FSINFO : ", "DAMAGED (SIGNATURES)");
        }
    }
    std::string copies;
    // The order matters: a single copy has nothing to be compared with, and a difference found
    // outweighs sectors that could not be read. Only copies without a difference get to the
    // question whether all of them was readable.
    if (currentVolume.numberOfFats < 2) {
        copies = "ONLY ONE";
    } else if (!c.copiesEqual) {
        copies = "COPY " + decimal(c.differingCopy) + " DIFFERS FROM CLUSTER " +
                 decimal(c.firstDifference);
    } else {
        copies = c.copyUnread ? "EQUAL WHERE READABLE" : "EQUAL";
    }
    r.add(" FAT COPIES : ", copies);
}

// The two labels are stored apart and can disagree, so each is looked up by itself. The root's is
// found through the directory buffer, whose contents rootLabel replaces.
void labelLines(Report& r, const uint8_t* boot) {
    BootIdentity identity = bootIdentity(boot);
    std::string inBoot = identity.hasLabel ? identity.label : std::string("NONE");
    std::string inRoot;
    if (!rootLabel(inRoot)) {
        inRoot = "NONE";
    }
    r.add(" LABEL IN BOOT SECTOR : ", inBoot);
    r.add(" LABEL IN ROOT : ", inRoot);
}

// Changes only a to z and leaves other bytes alone: "disk 0x80" becomes "DISK 0x80", the x being
// kept because a 0 stands before it.
std::string upperAscii(std::string text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Hexadecimal numbers keep their 0x.
        bool hexMark = text[i] == 'x' && i > 0 && text[i - 1] == '0';
        if (text[i] >= 'a' && text[i] <= 'z' && !hexMark) {
            text[i] = char(text[i] - 'a' + 'A');
        }
    }
    return text;
}

// `text` as value lines under `label`, cut to the window's width.
void addWrapped(Report& r, const std::string& label, const std::string& text) {
    // With a label of 14 characters, 72 - 4 - 14 leaves 54 for the text. The label must be shorter
    // than 68 characters, since `room` is also the loop's step and has to be above 0.
    const size_t room = reportWidth - 4 - label.size();
    // The test for at == 0 gives an empty text its one line. With room for 54, a text of 100 takes
    // two lines, 54 and 46, and one of exactly 54 takes one; later lines are indented by the
    // label's length.
    for (size_t at = 0; at < text.size() || at == 0; at += room) {
        r.add(at == 0 ? label : std::string(label.size(), ' '), text.substr(at, room));
    }
}

// The sector count of the entry the walk took a partition from, from its table.
bool entryCount(const DiskPartition& step, uint32_t scratch, uint32_t& count) {
    // Reads the table afresh, replacing what `scratch` held. `count` is left as it was if the read
    // fails or no entry matches.
    if (!readSectors(step.tableSector, 1, scratch, 0)) {
        return false;
    }
    const uint8_t* table = farPointer(scratch, 0, sectorBytes);
    for (int e = 0; e < partitionEntries; ++e) {
        PartitionEntry entry = decodePartitionEntry(table, e);
        // entry.start is the number as the table has it, so it is compared with relativeStart and
        // not with the disk sector in step.start. Links to further tables are passed over because
        // their count is not a partition's.
        if (partitionEntryUsed(table, e) && entry.start == step.relativeStart &&
            !isLinkType(entry.type)) {
            count = entry.count;
            return true;
        }
    }
    return false;
}

// The disk's partitions as the partition walk of discovery finds them, in its order: where each
// starts, its size, and the letter it was given or the note that says why it has none.
void partitionLines(Report& r, uint32_t scratch) {
    r.add("");
    const uint8_t drive = currentVolume.biosDrive;
    // BIOS numbers hard disks from 0x80 up; lower numbers are floppies.
    if (drive < 0x80) {
        r.add(" DISK : ", "FLOPPY, NO PARTITION TABLE");
        return;
    }
    uint32_t diskSectors = 0;
    DiskPartitions found = partitionsOfDisk(drive, scratch, diskSectors);
    r.add(" PARTITIONS OF DISK ", "0x" + hexDigits(drive, 2) + (found.gpt ? "  GPT" : "  MBR") +
                                      "  " + decimal(diskSectors) + " SECTORS");
    for (const DiskPartition& step : found.steps) {
        const std::string where = " " + upperAscii(step.where.empty() ? "disk" : step.where);
        // A step with a problem reports that instead of a partition, so it gets no start, size or
        // letter.
        if (!step.problem.empty()) {
            addWrapped(r, where + " : ", upperAscii(step.problem));
            continue;
        }
        std::string place = "START " + decimal(step.start);
        uint32_t count = 0;
        // entryCount decodes MBR entries, so it is not tried on a GPT disk. Without a count the
        // line gives the start alone.
        if (!found.gpt && entryCount(step, scratch, count)) {
            place += "  SECTORS " + decimal(count);
        }
        r.add(where + " : ", place);
        VolumeRecord record;
        bool lettered = false;
        // Ends when driveRecord has no record for the index. Drive and start must both match,
        // since partitions on different disks can start at the same sector. The match stays in
        // `record` for the lines below.
        for (int i = 0; driveRecord(i, record); ++i) {
            if (record.biosDrive == drive && record.volumeStart == step.start) {
                lettered = true;
                break;
            }
        }
        if (lettered) {
            r.add("    LETTER : ", std::string(1, char(record.letter)) + ":  " +
                                       decimal(record.totalSectors) + " SECTORS OF ITS VOLUME");
            continue;
        }
        std::string why = "NOT A VOLUME THE SYSTEM READS";
        // Discovery's notes begin with the place they speak of. The prefix is built from
        // step.where before upper-casing, as the comparison is exact, and is cut off because the
        // line above already names the place. The first matching note wins; without one the
        // general reason stands.
        const std::string prefix = step.where + ": ";
        for (const DiscoveryNote& n : discoveryNotes) {
            if (n.biosDrive == drive && n.text.compare(0, prefix.size(), prefix) == 0) {
                why = upperAscii(n.text.substr(prefix.size()));
                break;
            }
        }
        addWrapped(r, "    NO LETTER : ", why);
    }
}

void showProgress(ReportWindow& window, uint32_t done, uint32_t total) {
    // The product is taken in 64 bits because done * 100 passes 32 bits from about 43 million
    // entries on, which FAT32 can have. A total of 0 is divided as 1.
    std::string text = decimal(uint64_t(done) * 100 / (total != 0 ? total : 1)) + "%";
    putWindowBytes(window, reportFirstRow, 2, labelAttr, " COUNTING CLUSTERS : ");
    // Column 23 is right after the 21 characters put at column 2. The trailing spaces wipe what a
    // longer text may have left.
    putWindowBytes(window, reportFirstRow, 23, windowAttr, text + "   ");
}

} // namespace

// Fills from the right, so short values get leading zeros and higher digits are dropped: 0xF with
// 2 digits gives "0F", 0x1234 with 2 gives "34".
std::string hexDigits(uint32_t value, int digits) {
    const char* hex = "0123456789ABCDEF";
    std::string text(size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        text[size_t(i)] = hex[value & 15];
        value >>= 4;
    }
    return text;
}

// The high half comes first: 0x1234ABCD is shown as "1234-ABCD".
std::string serialText(uint32_t serial) {
    return hexDigits(serial >> 16, 4) + "-" + hexDigits(serial & 0xFFFF, 4);
}

BootIdentity bootIdentity(const uint8_t* boot) {
    const uint32_t shift = le16(boot + 0x16) == 0 ? fat32ExtendedShift : 0;
    const uint8_t signature = boot[extendedSignatureOffset + shift];
    // Signature 0x29 promises both serial and label, 0x28 only the serial. With any other value
    // those bytes may be boot code, so neither is read.
    BootIdentity identity{signature == 0x29 || signature == 0x28, 0, signature == 0x29, {}};
    if (identity.hasSerial) {
        identity.serial = le32(boot + serialOffset + shift);
    }
    if (identity.hasLabel) {
        identity.label = bytesOf(boot + labelOffset + shift, 11);
    }
    return identity;
}

// The root's volume label entry: the first slot of the root that is one, before its end.
bool rootLabel(std::string& label) {
    DirectoryLoad load;
    startDirectoryLoad(load, 0);
    // Each part lands in the same buffer over the one before it, so `slot` is good only until the
    // next load; the label is copied out before returning.
    while (uint32_t bytes = loadDirectoryPart(load)) {
        const uint8_t* part = farPointer(directoryBufferSegment, 0, bytes);
        for (uint32_t offset = 0; offset + dirEntryBytes <= bytes; offset += dirEntryBytes) {
            const uint8_t* slot = part + offset;
            // A first byte of 0 marks the end of the directory, and whatever lies in the slots
            // behind it is stale. `label` is not touched when none is found.
            if (slot[0] == 0) {
                return false;
            }
            if (slot[0] != deletedMark && isVolumeLabel(slot[0x0B])) {
                label = bytesOf(slot, 11);
                return true;
            }
        }
    }
    return false;
}

// Gathers the whole report first and then only scrolls it, so the disk is not read again per key.
// F10 returns Quit; Esc and Enter return Repaint.
Next showVolumeReport() {
    Block scratch = allocBlock(4096, 16, 1);
    ReportWindow window;
    openReportWindow(window, "VOLUME", reportWidth, reportHeight, reportFirstRow);

    Report r;
    uint8_t boot[sectorBytes] = {};
    readSectors(currentVolume.volumeStart, 1, scratch.segment, 0, OnFailure::Clear);
    // The one scratch block serves every later read too, so the boot sector is kept in `boot`,
    // which labelLines needs again after the FAT has been counted.
    copyFromFar(boot, scratch.segment, 0, sectorBytes);
    BpbFields f = decodeBpb(boot);
    BpbLayout layout =
        checkBpb(f, currentVolume.biosDrive < 0x80 ? BpbReading::Floppy : BpbReading::HardDisk);
    bootSectorLines(r, boot, f, layout);
    layoutLines(r);

    ClusterCensus census;
    // The 2 are the entries before cluster 2. 262142 clusters make exactly 262144 entries and are
    // counted without a progress line; one more cluster brings it up. It can use the first report
    // row because no lines are drawn yet.
    const bool large = currentVolume.clusterCount + 2 > progressEntries;
    countClusters(census, scratch.segment, [&](uint32_t done, uint32_t total) {
        if (large) {
            showProgress(window, done, total);
        }
    });
    uint8_t fsInfo[sectorBytes] = {};
    bool haveFsInfo =
        currentVolume.fsInfoSector != 0 &&
        readSectors(currentVolume.fsInfoSector, 1, scratch.segment, 0, OnFailure::Clear);
    // Copied even when no FSInfo was read; the bytes are then leftovers in the scratch block, and
    // haveFsInfo keeps clusterLines from using them.
    copyFromFar(fsInfo, scratch.segment, 0, sectorBytes);
    clusterLines(r, census, fsInfo, haveFsInfo);
    labelLines(r, boot);
    partitionLines(r, scratch.segment);

    drawReportLines(window, r.lines);
    Next end = Next::Repaint;
    for (;;) {
        uint16_t key = waitKey();
        if (scanOf(key) == scanF10) {
            end = Next::Quit;
            break;
        }
        if (scanOf(key) == scanEsc || charOf(key) == charEnter) {
            break;
        }
        // Scrolling draws from r.lines, so the report has to live until the window is closed.
        scrollReport(window, r.lines, key);
    }
    closeTopWindow();
    freeBlock(scratch.segment);
    return end;
}
