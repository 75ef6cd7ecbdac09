/*
 * Finds paths, describes volumes and lists directories as text for script use. startScriptCommand
 * sets up the buffers and discovers the drives before the other functions can work, and
 * endScriptCommand gives the buffers back. listPath resolves its path with findPath, then passes
 * one JSON object per entry to the caller's function, going down into subdirectories on request.
 * volumeFacts gathers a record per drive, which volumeLine turns into a tab-separated line. The
 * functions share the current volume, currentPath and the directory buffer, so looking up a path
 * or collecting facts changes which drive is selected.
 */
#include "shell/commands.h"

#include <set>
#include <vector>

#include "fat/directory.h"
#include "fat/discovery.h"
#include "fat/fat.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "layout/cp437.h"
#include "layout/partitions.h"
#include "memory/blocks.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "screen/strings.h"
#include "shell/copyout.h"
#include "shell/report.h"
#include "shell/state.h"

namespace {

// Folds ASCII letters alone. Bytes of multi-byte UTF-8 characters are 0x80 or higher and pass
// unchanged, so accented letters have to match exactly.
std::string foldedCase(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return out;
}

// Whether `component` names the entry: its long name or its 8.3 name (with or without the dot
// a directory's extension has), case aside.
bool names(const std::string& component, const NamedEntry& named) {
    std::string wanted = foldedCase(component);
    if (!named.longName.empty() && foldedCase(utf8OfLongName(named.longName)) == wanted) {
        return true;
    }
    // A copy with an empty long name, so that the name built from it comes from the 8.3 record.
    NamedEntry plain{named.entry, {}};
    plain.entry.reserved[0] = 0;
    std::string shortName = foldedCase(hostNameOf(plain));
    if (shortName == wanted) {
        return true;
    }
    // A directory stored as ABCDEFGH.IJ also answers to ABCDEFGHIJ. For files the dot is required,
    // as the attribute test below sees to.
    std::string undotted = shortName;
    std::erase(undotted, '.');
    return (named.entry.attr & attrDirectory) && undotted == wanted;
}

// Empty parts are dropped, so leading, doubled and trailing separators do not matter: "\DOS\\BIN\"
// gives DOS and BIN.
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

} // namespace

// The block table must exist before the first allocation, and the buffers before the drives are
// discovered. The blocks stay allocated when this returns false, so endScriptCommand is due then
// too.
bool startScriptCommand() {
    initBlockTable();
    driveTableSegment = allocBlock(4096, 1, 1).segment;
    directoryBufferSegment = allocBlock(4096, 16, 1).segment;
    fatBufferSegment = allocBlock(4096, 16, 1).segment;
    currentPath[0] = cr;
    currentDirCluster = 0;
    discoverDrives();
    return driveCount() > 0;
}

void endScriptCommand() {
    freeBlock(fatBufferSegment);
    freeBlock(directoryBufferSegment);
    freeBlock(driveTableSegment);
}

// Walks the path from the root, one directory listing per component. `entry` is written when the
// last component matches and is left alone when nothing is found. The path's drive stays selected
// afterwards, which later cluster and sector lookups depend on.
PathFound findPath(const std::string& path, NamedEntry& entry) {
    if (path.size() < 2 || path[1] != ':') {
        return PathFound::Nothing;
    }
    uint8_t letter = upperChar(uint8_t(path[0]));
    VolumeRecord record;
    if (!findDrive(letter, record)) {
        return PathFound::Nothing;
    }
    currentPath[0] = cr;
    selectDrive(letter);
    if (currentVolume.fatType == fat12) {
        loadFat12Table();
    }
    std::vector<std::string> parts = componentsOf(path.substr(2));
    // 0 stands for the root directory in listEntries, whatever the FAT type.
    uint32_t directory = 0;
    for (size_t n = 0; n < parts.size(); ++n) {
        std::vector<NamedEntry> entries;
        listEntries(directory, entries);
        // Points into `entries`, which lives for one pass of the loop, so the result and the next
        // start cluster are copied out before the pass ends.
        const NamedEntry* match = nullptr;
        for (const NamedEntry& candidate : entries) {
            // A volume label is stored as a directory record too, and must not be taken for a file
            // of that name.
            if (!isVolumeLabel(candidate.entry.attr) && names(parts[n], candidate)) {
                match = &candidate;
                break;
            }
        }
        if (match == nullptr) {
            return PathFound::Nothing;
        }
        bool last = n + 1 == parts.size();
        // Another component follows, so this one has to be a directory with a cluster that can be
        // read.
        if (!last &&
            (!(match->entry.attr & attrDirectory) || !isDataCluster(startCluster(match->entry)))) {
            return PathFound::Nothing;
        }
        if (last) {
            entry = *match;
            // ".." of a directory below the root names the root itself.
            if ((entry.entry.attr & attrDirectory) && startCluster(entry.entry) == 0) {
                return PathFound::Root;
            }
            return PathFound::Entry;
        }
        directory = startCluster(match->entry);
    }
    // Reached when the path has no components, as with "C:" or "C:\".
    return PathFound::Root;
}

