// The properties panel and Del act on the entry the highlight shows, also where a file or
// directory has the same 11 bytes as the volume label before it: a volume NOTES holding a file
// NOTES (FAT12, FAT16, FAT32), an EFI system partition labelled EFI holding \EFI\BOOT (FAT32 on
// GPT, FAT16). Images made by mkfs.fat, sfdisk and mtools; the entry's slot found in the image
// bytes, the result judged by mdir, mlabel and fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "shell/testdata/support.h"

namespace {

using testdata::CommandResult;
using testdata::get16;
using testdata::readFile;
using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

// The number behind a panel label on screen row `row` (the label from panel column 2 on).
std::string panelValue(const std::string& dump, size_t row, const std::string& label) {
    std::string text = testdata::screenCells(dump, row, 24, 33);
    if (text.rfind(label, 0) != 0) {
        return "(no " + label + " in '" + text + "')";
    }
    return text.substr(label.size(), text.find(' ', label.size()) - label.size());
}

// Where a volume's root directory lies and how its windows run.
struct Root {
    uint64_t volume;       // byte offset of the boot sector in the image
    uint32_t windowStart;  // absolute sector of the root's first window
    uint32_t windowLength; // sectors per window (a cluster)
    uint32_t slots;        // root slots in the first window
};

Root rootOf(const std::string& image, uint64_t volume) {
    uint32_t first = uint32_t(volume / 512);
    uint32_t reserved = get16(image, volume + 14);
    uint32_t fats = uint8_t(image[volume + 16]);
    uint32_t perFat = get16(image, volume + 22);
    uint32_t spc = uint8_t(image[volume + 13]);
    if (perFat == 0) { // FAT32: the root is a cluster chain
        perFat = get16(image, volume + 36) | uint32_t(get16(image, volume + 38)) << 16;
        uint32_t rootCluster = get16(image, volume + 44) | uint32_t(get16(image, volume + 46))
                                                               << 16;
        uint32_t data = first + reserved + fats * perFat;
        return {volume, data + (rootCluster - 2) * spc, spc, spc * 16};
    }
    return {volume, first + reserved + fats * perFat, spc, spc * 16};
}

// The offset in the root's first window of the slot holding `name11` that is (or is not) a label.
int64_t slotOf(const std::string& image, const Root& root, const std::string& name11,
               bool wantLabel) {
    for (uint32_t i = 0; i < root.slots; ++i) {
        uint64_t at = uint64_t(root.windowStart) * 512 + i * 32;
        uint8_t attr = uint8_t(image[at + 11]);
        bool label = (attr & 0x08) != 0 && attr != 0x0F;
        if (label == wantLabel && image.compare(at, 11, name11) == 0) {
            return int64_t(i) * 32;
        }
    }
    return -1;
}

struct Volume {
    const char* name;
    const char* make; // shell steps making `image` in the scratch folder
    const char* image;
    uint64_t volume;    // byte offset of the volume
    const char* label;  // its label
    const char* twin;   // the root entry named like the label (11 bytes)
    bool twinDirectory; // whether the twin is a directory
    const char* other;  // the root's other entry, as mdir names it
    bool labelFirst;    // the label's slot before the twin's (as mkfs.fat makes it), or after
};

const char* const espOnGpt =
    "truncate -s 80M v.img && printf 'label: gpt\\nstart=2048, size=143360, "
    "type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n' | sfdisk -q v.img"
    " && mkfs.fat -F 32 -s 1 -n EFI --offset 2048 v.img 71680 >/dev/null";

const Volume volumes[] = {
    {"FAT12 floppy NOTES", "mkfs.fat -C -n NOTES v.img 1440 >/dev/null", "-a v.img", 0, "NOTES",
     "NOTES      ", false, "DOCS", true},
    {"FAT16 NOTES", "mkfs.fat -C -F 16 -n NOTES v.img 20000 >/dev/null", "v.img", 0, "NOTES",
     "NOTES      ", false, "DOCS", true},
    {"FAT32 NOTES", "mkfs.fat -C -F 32 -s 1 -n NOTES v.img 40000 >/dev/null", "v.img", 0, "NOTES",
     "NOTES      ", false, "DOCS", true},
    {"FAT32 EFI system partition on GPT", espOnGpt, "v.img", 2048 * 512, "EFI", "EFI        ", true,
     "STARTUP.NSH", true},
    {"FAT16 EFI system partition", "mkfs.fat -C -F 16 -n EFI v.img 20000 >/dev/null", "v.img", 0,
     "EFI", "EFI        ", true, "STARTUP.NSH", true},
    {"FAT16 NOTES, the label after the file", "mkfs.fat -C -F 16 -n NOTES v.img 20000 >/dev/null",
     "v.img", 0, "NOTES", "NOTES      ", false, "DOCS", false},
    {"FAT32 EFI on GPT, the label after the directory", espOnGpt, "v.img", 2048 * 512, "EFI",
     "EFI        ", true, "STARTUP.NSH", false},
};

class SelectedEntryTest : public testdata::ScratchDirTest {
  protected:
    SelectedEntryTest() : ScratchDirTest("entry") {}

