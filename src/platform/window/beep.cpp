/*
 * Queues square-wave tones on an SDL device opened at the first beep, and tracks in soundedBy_
 * when they will have played out. beep pushes that moment on; settle, given times from the same
 * clock, closes the device once the moment and a margin have passed and the queue is empty. After
 * a failed opening, beep does nothing more.
 */
#include "platform/window/beep.h"

#include <SDL.h>

#include <algorithm>

namespace zemo::window {

namespace {

// What the device and the sound server still hold once SDL's queue is empty.
constexpr std::int64_t drainMicros = 150000;

}  // namespace

std::vector<std::int16_t> beepSamples(int rate, int hz, int millis, int gapMillis, std::int16_t level)
{
    // With the defaults, 12000 samples of tone and 2880 of silence: 310 ms.
    const auto tone = static_cast<std::size_t>(std::int64_t{rate} * millis / 1000);
    const auto gap = static_cast<std::size_t>(std::int64_t{rate} * gapMillis / 1000);
    std::vector<std::int16_t> samples(tone + gap, 0);
    for (std::size_t i = 0; i < tone; ++i) {
        // Position within the period, in samples times hz: the first half is high.
        const std::int64_t phase = (static_cast<std::int64_t>(i) * hz) % rate;
        // At 48000 and 800 Hz a period is 60 samples: i = 30 gives phase 24000, which doubled is
        // no longer below the rate, so the low half starts.
        samples[i] = phase * 2 < rate ? level : static_cast<std::int16_t>(-level);
    }
    return samples;
}

Beeper::~Beeper() { stop(); }

void Beeper::stop()
{
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        // Pairs with the SDL_InitSubSystem in beep; SDL counts these calls.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        device_ = 0;
    }
}

void Beeper::beep(std::int64_t nowMicros)
{
    if (failed_)
        return;
    if (device_ == 0) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            failed_ = true;
            return;
        }
        SDL_AudioSpec want{};
        want.freq = beepRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the device takes.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            failed_ = true;
            return;
        }
        // SDL opens a device paused.
        SDL_PauseAudioDevice(device_, 0);
    }
    static const std::vector<std::int16_t> samples = beepSamples();
    if (SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(samples.size() * sizeof(std::int16_t))) != 0)
        return;
    const std::int64_t length = static_cast<std::int64_t>(samples.size()) * 1000000 / beepRate;
    // Beeps at 0 and 100000 end at 310000 and 620000; after a silence the count starts from now.
    soundedBy_ = std::max(soundedBy_, nowMicros) + length;
}

std::int64_t Beeper::settle(std::int64_t nowMicros)
{
    if (device_ == 0)
        return -1;
    if (nowMicros >= soundedBy_ + drainMicros && SDL_GetQueuedAudioSize(device_) == 0) {
        stop();
        return -1;
    }
    // At least 10 ms ahead, so a queue that drains late is polled without spinning.
    return std::max(nowMicros + 10000, soundedBy_ + drainMicros);
}

}  // namespace zemo::window
