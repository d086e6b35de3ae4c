#include "host/host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "host/stop_on_signal.h"

namespace kv {

HostFile::~HostFile() {
    close();
}

namespace {

// Why a file cannot be used, in the words of a shell tool.
std::string reasonOf(int error) {
    switch (error) {
        case ENOENT:
            return "no such file";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EISDIR:
            return "it is a folder";
        case ENAMETOOLONG:
            return "the name is too long";
        default:
            return std::strerror(error);
    }
}

std::string notRegular(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
}

// Letters of a temporary name: the same length whatever the target's name, so any name that
// fits the folder can be replaced.
std::string randomLetters(size_t n) {
    static std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(getpid()));
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string letters;
    for (size_t i = 0; i < n; ++i) letters += kLetters[random() % (sizeof kLetters - 1)];
    return letters;
}

}  // namespace

bool HostFile::openForReading(const std::string& path) {
    close();
    whyNot_.clear();
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer for ever.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        whyNot_ = reasonOf(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        whyNot_ = notRegular(st);
        close();
        return false;
    }
    // A regular file never blocks; reads go on as usual.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
}

bool HostFile::openForReplacing(const std::string& path) {
    close();
    whyNot_.clear();
    // A link is followed, so the file it names is the one replaced.
    target_ = path;
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    // An existing file that may not be written is not replaced either, nor is anything but a
    // regular file (a FIFO, a device, a folder).
    struct stat old {};
    bool exists = stat(target_.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        whyNot_ = notRegular(old);
        return false;
    }
    if (exists && access(target_.c_str(), W_OK) != 0) {
        whyNot_ = reasonOf(errno);
        return false;
    }
    std::string::size_type slash = target_.rfind('/');
    folder_ = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? "" : folder_;
    // A fresh name each try: O_EXCL never opens what another program put there.
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary_ = prefix + ".kvtmp-" + randomLetters(8);
        fd_ = ::open(temporary_.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                     0666);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        whyNot_ = reasonOf(errno);
        return false;
    }
    replacing_ = true;
    rememberScratchFile(temporary_);
    // The new file keeps the permissions of the one it replaces.
    if (exists) fchmod(fd_, old.st_mode & 07777);
    return true;
}

long HostFile::read(void* into, size_t n) {
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t got = ::read(fd_, into, n);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

bool HostFile::write(const void* from, size_t n) {
    if (fd_ < 0) return false;
    const char* p = static_cast<const char*>(from);
    while (n > 0) {
        ssize_t put = ::write(fd_, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

bool HostFile::seek(uint64_t position) {
    return fd_ >= 0 && lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool HostFile::commit() {
    if (fd_ < 0 || !replacing_) return false;
    bool ok = fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    replacing_ = false;
    if (ok) ok = rename(temporary_.c_str(), target_.c_str()) == 0;
    if (!ok) unlink(temporary_.c_str());
    forgetScratchFile(temporary_);
    if (!ok) return false;
    // The rename itself reaches the disk with the folder.
    int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        ::close(folder);
    }
    return true;
}

void HostFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (replacing_) {
        unlink(temporary_.c_str());
        forgetScratchFile(temporary_);
    }
    replacing_ = false;
}

namespace {

bool isPlainFile(const char* name) {
    struct stat st {};
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// DOS wildcard match without regard to case: '*' any run, '?' any one character.
bool matchesWildcard(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') {
        for (const char* n = name;; ++n) {
            if (matchesWildcard(pattern + 1, n)) return true;
            if (*n == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                               std::tolower(static_cast<unsigned char>(*name)))
        return false;
    return matchesWildcard(pattern + 1, name + 1);
}

}  // namespace

std::string resolveNameIgnoringCase(const std::string& name) {
    if (access(name.c_str(), F_OK) == 0 || name.find('/') != std::string::npos) return name;
    std::string found = name;
    if (DIR* dir = opendir(".")) {
        while (dirent* entry = readdir(dir)) {
            if (strcasecmp(entry->d_name, name.c_str()) == 0 && isPlainFile(entry->d_name)) {
                found = entry->d_name;
                break;
            }
        }
        closedir(dir);
    }
    return found;
}

std::vector<std::string> listMatchingFiles(const std::string& wildcard, const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            if (!matchesWildcard(wildcard.c_str(), entry->d_name)) continue;
            if (isPlainFile((folder + "/" + entry->d_name).c_str()))
                names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kv
