// The dirbox command: tells the platform layer which disks exist and how to show the screen,
// then runs the file manager and turns the way it ended into the process's exit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <getopt.h>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "fat/discovery.h"
#include "platform/folders.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "platform/terminal/terminal.h"
#include "shell/commands.h"
#include "shell/copyout.h"
#include "shell/shell.h"

#ifndef DIRBOX_VERSION
#define DIRBOX_VERSION "unknown"
#endif

namespace {

constexpr int exitUsage = 2;
constexpr int exitFatal = 3;
constexpr int exitSomeFailed = 1; // a command line command that could not read or copy all

// A usage error: one line on standard error and exit code 2, before anything else was done.
struct UsageError {
    std::string message;
};
// Every image named was refused: their lines on standard error and exit code 2, before anything
// else was done.
struct NothingOpened {};

const char* const helpText = R"(Usage: dirbox [OPTION]... [IMAGE]...
Browse the FAT12, FAT16 and FAT32 volumes of disk images in a full-screen
window, look at their directory entries, and delete files and directory trees.

Each IMAGE (a raw image file or a block device) goes to the next free drive of
its kind: a FAT12 floppy image to A:, then B:; a partitioned disk or any other
FAT volume to hard disk 0x80, then 0x81 (lettered C:, D:, ...). With no IMAGE,
a demo set held only in memory is shown.

On a hard disk the FAT volumes of an MBR partition table are lettered in table
order, primary partitions first, then the logical drives of the extended
partition; a GPT disk (protective or hybrid MBR) letters its partitions in
entry order, the backup header used when the primary is damaged. A partition
without a FAT volume gets no letter. What is passed over, a volume that runs
past the end of its image included, is named on standard error at the end,
with the reason; an image that holds no FAT volume is named the same way and
the other images still open.

An IMAGE may also be a virtual disk, a qcow2, VMDK, VDI, VHD or VHDX file (told
by its bytes, not its name), opened through qemu-nbd (package qemu-utils), or
an NBD export, nbd://HOST[:PORT]/EXPORT or nbd+unix:///EXPORT?socket=PATH.
A virtual disk that refers to another file or an address (a backing file, an
external data file, a VMDK extent outside its folder, a parent disk) is
refused; --allow-backing lets qcow2 backing files be opened, read-only.

Options:
  -a IMG                 floppy drive A: (IMG must hold a FAT12 volume)
  -b IMG                 floppy drive B:
      --disk0=IMG        hard disk 0x80
      --disk1=IMG        hard disk 0x81
  -r, --read-only        open every image read-only; a deletion then fails
                         with " DISK WRITE ERROR"
      --keys=SCRIPT      headless run: the keys come from SCRIPT
      --keys-file=FILE   the same, SCRIPT read from FILE (- standard input)
      --screen-out=FILE  write the 80x50 screen to FILE when the run ends (FILE
                         must not be one of the images)
      --screen-format=F  text (default), ansi, html or raw
      --no-beep          keep the refusal tone silent
      --no-blink         show attribute bit 7 as a steady bright background
      --allow-backing    let a qcow2 image open its backing files (read-only,
                         each named on standard error)
      --extract PATH DEST
                         copy the file or directory tree PATH (C:\DOS\, long
                         names allowed) into the host folder DEST as F5 does,
                         print the summary and end; no terminal, images
                         read-only; exit 1 when some entry could not be copied
      --drives           print the volumes found, one line each, fields
                         separated by tabs: letter, image, partition, first
                         sector, sectors, FAT type, cluster bytes, label,
                         serial
      --list PATH        print the entries of directory PATH as JSON Lines, one
                         object each (names, attributes, size, ISO 8601 dates,
                         clusters, where the record lies); --recursive walks
                         the tree below it, --deleted adds deleted records
  -h, --help             show this help and exit
      --version          show the version and exit

Keys:
  Up Down Left Right  move the highlight    Enter      open, or choose a file
  PgUp PgDn           a page (60 entries)   Home End   first, last entry
  a character         the next entry starting with it
  Backspace           parent directory      F2         file properties
  F5                  copy the file or directory out into a host folder
  Del                 delete, after a question
  F9                  deleted records shown too ("?" for their first
                      character, counted), or hidden again
  Tab, F1             the name field, then the drive list (Down opens it)
  Esc Esc, Ctrl+C     quit                  F10        quit from anywhere
  In the question: Y and N answer; Tab, Left and Right switch, Enter answers
  the current choice, Esc is No.

Key scripts: key names separated by spaces (Esc Tab Enter Backspace Space Up
Down Left Right Home End PgUp PgDn Ins Del F1 ... F10), "text" types each
character, S-KEY adds Shift, C-KEY adds Ctrl, # starts a comment.

Examples:
  dirbox disk.img                  browse the volumes of a disk image
  dirbox -r -a floppy.img disk.img a floppy and a hard disk, read-only
  path=$(dirbox disk.img)          the path of the file chosen with Enter
  dirbox vm.qcow2                  a QEMU virtual machine's disk (not running)
  dirbox --keys='Down F2' --screen-out=screen.txt disk.img
                                   a run without a terminal, screen saved
  dirbox --extract 'C:\My Documents' ./out disk.img
                                   copy a tree out of an image into ./out
  dirbox --drives disk.img         the volumes of an image, one line each
  dirbox --list 'C:\DOS' --recursive --deleted disk.img | jq -r .path
                                   every path below C:\DOS, deleted ones too

Exit status: 0 the run ended, 2 a usage error or an unusable image, 3 an
internal error, 4 stopped by stop-after-writes:N of DIRBOX_FAULTS; 2 also when
no drive holds a volume or the screen dump cannot be written.
The manual page dirbox(1) has the details.
)";

