// The dirbox command: tells the platform layer which disks exist and how to show the screen,
// then runs the file manager and turns the way it ended into the process's exit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "platform/terminal/terminal.h"
#include "shell/shell.h"

#ifndef DIRBOX_VERSION
#define DIRBOX_VERSION "unknown"
#endif

namespace {

constexpr int exitUsage = 2;
constexpr int exitFatal = 3;

// A usage error: one line on standard error and exit code 2, before anything else was done.
struct UsageError {
    std::string message;
};

const char* const helpText = R"(NAME
    dirbox - keyboard-driven file manager for FAT12/16/32 disk images

SYNOPSIS
    dirbox [OPTIONS] [IMAGE ...]

DESCRIPTION
    dirbox shows one window, DIRECTORY BOX, listing the current directory of the current drive
    in a grid of four columns of fifteen entries, with a drive list above the grid and the
    selected name, the current path, the number of files and a hint below it. It reads and
    writes the disk images itself, sector by sector; the only changes it ever makes to a disk
    are deletions, after a Yes/No question.

    Each IMAGE is a raw disk image file or block device. Images are assigned to drives after
    the drives named by options, each to the next free drive of its kind:
      - a FAT12 floppy boot sector, at most 2,949,120 bytes: floppy A:, then B:;
      - a partition table: hard disk 0x80, then 0x81, whose volumes become C:, D:, ...;
      - any other FAT volume at sector 0 (a superfloppy): a hard disk as well.
    With no image at all, dirbox opens its built-in demo set (floppy A: and a hard disk with
    C:, D: and E:), held only in memory: deletions there change nothing on any disk.

OPTIONS
    -a IMG, -b IMG
        Floppy drive A: (0x00) or B: (0x01). IMG must hold a FAT12 volume.
    --disk0 IMG, --disk1 IMG
        Hard disk 0x80 or 0x81.
    -r, --read-only
        Open every image read-only. Every write then fails and is reported as
        " DISK WRITE ERROR".
    --keys SCRIPT
        Headless run: the keys come from SCRIPT; no terminal is touched.
    --keys-file FILE
        The same, with the script read from FILE (- for standard input).
    --screen-out FILE
        When the run ends, write the 80x50 screen to FILE.
    --screen-format FORMAT
        text (default: 50 lines of 80 characters, UTF-8), ansi (text with colours), html (a
        standalone page) or raw (the 8000 bytes of screen memory).
    --no-beep
        Keep the refusal tone silent.
    -h, --help
        Show this text and exit.
    --version
        Show the version and exit.

KEYS
    In the grid:
      Up Down Left Right   move the highlight; the grid scrolls a column at a time
      Enter                open the directory, or choose the file (dirbox ends and prints
                           its full path on standard output)
      Backspace            go to the parent directory
      F2                   file properties: attribute, start cluster and sector, size,
                           where the directory entry lies, dates and times
      Del                  delete the file or the whole directory tree, after a question
      Tab, F1              name field (type a directory name, Enter opens it), then the
                           drive list (Down opens it, Enter chooses), then back to the grid
      Esc Esc              quit (also Esc in the drive list, then Esc)
    In a question box: Tab, Left or Right change the choice, Enter confirms, Esc answers No.

KEY SCRIPTS
    Tokens separated by white space; # starts a comment. Keys: Esc Tab Enter KpEnter
    Backspace Space Up Down Left Right Home End PgUp PgDn Ins Del F1 ... F10; "text" types
    each character; S-KEY adds Shift, C-KEY adds Ctrl (C-a ... C-z, C-Enter).
    Example: dirbox --keys 'Down Down F2' --screen-out screen.txt disk.img

ENVIRONMENT
    DIRBOX_FAULTS
        Fault injection for tests: a comma-separated list of read:DRIVE:SECTORS,
        write:DRIVE:SECTORS (DRIVE 0x00, 0x01, 0x80 or 0x81; SECTORS N or N-M) and
        stop-after-writes:N.

FILES
    Images are locked with flock while open: shared for --read-only, exclusive otherwise.
    Every write goes to the image at once, and the images are flushed to stable storage after
    each deletion.

EXIT STATUS
    0   the run ended (Esc Esc, Enter on a file, or the end of a key script)
    2   usage error: bad option, unusable image, bad key script or fault list
    3   internal error
    4   stopped by stop-after-writes:N of DIRBOX_FAULTS (a simulated power loss)
)";

