// The terminal backend: the 80x50 cells of 0xB800:0000 drawn with ncursesw in their 16 colours
// (or what the terminal has of them) and code page 437 glyphs, keys read in raw mode and turned
// into key words, the bell as the refusal tone. The terminal is put back on every way out,
// signals and crashes included.
#include "platform/terminal/terminal.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <string>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>
// term.h names every capability as a macro; these clash with ours.
#undef tone

#include "platform/host.h"
#include "platform/keycodes.h"
#include "platform/platform.h"
#include "platform/terminal/look.h"
#include "platform/terminal/mapping.h"

namespace {

// What one cell byte pair becomes on this terminal, worked out once at the start.
struct CellStyle {
    attr_t attrs;
    short pair;
};
struct Glyph {
    wchar_t character;
    attr_t attrs; // A_ALTCHARSET for the line-drawing set
};

struct TerminalState {
    bool active;
    bool exitHookSet;
    Tone tone;
    ColourDepth depth;
    bool utf8;
    SCREEN* screen;
    Viewport view;
    std::array<CellStyle, 256> styles;
    std::array<Glyph, 256> glyphs;
    // The frame on the terminal: the cells as last drawn, where, and on a terminal of what
    // size. Only the cells that changed since are handed to curses.
    std::array<uint16_t, textRows * textCols> shown;
    bool frameValid;
    int offsetRow;
    int offsetCol;
    int shownLines;
    int shownCols;
    termios savedTermios;
    bool termiosSaved;
    timespec started;
    // Milliseconds (from `started`) of the last frame drawn and of the last call while the
    // program worked between key waits.
    int64_t presentedAt;
    int64_t workingAt;
    // The terminal's file descriptors: standard input and output, or /dev/tty when either is
    // redirected (so that `path=$(dirbox disk.img)` still shows the screen).
    int inFd;
    int outFd;
    FILE* ttyFile; // the opened /dev/tty, or null
    // A key read ahead by a look at the keyboard (work that Esc can stop), given out next.
    bool keyWaiting;
    ScriptKey waitingKey;
};

TerminalState tty = {};

// What a signal handler writes to put the terminal back: worked out at start, since nothing
// that allocates may run inside a handler.
std::array<char, 256> restoreSequence = {};
size_t restoreLength = 0;

constexpr std::array<int, 3> endSignals = {SIGTERM, SIGHUP, SIGINT};
constexpr std::array<int, 5> crashSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
std::array<struct sigaction, endSignals.size()> savedEndActions = {};
std::array<struct sigaction, crashSignals.size()> savedCrashActions = {};

// Room to handle a crash caused by running out of stack.
alignas(16) std::array<char, 64 * 1024> signalStack = {};

// PC colour number (blue is 1, red is 4) to the curses colour of the same look.
constexpr std::array<short, 8> cursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

void appendRestore(const char* capability) {
    if (capability == nullptr || capability == reinterpret_cast<const char*>(-1)) {
        return;
    }
    size_t length = std::strlen(capability);
    if (restoreLength + length > restoreSequence.size()) {
        return;
    }
    std::memcpy(restoreSequence.data() + restoreLength, capability, length);
    restoreLength += length;
}

char* capability(const char* name) {
    return tigetstr(const_cast<char*>(name));
}

// Async-signal-safe: raw writes and tcsetattr only.
void restoreFromSignal() {
    if (!tty.active) {
        return;
    }
    tty.active = false;
    if (restoreLength > 0) {
        ssize_t ignored = write(tty.outFd, restoreSequence.data(), restoreLength);
        (void)ignored;
    }
    if (tty.termiosSaved) {
        tcsetattr(tty.inFd, TCSAFLUSH, &tty.savedTermios);
    }
}

void onSignal(int signal) {
    restoreFromSignal();
    // Hand the signal on to what was there before us (the disk layer ends its qemu-nbd
    // subprocesses there), or die of it as the process would have without us; for a crash
    // signal the fault repeats on return and now takes that action.
    struct sigaction next = {};
    next.sa_handler = SIG_DFL;
    sigemptyset(&next.sa_mask);
    for (size_t i = 0; i < endSignals.size(); ++i) {
        if (endSignals[i] == signal) {
            next = savedEndActions[i];
        }
    }
    for (size_t i = 0; i < crashSignals.size(); ++i) {
        if (crashSignals[i] == signal) {
            next = savedCrashActions[i];
        }
    }
    if (!(next.sa_flags & SA_SIGINFO) && next.sa_handler == SIG_IGN) {
        next.sa_handler = SIG_DFL;
    }
    sigaction(signal, &next, nullptr);
    raise(signal);
}

// The dispositions from before curses started (curses installs handlers of its own, which must
// not outlive its screen).
void saveSignalActions() {
    for (size_t i = 0; i < endSignals.size(); ++i) {
        sigaction(endSignals[i], nullptr, &savedEndActions[i]);
    }
    for (size_t i = 0; i < crashSignals.size(); ++i) {
        sigaction(crashSignals[i], nullptr, &savedCrashActions[i]);
    }
}

void installSignalHandlers() {
    stack_t alternate = {};
    alternate.ss_sp = signalStack.data();
    alternate.ss_size = signalStack.size();
    sigaltstack(&alternate, nullptr);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int signal : endSignals) {
        sigaction(signal, &action, nullptr);
    }
    for (int signal : crashSignals) {
        sigaction(signal, &action, nullptr);
    }
}

