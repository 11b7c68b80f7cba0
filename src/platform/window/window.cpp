#include "platform/window/window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/console_keys.h"
#include "platform/key_queue.h"
#include "platform/quoted.h"
#include "platform/real_clock.h"
#include "platform/window/beep.h"
#include "platform/window/display_cutoff.h"
#include "platform/window/display_loss.h"
#include "platform/window/display_watch.h"
#include "platform/window/ending_signals.h"
#include "platform/window/font.h"
#include "platform/window/frame_record.h"
#include "platform/window/key_map.h"
#include "platform/window/page_renderer.h"

namespace zemo {

namespace {

using window::Area;
using window::Beeper;
using window::Cp437Font;
using window::DisplayCutoff;
using window::DisplayWatch;
using window::FrameRecord;
using window::KeyMapper;
using window::PageRenderer;
using window::Target;
using window::wakePipe;

// The VGA blinks at about 1.9 Hz: this long on, as long off.
constexpr std::int64_t blinkHalfMicros = 263000;
// Without a display connection to watch (not X11), a wait looks at the window this often.
constexpr int unwatchedWaitMillis = 100;

// One window a process: open() refuses a second.
bool windowOpen = false;

class SdlWindow final : public Window {
public:
    SdlWindow(TextScreen& screen, MachineClock& clock, const WindowOptions& options, Cp437Font font,
              SDL_Window* window)
        : screen_(screen), clock_(clock), sound_(options.sound), font_(std::move(font)), renderer_(font_),
          window_(window)
    {
        if (!options.frameRecord.empty())
            record_.emplace(options.frameRecord);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
            Display* display = info.info.x11.display;
            x11Display_ = display;
            x11Window_ = info.info.x11.window;
            window::watchConnection(display);
            watch_ = std::make_unique<DisplayWatch>(ConnectionNumber(display), clock_, wakePipe());
            cutoff_ = std::make_unique<DisplayCutoff>(ConnectionNumber(display));
            window::tellCutoff(cutoff_.get());
            // Every event of the display's own as well: the window destroyed by another client.
            SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        }
        SDL_StartTextInput();
        // What changed is shown before every sleep, as on the terminal.
        if (auto* real = dynamic_cast<RealClock*>(&clock_))
            real->setBeforeSleep([this] { beforeSleep(); });
        present();
    }
    ~SdlWindow() override { giveBack(); }
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    KeyInput& keys() override { return keys_; }
    Speaker& speaker() override { return speaker_; }
    // Every palette register is the window's own to draw with.
    bool hasPalette() const override { return true; }
    void onBeep(std::function<void()> report) override { beepReport_ = std::move(report); }
    // As for a key typed: a wait on the drive's answer may end for it.
    void pushKey(const std::string& key) override { queue_.handIn(key); }
    // Said once the window is closed.
    void setFarewell(const std::string& text) override { farewell_ = text; }

