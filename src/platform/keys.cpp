// The US keyboard layout and the key script parser.
#include <array>
#include <cctype>

#include "platform/keys.h"
#include "platform/platform.h"

namespace {

// One key of the layout. Both characters share the scan code, so '1' and '!' differ only in the
// low byte of the word and in the shift state.
struct LayoutEntry {
    char plain;
    char shifted;
    uint8_t scan;
};

// Every character key of the US layout, unshifted and shifted, with its scan code.
constexpr std::array<LayoutEntry, 48> usLayout = {{
    {'1', '!', 0x02}, {'2', '@', 0x03},  {'3', '#', 0x04}, {'4', '$', 0x05}, {'5', '%', 0x06},
    {'6', '^', 0x07}, {'7', '&', 0x08},  {'8', '*', 0x09}, {'9', '(', 0x0A}, {'0', ')', 0x0B},
    {'-', '_', 0x0C}, {'=', '+', 0x0D},  {'q', 'Q', 0x10}, {'w', 'W', 0x11}, {'e', 'E', 0x12},
    {'r', 'R', 0x13}, {'t', 'T', 0x14},  {'y', 'Y', 0x15}, {'u', 'U', 0x16}, {'i', 'I', 0x17},
    {'o', 'O', 0x18}, {'p', 'P', 0x19},  {'[', '{', 0x1A}, {']', '}', 0x1B}, {'a', 'A', 0x1E},
    {'s', 'S', 0x1F}, {'d', 'D', 0x20},  {'f', 'F', 0x21}, {'g', 'G', 0x22}, {'h', 'H', 0x23},
    {'j', 'J', 0x24}, {'k', 'K', 0x25},  {'l', 'L', 0x26}, {';', ':', 0x27}, {'\'', '"', 0x28},
    {'`', '~', 0x29}, {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E},
    {'v', 'V', 0x2F}, {'b', 'B', 0x30},  {'n', 'N', 0x31}, {'m', 'M', 0x32}, {',', '<', 0x33},
    {'.', '>', 0x34}, {'/', '?', 0x35},  {' ', ' ', 0x39},
}};

struct NamedKey {
    std::string_view name;
    uint16_t word;
};

// Names a script may use outside quotes, matched whole and in either case, so "pgup" finds PgUp.
constexpr std::array<NamedKey, 26> namedKeys = {{
    {"Esc", keyEsc},
    {"Tab", keyTab},
    {"Enter", keyEnter},
    {"KpEnter", keyPadEnter},
    {"Backspace", keyBackspace},
    {"Space", keySpace},
    {"Up", keyUp},
    {"Down", keyDown},
    {"Left", keyLeft},
    {"Right", keyRight},
    {"Home", keyHome},
    {"End", keyEnd},
    {"PgUp", keyPgUp},
    {"PgDn", keyPgDn},
    {"Ins", keyIns},
    {"Del", keyDel},
    {"F1", keyF(1)},
    {"F2", keyF(2)},
    {"F3", keyF(3)},
    {"F4", keyF(4)},
    {"F5", keyF(5)},
    {"F6", keyF(6)},
    {"F7", keyF(7)},
    {"F8", keyF(8)},
    {"F9", keyF(9)},
    {"F10", keyF(10)},
}};

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Equal lengths make the index valid in both views. The casts matter because std::tolower is
    // undefined for negative char values.
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where the parser is, so that errors can name the line and column of the token.
struct ScriptCursor {
    // A reference, so the script must outlive the cursor. `pos` counts from 0, `line` and `column`
    // from 1, and a column is one byte.
    const std::string& text;
    size_t pos;
    int line;
    int column;
};

// The parser moves `pos` only through here, which keeps line and column in step with it. The
// caller must have checked that `pos` is inside the text.
void advance(ScriptCursor& cursor) {
    if (cursor.text[cursor.pos] == '\n') {
        ++cursor.line;
        cursor.column = 1;
    } else {
        ++cursor.column;
    }
    ++cursor.pos;
}

// Bounds the length of error messages: a token of 50 bytes is shown as its first 40 and "...".
std::string describeToken(std::string_view token) {
    constexpr size_t shown = 40;
    std::string text(token.substr(0, shown));
    if (token.size() > shown) {
        text += "...";
    }
    return text;
}

// Returns false in every case, so that a parser can report and fail in one return statement.
bool tokenError(std::string_view token, int line, int column, const std::string& why,
                std::string& error) {
    error = "token '" + describeToken(token) + "' at line " + std::to_string(line) + ", column " +
            std::to_string(column) + ": " + why;
    return false;
}

// One bare token (not quoted): prefixes, then a key name or, after a prefix, a letter.
bool parseBareToken(std::string_view token, int line, int column, std::vector<ScriptKey>& keys,
                    std::string& error) {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    std::string_view rest = token;
    // Strips one prefix per turn while something follows it: "C-S-Tab" sets ctrl, then shift, and
    // leaves "Tab". Prefixes are capitals only, so "s-Tab" is refused here. A known letter reaches
    // the last branch only when its flag is already set, which is how a repeat is told from an
    // unknown prefix.
    while (rest.size() >= 2 && rest[1] == '-' && rest.size() > 2) {
        if (rest[0] == 'S' && !shift) {
            shift = true;
        } else if (rest[0] == 'C' && !ctrl) {
            ctrl = true;
        } else if (rest[0] == 'A' && !alt) {
            alt = true;
        } else {
            bool repeated = rest[0] == 'S' || rest[0] == 'C' || rest[0] == 'A';
            return tokenError(token, line, column,
                              "bad prefix '" + std::string(rest.substr(0, 2)) + "' (" +
                                  (repeated ? "S-, C- and A- may each appear once"
                                            : "the prefixes are S-, C- and A-") +
                                  ")",
                              error);
        }
        rest.remove_prefix(2);
    }
    bool prefixed = shift || ctrl || alt;
    // Bare tokens run on through quotes, so S-"x" arrives here whole.
    if (rest.find('"') != std::string_view::npos) {
        return tokenError(token, line, column,
                          prefixed ? "bad prefix: S-, C- and A- apply to one key, not to text"
                                   : "a quote must start its own token",
                          error);
    }
    // The loop never takes the last two characters, so "C-S-" arrives as "S-" and gets this more
    // exact message instead of "unknown key".
    if (rest == "S-" || rest == "C-" || rest == "A-" ||
        (rest.size() == 2 && rest[1] == '-' && isLetter(rest[0]))) {
        return tokenError(token, line, column, "bad prefix: no key follows it", error);
    }
    // Kept apart from the word because many keys have the same word with or without a modifier:
    // "S-Up" pushes keyUp, and only this value shows the Shift.
    uint16_t shiftState =
        uint16_t((shift ? shiftLeftShift : 0) | (ctrl ? shiftLeftCtrl : 0) | (alt ? shiftAlt : 0));
    uint16_t word = 0;
    if (namedKeyWord(rest, word)) {
        // Among the named keys Ctrl changes the word of the two Enter keys alone, their character
        // going from 0x0D to 0x0A.
        if (ctrl && word == keyEnter) {
            word = keyCtrlEnter;
        } else if (ctrl && word == keyPadEnter) {
            word = keyCtrlPadEnter;
        }
        keys.push_back({alt ? altKeyWord(word) : word, shiftState});
        return true;
    }
    bool digit = rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9';
    // A letter without a prefix is no token; text has to be quoted. Digits are accepted only with
    // Alt, which has words of its own for them.
    if (prefixed && rest.size() == 1 && (isLetter(rest[0]) || (alt && digit))) {
        ScriptKey key = {};
        if (ctrl && !digit) {
            key = ctrlLetterKey(rest[0]);
        } else {
            // The capital serves for the scan code and, with Shift, as the character: "S-a" gives
            // 0x1E41. The lookup cannot fail for a letter or digit. The shift state that typedKey
            // fills in is dropped in favour of the prefixes actually written, so "A-a" reports Alt
            // without Shift.
            typedKey(uint8_t(std::toupper(static_cast<unsigned char>(rest[0]))), key);
        }
        keys.push_back({alt ? altKeyWord(key.word) : key.word, shiftState});
        return true;
    }
    if (prefixed) {
        return tokenError(token, line, column,
                          "unknown key '" + std::string(rest) + "' after the prefix", error);
    }
    // Longer tokens with a dash in second place were settled in the loop and letters just after
    // it, which leaves pairs such as "1-".
    if (rest.size() >= 2 && rest[1] == '-') {
        return tokenError(token, line, column,
                          "bad prefix '" + std::string(rest.substr(0, 2)) + "'", error);
    }
    return tokenError(token, line, column, "unknown token", error);
}

} // namespace