void removeSignalHandlers() {
    for (size_t i = 0; i < endSignals.size(); ++i) {
        sigaction(endSignals[i], &savedEndActions[i], nullptr);
    }
    for (size_t i = 0; i < crashSignals.size(); ++i) {
        sigaction(crashSignals[i], &savedCrashActions[i], nullptr);
    }
}

bool hasCapability(const char* name) {
    const char* value = capability(name);
    return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

// Colour pair of a foreground and background (0 to colours - 1). Pair 0 is fixed as the
// terminal's own light grey on black, so light grey on black takes it and black on black takes
// light grey's place.
short pairNumber(int foreground, int background, int colours) {
    int index = background * colours + foreground;
    return short(index == 0 ? 7 : index == 7 ? 0 : index);
}

short cursesColourOf(int colour) {
    return short(cursesColour[colour & 7] + (colour & 8));
}

void setUpColours() {
    tty.depth = ColourDepth::None;
    if (!has_colors() || start_color() == ERR) {
        return;
    }
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    int colours = 0;
    if (COLORS >= 16 && COLOR_PAIRS >= 256) {
        tty.depth = ColourDepth::Sixteen;
        colours = 16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        tty.depth = ColourDepth::Eight;
        colours = 8;
    } else {
        return;
    }
    for (int background = 0; background < colours; ++background) {
        for (int foreground = 0; foreground < colours; ++foreground) {
            short pair = pairNumber(foreground, background, colours);
            if (pair != 0) {
                init_pair(pair, cursesColourOf(foreground), cursesColourOf(background));
            }
        }
    }
}

// The curses attributes and pair of every attribute byte, and the glyph of every character.
void setUpStyles() {
    bool blink = bitSeven() == BitSeven::Blink && hasCapability("blink");
    int colours = tty.depth == ColourDepth::Sixteen ? 16 : 8;
    for (int attribute = 0; attribute < 256; ++attribute) {
        CellLook look = cellLook(uint8_t(attribute), tty.depth, blink);
        CellStyle& style = tty.styles[size_t(attribute)];
        style.attrs = (look.bold ? A_BOLD : A_NORMAL) | (look.reverse ? A_REVERSE : A_NORMAL) |
                      (look.blink ? A_BLINK : A_NORMAL);
        style.pair = tty.depth == ColourDepth::None
                         ? 0
                         : pairNumber(look.foreground, look.background, colours);
    }
    for (int c = 0; c < 256; ++c) {
        Glyph& glyph = tty.glyphs[size_t(c)];
        if (tty.utf8) {
            char32_t code = cp437ToUnicode(uint8_t(c));
            glyph = {code == 0 ? L' ' : wchar_t(code), A_NORMAL};
        } else {
            NarrowGlyph narrow = narrowGlyph(uint8_t(c));
            glyph = {wchar_t(narrow.character), narrow.lineDrawing ? A_ALTCHARSET : A_NORMAL};
        }
    }
}

void drawCell(int row, int col, uint8_t character, uint8_t attribute) {
    const Glyph& glyph = tty.glyphs[character];
    const CellStyle& style = tty.styles[attribute];
    wchar_t text[2] = {glyph.character, 0};
    cchar_t cell;
    setcchar(&cell, text, style.attrs | glyph.attrs, style.pair, nullptr);
    mvadd_wch(row, col, &cell);
}

void drawScreen() {
    const uint8_t* cells = farPointer(videoSegmentValue, 0, textScreenBytes);
    uint8_t focusRow = 0;
    uint8_t focusCol = 0;
    uint8_t focusWidth = 0;
    uint8_t focusHeight = 0;
    getFocusArea(focusRow, focusCol, focusWidth, focusHeight);
    uint8_t cursorRow = 0;
    uint8_t cursorCol = 0;
    getCursorPosition(cursorRow, cursorCol);
    // The terminal's cursor is shown only where one is typed: in a text field.
    bool cursorShown = cursorVisible() && insideTextField(cells, cursorRow, cursorCol);
    if (cursorShown) {
        // Typing in a field: the field (its text row and frame) is what must be in view, not
        // the area that had the focus before it.
        focusRow = uint8_t(cursorRow - 1);
        focusCol = cursorCol;
        focusWidth = 1;
        focusHeight = 3;
    }
    ScreenArea covered = coveredArea(cells);
    FocusView focus = {focusRow,
                       focusCol,
                       focusWidth,
                       focusHeight,
                       cursorShown,
                       cursorRow,
                       cursorCol,
                       covered.top,
                       covered.left,
                       covered.bottom - covered.top,
                       covered.right - covered.left};
    Viewport view = followFocus(tty.view, LINES, COLS, focus);
    // A terminal larger than the screen shows it in the middle.
    int offsetRow = std::max(0, (LINES - textRows) / 2);
    int offsetCol = std::max(0, (COLS - textCols) / 2);
    bool whole = !tty.frameValid || view.top != tty.view.top || view.left != tty.view.left ||
                 view.rows != tty.view.rows || view.cols != tty.view.cols ||
                 offsetRow != tty.offsetRow || offsetCol != tty.offsetCol ||
                 LINES != tty.shownLines || COLS != tty.shownCols;
    tty.view = view;
    if (whole) {
        erase();
        tty.offsetRow = offsetRow;
        tty.offsetCol = offsetCol;
        tty.shownLines = LINES;
        tty.shownCols = COLS;
    }
    for (int r = 0; r < view.rows; ++r) {
        size_t index = size_t((view.top + r) * textCols + view.left);
        const uint8_t* cell = cells + index * 2;
        for (int c = 0; c < view.cols; ++c, ++index, cell += 2) {
            uint16_t word = uint16_t(cell[0] | (cell[1] << 8));
            if (!whole && tty.shown[index] == word) {
                continue;
            }
            tty.shown[index] = word;
            drawCell(offsetRow + r, offsetCol + c, cell[0], cell[1]);
        }
    }
    tty.frameValid = true;
    int row = cursorRow - view.top;
    int col = cursorCol - view.left;
    if (cursorShown && row >= 0 && row < view.rows && col >= 0 && col < view.cols) {
        move(offsetRow + row, offsetCol + col);
        curs_set(1);
    } else {
        curs_set(0);
    }
    refresh();
}

int64_t millisecondsRunning() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t(now.tv_sec) - tty.started.tv_sec) * 1000 +
           (now.tv_nsec - tty.started.tv_nsec) / 1000000;
}