    void setTitle(const std::string& title) override
    {
        if (!window_)
            return;
        if (!x11Display_) {
            SDL_SetWindowTitle(window_, title.c_str());
        } else {
            // SDL hands X the title in the program's locale, which is C: it is
            // given the title in ASCII (for the old WM_NAME), and the name a
            // desktop shows is set in UTF-8 here.
            std::string ascii;
            for (std::size_t i = 0; i < title.size(); ++i) {
                const auto c = static_cast<unsigned char>(title[i]);
                if (c < 0x80)
                    ascii += c < 0x20 ? ' ' : static_cast<char>(c);
                else if ((c & 0xC0) != 0x80)
                    ascii += '?';  // one for each character, none for its continuation bytes
            }
            SDL_SetWindowTitle(window_, ascii.c_str());
            XChangeProperty(x11Display_, x11Window_, XInternAtom(x11Display_, "_NET_WM_NAME", False),
                            XInternAtom(x11Display_, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        }
        // Reading what came sends what waits to go, the new title with it.
        readAfterDrawing_ = true;
        takeInput();
    }

    void present() override
    {
        if (!window_)
            return;
        takeInput();
        const std::int64_t now = clock_.nowMicros();
        beeper_.settle(now);
        const bool blinkShown = blinkShownAt(now);
        // A new surface (the first, or after a resize) is drawn whole.
        const bool fresh = !target_.pixels;
        if (fresh && !acquireSurface())
            return;
        if (fresh || screen_.revision() != drawnRevision_ || (renderer_.hasBlinking() && blinkShown != drawnBlink_)) {
            areas_.clear();
            drawnRevision_ = screen_.revision();
            drawnBlink_ = blinkShown;
            if (SDL_MUSTLOCK(surface_))
                SDL_LockSurface(surface_);
            const bool drew = renderer_.draw(screen_, blinkShown, target_, areas_);
            if (SDL_MUSTLOCK(surface_))
                SDL_UnlockSurface(surface_);
            if (drew) {
                ++frames_;
                if (record_)
                    record_->drawing(frames_, blinkShown, target_.width, target_.height, font_);
                show(areas_);
                if (record_)
                    record_->shown(frames_, screen_, blinkShown, target_.width, target_.height, font_);
                exposed_ = false;
            }
            lastFrameMicros_ = now;
        }
        if (exposed_) {
            // The display lost what it showed: the same pixels again.
            exposed_ = false;
            areas_.assign(1, Area{0, 0, target_.width, target_.height});
            show(areas_);
        }
    }

    void giveBack() override
    {
        if (!window_)
            return;
        // From here the display has a moment to let the program go.
        if (cutoff_)
            cutoff_->ending();
        if (auto* real = dynamic_cast<RealClock*>(&clock_))
            real->setBeforeSleep({});
        queue_.close();  // no key pushed from now on wakes the pipe closed here
        watch_.reset();
        beeper_.stop();
        if (shadow_)
            SDL_FreeSurface(shadow_);
        shadow_ = nullptr;
        // A display that has gone away is not spoken to again, and a window
        // that another client destroyed is not destroyed again: SDL would
        // wait for ever on the display for the window to be hidden first.
        if (!window::connectionLost() && !window::displayLost()) {
            SDL_StopTextInput();
            window::closeWhileDisplayAnswers(window_);
        }
        window_ = nullptr;
        window::tellCutoff(nullptr);
        cutoff_.reset();
        window::giveXHandlersBack();
        window::giveEndingSignalsBack();
        wakePipe().close();
        window::forgetEndingSignal();
        window::forgetDisplayLoss();
        windowOpen = false;
        std::cerr << farewell_ << std::flush;
    }

    std::string poll()
    {
        takeInput();
        endIfAsked();
        if (const std::int64_t now = clock_.nowMicros(); presentDue(now) && now - lastFrameMicros_ >= pollFrameMicros)
            present();
        return queue_.take();
    }

    bool waitForKey(std::int64_t deadlineMicros)
    {
        for (;;) {
            present();
            takeInput();
            endIfAsked();
            if (!queue_.empty())
                return true;
            const std::int64_t now = clock_.nowMicros();
            if (deadlineMicros >= 0 && now >= deadlineMicros)
                return false;
            std::int64_t wait = deadlineMicros < 0 ? -1 : deadlineMicros - now;
            const auto sooner = [&wait](std::int64_t span) { wait = wait < 0 ? span : std::min(wait, span); };
            if (renderer_.hasBlinking())
                sooner((now / blinkHalfMicros + 1) * blinkHalfMicros - now);
            if (const std::int64_t settle = beeper_.settle(now); settle >= 0)
                sooner(std::max<std::int64_t>(0, settle - now));
            if (!watch_) {
                const int ms = static_cast<int>(wait < 0 ? unwatchedWaitMillis
                                                         : std::min<std::int64_t>(unwatchedWaitMillis, wait / 1000 + 1));
                SDL_WaitEventTimeout(nullptr, ms);
                continue;
            }
            // The watch, a signal and nothing else wake this.
            wakePipe().sleep(wait);
        }
    }

    // Before every sleep: what changed is shown, and a signal or the window
    // gone ends the program at once (a wait on the drive reads no keys).
    void beforeSleep()
    {
        present();
        endIfGone();
    }

    void beep()
    {
        present();
        if (sound_)
            beeper_.beep(clock_.nowMicros());
        if (beepReport_)
            beepReport_();
    }

private:
    static bool blinkShownAt(std::int64_t now) { return (now / blinkHalfMicros) % 2 == 0; }

    // Whether present() has something to do.
    bool presentDue(std::int64_t now) const
    {
        return screen_.revision() != drawnRevision_ || !target_.pixels || exposed_
            || (renderer_.hasBlinking() && blinkShownAt(now) != drawnBlink_);
    }

    // Reads what the display sent, when it sent something (or could have:
    // drawing reads the display's replies, and any events with them).
    void takeInput()
    {
        queue_.takeHandedIn();
        const bool arrived = watch_ ? watch_->take() : true;
        if (!arrived && !readAfterDrawing_)
            return;
        readAfterDrawing_ = false;
        SDL_PumpEvents();
        std::array<SDL_Event, 16> events{};
        for (;;) {
            const int n = SDL_PeepEvents(events.data(), static_cast<int>(events.size()), SDL_GETEVENT, SDL_FIRSTEVENT,
                                         SDL_LASTEVENT);
            if (n <= 0)
                break;
            for (int i = 0; i < n; ++i)
                handle(events[static_cast<std::size_t>(i)]);
        }
        typed_.clear();
        mapper_.settle(typed_);
        enqueueTyped();
        if (watch_)
            watch_->rearm();
    }

    void handle(const SDL_Event& e)
    {
        typed_.clear();
        switch (e.type) {
        case SDL_KEYDOWN:
            if (mapper_.keyDown(e.key.keysym, typed_))
                endAsked_ = true;
            break;
        case SDL_KEYUP:
            mapper_.keyUp(e.key.keysym, typed_);
            break;
        case SDL_TEXTINPUT:
            mapper_.text(e.text.text, typed_);
            break;
        case SDL_QUIT:
            mapper_.settle(typed_);
            endAsked_ = true;
            break;
        case SDL_SYSWMEVENT:
            if (e.syswm.msg && e.syswm.msg->subsystem == SDL_SYSWM_X11) {
                const XEvent& x = e.syswm.msg->msg.x11.event;
                if (x.type == DestroyNotify && x.xdestroywindow.window == x11Window_)
                    window::markDisplayLost();  // by another client: the window is gone
            }
            break;
        case SDL_WINDOWEVENT:
            mapper_.settle(typed_);
            switch (e.window.event) {
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // A new size: a new surface, all drawn again.
                target_.pixels = nullptr;
                renderer_.invalidate();
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                exposed_ = true;
                break;
            case SDL_WINDOWEVENT_CLOSE:
                endAsked_ = true;
                break;
            default:
                break;
            }
            break;
        default:
            break;
        }
        enqueueTyped();
    }

    void enqueueTyped()
    {
        for (const std::string& k : typed_)
            queue_.add(keys_.translate(k));
    }

    // SIGINT, SIGTERM or SIGHUP: the program ends as "Q" ends it (a display
    // cut off for a signal is no failure). The window gone: it stops.
    void endIfGone()
    {
        if (window::endSignalled())
            throw ProgramEnd{};
        if (window::displayLost())
            throw OutputFailed{"the display has closed the window"};
    }
    // The same, and the window closed or Ctrl-C typed, which are read as keys are.
    void endIfAsked()
    {
        endIfGone();
        if (endAsked_)
            throw ProgramEnd{};
    }

    // The window's surface as the renderer's target; false when there is none.
    bool acquireSurface()
    {
        surface_ = SDL_GetWindowSurface(window_);
        if (!surface_ || surface_->w <= 0 || surface_->h <= 0)
            return false;
        if (shadow_)
            SDL_FreeSurface(shadow_);
        shadow_ = nullptr;
        SDL_Surface* drawOn = surface_;
        if (surface_->format->BytesPerPixel != 4) {
            // A display of fewer bits: drawn in 32 bits aside, then converted as it goes.
            shadow_ = SDL_CreateRGBSurfaceWithFormat(0, surface_->w, surface_->h, 32, SDL_PIXELFORMAT_RGB888);
            if (!shadow_)
                return false;
            drawOn = shadow_;
        }
        target_.pixels = static_cast<std::uint32_t*>(drawOn->pixels);
        target_.width = drawOn->w;
        target_.height = drawOn->h;
        target_.pitch = drawOn->pitch / 4;
        for (int c = 0; c < 64; ++c) {
            const std::uint32_t rgb = window::displayRgb(c);
            target_.colours[static_cast<std::size_t>(c)] = SDL_MapRGB(
                drawOn->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb));
        }
        renderer_.invalidate();
        return true;
    }

    // Sends the areas drawn to the display; it has them when this returns.
    void show(const std::vector<Area>& areas)
    {
        rects_.clear();
        for (const Area& a : areas)
            rects_.push_back(SDL_Rect{a.x, a.y, a.w, a.h});
        if (shadow_)
            for (SDL_Rect& r : rects_) {
                SDL_Rect to = r;
                SDL_BlitSurface(shadow_, &r, surface_, &to);
            }
        SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
        readAfterDrawing_ = true;
    }

    TextScreen& screen_;
    MachineClock& clock_;
    bool sound_;
    Cp437Font font_;
    PageRenderer renderer_;
    SDL_Window* window_;
    SDL_Surface* surface_ = nullptr;
    SDL_Surface* shadow_ = nullptr;
    Target target_;
    std::vector<Area> areas_;
    std::vector<SDL_Rect> rects_;
    std::optional<FrameRecord> record_;
    std::unique_ptr<DisplayWatch> watch_;
    std::unique_ptr<DisplayCutoff> cutoff_;
    KeyMapper mapper_;
    std::vector<std::string> typed_;
    // A key handed in wakes a wait for a key, and one on the drive's answer.
    KeyQueue queue_{[this] {
        wakePipe().wake();
        clock_.keyArrived();
    }};
    std::string farewell_;
    ConsoleKeys<SdlWindow> keys_{*this};
    ConsoleSpeaker<SdlWindow> speaker_{*this};
    Beeper beeper_;
    std::function<void()> beepReport_;
    std::uint64_t drawnRevision_ = 0;
    std::uint64_t frames_ = 0;
    std::int64_t lastFrameMicros_ = 0;
    bool drawnBlink_ = true;
    bool exposed_ = false;
    bool readAfterDrawing_ = true;
    bool endAsked_ = false;
    Display* x11Display_ = nullptr;  // on X11: the connection SDL opened, and the window on it
    ::Window x11Window_ = 0;
};

// The largest whole scale of the page that fits the desktop's work area
// (the screen less its panels): twice the page on a screen of 1280x1024.
int startingScale()
{
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
        return 1;
    return window::layoutFor(usable.w, usable.h).scale;
}

}  // namespace

std::unique_ptr<Window> Window::open(TextScreen& screen, MachineClock& clock, const WindowOptions& options,
                                     std::string& error)
{
    if (windowOpen) {
        error = "the window is already open";
        return nullptr;
    }
    std::vector<window::DisplayFound> displays = options.displays;
    if (displays.empty())
        displays = window::answeringDisplays(error);
    if (displays.empty())
        return nullptr;
    auto font = window::loadCp437Font(error);
    if (!font)
        return nullptr;

    // The program's own handlers for the ending signals; the desktop's
    // screensaver as it would be; pixels drawn by the program, exactly.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_APP_NAME, "zemotra");
    // The desktop's displays that answer only, never SDL's offscreen or console drivers.
    std::string drivers;
    for (const window::DisplayFound& d : displays)
        drivers += (drivers.empty() ? "" : ",") + d.driver;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    const std::string shownName = quotedName(displays.front().name);
    window::takeXHandlers();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = "cannot open a window on the display " + shownName + ": " + SDL_GetError();
        SDL_Quit();
        window::giveXHandlersBack();
        return nullptr;
    }
    const int scale = startingScale();
    SDL_Window* w = SDL_CreateWindow(windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     window::pageWidth * scale, window::pageHeight * scale, SDL_WINDOW_RESIZABLE);
    if (!w) {
        error = "cannot open a window on the display " + shownName + ": " + SDL_GetError();
        SDL_Quit();
        window::giveXHandlersBack();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(w, window::pageWidth, window::pageHeight);
    for (const Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL})
        SDL_EventState(type, SDL_IGNORE);

