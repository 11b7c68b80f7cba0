#include "emulator/sound_feed.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace zemo {

void SoundFeed::start(std::unique_ptr<AudioSink> file, std::unique_ptr<SoundDevice> device)
{
    if (file) {
        file_ = std::make_unique<FileFeed>(std::move(file), &mediaLock_);
        fileDue_ = 0;
    }
    if (!device)
        return;
    device_ = std::make_unique<DeviceFeed>(std::move(device), clock_, &mediaLock_);
    for (std::size_t i = 0; i < drives_.size(); ++i) {
        told_[i] = markOf(drives_[i]);
        programs_[i] = drives_[i].audioProgram();
    }
    device_->device().onLost([this] {
        const std::lock_guard<std::mutex> held(lock_);
        changed_ = true;
        wake_.notify_one();
    });
    feeder_ = std::thread([this] { feedLoop(); });
}

SoundFeed::~SoundFeed() { stop(); }

void SoundFeed::stop()
{
    if (!feeder_.joinable())
        return;
    {
        const std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    feeder_.join();
    device_.reset();
}

void SoundFeed::finish(std::int64_t now)
{
    stop();
    if (!file_)
        return;
    // The silence up to the end of the run; what was played is in the file
    // already, and a write that fails now has nobody to tell.
    try {
        file_->finish(drives_, now);
    } catch (const OutputFailed&) {
    }
    file_.reset();
    fileDue_ = never;
}

void SoundFeed::pumpFile(std::int64_t now) { fileDue_ = file_->pump(drives_, now); }

void SoundFeed::publish(int n)
{
    const auto i = static_cast<std::size_t>(n);
    const Mark mark = markOf(drives_[i]);
    // Another play, a pause, a seek: the device drops what it holds at once.
    // A play that ends or a clock that moved is read at the thread's next turn.
    const bool wake = mark.generation != told_[i].generation;
    told_[i] = mark;
    const std::lock_guard<std::mutex> held(lock_);
    programs_[i] = drives_[i].audioProgram();
    if (wake) {
        changed_ = true;
        wake_.notify_one();
    }
}

void SoundFeed::feedLoop()
{
    // A sound server that goes away must not end the program through a
    // write to its socket.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const auto woken = [this] { return stopping_ || changed_; };
    std::unique_lock<std::mutex> held(lock_);
    while (!stopping_) {
        changed_ = false;
        const DeviceFeed::Look look = DeviceFeed::look(programs_);
        held.unlock();
        const std::int64_t due = device_->work(look);
        device_->tell(drives_);
        held.lock();
        if (due == DeviceFeed::never)
            wake_.wait(held, woken);
        else
            wake_.wait_for(held, std::chrono::microseconds(std::max<std::int64_t>(due - clock_.nowMicros(), 0)),
                           woken);
    }
}

}  // namespace zemo
