// What tells a virtual disk apart from a raw image (its header bytes, never its name), and the
// NBD URIs dirbox accepts. Needs no libnbd, so a build without it still recognises both and can
// say why it cannot open them.
#include <cctype>
#include <cstring>

#include "platform/nbd/nbd.h"
#include "platform/platform.h"

namespace {

constexpr size_t sectorBytes = 512;

bool startsWith(const uint8_t* bytes, const char* magic) {
    return std::memcmp(bytes, magic, std::strlen(magic)) == 0;
}

// A VHD footer: the cookie, and a checksum (the ones' complement of the byte sum, its own four
// bytes left out) that holds, so that a raw image whose last sector merely starts with the
// cookie is not taken for one.
bool vhdFooter(const uint8_t* sector) {
    constexpr size_t checksumAt = 0x40;
    if (!startsWith(sector, "conectix")) {
        return false;
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < sectorBytes; ++i) {
        if (i < checksumAt || i >= checksumAt + 4) {
            sum += sector[i];
        }
    }
    return ~sum == be32(sector + checksumAt);
}

} // namespace

VirtualFormat virtualFormatOf(const uint8_t* first, const uint8_t* last) {
    constexpr uint32_t vdiSignature = 0xBEDA107F; // little-endian at 0x40
    constexpr uint32_t vhdFixedDisk = 2;          // disk type, big-endian at 0x3C of the footer
    if (startsWith(first, "QFI\xfb")) {
        return VirtualFormat::Qcow2;
    }
    // A sparse extent ("KDMV"), an ESX one ("COWD") or a text descriptor naming extent files.
    if (startsWith(first, "KDMV") || startsWith(first, "COWD") ||
        startsWith(first, "# Disk DescriptorFile")) {
        return VirtualFormat::Vmdk;
    }
    if (le32(first + 0x40) == vdiSignature) {
        return VirtualFormat::Vdi;
    }
    if (startsWith(first, "vhdxfile")) {
        return VirtualFormat::Vhdx;
    }
    // Dynamic and differencing VHDs copy their footer to the front; a fixed one is raw data
    // followed by the footer.
    if (vhdFooter(first)) {
        return VirtualFormat::Vhd;
    }
    if (last != nullptr && vhdFooter(last) && be32(last + 0x3C) == vhdFixedDisk) {
        return VirtualFormat::Vhd;
    }
    return VirtualFormat::None;
}

namespace {

struct FormatNames {
    VirtualFormat format;
    const char* label;  // as users know it
    const char* driver; // as qemu-nbd's -f takes it
};

constexpr FormatNames formatNames[] = {
    {VirtualFormat::None, "raw", "raw"},   {VirtualFormat::Qcow2, "qcow2", "qcow2"},
    {VirtualFormat::Vmdk, "VMDK", "vmdk"}, {VirtualFormat::Vdi, "VDI", "vdi"},
    {VirtualFormat::Vhd, "VHD", "vpc"},    {VirtualFormat::Vhdx, "VHDX", "vhdx"},
};

const FormatNames& namesOf(VirtualFormat format) {
    for (const FormatNames& names : formatNames) {
        if (names.format == format) {
            return names;
        }
    }
    return formatNames[0];
}

} // namespace

const char* virtualFormatLabel(VirtualFormat format) {
    return namesOf(format).label;
}

const char* qemuDriverName(VirtualFormat format) {
    return namesOf(format).driver;
}

bool looksLikeNbdUri(const std::string& name) {
    if (name.rfind("nbd", 0) != 0) {
        return false;
    }
    size_t end = name.find("://");
    if (end == std::string::npos) {
        return false;
    }
    for (size_t i = 3; i < end; ++i) {
        char c = name[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

namespace {

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Printable ASCII only, and every '%' starting a two-digit escape.
bool plainUriText(const std::string& text, std::string& why) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F) {
            why = "only printable ASCII without spaces may appear in it (escape others as %XX)";
            return false;
        }
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) {
            why = "a '%' must start an escape of two hex digits";
            return false;
        }
    }
    return true;
}

bool checkHost(const std::string& authority, std::string& why) {
    if (authority.find('@') != std::string::npos) {
        why = "a user name is not accepted";
        return false;
    }
    bool bracketed = !authority.empty() && authority[0] == '[';
    size_t hostEnd = bracketed ? authority.find(']') : authority.find(':');
    if (bracketed && hostEnd == std::string::npos) {
        why = "an IPv6 address must be closed by ']'";
        return false;
    }
    std::string host = bracketed ? authority.substr(1, hostEnd - 1) : authority.substr(0, hostEnd);
    size_t portAt = bracketed ? hostEnd + 1 : hostEnd;
    std::string tail = portAt >= authority.size() ? "" : authority.substr(portAt);
    if (!tail.empty() && tail[0] != ':') {
        why = "only ':PORT' may follow the address";
        return false;
    }
    for (char c : host) {
        bool fits = bracketed ? isHex(c) || c == ':' || c == '.'
                              : std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
        if (!fits) {
            why = "'" + host + "' is not a host name or address";
            return false;
        }
    }
    if (host.empty()) {
        why = "the host is missing";
        return false;
    }
    if (!tail.empty()) {
        std::string port = tail.substr(1);
        unsigned long value = 0;
        bool digits = !port.empty() && port.size() <= 5;
        for (char c : port) {
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + unsigned(c - '0');
        }
        if (!digits || value == 0 || value > 65535) {
            why = "the port must be a number from 1 to 65535";
            return false;
        }
    }
    return true;
}

} // namespace

bool checkNbdUri(const std::string& uri, std::string& why) {
    const std::string tcp = "nbd://";
    const std::string unix = "nbd+unix://";
    if (!plainUriText(uri, why)) {
        return false;
    }
    if (uri.find('#') != std::string::npos) {
        why = "a fragment ('#') is not accepted";
        return false;
    }
    bool overTcp = uri.rfind(tcp, 0) == 0;
    if (!overTcp && uri.rfind(unix, 0) != 0) {
        why = "only nbd://host[:port]/export and nbd+unix:///export?socket=PATH are accepted";
        return false;
    }
    std::string rest = uri.substr(overTcp ? tcp.size() : unix.size());
    size_t query = rest.find('?');
    std::string beforeQuery = rest.substr(0, query);
    size_t slash = beforeQuery.find('/');
    std::string authority = beforeQuery.substr(0, slash);
    if (overTcp) {
        if (query != std::string::npos) {
            why = "nbd:// takes no query ('?')";
            return false;
        }
        return checkHost(authority, why);
    }
    if (!authority.empty()) {
        why = "nbd+unix:// takes no host (write nbd+unix:///export?socket=PATH)";
        return false;
    }
    std::string parameters = query == std::string::npos ? "" : rest.substr(query + 1);
    const std::string socket = "socket=";
    if (parameters.rfind(socket, 0) != 0 || parameters.size() == socket.size() ||
        parameters.find('&') != std::string::npos || parameters.find(';') != std::string::npos) {
        why = "nbd+unix:// needs exactly one query parameter, socket=PATH";
        return false;
    }
    return true;
}
