// The headless backend: keys from a parsed script, a silent speaker and a tick counter that
// moves by one at each read so that every wait on it ends.
#include <utility>

#include "platform/host.h"

namespace {

struct HeadlessState {
    std::vector<ScriptKey> keys;
    size_t next;
    uint32_t ticks;
};

HeadlessState headless = {{}, 0, 0};

bool headlessNextKey(ScriptKey& key) {
    if (headless.next >= headless.keys.size()) {
        return false;
    }
    key = headless.keys[headless.next++];
    return true;
}

bool headlessPeekKey(ScriptKey& key) {
    if (headless.next >= headless.keys.size()) {
        return false;
    }
    key = headless.keys[headless.next];
    return true;
}

void headlessPresent() {}

void headlessBeep() {}

uint32_t headlessTicks() {
    return ++headless.ticks;
}

} // namespace

void useHeadlessBackend(std::vector<ScriptKey> keys) {
    headless.keys = std::move(keys);
    headless.next = 0;
    headless.ticks = 0;
    setBackend(Backend{headlessNextKey, headlessPresent, headlessBeep, headlessTicks, nullptr,
                       nullptr, headlessPeekKey});
}

size_t headlessKeysLeft() {
    return headless.keys.size() - headless.next;
}
