// libnbd, loaded when the first virtual disk or NBD export is opened rather than at every start:
// linked, it brings GnuTLS, libxml2 and ICU with it, whose loading costs each run of dirbox about
// 6 ms, more than a whole deletion on a floppy. These are the functions the connection code calls,
// each handing on to the library's own; when the library cannot be loaded, nbd_create gives no
// handle and nbd_get_error says why.
#include <dlfcn.h>
#include <libnbd.h>

#include <cerrno>
#include <string>

namespace {

// Gives the program its own definitions of the libnbd functions, so that it links without the
// library. The first call to any of them reaches library(), which opens libnbd once and keeps the
// result for the life of the process, a failure included: a null handle is not tried again. Each
// wrapper then looks up its namesake through resolve() and remembers the pointer, so later calls
// go straight through it. RTLD_NOW makes an unresolved symbol fail here rather than in the middle
// of a transfer.
void* library() {
    static void* handle = dlopen("libnbd.so.0", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// Searching by the library's handle finds its own function, not the wrapper of the same name here,
// which would call itself. Null comes back both when the library did not load and when it lacks
// that one symbol.
template <typename Function> Function resolve(const char* name) {
    void* handle = library();
    return handle == nullptr ? nullptr : reinterpret_cast<Function>(dlsym(handle, name));
}

} // namespace

// `parameters` and `arguments` carry their own parentheses, so their commas stay within one macro
// argument. For nbd_can_flush the pointer type becomes int(*)(nbd_handle * h), the name looked up
// "nbd_can_flush", and the call function(h), or -1 without it.
#define DIRBOX_LIBNBD(result, name, parameters, arguments, otherwise)                              \
    extern "C" result name parameters {                                                            \
        static auto function = resolve<result(*) parameters>(#name);                               \
        if (function == nullptr) {                                                                 \
            return otherwise;                                                                      \
        }                                                                                          \
        return function arguments;                                                                 \
    }

// The last argument is what the caller gets without the library's function: null for a handle, an
// errno value here, otherwise libnbd's own failure result, -1.
DIRBOX_LIBNBD(nbd_handle*, nbd_create, (void), (), nullptr)
DIRBOX_LIBNBD(int, nbd_get_errno, (void), (), ENOSYS)
DIRBOX_LIBNBD(int, nbd_aio_command_completed, (nbd_handle * h, uint64_t cookie), (h, cookie), -1)
DIRBOX_LIBNBD(int, nbd_aio_connect_socket, (nbd_handle * h, int sock), (h, sock), -1)
DIRBOX_LIBNBD(int, nbd_aio_connect_uri, (nbd_handle * h, const char* uri), (h, uri), -1)
DIRBOX_LIBNBD(int, nbd_aio_disconnect, (nbd_handle * h, uint32_t flags), (h, flags), -1)
DIRBOX_LIBNBD(int64_t, nbd_aio_flush,
              (nbd_handle * h, nbd_completion_callback callback, uint32_t flags),
              (h, callback, flags), -1)
DIRBOX_LIBNBD(int, nbd_aio_get_fd, (nbd_handle * h), (h), -1)
DIRBOX_LIBNBD(int, nbd_aio_in_flight, (nbd_handle * h), (h), -1)
DIRBOX_LIBNBD(int, nbd_aio_is_closed, (nbd_handle * h), (h), -1)
DIRBOX_LIBNBD(int, nbd_aio_is_dead, (nbd_handle * h), (h), -1)
DIRBOX_LIBNBD(int, nbd_aio_is_ready, (nbd_handle * h), (h), -1)
DIRBOX_LIBNBD(int64_t, nbd_aio_pread,
              (nbd_handle * h, void* buf, size_t count, uint64_t offset,
               nbd_completion_callback callback, uint32_t flags),
              (h, buf, count, offset, callback, flags), -1)
DIRBOX_LIBNBD(int64_t, nbd_aio_pwrite,
              (nbd_handle * h, const void* buf, size_t count, uint64_t offset,
               nbd_completion_callback callback, uint32_t flags),
              (h, buf, count, offset, callback, flags), -1)
DIRBOX_LIBNBD(int, nbd_can_flush, (nbd_handle * h), (h), -1)
DIRBOX_LIBNBD(int64_t, nbd_get_size, (nbd_handle * h), (h), -1)
DIRBOX_LIBNBD(int, nbd_poll, (nbd_handle * h, int timeout), (h, timeout), -1)
DIRBOX_LIBNBD(int, nbd_set_debug_callback, (nbd_handle * h, nbd_debug_callback callback),
              (h, callback), -1)
DIRBOX_LIBNBD(int, nbd_set_uri_allow_local_file, (nbd_handle * h, bool allow), (h, allow), -1)
DIRBOX_LIBNBD(int, nbd_set_uri_allow_tls, (nbd_handle * h, int tls), (h, tls), -1)
DIRBOX_LIBNBD(int, nbd_set_uri_allow_transports, (nbd_handle * h, uint32_t mask), (h, mask), -1)

extern "C" const char* nbd_get_error(void) {
    static auto function = resolve<const char* (*)(void)>("nbd_get_error");
    if (function == nullptr) {
        // Static, because the caller receives a pointer into it; the text holds until the next
        // call assigns it again.
        static std::string why;
        // dlerror clears its message as it returns it and may give null, which must not be
        // appended to a string.
        const char* reason = dlerror();
        why = std::string("libnbd.so.0 cannot be loaded") +
              (reason ? std::string(": ") + reason : "");
        return why.c_str();
    }
    return function();
}

extern "C" void nbd_close(nbd_handle* h) {
    static auto function = resolve<void (*)(nbd_handle*)>("nbd_close");
    // Without the library nbd_create gave no handle, so there is nothing to release.
    if (function != nullptr) {
        function(h);
    }
}