[[noreturn]] void usage(const std::string& message) {
    throw UsageError{message};
}

struct Options {
    struct Named {
        uint8_t drive;
        std::string path;
        std::string option;
    };
    std::vector<Named> named; // -a, -b, --disk0, --disk1 in command-line order
    std::vector<std::string> images;
    bool readOnly = false;
    std::optional<std::string> keys;
    std::optional<std::string> keysFile;
    std::optional<std::string> screenOut;
    DumpFormat format = DumpFormat::Text;
    bool noBeep = false;
    bool help = false;
    bool version = false;
};

Options parseCommandLine(int argc, char** argv) {
    Options options;
    bool onlyImages = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (onlyImages || arg.empty() || arg[0] != '-' || arg == "-") {
            options.images.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyImages = true;
            continue;
        }
        // Long options also take their value as --option=value.
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                inlineValue = arg.substr(equals + 1);
            }
        }
        auto value = [&]() -> std::string {
            if (inlineValue) {
                return *inlineValue;
            }
            if (i + 1 >= argc) {
                usage("option '" + name + "' needs a value");
            }
            return argv[++i];
        };
        auto noValue = [&]() {
            if (inlineValue) {
                usage("option '" + name + "' takes no value");
            }
        };
        if (name == "-a" || name == "-b" || name == "--disk0" || name == "--disk1") {
            uint8_t drive = name == "-a"        ? 0x00
                            : name == "-b"      ? 0x01
                            : name == "--disk0" ? 0x80
                                                : 0x81;
            options.named.push_back({drive, value(), name});
        } else if (name == "-r" || name == "--read-only") {
            noValue();
            options.readOnly = true;
        } else if (name == "--keys") {
            if (options.keys || options.keysFile) {
                usage("only one of --keys and --keys-file may be given, once");
            }
            options.keys = value();
        } else if (name == "--keys-file") {
            if (options.keys || options.keysFile) {
                usage("only one of --keys and --keys-file may be given, once");
            }
            options.keysFile = value();
        } else if (name == "--screen-out") {
            if (options.screenOut) {
                usage("--screen-out given twice");
            }
            options.screenOut = value();
        } else if (name == "--screen-format") {
            std::string format = value();
            if (!parseDumpFormat(format, options.format)) {
                usage("unknown screen format '" + format + "' (text, ansi, html or raw)");
            }
        } else if (name == "--no-beep") {
            noValue();
            options.noBeep = true;
        } else if (name == "-h" || name == "--help") {
            noValue();
            options.help = true;
        } else if (name == "--version") {
            noValue();
            options.version = true;
        } else {
            usage("unknown option '" + arg + "' (dirbox --help lists the options)");
        }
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

// What an image's own bytes make it, read before the image is attached (and so before any
// fault applies). `floppy` tells whether sector 0 is a FAT12 volume a floppy drive can read.
ImageKind inspectImage(const std::string& path, bool& floppy) {
    ImageKind kind = ImageKind::None;
    std::string error;
    floppy = false;
    if (!probeImageFile(path, kind, error, nullptr, &floppy)) {
        usage(error);
    }
    if (kind == ImageKind::None) {
        usage(path + ": no FAT volume found");
    }
    return kind;
}

struct Assignment {
    uint8_t drive;
    std::string path;
};