namespace {

// Takes a count and not a terminator. One CP437 byte can become several UTF-8 bytes, so the result
// may be longer than `count`.
std::string utf8OfBytes(const uint8_t* bytes, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        appendUtf8(out, cp437Glyph(bytes[i]));
    }
    return out;
}

// 11 bytes of a label, padding gone.
std::string labelText(const std::string& stored) {
    // "WORK" padded to 11 bytes becomes "WORK", while spaces between words stay. A label of
    // nothing but spaces finds no last character and gives an empty string.
    size_t length = stored.find_last_not_of(' ');
    std::string bytes = length == std::string::npos ? std::string() : stored.substr(0, length + 1);
    return utf8OfBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Where discovery found the current volume on its disk, as the partition walk names it.
std::string partitionOf(const VolumeRecord& record) {
    // BIOS numbers diskette drives from 0 and hard disks from 0x80; a diskette has no partition
    // table to search.
    if (record.biosDrive < 0x80) {
        return "floppy";
    }
    uint32_t diskSectors = 0;
    DiskPartitions found = partitionsOfDisk(record.biosDrive, directoryBufferSegment, diskSectors);
    // The volume is recognised by its start sector. When no sound, named step starts there, the
    // volume is taken to fill the disk.
    for (const DiskPartition& step : found.steps) {
        if (step.problem.empty() && step.start == record.volumeStart && !step.where.empty()) {
            return step.where;
        }
    }
    return "whole disk";
}

} // namespace

std::vector<VolumeFacts> volumeFacts() {
    std::vector<VolumeFacts> all;
    VolumeRecord record;
    for (int i = 0; driveRecord(i, record); ++i) {
        VolumeFacts facts{};
        facts.letter = record.letter;
        facts.biosDrive = record.biosDrive;
        // Comes before the boot sector is read below, because the partition walk is given the same
        // directory buffer.
        facts.partition = partitionOf(record);
        facts.firstSector = record.volumeStart;
        facts.sectors = record.totalSectors;
        facts.bytesPerSector = uint16_t(volumeSectorBytes(record));
        facts.fatType = record.fatType == fat12   ? "FAT12"
                        : record.fatType == fat16 ? "FAT16"
                                                  : "FAT32";
        // With 8 sectors of 512 bytes this is 4096. The cast makes the product 32 bits wide.
        facts.clusterBytes = uint32_t(record.sectorsPerCluster) * facts.bytesPerSector;
        // rootLabel takes no drive, so the volume has to be selected first. The last volume stays
        // selected when the function returns.
        currentPath[0] = cr;
        selectDrive(record.letter);
        std::string label;
        bool inRoot = rootLabel(label);
        // When the boot sector cannot be read the serial stays empty, and the volume is still
        // listed with whatever label the root gave.
        if (readSectors(record.volumeStart, 1, directoryBufferSegment, 0)) {
            BootIdentity identity = bootIdentity(farPointer(directoryBufferSegment, 0, 512));
            if (identity.hasSerial) {
                facts.serial = serialText(identity.serial);
            }
            // The root directory's label wins; the boot sector's is a fallback. "NO NAME" padded
            // to 11 bytes is what formatting writes for a volume without a label, so it counts as
            // none.
            if (!inRoot && identity.hasLabel && identity.label != "NO NAME    ") {
                label = identity.label;
            }
        }
        facts.label = labelText(label);
        all.push_back(facts);
    }
    takeDiskFailures();
    return all;
}

// The drive and eight more columns, separated by tabs. An empty label or serial still gets its
// tab, so the columns after it do not shift.
std::string volumeLine(const VolumeFacts& f, const std::string& image) {
    std::string line = std::string(1, char(f.letter)) + ":";
    for (const std::string& field :
         {cleanLine(image), f.partition, std::to_string(f.firstSector), std::to_string(f.sectors),
          f.fatType, std::to_string(f.clusterBytes), f.label, f.serial}) {
        line += '\t' + field;
    }
    return line;
}

