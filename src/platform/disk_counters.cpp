// Transfer counters for tests: attempts per drive and sector, resets and flushes.
#include "platform/disk_internal.h"
#include "platform/host.h"

// Keeps what tests ask about disk traffic: a journal of transfers and flushes in the order they
// were reported, and lookups over the attempt maps and reset counts that live in disks. The
// journal grows only while journalOn is set; the lookups do not depend on it.
uint32_t flushes = 0;
bool countingTransfers = false;

void countTransfers(bool on) {
    countingTransfers = on;
}

namespace {
bool journalOn = false;
std::vector<TransferRecord> journal;
} // namespace

// Switching either way empties the journal, so its records have to be read before it is turned
// off.
void setTransferJournal(bool on) {
    journalOn = on;
    journal.clear();
}

const std::vector<TransferRecord>& transferJournal() {
    return journal;
}

void recordFlush() {
    if (journalOn) {
        // A flush names no drive or sector: the zeros are fillers, and the last field tells it
        // from a transfer.
        journal.push_back({0, false, true, 0, 0, true});
    }
}

void recordTransfer(uint8_t drive, bool write, uint64_t sector, uint32_t count, bool ok) {
    if (journalOn) {
        journal.push_back({drive, write, ok, uint32_t(sector), count, false});
    }
}

uint32_t readAttempts(uint8_t drive, uint32_t sector) {
    int index = driveIndex(drive);
    if (index < 0) {
        return 0;
    }
    // find, unlike operator[], adds no entry for a sector that was never tried.
    auto found = disks[index].readAttempts.find(sector);
    return found == disks[index].readAttempts.end() ? 0 : found->second;
}

uint32_t writeAttempts(uint8_t drive, uint32_t sector) {
    int index = driveIndex(drive);
    if (index < 0) {
        return 0;
    }
    auto found = disks[index].writeAttempts.find(sector);
    return found == disks[index].writeAttempts.end() ? 0 : found->second;
}

uint32_t resetCount(uint8_t drive) {
    int index = driveIndex(drive);
    return index < 0 ? 0 : disks[index].resets;
}

// Leaves the journal and flushes alone; detachAllImages is what zeroes flushes.
void clearTransferCounters() {
    for (DiskImage& disk : disks) {
        disk.readAttempts.clear();
        disk.writeAttempts.clear();
        disk.resets = 0;
    }
}

uint32_t flushCount() {
    return flushes;
}
