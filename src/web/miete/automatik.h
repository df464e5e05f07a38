#pragma once
// The automatic rental billing as the web server runs it: the job
// "rental_auto" with the server's document output and the completion step
// that finalises and sends a draft.
#include <string>
#include <utility>

namespace kh::web {

class Server;

// The report and whether the run recorded no error (notes do not count).
std::pair<std::string, bool> MieteAutomatikLauf(Server& s);

}  // namespace kh::web
