#include <alsa/asoundlib.h>

#include <cerrno>

#include "platform/sound/sinks.h"

namespace zemo {

struct AlsaSink::Pcm {
    snd_pcm_t* pcm = nullptr;
    ~Pcm()
    {
        if (pcm) {
            snd_pcm_drop(pcm);
            snd_pcm_close(pcm);
        }
    }
};

namespace {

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

AlsaSink::AlsaSink(const std::string& device) : device_(device) { open(); }

AlsaSink::~AlsaSink() = default;

void AlsaSink::open()
{
    snd_lib_error_set_handler(quiet);
    auto p = std::make_unique<Pcm>();
    // Opened without waiting: a device held by another program is unavailable, not awaited.
    check(snd_pcm_open(&p->pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), device_.c_str());
    snd_pcm_t* pcm = p->pcm;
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
    bufferPairs_ = static_cast<std::int64_t>(buffer);
    pcm_ = std::move(p);
}

void AlsaSink::lose()
{
    pcm_.reset();
    pending_.clear();
}

bool AlsaSink::ready() { return pcm_ != nullptr; }

bool AlsaSink::reopen()
{
    pcm_.reset();
    try {
        open();
        return true;
    } catch (const SoundUnavailable&) {
        return false;
    }
}

void AlsaSink::write(std::span<const std::int16_t> samples)
{
    if (!pcm_)
        return;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    pass();
}

void AlsaSink::pass()
{
    // A device may take less at a time than its buffer holds: what it does
    // not take yet waits here, and counts as held.
    std::size_t done = 0;
    while (pcm_ && done < pending_.size()) {
        const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_->pcm);
        const auto left = static_cast<snd_pcm_sframes_t>((pending_.size() - done) / 2);
        const snd_pcm_sframes_t n =
            room == -EPIPE || room == -ESTRPIPE ? room
                                                : snd_pcm_writei(pcm_->pcm, pending_.data() + done,
                                                                 static_cast<snd_pcm_uframes_t>(room < 0 ? left : std::min(room, left)));
        if (n == -EAGAIN || n == 0)
            break;
        if (n == -EPIPE || n == -ESTRPIPE) {
            // It ran dry (or was suspended): it starts again with what comes.
            if (snd_pcm_prepare(pcm_->pcm) < 0)
                lose();
            continue;
        }
        if (n < 0) {
            if (n == -ENODEV || n == -EBADFD || snd_pcm_state(pcm_->pcm) == SND_PCM_STATE_DISCONNECTED)
                lose();
            break;
        }
        done += static_cast<std::size_t>(2 * n);
    }
    if (!pcm_)
        pending_.clear();
    else
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
}

std::optional<std::int64_t> AlsaSink::delayPairs()
{
    pass();
    if (!pcm_)
        return std::nullopt;
    const auto waiting = static_cast<std::int64_t>(pending_.size() / 2);
    snd_pcm_sframes_t frames = 0;
    const int result = snd_pcm_delay(pcm_->pcm, &frames);
    const snd_pcm_state_t state = snd_pcm_state(pcm_->pcm);
    if (state == SND_PCM_STATE_DISCONNECTED || result == -ENODEV || result == -EBADFD) {
        lose();
        return std::nullopt;
    }
    if (result == -EPIPE || result == -ESTRPIPE || state == SND_PCM_STATE_XRUN) {
        // Everything handed over has been heard.
        if (snd_pcm_prepare(pcm_->pcm) < 0)
            lose();
        return pcm_ ? std::optional<std::int64_t>(waiting) : std::nullopt;
    }
    if (result < 0)
        return std::nullopt;  // it cannot tell just now (some devices before their first frame)
    return static_cast<std::int64_t>(frames) + waiting;
}

void AlsaSink::stop()
{
    pending_.clear();
    if (!pcm_)
        return;
    snd_pcm_drop(pcm_->pcm);
    if (snd_pcm_prepare(pcm_->pcm) < 0)
        lose();
}

}  // namespace zemo
