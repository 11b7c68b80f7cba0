#pragma once

// The PC speaker's beep heard through the desktop's sound: a square tone of
// 800 Hz for a quarter of a second, queued on an SDL audio device that is
// opened for it and closed again once it has sounded, so that no audio thread
// runs between beeps.

#include <cstdint>
#include <vector>

namespace zemo::window {

inline constexpr int beepRate = 48000;  // samples a second
inline constexpr int beepHz = 800;
inline constexpr int beepMillis = 250;
// Silence after each beep, so that two beeps in a row are heard as two.
inline constexpr int beepGapMillis = 60;
inline constexpr std::int16_t beepLevel = 6000;  // of 32767: a quarter of full scale and less

// One beep and its gap as signed 16-bit mono samples: high for the first half
// of each period, low for the second.
std::vector<std::int16_t> beepSamples(int rate = beepRate, int hz = beepHz, int millis = beepMillis,
                                      int gapMillis = beepGapMillis, std::int16_t level = beepLevel);

class Beeper {
public:
    Beeper() = default;
    ~Beeper();
    Beeper(const Beeper&) = delete;
    Beeper& operator=(const Beeper&) = delete;

    // Sounds a beep after any still sounding. Silent where no sound device can be opened.
    void beep(std::int64_t nowMicros);
    // Closes the device once what was queued has sounded. Returns the moment
    // to call again (monotonic microseconds), or -1 while nothing is open.
    std::int64_t settle(std::int64_t nowMicros);
    bool open() const { return device_ != 0; }
    // Closes the device at once, cutting off what still sounds.
    void stop();

private:

    std::uint32_t device_ = 0;
    std::int64_t soundedBy_ = 0;  // when the last tone queued has played out
    bool failed_ = false;         // the device could not be had: no more tries
};

}  // namespace zemo::window