void present() {
    drawScreen();
    tty.presentedAt = millisecondsRunning();
}

void terminalPresent() {
    if (tty.active) {
        present();
    }
}

// The program works between key waits (a transfer is about to start). What it has drawn
// reaches the terminal at least every `frameInterval`, as a real screen would show it; and
// once the disk shows itself slow (the last transfer took `slowTransfer` or more), before
// every transfer, so that nothing drawn waits a whole transfer to be seen.
constexpr int64_t frameInterval = 100;
constexpr int64_t slowTransfer = 10;

void terminalWorking() {
    if (!tty.active) {
        return;
    }
    int64_t now = millisecondsRunning();
    bool due = now - tty.presentedAt >= frameInterval || now - tty.workingAt >= slowTransfer;
    tty.workingAt = now;
    if (due) {
        present();
    }
}

// Keys typed while the program was busy, in the terminal's queue and in curses's own.
void terminalDiscardKeys() {
    tty.keyWaiting = false;
    if (tty.active) {
        flushinp();
    }
}

// The terminal went away (end of input or an error that does not pass).
bool inputGone() {
    pollfd input = {tty.inFd, POLLIN, 0};
    if (poll(&input, 1, 0) < 0) {
        return false;
    }
    return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (input.revents & POLLIN) == 0;
}

