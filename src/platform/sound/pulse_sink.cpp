#include <pulse/pulseaudio.h>
#include <pthread.h>

#include <csignal>

#include "platform/sound/sinks.h"

namespace zemo {

namespace {

constexpr std::uint32_t bytesPerPair = 4;
constexpr pa_usec_t connectLimit = 2'000'000;  // a server that does not answer counts as gone
constexpr pa_usec_t answerLimit = 1'000'000;

constexpr std::uint32_t bytesOf(int millis) { return static_cast<std::uint32_t>(cdSampleRate * millis / 1000) * bytesPerPair; }

// What the server is asked to keep: two seconds in the stream, of which it
// hands the sink about a tenth of a second at a time (without latency
// adjustment the sink is asked for tlength less twice minreq), and asks for
// more once the rest has run down by about half. So the feeder refills it
// about once a second, a second at a time, and the server wakes the player's
// side as seldom; a stop (a pause, a skip, a new play) drops what it holds at
// once. Playback starts with the first sector written.
constexpr int bufferMillis = 2000;
constexpr int sinkMillis = 100;
constexpr std::uint32_t askedLength = bytesOf(bufferMillis);
constexpr std::uint32_t askedRequest = bytesOf((bufferMillis - sinkMillis) / 2);
constexpr std::uint32_t startBytes = 588 * bytesPerPair;

// The threads of the sound library start with SIGPIPE blocked: a server that
// goes away must not end the program through a write to its socket.
class PipeSignalBlocked {
public:
    PipeSignalBlocked()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &before_);
    }
    ~PipeSignalBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    PipeSignalBlocked(const PipeSignalBlocked&) = delete;
    PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

private:
    sigset_t before_{};
};

}  // namespace

struct PulseSink::Server {
    std::string device;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool lost = true;
    bool corked = true;
    // The server's last timing reading is of the stream as it plays now (not
    // of one since flushed or corked), and the request for the next one, if
    // it has not been answered yet. No reading is waited for: each is asked
    // for with a write and read at a later turn of the feeder.
    bool timed = false;
    pa_operation* timing = nullptr;
    pa_usec_t timingAskedAt = 0;
    std::int64_t bufferPairs = 0;
    std::function<void()> wake;

    // The loop's lock, for the calls of the feeder's thread.
    class Locked {
    public:
        explicit Locked(pa_threaded_mainloop* l) : loop_(l) { pa_threaded_mainloop_lock(loop_); }
        ~Locked() { pa_threaded_mainloop_unlock(loop_); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    void gone()
    {
        if (lost)
            return;
        lost = true;
        if (wake)
            wake();
    }

    static void contextChanged(pa_context* c, void* self)
    {
        auto* s = static_cast<Server*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            s->gone();
        pa_threaded_mainloop_signal(s->loop, 0);
    }
    static void streamChanged(pa_stream* st, void* self)
    {
        auto* s = static_cast<Server*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(st)))
            s->gone();
        pa_threaded_mainloop_signal(s->loop, 0);
    }
    static void done(pa_stream*, int, void* self) { pa_threaded_mainloop_signal(static_cast<Server*>(self)->loop, 0); }

    struct Alarm {
        Server* server;
        bool rang = false;
    };
    static void ring(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* alarm)
    {
        auto* a = static_cast<Alarm*>(alarm);
        a->rang = true;
        pa_threaded_mainloop_signal(a->server->loop, 0);
    }

    // With the loop's lock held: waits until `ready()` or `limit` has passed.
    template <class Ready>
    bool waitFor(Ready ready, pa_usec_t limit)
    {
        if (ready())
            return true;
        Alarm alarm{this};
        pa_time_event* e = pa_context_rttime_new(context, pa_rtclock_now() + limit, ring, &alarm);
        while (!ready() && !alarm.rang)
            pa_threaded_mainloop_wait(loop);
        if (e)
            pa_threaded_mainloop_get_api(loop)->time_free(e);
        return ready();
    }
    bool finish(pa_operation* op)
    {
        if (!op)
            return false;
        const bool ok = waitFor([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, answerLimit);
        if (!ok) {
            pa_operation_cancel(op);
            gone();  // a server that does not answer is as good as gone
        }
        pa_operation_unref(op);
        return ok;
    }

    // With the loop's lock held: a timing reading asked for, answered on the
    // library's thread.
    void askTiming()
    {
        timing = pa_stream_update_timing_info(stream, nullptr, nullptr);
        timingAskedAt = pa_rtclock_now();
    }
    // With the loop's lock held: the timing asked for is no longer wanted.
    void forgetTiming()
    {
        if (timing) {
            pa_operation_cancel(timing);
            pa_operation_unref(timing);
            timing = nullptr;
        }
        timed = false;
    }

    // With the loop's lock held.
    void disconnect()
    {
        forgetTiming();
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        lost = true;
    }
    std::string connect()
    {
        disconnect();
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "zemotra");
        if (!context)
            return "cannot make a connection";
        pa_context_set_state_callback(context, contextChanged, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return failure();
        const auto settled = [this] {
            const pa_context_state_t st = pa_context_get_state(context);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        };
        if (!waitFor(settled, connectLimit) || pa_context_get_state(context) != PA_CONTEXT_READY)
            return failure();

        const pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(cdSampleRate), 2};
        stream = pa_stream_new(context, "compact disc", &format, nullptr);
        if (!stream)
            return failure();
        pa_stream_set_state_callback(stream, streamChanged, this);
        pa_buffer_attr asked{};
        asked.maxlength = static_cast<std::uint32_t>(-1);
        asked.tlength = askedLength;
        asked.prebuf = startBytes;
        asked.minreq = askedRequest;
        asked.fragsize = static_cast<std::uint32_t>(-1);
        // No latency adjustment: the server keeps the buffer asked for. The
        // timing is read when it is needed, and carried forward on the local
        // clock in between.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_NOT_MONOTONIC);
        if (pa_stream_connect_playback(stream, device.empty() ? nullptr : device.c_str(), &asked, flags, nullptr,
                                       nullptr) < 0)
            return failure();
        const auto playing = [this] {
            const pa_stream_state_t st = pa_stream_get_state(stream);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        };
        if (!waitFor(playing, connectLimit) || pa_stream_get_state(stream) != PA_STREAM_READY)
            return failure();
        // What the server granted, which may be less than asked.
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream);
        const std::uint32_t length = granted ? std::min(granted->tlength, askedLength) : askedLength;
        bufferPairs = static_cast<std::int64_t>(length / bytesPerPair);
        corked = true;
        lost = false;
        return "";
    }
    std::string failure()
    {
        const int error = context ? pa_context_errno(context) : PA_ERR_UNKNOWN;
        disconnect();
        return pa_strerror(error == PA_OK ? PA_ERR_CONNECTIONREFUSED : error);
    }
};

