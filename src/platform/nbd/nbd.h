// Virtual disks: image files in the formats emulators keep their disks in, opened through a
// qemu-nbd subprocess, and NBD exports, both reached through libnbd. The disk layer reads and
// writes them by byte offset as it does an image file; presentation, faults and counters stay
// there. State shared between the files of platform/ only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

enum class VirtualFormat { None, Qcow2, Vmdk, Vdi, Vhd, Vhdx };

// The virtual disk format an image file's bytes say it holds; None for a raw image. `first` is
// the file's first 512 bytes; `last` its last 512 bytes (where a fixed-size VHD keeps its only
// footer), or null when the file is shorter than two sectors.
VirtualFormat virtualFormatOf(const uint8_t* first, const uint8_t* last);
// The format as users know it ("qcow2", "VMDK", "VDI", "VHD", "VHDX").
const char* virtualFormatLabel(VirtualFormat format);
// The driver name qemu-nbd's -f takes ("qcow2", "vmdk", "vdi", "vpc", "vhdx").
const char* qemuDriverName(VirtualFormat format);

// Whether an image argument is meant as an NBD URI (an nbd scheme followed by "://") rather
// than a file name; such an argument is never opened as a file.
bool looksLikeNbdUri(const std::string& name);
// Whether the URI has one of the two accepted forms, nbd://host[:port][/export] and
// nbd+unix:///[export]?socket=PATH, with nothing beside them (no user, TLS or other query
// parameters, no fragment, printable ASCII only, well-formed percent escapes). False with the
// reason in `why`.
bool checkNbdUri(const std::string& uri, std::string& why);

// One open connection; `slot` is -1 when none is open.
struct VirtualDisk {
    int slot = -1;
    uint64_t bytes = 0; // the size the server reports
};
constexpr VirtualDisk noVirtualDisk = {};

// What setBackingFiles said.
bool backingFilesAllowed();

// Serves image file `path` with qemu-nbd and connects to it. The header is read first (and the
// chain of backing files where they are allowed), and qemu-nbd is given every file it opens by
// name with its driver (--image-opts), --read-only under ReadOnly, a writeback cache with
// flush. Each backing file is named on standard error once its connection stands. On failure
// returns false with one line in `error` naming the file: a reference to another file or an
// address (what planVirtualDisk refuses), qemu-nbd or libnbd missing, the image held by another
// process ("in use"), what qemu-nbd said when it could not open it, or no answer within 10
// seconds.
bool openVirtualFile(const std::string& path, VirtualFormat format, OpenMode mode,
                     VirtualDisk& disk, std::string& error);
// Connects to the export an NBD URI names (checked with checkNbdUri first). The server decides
// whether it may be written; ReadOnly is kept by the disk layer. Failures as above.
bool openNbdExport(const std::string& uri, OpenMode mode, VirtualDisk& disk, std::string& error);

// Transfers of whole byte ranges. False when the server refuses, does not answer within 10
// seconds or the connection is gone; a connection that dropped or stalled stays dropped, so
// every later transfer fails at once and nothing more (no flush either) reaches the server.
// A write is sent and not waited for: true once it is on its way; a refusal that comes later is
// told by the next flush. A read waits for the writes of the same bytes first.
bool readVirtual(const VirtualDisk& disk, uint64_t offset, uint32_t length, uint8_t* out);
bool writeVirtual(const VirtualDisk& disk, uint64_t offset, uint32_t length, const uint8_t* in);
// Asks now for bytes a read is likely to want soon, so that the round trip overlaps other work;
// readVirtual of those bytes (or a part of them) then takes the answer. A write of them before
// that makes the answer unused. Does nothing when too much is asked for already.
void readVirtualAhead(const VirtualDisk& disk, uint64_t offset, uint32_t length);
// Waits for every write sent, then asks the server to put what was written on stable storage.
// False as above, or when a write sent since the last flush was refused.
bool flushVirtual(const VirtualDisk& disk);
// Waits for the answers to the writes sent on every connection (a power loss is simulated only
// once the writes before it have reached the server, as if each had been waited for).
void settleVirtualDisks();
// Why the connection gives no more transfers, in words for the line that names the failed
// read: the server stopped answering, or the connection is gone; empty while it works.
std::string virtualDiskTrouble(const VirtualDisk& disk);

// Ends the connection and its qemu-nbd, which writes out what it still holds and exits; its
// socket file goes too. `Park::ForReuse` keeps it open instead, for the next open of the same
// name in the same mode (a server that serves one client and then exits must be reached only
// once, for probing and attaching both).
enum class Park { No, ForReuse };
void closeVirtual(VirtualDisk& disk, Park park = Park::No);
// Ends every connection, parked ones included.
void closeAllVirtual();

// Async-signal-safe: drops every connection at once, with no flush, ends each qemu-nbd
// (waiting for it briefly) and removes its socket file. For a power loss (stop-after-writes)
// and for signals; the process is about to end.
void dropVirtualDisks();

// The files qemu-nbd reads for the disk besides the image file itself (the extents a VMDK
// descriptor names, the backing files of a qcow2 chain), as absolute names; none for an NBD
// export or a disk that is not open.
std::vector<std::string> virtualDiskFiles(const VirtualDisk& disk);