std::string keyName(int code);

// Reads what follows ESC [ or ESC O: parameter and intermediate bytes up to the final byte.
void skipEscapeSequence(bool controlSequence) {
    nodelay(stdscr, TRUE);
    for (int count = 0; count < 32; ++count) {
        wint_t next = 0;
        if (get_wch(&next) != OK) {
            break;
        }
        bool final = next >= 0x40 && next <= 0x7E;
        // After ESC O a single byte ends the sequence.
        if (final || !controlSequence) {
            break;
        }
        if (next < 0x20 || next > 0x3F) {
            break;
        }
    }
    nodelay(stdscr, FALSE);
}

enum class Wait { Yes, No };

// The next key the terminal sends, mapped; with Wait::No only one that has already arrived.
bool readTerminalKey(ScriptKey& key, Wait wait) {
    int failures = 0;
    if (wait == Wait::No) {
        nodelay(stdscr, TRUE);
    }
    bool got = false;
    while (tty.active && !got) {
        wint_t code = 0;
        int kind = get_wch(&code);
        if (kind == ERR) {
            if (wait == Wait::No || inputGone() || ++failures > 1000) {
                break;
            }
            continue;
        }
        failures = 0;
        if (kind == KEY_CODE_YES) {
            if (code == KEY_RESIZE) {
                tty.frameValid = false;
                present();
                continue;
            }
            got = mapTerminalKeyName(keyName(int(code)), key);
            continue;
        }
        if (code == 0x1B) {
            // Alt+key arrives as Esc and the key at once; a lone Esc has nothing behind it.
            nodelay(stdscr, TRUE);
            wint_t next = 0;
            int nextKind = get_wch(&next);
            if (wait == Wait::Yes) {
                nodelay(stdscr, FALSE);
            }
            if (nextKind == OK && mapAltChar(char32_t(next), key)) {
                got = true;
                continue;
            }
            // A terminal that sends Alt as a leading Esc does so with the function keys too.
            ScriptKey plain = {};
            if (nextKind == KEY_CODE_YES && mapTerminalKeyName(keyName(int(next)), plain) &&
                plain.shift == 0 && scanOf(plain.word) >= scanF1 && scanOf(plain.word) <= scanF10) {
                key = {keyAltF(scanOf(plain.word) - scanF1 + 1), shiftAlt};
                got = true;
                continue;
            }
            if (nextKind == OK && (next == '[' || next == 'O')) {
                // The rest of an escape sequence that curses does not know: drop it whole
                // rather than letting it arrive as Esc and typed characters.
                skipEscapeSequence(next == '[');
                if (wait == Wait::No) {
                    nodelay(stdscr, TRUE);
                }
                continue;
            }
            // Anything else is the next key, put back once: a function key as a key code, a
            // character as a character (a key code handed back as a character would arrive
            // a second time, typed: Shift+Right's code is also the character U+0192).
            if (nextKind == KEY_CODE_YES) {
                ungetch(int(next));
            } else if (nextKind == OK) {
                unget_wch(next);
            }
        }
        got = mapTerminalChar(char32_t(code), key);
    }
    if (wait == Wait::No) {
        nodelay(stdscr, FALSE);
    }
    return got;
}

bool terminalNextKey(ScriptKey& key) {
    if (tty.keyWaiting) {
        tty.keyWaiting = false;
        key = tty.waitingKey;
        return true;
    }
    return readTerminalKey(key, Wait::Yes);
}

