#include "curlx/curlx.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/aussenziel.h"

namespace kh::curlx {

namespace {

curl_socket_t socketOeffnen(void* p, curlsocktype, curl_sockaddr* a) {
  auto* r = static_cast<Innenregel*>(p);
  if (!r->innenErlaubt && netz::istInnenadresse(&a->addr)) {
    r->innenAbgelehnt = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(a->family, a->socktype, a->protocol);
}

}  // namespace

CURL* Griff() {
  struct Halter {
    CURL* h = nullptr;
    pid_t pid = 0;
    ~Halter() {
      if (h && pid == ::getpid()) curl_easy_cleanup(h);
    }
  };
  thread_local Halter g;
  if (g.h && g.pid == ::getpid()) {
    curl_easy_reset(g.h);
    return g.h;
  }
  // A handle inherited through fork belongs to the parent (its sockets and
  // TLS state are shared with it): left as it is, a fresh one is made.
  g.h = curl_easy_init();
  g.pid = ::getpid();
  return g.h;
}

void InnenadressenPruefen(CURL* c, Innenregel* regel) {
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, socketOeffnen);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, regel);
}

}  // namespace kh::curlx
