#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/function_keys.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/presenter.h"
#include "platform/terminal/terminfo.h"
#include "platform/terminal/title.h"
#include "platform/utf8.h"

namespace zemo {

namespace {

using terminal::ColourMode;
using terminal::KeyDecoder;
using terminal::Presenter;
using terminal::Sequences;

constexpr int inFd = STDIN_FILENO;
constexpr int outFd = STDOUT_FILENO;
// How long the rest of an escape sequence may take before ESC counts as the Esc key.
constexpr std::int64_t escapeWaitMicros = 25000;
// A poll shows screen changes no more often than this; waits show them at once.
constexpr std::int64_t pollFrameMicros = 20000;
// The bytes of keys held while the player is busy: a full keyboard's worth of the longest keys.
constexpr std::size_t inboxLimit = keyQueueLimit * 16;

// ---------------------------------------------------------------- what signal handlers reach

// The bytes that leave the terminal tidy, kept ready for a signal handler:
// two buffers, the one not in use rewritten after each frame, then switched to.
struct RestoreBytes {
    std::array<char, 512> data{};
    std::size_t size = 0;
};
RestoreBytes restoreBytes[2];
std::atomic<int> restoreIndex{0};
static_assert(std::atomic<int>::is_always_lock_free);

// What goes to standard error once the terminal is given back (the machine's notices).
struct FarewellBytes {
    std::array<char, 1024> data{};
    std::size_t size = 0;
};
FarewellBytes farewellBytes[2];
std::atomic<int> farewellIndex{0};

termios savedModes{};
termios rawModes{};
volatile sig_atomic_t terminalOpen = 0;
// The process that opened the terminal: a child forked since (a disc reader)
// inherits the handlers and must leave the terminal alone.
pid_t terminalOwner = -1;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t redrawAll = 0;
int wakePipe[2] = {-1, -1};

// Every signal whose default action ends the program; and those that stop,
// continue or resize it.
struct EndingSignal {
    int number;
    // A fault: a handler found there already (a sanitizer's) also ends the
    // program, so the terminal is restored before it. Any other signal with a
    // handler of its own does not end the program and is left to it.
    bool fault;
};
constexpr std::array<EndingSignal, 22> endingSignals{{
    {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, false},
    {SIGSEGV, true}, {SIGBUS, true}, {SIGFPE, true}, {SIGILL, true}, {SIGABRT, true}, {SIGTRAP, true},
    {SIGSYS, true},
    {SIGALRM, false}, {SIGUSR1, false}, {SIGUSR2, false}, {SIGPIPE, false}, {SIGXCPU, false},
    {SIGXFSZ, false}, {SIGVTALRM, false}, {SIGPROF, false}, {SIGSTKFLT, false}, {SIGPWR, false},
    {SIGIO, false},
}};
static_assert(endingSignals.size() == 22);
constexpr std::array<int, 3> otherSignals{SIGWINCH, SIGTSTP, SIGCONT};
static_assert(otherSignals.size() == 3);
struct sigaction previousActions[endingSignals.size() + otherSignals.size()];

void writeAll(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(outFd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void wake()
{
    const int saved = errno;
    if (wakePipe[1] >= 0) {
        const char b = 'w';
        [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &b, 1);
    }
    errno = saved;
}

// Async-signal-safe: the prepared bytes and the saved modes.
void restoreFromSignal()
{
    if (!terminalOpen || getpid() != terminalOwner)
        return;
    const RestoreBytes& r = restoreBytes[restoreIndex.load()];
    writeAll(r.data.data(), r.size);
    tcsetattr(inFd, TCSADRAIN, &savedModes);
}

// Async-signal-safe: what is left to say, below the restored terminal.
void sayFarewell()
{
    if (!terminalOpen || getpid() != terminalOwner)
        return;
    const FarewellBytes& f = farewellBytes[farewellIndex.load()];
    for (std::size_t done = 0; done < f.size;) {
        const ssize_t n = ::write(STDERR_FILENO, f.data.data() + done, f.size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
}

void onEndingSignal(int sig, siginfo_t* info, void*)
{
    // A file grown to the size limit: the write fails, and the program reports it.
    if (fileSizeLimitReached(sig, info))
        return;
    const int saved = errno;
    restoreFromSignal();
    sayFarewell();
    terminalOpen = 0;
    // Back to what was there before (the default, or a sanitizer's report).
    for (std::size_t i = 0; i < endingSignals.size(); ++i)
        if (endingSignals[i].number == sig)
            sigaction(sig, &previousActions[i], nullptr);
    errno = saved;
    // A fault returns to the faulting instruction, which faults again into that
    // action with its own details; a signal that was sent is sent again.
    if (info == nullptr || info->si_code <= 0 || !(sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL))
        raise(sig);
}

// Back to the player's modes, and the whole screen again.
void takeTerminalBack()
{
    if (terminalOpen)
        tcsetattr(inFd, TCSADRAIN, &rawModes);
    redrawAll = 1;
    wake();
}

volatile sig_atomic_t continued = 0;

// Ctrl-Z: the terminal given back, and the program stopped until continued.
// The kernel stops no process of an orphaned group (one started directly by
// a terminal multiplexer, whose parent is in another session): then nothing
// continues it, and it takes the terminal back at once and plays on.
void onStop(int)
{
    const int saved = errno;
    restoreFromSignal();
    continued = 0;
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    struct sigaction sa{};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
    // Stopped, the continue has taken the terminal back before the raise returns.
    if (!continued)
        takeTerminalBack();
    errno = saved;
}

void onContinue(int)
{
    const int saved = errno;
    continued = 1;
    takeTerminalBack();
    errno = saved;
}

void onResize(int)
{
    resized = 1;
    wake();
}

void installSignals()
{
    std::size_t i = 0;
    for (const EndingSignal& ending : endingSignals) {
        const int sig = ending.number;
        struct sigaction& previous = previousActions[i++];
        sigaction(sig, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            continue;  // started to ignore it (nohup, a background job): so it stays
        const bool handled = (previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL;
        if (handled && !ending.fault && sig != SIGXFSZ)
            continue;  // someone else's, which does not end the program
        struct sigaction sa{};
        sa.sa_sigaction = onEndingSignal;
        sigemptyset(&sa.sa_mask);
        // The size limit's signal comes back on the next write past it: the handler stays.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER | (sig == SIGXFSZ ? 0 : SA_RESETHAND);
        sigaction(sig, &sa, nullptr);
    }
    for (const int sig : otherSignals) {
        struct sigaction& previous = previousActions[i++];
        sigaction(sig, nullptr, &previous);
        if (sig == SIGTSTP && previous.sa_handler == SIG_IGN)
            continue;  // no job control here: Ctrl-Z does nothing, as before
        struct sigaction sa{};
        sa.sa_handler = sig == SIGWINCH ? onResize : sig == SIGTSTP ? onStop : onContinue;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
}

void removeSignals()
{
    std::size_t i = 0;
    for (const EndingSignal& ending : endingSignals)
        sigaction(ending.number, &previousActions[i++], nullptr);
    for (const int sig : otherSignals)
        sigaction(sig, &previousActions[i++], nullptr);
}

// ---------------------------------------------------------------- what the terminal can do

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) writes characters as
// UTF-8. The program's own locale is left alone.
bool localeIsUtf8()
{
    if (locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        const std::string set = nl_langinfo_l(CODESET, l);
        freelocale(l);
        return set == "UTF-8";
    }
    // A locale that is not installed: what its name says.
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* v = std::getenv(var); v != nullptr && *v != '\0') {
            name = v;
            break;
        }
    std::string n = name ? name : "";
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return n.find("utf-8") != std::string::npos || n.find("utf8") != std::string::npos;
}

struct Capabilities {
    ColourMode mode = ColourMode::basic;
    int colours = 8;
    Sequences seq;
    terminal::Characters chars;
    std::string hideCursor = "\x1b[?25l";
    std::string showCursor = "\x1b[?25h";
    std::string bell = "\a";
    terminal::TitleSequences title;
    // The terminal's alternate screen (terminfo smcup, rmcup), where it has
    // one: the player draws there, and the shell's screen comes back at the end.
    std::string enterAlternate;
    std::string leaveAlternate;
    bool alternate() const { return !enterAlternate.empty() && !leaveAlternate.empty(); }
};

Capabilities readCapabilities()
{
    Capabilities caps;
    const char* colorTerm = std::getenv("COLORTERM");
    const char* term = std::getenv("TERM");
    terminal::ColourFacts facts;
    facts.colorTerm = colorTerm ? colorTerm : "";
    if (terminal::terminfo::load(outFd)) {
        facts.colours = std::max(terminal::terminfo::number("colors"), 0);
        facts.rgb = terminal::terminfo::flag("RGB") || terminal::terminfo::flag("Tc");
        const std::string initc = terminal::terminfo::text("initc");
        // Colours set through xterm's escape are each given back with its own
        // reset; any other terminal's (the Linux console's) need the terminal's own.
        const bool xtermColours = initc.rfind("\x1b]4;", 0) == 0;
        caps.seq.resetPalette = xtermColours ? std::string{} : terminal::terminfo::text("oc");
        facts.canSet = terminal::terminfo::flag("ccc") && !initc.empty() && (xtermColours || !caps.seq.resetPalette.empty());
        if (!terminal::terminfo::withParams("cup", 0, 0).empty())
            caps.seq.moveTo = [](int row, int column) { return terminal::terminfo::withParams("cup", row - 1, column - 1); };
        if (!terminal::terminfo::text("initc").empty())
            caps.seq.setColour = [](int index, terminal::Rgb c) {
                return terminal::terminfo::withParams("initc", index, terminal::thousandths(c.r),
                                                      terminal::thousandths(c.g), terminal::thousandths(c.b));
            };
        if (const std::string s = terminal::terminfo::text("clear"); !s.empty())
            caps.seq.clear = s;
        if (const std::string s = terminal::terminfo::text("sgr0"); !s.empty())
            caps.seq.resetColours = s;
        if (const std::string s = terminal::terminfo::text("civis"); !s.empty())
            caps.hideCursor = s;
        if (const std::string s = terminal::terminfo::text("cnorm"); !s.empty())
            caps.showCursor = s;
        if (const std::string s = terminal::terminfo::text("bel"); !s.empty())
            caps.bell = s;
        caps.title = terminal::titleSequences({term ? term : "", terminal::terminfo::flag("hs"),
                                               terminal::terminfo::withParams("tsl", 0),
                                               terminal::terminfo::text("fsl"), terminal::terminfo::text("dsl")});
        caps.chars.lineDrawing = terminal::terminfo::text("acsc");
        caps.seq.enableLineDrawing = terminal::terminfo::text("enacs");
        caps.seq.enterLineDrawing = terminal::terminfo::text("smacs");
        caps.seq.exitLineDrawing = terminal::terminfo::text("rmacs");
        caps.enterAlternate = terminal::terminfo::text("smcup");
        caps.leaveAlternate = terminal::terminfo::text("rmcup");
    } else {
        // No terminfo entry: an xterm of as many colours as its name says.
        const std::string t = term ? term : "";
        facts.colours = t.find("256") != std::string::npos ? 256 : t.empty() || t == "dumb" ? 0 : 16;
        terminal::TitleFacts named;
        named.term = t;
        caps.title = terminal::titleSequences(named);
    }
    caps.colours = facts.colours;
    caps.mode = terminal::chooseColourMode(facts);
    caps.chars.utf8 = localeIsUtf8();
    return caps;
}

// A title for a terminal that takes ASCII alone: every character beyond it a "?".
std::string asciiTitle(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence seq = utf8SequenceAt(text, i);
        out += seq.length == 1 ? text[i] : '?';
        i += seq.length == 0 ? 1 : seq.length;
    }
    return out;
}

// ---------------------------------------------------------------- the terminal

class TtyTerminal;

class TtyKeys final : public KeyInput {
public:
    explicit TtyKeys(TtyTerminal& t) : t_(t) {}
    std::string poll() override;
    bool waitForKey(std::int64_t deadlineMicros) override;
    void assignFunctionKey(int n, const std::string& text) override { functionKeys_.assign(n, text); }
    // No legend is ever drawn over the screen, so there is nothing to hide.
    void hideKeyLine() override {}

private:
    TtyTerminal& t_;
    FunctionKeys functionKeys_;
    friend class TtyTerminal;
};

class TtySpeaker final : public Speaker {
public:
    explicit TtySpeaker(TtyTerminal& t) : t_(t) {}
    void beep() override;

private:
    TtyTerminal& t_;
};

class TtyTerminal final : public Terminal {
public:
    TtyTerminal(TextScreen& screen, MachineClock& clock, Capabilities caps)
        : screen_(screen), clock_(clock), caps_(std::move(caps)),
          presenter_(caps_.mode, caps_.colours, caps_.seq, caps_.chars)
    {
        readSize();
        if (auto* real = dynamic_cast<RealClock*>(&clock_))
            real->setBeforeSleep([this] { present(); });
        frame_ = caps_.enterAlternate + caps_.hideCursor;
        prepareRestore();
        present();
        startReader();
    }
    ~TtyTerminal() override { restore(); }
    TtyTerminal(const TtyTerminal&) = delete;
    TtyTerminal& operator=(const TtyTerminal&) = delete;

    KeyInput& keys() override { return keys_; }
    Speaker& speaker() override { return speaker_; }
    bool hasPalette() const override { return caps_.mode != ColourMode::basic; }
    void onBeep(std::function<void()> report) override { beepReport_ = std::move(report); }

    void setTitle(const std::string& text) override
    {
        if (restored_ || !caps_.title.usable())
            return;
        title_ = text;
        std::string bytes;
        if (!titleSaved_) {
            bytes = caps_.title.save;  // the terminal's own, for the way out
            titleSaved_ = true;
            prepareRestore();
        }
        bytes += terminal::titleBytes(caps_.title, caps_.chars.utf8 ? text : asciiTitle(text));
        writeAll(bytes.data(), bytes.size());
    }

    void pushKey(const std::string& key) override
    {
        const std::lock_guard<std::mutex> held(inboxLock_);
        if (pushClosed_)
            return;
        pushed_.push_back(key);
        inputArrived_.store(true, std::memory_order_release);
        wake();
        clock_.keyArrived();  // as for a key typed: a wait on the drive's answer may end for it
    }

    void keepPage() override { keepPage_ = true; }

    void setFarewell(const std::string& text) override
    {
        const int next = 1 - farewellIndex.load();
        FarewellBytes& f = farewellBytes[next];
        f.size = std::min(text.size(), f.data.size());
        std::memcpy(f.data.data(), text.data(), f.size);
        farewellIndex.store(next);
    }

    void present() override
    {
        if (restored_)
            return;
        bool force = false;
        if (resized) {
            resized = 0;
            force = readSize();
        }
        if (redrawAll) {
            redrawAll = 0;
            presenter_.invalidate();
            frame_ = caps_.enterAlternate + caps_.hideCursor;
            force = true;
            // The stop gave the terminal its own title back: ours again.
            if (titleSaved_) {
                titleSaved_ = false;
                setTitle(title_);
            }
        }
        if (!force && frame_.empty() && screen_.revision() == shownRevision_)
            return;
        shownRevision_ = screen_.revision();
        lastFrameMicros_ = clock_.nowMicros();
        presenter_.frame(screen_, rows_, columns_, frame_);
        prepareRestore();  // ready before the frame goes out, for a signal in between
        if (!frame_.empty())
            writeAll(frame_.data(), frame_.size());
        frame_.clear();
    }

    void restore() override
    {
        if (restored_)
            return;
        present();
        restored_ = true;
        stopReader();
        if (auto* real = dynamic_cast<RealClock*>(&clock_))
            real->setBeforeSleep({});
        restoreFromSignal();
        // What the player left standing, below the shell's screen that has come back.
        if (keepPage_ && caps_.alternate()) {
            const std::string text = presenter_.pageText(screen_);
            writeAll(text.data(), text.size());
        }
        sayFarewell();
        terminalOpen = 0;
        removeSignals();
        {
            const std::lock_guard<std::mutex> held(inboxLock_);
            pushClosed_ = true;  // no key pushed from now on writes to the pipe closed here
        }
        for (int& fd : wakePipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

    // Takes what the terminal has sent; the keys it completes join the queue.
    // The reader thread has read it: with nothing new this costs no system call.
    void readInput()
    {
        std::vector<std::string> got;
        std::vector<std::string> pushed;
        if (inputArrived_.exchange(false, std::memory_order_acquire)) {
            std::string bytes;
            std::int64_t arrived = 0;
            {
                const std::lock_guard<std::mutex> held(inboxLock_);
                bytes.swap(inbox_);
                pushed.swap(pushed_);
                arrived = inboxArrived_;
            }
            if (!bytes.empty()) {
                decoder_.feed(bytes, got);
                // The wait for the rest of a key counts from when its bytes came,
                // not from when a busy player got round to them: an Esc typed
                // during a command is a key by the time the command drains the keyboard.
                heldSince_ = arrived;
            }
        }
        if (decoder_.pending() && clock_.nowMicros() - heldSince_ >= escapeWaitMicros)
            decoder_.expire(got);
        for (const std::string& k : got)
            enqueue(k);
        for (std::string& k : pushed)
            if (queue_.size() < keyQueueLimit)
                queue_.push_back(std::move(k));
    }

    // The keyboard holds so many keys; what comes beyond is lost, as on the PC.
    void enqueue(const std::string& key)
    {
        if (queue_.size() < keyQueueLimit)
            queue_.push_back(keys_.functionKeys_.translate(key));
    }

    std::string poll()
    {
        if (screen_.revision() != shownRevision_ && clock_.nowMicros() - lastFrameMicros_ >= pollFrameMicros)
            present();
        readInput();
        if (queue_.empty() && decoder_.pending())
            awaitRestOfKey();
        if (queue_.empty())
            return {};
        std::string k = std::move(queue_.front());
        queue_.pop_front();
        return k;
    }

    bool waitForKey(std::int64_t deadlineMicros)
    {
        for (;;) {
            present();
            readInput();
            if (!queue_.empty())
                return true;
            const std::int64_t now = clock_.nowMicros();
            if (deadlineMicros >= 0 && now >= deadlineMicros)
                return false;
            std::int64_t wait = deadlineMicros < 0 ? -1 : deadlineMicros - now;
            if (decoder_.pending())
                wait = std::max<std::int64_t>(0, std::min(wait < 0 ? escapeWaitMicros : wait,
                                                          heldSince_ + escapeWaitMicros - now));
            if (terminalGone_.load(std::memory_order_acquire)) {
                // No key will ever come: a timed wait runs out, one without end
                // ends the program, or (told to outlive its terminal) waits on.
                if (deadlineMicros >= 0) {
                    clock_.sleepUntil(deadlineMicros);
                    continue;
                }
                raise(SIGHUP);
            }
            sleepUntilWoken(wait);
        }
    }

    // The first bytes of a key have come and its rest not yet: the key has
    // been typed, so a poll that finds no other waits out what is left of the
    // time its rest may take (a lone ESC is the Esc key by then), at most
    // that time from now. A command that drains the keyboard drains it, as
    // a headless run does, rather than the main loop taking it afterwards.
    void awaitRestOfKey()
    {
        const std::int64_t now = clock_.nowMicros();
        const std::int64_t until = std::min(heldSince_ + escapeWaitMicros, now + escapeWaitMicros);
        while (queue_.empty() && decoder_.pending()) {
            const std::int64_t left = until - clock_.nowMicros();
            if (left <= 0)
                return;  // more of it kept coming: it waits for a later poll
            if (terminalGone_.load(std::memory_order_acquire)) {
                // Nothing more will come: what was held is settled now.
                std::vector<std::string> got;
                decoder_.expire(got);
                for (const std::string& k : got)
                    enqueue(k);
                return;
            }
            sleepUntilWoken(left);
            readInput();
        }
    }

    // Sleeps until the reader thread, a resize or a continue wakes it, or for
    // `wait` microseconds (below 0: until woken).
    void sleepUntilWoken(std::int64_t wait)
    {
        pollfd fds[1] = {{wakePipe[0], POLLIN, 0}};
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wait / 1000000);
        ts.tv_nsec = static_cast<long>(wait % 1000000) * 1000;
        const int n = ::ppoll(fds, 1, wait < 0 ? nullptr : &ts, nullptr);
        if (n > 0 && (fds[0].revents & POLLIN)) {
            std::array<char, 64> drain{};
            while (::read(wakePipe[0], drain.data(), drain.size()) > 0) {
            }
        }
    }

    void beep()
    {
        present();
        writeAll(caps_.bell.data(), caps_.bell.size());
        if (beepReport_)
            beepReport_();
    }

private:
    // The keyboard is read by a thread of its own that sleeps until the
    // terminal sends something, so that the main loop's poll, a few hundred
    // times a second, makes no system call when no key came.
    void startReader()
    {
        if (pipe2(stopPipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
            stopPipe_[0] = stopPipe_[1] = -1;
            return;  // no reader: no keys, as with a terminal that sends none
        }
        // Signals sent to the program stay with the main thread, where their
        // handlers expect them. A fault is the reader's own; a read from the
        // background must stop the program as it always did (blocked, SIGTTIN
        // would turn it into an error).
        sigset_t sent;
        sigset_t before;
        sigfillset(&sent);
        for (const int sig : {SIGTTIN, SIGTTOU, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
            sigdelset(&sent, sig);
        pthread_sigmask(SIG_BLOCK, &sent, &before);
        try {
            reader_ = std::thread([this] { readKeyboard(); });
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    void stopReader()
    {
        if (reader_.joinable()) {
            const char b = 's';
            [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &b, 1);
            reader_.join();
        }
        for (int& fd : stopPipe_) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

    void readKeyboard()
    {
        std::array<char, 256> buf{};
        for (;;) {
            pollfd fds[2] = {{inFd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(inFd, buf.data(), buf.size());
                if (n > 0) {
                    {
                        // Bytes beyond what a full keyboard holds are read and dropped,
                        // so that a paste costs no memory while the player is busy.
                        const std::lock_guard<std::mutex> held(inboxLock_);
                        const std::size_t room = inboxLimit - std::min(inbox_.size(), inboxLimit);
                        inbox_.append(buf.data(), std::min(static_cast<std::size_t>(n), room));
                        inboxArrived_ = clock_.nowMicros();
                    }
                    inputArrived_.store(true, std::memory_order_release);
                    clock_.keyArrived();  // a wait on the drive's answer may end for it
                    wake();
                    continue;
                }
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n == 0 && !(fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
                    continue;  // another reader was first
                // Hung up: reads give nothing or fail.
            } else if (!(fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
                continue;
            }
            break;
        }
        terminalGone_.store(true, std::memory_order_release);
        wake();
    }

    // Returns whether the size changed.
    bool readSize()
    {
        winsize ws{};
        int rows = TextScreen::rows;
        int columns = TextScreen::columns;
        if (ioctl(outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            rows = ws.ws_row;
            columns = ws.ws_col;
        }
        const bool changed = rows != rows_ || columns != columns_;
        rows_ = rows;
        columns_ = columns;
        return changed;
    }

    // The way out as it stands after this frame: colours and palette back,
    // the cursor shown again, and the shell's screen back from behind the
    // alternate screen; on a terminal without one, the cursor below what the
    // screen shows.
    void prepareRestore()
    {
        std::string s = "\x18";  // CAN: ends an escape sequence a signal may have cut off
        if (!caps_.chars.utf8)
            s += caps_.seq.exitLineDrawing;
        s += caps_.seq.resetColours;
        s += presenter_.paletteRestore();
        if (caps_.alternate()) {
            s += caps_.showCursor;
            // The title kept by the player, then the one the alternate screen kept.
            if (titleSaved_)
                s += caps_.title.restore;
            s += caps_.leaveAlternate;
            storeRestore(s);
            return;
        }
        const int bottom = presenter_.noticeRow() > 0 ? presenter_.noticeRow() : presenter_.contentRows();
        if (bottom == 0) {
            s += caps_.seq.clear;  // a cleared screen is left cleared, in the terminal's own colours
        } else if (bottom < rows_) {
            s += caps_.seq.moveTo(bottom + 1, 1);
        } else {
            s += caps_.seq.moveTo(rows_, 1) + "\r\n";
        }
        s += caps_.showCursor;
        if (titleSaved_)
            s += caps_.title.restore;
        storeRestore(s);
    }

    static void storeRestore(const std::string& s)
    {
        const int next = 1 - restoreIndex.load();
        RestoreBytes& r = restoreBytes[next];
        r.size = std::min(s.size(), r.data.size());
        std::memcpy(r.data.data(), s.data(), r.size);
        restoreIndex.store(next);
    }

    TextScreen& screen_;
    MachineClock& clock_;
    Capabilities caps_;
    Presenter presenter_;
    KeyDecoder decoder_;
    TtyKeys keys_{*this};
    TtySpeaker speaker_{*this};
    std::function<void()> beepReport_;
    std::deque<std::string> queue_;
    // What the reader thread has read and the main thread not yet taken.
    std::thread reader_;
    int stopPipe_[2] = {-1, -1};
    std::mutex inboxLock_;
    std::string inbox_;
    std::vector<std::string> pushed_;  // keys given by pushKey
    bool pushClosed_ = false;
    std::int64_t inboxArrived_ = 0;  // when the last of it came
    std::atomic<bool> inputArrived_{false};
    std::atomic<bool> terminalGone_{false};
    std::string frame_;
    std::uint64_t shownRevision_ = ~std::uint64_t{0};
    std::string title_;
    bool titleSaved_ = false;  // the terminal's own title is kept (or the status line in use)
    std::int64_t lastFrameMicros_ = 0;
    std::int64_t heldSince_ = 0;
    bool keepPage_ = false;
    int rows_ = 0;
    int columns_ = 0;
    bool restored_ = false;
};

std::string TtyKeys::poll() { return t_.poll(); }
bool TtyKeys::waitForKey(std::int64_t deadlineMicros) { return t_.waitForKey(deadlineMicros); }

void TtySpeaker::beep() { t_.beep(); }

}  // namespace

std::unique_ptr<Terminal> Terminal::open(TextScreen& screen, MachineClock& clock, std::string& error)
{
    if (terminalOpen) {
        error = "the terminal is already in use";
        return nullptr;
    }
    if (!isatty(inFd) || !isatty(outFd)) {
        error = "standard input and output must be a terminal (or use --headless)";
        return nullptr;
    }
    if (tcgetattr(inFd, &savedModes) != 0) {
        error = std::string{"cannot read the terminal's modes: "} + std::strerror(errno);
        return nullptr;
    }
    if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string{"cannot make a pipe: "} + std::strerror(errno);
        return nullptr;
    }
    // Keys one by one, unechoed, without waiting (reads return at once); Ctrl-C still interrupts.
    rawModes = savedModes;
    rawModes.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN));
    rawModes.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
    rawModes.c_cc[VMIN] = 0;
    rawModes.c_cc[VTIME] = 0;
    if (tcsetattr(inFd, TCSADRAIN, &rawModes) != 0) {
        error = std::string{"cannot set the terminal's modes: "} + std::strerror(errno);
        for (int& fd : wakePipe) {
            ::close(fd);
            fd = -1;
        }
        return nullptr;
    }
    Capabilities caps = readCapabilities();
    resized = 0;
    redrawAll = 0;
    terminalOwner = getpid();
    terminalOpen = 1;
    installSignals();
    return std::make_unique<TtyTerminal>(screen, clock, std::move(caps));
}

}  // namespace zemo