    // The volume with its label slot and the twin first (in the order the case asks for), then
    // the other entry: NOTES and DOCS\README.TXT, or EFI\BOOT\BOOTX64.EFI and STARTUP.NSH.
    void make(const Volume& v) {
        std::string at = "v.img@@" + std::to_string(v.volume);
        std::string files = v.twinDirectory
                                ? "mmd -i " + at + " ::EFI ::EFI/BOOT && mcopy -i " + at +
                                      " boot ::EFI/BOOT/BOOTX64.EFI && mcopy -i " + at +
                                      " hi ::STARTUP.NSH"
                                : "mcopy -i " + at + " hi ::NOTES && mmd -i " + at +
                                      " ::DOCS && mcopy -i " + at + " hi ::DOCS/README.TXT";
        sh("rm -f v.img && printf hi > hi && head -c 5000 /dev/urandom > boot && " +
           std::string(v.make) + " && " + files);
        if (!v.labelFirst) {
            // mkfs.fat puts the label in the first root slot and mtools will not name a label
            // like a file, so the first two slots change places.
            Root root = rootOf(readFile(path("v.img")), v.volume);
            std::fstream f(path("v.img"), std::ios::in | std::ios::out | std::ios::binary);
            char slots[64];
            f.seekg(std::streamoff(uint64_t(root.windowStart) * 512));
            f.read(slots, 64);
            std::swap_ranges(slots, slots + 32, slots + 32);
            f.seekp(std::streamoff(uint64_t(root.windowStart) * 512));
            f.write(slots, 64);
        }
    }

    // Keys to the twin or to the label in the root's grid.
    static std::string to(const Volume& v, bool label) {
        return label == v.labelFirst ? "" : "Down ";
    }

    std::string dirbox(const Volume& v, const std::string& keys) {
        std::string screen = path("screen.txt");
        CommandResult r =
            runCommand("cd " + quote(dir.string()) + " && " + quote(binary) + " " + v.image +
                       " --keys " + quote(keys) + " --screen-out screen.txt </dev/null");
        EXPECT_EQ(r.status, 0) << r.output;
        return readFile(screen);
    }

    std::string mtools(const Volume& v, const std::string& command) {
        return runCommand("cd " + quote(dir.string()) + " && MTOOLS_SKIP_CHECK=1 " + command +
                          " -i v.img@@" + std::to_string(v.volume) + " ::")
            .output;
    }
};

} // namespace

// F2 on the twin shows its own slot, found in the image past the label's; F2 on the label still
// shows the label's.
TEST_F(SelectedEntryTest, ThePanelShowsTheSelectedEntrysOwnSlot) {
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        make(v);
        std::string image = readFile(path("v.img"));
        Root root = rootOf(image, v.volume);
        int64_t own = slotOf(image, root, v.twin, false);
        int64_t labelSlot = slotOf(image, root, v.twin, true);
        ASSERT_EQ(labelSlot < own, v.labelFirst);

        std::string twin = dirbox(v, to(v, false) + "F2");
        const std::string label = v.label;
        EXPECT_EQ(testdata::screenCells(twin, 19, 24, label.size() + 1),
                  label + (v.twinDirectory ? " " : "."));
        EXPECT_EQ(panelValue(twin, 21, " FILE ATTRIBUTE : "), v.twinDirectory ? "16" : "32");
        EXPECT_EQ(panelValue(twin, 25, " DIRENTRY SECTOR : "), std::to_string(root.windowStart));
        EXPECT_EQ(panelValue(twin, 26, " DIRENTRY INDEX : "), std::to_string(own));

        std::string onLabel = dirbox(v, to(v, true) + "F2");
        EXPECT_EQ(panelValue(onLabel, 21, " FILE ATTRIBUTE : "), "8");
        EXPECT_EQ(panelValue(onLabel, 25, " DIRENTRY SECTOR : "), std::to_string(root.windowStart));
        EXPECT_EQ(panelValue(onLabel, 26, " DIRENTRY INDEX : "), std::to_string(labelSlot));
    }
}

// Del on the twin deletes it (a directory with its tree) and leaves the label; Del on the label
// deletes the label and leaves the twin.
TEST_F(SelectedEntryTest, DelDeletesTheSelectedEntryAndNotTheLabel) {
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        const std::string label = v.label;
        make(v);
        std::string screen = dirbox(v, to(v, false) + "Del Enter");
        // The highlight stays in its cell, on the entry that followed the twin.
        std::string next = v.labelFirst ? v.other : label + ".";
        EXPECT_EQ(testdata::screenCells(screen, v.labelFirst ? 14 : 13, 9, next.size()), next);
        EXPECT_EQ(mtools(v, "mlabel -s"),
                  " Volume label is " + label + std::string(11 - label.size(), ' ') + "\n");
        std::string left = mtools(v, "mdir -b -a");
        EXPECT_EQ(left.find("::/" + label + "\n"), std::string::npos) << left;
        EXPECT_EQ(left.find("::/" + label + "/"), std::string::npos) << left;
        EXPECT_NE(left.find("::/" + std::string(v.other)), std::string::npos) << left;
        EXPECT_EQ(testdata::fsckProblems(path("v.img"), v.volume), "");

        // The label's slot alone is marked, as ever: fsck.fat then notes only that the boot
        // sector still names the label.
        make(v);
        dirbox(v, to(v, true) + "Del Enter");
        EXPECT_EQ(mtools(v, "mlabel -s"), " Volume has no label\n");
        left = mtools(v, "mdir -b -a");
        EXPECT_NE(left.find("::/" + label + (v.twinDirectory ? "/" : "\n")), std::string::npos)
            << left;
        std::string fsck = testdata::fsckProblems(path("v.img"), v.volume);
        EXPECT_NE(fsck.find("Label in boot sector is '" + label +
                            "', but there is no volume label in root directory."),
                  std::string::npos)
            << fsck;
        EXPECT_EQ(std::count(fsck.begin(), fsck.end(), '\n'), 6) << fsck;
    }
}
