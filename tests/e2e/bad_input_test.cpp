// The built program given every kind of bad input a user can give it: a
// bad option, a script that is a FIFO, a directory or a device, an output
// that names an input, a disc that fills up, the file size limit. Each row is
// the input, the one line the program says, its exit status and a time
// within which it must have said it: nothing waits on a file for ever.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "support/program_copy.h"

namespace zemo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The stream is a temporary, so it is flushed and closed before the function returns, and a
// program started next finds the whole text. A file already there is cut to nothing first.
void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A folder of its own for one run, with a plain script in it.
struct Folder {
    fs::path dir;
    // The process id and the index make the name, so test programs run side by side, and folders
    // with different indices in one of them, do not meet. The table's rows use their position from
    // 0, the other tests 1000 and up. What an earlier process with the same id left behind is
    // removed first.
    explicit Folder(int index)
    {
        dir = fs::temp_directory_path() / ("zemo_bad_" + std::to_string(getpid()) + "_" + std::to_string(index));
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeFile(dir / "s.txt", "wait 2\n");
    }
    // The folder's mode is opened up first, since its entries can only be listed and deleted with
    // write and search permission on it. Errors go into a code, because an exception leaving a
    // destructor would end the whole test program.
    ~Folder()
    {
        std::error_code ignored;
        fs::permissions(dir, fs::perms::all, ignored);
        fs::remove_all(dir, ignored);
    }
};

// What one run left behind. With ended false the program was killed at the limit, and status then
// tells of the kill, not of an exit of its own.
struct Outcome {
    bool ended = false;
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0;
};

