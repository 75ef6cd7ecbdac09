/*
 * Keeps the current volume's record and looks up others in the DriveTable block, copying each out
 * before testing it. Count and search both run from index 0 to the first refusal, so records must
 * lie without gaps.
 */
#include "fat/volume.h"

#include <type_traits>

#include "platform/platform.h"

VolumeRecord currentVolume = {};
uint32_t driveTableSegment = 0;

static_assert(std::is_trivially_copyable_v<VolumeRecord>);
static_assert(sizeof(VolumeRecord) * driveTableRecords <= driveTableBytes);

bool driveRecord(int index, VolumeRecord& record) {
    if (index < 0 || index >= driveTableRecords || driveTableSegment == 0) {
        return false;
    }
    VolumeRecord r;
    copyFromFar(&r, driveTableSegment, uint32_t(index) * sizeof(VolumeRecord), sizeof r);
    if (r.letter == 0) {
        return false;
    }
    // Set only on success, so a failed lookup leaves the caller's record alone.
    record = r;
    return true;
}

int driveCount() {
    VolumeRecord r;
    int n = 0;
    while (driveRecord(n, r)) {
        ++n;
    }
    return n;
}

bool findDrive(uint8_t letter, VolumeRecord& record) {
    VolumeRecord r;
    for (int i = 0; driveRecord(i, r); ++i) {
        if (r.letter == letter) {
            record = r;
            return true;
        }
    }
    return false;
}
