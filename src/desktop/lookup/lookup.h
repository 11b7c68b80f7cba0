#pragma once

// A disc's names looked up by its table of contents in MusicBrainz, for
// discs that carry none of their own: the disc's identity, the web
// service's answer and the release chosen from it, a cache of answers, and
// the thread that asks, one request a second at most, never in the way of
// the player. What it finds goes where the disc's own names go (the title
// bar, the media bus), never onto the page.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "emulator/media.h"

namespace zemo {

// ---------------------------------------------------------------- disc_id.cpp

// What identifies a disc to MusicBrainz and freedb: its audio tracks' starts
// and the lead-out, as a drive's table of contents gives them. Data tracks
// after the last audio track (an enhanced CD's second session) are left
// out, the lead-out then the first of them less the gap between sessions.
struct DiscIdentity {
    std::string musicBrainz;           // 28 characters of A-Z a-z 0-9 . _ -
    std::string freedb;                // 8 hexadecimal digits
    std::string toc;                   // "first last lead-out start...", as the web service takes it
    std::string submission;            // where the disc can be added to MusicBrainz
    int firstTrack = 0;
    int lastTrack = 0;
    std::vector<std::int32_t> starts;  // absolute frames, from the first track to the last
    std::int32_t leadOut = 0;
    int trackCount() const { return static_cast<int>(starts.size()); }
    // The k-th track's length (from 0), in milliseconds.
    std::int64_t trackMillis(int k) const;
};

// None for a disc without an audio track or with a table no drive could
// give (more than 99 tracks, longer than a disc).
std::optional<DiscIdentity> discIdentityOf(const DiscLayout& layout);

// ---------------------------------------------------------------- answer.cpp

// The web service's answer to a disc ID, as far as names go.
struct FoundTrack {
    std::string title;
    std::string artist;             // the track's artist credit, else its recording's
    std::int64_t lengthMillis = -1; // -1: not known
};
struct FoundMedium {
    int position = 0;                    // in its release, from 1
    std::vector<std::string> discIds;    // the disc IDs attached to it
    std::vector<FoundTrack> tracks;
};
struct FoundRelease {
    std::string id;
    std::string title;
    std::string artist;  // the release's artist credit, joined as written
    std::string date;
    std::string country;
    std::vector<FoundMedium> media;
};

// The releases of a disc ID's answer (a fuzzy one by the table too, which
// lists releases without the disc); none, with the reason in `why`, for
// anything else. Bounded: deep nesting and oversized lists are refused or cut.
std::optional<std::vector<FoundRelease>> releasesOf(std::string_view json, std::string& why);

// ---------------------------------------------------------------- choice.cpp

struct ReleaseChoice {
    const FoundRelease* release = nullptr;
    const FoundMedium* medium = nullptr;
    int candidates = 0;    // the media that fitted the disc
    bool byDiscId = false;  // the medium carries the disc's ID (else it matched by its table alone)
};

// The release and medium that fit the disc best: its track count first, the
// medium that carries the disc's ID before one that does not, then the
// smallest difference of the tracks' lengths, then the order of the answer.
// None (release null) when no medium has the disc's track count.
ReleaseChoice chooseRelease(const std::vector<FoundRelease>& releases, const DiscIdentity& disc);

// The names of the chosen medium, its tracks numbered as the disc's.
DiscNames namesOf(const ReleaseChoice& choice, const DiscIdentity& disc);

// True when the disc names its album, its performer or a track by itself (a
// name made from a file's name does not count).
bool hasOwnNames(const DiscNames& names);

// The disc's own names where it has them, the names found for the rest.
DiscNames mergedNames(const DiscNames& own, const DiscNames& found);

// ---------------------------------------------------------------- cache.cpp

// Answers kept on disk, a file each disc ID, so that a disc is looked up
// once: "ID.json" an answer, "ID.missing" the server's word that it does not
// know the disc (believed for a week). Every file is written whole under
// another name and renamed into place, so each is valid at every moment.
class AnswerCache {
public:
    // folder: "" for no cache at all.
    explicit AnswerCache(std::string folder) : folder_(std::move(folder)) {}
    const std::string& folder() const { return folder_; }
    enum class Kind : std::uint8_t { none, answer, missing };
    // What is kept of the disc; the answer's text in `json`.
    Kind find(const std::string& discId, std::string& json) const;
    // False, with the cause in `why`, when it cannot be written.
    bool keepAnswer(const std::string& discId, const std::string& json, std::string& why) const;
    bool keepMissing(const std::string& discId, std::string& why) const;

private:
    bool write(const std::string& name, const std::string& content, std::string& why) const;
    std::string folder_;
};

// $XDG_CACHE_HOME/zemotra, or ~/.cache/zemotra where it is unset or not an
// absolute path; "" where there is no home either.
std::string cacheFolderOf(const char* xdgCacheHome, const char* home);

// ---------------------------------------------------------------- web.cpp

// An answer of a web server, or why there is none.
struct WebAnswer {
    int status = 0;              // the HTTP status; 0 when no answer came
    std::string body;
    std::int64_t retryAfter = -1;  // seconds the server asked to wait, -1: none
    std::string failure;         // why no answer came (status 0)
};

struct WebLimits {
    std::int64_t connectMillis = 4000;
    std::int64_t totalMillis = 8000;    // the whole request, answer and all
    std::size_t mostBytes = 4 << 20;    // a longer answer is abandoned
};

// One HTTP or HTTPS GET at a time, with the user agent MusicBrainz asks for;
// cancel() ends a request in flight at once, from any thread.
class WebClient {
public:
    explicit WebClient(WebLimits limits = {});
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;
    WebAnswer get(const std::string& url);
    void cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "zemotra/VERSION ( contact )", as MusicBrainz asks every program to say.
std::string userAgent();

// ---------------------------------------------------------------- disc_lookup.cpp

struct LookupSettings {
    std::string server = "https://musicbrainz.org";  // the web service's root
    std::string cacheFolder;                         // "" keeps nothing
    WebLimits limits;
    // Asks the server (tests give their own); the real client by default.
    std::function<WebAnswer(const std::string& url)> fetch;
};

// The looker-up: discs are handed to it as they are set up, and a thread of
// its own (started with the first disc there is to look up) finds their
// names in the cache or asks the server, pacing its requests. Every call
// returns at once; the destructor ends a request in flight.
class DiscLookup {
public:
    explicit DiscLookup(LookupSettings settings);
    ~DiscLookup();
    DiscLookup(const DiscLookup&) = delete;
    DiscLookup& operator=(const DiscLookup&) = delete;

