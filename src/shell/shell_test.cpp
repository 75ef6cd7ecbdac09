// The file manager driven by key scripts through the headless backend, on images made by the
// standard tools (testdata/make-shell-images.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fat/directory.h"
#include "fat/volume.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "screen/strings.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "shell/testdata/support.h"

namespace {

using testdata::copyImage;
using testdata::fsckProblems;
using testdata::partitionOffset;
using testdata::readFile;

// How run() came back: Script when the keys ran out while the program waited for the next one,
// Terminated when the program ended itself.
enum class Ended { Script, Terminated };

// Screen rows of the main window's fields (title bar at 9, controls below it).
constexpr int driveRow = 11;
// startUp puts this field at row rowsPerColumn + 3, which is 18, and the drive field at row 0. The
// drive field stands on screen row 11, so each field is found 11 rows below its own number: 18 +
// 11 = 29.
constexpr int nameRow = 29;
constexpr int pathRow = 32;
constexpr int totalRow = 35;
constexpr int hintRow = 38;
constexpr int fieldCol = 7;
// The window is 71 columns wide and startUp makes the fields 4 narrower, 67. One cell less at each
// end leaves 65, from column 7 to column 71.
constexpr int fieldChars = 65;

// Key positions in the root of main.img.
const char* const toDos = "";
// These runs of keys count from entry 1, where the highlight stands after start-up. A test that
// deletes an entry shifts what they reach in its later runs.
const char* const toATxt = "Down";
const char* const toMakefile = "Down Down";
// Entry 5, OLD.DIR. Entry 4, EMPTY.TXT, lies between it and MAKEFILE.
const char* const toOldDotDir = "Down Down Down Down";
const char* const toOldDir = "Down Down Down Down Down";
const char* const toSub = "Down Down Down Down Down Down";
const char* const toBig = "Down Down Down Down Down Down Down";
const char* const toMany = "Down Down Down Down Down Down Down Down";
// Entry 10, the last of the root.
const char* const toDeep = "Down Down Down Down Down Down Down Down Down";

// The fixture runs the whole program once for each key script. The program's globals, such as grid
// and currentPath, and the headless screen keep their last state after a run, and the tests read
// them from there. What a run writes to an image stays in that copy for the later runs of the same
// test.
class ShellTest : public ::testing::Test {
  protected:
    // Images are detached before their files are removed, and faults are cleared so that none
    // reaches the next test. The overload with an error code reports a failed removal there
    // instead of throwing out of TearDown.
    void TearDown() override {
        detachAllImages();
        clearFaults();
        for (const auto& path : copies) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }

    // The path is noted for TearDown. It is returned by value because a later push_back may move
    // the strings in the vector.
    std::string image(const std::string& name) {
        copies.push_back(copyImage(name));
        return copies.back();
    }

    // Attaches the images (drive, path), runs the file manager on the keys; how did it end?
    Ended run(const std::vector<std::pair<uint8_t, std::string>>& images, const std::string& keys,
              OpenMode mode = OpenMode::ReadWrite, const std::string& faults = "") {
        detachAllImages();
        resetMachine();
        // Drive numbers are those of the BIOS: 0x00 is the first floppy, 0x80 the first hard disk.
        for (const auto& [drive, path] : images) {
            std::string error;
            EXPECT_TRUE(attachImageFile(drive, path, mode, error)) << error;
        }
        if (!faults.empty()) {
            std::string error;
            EXPECT_TRUE(setFaults(faults, error)) << error;
        }
        std::vector<ScriptKey> script;
        std::string error;
        EXPECT_TRUE(parseKeyScript(keys, script, error)) << error;
        useHeadlessBackend(script);
        // runFileManager never returns, so an exception is its only way out. ScriptEnded comes
        // from the wait for a key, which means that the screen shows the program ready for its
        // next key. Both handlers detach the images, so that the test can read or check the file
        // afterwards.
        try {
            runFileManager();
        } catch (const ScriptEnded&) {
            detachAllImages();
            return Ended::Script;
        } catch (const ProgramTerminated& end) {
            // Another code, such as exitNoVolume, fails the test here, but the run still counts as
            // Terminated.
            EXPECT_EQ(end.code, 0);
            detachAllImages();
            return Ended::Terminated;
        }
        return Ended::Script;
    }

    // Each call attaches the same copy, so a deletion made by one run is seen by the next.
    Ended runMain(const std::string& keys, const std::string& faults = "") {
        return run({{0x80, mainImage()}}, keys, OpenMode::ReadWrite, faults);
    }

    // Made at the first call and kept for the rest of the test. GoogleTest builds a new fixture
    // for each test, so mainCopy starts empty again in the next one.
    const std::string& mainImage() {
        if (mainCopy.empty()) {
            mainCopy = image("main.img");
        }
        return mainCopy;
    }

    static std::string field(int row) { return screenText(row, fieldCol, fieldChars); }
    // A field's text: what stands before the glyph of its CR cell.
    static std::string fieldText(int row) {
        std::string text = field(row);
        // U+266A is the glyph of code page 437 for byte 0x0D, the CR that ends the program's
        // strings. Without one the whole 65 columns are returned.
        size_t end = text.find("\u266A");
        return end == std::string::npos ? text : text.substr(0, end);
    }
    // Grid columns are 17 cells apart, and a name starts three cells into its cell, behind two
    // marker cells and a blank. Cell (4, 3) is therefore read from row 17, column 60. Twelve
    // characters hold the longest 8.3 name with its dot.
    static std::string cellName(int row, int column) {
        std::string text = screenText(13 + row, 9 + 17 * column, 12);
        size_t end = text.find(' ');
        return end == std::string::npos ? text : text.substr(0, end);
    }