[[noreturn]] void usage(const std::string& message) {
    throw UsageError{message};
}

struct NamedDrive {
    uint8_t drive;
    std::string path;
    std::string option;
};

struct Options {
    std::vector<NamedDrive> named; // -a, -b, --disk0, --disk1 in command-line order
    std::vector<std::string> images;
    bool readOnly = false;
    std::optional<std::string> keys;
    std::optional<std::string> keysFile;
    std::optional<std::string> screenOut;
    DumpFormat format = DumpFormat::Text;
    bool noBeep = false;
    bool noBlink = false;
    bool allowBacking = false;
    bool help = false;
    bool version = false;
    // --extract PATH DEST: a command line command instead of the file manager.
    std::optional<std::string> extractPath;
    std::string extractDest;
    // --drives, --list PATH (--recursive, --deleted): listings for scripts.
    bool drives = false;
    std::optional<std::string> listPath;
    bool recursive = false;
    bool deleted = false;
};

// Codes of the options without a short form, above every character.
enum LongOnly : int {
    optionDisk0 = 256,
    optionDisk1,
    optionKeys,
    optionKeysFile,
    optionScreenOut,
    optionScreenFormat,
    optionNoBeep,
    optionNoBlink,
    optionAllowBacking,
    optionVersion,
    optionExtract,
    optionDrives,
    optionList,
    optionRecursive,
    optionDeleted,
};

// The leading ':' makes a missing value its own answer (':'), told apart from an unknown option.
const char shortOptions[] = ":a:b:rh";
const option longOptions[] = {
    {"disk0", required_argument, nullptr, optionDisk0},
    {"disk1", required_argument, nullptr, optionDisk1},
    {"read-only", no_argument, nullptr, 'r'},
    {"keys", required_argument, nullptr, optionKeys},
    {"keys-file", required_argument, nullptr, optionKeysFile},
    {"screen-out", required_argument, nullptr, optionScreenOut},
    {"screen-format", required_argument, nullptr, optionScreenFormat},
    {"no-beep", no_argument, nullptr, optionNoBeep},
    {"no-blink", no_argument, nullptr, optionNoBlink},
    {"allow-backing", no_argument, nullptr, optionAllowBacking},
    {"extract", required_argument, nullptr, optionExtract},
    {"drives", no_argument, nullptr, optionDrives},
    {"list", required_argument, nullptr, optionList},
    {"recursive", no_argument, nullptr, optionRecursive},
    {"deleted", no_argument, nullptr, optionDeleted},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, optionVersion},
    {nullptr, 0, nullptr, 0},
};

