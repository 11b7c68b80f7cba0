#pragma once

// The files the program reads and writes beside the player: the script, the
// trace, the dumps. Nothing here waits on a FIFO or a device, and a failure
// keeps its cause for the one line that reports it.

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace zemo {

// Why a file could not be had, as a message goes on: "it is a directory",
// "permission denied", "no space is left on the device"...
std::string causeOf(int error);

// Where a file lives: two names with the same identity are the same file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file a name leads to, or none when there is no such file.
std::optional<FileIdentity> identityOf(const std::string& path);

// Why the name leads to no regular file, as a message goes on ("there is no
// such file or directory", "it is a directory", "it is not a regular file
// (a FIFO)"); "" when it leads to one. Looks without opening it.
std::string notRegularFile(const std::string& path);
// The regular file opened for reading, or -1 with the cause in why. A FIFO
// or a device is refused before it is opened, so nothing waits on it; the
// descriptor is the caller's.
int openRegularFile(const std::string& path, std::string& why);
// The whole of a regular file of at most maxBytes; false, with the cause in
// why, for a directory, a FIFO, a device, a larger file or one that cannot
// be read. Never waits on what it opens.
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& why);
// The one line for a file that cannot be read, without the program's name:
// cannot read the script "s.txt": it is a directory
std::string cannotRead(const std::string& what, const std::string& path, const std::string& why);

// The file opened for writing, created or emptied; -1 with the cause in why.
// A FIFO that no one reads is refused rather than waited on.
int openForWriting(const std::string& path, std::string& why);
// Writes all of data; false (errno set) when it cannot.
bool writeAll(int fd, std::string_view data);

// Whether this is the signal the kernel sends the writer of a file that
// reaches the file size limit (the write itself then fails).
bool fileSizeLimitReached(int sig, const siginfo_t* info);
// From now on a write past the file size limit fails and is reported, where
// by default its signal would end the program unannounced; the signal sent by
// anyone else still ends it.
void reportFileSizeLimit();

// A file written through a stream (the trace), which keeps the cause of the
// first write that fails; from then on the stream is bad.
class OutputFile final : public std::streambuf {
public:
    OutputFile();
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens path as openForWriting does; false with the cause in why.
    bool open(const std::string& path, std::string& why);
    // Sends what is held to the file; false when it or an earlier write failed.
    bool flushAll();
    // The cause of the first failed write, "" while none failed.
    std::string failure() const;

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool drain();

    int fd_ = -1;
    int error_ = 0;
    std::array<char, 64 * 1024> buffer_{};
};

}  // namespace zemo
