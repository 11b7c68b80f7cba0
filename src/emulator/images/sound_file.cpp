// Sound files, decoded by FFmpeg's libraries: WAVE, FLAC, AIFF, Ogg (Vorbis,
// Opus, FLAC), MP3, APE, WavPack, ALAC and AAC in MP4, TTA, AU and CAF.
//
// One decoder serves every format. libsndfile read the first few as well,
// but not the usual companions of a lossless rip's cue sheet (APE, WavPack,
// ALAC, TTA), and its MPEG decoder writes on the terminal; with two decoders
// the same file would have two sets of rules for its tags, its length and
// its errors. FFmpeg's own log goes nowhere: the machine gives its own line.
//
// Samples come out of the decoder as floats (libswresample), at the file's
// own rate, and become the disc's 16-bit pairs by rounding (16-bit sound
// stays bit-exact) or through libsamplerate at another rate.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>
#include <samplerate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <numeric>

#include "emulator/images/sources.h"
#include "emulator/machine.h"
#include "platform/quoted.h"

namespace zemo {

namespace {

// Sound-file extensions a disc may be made of.
static constexpr std::array<std::string_view, 16> soundExtensions{
    ".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc", ".ogg", ".oga",
    ".opus", ".au",  ".caf",  ".mp3", ".ape",  ".wv",   ".m4a", ".tta"};
static_assert(soundExtensions.size() == 16);

// The containers FFmpeg is let open (its demuxers' names); nothing else is
// tried, so that no playlist, image or network format reads other files.
constexpr const char* soundContainers = "wav,w64,flac,aiff,ogg,mp3,ape,wv,mov,tta,au,caf";

// The longest sound file taken: far past a disc, short of any overflow.
constexpr std::int64_t longestSound = std::int64_t{1} << 40;
// Consecutive packets the decoder may refuse before the file counts as ended.
constexpr int mostBadPackets = 64;
// How far before a place a seek lands, in pairs, so that the decoder settles
// and the place is reached by decoding on.
constexpr std::int64_t seekLead = cdSampleRate;
// A place this far ahead is reached by decoding on rather than by a seek.
constexpr std::int64_t decodeAhead = 4 * cdSampleRate;

void quietLog(void*, int, const char*, std::va_list) {}

// FFmpeg's libraries are loaded when the first sound file is opened, not
// with the program: with what they bring in they are a hundred libraries
// and some twenty megabytes of memory, which a disc of no sound files never
// needs. The calls the decoder makes, each with its library:
#define ZEMO_FFMPEG_CALLS(X) \
    X(util, av_log_set_level) \
    X(util, av_log_set_callback) \
    X(util, av_malloc) \
    X(util, av_free) \
    X(util, av_freep) \
    X(util, av_strdup) \
    X(util, av_rescale_q) \
    X(util, av_dict_get) \
    X(util, av_channel_layout_default) \
    X(util, av_frame_alloc) \
    X(util, av_frame_free) \
    X(util, av_frame_unref) \
    X(codec, avcodec_alloc_context3) \
    X(codec, avcodec_free_context) \
    X(codec, avcodec_parameters_to_context) \
    X(codec, avcodec_open2) \
    X(codec, avcodec_flush_buffers) \
    X(codec, avcodec_send_packet) \
    X(codec, avcodec_receive_frame) \
    X(codec, avcodec_descriptor_get) \
    X(codec, av_packet_alloc) \
    X(codec, av_packet_free) \
    X(codec, av_packet_unref) \
    X(codec, av_packet_get_side_data) \
    X(format, avio_alloc_context) \
    X(format, avio_context_free) \
    X(format, avformat_alloc_context) \
    X(format, avformat_open_input) \
    X(format, avformat_find_stream_info) \
    X(format, avformat_close_input) \
    X(format, av_find_best_stream) \
    X(format, av_read_frame) \
    X(format, av_seek_frame) \
    X(swresample, swr_alloc_set_opts2) \
    X(swresample, swr_init) \
    X(swresample, swr_free) \
    X(swresample, swr_convert)

struct Ffmpeg {
#define ZEMO_FFMPEG_FIELD(library, name) decltype(&::name) name = nullptr;
    ZEMO_FFMPEG_CALLS(ZEMO_FFMPEG_FIELD)
#undef ZEMO_FFMPEG_FIELD
    std::string missing;  // why they could not be loaded, or ""
};

const Ffmpeg& ff()
{
    static const Ffmpeg loaded = [] {
        Ffmpeg f;
        // The versions the program was built against.
        struct Library {
            const char* file;
            void* handle;
        };
        Library util{"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), nullptr};
        Library codec{"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), nullptr};
        Library format{"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), nullptr};
        Library swresample{"libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), nullptr};
        for (Library* l : {&util, &codec, &format, &swresample}) {
            l->handle = ::dlopen(l->file, RTLD_NOW | RTLD_LOCAL);
            if (!l->handle && f.missing.empty())
                f.missing = std::string("FFmpeg's library ") + l->file + " is not installed";
        }
        if (!f.missing.empty())
            return f;
#define ZEMO_FFMPEG_FIND(library, name)                                                        \
    f.name = reinterpret_cast<decltype(f.name)>(::dlsym(library.handle, #name));              \
    if (!f.name && f.missing.empty())                                                          \
        f.missing = std::string("FFmpeg's library ") + library.file + " lacks " #name;
        ZEMO_FFMPEG_CALLS(ZEMO_FFMPEG_FIND)
#undef ZEMO_FFMPEG_FIND
        if (f.missing.empty()) {
            // Its log goes nowhere: the machine gives its own line.
            f.av_log_set_level(AV_LOG_QUIET);
            f.av_log_set_callback(quietLog);
        }
        return f;
    }();
    return loaded;
}


// FFmpeg reads the file through these, over the descriptor opened as every
// image's file is, never by its name.
struct FileReader {
    int fd = -1;
    std::int64_t at = 0;
    std::int64_t size = 0;
};

int readPacket(void* opaque, std::uint8_t* buffer, int size)
{
    auto& r = *static_cast<FileReader*>(opaque);
    while (true) {
        const ssize_t n = ::pread(r.fd, buffer, static_cast<std::size_t>(size), static_cast<off_t>(r.at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        r.at += n;
        return static_cast<int>(n);
    }
}

std::int64_t seekFile(void* opaque, std::int64_t offset, int whence)
{
    auto& r = *static_cast<FileReader*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return r.size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += r.at; break;
    case SEEK_END: offset += r.size; break;
    default: return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    r.at = offset;
    return offset;
}

// A container naming other files or addresses is not followed.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

std::string tagOf(const AVDictionary* a, const AVDictionary* b, const char* key)
{
    for (const AVDictionary* d : {a, b})
        if (const AVDictionaryEntry* e = ff().av_dict_get(d, key, nullptr, 0); e && e->value && *e->value)
            return e->value;
    return "";
}

// A sound file as a stream of float frames at its own rate, each place
// reached exactly: by decoding on, or by a seek a little before it and
// decoding on from the time stamp the decoder gives; where it gives none,
// from the start afresh.
class Decoder {
public:
    Decoder(int fd, std::int64_t size) : reader_{fd, 0, size} {}
    ~Decoder()
    {
        close();
        ::close(reader_.fd);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens the container and the decoder and decodes the first frame;
    // "" or what is wrong, as the rest of a sentence.
    std::string open()
    {
        if (std::string why = openContainer(); !why.empty())
            return why;
        ended_ = false;
        position_ = 0;
        held_.clear();
        given_ = 0;
        if (!decodeMore())
            return "holds no sound that can be decoded";
        origin_ = heldStamp_ == AV_NOPTS_VALUE ? 0 : heldStamp_;
        position_ = 0;
        return "";
    }

    // Its length in frames, found by reading its packets from the start,
    // less what the decoder drops of the first and the last (an encoder's
    // delay and padding, as a gapless MP3 declares them); -1 where packets
    // give no length. The decoder is then opened afresh.
    std::int64_t packetFrames()
    {
        if (!openContainer().empty())
            return -1;
        const AVRational tb = format_->streams[stream_]->time_base;
        std::int64_t stamps = 0, dropped = 0;
        bool known = true;
        while (known && ff().av_read_frame(format_, packet_) >= 0) {
            if (packet_->stream_index == stream_) {
                known = packet_->duration > 0;
                stamps += packet_->duration;
                std::size_t size = 0;
                if (const std::uint8_t* skip = ff().av_packet_get_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, &size);
                    skip && size >= 8)
                    dropped += static_cast<std::int64_t>(skip[0] | skip[1] << 8 | skip[2] << 16 | std::uint32_t{skip[3]} << 24) +
                               static_cast<std::int64_t>(skip[4] | skip[5] << 8 | skip[6] << 16 | std::uint32_t{skip[7]} << 24);
            }
            ff().av_packet_unref(packet_);
            if (stamps > ff().av_rescale_q(longestSound, AVRational{1, rate_}, tb))
                break;
        }
        const std::int64_t frames = known ? ff().av_rescale_q(stamps, tb, AVRational{1, rate_}) - dropped : -1;
        return open().empty() ? frames : -1;
    }

    int channels() const { return channels_; }
    int rate() const { return rate_; }
    const AVDictionary* tags() const { return format_->metadata; }
    const AVDictionary* streamTags() const { return format_->streams[stream_]->metadata; }

    // Its length in frames as the file declares it, or -1 where it declares
    // none, only an estimate from its bit rate, or a length the decoder does
    // not give whole (a lossy encoding's delay and padding are in it).
    std::int64_t declaredFrames() const
    {
        const AVStream* s = format_->streams[stream_];
        if (format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return -1;
        const AVCodecDescriptor* codec = ff().avcodec_descriptor_get(s->codecpar->codec_id);
        if (!codec || (codec->props & AV_CODEC_PROP_LOSSLESS) == 0)
            return -1;
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            return ff().av_rescale_q(s->duration, s->time_base, AVRational{1, rate_});
        if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            return ff().av_rescale_q(format_->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate_});
        return -1;
    }
    // Its length found by decoding it all; the decoder then stands at its end.
    std::int64_t countFrames()
    {
        std::int64_t frames = position_ + static_cast<std::int64_t>(held_.size()) / channels_ - given_;
        held_.clear();
        given_ = 0;
        while (frames <= longestSound && decodeMore()) {
            frames += static_cast<std::int64_t>(held_.size()) / channels_;
            held_.clear();
        }
        position_ = frames;
        return frames;
    }

    std::int64_t at() const { return position_; }

    // Up to `frames` frames from where it stands; fewer only at the end.
    long read(float* out, long frames)
    {
        long made = 0;
        while (made < frames) {
            const auto heldFrames = static_cast<long>(held_.size()) / channels_ - static_cast<long>(given_);
            if (heldFrames <= 0) {
                held_.clear();
                given_ = 0;
                if (!decodeMore())
                    break;
                continue;
            }
            const long take = std::min(heldFrames, frames - made);
            std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(given_) * channels_, take * channels_,
                        out + static_cast<std::ptrdiff_t>(made) * channels_);
            given_ += static_cast<std::size_t>(take);
            made += take;
        }
        position_ += made;
        return made;
    }

    // Stands at frame `frame`; false when the file does not reach it.
    bool seek(std::int64_t frame)
    {
        if (frame >= position_ && frame - position_ <= decodeAhead)
            return skip(frame - position_);
        for (std::int64_t lead = seekLead; frame - lead > 0 && lead <= 16 * seekLead; lead *= 4) {
            const std::int64_t target = frame - lead;
            const AVStream* s = format_->streams[stream_];
            const std::int64_t stamp = origin_ + ff().av_rescale_q(target, AVRational{1, rate_}, s->time_base);
            if (ff().av_seek_frame(format_, stream_, stamp, AVSEEK_FLAG_BACKWARD) < 0)
                break;
            ff().avcodec_flush_buffers(codec_);
            held_.clear();
            given_ = 0;
            ended_ = false;
            if (!decodeMore() || heldStamp_ == AV_NOPTS_VALUE)
                break;
            position_ = ff().av_rescale_q(heldStamp_ - origin_, s->time_base, AVRational{1, rate_});
            if (position_ <= frame && position_ >= 0)
                return skip(frame - position_);
        }
        // From the start afresh, decoding on.
        if (!open().empty())
            return false;
        return skip(frame);
    }

private:
    static constexpr int bufferBytes = 1 << 16;

    // The container and the decoder, opened afresh; "" or what is wrong.
    std::string openContainer()
    {
        close();
        reader_.at = 0;
        auto* buffer = static_cast<unsigned char*>(ff().av_malloc(bufferBytes));
        io_ = buffer ? ff().avio_alloc_context(buffer, bufferBytes, 0, &reader_, readPacket, nullptr, seekFile) : nullptr;
        if (!io_) {
            ff().av_free(buffer);
            return "cannot be read: out of memory";
        }
        format_ = ff().avformat_alloc_context();
        if (!format_)
            return "cannot be read: out of memory";
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        format_->io_open = refuseOpen;
        format_->format_whitelist = ff().av_strdup(soundContainers);
        if (ff().avformat_open_input(&format_, nullptr, nullptr, nullptr) < 0)
            return "is not of a kind this player reads (WAVE, FLAC, AIFF, Ogg, MP3, APE, WavPack, ALAC, TTA, AU or CAF)";
        if (ff().avformat_find_stream_info(format_, nullptr) < 0)
            return "is malformed: its sound cannot be found";
        const AVCodec* codec = nullptr;
        stream_ = ff().av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec)
            return stream_ == AVERROR_DECODER_NOT_FOUND ? "holds sound in an encoding this player does not read"
                                                        : "holds no sound";
        const AVStream* s = format_->streams[stream_];
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            format_->streams[i]->discard = static_cast<int>(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        channels_ = s->codecpar->ch_layout.nb_channels;
        rate_ = s->codecpar->sample_rate;
        if (channels_ < 1 || channels_ > 2)
            return "has " + std::to_string(channels_) + " channels; a disc plays one or two";
        if (rate_ < 8000 || rate_ > 768000)
            return "is sampled at " + std::to_string(rate_) + " Hz, which cannot be played as a disc";
        codec_ = ff().avcodec_alloc_context3(codec);
        packet_ = ff().av_packet_alloc();
        frame_ = ff().av_frame_alloc();
        if (!codec_ || !packet_ || !frame_)
            return "cannot be read: out of memory";
        if (ff().avcodec_parameters_to_context(codec_, s->codecpar) < 0)
            return "holds sound in an encoding this player does not read";
        codec_->pkt_timebase = s->time_base;
        codec_->thread_count = 1;  // the drive's feeder reads it; no threads of its own
        if (ff().avcodec_open2(codec_, codec, nullptr) < 0)
            return "holds sound in an encoding this player does not read";
        return "";
    }


    void close()
    {
        if (swr_)
            ff().swr_free(&swr_);
        if (frame_)
            ff().av_frame_free(&frame_);
        if (packet_)
            ff().av_packet_free(&packet_);
        if (codec_)
            ff().avcodec_free_context(&codec_);
        if (format_)
            ff().avformat_close_input(&format_);
        if (io_) {
            ff().av_freep(&io_->buffer);
            ff().avio_context_free(&io_);
        }
    }

    bool skip(std::int64_t frames)
    {
        std::array<float, 2 * 1024> scratch{};
        while (frames > 0) {
            const long got = read(scratch.data(), static_cast<long>(std::min<std::int64_t>(frames, 1024)));
            if (got <= 0)
                return false;
            frames -= got;
        }
        return true;
    }

    // Decodes the next frame of sound onto what is held; false at the end.
    bool decodeMore()
    {
        int badPackets = 0;
        while (!ended_) {
            const int received = ff().avcodec_receive_frame(codec_, frame_);
            if (received == 0) {
                const bool converted = convert();
                ff().av_frame_unref(frame_);
                if (converted)
                    return true;
                continue;
            }
            if (received == AVERROR_EOF) {
                ended_ = true;
                break;
            }
            if (received != AVERROR(EAGAIN) && ++badPackets > mostBadPackets) {
                ended_ = true;
                break;
            }
            const int r = ff().av_read_frame(format_, packet_);
            if (r < 0) {
                ff().avcodec_send_packet(codec_, nullptr);  // drain what it holds
                continue;
            }
            if (packet_->stream_index == stream_ && ff().avcodec_send_packet(codec_, packet_) < 0 && ++badPackets > mostBadPackets)
                ended_ = true;
            ff().av_packet_unref(packet_);
        }
        return false;
    }

    // The decoded frame as floats, interleaved, held; false when it gave none.
    bool convert()
    {
        if (frame_->nb_samples <= 0 || frame_->ch_layout.nb_channels != channels_)
            return false;
        if (!swr_ || frame_->format != swrFormat_ || frame_->sample_rate != rate_) {
            if (swr_)
                ff().swr_free(&swr_);
            AVChannelLayout layout{};
            ff().av_channel_layout_default(&layout, channels_);
            AVChannelLayout in{};
            ff().av_channel_layout_default(&in, channels_);
            if (ff().swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLT, rate_, &in,
                                    static_cast<AVSampleFormat>(frame_->format), rate_, 0, nullptr) < 0 ||
                ff().swr_init(swr_) < 0) {
                if (swr_)
                    ff().swr_free(&swr_);
                return false;
            }
            swrFormat_ = frame_->format;
        }
        const std::size_t before = held_.size();
        held_.resize(before + static_cast<std::size_t>(frame_->nb_samples) * static_cast<std::size_t>(channels_));
        auto* out = reinterpret_cast<std::uint8_t*>(held_.data() + before);
        const int got = ff().swr_convert(swr_, &out, frame_->nb_samples, const_cast<const std::uint8_t**>(frame_->extended_data),
                                    frame_->nb_samples);
        held_.resize(before + static_cast<std::size_t>(std::max(got, 0)) * static_cast<std::size_t>(channels_));
        if (before == 0)
            heldStamp_ = frame_->best_effort_timestamp;
        return got > 0;
    }

    FileReader reader_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    int swrFormat_ = -1;
    int stream_ = -1;
    int channels_ = 0;
    int rate_ = 0;
    bool ended_ = false;
    std::vector<float> held_;  // decoded frames, interleaved
    std::size_t given_ = 0;    // of them, frames already read
    std::int64_t heldStamp_ = AV_NOPTS_VALUE;  // the time stamp of the first held
    std::int64_t origin_ = 0;   // the stamp of the file's first frame
    std::int64_t position_ = 0; // the frame the next read gives
};

// Mono plays on both sides.
void spread(const short* in, long pairs, int channels, std::span<std::int16_t> out)
{
    for (long i = 0; i < pairs; ++i) {
        const auto k = static_cast<std::size_t>(i);
        out[2 * k] = in[channels == 2 ? 2 * k : k];
        out[2 * k + 1] = in[channels == 2 ? 2 * k + 1 : k];
    }
}

// A file at the disc's rate: its floats rounded to 16 bits.
class SoundFile final : public AudioSource {
public:
    SoundFile(std::unique_ptr<Decoder> d, std::int64_t frames) : d_(std::move(d)), frames_(frames) {}

    std::int64_t bytes() const override { return frames_ * bytesPerPair; }
    bool read(std::int64_t at, std::span<std::int16_t> samples) const override
    {
        std::fill(samples.begin(), samples.end(), std::int16_t{0});
        const std::int64_t pair = at / bytesPerPair;
        const auto pairs = static_cast<long>(std::min<std::size_t>(samples.size() / 2, pairsPerSector));
        // Play reads sector after sector; only a jump needs a seek.
        if (pair != d_->at() && !d_->seek(pair))
            return false;
        std::array<float, samplesPerSector> floats{};
        const long got = d_->read(floats.data(), pairs);
        std::array<short, samplesPerSector> shorts{};
        src_float_to_short_array(floats.data(), shorts.data(), static_cast<int>(got) * d_->channels());
        spread(shorts.data(), got, d_->channels(), samples);
        return got > 0;
    }

private:
    std::unique_ptr<Decoder> d_;
    std::int64_t frames_;
};

// A sound file at another rate, converted to 44.1 kHz by libsamplerate as it
// plays. A jump starts the converter afresh a little before the place, at an
// input sample that falls on an output sample, and lets it settle there.
class ResampledSound final : public AudioSource {
public:
    ResampledSound(std::unique_ptr<Decoder> d, std::int64_t frames) : d_(std::move(d))
    {
        const int rate = d_->rate();
        const std::int64_t g = std::gcd(std::int64_t{rate}, cdSampleRate);
        inStep_ = rate / g;
        outStep_ = cdSampleRate / g;
        pairs_ = (frames * cdSampleRate + rate - 1) / rate;
        int error = 0;
        src_ = src_new(SRC_SINC_MEDIUM_QUALITY, d_->channels(), &error);
    }
    ~ResampledSound() override
    {
        if (src_)
            src_delete(src_);
    }
    ResampledSound(const ResampledSound&) = delete;
    ResampledSound& operator=(const ResampledSound&) = delete;
    bool ready() const { return src_ != nullptr; }

    std::int64_t bytes() const override { return pairs_ * bytesPerPair; }
    bool read(std::int64_t at, std::span<std::int16_t> samples) const override
    {
        std::fill(samples.begin(), samples.end(), std::int16_t{0});
        const std::int64_t pair = at / bytesPerPair;
        const auto pairs = static_cast<long>(std::min<std::size_t>(samples.size() / 2, pairsPerSector));
        if (pair != next_ && !moveTo(pair)) {
            next_ = -1;
            return false;
        }
        std::array<float, samplesPerSector> floats{};
        const long got = convert(floats.data(), pairs);
        std::array<short, samplesPerSector> shorts{};
        src_float_to_short_array(floats.data(), shorts.data(), static_cast<int>(got) * d_->channels());
        spread(shorts.data(), got, d_->channels(), samples);
        next_ = got > 0 ? pair + got : -1;
        return got > 0;
    }

private:
    static constexpr long chunk = 1024;           // input frames read at a time
    static constexpr std::int64_t settle = 4096;  // output pairs a fresh converter runs before it is heard

    bool moveTo(std::int64_t pair) const
    {
        const std::int64_t steps = std::max<std::int64_t>(0, (pair - settle) / outStep_);
        if (!d_->seek(steps * inStep_))
            return false;
        src_reset(src_);
        held_ = 0;
        ended_ = false;
        next_ = steps * outStep_;
        std::array<float, samplesPerSector> scratch{};
        while (next_ < pair) {
            const long got = convert(scratch.data(), static_cast<long>(std::min<std::int64_t>(pair - next_, pairsPerSector)));
            if (got <= 0)
                return false;
            next_ += got;
        }
        return true;
    }

    // Up to `pairs` output frames; fewer only at the end of the file.
    long convert(float* out, long pairs) const
    {
        const int ch = d_->channels();
        long made = 0;
        while (made < pairs) {
            if (held_ == 0 && !ended_) {
                const long got = d_->read(input_.data(), chunk);
                held_ = std::max(got, 0L);
                ended_ = got < chunk;
            }
            SRC_DATA d{};
            d.data_in = input_.data();
            d.input_frames = held_;
            d.data_out = out + static_cast<std::ptrdiff_t>(made) * ch;
            d.output_frames = pairs - made;
            d.end_of_input = ended_ ? 1 : 0;
            d.src_ratio = static_cast<double>(cdSampleRate) / d_->rate();
            if (src_process(src_, &d) != 0)
                break;
            std::copy(input_.begin() + d.input_frames_used * ch, input_.begin() + held_ * ch, input_.begin());
            held_ -= d.input_frames_used;
            made += d.output_frames_gen;
            if (d.output_frames_gen == 0 && d.input_frames_used == 0 && ended_)
                break;  // all of it out
        }
        return made;
    }

    std::unique_ptr<Decoder> d_;
    SRC_STATE* src_ = nullptr;
    std::int64_t inStep_ = 1;
    std::int64_t outStep_ = 1;
    std::int64_t pairs_ = 0;
    mutable std::array<float, chunk * 2> input_{};
    mutable long held_ = 0;          // input frames read and not yet converted
    mutable bool ended_ = false;     // the file has given its last frames
    mutable std::int64_t next_ = 0;  // the output pair the converter stands at
};

std::string lowered(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool isSoundFileName(const std::string& path)
{
    const std::string ext = lowered(std::filesystem::path(path).extension().string());
    return std::find(soundExtensions.begin(), soundExtensions.end(), ext) != soundExtensions.end();
}

std::unique_ptr<AudioSource> openSoundFile(const std::string& path, SoundInfo* info)
{
    if (const std::string& missing = ff().missing; !missing.empty())
        throw MachineError("the audio file " + quotedName(path) + " cannot be decoded: " + missing);
    const int fd = openFileToRead(path, "the audio file");
    struct stat st {};
    ::fstat(fd, &st);
    auto decoder = std::make_unique<Decoder>(fd, static_cast<std::int64_t>(st.st_size));
    const auto refuse = [&](const std::string& why) {
        throw MachineError("the audio file " + quotedName(path) + " " + why);
    };
    if (const std::string why = decoder->open(); !why.empty())
        refuse(why);
    // A length the file does not declare is found by decoding it once.
    std::int64_t frames = decoder->declaredFrames();
    if (frames < 0)
        frames = decoder->packetFrames();
    if (frames < 0) {
        if (const std::string why = decoder->open(); !why.empty())
            refuse(why);
        frames = decoder->countFrames();
        if (!decoder->seek(0))
            refuse("is malformed: its sound cannot be read again from its start");
    }
    if (frames > longestSound)
        refuse("is longer than any disc");
    if (info) {
        const auto tag = [&](const char* key) { return nameText(tagOf(decoder->tags(), decoder->streamTags(), key)); };
        info->title = tag("title");
        info->artist = tag("artist");
        info->album = tag("album");
        info->cueSheet = tagOf(decoder->tags(), decoder->streamTags(), "cuesheet");
        info->rate = decoder->rate();
    }
    if (decoder->rate() == cdSampleRate)
        return std::make_unique<SoundFile>(std::move(decoder), frames);
    auto converted = std::make_unique<ResampledSound>(std::move(decoder), frames);
    if (!converted->ready())
        refuse("cannot be converted to " + std::to_string(cdSampleRate) + " Hz");
    return converted;
}

}  // namespace zemo