    std::vector<std::string> copies;
    std::string mainCopy;
};

// The text of a properties panel line from panel column 2, without trailing blanks.
std::string panelLine(int row) {
    // The panel begins at screen column 22, so its column 2 is 24. The 33 cells end at column 56,
    // one short of the panel's last.
    std::string text = screenText(row, 24, 33);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// Searches all 80 columns, which also serves to show that a message box is gone from its row.
bool onRow(int row, const std::string& text) {
    return screenText(row, 0, 80).find(text) != std::string::npos;
}

// Joins pieces of a key script with blanks: {toBig, "Enter"} becomes seven Downs and an Enter. An
// empty piece adds only a blank.
std::string keys(std::initializer_list<const char*> parts) {
    std::string result;
    for (const char* part : parts) {
        result += std::string(part) + " ";
    }
    return result;
}

// ---- start-up, layout, shutdown --------------------------------------------------------------

TEST_F(ShellTest, StartUpShowsTheWindowAndTheRootOfC) {
    // An empty script runs out at the first wait for a key, so this is the screen as start-up
    // leaves it.
    EXPECT_EQ(runMain(""), Ended::Script);
    // The window covers rows 9-39 and columns 4-74, nothing outside it.
    EXPECT_EQ(screenText(9, 4, 13), "DIRECTORY BOX");
    EXPECT_EQ(screenAttr(9, 4), 0x1F);
    // Attribute 0x07, light grey on black, marks cells outside the window. The window is
    // rowsPerColumn + 16 = 31 rows high and 4 x 17 + 3 = 71 columns wide, so columns 3 and 75 and
    // rows 8 and 40 are the first ones beyond it.
    for (int row = 9; row <= 39; ++row) {
        SCOPED_TRACE(row);
        EXPECT_NE(screenAttr(row, 4), 0x07);
        EXPECT_NE(screenAttr(row, 74), 0x07);
        EXPECT_EQ(screenAttr(row, 3), 0x07);
        EXPECT_EQ(screenAttr(row, 75), 0x07);
    }
    for (int col = 4; col <= 74; ++col) {
        SCOPED_TRACE(col);
        EXPECT_EQ(screenAttr(8, col), 0x07);
        EXPECT_EQ(screenAttr(40, col), 0x07);
    }
    // Grid cell (0, 0) at row 13, column 6: DOS, a directory, highlighted.
    EXPECT_EQ(screenChar(13, 6), '_');
    EXPECT_EQ(screenChar(13, 7), '_');
    EXPECT_EQ(screenChar(13, 8), ' ');
    EXPECT_EQ(cellName(0, 0), "DOS");
    // The highlight covers the two marker cells, the blank and the three letters of DOS, which is
    // columns 6 to 11. Its length follows the name, so column 12 already has another attribute.
    for (int col = 6; col <= 11; ++col) {
        SCOPED_TRACE(col);
        EXPECT_EQ(screenAttr(13, col), 0xC7);
    }
    EXPECT_EQ(screenAttr(13, 12), 0x00);
    // The next entries with their markers and names.
    EXPECT_EQ(screenAttr(14, 6), 0x37); // A.TXT, a file
    EXPECT_EQ(cellName(1, 0), "A.TXT");
    EXPECT_EQ(screenAttr(14, 9), 0x1F);
    // A file without an extension shows a closing dot, whereas a directory shows no dot at all,
    // not even OLD.DIR.
    EXPECT_EQ(cellName(2, 0), "MAKEFILE.");
    EXPECT_EQ(cellName(4, 0), "OLDDIR"); // OLD.DIR shows without its dot
    // Row 17 holds entry 5, a directory, whose marker has another colour than the 0x37 of a file.
    EXPECT_EQ(screenAttr(17, 6), 0x47);
    EXPECT_EQ(cellName(5, 0), "OLDDIR");

    EXPECT_EQ(fieldText(driveRow), "C:\\");
    EXPECT_EQ(fieldText(nameRow), "DOS");
    EXPECT_EQ(fieldText(pathRow), "C:\\");
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  10");
    EXPECT_EQ(field(hintRow).substr(0, 29), "PRESS F2 FOR FILE PROPERTIES ");

    EXPECT_EQ(grid.selected, 1u);
    EXPECT_EQ(grid.firstShown, 0);
    EXPECT_EQ(grid.entryCount, 10u);
    // Video memory takes 2 bytes for a cell and 160 for a row of 80, so row 13, column 6 is byte
    // 2092.
    EXPECT_EQ(grid.listOrigin, 13u * 160 + 6 * 2);
}

TEST_F(ShellTest, TheLastGridRowIsScreenRow27) {
    runMain(keys({toBig, "Enter"}));
    EXPECT_EQ(fieldText(pathRow), "C:\\BIG\\");
    EXPECT_EQ(cellName(14, 0), "B13.TXT"); // entry 15: ".", "..", B01 ... B13
    EXPECT_EQ(screenChar(27, 6), '_');
    EXPECT_EQ(cellName(0, 1), "B14.TXT");
    // Entry 60, the last that fits into 4 columns of 15 rows. BIG has 61 entries, so B59.TXT is
    // out of view.
    EXPECT_EQ(cellName(14, 3), "B58.TXT");
    // Row 28 is the name field's frame, not the grid.
    EXPECT_NE(screenChar(28, 6), '_');
}

TEST_F(ShellTest, OneEscChangesNothingAndASecondEscEnds) {
    // This run gives the screen to compare with: one Down and nothing else.
    runMain("Down");
    std::string before = dumpScreen(DumpFormat::Raw);
    // After the Esc the program sits in waitForSecondEsc, which throws away keys that would
    // otherwise open, move, delete or change the focus.
    EXPECT_EQ(runMain("Down Esc Enter Down Up F2 Del Tab Right Backspace"), Ended::Script);
    EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
    EXPECT_EQ(grid.selected, 2u);

    // The Enter between the two Esc keys is dropped as well, so no file is chosen although A.TXT
    // is highlighted.
    EXPECT_EQ(runMain("Down Esc Enter Down Esc"), Ended::Terminated);
    EXPECT_FALSE(fileChosen);
    // The window is gone: the text-mode screen beneath it is back.
    for (int row = 0; row < 50; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(screenText(row, 0, 80), std::string(80, ' '));
        EXPECT_EQ(screenAttr(row, 40), 0x07);
    }
}

TEST_F(ShellTest, EnterOnAFileEndsAndNamesIt) {
    struct Case {
        const char* keys;
        const char* path;
    } cases[] = {
        {"Down Enter", "C:\\A.TXT"},
        {"Down Down Enter", "C:\\MAKEFILE."},
        {"Enter Down Down Enter", "C:\\DOS\\README.TXT"},
        {"Down Down Down Down Enter Down Down Enter", "C:\\OLD.DIR\\X.TXT"},
    };
    // The path is currentPath followed by the displayed name. MAKEFILE therefore ends in a dot,
    // and OLD.DIR keeps its dot as part of the path although its grid cell shows OLDDIR.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(runMain(c.keys), Ended::Terminated);
        EXPECT_TRUE(fileChosen);
        std::string path(reinterpret_cast<const char*>(chosenPath), textLength(chosenPath));
        EXPECT_EQ(path, c.path);
    }
}

// ---- the grid ----------------------------------------------------------------------------------

TEST_F(ShellTest, EmptyRootShowsATwoCellHighlightAndIgnoresKeys) {
    // The floppy is the only volume: start-up takes it although there is no C:.
    std::string empty = image("empty.img");
    run({{0x00, empty}}, "");
    EXPECT_EQ(fieldText(pathRow), "A:\\");
    EXPECT_EQ(fieldText(driveRow), "A:\\");
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  0");
    EXPECT_EQ(fieldText(nameRow), "");
    EXPECT_EQ(screenAttr(13, 6), 0xC7);
    // With no name to cover, the highlight is just the two marker cells.
    EXPECT_EQ(screenAttr(13, 7), 0xC7);
    EXPECT_EQ(screenAttr(13, 8), 0x00);
    for (int col = 6; col < 73; ++col) {
        EXPECT_EQ(screenChar(13, col), ' ');
    }
    std::string before = dumpScreen(DumpFormat::Raw);
    // Backspace is accepted in an empty listing but does nothing in the root. The other keys
    // belong to rows of the action table marked Entries, and actOnKey stops at those while
    // entryCount is 0.
    run({{0x00, empty}}, "Down Right Up Left Enter F2 Del Backspace Space");
    EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
}

TEST_F(ShellTest, SixtyOneEntriesScrollByOneColumn) {
    std::string down14 = "Down Down Down Down Down Down Down Down Down Down Down Down Down Down";
    // Enter opens BIG at entry 1, three Rights add 15 each and reach 46, and 14 Downs reach 60,
    // the last cell in view.
    runMain(keys({toBig, "Enter Right Right Right", down14.c_str()}));
    EXPECT_EQ(grid.selected, 60u);
    EXPECT_EQ(grid.firstShown, 0);
    EXPECT_EQ(cellName(14, 3), "B58.TXT");
    // One more Down leaves the last cell, so the view moves on by one column of 15. Entry 61 then
    // stands at the top of column 3: 15 + 3 x 15 + 1 = 61.
    runMain(keys({toBig, "Enter Right Right Right", down14.c_str(), "Down"}));
    EXPECT_EQ(grid.entryCount, 61u);
    EXPECT_EQ(grid.selected, 61u);
    EXPECT_EQ(grid.firstShown, 15);
    EXPECT_EQ(grid.cursorRow, 0);
    EXPECT_EQ(grid.cursorColumn, 3);
    EXPECT_EQ(cellName(0, 0), "B14.TXT"); // entry 16
    EXPECT_EQ(cellName(0, 3), "B59.TXT");
    EXPECT_EQ(screenAttr(13, 6 + 51), 0xC7);
    EXPECT_EQ(fieldText(nameRow), "B59.TXT");
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  59");
    // Down on the last entry, Right with nothing 15 further: nothing.
    std::string before = dumpScreen(DumpFormat::Raw);
    runMain(keys({toBig, "Enter Right Right Right", down14.c_str(), "Down Down Right"}));
    EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
    // Up from the top of column 0 scrolls back.
    runMain(keys({toBig, "Enter Right Right Right", down14.c_str(), "Down Left Left Left Up"}));
    // Three Lefts lead from entry 61 to 16 at the top of column 0. Up then needs entry 15, which
    // is out of view, so the first column comes back and the highlight lands in its bottom row.
    EXPECT_EQ(grid.firstShown, 0);
    EXPECT_EQ(grid.selected, 15u);
    EXPECT_EQ(grid.cursorRow, 14);
    EXPECT_EQ(grid.cursorColumn, 0);
}

TEST_F(ShellTest, MovesFollowTheTable) {
    // BIG has 61 entries, of which 60 fit. The first three Rights cross the columns to entry 46.
    // The fourth finds entry 61 exactly 15 further and scrolls, so the highlight stays in column 3
    // while firstShown becomes 15.
    struct Case {
        const char* keys;
        uint32_t selected;
        uint16_t row, column, firstShown;
    } cases[] = {
        {"Up", 1, 0, 0, 0},
        {"Left", 1, 0, 0, 0},
        {"Right", 16, 0, 1, 0},
        {"Right Right Right", 46, 0, 3, 0},
        {"Right Right Right Right", 61, 0, 3, 15},
        {"Right Right Right Right Left", 46, 0, 2, 15},
        {"Right Right Right Right Left Left Left", 16, 0, 0, 15},
        {"Right Right Right Right Left Left Left Left", 1, 0, 0, 0},
        {"Right Up", 15, 14, 0, 0},
        {"Down Right Right Right", 47, 1, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        runMain(keys({toBig, "Enter", c.keys}));
        EXPECT_EQ(grid.selected, c.selected);
        EXPECT_EQ(grid.cursorRow, c.row);
        EXPECT_EQ(grid.cursorColumn, c.column);
        EXPECT_EQ(grid.firstShown, c.firstShown);
        // The cell offset is stored beside the row and column, so each kind of move has to keep
        // the three in step.
        EXPECT_EQ(grid.cursorCell, gridCell(c.row, c.column));
    }
}

TEST_F(ShellTest, RightIsRefusedWithoutAnEntryFifteenFurther) {
    std::string twenty = image("twenty.img");
    // Entry 6 (row 5): column 1 holds entries 16-20 in rows 0-4, none at row 5.
    run({{0x80, twenty}}, "Down Down Down Down Down");
    std::string before = dumpScreen(DumpFormat::Raw);
    run({{0x80, twenty}}, "Down Down Down Down Down Right");
    EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
    EXPECT_EQ(grid.selected, 6u);
    // Entry 5 is the last one for which Right works here: 5 + 15 = 20 is not above the count of
    // 20.
    run({{0x80, twenty}}, "Down Down Down Down Right");
    EXPECT_EQ(grid.selected, 20u);
    EXPECT_EQ(cellName(4, 1), "F20.TXT");
}

TEST_F(ShellTest, TotalsGroupThousandsAndLeaveOutDotEntries) {
    runMain(keys({toMany, "Enter"}));
    // 1,234 files and the two dot entries. The total leaves those two out, and formatGrouped puts
    // a point between the thousands.
    EXPECT_EQ(grid.entryCount, 1236u);
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  1.234");
    runMain(keys({toSub, "Enter"}));
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  1");
    EXPECT_EQ(cellName(0, 0), ".");
    EXPECT_EQ(cellName(1, 0), "..");
}

TEST_F(ShellTest, TotalLeavesOutOnlyTheDotEntriesListed) {
    // SUB's ".." record made unlistable (a size above 1,000,000,000): 2 records, 1 file.
    std::string path = mainImage();
    std::string bytes = readFile(path);
    auto layout = testdata::layoutOf(bytes, partitionOffset);
    // The name is given as the directory stores it, 8 characters and 3 of extension padded with
    // blanks and without a dot. A result of 0 means that no slot has that name.
    uint64_t sub = testdata::findSlot(bytes, layout.rootOffset, "SUB        ");
    ASSERT_NE(sub, 0u);
    uint64_t dir = testdata::clusterOffset(layout, testdata::slotCluster(bytes, sub));
    // Directory slots are 32 bytes long, so dir + 32 is the second one, "..". The file size is the
    // 32-bit field at byte 28 of a slot.
    testdata::patch32(path, dir + 32 + 28, 1000000001u);
    runMain(keys({toSub, "Enter"}));
    EXPECT_EQ(grid.entryCount, 2u);
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  1");
    // Backspace finds no ".." as the second record: nothing.
    runMain(keys({toSub, "Enter Backspace"}));
    // With ".." gone, record 2 is A.TXT. The way up by path is not taken either, because the
    // directory's first cluster could be read.
    EXPECT_EQ(fieldText(pathRow), "C:\\SUB\\");
}

TEST_F(ShellTest, EnterDotDotBackspaceAndDot) {
    runMain("Enter");
    EXPECT_EQ(fieldText(pathRow), "C:\\DOS\\");
    EXPECT_EQ(cellName(2, 0), "README.TXT");
    EXPECT_EQ(cellName(3, 0), "UTIL");
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  2");

    // DOS lists ".", "..", README.TXT and UTIL, so three Downs reach UTIL.
    runMain("Enter Down Down Down Enter");
    EXPECT_EQ(fieldText(pathRow), "C:\\DOS\\UTIL\\");
    EXPECT_NE(currentDirCluster, 0u);

    struct Case {
        const char* keys;
        const char* path;
    } back[] = {
        {"Enter Down Down Down Enter Backspace", "C:\\DOS\\"},
        {"Enter Down Down Down Enter Down Enter", "C:\\DOS\\"},
        {"Enter Down Enter", "C:\\"},
        {"Enter Backspace", "C:\\"},
        {"Down Down Backspace", "C:\\"},
    };
    // Each way back opens the parent anew at entry 1. Only the last case keeps entry 3, since
    // Backspace in the root does nothing.
    for (const auto& c : back) {
        SCOPED_TRACE(c.keys);
        runMain(c.keys);
        EXPECT_EQ(fieldText(pathRow), c.path);
        EXPECT_EQ(grid.selected, std::string(c.keys) == "Down Down Backspace" ? 3u : 1u);
    }
    EXPECT_EQ(currentDirCluster, 0u);

    // Enter on "." changes nothing.
    runMain("Enter Down Down");
    std::string before = dumpScreen(DumpFormat::Raw);
    runMain("Enter Down Down Up Up Enter Down Down");
    EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);

    // Also when the highlight last came back to the grid from elsewhere: a keypad Enter in the
    // name field leaves the grid at another cell than the one "." stands in.
    runMain("Enter Down Down Tab KpEnter Up Up");
    before = dumpScreen(DumpFormat::Raw);
    // The reload puts the highlight at savedCursorCell, which the keypad Enter left at entry 3.
    // openSelected first copies the present cell there; without that step the highlight would jump
    // away from ".".
    runMain("Enter Down Down Tab KpEnter Up Up Enter");
    EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
    EXPECT_EQ(grid.selected, 1u);
    EXPECT_EQ(grid.cursorCell, grid.listOrigin);
    EXPECT_EQ(fieldText(nameRow), ".");
}

TEST_F(ShellTest, ADirectoryWithAnExtensionKeepsItsDotInThePath) {
    runMain(keys({toOldDotDir, "Enter"}));
    EXPECT_EQ(fieldText(pathRow), "C:\\OLD.DIR\\");
    EXPECT_EQ(cellName(2, 0), "X.TXT");
    runMain(keys({toOldDotDir, "Enter Backspace"}));
    EXPECT_EQ(fieldText(pathRow), "C:\\");
    // Typed names are refused in it, since the path holds a dot.
    runMain(keys({toOldDotDir, "Enter Down Down Tab", "\"DOS\"", "Enter"}));
    // The path has not changed and entry 3, X.TXT, is still selected, so the typed name had no
    // effect.
    EXPECT_EQ(fieldText(pathRow), "C:\\OLD.DIR\\");
    EXPECT_EQ(grid.selected, 3u);
}

TEST_F(ShellTest, ADirectoryWithoutADataClusterIsNotEntered) {
    std::string path = mainImage();
    std::string bytes = readFile(path);
    auto layout = testdata::layoutOf(bytes, partitionOffset);
    uint64_t oldDir = testdata::findSlot(bytes, layout.rootOffset, "OLDDIR     ");
    uint64_t sub = testdata::findSlot(bytes, layout.rootOffset, "SUB        ");
    ASSERT_NE(oldDir, 0u);
    // Byte 26 of a slot holds the low 16 bits of the start cluster. A 0 would list the root under
    // the directory's name, and 0xFFF0 lies beyond the volume's clusters.
    testdata::patch16(path, oldDir + 26, 0);
    testdata::patch16(path, sub + 26, 0xFFF0);
    for (const char* k : {toOldDir, toSub}) {
        SCOPED_TRACE(k);
        runMain(k);
        std::string before = dumpScreen(DumpFormat::Raw);
        runMain(keys({k, "Enter"}));
        EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
        EXPECT_EQ(currentDirCluster, 0u);
    }
    // The name field is a second way into a directory and has to refuse the same record.
    runMain(keys({"Tab", "\"OLDDIR\"", "Enter"}));
    EXPECT_EQ(fieldText(pathRow), "C:\\");
    EXPECT_EQ(grid.entryCount, 10u);
}

TEST_F(ShellTest, DeepPathsAreRefusedRatherThanOverflowAndShowTheirEnd) {
    std::string down = keys({toDeep, "Enter"});
    // Each directory holds the next one as entry 3, behind the two dot entries, so Down Down Enter
    // goes one level deeper.
    for (int level = 1; level <= 32; ++level) {
        down += "Down Down Enter ";
    }
    runMain(down);
    // C:\DEEP\ and 31 names of 8 characters fill the path; the 32nd does not fit.
    std::string path(reinterpret_cast<const char*>(currentPath), textLength(currentPath));
    // The path has 8 + 31 x 9 = 287 bytes. One more name with its backslash and the CR would need
    // 297, which appendDirectory finds to be more than currentPathBytes.
    EXPECT_EQ(path.size(), 8u + 31 * 9);
    EXPECT_EQ(path.substr(path.size() - 9), "DEEPDI31\\");
    EXPECT_EQ(fieldText(nameRow), "DEEPDI32");
    std::string shown = fieldText(pathRow);
    // The field shows the tail of the path, so the shown text has to equal as many characters from
    // its end.
    EXPECT_EQ(shown, path.substr(path.size() - shown.size()));
    EXPECT_GE(shown.size(), 60u);
    // Backspace still walks back up.
    runMain(down + "Backspace");
    // With one name removed 30 are left, and the last of them starts at 8 + 29 x 9 = 269.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(currentPath), textLength(currentPath))
                  .substr(8 + 29 * 9),
              "DEEPDI30\\");
}