// Finds the key that types a character. Scan code 0 means that no key does, as no entry uses it.
// Tab is handled apart because the table lacks it. The plain column is tried first, so the space,
// which is the same in both, counts as unshifted.
UsKey usLayoutKey(uint8_t character) {
    if (character == '\t') {
        return {scanTab, false};
    }
    for (const LayoutEntry& entry : usLayout) {
        if (uint8_t(entry.plain) == character) {
            return {entry.scan, false};
        }
        if (uint8_t(entry.shifted) == character) {
            return {entry.scan, true};
        }
    }
    return {0, false};
}

// Builds the word from scan code and character: 'A' gives 0x1E41 with left Shift, 'a' gives 0x1E61
// with none. When no key types the character, `key` is left untouched.
bool typedKey(uint8_t character, ScriptKey& key) {
    UsKey layout = usLayoutKey(character);
    if (layout.scan == 0) {
        return false;
    }
    key.word = uint16_t(layout.scan << 8 | character);
    key.shift = layout.shifted ? shiftLeftShift : 0;
    return true;
}

// Takes letters only: subtracting 0x60 from the lower case form maps a to z onto 1 to 26. Both 'c'
// and 'C' give 0x2E03, the value of keyCtrlC.
ScriptKey ctrlLetterKey(char letter) {
    uint8_t lower = uint8_t(std::tolower(static_cast<unsigned char>(letter)));
    UsKey layout = usLayoutKey(lower);
    return {uint16_t(layout.scan << 8 | uint8_t(lower - 0x60)), shiftLeftCtrl};
}

