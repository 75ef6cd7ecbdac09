// The host side of the platform: what main() and the tests set up before the program runs
// (disk images per drive, key scripts, faults, the backend) and read afterwards (screen dumps,
// transfer counters). Nothing above platform/ except main.cpp and tests includes this.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Disk images.

enum class ImageKind { None, Floppy, PartitionedDisk, Superfloppy };

// What the bytes of an image's first sector (and its size) make it; None when no FAT volume
// can be found in it. `sector0` holds at least 512 bytes.
ImageKind classifyImage(const uint8_t* sector0, uint64_t imageBytes);

enum class OpenMode { ReadWrite, ReadOnly };

// Opens a file or block device as `drive` (0x00, 0x01, 0x80, 0x81), locked with flock as mtools
// does. On failure returns false with a one-line reason in `error` (naming the file).
bool attachImageFile(uint8_t drive, const std::string& path, OpenMode mode, std::string& error);
// Whether `path` is already the image of a drive (the same file through any name, or the same NBD
// URI) in a way that rules out opening it again: only two read-only views of one file may share
// it. True with the line naming that drive in `error`. attachImageFile asks it too.
bool sameImageAttached(const std::string& path, OpenMode mode, std::string& error);
// Attaches an image held only in memory (tests); writes change only the copy.
void attachImageMemory(uint8_t drive, std::vector<uint8_t> bytes, OpenMode mode);
// Attaches an image of `sectors` sectors held only in memory as the sectors that are not all
// zero (the demo set): every other sector reads as zeros, and only the sectors held or written
// take memory. Writes change only the copy.
using SectorBytes = std::array<uint8_t, 512>;
using SparseSectors = std::map<uint32_t, SectorBytes>;
void attachSparseImage(uint8_t drive, uint32_t sectors, SparseSectors held, OpenMode mode);
// What an image file holds, read without locking or keeping it open, so that plain IMAGE
// arguments can be given their drives: None when no FAT volume can be found in it (for a
// partitioned disk: no FAT boot sector among its volumes). False with a one-line reason naming
// the file when it cannot be opened or read, is a directory or is empty.
// `sector0FatBits`, when given, receives 12, 16 or 32 for a FAT boot sector at sector 0 and 0
// otherwise. `sector0Floppy`, when given, says whether sector 0 is a FAT12 volume as a floppy
// drive reads it (the 16-bit total filled in), whatever the image's size: what -a and -b need.
// A virtual disk or NBD export is read through a connection opened as `attachMode` says and
// kept for attachImageFile in that mode, so its server is started (or reached) once. Each read
// gets the attempts of every transfer. `refusal`, when given, receives why kind is None, one
// line each as discovery words its notes (a partition's boot sector refused and why, a damaged
// GPT, a read error naming its sector, a server that stopped answering); empty otherwise.
bool probeImageFile(const std::string& path, ImageKind& kind, std::string& error,
                    int* sector0FatBits = nullptr, bool* sector0Floppy = nullptr,
                    OpenMode attachMode = OpenMode::ReadOnly,
                    std::vector<std::string>* refusal = nullptr);
// FAT type of a boot sector the FAT layer would accept: 12, 16 or 32; 0 when it is none.
int bootSectorFatBits(const uint8_t* sector);
// The same for an image held in memory.
ImageKind probeImageMemory(const std::vector<uint8_t>& bytes);
// The same for an image of `sectors` sectors held as attachSparseImage takes it.
ImageKind probeSparseImage(uint32_t sectors, const SparseSectors& held);
// Whether a qcow2 image may open its backing files (--allow-backing): read-only, each named on
// standard error when its image is opened. Refused until told otherwise; external data files,
// extents outside a descriptor's folder and parent disks are refused either way.
enum class BackingFiles { Refused, Allowed };
void setBackingFiles(BackingFiles allowed);
// Whether `path` (through any links) is a file an attached drive reads or writes: its image, or
// a file qemu-nbd reads for it (a VMDK extent, a backing file). True with the image's name as
// given in `image`; false also when nothing exists at `path`.
bool fileOfAnImage(const std::string& path, std::string& image);
// Whether a drive has an image.
bool driveAttached(uint8_t drive);
// Why a drive's image gives no more transfers when that is known beyond the failed reads (a
// virtual disk's server that stopped answering, a connection gone); empty otherwise.
std::string driveTrouble(uint8_t drive);
// Closes every image and forgets faults and counters.
void detachAllImages();
// The current bytes of an in-memory image (tests), empty when the drive has none or holds a
// sparse one.
const std::vector<uint8_t>& memoryImage(uint8_t drive);
// The sectors a sparse in-memory image holds now (tests): those it was given and those written
// since; empty when the drive has none or holds a dense one.
const SparseSectors& sparseImage(uint8_t drive);

