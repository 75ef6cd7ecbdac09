// Deciding what qemu-nbd may open for a virtual disk: the image file, the extents a VMDK
// descriptor keeps beside itself, and (with --allow-backing) a chain of backing files that
// dirbox walked itself. Everything else an image refers to is refused before qemu-nbd starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/nbd/references.h"

namespace {

// A chain longer than this is taken for a loop dirbox did not see through.
constexpr size_t maxChain = 16;

std::string resolved(const std::string& name) {
    char* absolute = realpath(name.c_str(), nullptr);
    if (absolute == nullptr) {
        return "";
    }
    std::string text = absolute;
    std::free(absolute);
    return text;
}

std::string folderOf(const std::string& file) {
    size_t slash = file.rfind('/');
    return slash == 0 ? "/" : file.substr(0, slash);
}

// Reads `fd` as QEMU reads a file: zeros past its end.
HeaderReader readerOf(int fd) {
    return [fd](uint64_t offset, size_t length, uint8_t* out) {
        std::memset(out, 0, length);
        for (size_t done = 0; done < length;) {
            ssize_t got = pread(fd, out + done, length - done, off_t(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                break;
            }
            done += size_t(got);
        }
        return true;
    };
}

// What the header of one file of the chain holds.
bool referencesOf(const std::string& file, VirtualFormat format, HeaderReferences& found,
                  std::string& error) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = file + ": " + std::strerror(errno);
        return false;
    }
    off_t size = lseek(fd, 0, SEEK_END);
    bool read =
        size >= 0 && readHeaderReferences(format, uint64_t(size), readerOf(fd), found, error);
    if (size < 0) {
        error = std::strerror(errno);
    }
    close(fd);
    return read;
}

// The virtual disk format of a backing file by its own bytes, when its image states none.
VirtualFormat formatOfFile(const std::string& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return VirtualFormat::None;
    }
    uint8_t first[512] = {};
    uint8_t last[512] = {};
    off_t size = lseek(fd, 0, SEEK_END);
    HeaderReader read = readerOf(fd);
    bool haveLast = size >= 1024 && read(uint64_t(size) - 512, 512, last);
    read(0, 512, first);
    close(fd);
    return virtualFormatOf(first, haveLast ? last : nullptr);
}

// One line naming the image, and the file of its chain the reference is in when that is not
// the image itself.
std::string refusal(const std::string& path, const VirtualPlan& plan, VirtualFormat format,
                    const HeaderReference& reference, const std::string& why) {
    std::string where =
        plan.chain.size() > 1 ? "its backing file " + plan.chain.back().file + ", " : "";
    std::string name = reference.name.empty() ? "" : " '" + reference.name + "'";
    return path + ": " + where + "a " + virtualFormatLabel(format) + " disk that refers to " +
           referenceLabel(reference.kind) + name + ": " + why;
}

// An extent is opened only when it is a plain file beside the descriptor: no folder in its
// name, no "..", no protocol, and, links resolved, a regular file in the same folder.
bool extentBeside(const std::string& folder, const std::string& name, std::string& file,
                  std::string& why) {
    if (name.find('/') != std::string::npos || name == "." || name == ".." ||
        name.find(':') != std::string::npos) {
        why = "only a file beside the descriptor is opened";
        return false;
    }
    file = resolved(folder + "/" + name);
    struct stat info = {};
    if (file.empty() || stat(file.c_str(), &info) != 0) {
        why = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "not a regular file (a device or a link to one is never opened)";
        return false;
    }
    if (folderOf(file) != folder) {
        why = "a link to " + file + ", outside the descriptor's folder";
        return false;
    }
    return true;
}

// The backing file's format: as its image states it, or by its own bytes; qcow2 and raw only.
bool backingFormat(const std::string& stated, const std::string& file, VirtualFormat& format,
                   std::string& why) {
    if (stated == "qcow2") {
        format = VirtualFormat::Qcow2;
        return true;
    }
    if (stated == "raw") {
        format = VirtualFormat::None;
        return true;
    }
    if (!stated.empty()) {
        why = "its format '" + stated + "' is not opened (qcow2 and raw only)";
        return false;
    }
    format = formatOfFile(file);
    if (format != VirtualFormat::Qcow2 && format != VirtualFormat::None) {
        why = std::string("it is a ") + virtualFormatLabel(format) +
              " disk (qcow2 and raw backing files only)";
        return false;
    }
    return true;
}