// getopt_long's complaint as one line naming the option as the user wrote it. Long options
// answer with optopt 0 (unknown or ambiguous) or their own code (a value where none belongs,
// or none where one is needed), and `element` is the argument that held them; a short one
// answers with its letter.
[[noreturn]] void badOption(int answer, const char* element) {
    bool known = false;
    for (const option* o = longOptions; o->name != nullptr; ++o) {
        known = known || o->val == optopt;
    }
    bool isLong = (optopt == 0 || (known && answer == '?') || optopt >= optionDisk0) &&
                  element != nullptr && std::strncmp(element, "--", 2) == 0;
    if (!isLong) {
        std::string written = std::string("-") + char(optopt);
        usage(answer == ':' ? "option '" + written + "' needs a value"
                            : "unknown option '" + written + "' (dirbox --help lists the options)");
    }
    std::string written = element;
    written = written.substr(0, written.find('='));
    if (answer == ':') {
        usage("option '" + written + "' needs a value");
    }
    if (optopt != 0) {
        usage("option '" + written + "' takes no value");
    }
    std::string matches;
    int count = 0;
    for (const option* o = longOptions; o->name != nullptr; ++o) {
        if (std::string(o->name).rfind(written.substr(2), 0) == 0) {
            matches += std::string(count++ == 0 ? "" : ", ") + "--" + o->name;
        }
    }
    if (count > 1) {
        usage("option '" + written + "' is ambiguous (" + matches + ")");
    }
    usage("unknown option '" + written + "' (dirbox --help lists the options)");
}

void onlyOneScript(const Options& options) {
    if (options.keys || options.keysFile) {
        usage("only one of --keys and --keys-file may be given, once");
    }
}

// Takes one option that getopt_long recognised; `value` is its argument, if it has one.
// --extract takes the element after its value too, so that it is no image.
void takeOption(Options& options, int code, const char* value, int argc, char** argv) {
    switch (code) {
    case 'a':
        options.named.push_back({0x00, value, "-a"});
        break;
    case 'b':
        options.named.push_back({0x01, value, "-b"});
        break;
    case optionDisk0:
        options.named.push_back({0x80, value, "--disk0"});
        break;
    case optionDisk1:
        options.named.push_back({0x81, value, "--disk1"});
        break;
    case 'r':
        options.readOnly = true;
        break;
    case optionKeys:
        onlyOneScript(options);
        options.keys = value;
        break;
    case optionKeysFile:
        onlyOneScript(options);
        options.keysFile = value;
        break;
    case optionScreenOut:
        if (options.screenOut) {
            usage("--screen-out given twice");
        }
        options.screenOut = value;
        break;
    case optionScreenFormat:
        if (!parseDumpFormat(value, options.format)) {
            usage(std::string("unknown screen format '") + value + "' (text, ansi, html or raw)");
        }
        break;
    case optionNoBeep:
        options.noBeep = true;
        break;
    case optionNoBlink:
        options.noBlink = true;
        break;
    case optionAllowBacking:
        options.allowBacking = true;
        break;
    case 'h':
        options.help = true;
        break;
    case optionVersion:
        options.version = true;
        break;
    case optionExtract:
        if (options.extractPath) {
            usage("--extract given twice");
        }
        if (optind >= argc) {
            usage("option '--extract' needs PATH and DEST");
        }
        options.extractPath = value;
        options.extractDest = argv[optind++];
        break;
    case optionDrives:
        options.drives = true;
        break;
    case optionList:
        if (options.listPath) {
            usage("--list given twice");
        }
        options.listPath = value;
        break;
    case optionRecursive:
        options.recursive = true;
        break;
    case optionDeleted:
        options.deleted = true;
        break;
    default:
        fatalError("getopt_long returned an option without a meaning");
    }
}

// The GNU way: short options combine (-rh) and take their value attached (-aIMG), long ones
// take --opt=value or --opt value and may be abbreviated while unambiguous, options and images
// mix in any order, and "--" makes everything after it an image. --help and --version end the
// parsing where they stand.
Options parseCommandLine(int argc, char** argv) {
    Options options;
    opterr = 0;
    optind = 0; // 0, not 1: glibc then starts afresh
    for (;;) {
        int code = getopt_long(argc, argv, shortOptions, longOptions, nullptr);
        if (code == -1) {
            break;
        }
        if (code == '?' || code == ':') {
            badOption(code, optind > 0 && optind <= argc ? argv[optind - 1] : nullptr);
        }
        takeOption(options, code, optarg, argc, argv);
        if (options.help || options.version) {
            // As GNU tools do: the answer comes at once, whatever follows on the line.
            return options;
        }
    }
    for (int i = optind; i < argc; ++i) {
        options.images.push_back(argv[i]);
    }
    return options;
}

