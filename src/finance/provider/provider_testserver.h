/*
 * Sets up a throwaway directory with a script, a configuration and a fresh certificate, then
 * starts python3 on them as a child process. From then on the two processes share only files: the
 * child reports its port in one, reads its configuration from another for each request it routes,
 * and appends what it receives to a log that the test reads back. A test points its client at
 * basis() with ca() as the trusted certificate, and the destructor ends the child.
 */
#pragma once
// Test helper: a local HTTPS server in python3 on loopback that answers as
// the payment providers' REST interfaces do (written from their
// descriptions), driven by a JSON configuration, and records every request.
// Paths named under "files" in the configuration answer with that text.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testutil/testutil.h"

namespace kh::finance::providertest {

// A request is logged before it is routed, so refused ones are recorded too. In route the order
// matters: a configured redirect wins over everything, then "files", then the fixed paths. The nth
// token request takes the nth entry of "scopes" and later ones repeat the last: with two entries,
// three requests get the first, second and second. Transactions are paged after filtering, so page
// 2 of size 2 returns items 3 and 4. The lock guards the log and the token counter, as requests
// run in separate threads. The port file is renamed into place, so a reader never finds it half
// written.
inline const char* kServer = R"PY(
import base64, json, ssl, sys, threading, urllib.parse
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
cfg_path, log_path, port_path, cert, key = sys.argv[1:6]
lock = threading.Lock()
state = {"tokens": 0}

def cfg():
    with open(cfg_path) as f:
        return json.load(f)

class H(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass
    def answer(self, status, body, ctype="application/json", headers=None):
        data = body if isinstance(body, bytes) else (json.dumps(body) if not isinstance(body, str) else body).encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)
    def record(self, body):
        with lock:
            with open(log_path, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path, "auth": self.headers.get("Authorization", ""),
                                    "headers": dict(self.headers), "body": body}) + "\n")
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        self.record(body)
        self.route(body)
    def do_GET(self):
        self.record("")
        self.route("")
    def route(self, body):
        c = cfg()
        u = urllib.parse.urlparse(self.path)
        q = dict(urllib.parse.parse_qsl(u.query))
        p = u.path
        if c.get("redirect"):
            return self.answer(302, "", headers={"Location": c["redirect"] + self.path})
        if p in c.get("files", {}):
            return self.answer(200, c["files"][p], "application/xml")
        if p == "/v1/oauth2/token" and self.command == "POST":
            auth = self.headers.get("Authorization", "")
            want = "Basic " + base64.b64encode((c["client_id"] + ":" + c["secret"]).encode()).decode()
            if auth != want:
                return self.answer(401, {"error": "invalid_client", "error_description": "Client Authentication failed"})
            with lock:
                n = state["tokens"]; state["tokens"] += 1
            scopes = c.get("scopes", [None])
            s = scopes[min(n, len(scopes) - 1)]
            ans = {"access_token": "PPT%d" % n, "token_type": "Bearer"}
            if s is not None:
                ans["scope"] = s
            return self.answer(200, ans)
        if p == "/v1/oauth2/token/terminate":
            return self.answer(200, "")
        if p == "/v1/reporting/transactions":
            if c.get("search_status"):
                return self.answer(c["search_status"], c.get("search_body", ""), "text/plain")
            if not self.headers.get("Authorization", "").startswith("Bearer PPT"):
                return self.answer(401, {"name": "AUTHENTICATION_FAILURE"})
            sel = [t for t in c.get("transactions", [])
                   if q["start_date"] <= t["transaction_info"].get("transaction_initiation_date", "")[:19] + "Z" <= q["end_date"]
                   or "transaction_info" not in t or t.get("always")]
            size = int(q["page_size"]); page = int(q["page"])
            return self.answer(200, {"transaction_details": sel[(page - 1) * size: page * size]})
        if p == "/v1/reporting/balances":
            return self.answer(c.get("balance_status", 200), c.get("balances", {}))
        if p == "/token" and self.command == "POST":
            f = dict(urllib.parse.parse_qsl(body))
            if f.get("client_id") != c.get("client_id") or f.get("client_secret") != c.get("secret"):
                return self.answer(401, {"error": "invalid_client"})
            return self.answer(200, {"access_token": "SUT"})
        if p == "/v0.1/me/transactions/history":
            items = [t for t in c.get("history", []) if q["oldest_time"] <= t["timestamp"] <= q["newest_time"]]
            items.sort(key=lambda t: t["timestamp"])
            return self.answer(200, {"items": items[: int(q["limit"])]})
        if p == "/v0.1/me/transactions":
            d = c.get("details", {}).get(q.get("transaction_code", ""))
            if d is None:
                return self.answer(404, {"message": "not found"})
            return self.answer(200, d)
        return self.answer(404, {"message": "unknown route " + p})

srv = ThreadingHTTPServer(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
with open(port_path + ".tmp", "w") as f:
    f.write(str(srv.server_address[1]))
import os
os.rename(port_path + ".tmp", port_path)
srv.serve_forever()
)PY";

// One server process with its configuration, request log and certificate.
class FakeServer {
 public:
  // The files must exist before the child starts, and the arguments after the script must keep the
  // order in which it unpacks sys.argv: configuration, log, port, certificate, key. Failed steps
  // are reported as test failures without ending the constructor.
  explicit FakeServer(const boost::json::object& config) {
    write("srv.py", kServer);
    konfigurieren(config);
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                      dir_.file("k.pem") + " -out " +
                      dir_.file("c.pem") + " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 " +
                      ">/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "openssl fehlt";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("python3", "python3", dir_.file("srv.py").c_str(), dir_.file("cfg.json").c_str(),
             dir_.file("log.jsonl").c_str(), dir_.file("port").c_str(), dir_.file("c.pem").c_str(),
             dir_.file("k.pem").c_str(), nullptr);
      // Reached only if python3 could not be started. Leaving with _exit skips the exit handlers
      // and buffered output the child inherited from the test process.
      _exit(127);
    }
    // A loaded machine may take a while to start python.
    for (int i = 0; i < 2400 && port_ == 0; ++i) {
      // Until the file appears the read fails and port_ stays 0. The script writes it after the
      // socket is listening, so a port found here can be connected to at once. 2400 rounds of 25
      // ms allow about a minute.
      std::ifstream f(dir_.file("port"));
      if (f >> port_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_GT(port_, 0) << "Testserver startet nicht";
  }
  ~FakeServer() {
    // The check matters after a failed fork: kill with -1 would signal every process the user may
    // reach. Waiting reaps the child and ensures that it has ended before dir_ is destroyed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Takes effect with the next request, without a restart. The file is overwritten in place, so
  // call this while no request is running.
  void konfigurieren(const boost::json::object& config) { write("cfg.json", boost::json::serialize(config)); }
  std::string basis() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The certificate is self-signed and therefore serves as its own CA file.
  std::string ca() const { return dir_.file("c.pem"); }
  // The recorded requests, oldest first.
  std::vector<boost::json::object> anfragen() const {
    // The log is created by the first request, so before that the list is empty. It covers the
    // server's whole life; a new configuration does not clear it. Once a client has its answer,
    // its request is in here.
    std::vector<boost::json::object> out;
    std::ifstream f(dir_.file("log.jsonl"));
    std::string line;
    while (std::getline(f, line)) out.push_back(boost::json::parse(line).as_object());
    return out;
  }

 private:
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // next step, such as starting the child, relies on it.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_.file(name)) << text; }
  testutil::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kh::finance::providertest
