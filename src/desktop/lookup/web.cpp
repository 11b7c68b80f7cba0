// libcurl is loaded on the first request, not with the program: with its
// TLS and name libraries it would add some 6 MB to every run, most of which
// never looks anything up.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cctype>
#include <mutex>

#include "desktop/lookup/lookup.h"

namespace zemo {

namespace {

// Who asks, as MusicBrainz wants every program to say: its name, its
// version, and where its makers can be reached.
constexpr const char* contact = "https://zemotra.example/";
// A request waits on its connection this long at most between looks at
// whether it is to end (cancel() wakes it at once).
constexpr int longestPollMillis = 1000;

// The part of libcurl the client uses, as loaded.
struct Curl {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    // Variadic, as easy_getinfo is, so the compiler converts nothing to the type curl reads: hence
    // the 1L and the casts to long and curl_off_t in get().
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned, int, int*);
    CURLMcode (*multi_wakeup)(CURLM*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
};

// libcurl, loaded and set up once; null, with the reason in `why`, where it cannot be.
const Curl* curl(std::string& why)
{
    // Later callers wait for the first and share its result. A load that fails is not tried again:
    // the lambda returns normally, so the flag counts as done and the same failure is handed out
    // from then on. The library is not closed, which keeps the pointers in c good.
    static std::once_flag once;
    static Curl c{};
    static bool loaded = false;
    static std::string failure;
    std::call_once(once, [] {
        void* lib = nullptr;
        // The first name that loads wins. RTLD_NOW makes a library with unresolved symbols fail
        // here, not at some later call.
        for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"})
            if (!lib)
                lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* error = dlerror();
            failure = std::string("libcurl could not be loaded (") + (error ? error : "not found") + ")";
            return;
        }
        bool all = true;
        // Fills one field from the symbol of that name, cast to the field's own type, so the
        // declarations in Curl must match libcurl's. One missing symbol turns `all` false for
        // good, and the table is then not handed out.
        const auto take = [&](auto& f, const char* name) {
            void* symbol = dlsym(lib, name);
            all = all && symbol != nullptr;
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(symbol);
        };
        take(c.global_init, "curl_global_init");
        take(c.easy_init, "curl_easy_init");
        take(c.easy_setopt, "curl_easy_setopt");
        take(c.easy_getinfo, "curl_easy_getinfo");
        take(c.easy_cleanup, "curl_easy_cleanup");
        take(c.easy_strerror, "curl_easy_strerror");
        take(c.slist_append, "curl_slist_append");
        take(c.slist_free_all, "curl_slist_free_all");
        take(c.multi_init, "curl_multi_init");
        take(c.multi_cleanup, "curl_multi_cleanup");
        take(c.multi_add_handle, "curl_multi_add_handle");
        take(c.multi_remove_handle, "curl_multi_remove_handle");
        take(c.multi_perform, "curl_multi_perform");
        take(c.multi_poll, "curl_multi_poll");
        take(c.multi_wakeup, "curl_multi_wakeup");
        take(c.multi_info_read, "curl_multi_info_read");
        // Of the functions taken, curl_multi_wakeup came last, with 7.68, so an older library
        // shows itself by lacking it.
        if (!all) {
            failure = "the libcurl found is older than 7.68";
            return;
        }
        if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            failure = "libcurl could not be set up";
            return;
        }
        loaded = true;
    });
    why = failure;
    return loaded ? &c : nullptr;
}

