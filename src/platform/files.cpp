/*
 * Opens, reads and writes files by descriptor, and turns each failure into a phrase that can end a
 * message. Reading accepts regular files only, up to a size the caller gives. Writing goes through
 * OutputFile, a stream buffer whose full buffer is drained to the descriptor by writeAll and which
 * keeps its first error for failure(). With the SIGXFSZ handler installed, a write past the file
 * size limit comes back as an ordinary error instead of ending the process.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/quoted.h"

namespace zemo {

namespace {

// Why a file of this mode is not a regular file, for a message; "" when it is one.
std::string kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return "";
    if (S_ISDIR(mode))
        return "it is a directory";
    const char* kind = S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode) ? "a character device"
                       : S_ISBLK(mode) ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a plain file";
    return std::string{"it is not a regular file ("} + kind + ")";
}

// Whole megabytes are given as MB, anything else in bytes: 2097152 gives "2 MB", 1500000 gives
// "1500000 bytes".
std::string sizeInWords(std::size_t bytes)
{
    constexpr std::size_t mega = 1024 * 1024;
    return bytes % mega == 0 ? std::to_string(bytes / mega) + " MB" : std::to_string(bytes) + " bytes";
}

void onFileSizeSignal(int sig, siginfo_t* info, void*)
{
    if (fileSizeLimitReached(sig, info))
        return;  // the write fails with EFBIG, and is reported
    // The signal is blocked while its handler runs, so the raised one is delivered on return and
    // then takes the default action, ending the process.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

std::string causeOf(int error)
{
    switch (error) {
    case EISDIR: return "it is a directory";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOENT: return "there is no such file or directory";
    case ENOTDIR: return "a part of its path is not a directory";
    case ENOSPC: return "no space is left on the device";
    case EDQUOT: return "the disc quota is used up";
    case EFBIG: return "it has reached the file size limit";
    case EROFS: return "the file system is read-only";
    case ENXIO: return "nothing reads it (a FIFO without a reader, or a device that is not there)";
    case ELOOP: return "too many symbolic links lead to it";
    case ENAMETOOLONG: return "its name is too long";
    case EIO: return "an input/output error";
    default: break;
    }
    std::string s = std::strerror(error);
    // The phrase follows a colon in messages, so "Broken pipe" becomes "broken pipe".
    if (!s.empty())
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

// Device and inode together identify a file, so two paths or hard links to one file compare equal.
// A path that cannot be examined, such as a file not yet created, has no identity.
std::optional<FileIdentity> identityOf(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::string notRegularFile(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return causeOf(errno);
    return kindOf(st.st_mode);
}

// Returns a descriptor the caller must close, or -1 with the reason in why. On success why is
// empty.
int openRegularFile(const std::string& path, std::string& why)
{
    // Looked at before it is opened: opening a FIFO would wait for a writer.
    why = notRegularFile(path);
    if (!why.empty())
        return -1;
    // Should the name have become a FIFO since the check, O_NONBLOCK lets the open return at once,
    // and the fstat below then rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = causeOf(errno);
        return -1;
    }
    // The name may have been given to another file in between.
    struct stat opened{};
    if (::fstat(fd, &opened) != 0) {
        // The cause is taken before close, which may change errno.
        why = causeOf(errno);
        ::close(fd);
        return -1;
    }
    why = kindOf(opened.st_mode);
    if (!why.empty()) {
        ::close(fd);
        return -1;
    }
    // Opened without waiting; read as any file is.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A file of exactly maxBytes is accepted. The text is untouched if the opening or the first size
// check fails, but after a later failure it holds the part read so far, so use it only when the
// result is true.
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& why)
{
    const int fd = openRegularFile(path, why);
    if (fd < 0)
        return false;
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const std::string tooLarge = "it is larger than " + sizeInWords(maxBytes);
    struct stat st{};
    // This spares reading a file already known to be too large; the loop checks again, since the
    // reported size may be out of date.
    if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > maxBytes) {
        why = tooLarge;
        return false;
    }
    text.clear();
    std::array<char, 64 * 1024> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = causeOf(errno);
            return false;
        }
        if (n == 0)
            return true;
        // Checked before appending, so text never exceeds the limit: with a limit of 100 and 60
        // bytes held, a read of 50 is refused whole.
        if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
            why = tooLarge;  // it grew while it was read
            return false;
        }
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

std::string cannotRead(const std::string& what, const std::string& path, const std::string& why)
{
    return "cannot read " + what + " " + quotedName(path) + ": " + why;
}

int openForWriting(const std::string& path, std::string& why)
{
    // An existing file is emptied here, before anything is written. O_NONBLOCK makes a FIFO
    // without a reader fail with ENXIO instead of waiting for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = causeOf(errno);
        return -1;
    }
    // Opened without waiting; written as any file is.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// One write may take only part of the data, so the loop drops what was taken and goes on with the
// rest. On false, errno holds the cause and part of the data may already be written.
bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            // A write that returns 0 sets no errno, and callers read the cause from there.
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool fileSizeLimitReached(int sig, const siginfo_t* info)
{
    // The kernel sends it as if the writer had sent it to itself; a raise()
    // or another process's kill() shows as something else.
    return sig == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == ::getpid();
}

void reportFileSizeLimit()
{
    struct sigaction previous{};
    sigaction(SIGXFSZ, nullptr, &previous);
    // sa_handler is meaningful only when SA_SIGINFO is not set, so the flag is tested first.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN)
        return;  // ignored already: the write fails as it is
    struct sigaction sa{};
    sa.sa_sigaction = onFileSizeSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGXFSZ, &sa, nullptr);
}

OutputFile::OutputFile() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

// An error in this last drain can no longer be asked for; call flushAll() and look at failure()
// before the object goes.
OutputFile::~OutputFile()
{
    if (fd_ >= 0) {
        drain();
        ::close(fd_);
    }
}

bool OutputFile::open(const std::string& path, std::string& why)
{
    fd_ = openForWriting(path, why);
    return fd_ >= 0;
}

bool OutputFile::drain()
{
    // Counted before setp, which moves the write position back to the start; the bytes themselves
    // stay in place for writeAll.
    const auto held = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    // After the first error nothing more is written and later text is dropped, so failure() keeps
    // naming the original cause.
    if (error_ != 0)
        return false;
    // This applies even when nothing is held, so open must come before any flush.
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    if (held > 0 && !writeAll(fd_, std::string_view{buffer_.data(), held})) {
        error_ = errno;
        return false;
    }
    return true;
}

OutputFile::int_type OutputFile::overflow(int_type c)
{
    if (!drain())
        return traits_type::eof();
    // The drain has made room for the character that did not fit. An eof here means there is none
    // to store, and not_eof then returns a value that still counts as success.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int OutputFile::sync() { return drain() ? 0 : -1; }

bool OutputFile::flushAll() { return drain(); }

std::string OutputFile::failure() const { return error_ == 0 ? std::string{} : causeOf(error_); }

}  // namespace zemo
