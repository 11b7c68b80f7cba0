/*
 * Puts the player on the session bus as an MPRIS media player, served by one thread that owns the
 * bus connection. Calls from the bus become Requests handed to the PlayerWatch, and properties are
 * answered from its current state. The other way, a change in the player writes to an eventfd,
 * which wakes the thread to compare the state with what it last told and to signal the
 * differences. The constructor makes the eventfd, hooks it to the watch and starts the thread; the
 * destructor undoes this in an order that matters. Failures leave the player running and end up as
 * notices.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "platform/quiet_thread.h"

namespace zemo {

namespace {

constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
constexpr const char* rootInterface = "org.mpris.MediaPlayer2";
constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* busName = "org.mpris.MediaPlayer2.zemotra";
// The track id MPRIS reserves for "no track", which a client may also send back in SetPosition.
constexpr const char* noTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr const char* identity = "ZEMOTRA";
// The installed desktop entry, zemotra.desktop, by its name without the ending.
constexpr const char* desktopEntry = "zemotra";
constexpr const char* offTheBus = ": playing on without the desktop's media keys";
// The replies of RequestName that make the name ours.
constexpr std::uint32_t primaryOwner = 1;
constexpr std::uint32_t alreadyOwner = 4;

// Disc 2, track 5 gives /org/zemotra/disc2/track5. The disc's number is part of it, so the same
// track number on another disc is a different id, and announce() sees the change.
std::string trackIdOf(const Announcement& a)
{
    if (!a.inPlay())
        return noTrack;
    return "/org/zemotra/disc" + std::to_string(a.disc) + "/track" + std::to_string(a.track);
}

const char* statusOf(const Announcement& a)
{
    switch (a.playback) {
    case Playback::playing: return "Playing";
    case Playback::paused: return "Paused";
    case Playback::cued:  // the player's own stop: held at the track's start
    case Playback::stopped: break;
    }
    return "Stopped";
}

// There are 75 frames to a second: 1500 frames are 20,000,000 microseconds. The product needs 64
// bits, since 2148 frames, less than 29 seconds, would already overflow 32.
std::int64_t microsOf(std::int32_t frames) { return std::int64_t{frames} * 1'000'000 / 75; }

// The bus's reason, as a phrase.
std::string reasonOf(int r) { return std::strerror(r < 0 ? -r : r); }

}  // namespace

struct Mpris::Impl {
    // Held by reference, so the watch must outlive the Mpris, whose destructor still calls it.
    PlayerWatch& watch;
    // The eventfd that run() sleeps on beside the bus: written by the change callback and by the
    // destructor, -1 when it could not be made.
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    // Notices are added by the bus thread and the constructor and read through notices() from
    // outside.
    mutable std::mutex noticeLock;
    std::vector<std::string> notices;

    // the bus thread's own
    sd_bus* bus = nullptr;
    Announcement told;  // as last told on the bus
    std::uint64_t toldJumps = 0;
    // Allows one fallback name and no more, so refused names cannot go round in circles.
    bool triedInstance = false;

    explicit Impl(PlayerWatch& w) : watch(w) {}

    void notice(const std::string& sentence)
    {
        const std::lock_guard<std::mutex> held(noticeLock);
        notices.push_back(sentence);
    }

    void run();
    bool setUp();
    void announce();
    void requestName(const std::string& name);

    // Static, as sd-bus calls plain functions; userdata brings back the Impl that was given at
    // registration.
    static int onName(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int onMethod(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int getProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int setProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* value, void* userdata, sd_bus_error* error);
};

namespace {

// How sd-bus treats an entry: a property whose changes are signalled, one that keeps its value for
// the connection's life, and a method open to callers without special privileges. The properties
// announce() names are all marked `emits`; one added there needs the mark too.
constexpr std::uint64_t emits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
constexpr std::uint64_t fixed = SD_BUS_VTABLE_PROPERTY_CONST;
constexpr std::uint64_t anyone = SD_BUS_VTABLE_UNPRIVILEGED;

}  // namespace

// Opens the bus, registers both interfaces and asks for the name. On false, bus is null if there
// was no connection, else still open for run() to close.
bool Mpris::Impl::setUp()
{
    // The root interface: a player that quits as Q does and cannot come to the front.
    static const sd_bus_vtable root[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Raise", "", "", onMethod, anyone),
        SD_BUS_METHOD("Quit", "", "", onMethod, anyone),
        SD_BUS_PROPERTY("CanQuit", "b", getProperty, 0, fixed),
        SD_BUS_PROPERTY("CanRaise", "b", getProperty, 0, fixed),
        SD_BUS_PROPERTY("HasTrackList", "b", getProperty, 0, fixed),
        SD_BUS_PROPERTY("Identity", "s", getProperty, 0, fixed),
        SD_BUS_PROPERTY("DesktopEntry", "s", getProperty, 0, fixed),
        SD_BUS_PROPERTY("SupportedUriSchemes", "as", getProperty, 0, fixed),
        SD_BUS_PROPERTY("SupportedMimeTypes", "as", getProperty, 0, fixed),
        SD_BUS_VTABLE_END,
    };
    // Static because sd-bus keeps pointing at the table after registration. The methods, their
    // argument types and the properties listed here are what reaches the callbacks, so an entry
    // added here needs its branch in them.
    static const sd_bus_vtable player[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Next", "", "", onMethod, anyone),
        SD_BUS_METHOD("Previous", "", "", onMethod, anyone),
        SD_BUS_METHOD("Pause", "", "", onMethod, anyone),
        SD_BUS_METHOD("PlayPause", "", "", onMethod, anyone),
        SD_BUS_METHOD("Stop", "", "", onMethod, anyone),
        SD_BUS_METHOD("Play", "", "", onMethod, anyone),
        SD_BUS_METHOD("Seek", "x", "", onMethod, anyone),
        SD_BUS_METHOD("SetPosition", "ox", "", onMethod, anyone),
        SD_BUS_METHOD("OpenUri", "s", "", onMethod, anyone),
        SD_BUS_SIGNAL("Seeked", "x", 0),
        SD_BUS_PROPERTY("PlaybackStatus", "s", getProperty, 0, emits),
        // Shuffle is the player's queued play (shuffle play "/" on, "T" off).
        // No LoopStatus: every play ends in the next (the disc from its start
        // again), so there is no None, and track repeat takes hold only when
        // the play in progress ends, so the track in play cannot be made to repeat.
        SD_BUS_WRITABLE_PROPERTY("Shuffle", "b", getProperty, setProperty, 0, emits),
        SD_BUS_PROPERTY("Rate", "d", getProperty, 0, fixed),
        SD_BUS_PROPERTY("MinimumRate", "d", getProperty, 0, fixed),
        SD_BUS_PROPERTY("MaximumRate", "d", getProperty, 0, fixed),
        SD_BUS_PROPERTY("Volume", "d", getProperty, 0, fixed),
        SD_BUS_PROPERTY("Metadata", "a{sv}", getProperty, 0, emits),
        SD_BUS_PROPERTY("Position", "x", getProperty, 0, 0),  // read when wanted; Seeked tells of jumps
        SD_BUS_PROPERTY("CanGoNext", "b", getProperty, 0, emits),
        SD_BUS_PROPERTY("CanGoPrevious", "b", getProperty, 0, emits),
        SD_BUS_PROPERTY("CanPlay", "b", getProperty, 0, emits),
        SD_BUS_PROPERTY("CanPause", "b", getProperty, 0, emits),
        SD_BUS_PROPERTY("CanSeek", "b", getProperty, 0, emits),
        SD_BUS_PROPERTY("CanControl", "b", getProperty, 0, fixed),
        SD_BUS_VTABLE_END,
    };

    int r = sd_bus_open_user_with_description(&bus, "zemotra");
    if (r < 0) {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // With neither variable set there is nowhere to look for a bus, and naming the unset
        // variable tells the user more than the error code would.
        const bool told = (address && *address) || (runtime && *runtime);
        const std::string reason = told ? reasonOf(r) : "DBUS_SESSION_BUS_ADDRESS is not set";
        notice("no session bus (" + reason + ")" + offTheBus);
        bus = nullptr;
        return false;
    }
    // The entries' offsets are 0, so the callbacks get exactly this pointer as userdata.
    r = sd_bus_add_object_vtable(bus, nullptr, objectPath, rootInterface, root, this);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, nullptr, objectPath, playerInterface, player, this);
    if (r < 0) {
        notice("the session bus took no media player (" + reasonOf(r) + ")" + offTheBus);
        return false;
    }
    // Last, so that whoever sees the name appear finds the interfaces already there. The answer
    // comes later, in onName(), out of sd_bus_process().
    requestName(busName);
    return true;
}

void Mpris::Impl::requestName(const std::string& name)
{
    const int r = sd_bus_request_name_async(bus, nullptr, name.c_str(), 0, onName, this);
    if (r < 0)
        notice("the session bus refused the name " + name + " (" + reasonOf(r) + ")");
}

int Mpris::Impl::onName(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    Impl& i = *static_cast<Impl*>(userdata);
    // The bus refused with an error, which is different from the name being taken: that comes as
    // an ordinary reply with another code.
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* e = sd_bus_message_get_error(m);
        const std::string reason = e && e->message ? e->message : "?";
        i.notice("the session bus refused the player's name (" + reason + ")" + offTheBus);
        return 0;
    }
    std::uint32_t code = 0;
    if (sd_bus_message_read(m, "u", &code) < 0 || code == primaryOwner || code == alreadyOwner)
        return 0;
    // Another player of this name runs: this one takes a name beside it.
    if (!i.triedInstance) {
        // Set before asking, so a second refusal ends the matter. Process 4321 asks for
        // org.mpris.MediaPlayer2.zemotra.instance4321, which keeps the prefix by which clients
        // find players.
        i.triedInstance = true;
        i.requestName(std::string(busName) + ".instance" + std::to_string(getpid()));
    }
    return 0;
}

// Serves the methods of both interfaces, told apart by member name alone. sd-bus has already
// checked the call against the tables, so what reaches the last branch is Raise. A negative return
// makes sd-bus answer the caller with an error.
int Mpris::Impl::onMethod(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    Impl& i = *static_cast<Impl*>(userdata);
    using Kind = Request::Kind;
    const std::string member = sd_bus_message_get_member(m);
    Request request;
    bool asks = true;
    if (member == "Next") {
        request.kind = Kind::next;
    } else if (member == "Previous") {
        request.kind = Kind::previous;
    } else if (member == "Pause") {
        request.kind = Kind::pause;
    } else if (member == "PlayPause") {
        request.kind = Kind::playPause;
    } else if (member == "Stop") {
        request.kind = Kind::stop;
    } else if (member == "Play") {
        request.kind = Kind::play;
    } else if (member == "Seek") {
        // Signed and passed on as it came: a negative offset seeks back.
        std::int64_t offset = 0;
        if (const int r = sd_bus_message_read(m, "x", &offset); r < 0)
            return r;
        request.kind = Kind::seek;
        request.micros = offset;
    } else if (member == "SetPosition") {
        const char* track = nullptr;
        std::int64_t position = 0;
        if (const int r = sd_bus_message_read(m, "ox", &track, &position); r < 0)
            return r;
        // Only for the track in play: an id from before is stale.
        const Announcement a = i.watch.announcement();
        request.kind = Kind::setPosition;
        request.micros = position;
        request.track = a.track;
        // inPlay() is needed besides the comparison: with nothing in play trackIdOf() gives the
        // no-track id, which a client could send and so match. A stale id, say track 2's while
        // track 3 plays, is ignored, yet the call still gets its empty reply.
        asks = a.inPlay() && track && trackIdOf(a) == track;
    } else if (member == "OpenUri") {
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_NOT_SUPPORTED, "the player plays the disc in its drive");
    } else if (member == "Quit") {
        request.kind = Kind::quit;
    } else {
        asks = false;  // Raise: nothing
    }
    if (asks)
        i.watch.ask(request);
    return sd_bus_reply_method_return(m, "");
}

int Mpris::Impl::getProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                             void* userdata, sd_bus_error*)
{
    Impl& i = *static_cast<Impl*>(userdata);
    const std::string name = property;
    // sd_bus_message_append() is variadic and reads an int for "b" and a double for "d", hence 1.0
    // and not 1 below.
    if (name == "CanRaise" || name == "HasTrackList")
        return sd_bus_message_append(reply, "b", 0);
    if (name == "CanQuit" || name == "CanControl")
        return sd_bus_message_append(reply, "b", 1);
    if (name == "Identity")
        return sd_bus_message_append(reply, "s", identity);
    if (name == "DesktopEntry")
        return sd_bus_message_append(reply, "s", desktopEntry);
    // The 0 is the number of strings that follow: an empty list.
    if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes")
        return sd_bus_message_append(reply, "as", 0);
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate" || name == "Volume")
        return sd_bus_message_append(reply, "d", 1.0);
    if (name == "Position") {
        const NowPlaying now = i.watch.now();
        // A cued track still reports its own frame, although its status reads "Stopped"; zero is
        // for a real stop.
        const std::int64_t position = now.playback == Playback::stopped ? 0 : microsOf(now.trackFrame);
        return sd_bus_message_append(reply, "x", position);
    }
    const Announcement a = i.watch.announcement();
    if (name == "PlaybackStatus")
        return sd_bus_message_append(reply, "s", statusOf(a));
    if (name == "Shuffle")
        return sd_bus_message_append(reply, "b", a.shuffle ? 1 : 0);
    if (name == "CanGoNext" || name == "CanGoPrevious" || name == "CanPlay" || name == "CanPause" ||
        name == "CanSeek")
        return sd_bus_message_append(reply, "b", a.inPlay() ? 1 : 0);
    // Metadata
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    // The id is given even with nothing in play; the other entries need a track, and each is left
    // out when its value is not known (an empty name, a negative length). Every step runs only if
    // those before it succeeded, so the first error is what is returned.
    const std::string id = trackIdOf(a);
    if (r >= 0)
        r = sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", id.c_str());
    if (r >= 0 && a.inPlay()) {
        r = sd_bus_message_append(reply, "{sv}", "xesam:trackNumber", "i", a.track);
        if (r >= 0 && !a.title.empty())
            r = sd_bus_message_append(reply, "{sv}", "xesam:title", "s", a.title.c_str());
        if (r >= 0 && !a.performer.empty())
            r = sd_bus_message_append(reply, "{sv}", "xesam:artist", "as", 1, a.performer.c_str());
        if (r >= 0 && !a.album.empty())
            r = sd_bus_message_append(reply, "{sv}", "xesam:album", "s", a.album.c_str());
        if (r >= 0 && a.lengthMicros >= 0)
            r = sd_bus_message_append(reply, "{sv}", "mpris:length", "x", a.lengthMicros);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

// Does not look at the property's name, since the player table has one writable entry; a second
// would need telling apart here. Nothing is signalled from here: Shuffle is announced once the
// player's own state shows it changed.
int Mpris::Impl::setProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                             sd_bus_error*)
{
    // Shuffle, the one that can be set: through the player's keys, where they can do it now.
    Impl& i = *static_cast<Impl*>(userdata);
    // An int, not a bool: sd-bus writes a whole int for "b".
    int on = 0;
    if (const int r = sd_bus_message_read(value, "b", &on); r < 0)
        return r;
    Request request;
    request.kind = Request::Kind::shuffle;
    request.on = on != 0;
    i.watch.ask(request);
    return 0;
}

// Signals what differs between the player's state and `told`, in one PropertiesChanged. Changes
// that came and went between two wakes are not seen, and a change invisible from outside, such as
// cued to stopped, adds no PlaybackStatus.
void Mpris::Impl::announce()
{
    const Announcement a = watch.announcement();
    std::vector<const char*> changed;
    // One side is made a std::string so that the texts are compared, not the pointers.
    if (statusOf(a) != std::string(statusOf(told)))
        changed.push_back("PlaybackStatus");
    if (a.shuffle != told.shuffle)
        changed.push_back("Shuffle");
    if (trackIdOf(a) != trackIdOf(told) || a.title != told.title || a.performer != told.performer ||
        a.album != told.album || a.lengthMicros != told.lengthMicros)
        changed.push_back("Metadata");
    // The five hang on inPlay() alone, as in getProperty(), so they change together.
    if (a.inPlay() != told.inPlay())
        for (const char* can : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"})
            changed.push_back(can);
    told = a;
    if (!changed.empty()) {
        // sd-bus takes a list ended by a null pointer. It asks getProperty() for the values, so
        // only names are passed.
        changed.push_back(nullptr);
        char** names = const_cast<char**>(changed.data());
        sd_bus_emit_properties_changed_strv(bus, objectPath, playerInterface, names);
    }
    // Jumps are counted, not listed: if the count went from 4 to 6 since the last look, one Seeked
    // goes out with the position of now. While stopped the count is still taken over, so no late
    // signal follows.
    if (const std::uint64_t jumps = watch.jumps(); jumps != toldJumps) {
        toldJumps = jumps;
        const NowPlaying now = watch.now();
        if (now.playback != Playback::stopped)
            sd_bus_emit_signal(bus, objectPath, playerInterface, "Seeked", "x", microsOf(now.trackFrame));
    }
}

void Mpris::Impl::run()
{
    if (!setUp()) {
        if (bus)
            sd_bus_close_unref(bus);
        bus = nullptr;
        return;
    }
    // The starting point for announce(): what holds already is not signalled, as clients read it
    // from the properties.
    told = watch.announcement();
    toldJumps = watch.jumps();
    while (!stopping.load()) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            notice("the session bus went away (" + reasonOf(r) + ")" + offTheBus);
            break;
        }
        // Above zero means something was handled and more may be waiting in sd-bus's own queue,
        // which poll() cannot see; so that is emptied before sleeping.
        if (r > 0)
            continue;
        // Asleep until the bus or the player has something.
        const auto busEvents = static_cast<short>(sd_bus_get_events(bus));
        pollfd fds[2] = {{sd_bus_get_fd(bus), busEvents, 0}, {wakeFd, POLLIN, 0}};
        std::uint64_t until = 0;
        int timeout = -1;
        // sd-bus gives an absolute time on the monotonic clock in microseconds, UINT64_MAX for
        // none; poll() wants milliseconds from now. Rounded up, 2500 microseconds become 3 ms;
        // rounded down, the loop would wake early and spin through the rest. The cap of a minute
        // fits an int, and waking early merely computes the wait anew.
        if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
            timespec t{};
            clock_gettime(CLOCK_MONOTONIC, &t);
            const std::uint64_t now = static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 +
                                      static_cast<std::uint64_t>(t.tv_nsec) / 1000;
            const std::uint64_t millis = std::min<std::uint64_t>((until - now + 999) / 1000, 60'000);
            // For a time already past, the unsigned subtraction above has wrapped, so its result
            // is not used.
            timeout = until <= now ? 0 : static_cast<int>(millis);
        }
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            // Reading sets the counter back to 0; otherwise poll() would return at once from then
            // on. Several changes written meanwhile are drained together and lead to one
            // announce().
            eventfd_t drained = 0;
            eventfd_read(wakeFd, &drained);
            if (!stopping.load())
                announce();
        }
    }
    // Closed without a flush: a bus that reads nothing must not hold the way out.
    sd_bus_close_unref(bus);
    bus = nullptr;
}

Mpris::Mpris(PlayerWatch& watch) : impl_(std::make_unique<Impl>(watch))
{
    Impl& i = *impl_;
    // Non-blocking, so neither the player's write nor the bus thread's read can get stuck on it.
    i.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (i.wakeFd < 0) {
        i.notice("no media player on the session bus (" + reasonOf(errno) + ")");
        return;
    }
    // Copied into the callback, which then needs nothing of the Impl and can run on whatever
    // thread reports the change.
    const int fd = i.wakeFd;
    watch.onChange([fd] { eventfd_write(fd, 1); });
    try {
        // If no thread can be started the object stays usable: it is then not joinable, and the
        // destructor still unhooks the callback and closes the eventfd.
        i.thread = quietThread([&i] { i.run(); });
    } catch (const std::system_error& e) {
        i.notice(std::string("no media player on the session bus (") + e.what() + ")");
    }
}

Mpris::~Mpris()
{
    Impl& i = *impl_;
    if (i.thread.joinable()) {
        // Set before the write, so the woken loop finds it. The join comes before the close
        // because run() polls the eventfd until it ends.
        i.stopping.store(true);
        eventfd_write(i.wakeFd, 1);
        i.thread.join();
    }
    // Unhooked before the close: a later change would otherwise write to a descriptor number that
    // may by then belong to another file.
    i.watch.onChange({});
    if (i.wakeFd >= 0)
        close(i.wakeFd);
}

std::vector<std::string> Mpris::notices() const
{
    const std::lock_guard<std::mutex> held(impl_->noticeLock);
    // Returns a copy made under the lock, as the bus thread may still be adding to the list.
    return impl_->notices;
}

}  // namespace zemo
