/*
 * Answers questions about host paths and standard output from fresh stat calls, and makes, copies
 * out and removes files. Nothing is cached here, so an answer describes only the moment of its
 * call. A scratch file's name is registered when it is created and forgotten by removeFile, which
 * ties those two calls together.
 */
#include "host/file_checks.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/host_file.h"
#include "host/stop_on_signal.h"

namespace kv {

FileKind kindOfFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FileKind::Missing;
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    if (S_ISDIR(st.st_mode)) return FileKind::Folder;
    return FileKind::Other;
}

bool nameInUse(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a dangling link counts here though kindOfFile calls it
    // Missing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string leadingBytes(const std::string& path, size_t n) {
    std::string bytes(n, '\0');
    HostFile file;
    if (!file.openForReading(path)) return {};
    size_t held = 0;
    // One read may return less than asked, so reading goes on to n bytes, the end or an error.
    // With n = 16 and a 5-byte file, held stops at 5 and the result shrinks to 5.
    while (held < n) {
        long got = file.read(bytes.data() + held, n - held);
        if (got <= 0) break;
        held += static_cast<size_t>(got);
    }
    bytes.resize(held);
    return bytes;
}

unsigned long long fileSize(const std::string& path) {
    struct stat st {};
    // An empty file gives 0 too, so 0 alone does not mean missing.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<unsigned long long>(st.st_size);
}

bool standardOutputIsFile(const std::string& path) {
    struct stat out {
    }, file{};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &file) == 0 &&
           out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

bool standardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::string createScratchFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/kolvane-XXXXXX";
    // Overwrites the six X's in place, so name then holds the real path.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return {};
    ::close(fd);
    rememberScratchFile(name);
    return name;
}

bool copyFileToStandardOutput(const std::string& path) {
    HostFile file;
    if (!file.openForReading(path)) return false;
    char chunk[65536];
    for (;;) {
        long got = file.read(chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0) return false;
        const char* p = chunk;
        size_t left = static_cast<size_t>(got);
        while (left > 0) {
            // A pipe or terminal may take only part of the chunk; p and left then step past what
            // went out.
            ssize_t put = ::write(STDOUT_FILENO, p, left);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            p += put;
            left -= static_cast<size_t>(put);
        }
    }
}

void removeFile(const std::string& path) {
    ::unlink(path.c_str());
    forgetScratchFile(path);
}

}  // namespace kv