// Counters of transfer attempts (CHS and extended alike) per drive and sector, so that tests
// can see retries: each attempt counts once for every sector it covers. They count only while
// countTransfers is on (off at start: a run has no use for them); resets and flushes always.
void countTransfers(bool on);
uint32_t readAttempts(uint8_t drive, uint32_t sector);
uint32_t writeAttempts(uint8_t drive, uint32_t sector);
uint32_t resetCount(uint8_t drive);
void clearTransferCounters();
// Number of flushDisks calls since detachAllImages (tests of "flushed after each command").
uint32_t flushCount();

// The order of transfers, for tests of what follows a failure and of the order of writes: while
// the journal is on, each transfer attempt (CHS and extended alike) is appended as it ends, and
// each flushDisks call too. Off by default; switching it on or off empties it.
struct TransferRecord {
    uint8_t drive;
    bool write;
    bool ok;
    uint32_t sector; // the first sector of the attempt
    uint32_t count;
    bool flush; // a flushDisks call: no transfer, drive, sector and count 0
};
void setTransferJournal(bool on);
const std::vector<TransferRecord>& transferJournal();

// ---------------------------------------------------------------------------------------------
// Real-mode memory past the block check, for tests of what code leaves alone outside its blocks
// (the bytes around a block, past the screen): only the 1 MiB bound applies.

void fillUnchecked(uint32_t segment, uint32_t offset, uint8_t value, uint32_t length);
uint8_t peekUnchecked(uint32_t segment, uint32_t offset);

// ---------------------------------------------------------------------------------------------
// Fault injection: DIRBOX_FAULTS syntax (read:DRIVE:SECTORS, write:DRIVE:SECTORS,
// stop-after-writes:N). Returns false with a reason on a malformed list; nothing is changed then.
bool setFaults(const std::string& list, std::string& error);
void clearFaults();

// ---------------------------------------------------------------------------------------------
// Standard error: the one way dirbox writes there.

// Writes "dirbox: ", `line` cleaned, and a newline. Cleaning replaces every control character
// (C0 but tab, DEL, C1) and every byte that is not part of well-formed UTF-8 with U+FFFD, so a
// name taken from an image or the command line reaches the terminal as text, never as a
// sequence it acts on, and the line stays one line.
void printError(const std::string& line);
// The cleaning alone.
std::string cleanLine(const std::string& text);

// ---------------------------------------------------------------------------------------------
// Key scripts.

struct ScriptKey {
    uint16_t word;  // as the enhanced read returns it
    uint16_t shift; // shift state reported while it is the key read last
};

// Parses a key script. On a bad token returns false with "token 'X' at line L, column C: why"
// in `error`.
bool parseKeyScript(const std::string& script, std::vector<ScriptKey>& keys, std::string& error);

// ---------------------------------------------------------------------------------------------
// Backends. The headless one is the default: keys from a script, tone silent.

struct Backend {
    // Blocks until a key arrives; fills the key. Called after present().
    // Returning false means no more keys: the platform throws ScriptEnded.
    bool (*nextKey)(ScriptKey& key);
    // The screen memory or cursor may have changed; show it.
    void (*present)();
    // The refusal tone (speakerOn).
    void (*beep)();
    // Ticks: real time or a counter.
    uint32_t (*ticks)();
    // The program is at work between two key waits (a disk transfer or a flush begins): a
    // backend that shows the screen keeps what has been drawn in view. Null: nothing to do.
    void (*working)() = nullptr;
    // Drops the keys typed ahead (discardTypeAhead). Null: every key stays, as a script's do.
    void (*discardKeys)() = nullptr;
    // Whether a key has arrived, filled in without taking it: the next nextKey returns it.
    // Null: no key is ever waiting.
    bool (*peekKey)(ScriptKey& key) = nullptr;
};

void setBackend(const Backend& backend);
// Headless: keys come from `keys`; when they run out the wait throws ScriptEnded.
void useHeadlessBackend(std::vector<ScriptKey> keys);
// Number of script keys not yet read (tests).
size_t headlessKeysLeft();
// Number of speakerOn calls since resetMachine (tests of the refusal tone).
uint32_t toneCount();

// ---------------------------------------------------------------------------------------------
// Screen dumps.

// How attribute bit 7 is shown in the terminal and in the ansi and html dumps: as the adapter
// shows it after a mode set, the cell blinking over the dark colour of bits 4-6, or as a steady
// bright background (bits 4-6 plus 8). Blink until told otherwise.
enum class BitSeven { Blink, Bright };
void setBitSeven(BitSeven shown);
BitSeven bitSeven();

enum class DumpFormat { Text, Ansi, Html, Raw };
bool parseDumpFormat(const std::string& name, DumpFormat& format);
// The 80x50 screen at 0xB800:0000 in the given format.
std::string dumpScreen(DumpFormat format);
// Code page 437 character to Unicode code point, and the same as UTF-8.
char32_t cp437ToUnicode(uint8_t c);
std::string cp437ToUtf8(uint8_t c);
// The text of screen row `row`, columns [col, col + width), as UTF-8 (tests).
std::string screenText(int row, int col, int width);
// Character and attribute of one cell (tests).
uint8_t screenChar(int row, int col);
uint8_t screenAttr(int row, int col);
