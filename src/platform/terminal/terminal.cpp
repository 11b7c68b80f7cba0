#include "platform/terminal/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/console_keys.h"
#include "platform/files.h"
#include "platform/key_queue.h"
#include "platform/real_clock.h"
#include "platform/terminal/capabilities.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/keyboard_reader.h"
#include "platform/terminal/presenter.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/title.h"

namespace zemo {

namespace {

using terminal::Capabilities;
using terminal::ColourMode;
using terminal::inFd;
using terminal::KeyboardReader;
using terminal::KeyDecoder;
using terminal::outFd;
using terminal::Presenter;

// How long the rest of an escape sequence may take before ESC counts as the Esc key.
constexpr std::int64_t escapeWaitMicros = 25000;

void writeOut(const std::string& bytes) { writeAll(outFd, bytes); }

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
        reader_.emplace(inFd, clock_, terminal::wakePipe());
    }
    ~TtyTerminal() override { giveBack(); }
    TtyTerminal(const TtyTerminal&) = delete;
    TtyTerminal& operator=(const TtyTerminal&) = delete;

    KeyInput& keys() override { return keys_; }
    Speaker& speaker() override { return speaker_; }
    // Set colours or direct colour show the EGA palette.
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
        bytes += terminal::titleBytes(caps_.title, caps_.chars.utf8 ? text : terminal::asciiTitle(text));
        writeOut(bytes);
    }

    // As for a key typed: a wait on the drive's answer may end for it.
    void pushKey(const std::string& key) override { queue_.handIn(key); }

    // Where the player drew on the alternate screen, the page's text is
    // written below the shell's screen once that is back.
    void keepPage() override { keepPage_ = true; }

    // Said from a signal's handler too.
    void setFarewell(const std::string& text) override { terminal::keepFarewell(text); }

    void present() override
    {
        if (restored_)
            return;
        bool force = false;
        if (terminal::takeResized())
            force = readSize();
        if (terminal::takeRedraw()) {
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
            writeOut(frame_);
        frame_.clear();
    }

    void giveBack() override
    {
        if (restored_)
            return;
        present();
        restored_ = true;
        reader_.reset();
        if (auto* real = dynamic_cast<RealClock*>(&clock_))
            real->setBeforeSleep({});
        terminal::giveBackNow();
        // What the player left standing, below the shell's screen that has come back.
        if (keepPage_ && caps_.alternate())
            writeOut(presenter_.pageText(screen_));
        terminal::sayFarewellNow();
        terminal::release();
        queue_.close();  // no key pushed from now on wakes the pipe closed here
        terminal::wakePipe().close();
    }

    // Takes what the terminal has sent; the keys it completes join the queue.
    // The reader thread has read it: with nothing new this costs no system call.
    void readInput()
    {
        std::vector<std::string> got;
        std::string bytes;
        std::int64_t arrived = 0;
        if (reader_ && reader_->take(bytes, arrived) && !bytes.empty()) {
            decoder_.feed(bytes, got);
            // The wait for the rest of a key counts from when its bytes came,
            // not from when a busy player got round to them: an Esc typed
            // during a command is a key by the time the command drains the keyboard.
            heldSince_ = arrived;
        }
        if (decoder_.pending() && clock_.nowMicros() - heldSince_ >= escapeWaitMicros)
            decoder_.expire(got);
        for (const std::string& k : got)
            queue_.add(keys_.translate(k));
        queue_.takeHandedIn();
    }

    std::string poll()
    {
        if (screen_.revision() != shownRevision_ && clock_.nowMicros() - lastFrameMicros_ >= pollFrameMicros)
            present();
        readInput();
        if (queue_.empty() && decoder_.pending())
            awaitRestOfKey();
        return queue_.take();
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
            if (gone()) {
                // No key will ever come: a timed wait runs out, one without end
                // ends the program, or (told to outlive its terminal) waits on.
                if (deadlineMicros >= 0) {
                    clock_.sleepUntil(deadlineMicros);
                    continue;
                }
                raise(SIGHUP);
            }
            // Until the reader thread, a resize or a continue wakes it.
            terminal::wakePipe().sleep(wait);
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
            if (gone()) {
                // Nothing more will come: what was held is settled now.
                std::vector<std::string> got;
                decoder_.expire(got);
                for (const std::string& k : got)
                    queue_.add(keys_.translate(k));
                return;
            }
            terminal::wakePipe().sleep(left);
            readInput();
        }
    }

    void beep()
    {
        present();
        writeOut(caps_.bell);
        if (beepReport_)
            beepReport_();
    }

private:
    // The terminal has hung up (or, without a reader, never sends anything).
    bool gone() const { return reader_ && reader_->gone(); }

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
            terminal::keepWayOut(s);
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
        terminal::keepWayOut(s);
    }

    TextScreen& screen_;
    MachineClock& clock_;
    Capabilities caps_;
    Presenter presenter_;
    KeyDecoder decoder_;
    ConsoleKeys<TtyTerminal> keys_{*this};
    ConsoleSpeaker<TtyTerminal> speaker_{*this};
    std::function<void()> beepReport_;
    // A key handed in wakes a wait for a key, and one on the drive's answer.
    KeyQueue queue_{[this] {
        terminal::wakePipe().wake();
        clock_.keyArrived();
    }};
    std::optional<KeyboardReader> reader_;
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

}  // namespace

std::unique_ptr<Terminal> Terminal::open(TextScreen& screen, MachineClock& clock, std::string& error)
{
    if (terminal::taken()) {
        error = "the terminal is already in use";
        return nullptr;
    }
    if (!isatty(inFd) || !isatty(outFd)) {
        error = "standard input and output must be a terminal (or use --headless)";
        return nullptr;
    }
    if (!terminal::wakePipe().open()) {
        error = std::string{"cannot make a pipe: "} + std::strerror(errno);
        return nullptr;
    }
    if (!terminal::takeModes(error)) {
        terminal::wakePipe().close();
        return nullptr;
    }
    Capabilities caps = terminal::readCapabilities(outFd);
    terminal::takeSignals();
    return std::make_unique<TtyTerminal>(screen, clock, std::move(caps));
}

}  // namespace zemo
