// Keyboard service, tick counter and speaker, all fed by the backend in use.
#include "platform/internal.h"
#include "platform/keycodes.h"
#include "platform/platform.h"

namespace {

struct KeyboardState {
    uint16_t lastShift; // shift state of the key read last
    uint32_t tones;     // speakerOn calls, for tests of the refusal tone
};

KeyboardState keyboard = {0, 0};

Backend backend = {};
bool backendSet = false;

// The firmware's tick count lives at 0040:006C; keep a copy there as the machine would.
constexpr uint16_t biosDataSegment = 0x0040;
constexpr uint16_t tickCountOffset = 0x006C;

} // namespace

void resetKeyboardState() {
    keyboard = {0, 0};
}

void setBackend(const Backend& next) {
    backend = next;
    backendSet = true;
}

const Backend& currentBackend() {
    if (!backendSet) {
        useHeadlessBackend({});
    }
    return backend;
}

uint16_t waitKeyEnhanced() {
    const Backend& active = currentBackend();
    if (active.present != nullptr) {
        active.present();
    }
    ScriptKey key = {};
    if (active.nextKey == nullptr || !active.nextKey(key)) {
        throw ScriptEnded{};
    }
    keyboard.lastShift = key.shift;
    return key.word;
}

uint16_t waitKey() {
    uint16_t word = waitKeyEnhanced();
    // The standard read hides the enhanced keyboard: keypad Enter (and Ctrl with it) comes under
    // the main Enter's scan code, and the grey keys' 0xE0 marker becomes 0.
    if (scanOf(word) == scanPadEnter) {
        return keyWord(scanEnter, charOf(word));
    }
    if (charOf(word) == charGreyKey && scanOf(word) != 0) {
        return keyWord(scanOf(word), 0);
    }
    return word;
}

bool checkKeyEnhanced(uint16_t& word) {
    const Backend& active = currentBackend();
    ScriptKey key = {};
    if (active.peekKey == nullptr || !active.peekKey(key)) {
        return false;
    }
    word = key.word;
    return true;
}

uint16_t readShiftState() {
    return keyboard.lastShift;
}

void discardTypeAhead() {
    const Backend& active = currentBackend();
    if (active.discardKeys != nullptr) {
        active.discardKeys();
    }
}

void backendWorking() {
    const Backend& active = currentBackend();
    if (active.working != nullptr) {
        active.working();
    }
}

uint32_t tickCount() {
    const Backend& active = currentBackend();
    uint32_t ticks = active.ticks != nullptr ? active.ticks() : 0;
    poke32(biosDataSegment, tickCountOffset, ticks);
    return ticks;
}

void speakerOn(uint16_t /*divisor*/) {
    ++keyboard.tones;
    const Backend& active = currentBackend();
    if (active.beep != nullptr) {
        active.beep();
    }
}

void speakerOff() {}

uint32_t toneCount() {
    return keyboard.tones;
}
