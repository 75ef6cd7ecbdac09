// The references of qcow2, VMDK, VHD, VHDX and VDI headers, read the way QEMU reads them, or
// wider where QEMU's reading is a detail of its own (a VMDK descriptor's text is searched as a
// whole, both VHDX region tables are read, checksums are not asked for): a reference this
// misses would be a file opened behind the user's back, one too many only a refused image.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "layout/le.h"
#include "platform/internal.h"
#include "platform/nbd/references.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool readBytes(const HeaderReader& read, uint64_t offset, size_t length, Bytes& out) {
    out.assign(length, 0);
    return length == 0 || read(offset, length, out.data());
}

// Text of at most `limit` bytes from `at`, up to the first NUL, as QEMU copies a C string.
std::string textAt(const Bytes& bytes, size_t at, size_t limit) {
    std::string text;
    for (size_t i = at; i < bytes.size() && i < at + limit && bytes[i] != 0; ++i) {
        text += char(bytes[i]);
    }
    return text;
}

// UTF-16 text (VHD: big-endian, VHDX: little-endian) of `units` code units from `at`, up to
// the first NUL; an unpaired surrogate becomes U+FFFD.
std::string utf16At(const Bytes& bytes, size_t at, size_t units, bool bigEndian) {
    auto unit = [&](size_t i) -> char32_t {
        const uint8_t* p = bytes.data() + at + i * 2;
        return bigEndian ? be16(p) : le16(p);
    };
    size_t count = at >= bytes.size() ? 0 : std::min(units, (bytes.size() - at) / 2);
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char32_t code = unit(i);
        if (code == 0) {
            break;
        }
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        appendUtf8(text, code);
    }
    return text;
}

void add(HeaderReferences& found, ReferenceKind kind, std::string name) {
    found.references.push_back({kind, std::move(name)});
}

// ---------------------------------------------------------------------------------------------
// qcow2 (versions 2 and 3; the fields used here stand where they are in both).

constexpr uint32_t qcowBackingFormatExtension = 0xE2792ACA;
constexpr uint32_t qcowDataFileExtension = 0x44415441; // "DATA": the data file's name
constexpr uint64_t qcowDataFileFeature = 1u << 2;      // incompatible feature bit 2
constexpr size_t qcowV2HeaderBytes = 72;
constexpr size_t qcowNameLimit = 4096; // QEMU takes at most 1023 bytes of a backing file name
constexpr int qcowMaxClusterBits = 21;