// Turns a word into what the same key gives with Alt: F7 goes from 0x4100 to 0x6E00, 'x' from
// 0x2D78 to 0x2D00, '1' from 0x0231 to 0x7800. Other words come back unchanged, so for Esc or Up
// the Alt key shows only in the shift state the caller stores.
uint16_t altKeyWord(uint16_t word) {
    uint8_t scan = scanOf(word);
    if (scan >= scanF1 && scan <= scanF10 && charOf(word) == 0) {
        return keyAltF(scan - scanF1 + 1);
    }
    uint8_t c = charOf(word);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (letter) {
        return keyWord(scan, 0);
    }
    if (digit) {
        // Alt with the top row digits reports its own scan codes (0x78..0x81 for 1..0).
        return keyWord(uint8_t(scan + 0x76), 0);
    }
    return word;
}

// Leaves `word` as it was when the name is not in the table.
bool namedKeyWord(std::string_view name, uint16_t& word) {
    if (name.empty()) {
        return false;
    }
    for (const NamedKey& key : namedKeys) {
        if (sameNameIgnoringCase(key.name, name)) {
            word = key.word;
            return true;
        }
    }
    return false;
}

// Keys gather in `parsed` and replace the contents of `keys` only at the end, so a bad token
// leaves the caller's list alone. The text "ab" in quotes followed by Enter yields 0x1E61, 0x3062
// and 0x1C0D. A script of only blanks and comments succeeds with no keys.
bool parseKeyScript(const std::string& script, std::vector<ScriptKey>& keys, std::string& error) {
    std::vector<ScriptKey> parsed;
    ScriptCursor cursor = {script, 0, 1, 1};
    while (cursor.pos < script.size()) {
        char c = script[cursor.pos];
        if (std::isspace(static_cast<unsigned char>(c))) {
            advance(cursor);
            continue;
        }
        // Stops at the newline without taking it; the white space branch does that and counts the
        // line.
        if (c == '#') {
            while (cursor.pos < script.size() && script[cursor.pos] != '\n') {
                advance(cursor);
            }
            continue;
        }
        // Errors name where the token starts, and the cursor will have moved on by then.
        int line = cursor.line;
        int column = cursor.column;
        size_t start = cursor.pos;
        if (c == '"') {
            advance(cursor);
            std::vector<ScriptKey> typed;
            bool closed = false;
            // A quote ends on its own line at the latest, so a forgotten closing mark is reported
            // there and does not swallow the lines below. A '#' inside is typed like any other
            // character.
            while (cursor.pos < script.size() && script[cursor.pos] != '\n') {
                char d = script[cursor.pos];
                if (d == '"') {
                    advance(cursor);
                    closed = true;
                    break;
                }
                // Only \" and \\ are escapes; any other backslash is typed as it stands, so
                // that a path such as C:\DOS needs no doubling.
                if (d == '\\' && cursor.pos + 1 < script.size() &&
                    (script[cursor.pos + 1] == '"' || script[cursor.pos + 1] == '\\')) {
                    advance(cursor);
                    d = script[cursor.pos];
                }
                ScriptKey key = {};
                // A byte outside ASCII fails here, as does a control character other than tab.
                if (!typedKey(uint8_t(d), key)) {
                    int badColumn = cursor.column;
                    return tokenError(script.substr(start, cursor.pos - start + 1), line, column,
                                      "character at column " + std::to_string(badColumn) +
                                          " is not on a US keyboard",
                                      error);
                }
                typed.push_back(key);
                advance(cursor);
            }
            // Runs from the opening quote through the closing one, and points into `script`
            // without copying.
            std::string_view token(script.data() + start, cursor.pos - start);
            if (!closed) {
                return tokenError(token, line, column, "unterminated quote", error);
            }
            // Refuses a token glued to the text, such as "ab"Enter, while a comment may follow
            // directly.
            if (cursor.pos < script.size() &&
                !std::isspace(static_cast<unsigned char>(script[cursor.pos])) &&
                script[cursor.pos] != '#') {
                return tokenError(token, line, column, "white space must follow the closing quote",
                                  error);
            }
            parsed.insert(parsed.end(), typed.begin(), typed.end());
            continue;
        }
        // The first character is neither white space nor '#', so the token holds at least one byte
        // and the outer loop always moves forward. In "Tab#note" the token is "Tab" and the rest
        // is read as a comment.
        while (cursor.pos < script.size() &&
               !std::isspace(static_cast<unsigned char>(script[cursor.pos])) &&
               script[cursor.pos] != '#') {
            advance(cursor);
        }
        std::string_view token(script.data() + start, cursor.pos - start);
        if (!parseBareToken(token, line, column, parsed, error)) {
            return false;
        }
    }
    keys = std::move(parsed);
    return true;
}