    if (!wakePipe().open()) {
        error = std::string{"cannot make a pipe: "} + std::strerror(errno);
        SDL_DestroyWindow(w);
        SDL_Quit();
        window::giveXHandlersBack();
        return nullptr;
    }
    window::forgetEndingSignal();
    windowOpen = true;
    window::takeEndingSignals();
    try {
        return std::make_unique<SdlWindow>(screen, clock, options, std::move(*font), w);
    } catch (const std::system_error& e) {
        error = std::string{"cannot watch the display: "} + e.what();
        SDL_DestroyWindow(w);
        SDL_Quit();
        window::giveXHandlersBack();
        window::giveEndingSignalsBack();
        wakePipe().close();
        windowOpen = false;
        return nullptr;
    }
}

}  // namespace zemo

#if defined(__SANITIZE_ADDRESS__)
#define ZEMO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEMO_LEAK_CHECKED 1
#endif
#endif
#ifdef ZEMO_LEAK_CHECKED
// What the desktop's own libraries keep for the life of the process (SDL opens
// the session bus, and the bus library keeps what it read) is no leak of the
// program's. Weak: the tests' own list (fuzz/targets.cpp) says the same and more.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// And no report of the suppressions at the end, which would add lines to the program's own.
extern "C" __attribute__((weak)) const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
