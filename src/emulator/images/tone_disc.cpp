#include <cmath>
#include <numbers>

#include "emulator/images/images.h"
#include "platform/sound.h"

namespace zemo {

namespace {

constexpr double toneLevel = 2000.0;  // about -24 dB: heard, never loud

class ToneMedia final : public Media {
public:
    using Media::Media;
    bool readAudio(std::int32_t f, std::span<std::int16_t, samplesPerSector> samples) const override
    {
        const DiscTrack& t = layout().trackAt(f);
        if (f < t.start || f >= layout().leadOut || !t.audio())
            return Media::readAudio(f, samples);
        const std::int64_t first = static_cast<std::int64_t>(f - t.start) * (samplesPerSector / 2);
        for (std::size_t i = 0; i < samplesPerSector / 2; ++i)
            toneOf(t.number, first + static_cast<std::int64_t>(i), samples[2 * i], samples[2 * i + 1]);
        return true;
    }
};

}  // namespace

void toneOf(int track, std::int64_t pair, std::int16_t& left, std::int16_t& right)
{
    // A semitone a track up from A3, the right side a fifth above the left, both
    // in whole hertz: each second holds whole cycles, so the phase can restart
    // every second without a click and an hour in sounds as clean as the start.
    const double hz = std::round(220.0 * std::pow(2.0, (track - 1) / 12.0));
    const double hzRight = std::round(hz * 1.5);
    const double t = static_cast<double>(pair % cdSampleRate) / static_cast<double>(cdSampleRate);
    left = static_cast<std::int16_t>(std::lround(toneLevel * std::sin(2 * std::numbers::pi * hz * t)));
    right = static_cast<std::int16_t>(std::lround(toneLevel * std::sin(2 * std::numbers::pi * hzRight * t)));
}

std::shared_ptr<const Media> toneDisc(DiscLayout layout) { return std::make_shared<const ToneMedia>(std::move(layout)); }

}  // namespace zemo
