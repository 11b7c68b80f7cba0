#include "emulator/play_clock.h"

#include <algorithm>

#include "emulator/media.h"

namespace zemo {

void PlayClock::start(std::int64_t since)
{
    *this = PlayClock{};
    since_ = since;
}

std::int64_t PlayClock::playedAt(std::int64_t t) const
{
    if (t >= agreed_)
        return t - since_;
    if (t < anchor_)
        return anchorPlayed_ - (anchor_ - t);
    return catchingUp_ ? anchorPlayed_ + 2 * (t - anchor_) : anchorPlayed_;
}

std::int64_t PlayClock::momentOf(std::int64_t played) const
{
    if (agreed_ == never)
        return since_ + played;
    if (played <= anchorPlayed_)
        return anchor_ - (anchorPlayed_ - played);
    // The first moment of the catching up that reaches it, or the agreed pace's.
    if (catchingUp_) {
        const std::int64_t catching = anchor_ + (played - anchorPlayed_ + 1) / 2;
        if (catching < agreed_)
            return catching;
    }
    return std::max(agreed_, since_ + played);
}

std::int64_t PlayClock::framesAt(std::int64_t t) const
{
    const std::int64_t played = playedAt(t);
    return played < 0 ? 0 : played * framesPerSecond / 1'000'000;
}

std::int64_t PlayClock::momentOfFrames(std::int64_t frames) const
{
    return momentOf((frames * 1'000'000 + framesPerSecond - 1) / framesPerSecond);
}

void PlayClock::correct(std::int64_t since, std::int64_t now)
{
    const std::int64_t played = playedAt(now);
    const std::int64_t ahead = (now - since) - played;  // how far the device is ahead of the clock
    corrected_ = true;
    since_ = since;
    anchor_ = now;
    anchorPlayed_ = played;
    catchingUp_ = ahead > 0;
    // At twice the pace, or holding still, the clock meets the device after
    // as long as they are apart.
    agreed_ = now + (ahead < 0 ? -ahead : ahead);
}

// ------------------------------------------------------------------ heard word

// The parts are stored with release and loaded with acquire, so that a
// reader that sees a part of the next word also sees the count it is being
// written under (no fences: they cost nothing on x86 either way, and the
// thread sanitizer follows this form).
void HeardWord::post(const Word& w)
{
    const std::uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    play_.store(w.play, std::memory_order_release);
    pairs_.store(w.pairs, std::memory_order_release);
    at_.store(w.at, std::memory_order_release);
    sequence_.store(s + 2, std::memory_order_release);
}

bool HeardWord::take(Word& w)
{
    const std::uint32_t before = sequence_.load(std::memory_order_acquire);
    // Nothing new, or a word still being written: taken at the next look.
    if (before == taken_ || (before & 1) != 0)
        return false;
    const Word read{play_.load(std::memory_order_acquire), pairs_.load(std::memory_order_acquire),
                    at_.load(std::memory_order_acquire)};
    if (sequence_.load(std::memory_order_relaxed) != before)
        return false;
    taken_ = before;
    w = read;
    return true;
}

}  // namespace zemo