bool qcow2References(uint64_t fileBytes, const HeaderReader& read, HeaderReferences& found,
                     std::string& error) {
    Bytes header;
    if (!readBytes(read, 0, 112, header)) {
        error = "cannot read the qcow2 header";
        return false;
    }
    uint32_t version = be32(&header[4]);
    uint64_t backingOffset = be64(&header[8]);
    uint32_t backingBytes = be32(&header[16]);
    uint32_t clusterBits = be32(&header[20]);
    if (backingOffset != 0 && backingBytes != 0) {
        Bytes name;
        if (!readBytes(read, backingOffset, std::min<size_t>(backingBytes, qcowNameLimit), name)) {
            error = "cannot read the qcow2 backing file name";
            return false;
        }
        std::string text = textAt(name, 0, name.size());
        if (!text.empty()) {
            add(found, ReferenceKind::BackingFile, text);
        }
    }
    // Version 3 flags an external data file; its name, if the image keeps one, is a header
    // extension. Either alone is refused: QEMU opens the name when the flag is set.
    bool dataFileFlagged = version >= 3 && (be64(&header[72]) & qcowDataFileFeature) != 0;
    std::string dataFileName;
    bool dataFileNamed = false;
    // Header extensions run from the end of the header to the backing file name, or to the end
    // of the first cluster.
    size_t start = version >= 3 ? be32(&header[100]) : qcowV2HeaderBytes;
    uint64_t end =
        backingOffset != 0
            ? backingOffset
            : uint64_t(1) << std::min<uint32_t>(clusterBits >= 9 ? clusterBits : qcowMaxClusterBits,
                                                qcowMaxClusterBits);
    // Past the file's end there are only zeros, which end the list.
    end = std::min<uint64_t>({end, uint64_t(1) << qcowMaxClusterBits, fileBytes + 8});
    Bytes extensions;
    if (start < end && !readBytes(read, start, size_t(end - start), extensions)) {
        error = "cannot read the qcow2 header extensions";
        return false;
    }
    for (size_t at = 0; at + 8 <= extensions.size();) {
        uint32_t type = be32(&extensions[at]);
        uint32_t length = be32(&extensions[at + 4]);
        if (type == 0) {
            break;
        }
        size_t data = at + 8;
        size_t shown = std::min<size_t>(length, extensions.size() - data);
        if (type == qcowBackingFormatExtension) {
            found.backingFormat = textAt(extensions, data, std::min<size_t>(shown, 16));
        } else if (type == qcowDataFileExtension) {
            dataFileNamed = true;
            dataFileName = textAt(extensions, data, std::min(shown, qcowNameLimit));
        }
        uint64_t next = uint64_t(data) + ((uint64_t(length) + 7) & ~uint64_t(7));
        if (next > extensions.size()) {
            break;
        }
        at = size_t(next);
    }
    if (dataFileFlagged || dataFileNamed) {
        add(found, ReferenceKind::DataFile, dataFileName);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// VMDK: a text descriptor of its own, or one embedded in a sparse extent.

constexpr size_t vmdkDescriptorLimit = (1 << 20) - 1; // as much of a descriptor as QEMU reads
constexpr uint64_t vmdkEmbeddedAt = 0x200;            // where QEMU looks for a parent hint
constexpr size_t vmdkHintWindow = 20 * 512;
constexpr size_t vmdkNameLimit = 511; // the longest extent name QEMU reads

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A parent named anywhere in the text (QEMU searches it for the word, comments included).
void vmdkParentHints(const std::string& text, HeaderReferences& found) {
    const std::string hint = "parentFileNameHint";
    for (size_t at = text.find(hint); at != std::string::npos; at = text.find(hint, at + 1)) {
        size_t from = at + hint.size();
        while (from < text.size() && (isSpace(text[from]) || text[from] == '=')) {
            ++from;
        }
        if (from < text.size() && text[from] == '"') {
            ++from;
        }
        size_t to = text.find_first_of("\"\r\n", from);
        add(found, ReferenceKind::Parent,
            text.substr(from,
                        std::min(to == std::string::npos ? text.size() : to, from + 1024) - from));
    }
}

// The extent line QEMU reads at `at`, as its sscanf("%10s %lld %10s \"%511[^\n\r\"]\"") would:
// white space (new lines too) between the fields, words of at most 10 bytes, a decimal count.
// The name is the fourth field; empty when the line has none.
std::string vmdkExtentName(const std::string& text, size_t at) {
    auto skipSpace = [&] {
        while (at < text.size() && isSpace(text[at])) {
            ++at;
        }
    };
    auto word = [&] {
        skipSpace();
        size_t taken = 0;
        while (at < text.size() && !isSpace(text[at]) && taken < 10) {
            ++at;
            ++taken;
        }
        return taken > 0;
    };
    if (!word()) {
        return "";
    }
    skipSpace();
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    size_t digits = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        ++at;
        ++digits;
    }
    if (digits == 0 || !word()) {
        return "";
    }
    skipSpace();
    if (at >= text.size() || text[at] != '"') {
        return "";
    }
    ++at;
    size_t end = text.find_first_of("\"\r\n", at);
    end = std::min(end == std::string::npos ? text.size() : end, at + vmdkNameLimit);
    return text.substr(at, end - at);
}

bool vmdkReferences(uint64_t fileBytes, const HeaderReader& read, HeaderReferences& found,
                    std::string& error) {
    Bytes head;
    if (!readBytes(read, 0, 4, head)) {
        error = "cannot read the VMDK header";
        return false;
    }
    bool sparse =
        std::memcmp(head.data(), "KDMV", 4) == 0 || std::memcmp(head.data(), "COWD", 4) == 0;
    if (sparse) {
        // A sparse extent is the whole disk: QEMU reads no extent line of its embedded
        // descriptor, only a parent hint from the sectors after the header.
        Bytes window;
        if (!readBytes(read, vmdkEmbeddedAt, vmdkHintWindow, window)) {
            error = "cannot read the VMDK descriptor";
            return false;
        }
        vmdkParentHints(std::string(window.begin(), window.end()), found);
        return true;
    }
    Bytes descriptor;
    if (!readBytes(read, 0, size_t(std::min<uint64_t>(fileBytes, vmdkDescriptorLimit)),
                   descriptor)) {
        error = "cannot read the VMDK descriptor";
        return false;
    }
    std::string text = textAt(descriptor, 0, descriptor.size());
    vmdkParentHints(text, found);
    // QEMU starts a line's fields at each line start and may read on across line ends.
    for (size_t at = 0; at < text.size();) {
        std::string name = vmdkExtentName(text, at);
        if (!name.empty()) {
            add(found, ReferenceKind::Extent, name);
        }
        size_t next = text.find('\n', at);
        if (next == std::string::npos) {
            break;
        }
        at = next + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// VHD: a footer (copied to the front of dynamic and differencing disks) and a dynamic header.

constexpr uint32_t vhdDifferencing = 4;

void vhdParent(const Bytes& footer, const HeaderReader& read, HeaderReferences& found) {
    if (std::memcmp(footer.data(), "conectix", 8) != 0 || be32(&footer[0x3C]) != vhdDifferencing) {
        return;
    }
    // The parent's name, in the dynamic header the footer points to.
    Bytes dynamic;
    std::string name;
    if (readBytes(read, be64(&footer[0x10]), 1024, dynamic) &&
        std::memcmp(dynamic.data(), "cxsparse", 8) == 0) {
        name = utf16At(dynamic, 0x40, 256, true);
    }
    add(found, ReferenceKind::Parent, name);
}

bool vhdReferences(uint64_t fileBytes, const HeaderReader& read, HeaderReferences& found,
                   std::string& error) {
    Bytes first;
    Bytes last;
    if (!readBytes(read, 0, 512, first) ||
        (fileBytes >= 1024 && !readBytes(read, fileBytes - 512, 512, last))) {
        error = "cannot read the VHD footer";
        return false;
    }
    vhdParent(first, read, found);
    if (!last.empty() && found.references.empty()) {
        vhdParent(last, read, found);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// VHDX: region tables, the metadata region, its file parameters and parent locator.

constexpr uint64_t vhdxRegionTables[] = {192 * 1024, 256 * 1024};
constexpr uint32_t vhdxMaxEntries = 2047;
constexpr uint32_t vhdxHasParent = 1u << 1; // file parameters flag

// GUIDs as they lie on disk (the first three fields little-endian).
constexpr uint8_t vhdxMetadataRegion[16] = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                            0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
constexpr uint8_t vhdxFileParameters[16] = {0x37, 0x67, 0xA1, 0xCA, 0x36, 0xFA, 0x43, 0x4D,
                                            0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B};
constexpr uint8_t vhdxParentLocator[16] = {0x2D, 0x5F, 0xD3, 0xA8, 0x0B, 0xB3, 0x4D, 0x45,
                                           0xAB, 0xF7, 0xD3, 0xD8, 0x48, 0x34, 0xAB, 0x0C};

// The parent's path from a parent locator's key-value pairs (UTF-16LE): the relative path, else
// the absolute one, else the volume path.
std::string vhdxParentPath(const Bytes& locator) {
    if (locator.size() < 20) {
        return "";
    }
    uint16_t pairs = le16(&locator[18]);
    std::string best;
    int bestRank = 0;
    for (uint32_t i = 0; i < pairs && 20 + i * 12 + 12 <= locator.size(); ++i) {
        const uint8_t* entry = &locator[20 + i * 12];
        uint32_t keyAt = le32(entry);
        uint32_t valueAt = le32(entry + 4);
        std::string key = utf16At(locator, keyAt, le16(entry + 8) / 2, false);
        int rank = key == "relative_path"         ? 3
                   : key == "absolute_win32_path" ? 2
                   : key == "volume_path"         ? 1
                                                  : 0;
        if (rank > bestRank) {
            bestRank = rank;
            best = utf16At(locator, valueAt, le16(entry + 10) / 2, false);
        }
    }
    return best;
}

void vhdxMetadata(const HeaderReader& read, uint64_t regionAt, HeaderReferences& found) {
    Bytes table;
    if (!readBytes(read, regionAt, 64 * 1024, table) ||
        std::memcmp(table.data(), "metadata", 8) != 0) {
        return;
    }
    uint32_t entries = std::min<uint32_t>(le16(&table[10]), vhdxMaxEntries);
    bool hasParent = false;
    bool located = false;
    std::string parent;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = &table[32 + i * 32];
        uint32_t itemAt = le32(entry + 16);
        uint32_t itemBytes = std::min<uint32_t>(le32(entry + 20), 64 * 1024);
        if (std::memcmp(entry, vhdxFileParameters, 16) == 0) {
            Bytes parameters;
            if (readBytes(read, regionAt + itemAt, 8, parameters) &&
                (le32(&parameters[4]) & vhdxHasParent) != 0) {
                hasParent = true;
            }
        } else if (std::memcmp(entry, vhdxParentLocator, 16) == 0) {
            located = true;
            Bytes locator;
            if (readBytes(read, regionAt + itemAt, itemBytes, locator)) {
                parent = vhdxParentPath(locator);
            }
        }
    }
    if (hasParent || located) {
        add(found, ReferenceKind::Parent, parent);
    }
}

bool vhdxReferences(const HeaderReader& read, HeaderReferences& found, std::string& error) {
    for (uint64_t tableAt : vhdxRegionTables) {
        Bytes table;
        if (!readBytes(read, tableAt, 64 * 1024, table)) {
            error = "cannot read the VHDX region table";
            return false;
        }
        if (std::memcmp(table.data(), "regi", 4) != 0) {
            continue;
        }
        uint32_t entries = std::min(le32(&table[8]), vhdxMaxEntries);
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* entry = &table[16 + i * 32];
            if (std::memcmp(entry, vhdxMetadataRegion, 16) == 0) {
                vhdxMetadata(read, le64(entry + 16), found);
            }
        }
        if (!found.references.empty()) {
            break; // both tables name the same parent
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// VDI (version 1.1, the one QEMU reads): undo and differencing images link to another disk.

constexpr uint32_t vdiVersion11 = 0x00010001;
constexpr uint32_t vdiDynamic = 1;
constexpr uint32_t vdiStatic = 2;

std::string uuidText(const uint8_t* p) {
    // Stored as a little-endian GUID: the first three fields reversed.
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[p[order[i]] >> 4];
        text += digits[p[order[i]] & 15];
    }
    return text;
}

bool vdiReferences(const HeaderReader& read, HeaderReferences& found, std::string& error) {
    Bytes header;
    if (!readBytes(read, 0, 512, header)) {
        error = "cannot read the VDI header";
        return false;
    }
    uint32_t type = le32(&header[0x4C]);
    if (le32(&header[0x44]) == vdiVersion11 && type != vdiDynamic && type != vdiStatic) {
        add(found, ReferenceKind::Parent, "UUID " + uuidText(&header[0x1A8]));
    }
    return true;
}

} // namespace

bool readHeaderReferences(VirtualFormat format, uint64_t fileBytes, const HeaderReader& read,
                          HeaderReferences& found, std::string& error) {
    found = HeaderReferences{};
    switch (format) {
    case VirtualFormat::Qcow2:
        return qcow2References(fileBytes, read, found, error);
    case VirtualFormat::Vmdk:
        return vmdkReferences(fileBytes, read, found, error);
    case VirtualFormat::Vhd:
        return vhdReferences(fileBytes, read, found, error);
    case VirtualFormat::Vhdx:
        return vhdxReferences(read, found, error);
    case VirtualFormat::Vdi:
        return vdiReferences(read, found, error);
    case VirtualFormat::None:
        break;
    }
    return true;
}

bool namesAProtocol(const std::string& name) {
    size_t stop = name.find_first_of(":/");
    return stop != std::string::npos && name[stop] == ':';
}

const char* referenceLabel(ReferenceKind kind) {
    switch (kind) {
    case ReferenceKind::BackingFile:
        return "the backing file";
    case ReferenceKind::DataFile:
        return "the external data file";
    case ReferenceKind::Extent:
        return "the extent";
    case ReferenceKind::Parent:
        break;
    }
    return "the parent disk";
}