const char* driveName(uint8_t drive) {
    switch (drive) {
    case 0x00:
        return "A: (-a)";
    case 0x01:
        return "B: (-b)";
    case 0x80:
        return "hard disk 0x80 (--disk0)";
    default:
        return "hard disk 0x81 (--disk1)";
    }
}

OpenMode modeOf(const Options& options) {
    return options.readOnly ? OpenMode::ReadOnly : OpenMode::ReadWrite;
}

// Images left out of the run, one line each naming the file and why (it cannot be opened, or no
// FAT volume can be found in it), printed with the start-up notes: the other images still open.
std::vector<std::string> refusedImages;

// What an image's own bytes make it, read before the image is attached (and so before any
// fault applies): its kind, whether sector 0 is a FAT12 volume a floppy drive can read, and for
// an image that cannot be opened or holds no FAT volume (kind None) the lines that say why.
struct Inspection {
    ImageKind kind;
    bool floppy;
    bool opened; // false: `refusal` is the one line of why it could not be opened
    std::vector<std::string> refusal;
};

// A virtual disk's connection is opened as the attach will want it, and kept for it.
Inspection inspectImage(const std::string& path, OpenMode mode) {
    if (path.empty()) {
        // Named in quotes, as an empty name would otherwise vanish from the message.
        usage("'': No such file or directory");
    }
    Inspection result{ImageKind::None, false, true, {}};
    std::string error;
    std::vector<std::string> reasons;
    if (!probeImageFile(path, result.kind, error, nullptr, &result.floppy, mode, &reasons)) {
        result.kind = ImageKind::None;
        result.opened = false;
        result.refusal.push_back(error);
        return result;
    }
    for (const std::string& reason : reasons) {
        result.refusal.push_back(path + ": " + reason);
    }
    if (result.kind == ImageKind::None && result.refusal.empty()) {
        result.refusal.push_back(path + ": no FAT volume found in it");
    }
    return result;
}

void refuse(const Inspection& inspection) {
    refusedImages.insert(refusedImages.end(), inspection.refusal.begin(), inspection.refusal.end());
}

// The four drives as 0 to 3: A:, B:, 0x80, 0x81.
int driveSlot(uint8_t drive) {
    return drive < 0x80 ? drive & 1 : 2 + (drive & 1);
}

struct Assignment {
    uint8_t drive;
    std::string path;
};

std::vector<Assignment> assignDrives(const Options& options) {
    std::vector<Assignment> result;
    bool used[4] = {false, false, false, false}; // A:, B:, 0x80, 0x81
    for (const auto& named : options.named) {
        if (used[driveSlot(named.drive)]) {
            usage(std::string("drive ") + driveName(named.drive) + " named twice");
        }
        Inspection inspection = inspectImage(named.path, modeOf(options));
        if (named.drive < 0x80 && !inspection.floppy) {
            // The option asks for a floppy: anything else is a mistake on the command line.
            usage(!inspection.opened ? inspection.refusal[0]
                                     : named.path + ": not a FAT12 floppy image (" + named.option +
                                           " needs one; use --disk0 or --disk1)");
        }
        if (inspection.kind == ImageKind::None) {
            refuse(inspection);
            continue;
        }
        used[driveSlot(named.drive)] = true;
        result.push_back({named.drive, named.path});
    }
    for (const auto& path : options.images) {
        Inspection inspection = inspectImage(path, modeOf(options));
        ImageKind kind = inspection.kind;
        if (kind == ImageKind::None) {
            refuse(inspection);
            continue;
        }
        const uint8_t* candidates;
        static const uint8_t floppies[] = {0x00, 0x01};
        static const uint8_t disks[] = {0x80, 0x81};
        candidates = kind == ImageKind::Floppy ? floppies : disks;
        int chosen = -1;
        for (int k = 0; k < 2; ++k) {
            if (!used[driveSlot(candidates[k])]) {
                chosen = candidates[k];
                break;
            }
        }
        if (chosen < 0) {
            usage(path + ": no free " +
                  std::string(kind == ImageKind::Floppy ? "floppy drive" : "hard disk") +
                  " left for it");
        }
        used[driveSlot(uint8_t(chosen))] = true;
        result.push_back({uint8_t(chosen), path});
    }
    return result;
}