// ---- properties ------------------------------------------------------------------------------

TEST_F(ShellTest, PropertiesOfAFileInTheRoot) {
    // The script ends while the panel waits for a key, so the panel is still on the screen.
    runMain(keys({toATxt, "F2"}));
    EXPECT_EQ(screenText(17, 22, 15), "FILE PROPERTIES");
    EXPECT_EQ(screenAttr(17, 22), 0x1F);
    EXPECT_EQ(screenAttr(18, 22), 0x1D);
    EXPECT_EQ(screenAttr(31, 57), 0x1D);
    EXPECT_EQ(screenText(19, 24, 5), "A.TXT");
    EXPECT_EQ(screenAttr(19, 24), 0x1F);
    EXPECT_EQ(screenChar(19, 23), ' ');
    struct Line {
        int row;
        const char* text;
    } lines[] = {
        {21, " FILE ATTRIBUTE : 32"},
        {22, " FILE START CLUSTER : 5"},
        {23, " FILE START SECTOR : 2224"}, // 2048 + 4 + 2 x 64 + 32 + (5 - 2) x 4
        {24, " FILE SIZE : 10"},
        {25, " DIRENTRY SECTOR : 2180"},
        {26, " DIRENTRY INDEX : 32"},
        {27, " FILE ACCESS DATE : 31/12/99"},
        {28, " FILE ACCESS TIME : 23:59:58"},
        {29, " FILE CREATION DATE : 31/12/99"},
        {30, " FILE CREATION TIME : 23:59:58"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.text);
        std::string text = line.text;
        // One cell more than the text is read, so that a value with further digits, say 320 for
        // 32, does not pass.
        EXPECT_EQ(screenText(line.row, 24, int(text.size()) + 1), text + " ");
        size_t colon = text.find(':');
        // The label's colour runs through the blank after the colon, and the value's colour begins
        // two cells after the colon.
        EXPECT_EQ(screenAttr(line.row, 24), 0x1C);
        EXPECT_EQ(screenAttr(line.row, 24 + int(colon) + 1), 0x1C); // the label's last space
        EXPECT_EQ(screenAttr(line.row, 24 + int(colon) + 2), 0x1F);
        EXPECT_EQ(screenAttr(line.row, 24 + int(text.size()) - 1), 0x1F);
    }
}