// Expects UTF-8 and returns it quoted. Besides what JSON demands, it escapes DEL and the controls
// U+0080 to U+009F, which UTF-8 stores as 0xC2 and a second byte.
std::string jsonString(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = uint8_t(text[i]);
        // A value no byte can have, so that a real control character 0 is still recognised and
        // escaped.
        uint32_t control = 0x100; // none
        if (c < 0x20 || c == 0x7F) {
            control = c;
        } else if (c == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 &&
                   uint8_t(text[i + 1]) <= 0x9F) {
            control = uint8_t(text[++i]);
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (control == '\n') {
            out += "\\n";
        } else if (control == '\t') {
            out += "\\t";
        } else if (control < 0x100) {
            out += "\\u00";
            out += hex[control >> 4];
            out += hex[control & 15];
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

namespace {

// Pads with a zero, 7 giving "07"; digits above the tens are cut off, so callers pass values below
// 100.
std::string twoDigits(uint32_t value) {
    return std::string(1, char('0' + value / 10 % 10)) + char('0' + value % 10);
}

// A FAT date as YYYY-MM-DD, and a time after it as THH:MM:SS; null when either is no real date
// or time (0 stands for none).
std::string isoDate(uint16_t date) {
    // The day is in bits 0 to 4, the month in bits 5 to 8 and the years since 1980 in the top
    // seven. 0x0021 has day 1, month 1 and year 0, giving "1980-01-01".
    uint32_t day = date & 0x1F;
    uint32_t month = (date >> 5) & 0x0F;
    if (day < 1 || day > 31 || month < 1 || month > 12) {
        return "null";
    }
    return "\"" + std::to_string(1980 + (date >> 9)) + "-" + twoDigits(month) + "-" +
           twoDigits(day) + "\"";
}

std::string isoDateTime(uint16_t date, uint16_t time, uint32_t extraSeconds = 0) {
    std::string day = isoDate(date);
    uint32_t hours = time >> 11;
    uint32_t minutes = (time >> 5) & 0x3F;
    // FAT keeps seconds in steps of two. A field of 29 with one extra second gives 59; a field of
    // 30 gives 60 and is refused below.
    uint32_t seconds = (time & 0x1F) * 2 + extraSeconds;
    if (day == "null" || hours > 23 || minutes > 59 || seconds > 59) {
        return "null";
    }
    // Drops the closing quote of the date and keeps its opening one, so that date and time share
    // one pair.
    return day.substr(0, day.size() - 1) + "T" + twoDigits(hours) + ":" + twoDigits(minutes) + ":" +
           twoDigits(seconds) + "\"";
}

// Letter n of the string belongs to bit n: 0x21 has bits 0 and 5 set and gives "RA".
std::string attributeLetters(uint8_t attr) {
    std::string letters;
    const char* names = "RHSVDA";
    for (int bit = 0; bit < 6; ++bit) {
        if (attr & (1u << bit)) {
            letters += names[bit];
        }
    }
    return letters;
}

// The 8.3 name as the grid shows a directory's (the dot only before an extension), a deleted
// record's lost first character as "?".
std::string shortNameText(const NamedEntry& named) {
    // Works on a copy, as the first character may be replaced and the caller's record must keep
    // its stored bytes.
    DirEntry e = named.entry;
    if (e.name[0] == 0x05) {
        e.name[0] = deletedMark; // the stand-in of a name that starts with 0xE5
    }
    if (isVolumeLabel(e.attr)) {
        std::string label(reinterpret_cast<const char*>(e.name), 8);
        label.append(reinterpret_cast<const char*>(e.ext), 3);
        return labelText(label);
    }
    uint8_t text[16];
    directoryName(e, text);
    // Replaced after the name is built, so the deleted mark does not show as a character.
    if (named.deleted) {
        text[0] = '?';
    }
    return utf8OfBytes(text, textLength(text));
}

std::string entryObject(const NamedEntry& named, const std::string& path, bool withDeleted) {
    const DirEntry& e = named.entry;
    uint32_t start = startCluster(e);
    std::string firstSector =
        isDataCluster(start) ? std::to_string(clusterToSector(start)) : "null";
    std::string longName =
        named.longName.empty() ? std::string("null") : jsonString(utf8OfLongName(named.longName));
    // The date helpers return their own quotes or a bare null, so they go in without jsonString.
    // "written" is taken from accessDate and accessTime, and "accessed" from `unused`: the keys do
    // not follow the struct's field names. reserved[1] counts hundredths of a second, so 150 adds
    // one second to the creation time.
    std::string object =
        "{\"path\":" + jsonString(path) + ",\"name\":" + jsonString(shortNameText(named)) +
        ",\"long_name\":" + longName + ",\"attributes\":" + jsonString(attributeLetters(e.attr)) +
        ",\"size\":" + std::to_string(e.size) +
        ",\"written\":" + isoDateTime(e.accessDate, e.accessTime) +
        ",\"created\":" + isoDateTime(e.createDate, e.createTime, e.reserved[1] / 100) +
        ",\"accessed\":" + isoDate(e.unused) + ",\"start_cluster\":" + std::to_string(start) +
        ",\"first_sector\":" + firstSector + ",\"entry_sector\":" + std::to_string(named.sector) +
        ",\"entry_offset\":" + std::to_string(named.offset);
    // The key appears when deleted records were asked for, on live entries as well, so that all
    // objects of one listing have the same keys.
    if (withDeleted) {
        object += std::string(",\"deleted\":") + (named.deleted ? "true" : "false");
    }
    return object + "}";
}

// State carried through the recursion. The two references point at listPath's arguments and are
// valid while it runs.
struct Lister {
    const ListRequest& request;
    const std::function<void(const std::string&)>& line;
    ListOutcome outcome;
    std::set<uint32_t> entered; // directories listed, so that a loop is walked once
};

// `path` ends in a separator.
void listDirectory(Lister& lister, uint32_t cluster, const std::string& path) {
    // The insert fails for a cluster already listed. That ends a loop in a damaged tree, and also
    // keeps two directories that share a start cluster from being listed twice.
    if (!lister.entered.insert(cluster).second) {
        return;
    }
    std::vector<NamedEntry> entries;
    // A failed read is noted and the entries that did arrive are still listed.
    if (!listEntries(cluster, entries,
                     lister.request.deleted ? DeletedRecords::Include : DeletedRecords::Leave)) {
        lister.outcome.failures.push_back(path + ": a part of the directory could not be read");
    }
    for (const NamedEntry& named : entries) {
        std::string entryPath = path + shortNameText(named);
        // The entry's own object goes out before the contents of its directory, so a parent comes
        // ahead of its children.
        lister.line(entryObject(named, entryPath, lister.request.deleted));
        const DirEntry& e = named.entry;
        // The dot test keeps "." and ".." from being followed. Deleted directories are reported
        // but not entered, since their clusters may belong to something else by now.
        if (!lister.request.recursive || named.deleted || !(e.attr & attrDirectory) ||
            isVolumeLabel(e.attr) || e.name[0] == '.') {
            continue;
        }
        if (!isDataCluster(startCluster(e))) {
            lister.outcome.failures.push_back(entryPath + ": its start cluster " +
                                              std::to_string(startCluster(e)) +
                                              " is no data cluster");
            continue;
        }
        // The separator is added here to keep the rule that `path` ends in one.
        listDirectory(lister, startCluster(e), entryPath + "\\");
    }
}

} // namespace

ListOutcome listPath(const std::string& path, const ListRequest& request,
                     const std::function<void(const std::string&)>& line) {
    // Starts out as found, with no failures and no directory entered.
    Lister lister{request, line, {true, {}}, {}};
    NamedEntry entry{};
    PathFound found = findPath(path, entry);
    if (found == PathFound::Nothing) {
        lister.outcome.found = false;
        return lister.outcome;
    }
    std::string base = path;
    // Stops at two characters so that the drive and its colon remain: "C:\DOS\\" becomes "C:\DOS"
    // and "C:\" becomes "C:".
    while (base.size() > 2 && (base.back() == '\\' || base.back() == '/')) {
        base.pop_back();
    }
    if (found == PathFound::Root) {
        // Uses the drive part alone, because a path that ends in ".." can lead to the root too.
        listDirectory(lister, 0, base.substr(0, 2) + "\\");
    } else if (entry.entry.attr & attrDirectory) {
        listDirectory(lister, startCluster(entry.entry), base + "\\");
    } else {
        // A file is reported as one object under the path as the caller wrote it, not under its
        // stored name.
        line(entryObject(entry, base, request.deleted));
    }
    return lister.outcome;
}