std::vector<Assignment> assignDrives(const Options& options) {
    std::vector<Assignment> result;
    bool used[4] = {false, false, false, false}; // A:, B:, 0x80, 0x81
    auto slot = [](uint8_t drive) { return drive < 0x80 ? drive : 2 + (drive - 0x80); };
    for (const auto& named : options.named) {
        if (used[slot(named.drive)]) {
            usage(std::string("drive ") + driveName(named.drive) + " named twice");
        }
        bool floppy = false;
        inspectImage(named.path, floppy);
        if (named.drive < 0x80 && !floppy) {
            usage(named.path + ": not a FAT12 floppy image (" + named.option +
                  " needs one; use --disk0 or --disk1)");
        }
        used[slot(named.drive)] = true;
        result.push_back({named.drive, named.path});
    }
    for (const auto& path : options.images) {
        bool floppy = false;
        ImageKind kind = inspectImage(path, floppy);
        const uint8_t* candidates;
        static const uint8_t floppies[] = {0x00, 0x01};
        static const uint8_t disks[] = {0x80, 0x81};
        candidates = kind == ImageKind::Floppy ? floppies : disks;
        int chosen = -1;
        for (int k = 0; k < 2; ++k) {
            if (!used[slot(candidates[k])]) {
                chosen = candidates[k];
                break;
            }
        }
        if (chosen < 0) {
            usage(path + ": no free " +
                  std::string(kind == ImageKind::Floppy ? "floppy drive" : "hard disk") +
                  " left for it");
        }
        used[slot(uint8_t(chosen))] = true;
        result.push_back({uint8_t(chosen), path});
    }
    return result;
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

// The chosen file's path as UTF-8, from the code page 437 bytes the screen showed.
std::string chosenPathText() {
    std::string text;
    for (uint32_t i = 0; i < chosenPathBytes && chosenPath[i] != 0x0D; ++i) {
        text += cp437ToUtf8(chosenPath[i]);
    }
    return text;
}

struct Run {
    std::ofstream screenOut;
    bool dumpWanted = false;
    DumpFormat format = DumpFormat::Text;
    bool terminal = false;
};

void writeDump(Run& run) {
    if (!run.dumpWanted) {
        return;
    }
    std::string dump = dumpScreen(run.format);
    run.screenOut.write(dump.data(), std::streamsize(dump.size()));
    run.screenOut.flush();
    if (!run.screenOut) {
        std::cerr << "dirbox: cannot write the screen dump\n";
    }
    run.dumpWanted = false;
}

void restoreTerminal(Run& run) {
    if (run.terminal) {
        stopTerminal();
        run.terminal = false;
    }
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

    bool headless = options.keys || options.keysFile;
    std::vector<ScriptKey> keys;
    if (headless) {
        std::string script = readKeyScript(options);
        std::string error;
        if (!parseKeyScript(script, keys, error)) {
            usage("key script: " + error);
        }
    }

    if (const char* faults = std::getenv("DIRBOX_FAULTS")) {
        std::string error;
        if (!setFaults(faults, error)) {
            usage(std::string("DIRBOX_FAULTS: ") + error);
        }
    }

    OpenMode mode = options.readOnly ? OpenMode::ReadOnly : OpenMode::ReadWrite;
    std::vector<Assignment> assignments = assignDrives(options);
    if (assignments.empty()) {
        for (int i = 0; i < demoImageCount(); ++i) {
            attachImageMemory(demoImage(i).drive, demoImageBytes(i), mode);
        }
    }
    for (const auto& assignment : assignments) {
        std::string error;
        if (!attachImageFile(assignment.drive, assignment.path, mode, error)) {
            detachAllImages();
            usage(error);
        }
    }

    Run run;
    run.format = options.format;
    if (headless) {
        useHeadlessBackend(std::move(keys));
    } else {
        std::string error;
        if (!startTerminal(options.noBeep ? Tone::Silent : Tone::Bell, error)) {
            detachAllImages();
            usage(error);
        }
        run.terminal = true;
    }

    // Opened before the run, so that a dump that cannot be written fails at once; after every
    // other check, so that a refused run leaves an existing file alone.
    if (options.screenOut) {
        run.screenOut.open(*options.screenOut, std::ios::binary | std::ios::trunc);
        if (!run.screenOut) {
            std::string reason = std::strerror(errno);
            restoreTerminal(run);
            detachAllImages();
            usage(*options.screenOut + ": cannot open for the screen dump: " + reason);
        }
        run.dumpWanted = true;
    }

    try {
        runFileManager();
    } catch (const ProgramTerminated& end) {
        // The program's own shutdown has run.
        writeDump(run);
        restoreTerminal(run);
        detachAllImages();
        if (fileChosen) {
            std::cout << chosenPathText() << '\n' << std::flush;
        }
        return end.code;
    } catch (const ScriptEnded&) {
        writeDump(run);
        restoreTerminal(run);
        detachAllImages();
        return 0;
    } catch (const std::exception& error) {
        restoreTerminal(run);
        writeDump(run);
        detachAllImages();
        std::cerr << "dirbox: internal error: " << error.what() << '\n';
        return exitFatal;
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        return runProgram(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "dirbox: " << error.message << '\n';
        return exitUsage;
    }
}