TEST_F(ShellTest, PropertiesDatesOfTheCenturyAndTheThirdRecord) {
    runMain(keys({toMakefile, "F2"}));
    EXPECT_EQ(screenText(19, 24, 9), "MAKEFILE.");
    EXPECT_EQ(panelLine(26), " DIRENTRY INDEX : 64");
    // Day, month and year are printed without leading zeros, so the year 00 is a single 0, as are
    // the parts of the time below.
    EXPECT_EQ(panelLine(27), " FILE ACCESS DATE : 1/1/0");
    EXPECT_EQ(panelLine(28), " FILE ACCESS TIME : 0:0:0");
    EXPECT_EQ(screenAttr(27, 24 + 21), 0x1F); // the '/'
}

TEST_F(ShellTest, PropertiesInASubdirectoryAndOfDotEntries) {
    runMain(keys({toSub, "Enter Down Down F2"}));
    EXPECT_EQ(screenChar(19, 24), ' ');
    // In a subdirectory the name begins at column 26, two cells further right than that of A.TXT
    // in the root.
    EXPECT_EQ(screenText(19, 26, 5), "A.TXT");
    EXPECT_EQ(panelLine(26), " DIRENTRY INDEX : 64");
    // The "." record is found by its own name: the first slot of SUB's first cluster.
    runMain(keys({toSub, "Enter F2"}));
    std::string bytes = readFile(mainImage());
    auto layout = testdata::layoutOf(bytes, partitionOffset);
    uint32_t subCluster =
        testdata::slotCluster(bytes, testdata::findSlot(bytes, layout.rootOffset, "SUB        "));
    // The byte offset in the image divided by 512 is the sector counted from the start of the
    // disk, which is what the panel shows, not one relative to the directory or the partition.
    uint32_t subSector = uint32_t(testdata::clusterOffset(layout, subCluster) / 512);
    EXPECT_EQ(panelLine(25), " DIRENTRY SECTOR : " + std::to_string(subSector));
    EXPECT_EQ(panelLine(26), " DIRENTRY INDEX : 0");
    // OLD.DIR in the root: the fifth slot.
    runMain(keys({toOldDotDir, "F2"}));
    EXPECT_EQ(screenText(19, 24, 7), "OLDDIR ");
    EXPECT_EQ(panelLine(26), " DIRENTRY INDEX : 128");
    // The attribute byte is shown in decimal: 16 is the directory bit 0x10, and the 32 of A.TXT is
    // the archive bit 0x20.
    EXPECT_EQ(panelLine(21), " FILE ATTRIBUTE : 16");
}

