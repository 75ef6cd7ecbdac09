// The dirbox binary in a real terminal: tmux runs it at 80x50 and 80x24, keys are sent to the
// pane and the pane's text is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/testdata/support.h"

namespace {

// One cell of a pane as tmux shows it: its character (UTF-8) and what the SGR codes before it
// set. Colours are the SGR numbers: 30-37 and 90-97 foreground, 40-47 and 100-107 background,
// 0 for the terminal's default.
struct PaneCell {
    std::string text;
    int foreground = 0;
    int background = 0;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool lineDrawing = false;

    bool looksLike(const PaneCell& other) const {
        return foreground == other.foreground && background == other.background &&
               bold == other.bold && blink == other.blink && reverse == other.reverse;
    }
};

void applySgr(PaneCell& state, const std::string& parameters) {
    std::vector<int> codes;
    size_t start = 0;
    while (start <= parameters.size()) {
        size_t end = parameters.find(';', start);
        if (end == std::string::npos) {
            end = parameters.size();
        }
        codes.push_back(end > start ? std::stoi(parameters.substr(start, end - start)) : 0);
        start = end + 1;
    }
    for (size_t i = 0; i < codes.size(); ++i) {
        int code = codes[i];
        if (code == 0) {
            state = PaneCell{"", 0, 0, false, false, false, state.lineDrawing};
        } else if (code == 1) {
            state.bold = true;
        } else if (code == 22) {
            state.bold = false;
        } else if (code == 5) {
            state.blink = true;
        } else if (code == 25) {
            state.blink = false;
        } else if (code == 7) {
            state.reverse = true;
        } else if (code == 27) {
            state.reverse = false;
        } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
            state.foreground = code;
        } else if (code == 39) {
            state.foreground = 0;
        } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
            state.background = code;
        } else if (code == 49) {
            state.background = 0;
        } else if ((code == 38 || code == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
            // 256-colour form of the 16 colours
            int n = codes[i + 2];
            int sgr = n < 8 ? 30 + n : 90 + n - 8;
            (code == 38 ? state.foreground : state.background) = code == 38 ? sgr : sgr + 10;
            i += 2;
        }
    }
}

std::vector<std::vector<PaneCell>> parsePane(const std::string& text) {
    std::vector<std::vector<PaneCell>> rows(1);
    PaneCell state;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            rows.emplace_back();
        } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = text.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
            if (end == std::string::npos) {
                break;
            }
            if (text[end] == 'm') {
                applySgr(state, text.substr(i + 2, end - i - 2));
            }
            i = end;
        } else if (c == 0x1B && i + 2 < text.size() && (text[i + 1] == '(' || text[i + 1] == ')')) {
            state.lineDrawing = text[i + 2] == '0';
            i += 2;
        } else if (c == 0x0E || c == 0x0F) {
            state.lineDrawing = c == 0x0E;
        } else if (c < 0x80 || c >= 0xC0) {
            PaneCell cell = state;
            size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            cell.text = text.substr(i, length);
            i += length - 1;
            rows.back().push_back(cell);
        }
    }
    return rows;
}

// The cell at (row, col) of a parsed pane; beyond the end of a row (tmux leaves out trailing
// default cells) a blank in the default colours.
PaneCell cellAt(const std::vector<std::vector<PaneCell>>& pane, int row, int col) {
    if (row < int(pane.size()) && col < int(pane[size_t(row)].size())) {
        return pane[size_t(row)][size_t(col)];
    }
    return PaneCell{" "};
}

using testdata::CommandResult;
using testdata::copyImage;
using testdata::fsckProblems;
using testdata::partitionOffset;
using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

class TmuxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (runCommand("command -v tmux").status != 0) {
            FAIL() << "tmux is not installed (scripts/install-deps installs it)";
        }
        session = "dirbox-test-" + testdata::uniqueName();
        socket = (testdata::scratchRoot() / ("tmux-" + testdata::uniqueName())).string();
    }

    void TearDown() override {
        if (!session.empty()) {
            tmux("kill-server");
        }
        std::error_code ec;
        std::filesystem::remove(socket, ec);
        for (const auto& path : scratch) {
            std::filesystem::remove(path, ec);
        }
    }

    testdata::CommandResult tmux(const std::string& arguments) {
        // The server and what it runs speak UTF-8 unless a test says otherwise.
        return runCommand("LC_ALL=C.UTF-8 tmux -S " + quote(socket) + " " + arguments);
    }

    // Starts `command` in a detached session of the given size, with `environment` (variable
    // assignments) exported; the shell that runs it reports the exit status and the terminal
    // modes once it ends.
    void start(const std::string& command, int rows, int cols = 80,
               const std::string& environment = "TERM=xterm-256color") {
        std::string script = command + "; echo \"EXITED $?\"; stty -a | tr ' ' '\\n' | grep -x -e "
                                       "'-\\?icanon' -e '-\\?echo' | tr '\\n' ' '; echo; sleep 600";
        auto r = tmux("-f /dev/null new-session -d -s " + session + " -x " + std::to_string(cols) +
                      " -y " + std::to_string(rows) + " " +
                      quote("export " + environment + "; " + script));
        ASSERT_EQ(r.status, 0) << r.output;
        tmux("set-option -t " + session + " status off");
        resize(rows, cols);
    }

    // Ends the session and its server; the next start() gets a server of its own (a socket
    // just left by a server cannot be taken again at once).
    void endSession() {
        tmux("kill-server");
        std::error_code ec;
        std::filesystem::remove(socket, ec);
        socket = (testdata::scratchRoot() / ("tmux-" + testdata::uniqueName())).string();
    }

    void resize(int rows, int cols) {
        tmux("resize-window -t " + session + " -x " + std::to_string(cols) + " -y " +
             std::to_string(rows));
    }

    // The pane's rows with their colours, as `capture-pane -e` reports them.
    std::vector<std::vector<PaneCell>> colouredPane() {
        return parsePane(tmux("capture-pane -e -p -t " + session).output);
    }

    // What tmux reports for `format` once it reads `expected` (bounded: the program may still be
    // taking the last key); the last report otherwise.
    std::string displayOnce(const std::string& format, const std::string& expected) {
        std::string value;
        for (int i = 0; i < 150; ++i) {
            value = display(format);
            if (value == expected) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return value;
    }

    std::string display(const std::string& format) {
        std::string out = tmux("display -p -t " + session + " " + quote(format)).output;
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

    std::string pane() { return tmux("capture-pane -p -t " + session).output; }

    // Waits (bounded) until the pane shows `text` and has stopped changing (a capture may catch
    // the program half-way through drawing); returns the pane as last read.
    std::string waitFor(const std::string& text, bool present = true) {
        std::string screen;
        std::string previous;
        for (int i = 0; i < 150; ++i) {
            screen = pane();
            if ((screen.find(text) != std::string::npos) == present && screen == previous) {
                return screen;
            }
            previous = screen;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "pane " << (present ? "never showed " : "still shows ") << text << ":\n"
                      << screen;
        return screen;
    }

    void keys(const std::string& names) {
        tmux("send-keys -t " + session + " " + names);
        // Let the program take them one by one (Esc is told apart from a sequence by time).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Tab to the name field, Tab to the drive list, open it with Down, take its first line (A:)
    // and leave the drive list with Enter.
    void chooseDriveA() {
        for (const char* key : {"Tab", "Tab", "Down", "Enter", "Enter"}) {
            keys(key);
        }
    }

    std::string image(const std::string& name) {
        scratch.push_back(copyImage(name));
        return scratch.back();
    }

    // Runs dirbox on a private copy of main.img served by nbdkit over a Unix socket, every
    // read and write `delay` long (nbdkit's delay filter); nbdkit ends with the run.
    std::string startBehindASlowDisk(const std::string& delay) {
        if (runCommand("command -v nbdkit").status != 0) {
            ADD_FAILURE() << "nbdkit is not installed (scripts/install-deps installs it)";
            return "";
        }
        std::string main = image("main.img");
        std::string nbdSocket = socket + ".nbd";
        scratch.push_back(nbdSocket);
        start("nbdkit -U " + quote(nbdSocket) + " --filter=delay file " + quote(main) +
                  " rdelay=" + delay + " wdelay=" + delay + " --run " +
                  quote(quote(binary) + " --no-beep " + quote("nbd+unix:///?socket=" + nbdSocket)),
              50);
        return main;
    }

    // Reads the pane until `done(pane)`, bounded; whether `seen(pane)` held for one of the
    // panes read on the way (the last one included).
    bool seenBefore(const std::function<bool(const std::string&)>& seen,
                    const std::function<bool(const std::string&)>& done) {
        bool found = false;
        for (int i = 0; i < 600; ++i) {
            std::string screen = pane();
            found = found || seen(screen);
            if (done(screen)) {
                return found;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "the pane never reached its end state:\n" << pane();
        return found;
    }

    std::string session;
    std::string socket;
    std::vector<std::string> scratch;
};

bool shows(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
}

TEST_F(TmuxTest, FullSizeTerminal) {
    std::string main = image("main.img");
    std::string floppy = image("floppy.img");
    start(quote(binary) + " --no-beep " + quote(main) + " " + quote(floppy), 50);
    std::string screen = waitFor("DIRECTORY BOX");
    EXPECT_NE(screen.find("PRESS F2 FOR FILE PROPERTIES"), std::string::npos) << screen;
    EXPECT_NE(screen.find("TOTALFILES :  10"), std::string::npos) << screen;
    EXPECT_NE(screen.find("A.TXT"), std::string::npos) << screen;
    // The window's frame and the grid in their rows.
    std::string rows[50];
    {
        size_t start = 0;
        for (int i = 0; i < 50 && start < screen.size(); ++i) {
            size_t end = screen.find('\n', start);
            rows[i] = screen.substr(start, end - start);
            start = end == std::string::npos ? screen.size() : end + 1;
        }
    }
    EXPECT_NE(rows[9].find("DIRECTORY BOX"), std::string::npos) << screen;
    EXPECT_NE(rows[13].find("DOS"), std::string::npos) << screen;
    EXPECT_NE(rows[14].find("A.TXT"), std::string::npos) << screen;

    keys("Down F2");
    screen = waitFor("FILE PROPERTIES");
    EXPECT_NE(screen.find("FILE START CLUSTER : 5"), std::string::npos) << screen;
    EXPECT_NE(screen.find("FILE ACCESS DATE : 31/12/99"), std::string::npos) << screen;
    keys("Space");
    waitFor("FILE START CLUSTER", false);

    keys("DC");
    waitFor("DELETE FILE ?");
    keys("Enter");
    screen = waitFor("TOTALFILES :  9");
    EXPECT_EQ(screen.find("A.TXT"), std::string::npos) << screen;

    chooseDriveA();
    screen = waitFor("FLOPPY.TXT");
    EXPECT_NE(screen.find("A:\\"), std::string::npos) << screen;

    keys("Escape");
    keys("Escape");
    screen = waitFor("EXITED 0");
    EXPECT_EQ(screen.find("DIRECTORY BOX"), std::string::npos) << screen;
    // Canonical mode and echo are back on.
    EXPECT_NE(screen.find("icanon echo"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-echo "), std::string::npos) << screen;
    EXPECT_EQ(tmux("display -p -t " + session + " '#{alternate_on}'").output, "0\n");
    EXPECT_EQ(tmux("display -p -t " + session + " '#{cursor_flag}'").output, "1\n");
    EXPECT_EQ(fsckProblems(main, partitionOffset), "");
}

TEST_F(TmuxTest, SmallTerminalFollowsTheFocus) {
    std::string main = image("main.img");
    std::string floppy = image("floppy.img");
    start(quote(binary) + " --no-beep " + quote(main) + " " + quote(floppy), 24);
    std::string screen = waitFor("DOS");
    EXPECT_NE(screen.find("A.TXT"), std::string::npos) << screen;

    keys("Down F2");
    screen = waitFor("FILE PROPERTIES");
    EXPECT_NE(screen.find("FILE SIZE : 10"), std::string::npos) << screen;
    keys("Space");
    waitFor("FILE START CLUSTER", false);

    keys("DC");
    waitFor("DELETE FILE ?");
    keys("Enter");
    // MAKEFILE. stands in the grid before the deletion too: wait for the box to go first (the
    // deletion's flush can outlast the pause after a key on a busy machine).
    waitFor("DELETE FILE ?", false);
    screen = waitFor("MAKEFILE.");
    EXPECT_EQ(screen.find("A.TXT"), std::string::npos) << screen;

    chooseDriveA();
    waitFor("FLOPPY.TXT");

    // Enter on a file ends at once and names it on standard output.
    keys("Enter");
    screen = waitFor("EXITED 0");
    EXPECT_NE(screen.find("A:\\FLOPPY.TXT"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
    EXPECT_EQ(tmux("display -p -t " + session + " '#{alternate_on}'").output, "0\n");
    EXPECT_EQ(fsckProblems(main, partitionOffset), "");
}

TEST_F(TmuxTest, NoArgumentShowsTheDemoAndSigtermRestoresTheTerminal) {
    std::string pidFile = (testdata::scratchRoot() / (testdata::uniqueName() + ".pid")).string();
    scratch.push_back(pidFile);
    start("sh -c " + quote("echo $$ >" + quote(pidFile) + "; exec " + quote(binary) + " --no-beep"),
          50);
    std::string screen = waitFor("DIRECTORY BOX");
    EXPECT_NE(screen.find("C:\\"), std::string::npos) << screen;
    std::string pid = testdata::readFile(pidFile);
    ASSERT_FALSE(pid.empty());
    runCommand("kill -TERM " + pid);
    screen = waitFor("EXITED");
    EXPECT_EQ(screen.find("DIRECTORY BOX"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
    EXPECT_EQ(tmux("display -p -t " + session + " '#{alternate_on}'").output, "0\n");
}

TEST_F(TmuxTest, ChosenPathCanBeCapturedWhileTheScreenIsShown) {
    // Standard output is a pipe here; the screen goes to the terminal all the same.
    std::string floppy = image("floppy.img");
    start("p=$(" + quote(binary) + " --no-beep " + quote(floppy) + "); echo \"GOT[$p]\"", 50);
    std::string screen = waitFor("FLOPPY.TXT");
    EXPECT_NE(screen.find("DIRECTORY BOX"), std::string::npos) << screen;
    keys("Enter");
    screen = waitFor("EXITED 0");
    EXPECT_NE(screen.find("GOT[A:\\FLOPPY.TXT]"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
}

TEST_F(TmuxTest, AKeyRightBehindAnEscArrivesOnce) {
    // Esc and Shift+Right in one write: curses hands over the Esc, then Shift+Right as a key
    // code, which is also the code of a character (U+0192) that must not be typed as well.
    std::string floppy = image("floppy.img");
    start(quote(binary) + " --no-beep -r " + quote(floppy), 50);
    waitFor("FLOPPY.TXT");
    keys("Tab");
    ASSERT_EQ(displayOnce("#{cursor_flag}", "1"), "1");
    keys("Escape S-Right");
    keys("End");
    std::string screen = waitFor("DIRECTORY BOX");
    EXPECT_NE(screen.find("\u2551FLOPPY.TXT\u266a\u25d9"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\u0192"), std::string::npos) << screen;
}

// The demo's rows: DIRECTORY BOX's title bar on row 9, the highlight on DIRBOX. (row 13), a file's
// cyan marker on row 14, the directory DOS's red marker on row 20.
TEST_F(TmuxTest, ColoursOnEveryKindOfTerminal) {
    struct Case {
        std::string term;
        std::string options;
        bool colours;
        bool hidesCursor;        // vt100 and xterm-color have no way to hide it
        int highlightBackground; // bit 7: blinking over red, or steady light red
        bool blinks;
    };
    const Case cases[] = {
        {"xterm-256color", "", true, true, 41, true},
        {"xterm-256color", "--no-blink", true, true, 101, false},
        {"xterm", "", true, true, 41, true},
        {"screen", "", true, true, 41, true},
        {"linux", "", true, true, 41, true},
        {"xterm-color", "", true, false, 41, false}, // 8 colours, no blink, no civis
        {"vt100", "", false, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term + " " + c.options);
        start(quote(binary) + " --no-beep " + c.options, 50, 80, "TERM=" + c.term);
        waitFor("DIRECTORY BOX");
        auto pane = colouredPane();
        PaneCell window = cellAt(pane, 9, 30);
        PaneCell file = cellAt(pane, 14, 6);
        PaneCell directory = cellAt(pane, 20, 6);
        PaneCell highlight = cellAt(pane, 13, 9);
        EXPECT_EQ(highlight.blink, c.blinks);
        if (c.colours) {
            EXPECT_EQ(window.background, 44);    // blue
            EXPECT_EQ(file.background, 46);      // cyan
            EXPECT_EQ(directory.background, 41); // red
            EXPECT_EQ(highlight.background, c.highlightBackground);
        } else {
            EXPECT_TRUE(highlight.reverse);
            EXPECT_FALSE(cellAt(pane, 14, 9).reverse); // AUTOEXEC.BAT, not highlighted
        }
        if (c.hidesCursor) {
            EXPECT_EQ(displayOnce("#{cursor_flag}", "0"), "0");
        }
        // The question: after Tab, N O (columns 42-51) is the current answer, Y E S the other.
        keys("DC");
        waitFor("DELETE FILE ?");
        keys("Tab");
        PaneCell current;
        PaneCell other;
        for (int i = 0; i < 150 && current.looksLike(other); ++i) {
            pane = colouredPane();
            current = cellAt(pane, 27, 46);
            other = cellAt(pane, 27, 35);
            if (current.looksLike(other)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        EXPECT_FALSE(current.looksLike(other));
        if (!c.colours) {
            EXPECT_TRUE(current.reverse);
            EXPECT_FALSE(other.reverse);
        }
        endSession();
    }
}

TEST_F(TmuxTest, ATerminalThatCannotMoveItsCursorIsRefused) {
    start(quote(binary) + " --no-beep", 50, 80, "TERM=dumb");
    std::string screen = waitFor("EXITED 2");
    EXPECT_NE(screen.find("dirbox: cannot use the terminal type 'dumb': it cannot move the cursor\n"
                          "EXITED 2"),
              std::string::npos)
        << screen;
}

// Lines of the plain pane.
std::vector<std::string> paneLines(const std::string& screen) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(screen.substr(start, end - start));
    }
    return lines;
}

// Where the title bar's text stands in the pane: row and column, -1 when it is not in view.
std::pair<int, int> titleAt(const std::string& screen) {
    std::vector<std::string> lines = paneLines(screen);
    for (size_t row = 0; row < lines.size(); ++row) {
        size_t col = lines[row].find("DIRECTORY BOX");
        if (col != std::string::npos) {
            return {int(row), int(col)};
        }
    }
    return {-1, -1};
}

TEST_F(TmuxTest, TheViewKeepsToTheWindowInSmallAndLargeTerminals) {
    start(quote(binary) + " --no-beep", 24, 80);
    std::string screen = waitFor("DIRECTORY BOX");
    // At 80x24 the view starts at the window's top row, 9.
    EXPECT_EQ(titleAt(screen), std::make_pair(0, 4)) << screen;
    EXPECT_EQ(displayOnce("#{cursor_flag}", "0"), "0");

    // Tab: the name field (screen row 29) and the path below it (row 32) are in view, the cursor in
    // the field; Tab again: the drive list (row 11); Tab: back to the grid.
    keys("Tab");
    EXPECT_EQ(displayOnce("#{cursor_flag} #{cursor_y} #{cursor_x}", "1 20 7"), "1 20 7");
    screen = waitFor("DIRBOX.");
    std::vector<std::string> lines = paneLines(screen);
    ASSERT_GE(lines.size(), 24u) << screen;
    EXPECT_NE(lines[20].find("\u2551DIRBOX."), std::string::npos) << screen;
    EXPECT_NE(lines[23].find("\u2551C:\\"), std::string::npos) << screen;

    keys("Tab");
    EXPECT_EQ(displayOnce("#{cursor_flag} #{cursor_y} #{cursor_x}", "1 2 7"), "1 2 7");
    keys("Tab");
    EXPECT_EQ(displayOnce("#{cursor_flag}", "0"), "0");

    // Larger than 80x50 in either direction: the screen centred; 132x43 shows the whole window
    // (31 rows) in the middle of its rows.
    struct Size {
        int rows, cols;
        std::pair<int, int> title;
    };
    const Size sizes[] = {{43, 132, {6, 30}},
                          {50, 80, {9, 4}},
                          {60, 100, {14, 14}},
                          {24, 80, {0, 4}},
                          {24, 60, {0, 0}}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
        resize(size.rows, size.cols);
        screen = waitFor("DIRECTORY BOX");
        for (int i = 0; i < 20 && titleAt(screen) != size.title; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            screen = waitFor("DIRECTORY BOX");
        }
        EXPECT_EQ(titleAt(screen), size.title) << screen;
    }

    // Too small for the grid and a field together: Tab brings each field into view in turn,
    // and the view stays on the window (its column 4 at the pane's left edge).
    resize(8, 30);
    waitFor("DIRBOX.");
    keys("Tab");
    EXPECT_EQ(displayOnce("#{cursor_flag} #{cursor_y} #{cursor_x}", "1 6 3"), "1 6 3");
    screen = waitFor("\u2551DIRBOX.");
    EXPECT_EQ(paneLines(screen).at(6).rfind("  \u2551DIRBOX.", 0), 0u) << screen;
    keys("Tab");
    EXPECT_EQ(displayOnce("#{cursor_flag} #{cursor_y} #{cursor_x}", "1 1 3"), "1 1 3");
    screen = waitFor("\u2551C:\\");
    EXPECT_EQ(paneLines(screen).at(1).rfind("  \u2551C:\\", 0), 0u) << screen;
    keys("Tab");
    EXPECT_EQ(displayOnce("#{cursor_flag}", "0"), "0");
}

TEST_F(TmuxTest, WithoutUtf8TheFramesUseTheLineDrawingSet) {
    for (std::string locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        start(quote(binary) + " --no-beep", 50, 80, "TERM=xterm LC_ALL=" + locale);
        std::string screen = waitFor("DIRECTORY BOX");
        std::vector<std::string> lines = paneLines(screen);
        ASSERT_GE(lines.size(), 12u) << screen;
        auto pane = colouredPane();
        if (locale == "C") {
            // tmux reports the line-drawing characters by their codes: l, q, k, x.
            EXPECT_EQ(lines[10].substr(6, 4), "lqqq") << screen;
            EXPECT_TRUE(cellAt(pane, 10, 6).lineDrawing);
            EXPECT_EQ(lines[11].substr(6, 4), "xC:\\") << screen;
            EXPECT_FALSE(cellAt(pane, 11, 7).lineDrawing);
        } else {
            EXPECT_EQ(lines[10].find("\u2554\u2550\u2550"), 6u) << screen;
            EXPECT_FALSE(cellAt(pane, 10, 6).lineDrawing);
        }
        endSession();
    }
}

TEST_F(TmuxTest, ASecondDirboxOnAnImageDirboxHoldsIsRefused) {
    std::string floppy = image("floppy.img");
    start(quote(binary) + " --no-beep " + quote(floppy), 50);
    waitFor("FLOPPY.TXT");
    for (const char* mode : {"", "-r"}) {
        SCOPED_TRACE(mode);
        testdata::CommandResult second =
            runCommand(quote(binary) + " " + mode + " --keys '' " + quote(floppy) + " </dev/null");
        EXPECT_EQ(second.status, 2) << second.output;
        EXPECT_NE(second.output.find(floppy + ": in use: locked by another process"),
                  std::string::npos)
            << second.output;
        EXPECT_EQ(std::count(second.output.begin(), second.output.end(), '\n'), 1) << second.output;
    }
    // mtools takes no lock on an image named with -i: it reads the image all the same.
    testdata::CommandResult mdir =
        runCommand("MTOOLS_SKIP_CHECK=1 mdir -b -i " + quote(floppy) + " ::/");
    EXPECT_EQ(mdir.status, 0) << mdir.output;
    EXPECT_NE(mdir.output.find("FLOPPY.TXT"), std::string::npos) << mdir.output;
    keys("Escape");
    keys("Escape");
    EXPECT_NE(waitFor("EXITED 0").find("EXITED 0"), std::string::npos);
    // Once it has ended, the image is free again.
    testdata::CommandResult after =
        runCommand(quote(binary) + " --keys '' " + quote(floppy) + " </dev/null");
    EXPECT_EQ(after.status, 0) << after.output;
}

// Behind a disk that takes 400 ms for each request: the window is on the terminal while the
// root is still being read, not only once the program waits for its first key.
TEST_F(TmuxTest, ASlowDiskShowsTheWindowWhileTheRootLoads) {
    startBehindASlowDisk("400ms");
    EXPECT_TRUE(seenBefore(
        [](const std::string& screen) {
            return shows(screen, "DIRECTORY BOX") && !shows(screen, "A.TXT");
        },
        [](const std::string& screen) { return shows(screen, "TOTALFILES :  10"); }));
    keys("Escape");
    keys("Escape");
    waitFor("EXITED 0");
}

// The answered question leaves the screen as the deletion starts, and a Del and an Enter typed
// while it runs are dropped: they neither ask nor answer a second question.
TEST_F(TmuxTest, ASlowDeletionShowsTheBoxGoneAndDropsWhatIsTypedMeanwhile) {
    std::string main = startBehindASlowDisk("400ms");
    waitFor("TOTALFILES :  10");
    keys("DC");
    waitFor("DELETE DIRECTORY ?");
    tmux("send-keys -t " + session + " Enter");
    // The deletion of DOS takes a dozen requests: several seconds in which the list is the old
    // one.
    bool boxGoneMidway = seenBefore(
        [](const std::string& screen) {
            return !shows(screen, "DELETE DIRECTORY ?") && shows(screen, "TOTALFILES :  10");
        },
        [](const std::string& screen) {
            return !shows(screen, "DELETE DIRECTORY ?") || shows(screen, "TOTALFILES :  9");
        });
    EXPECT_TRUE(boxGoneMidway) << pane();
    ASSERT_TRUE(shows(pane(), "TOTALFILES :  10")) << "the deletion ended before keys were typed";
    // Typed blind while the disk works: Del on A.TXT, then Enter for its question.
    tmux("send-keys -t " + session + " DC Enter");
    std::string screen = waitFor("TOTALFILES :  9");
    // Long enough for a second deletion to have asked and started on this disk.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    screen = pane();
    EXPECT_TRUE(shows(screen, "TOTALFILES :  9")) << screen;
    EXPECT_FALSE(shows(screen, "DELETE FILE ?")) << screen;
    EXPECT_TRUE(shows(screen, "A.TXT")) << screen;
    keys("Escape");
    keys("Escape");
    waitFor("EXITED 0");
    CommandResult listing =
        runCommand("MTOOLS_SKIP_CHECK=1 mdir -b -i " + quote(main + "@@1M") + " ::");
    EXPECT_FALSE(shows(listing.output, "::/DOS/")) << listing.output;
    EXPECT_TRUE(shows(listing.output, "::/A.TXT")) << listing.output;
    EXPECT_EQ(fsckProblems(main, partitionOffset), "");
}

} // namespace

namespace {

// Alt+F7 as the terminal sends it opens the search; Esc typed while it reads a slow disk stops
// it between two directories, keeping what it found, and Esc then closes the window.
class TmuxFindTest : public TmuxTest {};

TEST_F(TmuxFindTest, AltF7AndEscWhileSearching) {
    start(quote(binary) + " --no-beep", 50);
    waitFor("DIRECTORY BOX");
    keys("M-F7");
    waitFor("MATCHES : 0");
    keys("'*.txt' Enter");
    std::string screen = waitFor("C:\\DOS\\README.TXT");
    EXPECT_NE(screen.find("MATCHES : 5"), std::string::npos) << screen;
    keys("Escape");
    screen = waitFor("FIND", false);
    EXPECT_NE(screen.find("DIRECTORY BOX"), std::string::npos) << screen;
    endSession();

    startBehindASlowDisk("200ms");
    waitFor("DIRECTORY BOX");
    keys("F7");
    waitFor("MATCHES : 0");
    tmux("send-keys -t " + session + " '*' Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tmux("send-keys -t " + session + " Escape");
    screen = waitFor("STOPPED");
    EXPECT_EQ(screen.find("SEARCHING"), std::string::npos) << screen;
    keys("Escape");
    waitFor("FIND", false);
}

} // namespace