PulseSink::PulseSink(const std::string& device) : server_(std::make_unique<Server>())
{
    Server& s = *server_;
    s.device = device;
    s.loop = pa_threaded_mainloop_new();
    if (!s.loop)
        throw SoundUnavailable("the sound library cannot start");
    std::string why;
    {
        const PipeSignalBlocked blocked;
        if (pa_threaded_mainloop_start(s.loop) < 0)
            why = "the sound library cannot start";
    }
    if (why.empty()) {
        const Server::Locked held(s.loop);
        why = s.connect();
    }
    if (!why.empty()) {
        pa_threaded_mainloop_stop(s.loop);
        pa_threaded_mainloop_free(s.loop);
        s.loop = nullptr;
        throw SoundUnavailable(why);
    }
}

PulseSink::~PulseSink()
{
    Server& s = *server_;
    {
        // The sound ends with the program: what the server holds is not played out.
        const Server::Locked held(s.loop);
        s.wake = nullptr;
        s.disconnect();
    }
    pa_threaded_mainloop_stop(s.loop);
    pa_threaded_mainloop_free(s.loop);
}

bool PulseSink::ready()
{
    const Server::Locked held(server_->loop);
    return !server_->lost;
}

bool PulseSink::reopen()
{
    Server& s = *server_;
    const Server::Locked held(s.loop);
    return s.connect().empty();
}

std::int64_t PulseSink::bufferPairs() const { return server_->bufferPairs; }

void PulseSink::write(std::span<const std::int16_t> samples)
{
    Server& s = *server_;
    const Server::Locked held(s.loop);
    if (s.lost || samples.empty())
        return;
    if (pa_stream_write(s.stream, samples.data(), samples.size_bytes(), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        s.gone();
        return;
    }
    if (s.corked) {
        s.corked = false;
        if (pa_operation* op = pa_stream_cork(s.stream, 0, nullptr, nullptr))
            pa_operation_unref(op);
        // The play's first timing reading leaves with its first sound, and is
        // answered long before the feeder's next turn reads it.
        s.forgetTiming();
        s.askTiming();
    }
}

std::optional<std::int64_t> PulseSink::delayPairs()
{
    Server& s = *server_;
    const Server::Locked held(s.loop);
    if (s.lost)
        return std::nullopt;
    if (s.timing && pa_operation_get_state(s.timing) != PA_OPERATION_RUNNING) {
        pa_operation_unref(s.timing);
        s.timing = nullptr;
        s.timed = true;
    }
    if (s.timing && pa_rtclock_now() - s.timingAskedAt > answerLimit) {
        // A server that does not answer is as good as gone.
        s.forgetTiming();
        s.gone();
        return std::nullopt;
    }
    if (!s.timed) {
        // The play's first reading has not come yet: the feeder asks again soon.
        if (!s.timing)
            s.askTiming();
        return std::nullopt;
    }
    if (!s.timing) {
        // The next one is asked for now and answered while the feeder sleeps;
        // meanwhile the library carries the last one to this moment on the
        // local clock. The request leaves with the refill that follows.
        s.askTiming();
    }
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(s.stream, &usec, &negative) < 0)
        return std::nullopt;
    const auto pairs = static_cast<std::int64_t>(usec) * cdSampleRate / 1'000'000;
    return negative ? -pairs : pairs;
}

void PulseSink::stop()
{
    Server& s = *server_;
    const Server::Locked held(s.loop);
    if (s.lost)
        return;
    s.forgetTiming();
    if (!s.corked) {
        s.corked = true;
        if (pa_operation* op = pa_stream_cork(s.stream, 1, nullptr, nullptr))
            pa_operation_unref(op);
    }
    s.finish(pa_stream_flush(s.stream, Server::done, &s));
}

void PulseSink::onLost(std::function<void()> wake)
{
    const Server::Locked held(server_->loop);
    server_->wake = std::move(wake);
}

}  // namespace zemo