    // A ticket for the disc's names, or 0 when there is nothing to look up
    // (the disc names itself, or is the program's own: read from no file and
    // no drive).
    std::uint64_t want(const Media& disc);
    // Counts the lookups done so far: cheap to read at every pass.
    std::uint64_t done() const { return done_.load(std::memory_order_acquire); }
    // True once the ticket's lookup is done, with the names to show in
    // `names` (the disc's own merged with those found) when any were found.
    bool answered(std::uint64_t ticket, std::optional<DiscNames>& names);
    // The ticket's disc is gone: its names are no longer wanted.
    void forget(std::uint64_t ticket);
    // What the lookups had to say, for the way out: at most one failure.
    std::vector<std::string> notices() const;

private:
    struct Job {
        std::uint64_t ticket = 0;
        DiscLayout layout;
        DiscNames own;
    };
    struct Outcome {
        bool found = false;
        DiscNames names;
    };
    void run();
    Outcome lookUp(const Job& job);
    // The server's answer to one disc ID, paced and retried as the server asks; false when it failed.
    bool ask(const DiscIdentity& id, WebAnswer& answer);
    bool paceUntil(std::chrono::steady_clock::time_point t);
    void fail(const std::string& why);
    void say(const std::string& notice);

    LookupSettings settings_;
    AnswerCache cache_;
    std::unique_ptr<WebClient> client_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<Job> jobs_;
    std::map<std::uint64_t, Outcome> outcomes_;
    std::map<std::string, Outcome> byDiscId_;  // what this run found of each disc
    std::vector<std::string> notices_;
    bool failed_ = false;
    std::uint64_t tickets_ = 0;
    std::uint64_t working_ = 0;  // the ticket being looked up, 0 once it is no longer wanted
    std::atomic<std::uint64_t> done_{0};
    std::chrono::steady_clock::time_point nextRequest_{};
    std::thread thread_;
};

}  // namespace zemo
