#pragma once

// A web server of a test's own on 127.0.0.1 (Python's http.server), standing
// for MusicBrainz's web service. It answers /ws/2/discid/ID from the file
// ID.json in its folder (404 where there is none), and it misbehaves as the
// first part of the path asks: /mode/MODE/ws/2/discid/... with MODE one of
//   stall      never answers (holds the connection for a minute)
//   reset      resets the connection at once
//   busy       503 with Retry-After: 1, every time
//   busyonce   503 with Retry-After: 1 the first time, then the answer
//   huge       10 MB of blanks in a JSON object, without a length
//   malformed  an answer cut off in the middle
//   echo       the request's user agent as the body
//   redirect   a redirect to the same path under echo
// Every request is written to a log: its time, the mode, the path and the
// user agent. The server ends by itself after five minutes.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"

namespace zemo::testing {

inline constexpr const char* webServerScript = R"PY(
import http.server, os, socket, struct, sys, threading, time

folder, log = sys.argv[1], sys.argv[2]
lock = threading.Lock()
counts = {}
threading.Timer(300, lambda: os._exit(0)).start()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=(), length=True):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        if not length:
            self.close_connection = True

    def do_GET(self):
        path, mode = self.path, "answer"
        if path.startswith("/mode/"):
            mode, _, rest = path[len("/mode/"):].partition("/")
            path = "/" + rest
        agent = self.headers.get("User-Agent", "")
        with lock:
            counts[mode] = counts.get(mode, 0) + 1
            count = counts[mode]
            with open(log, "a") as f:
                f.write("%.3f %s %s %s\n" % (time.time(), mode, self.path, agent))
        if mode == "stall":
            time.sleep(60)
            return
        if mode == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
            return
        if mode == "busy" or (mode == "busyonce" and count == 1):
            self.answer(503, b"<html><body>503 Service Temporarily Unavailable</body></html>", [("Retry-After", "1")])
            return
        if mode == "huge":
            self.answer(200, b"{" + b" " * (10 << 20) + b"}", length=False)
            return
        if mode == "malformed":
            self.answer(200, b'{"id": "x", "releases": [{"id": "r1", "title": "Cut')
            return
        if mode == "echo":
            self.answer(200, agent.encode())
            return
        if mode == "redirect":
            self.send_response(302)
            self.send_header("Location", "/mode/echo" + path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        disc = path.split("?")[0].rstrip("/").rsplit("/", 1)[-1]
        file = os.path.join(folder, disc + ".json")
        if os.path.basename(file) == disc + ".json" and os.path.isfile(file):
            with open(file, "rb") as f:
                self.answer(200, f.read())
        else:
            self.answer(404, b'{"error": "Not Found", "help": "For usage, please see: https://musicbrainz.org/development/mmd"}')

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// A port on 127.0.0.1 where nothing listens.
inline int closedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
}

struct WebServer {
    std::filesystem::path folder;  // its answers, ID.json
    pid_t pid = -1;
    int port = 0;

    explicit WebServer(const std::filesystem::path& dir) : folder(dir / "answers")
    {
        std::filesystem::create_directories(folder);
        std::ofstream(dir / "server.py") << webServerScript;
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        const std::string script = (dir / "server.py").string();
        const std::string answers = folder.string();
        const std::string log = logPath().string();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(pipeFds[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execlp("python3", "python3", script.c_str(), answers.c_str(), log.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        // The port comes once the server listens.
        const std::string line = firstLineFrom(pipeFds[0], std::chrono::seconds(10));
        close(pipeFds[0]);
        if (!line.empty())
            port = std::stoi(line);
    }
    ~WebServer()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    std::filesystem::path logPath() const { return folder.parent_path() / "requests.log"; }
    // The server's root, misbehaving as `mode` says ("" for none).
    std::string root(const std::string& mode = "") const
    {
        return "http://127.0.0.1:" + std::to_string(port) + (mode.empty() ? "" : "/mode/" + mode);
    }
    void answer(const std::string& discId, const std::string& json) const { std::ofstream(folder / (discId + ".json")) << json; }

    struct Request {
        double time = 0;
        std::string mode;
        std::string path;
        std::string agent;
    };
    // The requests so far in `mode` ("answer" for the plain ones).
    std::vector<Request> requests(const std::string& mode = "answer") const
    {
        std::vector<Request> all;
        std::ifstream in(logPath());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Request r;
            fields >> r.time >> r.mode >> r.path;
            std::getline(fields >> std::ws, r.agent);
            if (r.mode == mode)
                all.push_back(r);
        }
        return all;
    }
};

}  // namespace zemo::testing
