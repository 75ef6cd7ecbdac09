/*
 * Builds folders and files below a folder that stays open as a descriptor, using POSIX calls that
 * take the parent's descriptor and one name. A caller gets a root from openHostFolder, goes down
 * with makeHostFolder, and passes a file through createHostFile, writeHostFile and closeHostFile
 * in that order. setHostTime belongs after the last write and before the close, because writing
 * moves the modification time. Descriptors handed out belong to the caller, and failed steps give
 * their reason as text.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

} // namespace

bool isSafeHostName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool openHostFolder(const std::string& path, int& folder, std::string& error) {
    folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        error = reason(errno);
        return false;
    }
    return true;
}

void closeHostFolder(int folder) {
    if (folder >= 0) {
        close(folder);
    }
}

HostCreate makeHostFolder(int parent, const std::string& name, int& folder, std::string& error) {
    folder = -1;
    if (!isSafeHostName(name)) {
        error = "not a name a folder can have";
        return HostCreate::Failed;
    }
    bool existed = false;
    // Creating first and reading EEXIST afterwards leaves no gap between a check and the creation.
    if (mkdirat(parent, name.c_str(), 0777) != 0) {
        if (errno != EEXIST) {
            error = reason(errno);
            return HostCreate::Failed;
        }
        existed = true;
    }
    // O_NOFOLLOW: a link planted under the name is never entered, whatever it points at.
    folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        // Keep errno now, since building the strings below may change it.
        int e = errno;
        error = existed && (e == ELOOP || e == ENOTDIR) ? "something that is no folder is there"
                                                        : reason(e);
        return HostCreate::Failed;
    }
    return existed ? HostCreate::Exists : HostCreate::Created;
}

HostCreate createHostFile(int folder, const std::string& name, int& file, std::string& error) {
    file = -1;
    if (!isSafeHostName(name)) {
        error = "not a name a file can have";
        return HostCreate::Failed;
    }
    // O_EXCL fails on any name that exists, a dangling link included, so nothing is reached
    // through one.
    file = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) {
        if (errno == EEXIST) {
            return HostCreate::Exists;
        }
        error = reason(errno);
        return HostCreate::Failed;
    }
    return HostCreate::Created;
}

bool writeHostFile(int file, const uint8_t* data, size_t bytes, std::string& error) {
    // A write may take only part: of 1000 bytes with 600 taken, the pointer moves on 600 and 400
    // remain. An interrupted call took nothing and is repeated unchanged.
    while (bytes > 0) {
        ssize_t written = write(file, data, bytes);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = reason(errno);
            return false;
        }
        data += written;
        bytes -= size_t(written);
    }
    return true;
}

bool closeHostFile(int file, std::string& error) {
    // Some file systems report a failed write only at close.
    if (close(file) != 0) {
        error = reason(errno);
        return false;
    }
    return true;
}

void removeHostFile(int folder, const std::string& name) {
    if (isSafeHostName(name)) {
        unlinkat(folder, name.c_str(), 0);
    }
}

bool setHostTime(int fileOrFolder, const HostTime& time) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so March 1994 becomes 94 and 2.
    local.tm_year = time.year - 1900;
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    local.tm_sec = time.second;
    // A negative value lets mktime work out whether summer time applied on that date.
    local.tm_isdst = -1;
    std::time_t seconds = std::mktime(&local);
    if (seconds == std::time_t(-1)) {
        return false;
    }
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return futimens(fileOrFolder, times) == 0;
}

std::string hostWorkingFolder() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return {};
    }
    return buffer;
}
