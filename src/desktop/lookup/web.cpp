#include <curl/curl.h>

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

void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl's sentence for a failure, as a notice goes on: "Failed to connect
// to 127.0.0.1 port 9: Connection refused" -> "failed to connect ...".
std::string sentenceOf(CURLcode code, const char* detail)
{
    std::string s = detail && detail[0] ? detail : curl_easy_strerror(code);
    while (!s.empty() && (s.back() == '\n' || s.back() == '.'))
        s.pop_back();
    if (!s.empty())
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace

std::string userAgent() { return std::string("zemotra/") + ZEMO_VERSION + " ( " + contact + " )"; }

struct WebClient::Impl {
    WebLimits limits;
    CURLM* multi = nullptr;
    std::mutex lock;  // cancelled, and multi against its end
    bool cancelled = false;
    // The answer being read.
    std::string body;
    bool tooLong = false;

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
    initialiseOnce();
    impl_->limits = limits;
    impl_->multi = curl_multi_init();
}

WebClient::~WebClient()
{
    const std::lock_guard<std::mutex> held(impl_->lock);
    if (impl_->multi)
        curl_multi_cleanup(impl_->multi);
}

void WebClient::cancel()
{
    const std::lock_guard<std::mutex> held(impl_->lock);
    impl_->cancelled = true;
    if (impl_->multi)
        curl_multi_wakeup(impl_->multi);
}

WebAnswer WebClient::get(const std::string& url)
{
    Impl& m = *impl_;
    WebAnswer answer;
    if (!m.multi) {
        answer.failure = "the web client could not be set up";
        return answer;
    }
    CURL* easy = curl_easy_init();
    if (!easy) {
        answer.failure = "the web client could not be set up";
        return answer;
    }
    m.body.clear();
    m.tooLong = false;
    char detail[CURL_ERROR_SIZE] = {};
    const std::string agent = userAgent();
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m.limits.connectMillis));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(m.limits.totalMillis));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m.limits.mostBytes));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // compressed answers too, bounded once inflated
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::take);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &m);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);

    CURLcode result = CURLE_OK;
    bool finished = false;
    bool cancelled = false;
    curl_multi_add_handle(m.multi, easy);
    while (!finished) {
        {
            const std::lock_guard<std::mutex> held(m.lock);
            cancelled = m.cancelled;
        }
        if (cancelled)
            break;
        int running = 0;
        if (curl_multi_perform(m.multi, &running) != CURLM_OK)
            break;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m.multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                finished = true;
            }
        if (!finished && running > 0)
            curl_multi_poll(m.multi, nullptr, 0, longestPollMillis, nullptr);
        else if (!finished)
            break;
    }
    curl_multi_remove_handle(m.multi, easy);

    if (cancelled) {
        answer.failure = "the request was abandoned";
    } else if (!finished) {
        answer.failure = "the request could not be made";
    } else if (m.tooLong || result == CURLE_FILESIZE_EXCEEDED) {
        answer.failure = "the answer is longer than " + std::to_string(m.limits.mostBytes >> 20) + " MB";
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        answer.failure = "no answer came within " + std::to_string(m.limits.totalMillis / 1000) + " seconds";
    } else if (result != CURLE_OK) {
        answer.failure = sentenceOf(result, detail);
    } else {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t retry = 0;
        if (curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retry) == CURLE_OK && retry > 0)
            answer.retryAfter = static_cast<std::int64_t>(retry);
        answer.status = static_cast<int>(status);
        answer.body = std::move(m.body);
    }
    m.body.clear();
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return answer;
}

}  // namespace zemo