// curl's sentence for a failure, as a notice goes on: "Failed to connect
// to 127.0.0.1 port 9: Connection refused" -> "failed to connect ...".
std::string sentenceOf(const Curl& c, CURLcode code, const char* detail)
{
    // The error buffer names particulars such as host and port, but curl can leave it empty; the
    // general text for the code then stands in.
    std::string s = detail && detail[0] ? detail : c.easy_strerror(code);
    while (!s.empty() && (s.back() == '\n' || s.back() == '.'))
        s.pop_back();
    if (!s.empty())
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace

std::string userAgent() { return std::string("zemotra/") + ZEMO_VERSION + " ( " + contact + " )"; }

// Shared by the thread in get() and the callers of cancel(): the lock covers `cancelled` and the
// end of `multi`. The body and tooLong belong to the one request in progress and have no lock, so
// two get() calls must not overlap.
struct WebClient::Impl {
    const Curl* curl = nullptr;
    std::string unloaded;  // why there is no libcurl
    WebLimits limits;
    CURLM* multi = nullptr;
    std::mutex lock;  // cancelled, and multi against its end
    // Not reset once set: after a cancel() every later get() is abandoned before it sends
    // anything.
    bool cancelled = false;
    // The answer being read.
    std::string body;
    bool tooLong = false;

    // curl's write callback, called as often as the answer has pieces, with the Impl given as
    // CURLOPT_WRITEDATA. With the default limit of 4 << 20 = 4194304 bytes, a body of 4194000
    // takes 304 more, but a piece of 305 is refused whole and marks the answer as too long.
    static std::size_t take(char* data, std::size_t size, std::size_t count, void* self)
    {
        Impl& impl = *static_cast<Impl*>(self);
        const std::size_t bytes = size * count;
        if (impl.body.size() + bytes > impl.limits.mostBytes) {
            impl.tooLong = true;
            return 0;  // ends the transfer
        }
        impl.body.append(data, bytes);
        return bytes;
    }
};

WebClient::WebClient(WebLimits limits) : impl_(std::make_unique<Impl>())
{
    impl_->curl = curl(impl_->unloaded);
    impl_->limits = limits;
    if (impl_->curl)
        impl_->multi = impl_->curl->multi_init();
}

WebClient::~WebClient()
{
    const std::lock_guard<std::mutex> held(impl_->lock);
    if (impl_->multi)
        impl_->curl->multi_cleanup(impl_->multi);
}

// The flag is set before the wakeup, so the woken loop finds it. A wakeup that falls between
// get()'s check and its poll is not lost: curl lets the next multi_poll return at once.
void WebClient::cancel()
{
    const std::lock_guard<std::mutex> held(impl_->lock);
    impl_->cancelled = true;
    if (impl_->multi)
        impl_->curl->multi_wakeup(impl_->multi);
}

WebAnswer WebClient::get(const std::string& url)
{
    Impl& m = *impl_;
    WebAnswer answer;
    if (!m.multi) {
        answer.failure = m.unloaded.empty() ? "the web client could not be set up" : m.unloaded;
        return answer;
    }
    const Curl& c = *m.curl;
    CURL* easy = c.easy_init();
    if (!easy) {
        answer.failure = "the web client could not be set up";
        return answer;
    }
    m.body.clear();
    m.tooLong = false;
    char detail[CURL_ERROR_SIZE] = {};
    const std::string agent = userAgent();
    curl_slist* headers = c.slist_append(nullptr, "Accept: application/json");
    c.easy_setopt(easy, CURLOPT_URL, url.c_str());
    c.easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    c.easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // Keeps curl from using signals for its timeouts, which would not suit a program with several
    // threads.
    c.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    c.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    c.easy_setopt(easy, CURLOPT_MAXREDIRS, 3L);
    c.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m.limits.connectMillis));
    c.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(m.limits.totalMillis));
    // Where the server announces a greater length, curl gives up with CURLE_FILESIZE_EXCEEDED;
    // take() still counts, for answers whose length is not announced.
    c.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m.limits.mostBytes));
    c.easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // compressed answers too, bounded once inflated
    c.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::take);
    c.easy_setopt(easy, CURLOPT_WRITEDATA, &m);
    // curl copies the URL and agent strings but neither this buffer nor the header list, so both
    // must last until the handle is cleaned up.
    c.easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);

    CURLcode result = CURLE_OK;
    bool finished = false;
    bool cancelled = false;
    c.multi_add_handle(m.multi, easy);
    // Each pass looks at the flag, lets curl do what it can without waiting, collects the result,
    // then sleeps until there is more. The lock is let go before the poll, or cancel() would have
    // to wait for it.
    while (!finished) {
        {
            const std::lock_guard<std::mutex> held(m.lock);
            cancelled = m.cancelled;
        }
        if (cancelled)
            break;
        int running = 0;
        if (c.multi_perform(m.multi, &running) != CURLM_OK)
            break;
        int left = 0;
        while (CURLMsg* msg = c.multi_info_read(m.multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                finished = true;
            }
        if (!finished && running > 0)
            c.multi_poll(m.multi, nullptr, 0, longestPollMillis, nullptr);
        else if (!finished)
            break;
    }
    c.multi_remove_handle(m.multi, easy);

    if (cancelled) {
        // The order of the cases matters: a body refused by take() also ends with a curl error (a
        // failed write), so tooLong is asked about before the result is put into words.
        answer.failure = "the request was abandoned";
    } else if (!finished) {
        answer.failure = "the request could not be made";
    } else if (m.tooLong || result == CURLE_FILESIZE_EXCEEDED) {
        answer.failure = "the answer is longer than " + std::to_string(m.limits.mostBytes >> 20) + " MB";
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        answer.failure = "no answer came within " + std::to_string(m.limits.totalMillis / 1000) + " seconds";
    } else if (result != CURLE_OK) {
        answer.failure = sentenceOf(c, result, detail);
    } else {
        // Any HTTP status counts as an answer here, a 404 or 503 too, with its body; judging it is
        // left to the caller. retryAfter stays -1 unless the server named a wait above zero.
        long status = 0;
        c.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t retry = 0;
        if (c.easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retry) == CURLE_OK && retry > 0)
            answer.retryAfter = static_cast<std::int64_t>(retry);
        answer.status = static_cast<int>(status);
        answer.body = std::move(m.body);
    }
    m.body.clear();
    c.easy_cleanup(easy);
    c.slist_free_all(headers);
    return answer;
}

}  // namespace zemo
