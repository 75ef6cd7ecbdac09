// An LD_PRELOAD shim for bench/run: counts what a process transfers to and from one image file
// (system calls, sectors, distinct sectors) and how often it flushes it, without changing what
// the process does. Every call goes on to the C library unchanged.
//
//   DIRBOX_IOCOUNT_IMAGE  the image whose transfers count (matched by device and inode, so
//                         every descriptor of it counts, however it was opened)
//   DIRBOX_IOCOUNT_OUT    where the counts go when the process exits, as one line of
//                         key=value pairs
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint64_t sectorBytes = 512;

struct Direction {
    uint64_t calls = 0;
    uint64_t sectors = 0;   // sectors touched, counted at every transfer
    std::vector<bool> seen; // sectors touched at least once
    uint64_t distinct = 0;
};

struct Counts {
    bool ready = false;
    bool wanted = false;
    dev_t device = 0;
    ino_t inode = 0;
    Direction reads;
    Direction writes;
    uint64_t flushes = 0;
};

// Never destroyed: the counts must outlive every static destructor that may still transfer.
Counts& counts = *new Counts;

template <typename F> F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void setUp() {
    if (counts.ready) {
        return;
    }
    counts.ready = true;
    const char* image = getenv("DIRBOX_IOCOUNT_IMAGE");
    struct stat st;
    if (image && stat(image, &st) == 0) {
        counts.wanted = true;
        counts.device = st.st_dev;
        counts.inode = st.st_ino;
    }
}

bool isImage(int fd) {
    setUp();
    struct stat st;
    return counts.wanted && fstat(fd, &st) == 0 && st.st_dev == counts.device &&
           st.st_ino == counts.inode;
}

void note(Direction& d, uint64_t offset, uint64_t bytes) {
    ++d.calls;
    if (bytes == 0) {
        return;
    }
    uint64_t first = offset / sectorBytes;
    uint64_t last = (offset + bytes - 1) / sectorBytes;
    d.sectors += last - first + 1;
    if (d.seen.size() <= last) {
        d.seen.resize(last + 1 + (last + 1) / 2);
    }
    for (uint64_t s = first; s <= last; ++s) {
        if (!d.seen[s]) {
            d.seen[s] = true;
            ++d.distinct;
        }
    }
}

uint64_t position(int fd) {
    static auto realLseek = next<off_t (*)(int, off_t, int)>("lseek");
    off_t at = realLseek(fd, 0, SEEK_CUR);
    return at < 0 ? 0 : uint64_t(at);
}

constexpr off_t atPosition = -1;

// Runs `call` and counts what it transferred on the image at `offset`, or, for the calls that
// have none (atPosition), at the descriptor's position before the call.
template <typename Call> ssize_t counted(Direction& d, int fd, off_t offset, Call call) {
    bool image = isImage(fd);
    uint64_t at = offset != atPosition ? uint64_t(offset) : image ? position(fd) : 0;
    ssize_t done = call();
    if (done >= 0 && image) {
        note(d, at, uint64_t(done));
    }
    return done;
}

__attribute__((destructor)) void report() {
    const char* out = getenv("DIRBOX_IOCOUNT_OUT");
    if (!out || !counts.wanted) {
        return;
    }
    if (FILE* f = fopen(out, "w")) {
        fprintf(f,
                "read_calls=%llu read_sectors=%llu read_distinct=%llu write_calls=%llu "
                "write_sectors=%llu write_distinct=%llu flushes=%llu\n",
                (unsigned long long)counts.reads.calls, (unsigned long long)counts.reads.sectors,
                (unsigned long long)counts.reads.distinct, (unsigned long long)counts.writes.calls,
                (unsigned long long)counts.writes.sectors,
                (unsigned long long)counts.writes.distinct, (unsigned long long)counts.flushes);
        fclose(f);
    }
}

} // namespace

extern "C" {

ssize_t pread64(int fd, void* buf, size_t n, off_t offset) {
    static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    return counted(counts.reads, fd, offset, [&] { return real(fd, buf, n, offset); });
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
    return pread64(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    return counted(counts.writes, fd, offset, [&] { return real(fd, buf, n, offset); });
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    return pwrite64(fd, buf, n, offset);
}

ssize_t preadv64(int fd, const iovec* iov, int count, off_t offset) {
    static auto real = next<ssize_t (*)(int, const iovec*, int, off_t)>("preadv64");
    return counted(counts.reads, fd, offset, [&] { return real(fd, iov, count, offset); });
}

ssize_t preadv(int fd, const iovec* iov, int count, off_t offset) {
    return preadv64(fd, iov, count, offset);
}

ssize_t pwritev64(int fd, const iovec* iov, int count, off_t offset) {
    static auto real = next<ssize_t (*)(int, const iovec*, int, off_t)>("pwritev64");
    return counted(counts.writes, fd, offset, [&] { return real(fd, iov, count, offset); });
}

ssize_t pwritev(int fd, const iovec* iov, int count, off_t offset) {
    return pwritev64(fd, iov, count, offset);
}

ssize_t read(int fd, void* buf, size_t n) {
    static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    return counted(counts.reads, fd, atPosition, [&] { return real(fd, buf, n); });
}

ssize_t write(int fd, const void* buf, size_t n) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return counted(counts.writes, fd, atPosition, [&] { return real(fd, buf, n); });
}

ssize_t readv(int fd, const iovec* iov, int count) {
    static auto real = next<ssize_t (*)(int, const iovec*, int)>("readv");
    return counted(counts.reads, fd, atPosition, [&] { return real(fd, iov, count); });
}

ssize_t writev(int fd, const iovec* iov, int count) {
    static auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
    return counted(counts.writes, fd, atPosition, [&] { return real(fd, iov, count); });
}

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    if (isImage(fd)) {
        ++counts.flushes;
    }
    return real(fd);
}

int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    if (isImage(fd)) {
        ++counts.flushes;
    }
    return real(fd);
}

} // extern "C"
