/*
 * Drives askYesNo and messageBox with scripted keys and checks the cells they draw, the answers
 * they return and what they leave behind. A script without a closing key ends in ScriptEnded,
 * which leaves the box open so that its layout and colours can be read from the screen. A script
 * that closes the box lets the screen bytes, block count and open window count be compared with
 * those taken before. The table-driven tests call SetUp again for each case, because one case's
 * open box would otherwise still be in the window list for the next.
 */
#include "ui/ui_testing.h"

namespace {

using MessageBoxTest = UiTest;

// The shell reads the answer as the 16-bit result: 0 for "Y E S", 1 for "N O".
static_assert(uint16_t(Answer::Yes) == 0 && uint16_t(Answer::No) == 1);

// Runs the question with the script; the box stays on the screen when the script runs out.
struct Asked {
    // False when the keys ran out first; answer then holds a filler Yes that means nothing, so
    // tests look at this field before it.
    bool answered;
    Answer answer;
};
// The keys have to be installed before askYesNo starts reading. Catching ScriptEnded here turns an
// unfinished question into an ordinary result, so a test can go on to inspect the open box.
Asked ask(const char* question, const std::string& script) {
    useKeys(script);
    try {
        return {true, askYesNo(cr(question))};
    } catch (const ScriptEnded&) {
        return {false, Answer::Yes};
    }
}

// The expected numbers follow from the 18-character question: width 18 + 10 = 28, column (80 - 28)
// / 2 = 26, row (50 - 8) / 2 = 21, and the text starts 5 cells in, at column 31.
TEST_F(MessageBoxTest, DeleteDirectoryQuestionGeometry) {
    paintPattern();
    Asked asked = ask("DELETE DIRECTORY ?", "");
    ASSERT_FALSE(asked.answered);

    EXPECT_EQ(messageWindow.width, 28);
    EXPECT_EQ(messageWindow.height, 8);
    EXPECT_EQ(messageWindow.row, 21);
    EXPECT_EQ(messageWindow.col, 26);
    EXPECT_EQ(screenText(21, 26, 7), "WARNING");
    EXPECT_EQ(screenAttr(21, 26), 0x1F);
    EXPECT_EQ(screenAttr(21, 53), 0x1F);
    // The marks sit 8, 5 and 2 cells before the right edge of the 28-cell box: offsets 20, 23 and
    // 26.
    EXPECT_EQ(screenChar(21, 26 + 20), '=');
    EXPECT_EQ(screenChar(21, 26 + 23), 'M');
    EXPECT_EQ(screenChar(21, 26 + 26), 'X');
    EXPECT_EQ(screenAttr(22, 26), 0x7F);
    EXPECT_EQ(screenAttr(28, 53), 0x7F);
    // The painted pattern has 0x77 at (20, 26) and 0x27 at (29, 26), so finding 0x7F there could
    // only come from the box spilling over.
    EXPECT_NE(screenAttr(20, 26), 0x7F) << "nothing above the box";
    EXPECT_NE(screenAttr(29, 26), 0x7F) << "nothing below the box";

    EXPECT_EQ(screenText(24, 31, 18), "DELETE DIRECTORY ?");
    EXPECT_EQ(screenAttr(24, 31), 0x47);
    EXPECT_EQ(screenAttr(24, 48), 0x47);
    EXPECT_EQ(screenAttr(24, 30), 0x7F);

    // Covers one column beyond each button and the two-cell gap between them, so a button drawn
    // too wide or shifted by one fails. Captions keep their own attribute 0x1F inside the 0x47
    // buttons.
    for (int row = 26; row <= 28; ++row) {
        for (int col = 29; col <= 52; ++col) {
            SCOPED_TRACE(testing::Message() << row << "," << col);
            bool yes = col >= 30 && col <= 39;
            bool no = col >= 42 && col <= 51;
            bool caption = row == 27 && ((col >= 32 && col < 37) || (col >= 45 && col < 48));
            uint8_t expected = caption ? 0x1F : (yes || no) ? 0x47 : 0x7F;
            EXPECT_EQ(screenAttr(row, col), expected);
        }
    }
    EXPECT_EQ(screenText(27, 32, 5), "Y E S");
    EXPECT_EQ(screenText(27, 45, 3), "N O");
}

// Once a choice key has been pressed, the current button is 0xC7 and the other 0xE0, in place of
// the 0x47 both have at first. Left from "Y E S" lands on "N O", so the movement wraps round.
TEST_F(MessageBoxTest, ChoiceMovesAndShowsInTheRecolouredButtons) {
    struct Case {
        const char* script;
        uint8_t yesAttr, noAttr;
    };
    const Case cases[] = {
        {"Tab", 0xE0, 0xC7},
        {"Tab Tab", 0xC7, 0xE0},
        {"Left", 0xE0, 0xC7},
        {"Right Left", 0xC7, 0xE0},
        {"Right Down F1 \"x\"", 0xE0, 0xC7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        SetUp();
        ASSERT_FALSE(ask("DELETE DIRECTORY ?", c.script).answered);
        // The whole 10 x 3 area is compared, captions included: recolouring replaces the 0x1F of
        // the caption cells too, while their characters stay.
        for (int row = 26; row <= 28; ++row) {
            for (int col = 0; col < 10; ++col) {
                ASSERT_EQ(screenAttr(row, 30 + col), c.yesAttr) << row << "," << col;
                ASSERT_EQ(screenAttr(row, 42 + col), c.noAttr) << row << "," << col;
            }
        }
        EXPECT_EQ(screenText(27, 32, 5), "Y E S");
        EXPECT_EQ(screenText(27, 45, 3), "N O");
    }
}

// Esc means No even when the choice is back on "Y E S", as in "Tab Tab Esc". Keys with no meaning
// to the box, such as Space or "q", neither close it nor move the choice.
TEST_F(MessageBoxTest, AnswersAndTheScreenLeftAsBefore) {
    struct Case {
        const char* script;
        Answer answer;
    };
    const Case cases[] = {
        {"Enter", Answer::Yes},
        {"Tab Enter", Answer::No},
        {"Tab Tab Enter", Answer::Yes},
        {"Esc", Answer::No},
        {"Tab Tab Esc", Answer::No},
        {"Left Enter", Answer::No},
        {"Right Right Enter", Answer::Yes},
        {"Down Up Space \"q\" F2 Enter", Answer::Yes},
        // Y and N answer at once, in either case, whatever the current choice.
        {"\"y\"", Answer::Yes},
        {"\"Y\"", Answer::Yes},
        {"Tab \"Y\"", Answer::Yes},
        {"\"n\"", Answer::No},
        {"Tab Tab \"N\"", Answer::No},
        // F10 closes the box unanswered: the program is to end.
        {"F10", Answer::Quit},
        {"Tab F10", Answer::Quit},
        {"KpEnter", Answer::Yes},
        {"Tab S-Tab Enter", Answer::Yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        SetUp();
        paintPattern();
        // Taken after painting and before the question, so it is the exact picture that closing
        // has to bring back.
        std::vector<uint8_t> before = screenBytes();
        uint16_t blocks = blockCount;
        Asked asked = ask("DELETE FILE ?", c.script);
        ASSERT_TRUE(asked.answered);
        EXPECT_EQ(asked.answer, c.answer);
        EXPECT_EQ(screenBytes(), before);
        EXPECT_EQ(blockCount, blocks);
        EXPECT_EQ(openWindowCount, 0);
        // No key may be left over: the box has to close on the script's last key and not on an
        // earlier one.
        EXPECT_EQ(headlessKeysLeft(), 0u);
    }
}

TEST_F(MessageBoxTest, BoxOverTheMainWindowIsWindowTwoAndGoesAway) {
    openMainWindow();
    showWindow(mainWindow);
    std::vector<uint8_t> before = screenBytes();
    uint16_t blocks = blockCount;
    Asked asked = ask("DELETE DIRECTORY ?", "Tab Enter");
    // The record can still be read after the box has closed, because closing works on the window
    // list's copy and leaves this one as it was.
    EXPECT_EQ(messageWindow.windowId, 2);
    ASSERT_TRUE(asked.answered);
    EXPECT_EQ(asked.answer, Answer::No);
    EXPECT_EQ(screenBytes(), before);
    EXPECT_EQ(blockCount, blocks);
    EXPECT_EQ(openWindowCount, 1);
}

// Column and width part ways for short texts. "ABC" gives 3 + 10 = 13 and column (80 - 13) / 2 =
// 33, while the width is raised to 16; the empty text gives column 35 in the same way. The button
// is centred in the final width: (27 - 10) / 2 = 8 and (16 - 10) / 2 = 3.
TEST_F(MessageBoxTest, MessageGeometry) {
    struct Case {
        const char* message;
        uint16_t width, col, okCol;
    };
    const Case cases[] = {
        {" DISK WRITE ERROR", 27, 26, 8},
        {"ABC", 16, 33, 3},
        {"", 16, 35, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SetUp();
        useKeys("");
        EXPECT_THROW(messageBox(cr(c.message)), ScriptEnded);
        EXPECT_EQ(messageWindow.width, c.width);
        EXPECT_EQ(messageWindow.col, c.col);
        EXPECT_EQ(messageWindow.row, 21);
        EXPECT_EQ(okButton.col, c.okCol);
        EXPECT_EQ(okButton.row, 4);
        // okButton.col counts from the window's left edge, so the screen column is the sum. The
        // button's top row is found at 26, which is 21 + 4 and one more for the title bar.
        int okScreen = c.col + c.okCol;
        EXPECT_EQ(screenAttr(26, okScreen), 0x47);
        EXPECT_EQ(screenAttr(28, okScreen + 9), 0x47);
        EXPECT_EQ(screenText(27, okScreen + 3, 3), "O K");
        EXPECT_EQ(screenAttr(27, okScreen + 3), 0x1F);
    }
}

TEST_F(MessageBoxTest, MessageIsCentredAndEndsOnlyOnEnterEscOrF10) {
    paintPattern();
    // None of these keys closes a message, so the script runs out with the box still open.
    std::vector<uint8_t> before = screenBytes();
    useKeys("Tab Left Space \"x\" F1");
    EXPECT_THROW(messageBox(cr(" DISK WRITE ERROR")), ScriptEnded);
    EXPECT_EQ(screenText(24, 31, 17), " DISK WRITE ERROR");
    EXPECT_EQ(screenAttr(24, 31), 0x47);
    EXPECT_EQ(screenText(27, 37, 3), "O K");
    EXPECT_EQ(screenAttr(26, 34), 0x47) << "O K is never recoloured";

    struct Ending {
        const char* script;
        MessageEnd end;
    };
    const Ending endings[] = {
        {"Enter", MessageEnd::Closed},
        {"Esc", MessageEnd::Closed},
        {"Tab Down KpEnter", MessageEnd::Closed},
        {"Tab F10", MessageEnd::Quit}, // the box goes all the same; the caller ends the run
    };
    // The picture in before stays valid for these cases, since paintPattern paints the same cells
    // every time.
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.script);
        SetUp();
        paintPattern();
        uint16_t blocks = blockCount;
        useKeys(ending.script);
        EXPECT_EQ(messageBox(cr(" DISK WRITE ERROR")), ending.end);
        EXPECT_EQ(headlessKeysLeft(), 0u);
        EXPECT_EQ(screenBytes(), before);
        EXPECT_EQ(blockCount, blocks);
        EXPECT_EQ(openWindowCount, 0);
    }
}

} // namespace
