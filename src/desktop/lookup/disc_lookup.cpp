/*
 * Looks up the names of discs that carry none, on a worker thread apart from the player's. want()
 * queues a disc and gives a ticket; run() takes the jobs in order, and lookUp() tries the answers
 * of this run, then the cache folder, then the web service through ask(). The outcome waits under
 * its ticket until answered() collects it or forget() drops it. lock_ guards the queue, the
 * outcomes and the notices, and is not held during a request.
 */
#include <algorithm>
#include <exception>

#include "desktop/lookup/lookup.h"
#include "platform/printable.h"
#include "platform/quiet_thread.h"

namespace zemo {

namespace {

using Clock = std::chrono::steady_clock;

// MusicBrainz takes one request a second from a program.
constexpr auto requestGap = std::chrono::seconds(1);
// A busy server (503) is asked again after the wait it names, this often
// at most, and only when that wait is short.
constexpr int mostRetries = 2;
constexpr std::int64_t longestRetryWait = 10;
// Discs waiting beyond these are passed over (a changer full of them).
constexpr std::size_t mostWaiting = 8;
constexpr std::size_t mostNotices = 6;

std::string quoted(const std::string& text) { return "\"" + printableText(text, 80) + "\""; }

// "release 0a1b... ("Title" by Artist, 1994, GB)"
std::string releaseText(const FoundRelease& r)
{
    std::string s = "release " + printableText(r.id, 40) + " (" + quoted(r.title);
    if (!r.artist.empty())
        s += " by " + printableText(r.artist, 80);
    if (!r.date.empty())
        s += ", " + printableText(r.date, 10);
    if (!r.country.empty())
        s += ", " + printableText(r.country, 10);
    return s + ")";
}

}  // namespace

// cache_ reads settings_, as the parameter has been moved from, so settings_ must be initialised
// first. Slashes at the server's end go because ask() adds a path that begins with one.
DiscLookup::DiscLookup(LookupSettings settings) : settings_(std::move(settings)), cache_(settings_.cacheFolder)
{
    while (!settings_.server.empty() && settings_.server.back() == '/')
        settings_.server.pop_back();
}

DiscLookup::~DiscLookup()
{
    {
        // A request in flight ends at once.
        const std::lock_guard<std::mutex> held(lock_);
        // Set under the lock, so that the worker cannot find it false and then sleep through the
        // wake-up.
        stopping_ = true;
        if (client_)
            client_->cancel();
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::uint64_t DiscLookup::want(const Media& disc)
{
    // The built-in disc and a list of track lengths are the program's own tones.
    if (!disc.tray() && disc.inputFiles().empty())
        return 0;
    if (hasOwnNames(disc.names()))
        return 0;
    std::uint64_t ticket = 0;
    {
        const std::lock_guard<std::mutex> held(lock_);
        ticket = ++tickets_;
        jobs_.push_back({ticket, disc.layout(), disc.names()});
        if (jobs_.size() > mostWaiting) {
            // The oldest goes, with an empty outcome for an answer: when a ninth disc is waiting,
            // the first one's ticket still resolves and its holder does not wait for ever.
            outcomes_[jobs_.front().ticket] = {};
            jobs_.pop_front();
            done_.fetch_add(1, std::memory_order_release);
        }
    }
    // Started by the first disc that needs it. The job is queued before, so a worker that comes up
    // after the notify still finds it.
    if (!thread_.joinable()) {
        try {
            thread_ = quietThread([this] { run(); });
        } catch (const std::exception& e) {
            fail(std::string("no thread could be started for it (") + e.what() + ")");
        }
        if (!thread_.joinable()) {
            const std::lock_guard<std::mutex> held(lock_);
            // With no worker the job would never be taken; 0 tells the caller that no answer will
            // come, and the next disc tries to start a thread again.
            jobs_.clear();
            return 0;
        }
    }
    wake_.notify_one();
    return ticket;
}

// False while the ticket has no outcome. True comes once for a ticket, as its outcome is erased;
// names is then set, or emptied where nothing was found.
bool DiscLookup::answered(std::uint64_t ticket, std::optional<DiscNames>& names)
{
    const std::lock_guard<std::mutex> held(lock_);
    const auto it = outcomes_.find(ticket);
    if (it == outcomes_.end())
        return false;
    if (it->second.found)
        names = std::move(it->second.names);
    else
        names.reset();
    outcomes_.erase(it);
    return true;
}

// The ticket may be done, in work or still waiting. One in work is not cut short: clearing
// working_ makes run() drop its outcome, while byDiscId_ keeps what was learnt for the disc's next
// time.
void DiscLookup::forget(std::uint64_t ticket)
{
    const std::lock_guard<std::mutex> held(lock_);
    outcomes_.erase(ticket);
    if (working_ == ticket)
        working_ = 0;
    std::erase_if(jobs_, [ticket](const Job& job) { return job.ticket == ticket; });
}

std::vector<std::string> DiscLookup::notices() const
{
    const std::lock_guard<std::mutex> held(lock_);
    return notices_;
}

void DiscLookup::run()
{
    // The web client is set up here, off the player's thread.
    if (!settings_.fetch) {
        // If this fails, client_ stays null and the loop still runs: kept answers can be used, and
        // ask() gives up.
        std::unique_ptr<WebClient> client;
        try {
            client = std::make_unique<WebClient>(settings_.limits);
        } catch (const std::exception& e) {
            fail(std::string("it could not be set up (") + e.what() + ")");
        }
        const std::lock_guard<std::mutex> held(lock_);
        client_ = std::move(client);
    }
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> held(lock_);
            wake_.wait(held, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            working_ = job.ticket;
        }
        // Stays empty when lookUp() throws, and is filed all the same, so that the ticket
        // resolves.
        Outcome outcome;
        try {
            outcome = lookUp(job);
        } catch (const std::exception& e) {
            fail(std::string("it stopped (") + e.what() + ")");
        }
        {
            // Kept for the player unless its disc went meanwhile.
            const std::lock_guard<std::mutex> held(lock_);
            if (working_ == job.ticket)
                outcomes_[job.ticket] = std::move(outcome);
            working_ = 0;
        }
        // Raised after the outcome is stored, so whoever sees the new count can find it.
        done_.fetch_add(1, std::memory_order_release);
    }
}

DiscLookup::Outcome DiscLookup::lookUp(const Job& job)
{
    const std::optional<DiscIdentity> id = discIdentityOf(job.layout);
    if (!id)
        return {};
    // Stores the outcome before the job's own names are mixed in, since these belong to the one
    // job and not to the disc ID. Failures return without it, so the disc is asked about again
    // next time. It takes lock_, which must not be held here.
    const auto known = [&](Outcome found) {
        const std::lock_guard<std::mutex> held(lock_);
        byDiscId_[id->musicBrainz] = found;
        found.names = mergedNames(job.own, found.names);
        return found;
    };
    {
        const std::lock_guard<std::mutex> held(lock_);
        if (const auto it = byDiscId_.find(id->musicBrainz); it != byDiscId_.end())
            return {it->second.found, mergedNames(job.own, it->second.names)};
    }
    std::string submission = id->submission;
    if (submission.rfind("http://", 0) == 0)
        submission.insert(4, "s");
    const std::string unknown =
        "the disc " + id->musicBrainz + " is not in MusicBrainz; it can be added at " + submission;

    std::string json;
    std::string why;
    std::optional<std::vector<FoundRelease>> releases;
    const AnswerCache::Kind kept = cache_.find(id->musicBrainz, json);
    if (kept == AnswerCache::Kind::missing) {
        say(unknown);
        return known({});
    }
    // A kept answer that cannot be read is asked for again.
    if (kept == AnswerCache::Kind::answer)
        releases = releasesOf(json, why);
    std::string fresh;  // an answer just come, to be kept
    if (!releases) {
        WebAnswer answer;
        if (!ask(*id, answer))
            return {};
        if (answer.status == 404) {
            if (!cache_.keepMissing(id->musicBrainz, why))
                say("the lookup's cache " + quoted(cache_.folder()) + " cannot be written: " + why);
            say(unknown);
            return known({});
        }
        if (answer.status != 200) {
            fail("the server answered with status " + std::to_string(answer.status));
            return {};
        }
        releases = releasesOf(answer.body, why);
        if (!releases) {
            fail("its answer is not the web service's: " + why);
            return {};
        }
        fresh = std::move(answer.body);
    }

    // An answer with no release that fits (a search by the table that found
    // none) is kept as the word that the disc is not known.
    const ReleaseChoice choice = chooseRelease(*releases, *id);
    // Only an answer just come is written; one read from the cache is left as it is.
    if (!fresh.empty() && !(choice.release ? cache_.keepAnswer(id->musicBrainz, fresh, why)
                                           : cache_.keepMissing(id->musicBrainz, why)))
        say("the lookup's cache " + quoted(cache_.folder()) + " cannot be written: " + why);
    if (!choice.release) {
        say(unknown);
        return known({});
    }
    if (!choice.byDiscId)
        say("the disc " + id->musicBrainz + " is not in MusicBrainz: its names are those of " +
            releaseText(*choice.release) + ", whose table of contents is like the disc's");
    else if (choice.candidates > 1)
        say("the disc's names are those of " + releaseText(*choice.release) + ", the best fit of " +
            std::to_string(choice.candidates) + " releases with its ID " + id->musicBrainz);
    return known({true, namesOf(choice, *id)});
}

// True with any status but 0 and 503, for the caller to judge; false on failure, on stopping or
// without a client.
bool DiscLookup::ask(const DiscIdentity& id, WebAnswer& answer)
{
    // The table goes along so that the server can match a disc whose ID it lacks. Its spaces
    // become plus signs: "1 2 30000" goes as "1+2+30000".
    std::string toc = id.toc;
    for (char& c : toc)
        if (c == ' ')
            c = '+';
    const std::string url = settings_.server + "/ws/2/discid/" + id.musicBrainz +
                            "?inc=recordings+artist-credits&cdstubs=no&fmt=json&toc=" + toc;
    for (int attempt = 0;; ++attempt) {
        if (!paceUntil(nextRequest_))
            return false;
        nextRequest_ = Clock::now() + requestGap;
        if (!settings_.fetch && !client_)
            return false;
        answer = settings_.fetch ? settings_.fetch(url) : client_->get(url);
        {
            // A request ended by the destructor is no failure to report.
            const std::lock_guard<std::mutex> held(lock_);
            if (stopping_)
                return false;
        }
        if (answer.status == 0) {
            fail(answer.failure);
            return false;
        }
        if (answer.status != 503)
            return true;
        const std::int64_t wait = answer.retryAfter < 0 ? 1 : answer.retryAfter;
        // attempt 0 is the first request, so a third busy answer ends it; a named wait of 10 s is
        // kept to, one of 11 s gives up at once.
        if (attempt == mostRetries || wait > longestRetryWait) {
            fail(answer.retryAfter < 0 ? "the server is busy (status 503)"
                 : answer.retryAfter == 1 ? "the server is busy (status 503) and asks to wait a second"
                                          : "the server is busy (status 503) and asks to wait " +
                                                std::to_string(answer.retryAfter) + " seconds");
            return false;
        }
        // The later of the two holds: a named wait of 0 still leaves the one-second gap.
        nextRequest_ = std::max(nextRequest_, Clock::now() + std::chrono::seconds(wait));
    }
}

bool DiscLookup::paceUntil(Clock::time_point t)
{
    std::unique_lock<std::mutex> held(lock_);
    // A new disc's wake-up does not cut the wait short, as the predicate looks at stopping_ alone.
    wake_.wait_until(held, t, [this] { return stopping_; });
    return !stopping_;
}

void DiscLookup::fail(const std::string& why)
{
    const std::lock_guard<std::mutex> held(lock_);
    // Only the first failure is told, or a lost network would bring a notice for each disc.
    if (failed_)
        return;
    failed_ = true;
    notices_.push_back("the disc's names could not be looked up at " + printableText(settings_.server, 100) + ": " +
                       printableText(why, 200));
}

void DiscLookup::say(const std::string& notice)
{
    const std::lock_guard<std::mutex> held(lock_);
    if (notices_.size() < mostNotices && std::find(notices_.begin(), notices_.end(), notice) == notices_.end())
        notices_.push_back(notice);
}

}  // namespace zemo