TEST_F(ShellTest, PropertiesPanelClosesToTheScreenBefore) {
    // Inside BIG these names serve only as runs of keys: one Down, two Downs and a Right lead to
    // entries 2, 3 and 16, the last one in the second column.
    for (const char* at : {toATxt, toMakefile, "Right"}) {
        SCOPED_TRACE(at);
        std::string move = keys({toBig, "Enter", at});
        runMain(move);
        std::string before = dumpScreen(DumpFormat::Raw);
        uint32_t selectedBefore = grid.selected;
        runMain(move + " F2 Space");
        EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
        EXPECT_EQ(grid.selected, selectedBefore);
        runMain(move + " F2 Esc");
        EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
    }
}

// ---- delete ----------------------------------------------------------------------------------

TEST_F(ShellTest, DeletingTheLastOfTwentyEntries) {
    std::string twenty = image("twenty.img");
    // This run stops at the question, so nothing is deleted yet and the next run finds all 20
    // entries. Right leads to entry 16 and four Downs to entry 20.
    run({{0x80, twenty}}, "Right Down Down Down Down Del");
    EXPECT_EQ(screenText(24, 33, 13), "DELETE FILE ?");
    run({{0x80, twenty}}, "Right Down Down Down Down Del Enter");
    EXPECT_EQ(grid.entryCount, 19u);
    EXPECT_EQ(grid.selected, 19u);
    // Entry 19 stands at 15 + 3 + 1, which is row 3 of column 1. The highlight had to move up
    // because nothing follows the deleted entry.
    EXPECT_EQ(grid.cursorRow, 3);
    EXPECT_EQ(grid.cursorColumn, 1);
    EXPECT_EQ(screenAttr(16, 6 + 17), 0xC7);
    EXPECT_EQ(fieldText(nameRow), "F19.TXT");
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  19");
    EXPECT_EQ(cellName(4, 1), "");
    // An empty text means that the check of the volume at this offset reported no problem.
    EXPECT_EQ(fsckProblems(twenty, partitionOffset), "");
}

TEST_F(ShellTest, DeletingInTheMiddleKeepsTheCell) {
    std::string twenty = image("twenty.img");
    run({{0x80, twenty}}, "Down Down Down Down Del Enter");
    // The entries behind the deleted one move up by one, so the same cell now shows F06.TXT.
    EXPECT_EQ(grid.selected, 5u);
    EXPECT_EQ(grid.cursorRow, 4);
    EXPECT_EQ(fieldText(nameRow), "F06.TXT");
    EXPECT_EQ(cellName(4, 0), "F06.TXT");
    EXPECT_EQ(fsckProblems(twenty, partitionOffset), "");
    // Deleting the first entry leaves the highlight at the first cell.
    run({{0x80, twenty}}, "Del Enter");
    EXPECT_EQ(grid.selected, 1u);
    EXPECT_EQ(fieldText(nameRow), "F02.TXT");
    EXPECT_EQ(fsckProblems(twenty, partitionOffset), "");
}

TEST_F(ShellTest, DeletingTheLastEntryOfAScrolledView) {
    std::string down14 = "Down Down Down Down Down Down Down Down Down Down Down Down Down Down";
    // In BIG, entry 61 alone in column 3 after scrolling; then Left Left Left brings it to
    // column 0 with earlier entries out of view.
    runMain(keys({toBig, "Enter Right Right Right", down14.c_str(), "Down Del Enter"}));
    EXPECT_EQ(grid.entryCount, 60u);
    // Entry 61 stood alone in column 3. Entry 60 is 15 + 2 x 15 + 14 + 1, the bottom of column 2,
    // so the highlight changes column and the view need not scroll back.
    EXPECT_EQ(grid.selected, 60u);
    EXPECT_EQ(grid.cursorRow, 14);
    EXPECT_EQ(grid.cursorColumn, 2);
    EXPECT_EQ(grid.firstShown, 15);
    EXPECT_EQ(fieldText(nameRow), "B58.TXT");
    EXPECT_EQ(fsckProblems(mainImage(), partitionOffset), "");
}

TEST_F(ShellTest, DeletingTheOnlyEntryLeavesAnEmptyGrid) {
    std::string one = image("one.img");
    run({{0x00, one}}, "Del Enter");
    EXPECT_EQ(grid.entryCount, 0u);
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  0");
    EXPECT_EQ(screenAttr(13, 6), 0xC7);
    EXPECT_EQ(screenAttr(13, 7), 0xC7);
    EXPECT_EQ(screenAttr(13, 8), 0x00);
    // A floppy has no partition table, so its volume begins at offset 0 of the image.
    EXPECT_EQ(fsckProblems(one, 0), "");
}

TEST_F(ShellTest, NoOrEscLeavesDiskAndListAsTheyWere) {
    std::string original = readFile(mainImage());
    runMain(toATxt);
    std::string before = dumpScreen(DumpFormat::Raw);
    // Enter alone would delete, as the tests above show. One Tab or one Right goes to the other
    // answer first, so that Enter then declines.
    for (const char* answer :
         {"Esc", "Tab Enter", "Right Enter", "Tab Tab Esc", "\"n\"", "\"N\"", "\"Q\""}) {
        SCOPED_TRACE(answer);
        runMain(keys({toATxt, "Del", answer}));
        EXPECT_EQ(readFile(mainImage()), original);
        // The letter Q is no answer, so the question stays open and the screen differs. Only the
        // disk has to be unchanged.
        if (std::string(answer) != "\"Q\"") {
            EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
        }
    }
}

TEST_F(ShellTest, DelOnDotEntriesShowsNoBox) {
    // The empty string leaves the highlight on ".", and Down puts it on "..".
    for (const char* at : {"", "Down"}) {
        SCOPED_TRACE(at);
        runMain(keys({toSub, "Enter", at}));
        std::string before = dumpScreen(DumpFormat::Raw);
        runMain(keys({toSub, "Enter", at, "Del"}));
        EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
    }
}

