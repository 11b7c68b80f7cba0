#include <alsa/asoundlib.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "platform/sound/sinks.h"

namespace zemo {

namespace {

using Clock = std::chrono::steady_clock;

// A device that takes longer than this over a call, or sounds nothing of what
// it holds for as long, has stalled (a plugin waiting on a sound server that
// stopped): it is given up.
constexpr auto answerLimit = std::chrono::seconds(1);
// At the end, what a device that still answers is given to let go of what it holds.
constexpr auto endLimit = std::chrono::milliseconds(500);

// The library's own complaints would land on the terminal: the one line the
// program prints says what went wrong.
void quiet(const char*, int, const char*, int, const char*, ...) {}

// The device's answers to our setting up, as one sentence.
void check(int result, const char* what)
{
    if (result < 0)
        throw SoundUnavailable(std::string(what) + ": " + snd_strerror(result));
}

}  // namespace

// The device, kept by a thread of its own that makes every call on it; the
// feeder asks for a call and waits for its answer, a second at most. A device
// that does not answer in time is given up, and its thread left to finish the
// call whenever it can: nothing waits on it again, the program's end least of
// all. The thread holds this too, so that it outlives the sink.
struct AlsaSink::Pcm {
    struct Answer {
        std::string why;                    // of an open that failed
        std::int64_t bufferPairs = 0;       // of one that did not
        std::optional<std::int64_t> delay;  // pairs still to be heard
        bool gone = false;                  // the device went away, or stalled
    };

    // The thread's alone.
    std::string device;
    snd_pcm_t* pcm = nullptr;
    std::vector<std::int16_t> pending;  // handed over, not yet taken by the device
    std::int64_t taken = 0;             // pairs it took since it was last at rest...
    std::int64_t heard = 0;             // ...of which it had sounded this many...
    Clock::time_point heardAt{};        // ...when this last grew, or it was at rest

    // Under the lock.
    std::mutex lock;
    std::condition_variable toThread, toFeeder;
    std::optional<AlsaSink::Call> asked;
    std::vector<std::int16_t> handed;  // with a write asked for
    std::uint64_t calls = 0;           // asked for so far...
    std::uint64_t answered = 0;        // ...and answered
    Answer answer;                     // the last one
    bool busy = false;                 // on a call or a close
    bool closeWanted = false;
    bool ending = false;
    bool ended = false;

