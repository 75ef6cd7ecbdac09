// Fault injection: the DIRBOX_FAULTS list and the ranges of sectors whose transfers fail.
#include <cctype>
#include <string>

#include "platform/disk_internal.h"
#include "platform/host.h"

// Turns a comma-separated fault list into a FaultState and tells whether a transfer touches one of
// its ranges. setFaults hands each entry to parseFaultEntry, which fills a local state; that state
// replaces faults only after the whole list has parsed, so a bad list leaves the earlier faults in
// force. faulted looks at the ranges only, while stopAfterWrites is just stored here.
FaultState faults = {};

namespace {

bool parseDecimal(const std::string& text, uint64_t limit, uint64_t& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + uint64_t(c - '0');
        // Checked after each digit, so value is within limit before the next multiplication. With
        // the 0xFFFFFFFF passed below it peaks at 42949672959, far from wrapping 64 bits.
        if (value > limit) {
            return false;
        }
    }
    return true;
}

bool parseFaultEntry(const std::string& entry, FaultState& state, std::string& why) {
    const std::string stopPrefix = "stop-after-writes:";
    if (entry.rfind(stopPrefix, 0) == 0) {
        uint64_t n = 0;
        if (!parseDecimal(entry.substr(stopPrefix.size()), 0xFFFFFFFFu, n) || n == 0) {
            why = "N must be a decimal number of sectors, at least 1";
            return false;
        }
        // Zero means no limit was given, which is why N = 0 is refused above.
        if (state.stopAfterWrites != 0) {
            why = "stop-after-writes is given twice";
            return false;
        }
        state.stopAfterWrites = n;
        return true;
    }
    FaultRange range = {};
    std::string rest;
    if (entry.rfind("read:", 0) == 0) {
        range.write = false;
        rest = entry.substr(5);
    } else if (entry.rfind("write:", 0) == 0) {
        range.write = true;
        rest = entry.substr(6);
    } else {
        why = "expected read:DRIVE:SECTORS, write:DRIVE:SECTORS or stop-after-writes:N";
        return false;
    }
    size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        why = "expected DRIVE:SECTORS after the operation";
        return false;
    }
    std::string drive = rest.substr(0, colon);
    std::string sectors = rest.substr(colon + 1);
    bool hexDrive = drive.size() == 4 && drive[0] == '0' && (drive[1] == 'x' || drive[1] == 'X') &&
                    std::isxdigit(static_cast<unsigned char>(drive[2])) &&
                    std::isxdigit(static_cast<unsigned char>(drive[3]));
    // stoul sees only two checked hex digits, so it cannot throw: "0x80" gives 128. The filler
    // 0x100 would narrow to drive 0, hence the hexDrive test first in the next condition.
    unsigned long driveNumber = hexDrive ? std::stoul(drive.substr(2), nullptr, 16) : 0x100;
    if (!hexDrive || driveIndex(uint8_t(driveNumber)) < 0 || driveNumber > 0xFF) {
        why = "DRIVE must be 0x00, 0x01, 0x80 or 0x81";
        return false;
    }
    range.drive = uint8_t(driveNumber);
    size_t dash = sectors.find('-');
    uint64_t first = 0;
    uint64_t last = 0;
    // Splits at the first dash, so "1-2-3" fails on the dash left in "2-3".
    bool ok = dash == std::string::npos
                  ? parseDecimal(sectors, 0xFFFFFFFFu, first)
                  : parseDecimal(sectors.substr(0, dash), 0xFFFFFFFFu, first) &&
                        parseDecimal(sectors.substr(dash + 1), 0xFFFFFFFFu, last);
    if (dash == std::string::npos) {
        last = first;
    }
    if (!ok || first > last) {
        why = "SECTORS must be a decimal sector number N or a range N-M with N <= M";
        return false;
    }
    range.first = uint32_t(first);
    range.last = uint32_t(last);
    state.ranges.push_back(range);
    return true;
}

} // namespace

bool faulted(uint8_t drive, bool write, uint64_t first, uint32_t count) {
    uint64_t last = first + count - 1;
    for (const FaultRange& range : faults.ranges) {
        // Both ends are inclusive and one shared sector is enough: 4 sectors from 10 end at 13,
        // which hits a range 13-20 but misses 14-20. This needs a count of at least 1.
        if (range.drive == drive && range.write == write && range.first <= last &&
            range.last >= first) {
            return true;
        }
    }
    return false;
}

bool setFaults(const std::string& list, std::string& error) {
    FaultState state = {};
    size_t start = 0;
    // An empty list skips the loop and so clears all faults. The <= lets a trailing comma come
    // round once more, with start equal to the size, and be reported as an empty entry.
    while (start <= list.size() && !list.empty()) {
        size_t comma = list.find(',', start);
        std::string entry =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string why;
        if (entry.empty()) {
            error = "bad fault list '" + list + "': empty entry";
            return false;
        }
        if (!parseFaultEntry(entry, state, why)) {
            error = "bad fault entry '" + entry + "': " + why;
            return false;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    faults = state;
    return true;
}

void clearFaults() {
    faults = {};
}