TEST_F(ShellTest, DeletingInASubdirectoryKeepsItsPath) {
    // This run only learns SUB's start cluster, to compare it with the one after the deletion.
    runMain(keys({toSub, "Enter"}));
    uint32_t subCluster = currentDirCluster;
    runMain(keys({toSub, "Enter Down Down Del Enter"}));
    EXPECT_EQ(fieldText(pathRow), "C:\\SUB\\");
    EXPECT_EQ(currentDirCluster, subCluster);
    EXPECT_EQ(grid.entryCount, 2u);
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  0");
    // A.TXT was entry 3 and the last, so the highlight falls back to "..".
    EXPECT_EQ(grid.selected, 2u);
    EXPECT_EQ(fsckProblems(mainImage(), partitionOffset), "");
    // The root's A.TXT is still there.
    std::string bytes = readFile(mainImage());
    auto layout = testdata::layoutOf(bytes, partitionOffset);
    // The root and SUB both hold a file of this name, so a deletion that looked in the wrong
    // directory would show here.
    EXPECT_NE(testdata::findSlot(bytes, layout.rootOffset, "A       TXT"), 0u);
}

TEST_F(ShellTest, DeletingDirectoriesThatDisplayAlike) {
    // OLD.DIR and OLDDIR both show as OLDDIR: each Del reaches only the selected record.
    runMain(keys({toOldDotDir, "Del"}));
    EXPECT_EQ(screenText(24, 31, 18), "DELETE DIRECTORY ?");
    runMain(keys({toOldDotDir, "Del Enter"}));
    std::string bytes = readFile(mainImage());
    auto layout = testdata::layoutOf(bytes, partitionOffset);
    EXPECT_EQ(testdata::findSlot(bytes, layout.rootOffset, "OLD     DIR"), 0u);
    EXPECT_NE(testdata::findSlot(bytes, layout.rootOffset, "OLDDIR     "), 0u);
    // OLDDIR moves up to entry 5, the place of the deleted OLD.DIR, so the same keys reach it in
    // the run below.
    EXPECT_EQ(grid.entryCount, 9u);
    EXPECT_EQ(cellName(4, 0), "OLDDIR");
    EXPECT_EQ(fsckProblems(mainImage(), partitionOffset), "");

    runMain(keys({toOldDotDir, "Del Enter"})); // now OLDDIR
    bytes = readFile(mainImage());
    EXPECT_EQ(testdata::findSlot(bytes, layout.rootOffset, "OLDDIR     "), 0u);
    EXPECT_EQ(cellName(4, 0), "SUB");
    EXPECT_EQ(fsckProblems(mainImage(), partitionOffset), "");
}

TEST_F(ShellTest, DeletingATreeFreesEverythingBelowIt) {
    runMain("Del Enter"); // DOS with README.TXT and UTIL
    EXPECT_EQ(cellName(0, 0), "A.TXT");
    EXPECT_EQ(grid.entryCount, 9u);
    EXPECT_EQ(fsckProblems(mainImage(), partitionOffset), "");
    // Only 9 entries are left without DOS. The ninth Down of toDeep has nowhere to go, and the
    // highlight stops on DEEP, the last entry.
    runMain(keys({toDeep, "Del Enter"}));
    EXPECT_EQ(fsckProblems(mainImage(), partitionOffset), "");
    // In the same way the eighth Down is ignored among the 8 entries left, and the highlight stops
    // on MANY.
    runMain(keys({toMany, "Del Enter"}));
    EXPECT_EQ(fsckProblems(mainImage(), partitionOffset), "");
    EXPECT_EQ(grid.entryCount, 7u);
}

TEST_F(ShellTest, EveryDeletionIsFlushedBeforeTheListing) {
    struct Case {
        const char* keys;
        uint32_t flushes;
    } cases[] = {
        // One flush between the marked entries and the FAT, one before the listing.
        {"Down Del Enter", 2},
        {"Down Del Enter Del Enter Del Enter", 6},
        {"Down Del Esc", 0},
        {"Down F2 Space Up Tab Tab Enter", 0},
    };
    // The counts are two flushes for each deletion, so three deletions make 6. A question left
    // with Esc, the panel and the focus cycle make none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // A new copy for each case keeps the deletions of one from shifting the entries of the
        // next.
        std::string twenty = image("twenty.img");
        // run() detaches the images before it returns. These steps are written out so that the
        // flush count is read while the image is still attached.
        detachAllImages();
        resetMachine();
        std::string error;
        ASSERT_TRUE(attachImageFile(0x80, twenty, OpenMode::ReadWrite, error)) << error;
        std::vector<ScriptKey> script;
        ASSERT_TRUE(parseKeyScript(c.keys, script, error)) << error;
        useHeadlessBackend(script);
        EXPECT_THROW(runFileManager(), ScriptEnded);
        EXPECT_EQ(flushCount(), c.flushes);
        detachAllImages();
    }
}

TEST_F(ShellTest, DeletingOnAFloppy) {
    std::string floppy = image("floppy.img");
    // The floppy lists a file and a directory. After the first deletion the directory is entry 1,
    // so the same two keys remove it and leave the root empty.
    run({{0x00, floppy}}, "Del Enter Del Enter");
    EXPECT_EQ(grid.entryCount, 0u);
    EXPECT_EQ(fsckProblems(floppy, 0), "");
}

// ---- focus cycle -----------------------------------------------------------------------------

TEST_F(ShellTest, TabTabEnterReturnsToTheSameEntry) {
    runMain(keys({toBig, "Enter Right Down Down"}));
    std::string before = dumpScreen(DumpFormat::Raw);
    uint32_t selectedBefore = grid.selected;
    // Tab and F1 do the same, in the grid, the name field and the drive list alike. The third key,
    // Enter as well as Tab or F1, leads from the drive list back to the grid.
    for (const char* cycle : {"Tab Tab Enter", "F1 F1 Enter", "Tab F1 Tab", "Tab Tab F1"}) {
        SCOPED_TRACE(cycle);
        runMain(keys({toBig, "Enter Right Down Down", cycle}));
        EXPECT_EQ(grid.selected, selectedBefore);
        EXPECT_EQ(fieldText(pathRow), "C:\\BIG\\");
        // Rows 13 to 27 of the raw dump, 160 bytes each. Only the grid is compared, not the fields
        // around it.
        EXPECT_EQ(dumpScreen(DumpFormat::Raw).substr(13 * 160, 15 * 160),
                  before.substr(13 * 160, 15 * 160));
    }
}

TEST_F(ShellTest, FocusLeavesTheGridWithoutHighlight) {
    runMain("Down Tab");
    EXPECT_EQ(screenAttr(14, 6), 0x37);
    EXPECT_EQ(screenAttr(14, 9), 0x1F);
    runMain("Down Tab Tab");
    EXPECT_EQ(screenAttr(14, 6), 0x37);
    // The keypad Enter in the name field goes back to the grid, and the highlight is painted again
    // on the entry it left.
    runMain("Down Tab KpEnter");
    EXPECT_EQ(screenAttr(14, 6), 0xC7);
    EXPECT_EQ(grid.selected, 2u);
}