    static void serve(const std::shared_ptr<Pcm>& self);
    Answer perform(Call call);
    void open(Answer& a);
    void close();
    void atRest();
    void pass(Answer& a);
    void measure(Answer& a);
    void stop(Answer& a);
};

void AlsaSink::Pcm::serve(const std::shared_ptr<Pcm>& self)
{
    Pcm& p = *self;
    std::unique_lock<std::mutex> held(p.lock);
    for (;;) {
        p.toThread.wait(held, [&p] { return p.asked || p.closeWanted || p.ending; });
        p.busy = true;
        if (p.asked) {
            const Call call = *p.asked;
            p.asked.reset();
            if (call == Call::write) {
                p.pending.insert(p.pending.end(), p.handed.begin(), p.handed.end());
                p.handed.clear();
            }
            held.unlock();
            Answer a = p.perform(call);
            held.lock();
            p.answer = std::move(a);
            p.answered = p.calls;
            if (p.answer.gone)
                p.closeWanted = true;
            p.toFeeder.notify_all();
        } else if (p.closeWanted) {
            p.closeWanted = false;
            held.unlock();
            p.close();
            held.lock();
        } else {
            break;
        }
        p.busy = false;
        p.toFeeder.notify_all();
    }
    held.unlock();
    p.close();
    held.lock();
    p.ended = true;
    p.toFeeder.notify_all();
}

AlsaSink::Pcm::Answer AlsaSink::Pcm::perform(Call call)
{
    Answer a;
    if (!pcm && call != Call::open) {
        a.gone = true;
        return a;
    }
    switch (call) {
    case Call::open:
        open(a);
        break;
    case Call::write:
        pass(a);
        break;
    case Call::delay:
        measure(a);
        break;
    case Call::stop:
        stop(a);
        break;
    }
    return a;
}

void AlsaSink::Pcm::close()
{
    pending.clear();
    if (pcm) {
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
}

void AlsaSink::Pcm::atRest()
{
    taken = 0;
    heard = 0;
    heardAt = Clock::now();
}

void AlsaSink::Pcm::open(Answer& a)
{
    close();
    snd_lib_error_set_handler(quiet);
    try {
        // Opened without waiting: a device held by another program is unavailable, not awaited.
        check(snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), device.c_str());
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        check(snd_pcm_hw_params_any(pcm, hw), "no playback settings");
        check(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "no interleaved samples");
        check(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16), "no 16-bit samples");
        check(snd_pcm_hw_params_set_channels(pcm, hw, 2), "no stereo");
        check(snd_pcm_hw_params_set_rate_resample(pcm, hw, 1), "no resampling");
        check(snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(cdSampleRate), 0), "no 44.1 kHz");
        unsigned int bufferMicros = soundBufferMillis * 1000;
        check(snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferMicros, nullptr), "no buffer");
        unsigned int periodMicros = bufferMicros / 4;
        check(snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodMicros, nullptr), "no period");
        check(snd_pcm_hw_params(pcm, hw), "the settings are refused");
        snd_pcm_uframes_t buffer = 0;
        check(snd_pcm_hw_params_get_buffer_size(hw, &buffer), "no buffer");
        snd_pcm_uframes_t period = 0;
        int dir = 0;
        check(snd_pcm_hw_params_get_period_size(hw, &period, &dir), "no period");

        // It starts with the first frame written and wakes nobody: the feeder
        // times its own refills from the delay.
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        check(snd_pcm_sw_params_current(pcm, sw), "no software settings");
        check(snd_pcm_sw_params_set_start_threshold(pcm, sw, 1), "no start threshold");
        check(snd_pcm_sw_params_set_avail_min(pcm, sw, period), "no wake-up threshold");
        check(snd_pcm_sw_params(pcm, sw), "the software settings are refused");
        check(snd_pcm_prepare(pcm), "cannot prepare");
        a.bufferPairs = static_cast<std::int64_t>(buffer);
        atRest();
    } catch (const SoundUnavailable& e) {
        a.why = e.what();
        if (pcm) {
            snd_pcm_close(pcm);
            pcm = nullptr;
        }
    }
}

void AlsaSink::Pcm::pass(Answer& a)
{
    // A device may take less at a time than its buffer holds: what it does
    // not take yet waits here, and counts as held.
    std::size_t done = 0;
    while (done < pending.size()) {
        const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
        const auto left = static_cast<snd_pcm_sframes_t>((pending.size() - done) / 2);
        const snd_pcm_sframes_t n =
            room == -EPIPE || room == -ESTRPIPE ? room
                                                : snd_pcm_writei(pcm, pending.data() + done,
                                                                 static_cast<snd_pcm_uframes_t>(room < 0 ? left : std::min(room, left)));
        if (n == -EAGAIN || n == 0)
            break;
        if (n == -EPIPE || n == -ESTRPIPE) {
            // It ran dry (or was suspended): all it took has been heard, and
            // it starts again with what comes.
            heard = taken;
            heardAt = Clock::now();
            if (snd_pcm_prepare(pcm) < 0) {
                a.gone = true;
                return;
            }
            continue;
        }
        if (n < 0) {
            if (n == -ENODEV || n == -EBADFD || snd_pcm_state(pcm) == SND_PCM_STATE_DISCONNECTED)
                a.gone = true;
            break;
        }
        done += static_cast<std::size_t>(2 * n);
        taken += n;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
}

void AlsaSink::Pcm::measure(Answer& a)
{
    pass(a);
    if (a.gone)
        return;
    const auto waiting = static_cast<std::int64_t>(pending.size() / 2);
    snd_pcm_sframes_t frames = 0;
    const int result = snd_pcm_delay(pcm, &frames);
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    const Clock::time_point now = Clock::now();
    if (state == SND_PCM_STATE_DISCONNECTED || result == -ENODEV || result == -EBADFD) {
        a.gone = true;
        return;
    }
    if (result == -EPIPE || result == -ESTRPIPE || state == SND_PCM_STATE_XRUN) {
        // Everything handed over has been heard.
        heard = taken;
        heardAt = now;
        if (snd_pcm_prepare(pcm) < 0)
            a.gone = true;
        else
            a.delay = waiting;
        return;
    }
    if (result < 0)
        return;  // it cannot tell just now (some devices before their first frame)
    // A device that holds something sounds some of it, and one that has run
    // empty takes what waits: one that has sounded nothing since it was last
    // read, or says it is empty and takes nothing, cannot tell (the play goes
    // on by the clock meanwhile), and after a second of that it has stalled.
    const std::int64_t sounded = taken - frames;
    const bool atRest = frames <= 0 && waiting == 0;
    if (!atRest && (sounded <= heard || frames <= 0)) {
        if (now - heardAt > answerLimit)
            a.gone = true;
        return;
    }
    heard = std::max(heard, sounded);
    heardAt = now;
    a.delay = static_cast<std::int64_t>(frames) + waiting;
}

void AlsaSink::Pcm::stop(Answer& a)
{
    pending.clear();
    snd_pcm_drop(pcm);
    if (snd_pcm_prepare(pcm) < 0)
        a.gone = true;
    atRest();
}

AlsaSink::AlsaSink(const std::string& device) : pcm_(std::make_shared<Pcm>())
{
    pcm_->device = device;
    // Signals sent to the program stay with the main thread (and a sound
    // server that goes away cannot end it through a write to its socket):
    // the threads the library starts for a plugin are born with them blocked too.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        std::thread([p = pcm_] { Pcm::serve(p); }).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw SoundUnavailable("no thread for the device");
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!reopen()) {
        std::string said;
        {
            const std::lock_guard<std::mutex> held(pcm_->lock);
            said = pcm_->answered == pcm_->calls ? pcm_->answer.why : device + ": it does not answer";
        }
        end();
        throw SoundUnavailable(said);
    }
}

