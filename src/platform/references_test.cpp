// The header checks on headers built byte by byte: the corners of each format's reading that
// qemu-img never writes but a hostile file may hold (the files qemu-img writes are judged end to
// end in tests/references_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nbd/references.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores `value` most significant byte first: 112 in four bytes becomes 00 00 00 70. A field past
// the end grows the buffer with zeros, so tests can write at any offset.
void putBe(Bytes& bytes, size_t at, uint64_t value, int width) {
    if (bytes.size() < at + width) {
        bytes.resize(at + width);
    }
    for (int i = 0; i < width; ++i) {
        bytes[at + i] = uint8_t(value >> (8 * (width - 1 - i)));
    }
}

void putText(Bytes& bytes, size_t at, const std::string& text) {
    if (bytes.size() < at + text.size()) {
        bytes.resize(at + text.size());
    }
    std::memcpy(bytes.data() + at, text.data(), text.size());
}

// A qcow2 header of `version` with 64 KiB clusters and nothing else.
Bytes qcow2(uint32_t version) {
    Bytes b(512, 0);
    putText(b, 0, "QFI\xfb");
    putBe(b, 4, version, 4);
    putBe(b, 20, 16, 4);
    // Version 3 states its own header length, so extensions start at 112; version 2 has no such
    // field and this stays zero.
    putBe(b, 100, version >= 3 ? 112 : 0, 4);
    return b;
}

// The data is not padded, so a caller adding a second extension must round its offset up to a
// multiple of eight.
void extension(Bytes& b, size_t at, uint32_t type, const std::string& data) {
    putBe(b, at, type, 4);
    putBe(b, at + 4, data.size(), 4);
    putText(b, at + 8, data);
}

Bytes text(const std::string& t) {
    return Bytes(t.begin(), t.end());
}

// Each reference ends in "; " and the backing format comes last, so a header that names nothing
// gives an empty string.
std::string describe(const HeaderReferences& found) {
    std::string out;
    for (const HeaderReference& r : found.references) {
        out += std::string(referenceLabel(r.kind)) + " '" + r.name + "'; ";
    }
    return out + (found.backingFormat.empty() ? "" : "format " + found.backingFormat);
}

std::string referencesOf(VirtualFormat format, const Bytes& bytes) {
    HeaderReader read = [&bytes](uint64_t offset, size_t length, uint8_t* out) {
        // Clearing first makes a read that crosses or lies past the end yield zeros and still
        // succeed, which the case of a name beyond the file depends on.
        std::memset(out, 0, length);
        // Without this test `bytes.size() - offset` would wrap around for an offset past the end.
        if (offset < bytes.size()) {
            std::memcpy(out, bytes.data() + offset,
                        std::min<uint64_t>(length, bytes.size() - offset));
        }
        return true;
    };
    HeaderReferences found;
    std::string error;
    EXPECT_TRUE(readHeaderReferences(format, bytes.size(), read, found, error)) << error;
    return describe(found);
}

TEST(HeaderReferences, Qcow2CornersAreReadAsQemuReadsThem) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string found;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing", qcow2(3), ""});
    Bytes named = qcow2(2);
    putBe(named, 8, 0x200, 8);
    putBe(named, 16, 9, 4);
    putText(named, 0x200, "base\0tail");
    cases.push_back({"version 2, a name cut at its NUL", named, "the backing file 'base'; "});
    Bytes empty = qcow2(3);
    putBe(empty, 8, 0x200, 8);
    putBe(empty, 16, 0, 4);
    putText(empty, 0x200, "ignored");
    cases.push_back({"an offset without a length names nothing", empty, ""});
    // The offset is 1 MiB in a buffer of 512 bytes, so the four name bytes are the reader's zeros
    // and the empty name counts as no backing file.
    Bytes beyond = qcow2(3);
    putBe(beyond, 8, 1 << 20, 8);
    putBe(beyond, 16, 4, 4);
    cases.push_back({"a name past the end of the file reads as zeros", beyond, ""});
    // Bit 2 of the eight-byte feature field at 72 announces an external data file; with no
    // extension to name it, the reference is still reported, under an empty name.
    Bytes flagged = qcow2(3);
    putBe(flagged, 72, 1 << 2, 8);
    cases.push_back({"the data file flag alone", flagged, "the external data file ''; "});
    // The first extension ends at 112 + 8 + 5 = 125, so the next begins at 128. The format is
    // reported although no backing file is named.
    Bytes extended = qcow2(3);
    extension(extended, 112, 0xE2792ACA, "qcow2");
    extension(extended, 128, 0x44415441, "/dev/sda");
    cases.push_back({"data file named in an extension, no flag", extended,
                     "the external data file '/dev/sda'; format qcow2"});
    Bytes v2extended = qcow2(2);
    extension(v2extended, 72, 0x44415441, "other.img");
    cases.push_back(
        {"version 2 extensions start at 72", v2extended, "the external data file 'other.img'; "});
    // Written by hand because extension() would store the true length. The stated length runs far
    // past the 64 KiB cluster, yet the five bytes present must still give the name.
    Bytes overlong = qcow2(3);
    putBe(overlong, 112, 0x44415441, 4);
    putBe(overlong, 116, 0xFFFFFFF0u, 4);
    putText(overlong, 120, "x.img");
    cases.push_back(
        {"an extension longer than the cluster", overlong, "the external data file 'x.img'; "});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(referencesOf(VirtualFormat::Qcow2, c.bytes), c.found);
    }
}

