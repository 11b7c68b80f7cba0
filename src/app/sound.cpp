#include "app/sound.h"

#include <array>
#include <string_view>

#include "emulator/media.h"
#include "platform/sound/sinks.h"

namespace zemo {

namespace {

// The kinds of sound device, in the order they are tried when none is named.
struct SoundOutput {
    std::string_view name;  // as `which` names it
    std::string_view said;  // as the notice names it
    // The device (its default where `device` is ""); throws SoundUnavailable.
    std::unique_ptr<SoundDevice> (*open)(const std::string& device);
};
constexpr std::array<SoundOutput, 2> soundOutputs{{
    {"pulse", "PulseAudio",
     [](const std::string& sink) -> std::unique_ptr<SoundDevice> { return std::make_unique<PulseSink>(sink); }},
    {"alsa", "ALSA",
     [](const std::string& pcm) -> std::unique_ptr<SoundDevice> {
         return std::make_unique<AlsaSink>(pcm.empty() ? "default" : pcm);
     }},
}};

}  // namespace

bool soundDeviceWanted(const Options& options) { return !options.headless && !options.noAudio; }

std::unique_ptr<AudioSink> openAudioFile(const std::string& path)
{
    std::string error;
    auto file = WavSink::open(path, error);
    if (!file)
        throw MachineError(error);
    return file;
}

std::unique_ptr<SoundDevice> openSoundDevice(const std::string& which, std::string& notice)
{
    const auto colon = which.find(':');
    const std::string kind = which.substr(0, colon);
    const std::string device = colon == std::string::npos ? "" : which.substr(colon + 1);
    std::string why;
    bool known = false;
    for (const SoundOutput& output : soundOutputs) {
        if (!kind.empty() && kind != output.name)
            continue;
        known = true;
        try {
            return output.open(device);
        } catch (const SoundUnavailable& e) {
            why += std::string(why.empty() ? "" : "; ") + std::string(output.said) + ": " + e.what();
        }
    }
    if (!known)
        why = "no sound system named \"" + kind + "\"";
    // Play goes on without sound, clocked by time.
    notice = "no sound device (" + why + "): playing on without sound";
    return nullptr;
}

}  // namespace zemo