// The next link of the chain, from `reference` in the header of the chain's last file.
bool followBacking(const std::string& path, VirtualPlan& plan, VirtualFormat format,
                   const HeaderReference& reference, const std::string& stated, bool allowBacking,
                   std::vector<std::pair<dev_t, ino_t>>& seen, VirtualFormat& next,
                   std::string& error) {
    auto refuse = [&](const std::string& why) {
        error = refusal(path, plan, format, reference, why);
        return false;
    };
    if (!allowBacking) {
        return refuse("backing files are opened only with --allow-backing");
    }
    if (namesAProtocol(reference.name)) {
        return refuse("a protocol or network address, never opened");
    }
    std::string named = reference.name[0] == '/'
                            ? reference.name
                            : folderOf(plan.chain.back().file) + "/" + reference.name;
    std::string file = resolved(named);
    struct stat info = {};
    if (file.empty() || stat(file.c_str(), &info) != 0) {
        return refuse(std::string("cannot be opened: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse("not a regular file (a device is never opened)");
    }
    for (const auto& [device, inode] : seen) {
        if (device == info.st_dev && inode == info.st_ino) {
            return refuse("the chain returns to a file it holds already");
        }
    }
    if (plan.chain.size() >= maxChain) {
        return refuse("a chain of more than " + std::to_string(maxChain) + " files");
    }
    std::string why;
    if (!backingFormat(stated, file, next, why)) {
        return refuse(why);
    }
    seen.push_back({info.st_dev, info.st_ino});
    plan.chain.push_back({file, qemuDriverName(next), false});
    return true;
}

// QemuOpts takes a comma inside a value doubled.
std::string optionValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == ',') {
            out += ',';
        }
    }
    return out;
}

BackingFiles backingFiles = BackingFiles::Refused;

} // namespace

void setBackingFiles(BackingFiles allowed) {
    backingFiles = allowed;
}

bool backingFilesAllowed() {
    return backingFiles == BackingFiles::Allowed;
}

bool planVirtualDisk(const std::string& path, const std::string& file, VirtualFormat format,
                     bool allowBacking, VirtualPlan& plan, std::string& error) {
    plan = VirtualPlan{};
    struct stat info = {};
    if (stat(file.c_str(), &info) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::pair<dev_t, ino_t>> seen = {{info.st_dev, info.st_ino}};
    plan.chain.push_back({file, qemuDriverName(format), S_ISBLK(info.st_mode)});
    for (VirtualFormat current = format; current != VirtualFormat::None;) {
        HeaderReferences found;
        std::string why;
        if (!referencesOf(plan.chain.back().file, current, found, why)) {
            error = path + ": " + why;
            return false;
        }
        VirtualFormat next = VirtualFormat::None;
        bool backed = false;
        for (const HeaderReference& reference : found.references) {
            switch (reference.kind) {
            case ReferenceKind::Extent: {
                std::string extent;
                if (!extentBeside(folderOf(file), reference.name, extent, why)) {
                    error = refusal(path, plan, current, reference, why);
                    return false;
                }
                plan.extents.push_back(extent);
                break;
            }
            case ReferenceKind::BackingFile:
                if (backed || !followBacking(path, plan, current, reference, found.backingFormat,
                                             allowBacking, seen, next, error)) {
                    return false;
                }
                backed = true;
                break;
            case ReferenceKind::DataFile:
                error = refusal(path, plan, current, reference,
                                "the data would be read from and written to another file");
                return false;
            case ReferenceKind::Parent:
                error =
                    refusal(path, plan, current, reference, "differencing disks are not opened");
                return false;
            }
        }
        if (!backed) {
            break;
        }
        current = next;
    }
    return true;
}

std::string qemuImageOptions(const VirtualPlan& plan) {
    std::string options;
    std::string prefix;
    for (size_t i = 0; i < plan.chain.size(); ++i) {
        const VirtualLink& link = plan.chain[i];
        if (i > 0) {
            prefix += "backing.";
            options += "," + prefix + "read-only=on,";
        }
        options += prefix + "driver=" + link.driver + "," + prefix +
                   "file.driver=" + (link.device ? "host_device" : "file") + "," + prefix +
                   "file.filename=" + optionValue(link.file);
    }
    return options;
}
