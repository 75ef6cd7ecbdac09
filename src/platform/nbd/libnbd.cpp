// Virtual disks through libnbd. A virtual disk file is served by qemu-nbd, started here with
// systemd socket activation (a private socket, no port, no name anyone else can reach) before
// libnbd is loaded, so that the two starts overlap; and an NBD URI is connected to directly.
// Every wait has a deadline, so a server that stops answering becomes a failed transfer, never
// a hang; and every way out of the process ends the qemu-nbd it started and removes its socket.
#include <fcntl.h>
#include <libnbd.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/nbd/nbd.h"
#include "platform/nbd/references.h"

namespace {

// How long a server may take to answer the handshake or any one request.
constexpr int64_t answerMs = 10000;
// How long qemu-nbd may take to write out what it holds and exit when told to.
constexpr int serverExitMs = 5000;
// How long a dropped connection waits for the server to read the requests sent to it.
constexpr int serverTakeInMs = 500;

// Parked probes and the four drives.
constexpr int maxConnections = 8;

// Requests are pipelined: writes are sent without waiting for their answers (until a read of
// the same bytes, a flush or these limits), and reads the file system will need soon are asked
// for ahead of time. Each holds its own copy of the bytes, which libnbd reads from or fills
// while the request is out.
constexpr size_t maxRequestsOut = 128;
constexpr uint64_t maxBytesAhead = uint64_t(8) << 20;
// Requests awaiting their answers at once. A server works on a few at a time (qemu-nbd on
// 16) and answers the rest in turn, so a read that cannot wait (a FAT sector nobody asked for)
// queues behind every request sent before it: more out than the server takes gains nothing
// and makes that read wait longer. Answers not used yet do not count: the server is kept busy
// while the walk works through them.
constexpr int maxAwaitingAnswers = 24;
// Asks beyond those limits wait their turn and go out as earlier answers are taken: a walk
// that asks for hundreds of subdirectories at once still has them all pipelined, not read one
// round trip at a time once the first ones are used. Beyond this many they are dropped.
constexpr size_t maxAsksWaiting = 4096;

struct Ask {
    uint64_t offset;
    uint32_t length;
};

struct Request {
    int64_t cookie;
    uint64_t offset;
    std::vector<uint8_t> bytes;
    bool stale; // a read ahead that a later write overlaps: never used
    bool used;  // a read took part of it; the rest stays for the reads after it
};

struct Connection {
    nbd_handle* handle = nullptr;
    std::string name;               // the file or URI as given
    std::vector<std::string> files; // what qemu-nbd reads besides the image file itself
    bool parked = false;
    bool dropped = false;
    bool stalled = false; // dropped because a request went unanswered
    bool readOnly = false;
    std::vector<Request> writesOut;
    std::vector<Request> readsAhead;
    // None sent yet. A walk goes depth first, so what the window it read last asks for is
    // wanted before what earlier windows asked for: each turn's asks (those between two
    // transfers) go before the older ones, in the order asked.
    std::deque<Ask> asksWaiting;
    size_t asksOfThisTurn = 0; // at the front of asksWaiting
    uint64_t bytesAhead = 0;
    bool writeLost = false; // a write sent earlier was refused; told at the next flush
    // Read by the signal-time drop: plain fields only, set before `live`.
    pid_t server = 0; // qemu-nbd, or 0 for an export served elsewhere
    int socketFd = -1;
    bool ownsSocket = false; // socketFd is not libnbd's yet: closed here
    char socketPath[sizeof(sockaddr_un::sun_path)] = {};
    volatile sig_atomic_t live = 0;
};

Connection connections[maxConnections] = {};
bool exitHooksInstalled = false;

constexpr int endSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction previousActions[NSIG] = {};

int64_t nowMs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Async-signal-safe: reaps child `server` once it has exited, waiting up to `ms` for that;
// false when it still runs. Woken by the exit itself where the kernel gives a descriptor for
// the process: every close waits for qemu-nbd's own exit.
bool reapWithin(pid_t server, int64_t ms) {
    int64_t deadline = nowMs() + ms;
    int exited = int(syscall(SYS_pidfd_open, server, 0));
    bool reaped = false;
    for (;;) {
        pid_t gone = waitpid(server, nullptr, WNOHANG);
        if (gone == server || (gone < 0 && errno == ECHILD)) {
            reaped = true;
            break;
        }
        int64_t left = deadline - nowMs();
        if (left <= 0) {
            break;
        }
        if (exited >= 0) {
            pollfd ready = {exited, POLLIN, 0};
            poll(&ready, 1, int(left));
        } else {
            timespec pause = {0, 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    if (exited >= 0) {
        close(exited);
    }
    return reaped;
}

// Async-signal-safe: sends qemu-nbd `signal` (none when 0), gives it a moment to write out its
// caches and exit, then stops it for good; reaps it either way.
void endServer(pid_t server, int signal) {
    if (server <= 0) {
        return;
    }
    if (signal != 0) {
        kill(server, signal);
    }
    if (!reapWithin(server, serverExitMs)) {
        kill(server, SIGKILL);
        while (waitpid(server, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// Async-signal-safe: tells qemu-nbd to end, and reaps it.
void endServerNow(pid_t server) {
    endServer(server, SIGTERM);
}

// Async-signal-safe: the socket file and the private directory made for it.
void removeSocketFile(Connection& c) {
    if (c.socketPath[0] == 0) {
        return;
    }
    unlink(c.socketPath);
    char* slash = std::strrchr(c.socketPath, '/');
    if (slash != nullptr && slash != c.socketPath) {
        *slash = 0;
        rmdir(c.socketPath);
    }
    c.socketPath[0] = 0;
}

void onSignal(int signal) {
    dropVirtualDisks();
    // Pass the signal on to what was there before (the default: the process ends of it).
    struct sigaction next = previousActions[signal];
    if (!(next.sa_flags & SA_SIGINFO) && next.sa_handler == SIG_IGN) {
        next.sa_handler = SIG_DFL;
    }
    sigaction(signal, &next, nullptr);
    raise(signal);
}

void installExitHooks() {
    if (exitHooksInstalled) {
        return;
    }
    exitHooksInstalled = true;
    std::atexit(closeAllVirtual);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int signal : endSignals) {
        sigaction(signal, nullptr, &previousActions[signal]);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if ((previousActions[signal].sa_flags & SA_SIGINFO) ||
            previousActions[signal].sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
    for (int signal : crashSignals) {
        sigaction(signal, &action, &previousActions[signal]);
    }
}

// The executable `program` as the shell would find it on PATH; empty when there is none.
std::string findProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr && *path != 0 ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t colon = folders.find(':', start);
        std::string folder = folders.substr(start, colon - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        struct stat info = {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    return "";
}

std::string libnbdError() {
    const char* text = nbd_get_error();
    return text != nullptr ? text : "unknown error";
}

enum class Wait { Done, Failed, TimedOut };

// Runs the connection's state machine until `state` says done (1) or failed (-1), or the
// deadline passes.
template <typename State> Wait driveUntil(nbd_handle* handle, State state) {
    int64_t deadline = nowMs() + answerMs;
    for (;;) {
        int now = state();
        if (now != 0) {
            return now > 0 ? Wait::Done : Wait::Failed;
        }
        int64_t left = deadline - nowMs();
        if (left <= 0) {
            return Wait::TimedOut;
        }
        if (nbd_poll(handle, int(left)) == -1 && nbd_get_errno() != EINTR) {
            return Wait::Failed;
        }
    }
}

Wait driveConnect(nbd_handle* handle) {
    return driveUntil(handle, [handle] {
        if (nbd_aio_is_ready(handle) == 1) {
            return 1;
        }
        return nbd_aio_is_dead(handle) == 1 || nbd_aio_is_closed(handle) == 1 ? -1 : 0;
    });
}

Wait driveCommand(nbd_handle* handle, int64_t cookie) {
    return driveUntil(
        handle, [handle, cookie] { return nbd_aio_command_completed(handle, uint64_t(cookie)); });
}

// The export's size; 0 when the server gave none.
uint64_t sizeOf(nbd_handle* handle) {
    int64_t size = nbd_get_size(handle);
    return size < 0 ? 0 : uint64_t(size);
}

Connection* connectionOf(const VirtualDisk& disk) {
    if (disk.slot < 0 || disk.slot >= maxConnections || connections[disk.slot].handle == nullptr) {
        return nullptr;
    }
    return &connections[disk.slot];
}

// A connection that failed for good: no request, flush or disconnect is sent on it again, and
// a qemu-nbd that stopped answering is not waited for.
void dropConnection(Connection& c) {
    c.dropped = true;
    if (c.socketFd >= 0) {
        shutdown(c.socketFd, SHUT_RDWR);
    }
}

// Ends the connection, or what an open that failed got as far as: the handle, the socket, the
// socket file, and the qemu-nbd serving it, reaped.
void endConnection(Connection& c) {
    c.live = 0;
    bool disconnected = false;
    if (c.handle != nullptr && !c.dropped && nbd_aio_is_ready(c.handle) == 1 &&
        nbd_aio_disconnect(c.handle, 0) == 0) {
        nbd_handle* handle = c.handle;
        driveUntil(handle, [handle] {
            return nbd_aio_is_closed(handle) == 1 || nbd_aio_is_dead(handle) == 1 ? 1 : 0;
        });
        disconnected = nbd_aio_is_closed(handle) == 1;
    }
    if (c.handle != nullptr) {
        nbd_close(c.handle);
    }
    if (c.ownsSocket && c.socketFd >= 0) {
        close(c.socketFd);
    }
    removeSocketFile(c);
    // Told to disconnect, qemu-nbd writes out what it holds and exits of itself; one that was
    // dropped may be stuck, and one whose open failed is told to end.
    endServer(c.server, disconnected ? 0 : c.dropped ? SIGKILL : SIGTERM);
    c = Connection{};
}

int freeSlot() {
    for (int i = 0; i < maxConnections; ++i) {
        if (connections[i].handle == nullptr) {
            return i;
        }
    }
    return -1;
}

// A parked connection for `name`, taken over when it was opened the same way; one opened the
// other way is ended, since its image locks would keep the new one out.
bool takeParked(const std::string& name, bool matches(const Connection&), VirtualDisk& disk) {
    for (int i = 0; i < maxConnections; ++i) {
        Connection& c = connections[i];
        if (c.handle == nullptr || !c.parked || c.name != name) {
            continue;
        }
        if (matches(c) && !c.dropped) {
            c.parked = false;
            disk = {i, sizeOf(c.handle)};
            return true;
        }
        endConnection(c);
    }
    return false;
}

// Reads the text qemu-nbd wrote to standard error into one line.
std::string messagesOf(int fd) {
    std::string text;
    char chunk[512];
    off_t at = 0;
    for (ssize_t got; (got = pread(fd, chunk, sizeof chunk, at)) > 0 && text.size() < 4096;) {
        text.append(chunk, size_t(got));
        at += got;
    }
    std::string line;
    std::istringstream lines(text);
    for (std::string part; std::getline(lines, part);) {
        if (part.empty()) {
            continue;
        }
        if (part.rfind("qemu-nbd: ", 0) == 0) {
            part = part.substr(10);
        }
        line += (line.empty() ? "" : "; ") + part;
    }
    return line;
}

// An emptied slot for a connection to `name`; null when every slot is taken.
Connection* reserveConnection(const std::string& name, bool readOnly, int& slot,
                              std::string& error) {
    slot = freeSlot();
    if (slot < 0) {
        error = name + ": too many virtual disks open";
        return nullptr;
    }
    Connection& c = connections[slot];
    c = Connection{};
    c.name = name;
    c.readOnly = readOnly;
    return &c;
}

// Gives the connection its handle, which loads libnbd the first time; false with the reason.
bool createHandle(Connection& c, std::string& error) {
    c.handle = nbd_create();
    if (c.handle == nullptr) {
        error = c.name + ": cannot start an NBD connection: " + libnbdError();
        return false;
    }
    // Asked for with LIBNBD_DEBUG, libnbd's own lines quote what the server sent: they reach
    // standard error cleaned, as every other line does.
    nbd_debug_callback debug = {};
    debug.callback = [](void*, const char* context, const char* message) {
        printError(std::string("libnbd: ") + (context != nullptr ? context : "") + ": " +
                   (message != nullptr ? message : ""));
        return 0;
    };
    nbd_set_debug_callback(c.handle, debug);
    return true;
}

// The environment qemu-nbd gets: ours, with the activation variables set for it alone. The
// digits of its pid go into `pidEntry` in the child, where nothing may be allocated.
std::vector<char*> serverEnvironment(std::vector<std::string>& entries, char* pidEntry) {
    entries.clear();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        if (!text.starts_with("LISTEN_PID=") && !text.starts_with("LISTEN_FDS=") &&
            !text.starts_with("LISTEN_FDNAMES=")) {
            entries.emplace_back(text);
        }
    }
    entries.emplace_back("LISTEN_FDS=1");
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(pidEntry);
    envp.push_back(nullptr);
    return envp;
}

// Async-signal-safe: writes `pid` in decimal after the text `entry` holds.
void appendPid(char* entry, pid_t pid) {
    char digits[16];
    int count = 0;
    do {
        digits[count++] = char('0' + pid % 10);
        pid /= 10;
    } while (pid > 0);
    char* end = entry + std::strlen(entry);
    while (count > 0) {
        *end++ = digits[--count];
    }
    *end = 0;
}

// Where the private socket folder goes: $TMPDIR, or /tmp when that is unset or too long for a
// socket name.
std::string socketFolderPattern() {
    constexpr size_t room = sizeof(sockaddr_un::sun_path) - sizeof("/dirbox-XXXXXX/nbd.sock");
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp == '/' && std::strlen(tmp) <= room ? tmp : "/tmp";
    return base + "/dirbox-XXXXXX";
}

// Starts qemu-nbd (`argv`) by socket activation on a Unix socket in a private folder, already
// connected to: the connection waits in the socket's queue for qemu-nbd to take it, so the
// socket file and its folder are gone before qemu-nbd runs, and the wait for its answer can
// overlap other work. qemu-nbd gets /dev/null for standard input and output, `messages` for
// standard error, the listening socket as descriptor 3 and no other descriptor of ours. Sets
// the connection's server, socket and socket file (removed again); false with the reason.
bool startServer(Connection& c, char* const argv[], int messages, std::string& error) {
    auto fail = [&c, &error](const char* what) {
        error = c.name + ": cannot start qemu-nbd: " + what + ": " + std::strerror(errno);
        return false;
    };
    std::string folder = socketFolderPattern();
    if (mkdtemp(folder.data()) == nullptr) {
        return fail("no private folder for its socket");
    }
    std::string socketPath = folder + "/nbd.sock";
    std::memcpy(c.socketPath, socketPath.c_str(), socketPath.size() + 1);
    c.live = 1; // from here a signal removes the folder, and ends qemu-nbd once it runs

    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    auto bound = reinterpret_cast<const sockaddr*>(&address);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, bound, sizeof address) != 0 || listen(listener, 1) != 0) {
        int why = errno;
        if (listener >= 0) {
            close(listener);
        }
        errno = why;
        return fail("its socket cannot be made");
    }
    c.socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    c.ownsSocket = c.socketFd >= 0;
    if (c.socketFd < 0 || connect(c.socketFd, bound, sizeof address) != 0) {
        int why = errno;
        close(listener);
        errno = why;
        return fail("its socket cannot be made");
    }
    // Ours is the one connection: nobody else can reach the socket from now on.
    removeSocketFile(c);

    int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0) {
        int why = errno;
        close(listener);
        errno = why;
        return fail("/dev/null");
    }
    std::vector<std::string> entries;
    char pidEntry[32] = "LISTEN_PID=";
    std::vector<char*> envp = serverEnvironment(entries, pidEntry);
    // No signal is taken between the fork and the exec: the child must not run our handlers,
    // which end the servers of every connection.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    pid_t child = fork();
    if (child == 0) {
        auto plainAgain = [](int signal) {
            struct sigaction now = {};
            if (sigaction(signal, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
                now.sa_handler == onSignal) {
                struct sigaction plain = {};
                plain.sa_handler = SIG_DFL;
                sigaction(signal, &plain, nullptr);
            }
        };
        for (int signal : endSignals) {
            plainAgain(signal);
        }
        for (int signal : crashSignals) {
            plainAgain(signal);
        }
        // Above every descriptor the child is to have, and without close-on-exec.
        int socketCopy = fcntl(listener, F_DUPFD, 10);
        int nothingCopy = fcntl(nothing, F_DUPFD, 10);
        int messagesCopy = messages >= 0 ? fcntl(messages, F_DUPFD, 10) : nothingCopy;
        if (socketCopy < 0 || nothingCopy < 0 || messagesCopy < 0 || dup2(nothingCopy, 0) < 0 ||
            dup2(nothingCopy, 1) < 0 || dup2(messagesCopy, 2) < 0 || dup2(socketCopy, 3) < 0) {
            _exit(127);
        }
        if (close_range(4, ~0U, 0) != 0) {
            for (int fd = 4; fd < 1024; ++fd) {
                close(fd);
            }
        }
        appendPid(pidEntry, getpid());
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execve(argv[0], argv, envp.data());
        constexpr char cannot[] = "cannot run qemu-nbd\n";
        ssize_t told = write(2, cannot, sizeof cannot - 1);
        (void)told;
        _exit(127);
    }
    int why = errno;
    c.server = child > 0 ? child : 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(listener);
    close(nothing);
    if (child < 0) {
        errno = why;
        return fail("fork");
    }
    return true;
}

} // namespace

bool openVirtualFile(const std::string& path, VirtualFormat format, OpenMode mode,
                     VirtualDisk& disk, std::string& error) {
    bool readOnly = mode == OpenMode::ReadOnly;
    disk = noVirtualDisk;
    auto sameMode = readOnly ? +[](const Connection& c) { return c.readOnly; }
                             : +[](const Connection& c) { return !c.readOnly; };
    if (takeParked(path, sameMode, disk)) {
        return true;
    }
    std::string what = std::string("a ") + virtualFormatLabel(format) + " disk";
    // An absolute name, links resolved: the file whose header is read is the one qemu-nbd
    // opens, and the folder a descriptor's extents must lie in is the real one.
    char* absolute = realpath(path.c_str(), nullptr);
    if (absolute == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string file = absolute;
    std::free(absolute);
    VirtualPlan plan;
    if (!planVirtualDisk(path, file, format, backingFilesAllowed(), plan, error)) {
        return false;
    }
    std::string server = findProgram("qemu-nbd");
    if (server.empty()) {
        error = path + ": " + what + ", but qemu-nbd is not installed (package qemu-utils)";
        return false;
    }
    int slot = -1;
    Connection* c = reserveConnection(path, readOnly, slot, error);
    if (c == nullptr) {
        return false;
    }
    installExitHooks();
    for (size_t i = 1; i < plan.chain.size(); ++i) {
        c->files.push_back(plan.chain[i].file);
    }
    c->files.insert(c->files.end(), plan.extents.begin(), plan.extents.end());

    // Every file by name and driver: nothing is probed, no name is read as a protocol.
    std::string options = qemuImageOptions(plan);
    std::vector<std::string> words = {server, "--image-opts", "--cache=writeback"};
    if (readOnly) {
        words.push_back("--read-only");
    }
    words.push_back("--");
    words.push_back(options);
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // qemu-nbd's messages go to a file of our own: read back when it refuses the image, and
    // kept off the terminal while dirbox draws on it.
    int messages = memfd_create("qemu-nbd messages", MFD_CLOEXEC);
    auto closeMessages = [&messages] {
        if (messages >= 0) {
            close(messages);
            messages = -1;
        }
    };
    // qemu-nbd starts while libnbd loads: each takes milliseconds. A libnbd that cannot be
    // loaded ends the qemu-nbd just started.
    if (!startServer(*c, argv.data(), messages, error) || !createHandle(*c, error)) {
        closeMessages();
        endConnection(*c);
        return false;
    }
    int started = nbd_aio_connect_socket(c->handle, c->socketFd);
    c->ownsSocket = started == -1;
    std::string startError = started == -1 ? libnbdError() : "";
    Wait connected = started == -1 ? Wait::Failed : driveConnect(c->handle);
    if (connected != Wait::Done) {
        std::string said = messages >= 0 ? messagesOf(messages) : "";
        // QEMU names the image by the options it was given: the file says it shorter.
        for (size_t at = 0; (at = said.find(options, at)) != std::string::npos;) {
            said.replace(at, options.size(), file);
            at += file.size();
        }
        if (said.find("lock") != std::string::npos &&
            said.find("another process") != std::string::npos) {
            // "Failed to blk_new_open '...': Failed to get "write" lock; Is another ..."
            std::string first = said.substr(0, said.find(';'));
            size_t cause = first.rfind(": ");
            error = path + ": in use: locked by another process (qemu-nbd: " +
                    (cause == std::string::npos ? first : first.substr(cause + 2)) + ")";
        } else if (!said.empty()) {
            error = path + ": cannot open " + what + ": " + said;
        } else if (connected == Wait::TimedOut) {
            error = path + ": " + what + ", but qemu-nbd gave no answer within 10 seconds";
        } else {
            error = path + ": cannot open " + what + ": " +
                    (startError.empty() ? libnbdError() : startError);
        }
        closeMessages();
        if (connected == Wait::TimedOut) {
            dropConnection(*c);
        }
        endConnection(*c);
        return false;
    }
    closeMessages();
    disk = {slot, sizeOf(c->handle)};
    for (size_t i = 1; i < plan.chain.size(); ++i) {
        printError(path + ": backing file " + plan.chain[i].file + " (" + plan.chain[i].driver +
                   "), opened read-only");
    }
    return true;
}

bool openNbdExport(const std::string& uri, OpenMode mode, VirtualDisk& disk, std::string& error) {
    disk = noVirtualDisk;
    std::string why;
    if (!checkNbdUri(uri, why)) {
        error = uri + ": not an NBD URI dirbox accepts: " + why;
        return false;
    }
    // The server decides whether the export may be written; -r is kept above.
    if (takeParked(
            uri, +[](const Connection&) { return true; }, disk)) {
        return true;
    }
    int slot = -1;
    Connection* c = reserveConnection(uri, mode == OpenMode::ReadOnly, slot, error);
    if (c == nullptr || !createHandle(*c, error)) {
        return false;
    }
    installExitHooks();
    nbd_set_uri_allow_transports(c->handle,
                                 LIBNBD_ALLOW_TRANSPORT_TCP | LIBNBD_ALLOW_TRANSPORT_UNIX);
    nbd_set_uri_allow_tls(c->handle, LIBNBD_TLS_DISABLE);
    nbd_set_uri_allow_local_file(c->handle, false);
    Wait connected =
        nbd_aio_connect_uri(c->handle, uri.c_str()) == -1 ? Wait::Failed : driveConnect(c->handle);
    if (connected != Wait::Done) {
        error = connected == Wait::TimedOut
                    ? uri + ": no answer from the NBD server within 10 seconds"
                    : uri + ": cannot connect: " + libnbdError();
        if (connected == Wait::TimedOut) {
            dropConnection(*c);
        }
        endConnection(*c);
        return false;
    }
    c->socketFd = nbd_aio_get_fd(c->handle);
    c->live = 1;
    disk = {slot, sizeOf(c->handle)};
    return true;
}

namespace {

bool finish(Connection& c, int64_t cookie) {
    if (cookie == -1) {
        if (nbd_aio_is_dead(c.handle) == 1 || nbd_aio_is_closed(c.handle) == 1) {
            dropConnection(c);
        }
        return false;
    }
    Wait outcome = driveCommand(c.handle, cookie);
    if (outcome == Wait::Done) {
        return true;
    }
    if (outcome == Wait::TimedOut || nbd_aio_is_dead(c.handle) == 1 ||
        nbd_aio_is_closed(c.handle) == 1) {
        c.stalled = outcome == Wait::TimedOut;
        // A request still in flight may never be answered: the buffer it names is not
        // touched again, since this connection is not driven any more.
        dropConnection(c);
    }
    return false;
}

nbd_completion_callback noCallback() {
    nbd_completion_callback none = {};
    return none;
}

} // namespace

namespace {

bool overlaps(const Request& r, uint64_t offset, uint64_t length) {
    return r.offset < offset + length && offset < r.offset + r.bytes.size();
}

// Waits for the answers to every write sent; a refused one is kept for the next flush to tell.
// False when the connection is gone.
bool settleWrites(Connection& c) {
    for (Request& w : c.writesOut) {
        if (!c.dropped && !finish(c, w.cookie)) {
            c.writeLost = true;
        }
    }
    c.writesOut.clear();
    return !c.dropped;
}

// Forgets the reads ahead that have been answered and will not be used, and, when the
// pipeline is full, those a read already took part of.
void pruneReadsAhead(Connection& c) {
    bool full = c.readsAhead.size() >= maxRequestsOut;
    auto gone = [&c, full](const Request& r) {
        // A used one's answer was taken already; an unused stale one waits for its own.
        bool drop = r.used
                        ? r.stale || full
                        : r.stale && nbd_aio_command_completed(c.handle, uint64_t(r.cookie)) != 0;
        if (drop) {
            c.bytesAhead -= r.bytes.size();
        }
        return drop;
    };
    std::erase_if(c.readsAhead, gone);
}

bool coveredAhead(const Connection& c, uint64_t offset, uint64_t length) {
    for (const Request& r : c.readsAhead) {
        if (!r.stale && r.offset <= offset && offset + length <= r.offset + r.bytes.size()) {
            return true;
        }
    }
    return false;
}

bool overlapsWriteOut(const Connection& c, uint64_t offset, uint64_t length) {
    for (const Request& w : c.writesOut) {
        if (overlaps(w, offset, length)) {
            return true;
        }
    }
    return false;
}

bool roomAhead(const Connection& c, uint32_t length) {
    return c.readsAhead.size() < maxRequestsOut && c.bytesAhead + length <= maxBytesAhead &&
           nbd_aio_in_flight(c.handle) < maxAwaitingAnswers;
}

// Sends a read ahead of `length` bytes at `offset`; false when libnbd refuses it.
bool sendAhead(Connection& c, uint64_t offset, uint32_t length) {
    Request r{-1, offset, std::vector<uint8_t>(length), false, false};
    r.cookie = nbd_aio_pread(c.handle, r.bytes.data(), length, offset, noCallback(), 0);
    if (r.cookie == -1) {
        return false;
    }
    c.bytesAhead += length;
    c.readsAhead.push_back(std::move(r));
    return true;
}

// Sends the waiting asks there is room for now. One that overlaps a write still out is
// dropped: the server may answer the two in either order.
void sendWaitingAsks(Connection& c) {
    while (!c.asksWaiting.empty() && !c.dropped && roomAhead(c, c.asksWaiting.front().length)) {
        Ask ask = c.asksWaiting.front();
        c.asksWaiting.pop_front();
        c.asksOfThisTurn -= c.asksOfThisTurn > 0 ? 1 : 0;
        if (overlapsWriteOut(c, ask.offset, ask.length) ||
            coveredAhead(c, ask.offset, ask.length)) {
            continue;
        }
        if (!sendAhead(c, ask.offset, ask.length)) {
            c.asksWaiting.clear();
            c.asksOfThisTurn = 0;
            return;
        }
    }
}

// A read of bytes still waiting to be asked for sends that ask at once, out of turn: the rest
// of it (the FAT sectors after the one wanted) is then on its way too.
bool sendAskOf(Connection& c, uint64_t offset, uint64_t length) {
    for (auto at = c.asksWaiting.begin(); at != c.asksWaiting.end(); ++at) {
        if (at->offset <= offset && offset + length <= at->offset + at->length) {
            Ask ask = *at;
            c.asksWaiting.erase(at);
            return !overlapsWriteOut(c, ask.offset, ask.length) &&
                   sendAhead(c, ask.offset, ask.length);
        }
    }
    return false;
}

enum class Taken { Yes, Failed, No };

// Takes the bytes from a read ahead that holds all of them, waiting for its answer.
Taken takeAhead(Connection& c, uint64_t offset, uint32_t length, uint8_t* out) {
    for (size_t i = 0; i < c.readsAhead.size(); ++i) {
        Request& r = c.readsAhead[i];
        if (r.stale || r.offset > offset || offset + length > r.offset + r.bytes.size()) {
            continue;
        }
        // An answer already taken is not waited for again: libnbd forgets a command once its
        // completion has been told.
        bool answered = r.used || finish(c, r.cookie);
        if (answered) {
            std::memcpy(out, r.bytes.data() + (offset - r.offset), length);
        }
        if (c.dropped) {
            return Taken::Failed;
        }
        if (answered && offset + length < r.offset + r.bytes.size()) {
            r.used = true; // FAT sectors are read one after the other: the next one is here
            return Taken::Yes;
        }
        c.bytesAhead -= r.bytes.size();
        c.readsAhead.erase(c.readsAhead.begin() + long(i));
        sendWaitingAsks(c);
        // Refused ahead: asked again, as any read.
        return answered ? Taken::Yes : Taken::No;
    }
    return Taken::No;
}

} // namespace

bool readVirtual(const VirtualDisk& disk, uint64_t offset, uint32_t length, uint8_t* out) {
    Connection* c = connectionOf(disk);
    if (c == nullptr || c->dropped) {
        return false;
    }
    // The server may answer requests in any order: a write of these bytes is answered first.
    if (overlapsWriteOut(*c, offset, length)) {
        settleWrites(*c);
    }
    c->asksOfThisTurn = 0;
    Taken taken = takeAhead(*c, offset, length, out);
    if (taken == Taken::No && sendAskOf(*c, offset, length)) {
        taken = takeAhead(*c, offset, length, out);
    }
    if (taken != Taken::No) {
        return taken == Taken::Yes;
    }
    int64_t cookie = nbd_aio_pread(c->handle, out, length, offset, noCallback(), 0);
    // Asks that waited go out behind this read, so that their round trips overlap its own.
    sendWaitingAsks(*c);
    return finish(*c, cookie);
}

void readVirtualAhead(const VirtualDisk& disk, uint64_t offset, uint32_t length) {
    Connection* c = connectionOf(disk);
    if (c == nullptr || c->dropped || length == 0) {
        return;
    }
    pruneReadsAhead(*c);
    if (coveredAhead(*c, offset, length) || overlapsWriteOut(*c, offset, length)) {
        return;
    }
    if (!c->asksWaiting.empty() || !roomAhead(*c, length)) {
        size_t turn = std::min(c->asksOfThisTurn, c->asksWaiting.size());
        const Ask* last = turn == 0 ? nullptr : &c->asksWaiting[turn - 1];
        bool repeated = last != nullptr && last->offset <= offset &&
                        offset + length <= last->offset + last->length;
        if (!repeated && c->asksWaiting.size() < maxAsksWaiting && length <= maxBytesAhead) {
            c->asksWaiting.insert(c->asksWaiting.begin() + long(turn), Ask{offset, length});
            c->asksOfThisTurn = turn + 1;
        }
        sendWaitingAsks(*c);
        return;
    }
    sendAhead(*c, offset, length);
}

bool writeVirtual(const VirtualDisk& disk, uint64_t offset, uint32_t length, const uint8_t* in) {
    Connection* c = connectionOf(disk);
    if (c == nullptr || c->dropped) {
        return false;
    }
    c->asksOfThisTurn = 0;
    for (Request& r : c->readsAhead) {
        r.stale = r.stale || overlaps(r, offset, length);
    }
    if (c->writesOut.size() >= maxRequestsOut && !settleWrites(*c)) {
        return false;
    }
    Request w{-1, offset, std::vector<uint8_t>(in, in + length), false, false};
    w.cookie = nbd_aio_pwrite(c->handle, w.bytes.data(), length, offset, noCallback(), 0);
    if (w.cookie == -1) {
        return finish(*c, -1);
    }
    c->writesOut.push_back(std::move(w));
    return true;
}

bool flushVirtual(const VirtualDisk& disk) {
    Connection* c = connectionOf(disk);
    if (c == nullptr || c->dropped) {
        return false;
    }
    bool sound = settleWrites(*c) && !c->writeLost;
    c->writeLost = false;
    if (c->dropped) {
        return false;
    }
    if (nbd_can_flush(c->handle) != 1) {
        return sound; // nothing to ask for: the server writes through
    }
    return finish(*c, nbd_aio_flush(c->handle, noCallback(), 0)) && sound;
}

void settleVirtualDisks() {
    for (Connection& c : connections) {
        if (c.handle != nullptr && !c.dropped) {
            settleWrites(c);
        }
    }
}

std::string virtualDiskTrouble(const VirtualDisk& disk) {
    Connection* c = connectionOf(disk);
    if (c == nullptr || !c->dropped) {
        return "";
    }
    const char* server = c->server > 0 ? "qemu-nbd" : "the NBD server";
    return c->stalled ? std::string(server) + " stopped answering (no reply within 10 seconds)"
                      : std::string("the connection to ") + server + " is gone";
}

void closeVirtual(VirtualDisk& disk, Park park) {
    Connection* c = connectionOf(disk);
    disk = noVirtualDisk;
    if (c == nullptr) {
        return;
    }
    if (park == Park::ForReuse && !c->dropped) {
        c->parked = true;
        return;
    }
    endConnection(*c);
}

std::vector<std::string> virtualDiskFiles(const VirtualDisk& disk) {
    Connection* c = connectionOf(disk);
    return c == nullptr ? std::vector<std::string>{} : c->files;
}

void closeAllVirtual() {
    for (Connection& c : connections) {
        endConnection(c);
    }
}

void dropVirtualDisks() {
    for (Connection& c : connections) {
        if (!c.live) {
            continue;
        }
        c.live = 0;
        if (c.socketFd >= 0) {
            // Writes are sent without waiting for their answers: the server is given a moment
            // to take in what was sent before the connection goes, so that what it was told
            // was written reaches the image, as it would have had each write been waited for.
            for (int waited = 0; waited < serverTakeInMs; ++waited) {
                int unread = 0;
                if (ioctl(c.socketFd, SIOCOUTQ, &unread) != 0 || unread <= 0) {
                    break;
                }
                timespec pause = {0, 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
            shutdown(c.socketFd, SHUT_RDWR);
        }
        endServerNow(c.server);
        removeSocketFile(c);
    }
}