TEST_F(ShellTest, TypedNames) {
    struct Case {
        // The text is escaped twice, for C++ and for the key script, so four backslashes here are
        // one typed backslash. The inner quotes tell the script to type the characters between
        // them.
        const char* typed;
        const char* path;
        uint32_t selected; // 1 after opening, 3 when refused (the highlight stays)
    } cases[] = {
        {"\"DOS\"", "C:\\DOS\\", 1},
        {"\"D O S\"", "C:\\DOS\\", 1},
        {"\"dos\"", "C:\\DOS\\", 1},
        {"\"DOS\\\\UTIL\"", "C:\\DOS\\UTIL\\", 1},
        {"\"DOS/UTIL\"", "C:\\DOS\\UTIL\\", 1},
        {"\"DOS\\\\\"", "C:\\DOS\\", 1},
        {"\"DOS\\\\\\\\UTIL\\\\\"", "C:\\DOS\\UTIL\\", 1},
        {"\"README.TXT\"", "C:\\", 3},
        {"\"C:\\\\DOS\"", "C:\\", 3},
        {"\"NOSUCH\"", "C:\\", 3},
        {"\"DOS\\\\NOSUCH\"", "C:\\", 3},
        {"\"   \"", "C:\\", 3},
        {"\"\\\\\"", "C:\\", 3},
        {"\"MAKEFILE\"", "C:\\", 3}, // a file, not a directory
        {"\"OLD.DIR\"", "C:\\", 3},
        // Longer than the 32 bytes the field's text copy holds.
        {"\"DEEP\\\\DEEPDI01\\\\DEEPDI02\\\\DEEPDI03\\\\DEEPDI04\"",
         "C:\\DEEP\\DEEPDI01\\DEEPDI02\\DEEPDI03\\DEEPDI04\\", 1},
    };
    // Each case starts on MAKEFILE., whose 9 characters stand in the name field when Tab reaches
    // it. Ten Backspaces from the end are enough to empty it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Clear the field's text first: End, then Backspace over the name shown.
        runMain(keys({"Down Down Tab End Backspace Backspace Backspace Backspace Backspace "
                      "Backspace Backspace Backspace Backspace Backspace",
                      c.typed, "Enter"}));
        EXPECT_EQ(fieldText(pathRow), c.path);
        EXPECT_EQ(grid.selected, c.selected);
        if (c.selected == 3) {
            EXPECT_EQ(currentDirCluster, 0u);
            EXPECT_EQ(fieldText(nameRow), "MAKEFILE.");
            // Row 15 is 13 + 2, the cell of entry 3, highlighted again after the refusal.
            EXPECT_EQ(screenAttr(15, 6), 0xC7);
        } else {
            EXPECT_EQ(screenAttr(13, 6), 0xC7);
            EXPECT_EQ(cellName(0, 0), ".");
        }
    }
}

TEST_F(ShellTest, EnterAtOnceInTheNameFieldOpensTheSelectedDirectory) {
    // statusUpdate has already put SUB into the name field, so Enter opens it with nothing typed.
    runMain(keys({toSub, "Tab Enter"}));
    EXPECT_EQ(fieldText(pathRow), "C:\\SUB\\");
    EXPECT_EQ(cellName(2, 0), "A.TXT");
}

TEST_F(ShellTest, ChangingToDriveAAfterScrolling) {
    std::string floppy = image("floppy.img");
    std::string down14 = "Down Down Down Down Down Down Down Down Down Down Down Down Down Down";
    // The view is scrolled to firstShown 15 before the drive changes, so an old scroll position
    // that survived the change would show in the checks below.
    std::string scrolled = keys({toBig, "Enter Right Right Right", down14.c_str(), "Down"});
    run({{0x00, floppy}, {0x80, mainImage()}}, scrolled + "Tab Tab Down Enter Enter");
    EXPECT_EQ(fieldText(pathRow), "A:\\");
    EXPECT_EQ(fieldText(driveRow), "A:\\");
    EXPECT_EQ(grid.firstShown, 0);
    EXPECT_EQ(grid.selected, 1u);
    EXPECT_EQ(currentDirCluster, 0u);
    EXPECT_EQ(cellName(0, 0), "FLOPPY.TXT");
    EXPECT_EQ(cellName(1, 0), "FDIR");
    EXPECT_EQ(screenAttr(13, 6), 0xC7);
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  2");
    // And back to C: at its root.
    run({{0x00, floppy}, {0x80, mainImage()}},
        scrolled + "Tab Tab Down Enter Enter Tab Tab Down Down Enter Tab");
    EXPECT_EQ(fieldText(pathRow), "C:\\");
    EXPECT_EQ(cellName(0, 0), "DOS");
}

TEST_F(ShellTest, EscInTheDriveListBeginsTheEnd) {
    // Esc in the drive list already counts as the first of the two, so Down and Enter are dropped
    // and the program waits on. Only a further Esc ends it.
    EXPECT_EQ(runMain("Tab Tab Esc Down Enter"), Ended::Script);
    EXPECT_EQ(runMain("Tab Tab Esc Down Enter Esc"), Ended::Terminated);
    EXPECT_FALSE(fileChosen);
}

// ---- disk errors -----------------------------------------------------------------------------

TEST_F(ShellTest, AReadErrorIsReportedOnceAndTheGridShowsWhatWasRead) {
    // The root area of C: (32 sectors from 2180).
    const char* rootFault = "read:0x80:2180-2211";
    // The fault names the operation, the drive and the first and last sector, both included. The
    // root starts at 2180 = 2048 + 4 + 2 x 64. The run ends with the box still open.
    runMain("", rootFault);
    EXPECT_EQ(screenText(24, 32, 16), " DISK READ ERROR");
    EXPECT_EQ(screenText(21, 27, 7), "WARNING");
    runMain("Enter", rootFault);
    EXPECT_FALSE(onRow(24, "DISK READ ERROR"));
    // The Enter has closed the box. No record could be read, so the listing is empty but the
    // program goes on.
    EXPECT_EQ(grid.entryCount, 0u);
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  0");
    // Every listing that fails is reported again, once.
    runMain("Enter Down", rootFault);
    // Down does nothing in an empty listing, so it starts no new read that could fail and bring
    // the box back.
    EXPECT_FALSE(onRow(24, "DISK READ ERROR"));
    // A directory that cannot be read: entering it reports, the root stays readable.
    std::string bytes = readFile(mainImage());
    auto layout = testdata::layoutOf(bytes, partitionOffset);
    uint32_t dos =
        testdata::slotCluster(bytes, testdata::findSlot(bytes, layout.rootOffset, "DOS        "));
    std::string dosSector = std::to_string(testdata::clusterOffset(layout, dos) / 512);
    // Only the first sector of DOS fails. The root is still listed, and the box appears when Enter
    // opens DOS.
    runMain("Enter", "read:0x80:" + dosSector);
    EXPECT_EQ(screenText(24, 32, 16), " DISK READ ERROR");
    // The first Enter opens DOS and the second closes the box. The path has moved to DOS although
    // nothing could be listed there.
    runMain("Enter Enter", "read:0x80:" + dosSector);
    EXPECT_EQ(fieldText(pathRow), "C:\\DOS\\");
    EXPECT_EQ(fieldText(totalRow), " TOTALFILES :  0");
}

TEST_F(ShellTest, AWriteErrorIsReportedAndTheEntryStays) {
    const char* rootFault = "write:0x80:2180-2211";
    // Enter accepts the question, and the script ends at the box that reports the failed write to
    // the root.
    runMain(keys({toATxt, "Del Enter"}), rootFault);
    EXPECT_EQ(screenText(24, 31, 17), " DISK WRITE ERROR");
    EXPECT_FALSE(onRow(24, "DISK READ ERROR"));
    runMain(keys({toATxt, "Del Enter Enter"}), rootFault);
    EXPECT_FALSE(onRow(24, "DISK WRITE ERROR"));
    // The deletion mark could not be written to the root, so the listing still holds all 10
    // entries.
    EXPECT_EQ(cellName(1, 0), "A.TXT");
    EXPECT_EQ(grid.entryCount, 10u);
}

TEST_F(ShellTest, ReadOnlyImagesReportTheWriteError) {
    std::string path = mainImage();
    std::string original = readFile(path);
    // No fault is set here: opening the image read-only is enough to make the write fail.
    run({{0x80, path}}, keys({toATxt, "Del Enter"}), OpenMode::ReadOnly);
    EXPECT_EQ(screenText(24, 31, 17), " DISK WRITE ERROR");
    run({{0x80, path}}, keys({toATxt, "Del Enter Enter"}), OpenMode::ReadOnly);
    EXPECT_EQ(cellName(1, 0), "A.TXT");
    EXPECT_EQ(readFile(path), original);
}