AlsaSink::~AlsaSink() { end(); }

void AlsaSink::end()
{
    Pcm& p = *pcm_;
    std::unique_lock<std::mutex> held(p.lock);
    // A device still on a call given up is not waited for; one that answers
    // is let go of, if it does so in time.
    const bool stuck = p.busy || p.answered != p.calls;
    p.ending = true;
    p.toThread.notify_one();
    if (!stuck)
        p.toFeeder.wait_for(held, endLimit, [&p] { return p.ended; });
}

bool AlsaSink::ask(Call call, std::span<const std::int16_t> samples)
{
    Pcm& p = *pcm_;
    std::unique_lock<std::mutex> held(p.lock);
    if (p.busy || p.answered != p.calls)
        return false;  // still on a call it did not answer in time, or letting go of what it had
    p.asked = call;
    p.handed.assign(samples.begin(), samples.end());
    const std::uint64_t ticket = ++p.calls;
    p.toThread.notify_one();
    if (!p.toFeeder.wait_for(held, answerLimit, [&p, ticket] { return p.answered >= ticket; }))
        return false;
    if (p.answer.gone)
        lost_ = true;
    return !lost_;
}

void AlsaSink::giveUp()
{
    lost_ = true;
    Pcm& p = *pcm_;
    const std::lock_guard<std::mutex> held(p.lock);
    p.closeWanted = true;
    p.toThread.notify_one();
}

bool AlsaSink::ready() { return !lost_; }

bool AlsaSink::reopen()
{
    lost_ = false;
    if (!ask(Call::open)) {
        lost_ = true;
        return false;
    }
    const std::lock_guard<std::mutex> held(pcm_->lock);
    lost_ = !pcm_->answer.why.empty();
    bufferPairs_ = pcm_->answer.bufferPairs;
    return !lost_;
}

void AlsaSink::write(std::span<const std::int16_t> samples)
{
    if (!lost_ && !ask(Call::write, samples))
        giveUp();
}

std::optional<std::int64_t> AlsaSink::delayPairs()
{
    if (lost_ || !ask(Call::delay)) {
        if (!lost_)
            giveUp();
        return std::nullopt;
    }
    const std::lock_guard<std::mutex> held(pcm_->lock);
    return pcm_->answer.delay;
}

void AlsaSink::stop()
{
    if (!lost_ && !ask(Call::stop))
        giveUp();
}

}  // namespace zemo
