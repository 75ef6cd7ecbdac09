#include "shell/copyout.h"

#include <algorithm>
#include <unordered_set>

#include "fat/chain.h"
#include "fat/directory.h"
#include "fat/fat.h"
#include "fat/recover.h"
#include "fat/sectors.h"
#include "fat/volume.h"
#include "layout/cp437.h"
#include "memory/blocks.h"
#include "platform/folders.h"
#include "platform/platform.h"

namespace {

// Bits of record byte 0x0C that say the name part or the extension is shown in lower case.
constexpr uint8_t lowerCaseName = 0x08;
constexpr uint8_t lowerCaseExt = 0x10;
constexpr uint8_t deletedLeadStandIn = 0x05; // a name starting with 0xE5 stores 0x05 there

constexpr uint16_t bufferUnits = 16; // the read buffer: 16 x 4 KB

// Part of an 8.3 name, trailing spaces dropped, as UTF-8.
void appendShortPart(std::string& out, const uint8_t* bytes, int length, bool lower) {
    while (length > 0 && bytes[length - 1] == ' ') {
        --length;
    }
    for (int i = 0; i < length; ++i) {
        uint8_t c = bytes[i];
        if (lower && c >= 'A' && c <= 'Z') {
            c = uint8_t(c - 'A' + 'a');
        }
        appendUtf8(out, cp437Glyph(c));
    }
}

bool isControlCode(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// '/' and the control characters (C0, DEL, C1; NUL among them) become '_'.
std::string madeSafe(const std::u16string& name) {
    std::u16string clean = name;
    for (char16_t& c : clean) {
        if (c == u'/' || isControlCode(c)) {
            c = u'_';
        }
    }
    return utf8OfLongName(clean);
}

std::string shortName(const DirEntry& e) {
    uint8_t name[8];
    for (int i = 0; i < 8; ++i) {
        name[i] = e.name[i];
    }
    // A deleted record's first byte is lost: '_' stands for it, as recovery tools write it.
    if (name[0] == deletedMark) {
        name[0] = '_';
    } else if (name[0] == deletedLeadStandIn) {
        name[0] = deletedMark;
    }
    std::string out;
    appendShortPart(out, name, 8, e.reserved[0] & lowerCaseName);
    std::string ext;
    appendShortPart(ext, e.ext, 3, e.reserved[0] & lowerCaseExt);
    if (!ext.empty()) {
        out += '.';
        out += ext;
    }
    return out;
}

// One entry to copy, in the order the tree is walked: each directory before what it holds.
struct Item {
    uint32_t depth; // 0: straight into the folder
    bool directory;
    std::string name; // the host name; empty: none can be made
    std::string path;
    uint32_t start;
    uint32_t size;
    uint16_t date;
    uint16_t time;
    std::string trouble; // why the directory is not copied whole, when it is not
    bool deleted;        // a deleted file: its bytes are those `recovery` takes back
    Recovery recovery;
};

// What a tree copy takes: no "." or "..", no volume label, and no long-name slot that happens
// to pass for a record.
bool isCopied(const DirEntry& e) {
    return e.name[0] != '.' && !isVolumeLabel(e.attr) && e.attr != attrLongName;
}

Item itemOf(const NamedEntry& named, uint32_t depth, const std::string& parentPath) {
    const DirEntry& e = named.entry;
    Item item{depth,
              (e.attr & attrDirectory) != 0,
              hostNameOf(named),
              "",
              startCluster(e),
              e.size,
              e.accessDate,
              e.accessTime,
              "",
              named.deleted,
              {}};
    if (named.deleted && !item.directory) {
        item.recovery = planRecovery(e);
    }
    std::string shown = named.longName.empty() ? shortName(e) : madeSafe(named.longName);
    item.path = parentPath + (parentPath.empty() || parentPath.back() == '\\' ? "" : "\\") + shown;
    return item;
}

struct Plan {
    std::vector<Item> items;
    uint32_t files;
    uint64_t bytes;
};

// The tree below `source`, directories first, each directory listed once: one met again (a
// chain of directories that loops) or one without clusters is an item that says so.
Plan planCopy(const CopySource& source) {
    Plan plan{{}, 0, 0};
    std::unordered_set<uint32_t> listed;
    std::vector<Item> pending;
    auto listInto = [&](uint32_t cluster, uint32_t depth, const std::string& path,
                        std::string& trouble) {
        std::vector<NamedEntry> entries;
        if (!listEntries(cluster, entries)) {
            trouble = "the directory could not be read whole";
        }
        for (size_t i = entries.size(); i-- > 0;) {
            if (isCopied(entries[i].entry)) {
                pending.push_back(itemOf(entries[i], depth, path));
            }
        }
    };
    if (source.root) {
        listed.insert(0);
        std::string trouble;
        listInto(0, 0, source.path, trouble);
        if (!trouble.empty()) {
            plan.items.push_back({0, true, "", source.path, 0, 0, 0, 0, trouble, false, {}});
        }
    } else {
        pending.push_back(itemOf(source.entry, 0, ""));
        pending.back().path = source.path;
    }
    while (!pending.empty()) {
        Item item = std::move(pending.back());
        pending.pop_back();
        if (!item.directory) {
            ++plan.files;
            plan.bytes += item.size;
            plan.items.push_back(std::move(item));
            continue;
        }
        bool fresh = isDataCluster(item.start) && listed.insert(item.start).second;
        if (!isDataCluster(item.start)) {
            item.trouble = "the directory has no clusters";
        } else if (!fresh) {
            item.trouble = "the directory leads back to one already copied";
        }
        plan.items.push_back(item);
        if (fresh && !item.name.empty()) {
            size_t at = plan.items.size() - 1;
            std::string trouble;
            listInto(item.start, item.depth + 1, item.path, trouble);
            plan.items[at].trouble = trouble;
        }
    }
    return plan;
}

HostTime hostTimeOf(uint16_t date, uint16_t time) {
    return HostTime{1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
                    time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

bool hasDate(uint16_t date) {
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    return month >= 1 && month <= 12 && day >= 1;
}

std::string stopReason(ChainStop stop) {
    switch (stop) {
    case ChainStop::None:
    case ChainStop::End:
        break;
    case ChainStop::Free:
        return "its cluster chain leads to a free cluster";
    case ChainStop::OutOfRange:
        return "its cluster chain leads out of the volume's clusters";
    case ChainStop::Bad:
        return "its cluster chain leads to a cluster marked bad";
    case ChainStop::Loop:
        return "its cluster chain loops back on itself";
    case ChainStop::ReadError:
        return "a sector of it could not be read";
    case ChainStop::TooFragmented:
        return "its cluster chain is in too many pieces";
    }
    return "its cluster chain ends before its size";
}

struct Copier {
    CopyOutcome outcome;
    uint32_t segment; // the read buffer
    uint32_t room;

    void fail(const Item& item, const std::string& reason) {
        ++outcome.failed;
        outcome.failures.push_back({item.path, reason});
    }

    void copyFile(const Item& item, int folder) {
        int file = -1;
        std::string error;
        switch (createHostFile(folder, item.name, file, error)) {
        case HostCreate::Exists:
            ++outcome.skipped;
            return;
        case HostCreate::Failed:
            fail(item, error);
            return;
        case HostCreate::Created:
            break;
        }
        // The bytes up to the size, a run of clusters per transfer; a chain that stops first
        // or a sector that cannot be read stops the file.
        // A deleted file's bytes end where its recovery does.
        ClusterChain chain;
        uint64_t size = item.size;
        if (item.deleted) {
            openRecoveredChain(chain, item.recovery);
            size = item.recovery.bytes;
        } else {
            openChain(chain, item.start);
        }
        ChainStop why = ChainStop::None;
        bool whole = true;
        bool written = true;
        for (uint64_t offset = 0; offset < size && written && whole;) {
            uint32_t want = uint32_t(std::min<uint64_t>(room, size - offset));
            uint32_t got = readChainData(chain, offset, want, segment, 0, why);
            whole = got == want;
            if (got > 0) {
                written = writeHostFile(file, farPointer(segment, 0, got), got, error);
            }
            offset += got;
        }
        closeChain(chain);
        if (written && whole && hasDate(item.date)) {
            setHostTime(file, hostTimeOf(item.date, item.time));
        }
        std::string closing;
        bool closed = closeHostFile(file, closing);
        if (written && !closed) {
            error = closing;
        }
        if (!written || !closed || !whole) {
            removeHostFile(folder, item.name);
            fail(item, !written || !closed ? error : stopReason(why));
            return;
        }
        ++outcome.copied;
        outcome.bytes += size;
        if (item.deleted) {
            ++outcome.recoveredFiles;
            outcome.recoveredBytes += size;
            outcome.recoveredOf += item.size;
        }
    }
};

// The folders made so far along the walk, each with the time it gets once it is filled.
struct OpenFolder {
    int folder;
    bool dated;
    HostTime time;
};

void closeFolder(const OpenFolder& open) {
    if (open.dated) {
        setHostTime(open.folder, open.time);
    }
    closeHostFolder(open.folder);
}

} // namespace

std::string hostNameOf(const NamedEntry& named) {
    // A short name holds no '/' or control byte: isValidEntry lists none that does.
    std::string name = named.longName.empty() ? shortName(named.entry) : madeSafe(named.longName);
    return isSafeHostName(name) ? name : std::string();
}

CopyOutcome copyOut(const CopySource& source, int folder, CopyWatch watch) {
    if (currentVolume.fatType == fat12) {
        loadFat12Table();
    }
    Plan plan = planCopy(source);
    Block buffer = allocBlock(4096, bufferUnits, 1);
    Copier copier{{0, 0, 0, 0, false, {}, 0, 0, 0}, buffer.segment, 4096u * bufferUnits};
    CopyOutcome& outcome = copier.outcome;
    std::vector<OpenFolder> folders = {{folder, false, {}}};
    uint32_t filesDone = 0;
    uint64_t bytesDone = 0;
    uint32_t passBelow = UINT32_MAX; // items deeper than this lie in a folder not made
    for (const Item& item : plan.items) {
        if (item.depth > passBelow) {
            continue;
        }
        passBelow = UINT32_MAX;
        while (folders.size() > item.depth + 1) {
            closeFolder(folders.back());
            folders.pop_back();
        }
        int here = folders.back().folder;
        if (item.name.empty()) {
            if (!item.trouble.empty() && item.depth == 0 && source.root) {
                copier.fail(item, item.trouble);
                continue;
            }
            copier.fail(item, "its name cannot be a host file's name");
            passBelow = item.depth;
            continue;
        }
        if (item.directory) {
            if (!item.trouble.empty()) {
                copier.fail(item, item.trouble);
            }
            int made = -1;
            std::string error;
            if (makeHostFolder(here, item.name, made, error) == HostCreate::Failed) {
                copier.fail(item, error);
                passBelow = item.depth;
                continue;
            }
            folders.push_back({made, hasDate(item.date), hostTimeOf(item.date, item.time)});
            continue;
        }
        copier.copyFile(item, here);
        ++filesDone;
        bytesDone += item.size;
        if (watch != nullptr &&
            !watch(CopyProgress{filesDone, plan.files, bytesDone, plan.bytes, item.path})) {
            outcome.stopped = true;
            break;
        }
    }
    while (folders.size() > 1) {
        closeFolder(folders.back());
        folders.pop_back();
    }
    freeBlock(buffer.segment);
    // What could not be read is in the summary; it is no error box's to tell again.
    takeDiskFailures();
    return outcome;
}

std::string copySummary(const CopyOutcome& outcome) {
    std::string summary = std::to_string(outcome.copied) + " copied, " +
                          std::to_string(outcome.skipped) + " skipped, " +
                          std::to_string(outcome.failed) + " failed, " +
                          std::to_string(outcome.bytes) + " bytes";
    if (outcome.recoveredFiles > 0) {
        summary += ", " + std::to_string(outcome.recoveredBytes) + " of " +
                   std::to_string(outcome.recoveredOf) + " bytes recovered";
    }
    return summary;
}