// Runs the program in the folder with standard input from /dev/null (no
// terminal), killing it at the time limit.
Outcome runProgram(const fs::path& dir, const std::vector<std::string>& args, double limitSeconds,
                   rlim_t fileSizeLimit = RLIM_INFINITY, uid_t asUser = 0)
{
    Outcome o;
    // Another user may not reach the build folder: it runs a copy.
    const std::string program = asUser != 0 ? test::programForAnyUser() : std::string(ZEMO_BINARY);
    // The clock starts after any copy of the program has been made, so that work does not count
    // against the limit.
    const auto started = Clock::now();
    // The child never returns into the test: each of its paths ends in the program or in _exit.
    // Plain exit would run the test program's exit handlers and flush its copied output buffers a
    // second time. The statuses 96, 97 and 98 tell a failed change of user, a failed chdir and a
    // failed start apart from the 0, 1 and 2 the tests expect.
    const pid_t pid = fork();
    if (pid == 0) {
        // This comes first, so that out.txt, err.txt and the relative names in the arguments all
        // lie in the run's folder.
        if (chdir(dir.c_str()) != 0)
            _exit(97);
        const int in = open("/dev/null", O_RDONLY);
        // Files, not pipes, take the output: a pipe no one empties fills up and would stop the
        // program, which would look like a hang. They are opened before the change of user, so
        // they need not be writable for that user.
        const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Soft and hard limit are the same, so the program cannot raise it again without
        // privilege. It holds for out.txt and err.txt too, so a row's limit must leave room for
        // the expected message.
        if (fileSizeLimit != RLIM_INFINITY) {
            rlimit r{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        // Only the child's environment changes, and a ZEMO set by whoever runs the tests does not
        // reach the program.
        unsetenv("ZEMO");
        // The groups go first and the user last: once the user is no longer root, the process may
        // not change its groups any more.
        if (asUser != 0 && (setgroups(0, nullptr) != 0 || setresgid(asUser, asUser, asUser) != 0 ||
                            setresuid(asUser, asUser, asUser) != 0))
            _exit(96);
        // The program's own path comes first, as argv[0], and the row's arguments follow it.
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        testing::execArgs(all);
        _exit(98);
    }
    int status = 0;
    // The limit is turned into the clock's own whole ticks, so that the sum with the start is
    // again a time point of that clock.
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
    o.ended = testing::endedBy(pid, status, started + limit, std::chrono::milliseconds(5));
    if (!o.ended) {
        // SIGKILL cannot be caught or ignored, so the wait after it comes to an end. That wait
        // also clears the dead child away and makes sure nothing is still writing to the files
        // read below.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    o.status = testing::shellStatus(status);
    o.out = testing::fileText(dir / "out.txt");
    o.err = testing::fileText(dir / "err.txt");
    return o;
}

// One run and what must come of it. The size limit stands last and has a default, so rows that set
// none can leave it out.
struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string script;                          // s.txt ("" leaves the plain one)
    // An empty function, written {} in the table, means nothing more to set up.
    std::function<void(const fs::path&)> setUp;  // more files in the folder
    // Written without the newline at its end, which the check adds.
    std::string says;                            // the one line on standard error ("" none), exactly
    int status;
    double limitSeconds;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

// 2352 bytes a sector and 75 sectors a second, for 4 seconds: 705600 zero bytes, which is 300
// sectors of silence. The sheet names the file without a folder.
void aCueSheet(const fs::path& dir)
{
    writeFile(dir / "a.bin", std::string(2352 * 75 * 4, '\0'));
    writeFile(dir / "a.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
}

TEST(BadInput, EachIsRefusedInOneLineAndNothingHangs)
{
    const std::string h = "--headless";
    const std::string s = "--script";
    // The status follows the stage. Bad options, scripts, discs and outputs found wrong at the
    // start give 2; a missing terminal, or an output that fails once the script is running, gives
    // 1. The FIFO and /dev/zero rows are where a simple open or read would never finish: a FIFO's
    // open waits for the other end, and /dev/zero has no end. In the file size rows, the default
    // action of SIGXFSZ would kill the program, so a message and status 1 show that the failed
    // write was reported instead.
    const std::vector<Row> rows{
        // The command line.
        {"an unknown option", {"--bogus"}, "", {}, "zemotra: unknown option \"--bogus\" (zemotra --help lists them)", 2, 10},
        {"two discs as arguments", {"a.cue", "b.cue"}, "", {},
         "zemotra: only one disc may be given as an argument, not also \"b.cue\" (zemotra --help lists the options)", 2, 10},
        {"--headless --ports", {h, s, "s.txt", "--ports"}, "", {},
         "zemotra: --ports needs real time: it cannot be used with --headless", 2, 10},
        {"no terminal", {}, "", {}, "zemotra: standard input and output must be a terminal (or use --headless)", 1, 10},
        {"no terminal, and a disc that is no disc", {"nothing.cue"}, "", {},
         "zemotra: standard input and output must be a terminal (or use --headless)", 1, 10},
        {"a bad disc as the argument", {h, s, "s.txt", "9:99"}, "", {},
         "zemotra: track length \"9:99\" is not of the form M:SS or M:SS.FF", 2, 10},
        {"a good disc as the argument", {h, s, "s.txt", "3:00,4:00"}, "", {}, "", 0, 10},
        // The script.
        {"a script that is a FIFO", {h, s, "fifo"}, "", [](const fs::path& d) { mkfifo((d / "fifo").c_str(), 0644); },
         "zemotra: cannot read the script \"fifo\": it is not a regular file (a FIFO)", 2, 10},
        {"a script that is a directory", {h, s, "dir"}, "", [](const fs::path& d) { fs::create_directory(d / "dir"); },
         "zemotra: cannot read the script \"dir\": it is a directory", 2, 10},
        {"a script that is /dev/zero", {h, s, "/dev/zero"}, "", {},
         "zemotra: cannot read the script \"/dev/zero\": it is not a regular file (a character device)", 2, 10},
        {"a script of more than 16 MB", {h, s, "big.txt"}, "",
         [](const fs::path& d) {
             writeFile(d / "big.txt", "wait 1\n");
             // One byte over the limit: 16777217 bytes. Lengthening the file fills it with zeros
             // without the test having to write them.
             fs::resize_file(d / "big.txt", 16 * 1024 * 1024 + 1);
         },
         "zemotra: cannot read the script \"big.txt\": it is larger than 16 MB", 2, 10},
        {"a script that is not there", {h, s, "missing.txt"}, "", {},
         "zemotra: cannot read the script \"missing.txt\": there is no such file or directory", 2, 10},
        {"a script whose name moves the cursor", {h, s, "x\x1b[2J"}, "", {},
         "zemotra: cannot read the script \"x\\x1b[2J\": there is no such file or directory", 2, 10},
        // A disc that cannot be read, in the script's words.
        {"a disc that is not there", {h, s, "s.txt", "missing.cue"}, "", {},
         "zemotra: cannot read the disc \"missing.cue\": there is no such file or directory", 2, 10},
        {"a disc that is a FIFO", {h, s, "s.txt", "fifo.cue"}, "",
         [](const fs::path& d) { mkfifo((d / "fifo.cue").c_str(), 0644); },
         "zemotra: cannot read the disc \"fifo.cue\": it is not a regular file (a FIFO)", 2, 10},
        {"a disc that is /dev/zero", {h, s, "s.txt", "/dev/zero"}, "", {},
         "zemotra: cannot read the disc \"/dev/zero\": it is not a regular file (a character device)", 2, 10},
        {"a cue sheet larger than a sheet is", {h, s, "s.txt", "big.cue"}, "",
         [](const fs::path& d) {
             writeFile(d / "big.cue", "REM\n");
             // Again one byte too many, 1048577 in all.
             fs::resize_file(d / "big.cue", 1024 * 1024 + 1);
         },
         "zemotra: cannot read the cue sheet \"big.cue\": it is larger than 1 MB", 2, 10},
        {"a cue sheet's file that is not there", {h, s, "s.txt", "gone.cue"}, "",
         [](const fs::path& d) { writeFile(d / "gone.cue", "FILE \"gone.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"); },
         "zemotra: cannot read the file \"gone.bin\" named by the cue sheet \"gone.cue\" line 1: there is no such file "
         "or directory",
         2, 10},
        {"a bad script line", {h, s, "s.txt"}, "wait 1\nwait x\n", {},
         "zemotra: script \"s.txt\" line 2: wait needs a number of seconds from 0 to 10000000, not \"x\"", 2, 10},
        // Outputs that cannot be written at the start.
        {"the trace a directory", {h, s, "s.txt", "--trace", "/"}, "", {},
         "zemotra: cannot write the trace \"/\": it is a directory", 2, 10},
        {"the trace in no folder", {h, s, "s.txt", "--trace", "no/such/t.txt"}, "", {},
         "zemotra: cannot write the trace \"no/such/t.txt\": there is no such file or directory", 2, 10},
        {"the trace a FIFO no one reads", {h, s, "s.txt", "--trace", "fifo"}, "",
         [](const fs::path& d) { mkfifo((d / "fifo").c_str(), 0644); },
         "zemotra: cannot write the trace \"fifo\": nothing reads it (a FIFO without a reader, or a device that is "
         "not there)",
         2, 10},
        // Outputs that name inputs.
        {"the trace over the script", {h, s, "s.txt", "--trace", "s.txt"}, "", {},
         "zemotra: --trace \"s.txt\" would write over the script \"s.txt\"", 2, 10},
        {"the trace over the script by another name", {h, s, "s.txt", "--trace", "link"}, "",
         [](const fs::path& d) { fs::create_hard_link(d / "s.txt", d / "link"); },
         "zemotra: --trace \"link\" would write over the script \"s.txt\"", 2, 10},
        {"the WAV file over the disc's sheet", {h, s, "s.txt", "--audio-out", "a.cue", "a.cue"}, "", aCueSheet,
         "zemotra: --audio-out \"a.cue\" would write over the disc \"a.cue\"", 2, 10},
        {"a dump over the script", {h, s, "s.txt"}, "wait 1\nscreen s.txt\n", {},
         "zemotra: the screen dump \"s.txt\" of script \"s.txt\" line 2 would write over the script \"s.txt\"", 2, 10},
        {"a dump over a disc the script puts in", {h, s, "s.txt"}, "wait 1\ndrive 0 insert a.cue\nwait 1\nattrs a.cue\n",
         aCueSheet,
         "zemotra: the attributes dump \"a.cue\" of script \"s.txt\" line 4 would write over the disc \"a.cue\"", 2,
         10},
        // Outputs that fail while the program runs.
        {"a dump in no folder", {h, s, "s.txt"}, "wait 1\nscreen no/such/dir/x.txt\n", {},
         "zemotra: script \"s.txt\" line 2: cannot write the screen \"no/such/dir/x.txt\": there is no such file or "
         "directory",
         1, 10},
        {"the trace on a full disc", {h, s, "s.txt", "--trace", "/dev/full"}, "wait 5\n", {},
         "zemotra: cannot write the trace \"/dev/full\": no space is left on the device", 1, 10},
        {"a dump on a full disc", {h, s, "s.txt"}, "wait 1\npalette /dev/full\n", {},
         "zemotra: script \"s.txt\" line 2: cannot write the palette \"/dev/full\": no space is left on the device", 1,
         10},
        {"the trace at the file size limit", {h, s, "s.txt", "--trace", "t.txt"}, "wait 30\n", {},
         "zemotra: cannot write the trace \"t.txt\": it has reached the file size limit", 1, 10, 64 * 1024},
        {"a dump at the file size limit", {h, s, "s.txt"}, "wait 1\nscreen d.txt\n", {},
         "zemotra: script \"s.txt\" line 2: cannot write the screen \"d.txt\": it has reached the file size limit", 1,
         10, 1000},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        // Each row gets a new folder, so a FIFO, link or sheet made for one row is not there for
        // the next.
        Folder folder(static_cast<int>(i));
        if (!row.script.empty())
            writeFile(folder.dir / "s.txt", row.script);
        if (row.setUp)
            row.setUp(folder.dir);
        // Read after the set-up and just before the run, so a difference afterwards is the
        // program's doing. This is what proves that a refused output was not opened and emptied
        // first.
        const std::string scriptBefore = testing::fileText(folder.dir / "s.txt");
        const Outcome o = runProgram(folder.dir, row.args, row.limitSeconds, row.fileSizeLimit);
        // A hang ends the whole test here, and the rows after it are not tried. The child is
        // already dead by then, and the folder is still removed.
        ASSERT_TRUE(o.ended) << "still running after " << row.limitSeconds << " s; said: " << o.err;
        EXPECT_EQ(o.status, row.status) << o.err;
        // The whole of standard error is compared, so a second line or a missing newline fails as
        // well.
        EXPECT_EQ(o.err, row.says.empty() ? "" : row.says + "\n");
        EXPECT_EQ(testing::fileText(folder.dir / "s.txt"), scriptBefore) << "the script is as it was";
        if (fs::exists(folder.dir / "a.cue")) {
            // Searching backwards from position 0 can only match at the very start, so this asks
            // whether the text begins with the FILE line.
            EXPECT_EQ(testing::fileText(folder.dir / "a.cue").rfind("FILE \"a.bin\"", 0), 0u) << "the sheet is as it was";
        }
    }
}

// Root may read every file: run as root, the program is run as nobody here.
constexpr uid_t nobody = 65534;

TEST(BadInput, ARefusedReadNamesTheCause)
{
    Folder folder(1000);
    // The program may run as another user, who must be able to enter the folder whatever the umask
    // was. Then only the script's own mode can be the cause of the refusal.
    fs::permissions(folder.dir, fs::perms::all);
    // Mode 0 shuts out the owner too, so an ordinary user needs no change of user for this test.
    // The file can still be deleted, as that depends on the folder's mode.
    chmod((folder.dir / "s.txt").c_str(), 0);
    const Outcome o =
        runProgram(folder.dir, {"--headless", "--script", "s.txt"}, 10, RLIM_INFINITY, geteuid() == 0 ? nobody : 0);
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "zemotra: cannot read the script \"s.txt\": permission denied\n");
}

// Standard input and output are no terminal here either, yet the status is 0, so these options are
// answered before the terminal is asked for. The runs share a folder, and each empties out.txt and
// err.txt as it opens them.
TEST(BadInput, HelpAndVersion)
{
    Folder folder(1001);
    for (const char* flag : {"-h", "--help"}) {
        const Outcome o = runProgram(folder.dir, {flag}, 10);
        EXPECT_EQ(o.status, 0) << flag;
        EXPECT_EQ(o.out.rfind("Usage: zemotra [OPTION]... [DISC]\n", 0), 0u) << o.out;
        EXPECT_NE(o.out.find("press H for the list of keys"), std::string::npos);
        EXPECT_EQ(o.err, "");
    }
    for (const char* flag : {"-V", "--version"}) {
        const Outcome o = runProgram(folder.dir, {flag}, 10);
        EXPECT_EQ(o.status, 0) << flag;
        EXPECT_EQ(o.out, std::string("zemotra ") + ZEMO_VERSION + "\n");
    }
}

// Started as root for another user, the program is that user from the start:
// what it writes is the user's.
TEST(BadInput, RootForAnotherUserBecomesThatUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start the program as root for another user";
    Folder folder(1002);
    // The dump is created by the other user, who needs write permission in a folder that root
    // made.
    fs::permissions(folder.dir, fs::perms::all);
    writeFile(folder.dir / "s.txt", "wait 1\nscreen d.txt\n");
    const pid_t pid = fork();
    if (pid == 0) {
        // The real ids become the other user's while the effective and saved ones stay root's, the
        // state in which a set-uid root program starts. Being still effectively root, the child
        // can start the program from the build folder and needs no copy.
        if (chdir(folder.dir.c_str()) != 0 || setgroups(0, nullptr) != 0 || setresgid(nobody, 0, 0) != 0 ||
            setresuid(nobody, 0, 0) != 0)
            _exit(97);
        // Standard error stays the test's own, so a message from the program appears in the test
        // log.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // The list's end is cast to a pointer, since a variadic call does not convert its
        // arguments to the type expected.
        execl(ZEMO_BINARY, ZEMO_BINARY, "--headless", "--script", "s.txt", static_cast<char*>(nullptr));
        _exit(98);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit status means something only if the program ended by itself and not by a signal, so
    // that is asked first.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    struct stat st{};
    ASSERT_EQ(stat((folder.dir / "d.txt").c_str(), &st), 0);
    // A new file belongs to the effective user of the process that creates it. With root still
    // effective the owner would be 0, so 65534 shows that the change came before the dump was
    // written.
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nobody);
}

}  // namespace
}  // namespace zemo
