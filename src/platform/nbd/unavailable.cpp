// Virtual disks in a build without libnbd: they are still recognised, and refused with a line
// that says why.
#include "platform/nbd/nbd.h"

namespace {

const char* const missing = "this dirbox was built without libnbd (install libnbd-dev and rebuild)";

} // namespace

// Whatever handle the caller passes in is overwritten with noVirtualDisk before the failure is
// reported, so a refused open leaves nothing that looks open. The mode goes unread because reading
// and writing are refused alike.
bool openVirtualFile(const std::string& path, VirtualFormat format, OpenMode, VirtualDisk& disk,
                     std::string& error) {
    disk = noVirtualDisk;
    error = path + ": a " + virtualFormatLabel(format) + " disk, but " + missing;
    return false;
}

bool openNbdExport(const std::string& uri, OpenMode, VirtualDisk& disk, std::string& error) {
    disk = noVirtualDisk;
    error = uri + ": an NBD export, but " + missing;
    return false;
}

// The openers here hand out nothing but noVirtualDisk, so there are no bytes to fetch; the buffer
// keeps what it held.
bool readVirtual(const VirtualDisk&, uint64_t, uint32_t, uint8_t*) {
    return false;
}

bool writeVirtual(const VirtualDisk&, uint64_t, uint32_t, const uint8_t*) {
    return false;
}

void readVirtualAhead(const VirtualDisk&, uint64_t, uint32_t) {}

bool flushVirtual(const VirtualDisk&) {
    return false;
}

void settleVirtualDisks() {}

// Resetting the handle is all a close means here, parked or not.
void closeVirtual(VirtualDisk& disk, Park) {
    disk = noVirtualDisk;
}

void closeAllVirtual() {}

void dropVirtualDisks() {}

std::string virtualDiskTrouble(const VirtualDisk&) {
    return "";
}

std::vector<std::string> virtualDiskFiles(const VirtualDisk&) {
    return {};
}