bool terminalPeekKey(ScriptKey& key) {
    if (!tty.keyWaiting && tty.active) {
        tty.keyWaiting = readTerminalKey(tty.waitingKey, Wait::No);
    }
    key = tty.waitingKey;
    return tty.keyWaiting;
}

void terminalBeep() {
    if (tty.active && tty.tone == Tone::Bell) {
        beep();
    }
}

// The firmware's clock: 1193182 / 65536 ticks a second.
uint32_t terminalTicks() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    __int128 nanoseconds = (__int128(now.tv_sec) - tty.started.tv_sec) * 1000000000 +
                           (now.tv_nsec - tty.started.tv_nsec);
    return uint32_t(nanoseconds * 1193182 / (__int128(65536) * 1000000000));
}

// Terminals whose terminfo lacks xterm's modified cursor keys may still send them; such
// sequences get codes of our own from `customKeyBase` on, named as terminfo would name them.
constexpr int customKeyBase = 4000;
constexpr int modifierCount = 7; // 2..8
constexpr std::array<const char*, 10> modifiedBases = {"kUP",  "kDN", "kRIT", "kLFT", "kHOM",
                                                       "kEND", "kIC", "kDC",  "kPRV", "kNXT"};
constexpr std::array<const char*, 10> modifiedFormats = {
    "\033[1;%dA", "\033[1;%dB", "\033[1;%dC", "\033[1;%dD", "\033[1;%dH",
    "\033[1;%dF", "\033[2;%d~", "\033[3;%d~", "\033[5;%d~", "\033[6;%d~"};

// Sequences that terminals other than the one TERM names commonly send for the plain keys
// (tmux, rxvt, the Linux console, xterm in either cursor mode).
struct PlainSequence {
    const char* sequence;
    int code;
};
const PlainSequence plainSequences[] = {
    {"\033[A", KEY_UP},     {"\033OA", KEY_UP},     {"\033[B", KEY_DOWN},   {"\033OB", KEY_DOWN},
    {"\033[C", KEY_RIGHT},  {"\033OC", KEY_RIGHT},  {"\033[D", KEY_LEFT},   {"\033OD", KEY_LEFT},
    {"\033[H", KEY_HOME},   {"\033OH", KEY_HOME},   {"\033[1~", KEY_HOME},  {"\033[7~", KEY_HOME},
    {"\033[F", KEY_END},    {"\033OF", KEY_END},    {"\033[4~", KEY_END},   {"\033[8~", KEY_END},
    {"\033[2~", KEY_IC},    {"\033[3~", KEY_DC},    {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
    {"\033[Z", KEY_BTAB},   {"\033OM", KEY_ENTER},  {"\033OP", KEY_F(1)},   {"\033OQ", KEY_F(2)},
    {"\033OR", KEY_F(3)},   {"\033OS", KEY_F(4)},   {"\033[11~", KEY_F(1)}, {"\033[12~", KEY_F(2)},
    {"\033[13~", KEY_F(3)}, {"\033[14~", KEY_F(4)}, {"\033[15~", KEY_F(5)}, {"\033[17~", KEY_F(6)},
    {"\033[18~", KEY_F(7)}, {"\033[19~", KEY_F(8)}, {"\033[20~", KEY_F(9)}, {"\033[21~", KEY_F(10)},
    {"\033[[A", KEY_F(1)},  {"\033[[B", KEY_F(2)},  {"\033[[C", KEY_F(3)},  {"\033[[D", KEY_F(4)},
    {"\033[[E", KEY_F(5)},
};

void defineModifiedKeys() {
    for (const PlainSequence& plain : plainSequences) {
        if (key_defined(plain.sequence) == 0) {
            define_key(plain.sequence, plain.code);
        }
    }

    for (size_t base = 0; base < modifiedBases.size(); ++base) {
        for (int modifier = 2; modifier <= 8; ++modifier) {
            char sequence[16];
            std::snprintf(sequence, sizeof sequence, modifiedFormats[base], modifier);
            if (key_defined(sequence) == 0) {
                define_key(sequence, customKeyBase + int(base) * modifierCount + modifier - 2);
            }
        }
    }
}

// The name of a key code: our own codes first, then curses's.
std::string keyName(int code) {
    int index = code - customKeyBase;
    if (index >= 0 && index < int(modifiedBases.size()) * modifierCount) {
        return std::string(modifiedBases[index / modifierCount]) +
               char('2' + index % modifierCount);
    }
    const char* name = keyname(code);
    return name != nullptr ? name : "";
}

void closeTtyFile() {
    if (tty.ttyFile != nullptr) {
        std::fclose(tty.ttyFile);
        tty.ttyFile = nullptr;
    }
    tty.inFd = STDIN_FILENO;
    tty.outFd = STDOUT_FILENO;
}

void exitHook() {
    stopTerminal();
}

// Whether terminfo knows the type and it can put the cursor anywhere (a dumb terminal cannot
// show a full screen). Looked up before curses starts, so that a refused type leaves the
// terminal untouched.
bool terminalTypeUsable(const char* type, std::string& error) {
    int status = 0;
    if (setupterm(const_cast<char*>(type), tty.outFd, &status) != OK) {
        error = std::string("cannot use the terminal type '") + type + "'";
        return false;
    }
    bool addressable = hasCapability("cup");
    del_curterm(cur_term);
    if (!addressable) {
        error =
            std::string("cannot use the terminal type '") + type + "': it cannot move the cursor";
        return false;
    }
    return true;
}

} // namespace

