#pragma once

// What a run hears the drives through: the WAV file of --audio-out, and the
// sound device a shown player plays through, chosen from the table of the
// kinds there are (the sound server, ALSA) as a music player chooses its output.

#include <memory>
#include <string>

#include "app/options.h"
#include "platform/sound.h"

namespace zemo {

// Whether the run plays through a sound device: a shown player does (on a
// terminal, in a window) unless told --no-audio; headless, none is opened.
bool soundDeviceWanted(const Options& options);

// The WAV file of --audio-out, made with its header. Throws MachineError
// naming why it cannot be made.
std::unique_ptr<AudioSink> openAudioFile(const std::string& path);

// The sound device `which` names: "" the sound server's default sink, else
// ALSA's default device; "pulse[:SINK]" or "alsa[:PCM]" that one alone. Null
// when there is none, with the sentence for the user in `notice`.
std::unique_ptr<SoundDevice> openSoundDevice(const std::string& which, std::string& notice);

}  // namespace zemo