TEST(HeaderReferences, VmdkDescriptorLinesAreReadAsQemuReadsThem) {
    const std::string head = "# Disk DescriptorFile\nversion=1\ncreateType=\"monolithicFlat\"\n";
    struct Case {
        const char* name;
        std::string descriptor;
        std::string found;
    };
    const std::string longName(600, 'n');
    // In the splitting case the first word has eleven characters: ten are taken as the access mode
    // and the left-over `1` serves as the size, so FLAT and the name still line up.
    const Case cases[] = {
        {"a flat extent", "RW 100 FLAT \"a.img\" 0\n", "the extent 'a.img'; "},
        {"every access mode and type", "RDONLY 1 SPARSE \"b\"\nNOACCESS 1 VMFS \"c\"\n",
         "the extent 'b'; the extent 'c'; "},
        {"fields across line ends", "RW\n100\nFLAT\n\"d\" 0\n", "the extent 'd'; "},
        {"a name without its closing quote", "RW 1 SPARSE \"e", "the extent 'e'; "},
        {"names are cut at 511 bytes", "RW 1 SPARSE \"" + longName + "\"\n",
         "the extent '" + std::string(511, 'n') + "'; "},
        {"a ZERO extent names no file", "RW 100 ZERO\n", ""},
        {"key lines are no extents", "ddb.adapterType = \"ide\"\nCID=\"1\"\n", ""},
        {"a first word over ten bytes splits", "RWRWRWRWRW1 FLAT \"f\" 0\n", "the extent 'f'; "},
        {"a parent hint, even in a comment", "# parentFileNameHint=\"/p/base.vmdk\"\n",
         "the parent disk '/p/base.vmdk'; "},
        {"text after a NUL is not read",
         std::string("RW 1 FLAT \"g\" 0\n") + '\0' + "RW 1 FLAT \"h\" 0\n", "the extent 'g'; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(referencesOf(VirtualFormat::Vmdk, text(head + c.descriptor)), c.found);
    }
    // A sparse extent's embedded descriptor: its extent lines are not read, its hint is.
    Bytes sparse(2048, 0);
    putText(sparse, 0, "KDMV");
    putText(sparse, 0x200, "RW 1 SPARSE \"/elsewhere\"\nparentFileNameHint=\"up.vmdk\"\n");
    EXPECT_EQ(referencesOf(VirtualFormat::Vmdk, sparse), "the parent disk 'up.vmdk'; ");
}

TEST(HeaderReferences, DifferencingDisksOfVhdAndVdiNameTheirParent) {
    // A VHD footer copy of type 4 and its dynamic header with a UTF-16 big-endian name.
    Bytes vhd(4096, 0);
    putText(vhd, 0, "conectix");
    putBe(vhd, 0x10, 1024, 8);
    putBe(vhd, 0x3C, 4, 4);
    putText(vhd, 1024, "cxsparse");
    const std::u16string name = u"p\u00e4rent.vhd";
    // Two bytes per UTF-16 unit from 1088 on; the zeros after the last one end the name.
    for (size_t i = 0; i < name.size(); ++i) {
        putBe(vhd, 1024 + 0x40 + i * 2, name[i], 2);
    }
    EXPECT_EQ(referencesOf(VirtualFormat::Vhd, vhd), "the parent disk 'p\xc3\xa4rent.vhd'; ");
    // The parent name stays in the buffer, so an empty result shows that the type decides.
    putBe(vhd, 0x3C, 3, 4); // dynamic
    EXPECT_EQ(referencesOf(VirtualFormat::Vhd, vhd), "");

    Bytes vdi(512, 0);
    // VDI numbers are little-endian, so putBe does not fit.
    vdi[0x40] = 0x7F, vdi[0x41] = 0x10, vdi[0x42] = 0xDA, vdi[0x43] = 0xBE;
    vdi[0x44] = 0x01, vdi[0x46] = 0x01; // version 1.1
    for (uint32_t type : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(type);
        vdi[0x4C] = uint8_t(type);
        // Set for types 1 and 2 as well, which must ignore it; the first UUID field is
        // little-endian, hence 78 56 34 12 reads as 12345678.
        vdi[0x1A8] = 0x78, vdi[0x1A9] = 0x56, vdi[0x1AA] = 0x34, vdi[0x1AB] = 0x12;
        EXPECT_EQ(referencesOf(VirtualFormat::Vdi, vdi),
                  type <= 2 ? "" : "the parent disk 'UUID 12345678-0000-0000-0000-000000000000'; ");
    }
}

TEST(HeaderReferences, QemuReadsAColonBeforeAnySlashAsAProtocol) {
    struct Case {
        const char* name;
        bool protocol;
    };
    // In `dir/nbd:x` the slash at index 3 comes before the colon at 7, so it is a path; `file:x`
    // has no slash and counts as a protocol.
    const Case cases[] = {
        {"nbd:localhost:10809", true},
        {"json:{}", true},
        {"http://h/x", true},
        {"file:x", true},
        {"base.qcow2", false},
        {"../x", false},
        {"/abs/a:b", false},
        {"dir/nbd:x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namesAProtocol(c.name), c.protocol);
    }
}

} // namespace