// What each drive holds, to name it in the start-up notes (A:, B:, 0x80, 0x81).
std::string imageNames[4] = {"the demo set", "the demo set", "the demo set", "the demo set"};

// Gives every image its drive and opens it: the one place where image arguments are told apart
// and attached. With no image at all the demo set takes the drives.
void openImages(const Options& options) {
    OpenMode mode = modeOf(options);
    std::vector<Assignment> assignments = assignDrives(options);
    for (const auto& assignment : assignments) {
        imageNames[driveSlot(assignment.drive)] = assignment.path;
    }
    if (assignments.empty() && refusedImages.empty()) {
        for (int i = 0; i < demoImageCount(); ++i) {
            attachSparseImage(demoImage(i).drive, demoImage(i).sectors, demoImageSectors(i), mode);
        }
    }
    bool anyAttached = assignments.empty() && refusedImages.empty();
    for (const auto& assignment : assignments) {
        std::string error;
        // One file as two drives is a slip on the command line, not an image to pass over.
        if (sameImageAttached(assignment.path, mode, error)) {
            usage(error);
        }
        if (!attachImageFile(assignment.drive, assignment.path, mode, error)) {
            refusedImages.push_back(error);
            continue;
        }
        anyAttached = true;
    }
    if (!anyAttached) {
        throw NothingOpened{};
    }
}