bool startTerminal(Tone tone, std::string& error) {
    if (tty.active) {
        return true;
    }
    FILE* in = stdin;
    FILE* out = stdout;
    tty.ttyFile = nullptr;
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        // Standard output may be a pipe that takes the chosen path; draw on the controlling
        // terminal instead.
        int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || isatty(fd) == 0 || (tty.ttyFile = fdopen(fd, "r+")) == nullptr) {
            if (fd >= 0) {
                close(fd);
            }
            error = "no terminal to draw on (use --keys for a headless run)";
            return false;
        }
        in = tty.ttyFile;
        out = tty.ttyFile;
    }
    tty.inFd = fileno(in);
    tty.outFd = fileno(out);
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    // Without UTF-8 the glyphs come from the line-drawing set and ASCII.
    tty.utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0') {
        error = "TERM is not set";
        closeTtyFile();
        return false;
    }
    if (!terminalTypeUsable(type, error)) {
        closeTtyFile();
        return false;
    }
    tty.termiosSaved = tcgetattr(tty.inFd, &tty.savedTermios) == 0;
    saveSignalActions();
    tty.screen = newterm(nullptr, out, in);
    if (tty.screen == nullptr) {
        error = std::string("cannot use the terminal type '") + type + "'";
        closeTtyFile();
        return false;
    }
    set_term(tty.screen);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    setUpColours();
    setUpStyles();
    defineModifiedKeys();

    restoreLength = 0;
    appendRestore(capability("sgr0"));
    appendRestore(capability("cnorm"));
    appendRestore(capability("rmkx"));
    appendRestore(capability("rmcup"));

    tty.tone = tone;
    tty.view = {0, 0, textRows, textCols};
    tty.frameValid = false;
    clock_gettime(CLOCK_MONOTONIC, &tty.started);
    tty.presentedAt = 0;
    tty.workingAt = 0;
    tty.active = true;
    installSignalHandlers();
    if (!tty.exitHookSet) {
        std::atexit(exitHook);
        tty.exitHookSet = true;
    }
    setBackend(Backend{terminalNextKey, terminalPresent, terminalBeep, terminalTicks,
                       terminalWorking, terminalDiscardKeys, terminalPeekKey});
    return true;
}

void stopTerminal() {
    if (!tty.active) {
        return;
    }
    tty.active = false;
    curs_set(1);
    endwin();
    delscreen(tty.screen);
    tty.screen = nullptr;
    if (tty.termiosSaved) {
        tcsetattr(tty.inFd, TCSAFLUSH, &tty.savedTermios);
    }
    removeSignalHandlers();
    closeTtyFile();
    // Keys and ticks from here on are the headless backend's: no key, so a wait ends the run.
    useHeadlessBackend({});
}