// ---- keys the grid's table leaves free -----------------------------------------------------

std::string repeated(const char* key, int times) {
    // Each key is followed by a blank, so that results can be joined to other runs of keys
    // directly.
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += std::string(key) + " ";
    }
    return result;
}

TEST_F(ShellTest, PageHomeAndEndMoveAndScrollAsTheArrowsWould) {
    struct Case {
        const char* name;
        std::string keys;
        std::string arrows; // the same place reached with arrow keys
        uint32_t selected;
    };
    std::string many = keys({toMany, "Enter"});
    std::string root = "";
    const Case cases[] = {
        {"PgDn: sixty on", many + "PgDn", many + repeated("Down", 60), 61},
        {"PgDn PgDn PgUp", many + "PgDn PgDn PgUp",
         many + repeated("Down", 120) + repeated("Up", 60), 61},
        {"End", many + "End", many + repeated("Down", 1235), 1236},
        {"End Home", many + "End Home", many + repeated("Down", 1235) + repeated("Up", 1235), 1},
        {"End PgUp", many + "End PgUp", many + repeated("Down", 1235) + repeated("Up", 60), 1176},
        {"PgDn clamps to the last", root + "PgDn", root + repeated("Down", 9), 10},
        {"PgUp clamps to the first", root + "Down Down PgUp", root + "Down Down Up Up", 1},
        {"PgUp on the first", root + "PgUp Home", root, 1},
        {"PgDn and End on the last", root + "End PgDn End", root + repeated("Down", 9), 10},
    };
    // The arrows' screen is the measure, so the scroll position has to agree and not only the
    // entry. For End in MANY, entry 1236 lies in the 83rd column, row 5. moveTo brings it to the
    // last visible column with firstShown = (82 - 3) x 15 = 1185.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runMain(c.arrows);
        std::string expected = dumpScreen(DumpFormat::Raw);
        uint32_t firstShown = grid.firstShown;
        runMain(c.keys);
        EXPECT_EQ(grid.selected, c.selected);
        EXPECT_EQ(grid.firstShown, firstShown);
        // Ties the four stored values together: entry 61 after PgDn is 15 + 15 x 3 + 0 + 1.
        EXPECT_EQ(grid.selected, grid.firstShown + 15u * grid.cursorColumn + grid.cursorRow + 1);
        EXPECT_EQ(dumpScreen(DumpFormat::Raw), expected);
    }
}

TEST_F(ShellTest, ATypedCharacterGoesToTheNextNameStartingWithIt) {
    struct Case {
        const char* keys;
        uint32_t selected;
        const char* path; // after Enter on it: which of two like-named entries was taken
    };
    // The root lists DOS, A.TXT, MAKEFILE., EMPTY.TXT, OLD.DIR, OLDDIR, SUB, BIG, MANY and DEEP,
    // in this order. The search starts behind the highlight, which stands on DOS at first.
    const Case cases[] = {
        {"\"s\"", 7, "C:\\SUB\\"},
        {"\"o\"", 5, "C:\\OLD.DIR\\"},
        {"\"o\" \"O\"", 6, "C:\\OLDDIR\\"},
        {"\"O\" \"o\" \"o\"", 5, "C:\\OLD.DIR\\"}, // wraps round
        {"\"d\"", 10, "C:\\DEEP\\"},               // the next one, not the highlighted DOS
        {"\"d\" \"d\"", 1, "C:\\DOS\\"},
        {"\"m\" \"m\" \"m\"", 3, nullptr}, // MAKEFILE., MANY, MAKEFILE.
        {"End \"a\"", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        runMain(c.keys);
        EXPECT_EQ(grid.selected, c.selected);
        EXPECT_EQ(toneCount(), 0u);
        if (c.path != nullptr) {
            runMain(keys({c.keys, "Enter"}));
            EXPECT_EQ(fieldText(pathRow), c.path);
        }
    }
    // Far from the view: it scrolls as the arrows would.
    runMain(keys({toMany, "Enter Home Down Down"}));
    std::string expected = dumpScreen(DumpFormat::Raw);
    // From the last entry the search wraps round, passes the two dot entries and stops at entry 3,
    // the first name with an M.
    runMain(keys({toMany, "Enter End \"m\""}));
    EXPECT_EQ(dumpScreen(DumpFormat::Raw), expected);

    // No name starts with it: the tone, and nothing moves.
    runMain("Down");
    std::string before = dumpScreen(DumpFormat::Raw);
    // jumpToName tries all 10 entries, the highlighted one last, before it sounds the tone once.
    runMain("Down \"z\"");
    EXPECT_EQ(toneCount(), 1u);
    EXPECT_EQ(grid.selected, 2u);
    EXPECT_EQ(dumpScreen(DumpFormat::Raw), before);
}

TEST_F(ShellTest, F10QuitsFromEveryStateAndCtrlCFromTheGrid) {
    std::string original = readFile(mainImage());
    const char* quits[] = {
        "F10",    "C-c",          "Down Tab F10", "Tab Tab F10",   "Tab Tab Down F10",
        "F2 F10", "Down Del F10", "Esc F10",      "Tab \"x\" F10", "Enter F10",
    };
    // The scripts give the quit key in the grid, the name field, the drive list, the properties
    // panel, the delete question, the wait for a second Esc, a half-typed name and a subdirectory.
    for (const char* script : quits) {
        SCOPED_TRACE(script);
        EXPECT_EQ(runMain(script), Ended::Terminated);
        EXPECT_FALSE(fileChosen);
        // quitProgram closes only the main window, so a panel or box has to close its own before
        // it hands back Quit.
        EXPECT_EQ(openWindowCount, 0);
        EXPECT_EQ(screenText(9, 0, 80), std::string(80, ' '));
        // Leaving the delete question with F10 must not count as a yes.
        EXPECT_EQ(readFile(mainImage()), original);
    }
    // An empty directory, and the box of a disk error.
    std::string empty = image("empty.img");
    EXPECT_EQ(run({{0x00, empty}}, "F10"), Ended::Terminated);
    // The read-only image turns the deletion into a write error, and F10 is pressed in the box
    // that reports it.
    EXPECT_EQ(run({{0x80, mainImage()}}, keys({toATxt, "Del Enter F10"}), OpenMode::ReadOnly),
              Ended::Terminated);
    EXPECT_EQ(openWindowCount, 0);
    // Ctrl+C in the name field stays the editing control's copy.
    EXPECT_EQ(runMain("Tab C-a C-c"), Ended::Script);
    // The title is still on row 9, so the program has not ended.
    EXPECT_TRUE(onRow(9, "DIRECTORY BOX"));
}

TEST_F(ShellTest, YAndNAnswerTheQuestionAtOnce) {
    std::string path = mainImage();
    // No Enter follows the letter: it answers the question and closes it by itself.
    runMain(keys({toATxt, "Del \"y\""}));
    EXPECT_EQ(cellName(1, 0), "MAKEFILE.");
    EXPECT_EQ(grid.entryCount, 9u);
    EXPECT_EQ(fsckProblems(path, partitionOffset), "");
    runMain(keys({toATxt, "Del \"Y\""})); // MAKEFILE. now stands there
    EXPECT_EQ(cellName(1, 0), "EMPTY.TXT");
    EXPECT_EQ(grid.entryCount, 8u);
    EXPECT_EQ(fsckProblems(path, partitionOffset), "");
}

} // namespace