std::string readKeyScript(const Options& options) {
    if (options.keys) {
        return *options.keys;
    }
    std::ostringstream text;
    if (*options.keysFile == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::error_code ec;
    if (std::filesystem::is_directory(*options.keysFile, ec)) {
        usage(*options.keysFile + ": is a directory");
    }
    std::ifstream file(*options.keysFile, std::ios::binary);
    if (!file) {
        usage(*options.keysFile + ": cannot open: " + std::strerror(errno));
    }
    text << file.rdbuf();
    return text.str();
}

// The keys of a headless run. Parsed before anything is opened, so that a bad script leaves
// every image alone.
std::vector<ScriptKey> scriptKeys(const Options& options) {
    std::vector<ScriptKey> keys;
    std::string error;
    if (!parseKeyScript(readKeyScript(options), keys, error)) {
        usage("key script: " + error);
    }
    return keys;
}

void takeFaults() {
    if (const char* faults = std::getenv("DIRBOX_FAULTS")) {
        std::string error;
        if (!setFaults(faults, error)) {
            usage(std::string("DIRBOX_FAULTS: ") + error);
        }
    }
}

// The chosen file's path as UTF-8, from the code page 437 bytes the screen showed.
std::string chosenPathText() {
    std::string text;
    for (uint32_t i = 0; i < chosenPathBytes && chosenPath[i] != 0x0D; ++i) {
        text += cp437ToUtf8(chosenPath[i]);
    }
    return text;
}

// Why a drive's image gave no more transfers (a virtual disk's server that stopped answering),
// one line each, taken before the images are closed.
std::vector<std::string> driveTroubles;

void takeDriveTroubles() {
    const uint8_t drives[4] = {0x00, 0x01, 0x80, 0x81};
    for (uint8_t drive : drives) {
        std::string trouble = driveTrouble(drive);
        if (!trouble.empty()) {
            driveTroubles.push_back(imageNames[driveSlot(drive)] + ": " + trouble);
        }
    }
}

struct Run {
    std::ofstream screenOut;
    bool dumpWanted = false;
    DumpFormat format = DumpFormat::Text;
};

// Puts the backend in place and opens the dump: after every other check, so that a refused run
// leaves an existing file alone, and before the run, so that a dump that cannot be written
// fails at once.
void startRun(Run& run, const Options& options, std::optional<std::vector<ScriptKey>> keys) {
    setBitSeven(options.noBlink ? BitSeven::Bright : BitSeven::Blink);
    if (keys) {
        useHeadlessBackend(std::move(*keys));
    } else {
        std::string error;
        if (!startTerminal(options.noBeep ? Tone::Silent : Tone::Bell, error)) {
            usage(error);
        }
    }
    run.format = options.format;
    if (options.screenOut) {
        // Opening the dump empties it: an image under that name (or any other) would be lost,
        // even one opened read-only.
        std::string image;
        if (fileOfAnImage(*options.screenOut, image)) {
            usage("--screen-out " + *options.screenOut + ": the same file as the image " + image +
                  " (the dump would overwrite it)");
        }
        run.screenOut.open(*options.screenOut, std::ios::binary | std::ios::trunc);
        if (!run.screenOut) {
            usage(*options.screenOut +
                  ": cannot open for the screen dump: " + std::strerror(errno));
        }
        run.dumpWanted = true;
    }
}

// Every way out of a run that started: the dump (if asked), the terminal, the images. False when
// the dump could not be written (its line is printed once the terminal is back).
bool endRun(Run& run, const Options& options) {
    std::string failure;
    if (run.dumpWanted) {
        std::string dump = dumpScreen(run.format);
        errno = 0;
        run.screenOut.write(dump.data(), std::streamsize(dump.size()));
        run.screenOut.close();
        if (run.screenOut.fail()) {
            failure = *options.screenOut + ": cannot write the screen dump" +
                      (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
        }
        run.dumpWanted = false;
    }
    stopTerminal();
    takeDriveTroubles();
    detachAllImages();
    if (!failure.empty()) {
        printError(failure);
        return false;
    }
    return true;
}

void printRefusedImages() {
    for (const std::string& line : refusedImages) {
        printError(line);
    }
    refusedImages.clear();
}

// The images left out, what discovery passed over and what became of a drive, one line each,
// once the terminal is back. A run that found no volume at all says so when nothing else did.
void printStartupNotes(int exitCode) {
    bool said = !refusedImages.empty() || !discoveryNotes.empty() || !driveTroubles.empty();
    printRefusedImages();
    for (const DiscoveryNote& note : discoveryNotes) {
        printError(imageNames[driveSlot(note.biosDrive)] + ": " + note.text);
    }
    discoveryNotes.clear();
    for (const std::string& line : driveTroubles) {
        printError(line);
    }
    driveTroubles.clear();
    if (exitCode == exitNoVolume && !said) {
        printError("no drive holds a FAT volume");
    }
}

// A run that ended well but whose dump was lost ends as a usage error does.
int runToEnd(Run& run, const Options& options) {
    try {
        runFileManager();
    } catch (const ProgramTerminated& end) {
        // The program's own shutdown has run.
        bool dumped = endRun(run, options);
        printStartupNotes(end.code);
        if (fileChosen) {
            std::cout << chosenPathText() << '\n' << std::flush;
        }
        return dumped ? end.code : exitUsage;
    } catch (const ScriptEnded&) {
        bool dumped = endRun(run, options);
        printStartupNotes(0);
        return dumped ? 0 : exitUsage;
    } catch (const std::exception& error) {
        endRun(run, options);
        printStartupNotes(exitFatal);
        printError(std::string("internal error: ") + error.what());
        return exitFatal;
    }
}

// A command line command's start: false, the notes printed, when no drive holds a volume.
bool startCommand() {
    if (startScriptCommand()) {
        return true;
    }
    detachAllImages();
    printStartupNotes(exitNoVolume);
    return false;
}

// Its end: the buffers given back, the images closed, the notes printed.
void endCommand() {
    endScriptCommand();
    takeDriveTroubles();
    detachAllImages();
    printStartupNotes(0);
}

// --extract PATH DEST: the entry or tree PATH copied into the folder DEST, the summary on
// standard output, each entry that could not be copied on standard error.
int runExtract(const Options& options) {
    if (!startCommand()) {
        return exitUsage;
    }
    NamedEntry entry{};
    PathFound found = findPath(*options.extractPath, entry);
    int folder = -1;
    std::string error;
    int code = 0;
    if (found == PathFound::Nothing) {
        error = *options.extractPath + ": no such file or directory";
        code = exitUsage;
    } else if (!openHostFolder(options.extractDest, folder, error)) {
        error = options.extractDest + ": " + error;
        code = exitUsage;
    }
    CopyOutcome outcome{};
    if (code == 0) {
        CopySource source{found == PathFound::Root, entry, *options.extractPath};
        outcome = copyOut(source, folder, nullptr);
        closeHostFolder(folder);
    }
    endCommand();
    if (code != 0) {
        printError(error);
        return code;
    }
    for (const CopyFailure& failure : outcome.failures) {
        printError(failure.path + ": " + failure.reason);
    }
    std::cout << copySummary(outcome) << '\n' << std::flush;
    return outcome.failed > 0 ? exitSomeFailed : 0;
}

// --drives: one line per volume on standard output.
int runDrives() {
    if (!startCommand()) {
        return exitUsage;
    }
    std::vector<VolumeFacts> facts = volumeFacts();
    endCommand();
    for (const VolumeFacts& f : facts) {
        std::cout << volumeLine(f, imageNames[driveSlot(f.biosDrive)]) << '\n';
    }
    std::cout << std::flush;
    return 0;
}

// --list PATH: the directory's entries as JSON Lines on standard output, each directory that
// could not be read whole on standard error.
int runList(const Options& options) {
    if (!startCommand()) {
        return exitUsage;
    }
    ListOutcome outcome = listPath(*options.listPath, {options.recursive, options.deleted},
                                   [](const std::string& line) { std::cout << line << '\n'; });
    std::cout << std::flush;
    endCommand();
    if (!outcome.found) {
        printError(*options.listPath + ": no such file or directory");
        return exitUsage;
    }
    for (const std::string& failure : outcome.failures) {
        printError(failure);
    }
    return outcome.failures.empty() ? 0 : exitSomeFailed;
}

// The commands run without a terminal and never write to an image; one of them at a time.
void commandOnly(const Options& options) {
    int commands = int(options.extractPath.has_value()) + int(options.listPath.has_value()) +
                   int(options.drives);
    if (commands > 1) {
        usage("only one of --drives, --list and --extract may be given");
    }
    if ((options.recursive || options.deleted) && !options.listPath) {
        usage(std::string(options.recursive ? "--recursive" : "--deleted") + " goes with --list");
    }
    if (commands == 1 && (options.keys || options.keysFile || options.screenOut)) {
        std::string command = options.drives     ? "--drives"
                              : options.listPath ? "--list"
                                                 : "--extract";
        usage(command + " runs without a screen: --keys, --keys-file and --screen-out do not go "
                        "with it");
    }
}

int runCommand(const Options& options) {
    if (options.drives) {
        return runDrives();
    }
    if (options.listPath) {
        return runList(options);
    }
    return runExtract(options);
}

int runProgram(int argc, char** argv) {
    Options options = parseCommandLine(argc, argv);
    if (options.help) {
        std::cout << helpText;
        return 0;
    }
    if (options.version) {
        std::cout << "dirbox " DIRBOX_VERSION "\n";
        return 0;
    }
    commandOnly(options);
    if (options.extractPath || options.listPath || options.drives) {
        options.readOnly = true;
        takeFaults();
        setBackingFiles(options.allowBacking ? BackingFiles::Allowed : BackingFiles::Refused);
        openImages(options);
        useHeadlessBackend({});
        try {
            return runCommand(options);
        } catch (const std::exception& error) {
            detachAllImages();
            printError(std::string("internal error: ") + error.what());
            return exitFatal;
        }
    }
    std::optional<std::vector<ScriptKey>> keys; // a headless run's
    if (options.keys || options.keysFile) {
        keys = scriptKeys(options);
    }
    takeFaults();
    setBackingFiles(options.allowBacking ? BackingFiles::Allowed : BackingFiles::Refused);
    openImages(options);
    Run run;
    startRun(run, options, std::move(keys));
    return runToEnd(run, options);
}

} // namespace

int main(int argc, char** argv) {
    try {
        return runProgram(argc, argv);
    } catch (const UsageError& error) {
        // Whatever had been set up is put back; nothing of the run is left behind.
        stopTerminal();
        detachAllImages();
        printError(error.message);
        return exitUsage;
    } catch (const NothingOpened&) {
        stopTerminal();
        detachAllImages();
        printRefusedImages();
        return exitUsage;
    }
}
