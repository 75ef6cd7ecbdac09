// What a virtual disk file's header tells QEMU to open besides the file itself: backing files,
// external data files, extent files, parent disks. Each is a file or an address the image chose,
// not the user, so dirbox reads the header itself before qemu-nbd ever sees the file and decides
// what qemu-nbd is given. Pure: the bytes come through a reader, so the checks can be fuzzed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/nbd/nbd.h"

// Fills `out` with `length` bytes of the file from `offset`, zeros past its end (as QEMU reads
// a file cut short); false only when the file cannot be read.
using HeaderReader = std::function<bool(uint64_t offset, size_t length, uint8_t* out)>;

enum class ReferenceKind {
    BackingFile, // qcow2: the image holds only what changed over this file
    DataFile,    // qcow2: the guest's data lie in this file, the image holds the metadata
    Extent,      // VMDK descriptor: one of the files that hold the disk's data
    Parent,      // VMDK, VHD, VHDX, VDI: a differencing disk over this parent
};

struct HeaderReference {
    ReferenceKind kind;
    std::string name; // as the header stores it (UTF-8); empty when the header names none
};

struct HeaderReferences {
    std::vector<HeaderReference> references;
    // qcow2: the backing file's format as the header states it; empty when it states none.
    std::string backingFormat;
};

// Every reference the header of a `format` file of `fileBytes` bytes holds that QEMU would
// follow, and more where telling exactly would need QEMU's own reading (a VMDK descriptor's
// extent lines of any access mode, a parent hint anywhere in its text). False, with the reason,
// when the file cannot be read.
bool readHeaderReferences(VirtualFormat format, uint64_t fileBytes, const HeaderReader& read,
                          HeaderReferences& found, std::string& error);

// Whether QEMU would read `name` as a protocol ("nbd:", "json:", "http:") rather than as a file
// name: a colon before any slash.
bool namesAProtocol(const std::string& name);

// How a reference of `kind` is called in a message ("the backing file").
const char* referenceLabel(ReferenceKind kind);

// ---------------------------------------------------------------------------------------------
// What qemu-nbd is given.

// The files of a virtual disk as qemu-nbd is to open them: `chain[0]` the image itself, each
// next one the backing file of the one before (only with --allow-backing), every one named by
// its absolute path with the driver that reads it, so that QEMU neither probes a format nor
// reads a protocol from a name; `extents` the files a VMDK descriptor names beside itself.
struct VirtualLink {
    std::string file;   // absolute, links resolved
    std::string driver; // "qcow2", "raw", "vmdk", ...
    bool device;        // a block device (QEMU's host_device driver), not a regular file
};
struct VirtualPlan {
    std::vector<VirtualLink> chain;
    std::vector<std::string> extents;
};

// Reads the header of `file` (the absolute name of image `path`, in `format`) and, where
// allowed, of each backing file, and decides what qemu-nbd may open. False, with one line in
// `error` naming `path` and the reference, when the image refers to anything else: an external
// data file, an extent outside the descriptor's folder or on a device, a parent disk, or a
// backing file unless `allowBacking` (and even then one given as a protocol or a network
// address, or in a format other than qcow2 or raw).
bool planVirtualDisk(const std::string& path, const std::string& file, VirtualFormat format,
                     bool allowBacking, VirtualPlan& plan, std::string& error);

// The plan as the one argument of qemu-nbd --image-opts.
std::string qemuImageOptions(const VirtualPlan& plan);
