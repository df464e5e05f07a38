/*
 * Tests the per-thread curl handle and the socket rule against real threads, a forked process and
 * a loopback HTTP server. The server runs its accept loop on its own thread, while the test drives
 * libcurl on the calling thread and reads the outcome from the return code, the collected body and
 * the rule's flag.
 */
#include "curlx/curlx.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace kh::curlx {
namespace {

TEST(Griff, JeThreadEinerUndNachForkEinEigener) {
  CURL* a = Griff();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Griff(), a);
  CURL* b = nullptr;
  // The handle is cleaned up when this thread ends, so after the join b may only be compared, not
  // used.
  std::thread([&] { b = Griff(); }).join();
  EXPECT_NE(b, nullptr);
  EXPECT_NE(b, a);

  const pid_t kind = ::fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    // The child reports through its exit status, since a failed expectation there would not reach
    // the parent's test result.
    CURL* k = Griff();
    // The parent's handle still lies in the child's copy of the memory, so
    // a handle of the child's own has another address.
    ::_exit(k != nullptr && k != a && Griff() == k ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(kind, &status, 0), kind);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Griff(), a);
}

// Returning any other count than the bytes offered makes libcurl abort the transfer.
size_t sammeln(char* p, size_t size, size_t n, void* u) {
  static_cast<std::string*>(u)->append(p, size * n);
  return size * n;
}

// A loopback server answering each connection once with "ok".
struct Antworter {
  int fd = -1;
  int port = 0;
  std::thread t;
  explicit Antworter(int verbindungen) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0, so bind picks a free one and getsockname reads it back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), l) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0)
      throw std::runtime_error("kein Testserver");
    port = ntohs(a.sin_port);
    t = std::thread([this, verbindungen] {
      for (int i = 0; i < verbindungen; ++i) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char puffer[4096];
        (void)::read(c, puffer, sizeof puffer);
        const std::string antwort = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
        (void)::write(c, antwort.data(), antwort.size());
        ::close(c);
      }
    });
  }
  ~Antworter() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // The shutdown above ends a waiting accept; without it this join could block forever.
    t.join();
  }
};

TEST(Innenadressen, LoopbackNurWennErlaubt) {
  // One connection is enough: the refused pass opens no socket, so accept waits for the allowed
  // one.
  Antworter server(1);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
  for (const bool erlaubt : {false, true}) {
    SCOPED_TRACE(erlaubt ? "erlaubt" : "verboten");
    CURL* c = Griff();
    Innenregel regel;
    regel.innenErlaubt = erlaubt;
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sammeln);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    // Set after Griff(), whose reset would clear the callback.
    InnenadressenPruefen(c, &regel);
    const CURLcode rc = curl_easy_perform(c);
    if (erlaubt) {
      EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
      EXPECT_EQ(body, "ok");
      EXPECT_FALSE(regel.innenAbgelehnt);
    } else {
      EXPECT_NE(rc, CURLE_OK);
      EXPECT_TRUE(regel.innenAbgelehnt);
      EXPECT_EQ(body, "");
    }
  }
}

}  // namespace
}  // namespace kh::curlx
