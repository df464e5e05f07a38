#pragma once
// The frame every carrier adapter plugs into: the adapter interface with
// its optional capabilities, the registry by API type, the records going
// in and out, the one HTTP routine of all adapters and the storage path of
// label files.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shipping/api.h"
#include "shipping/versand.h"

namespace kh::betriebe {
struct Betrieb;
}

namespace kh::shipping {

struct Shipment;

// What a carrier call carries: the caller's deadline, whether hosts inside
// the own network may be reached (the administrators' setting) and an extra
// CA file for the carriers' certificates (empty: the system's store).
struct Kontext {
  std::chrono::steady_clock::time_point Frist = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool InnenErlaubt = false;
  std::string CAFile;

  static Kontext Mit(std::chrono::seconds dauer, bool innenErlaubt = false) {
    Kontext k;
    k.Frist = std::chrono::steady_clock::now() + dauer;
    k.InnenErlaubt = innenErlaubt;
    return k;
  }
};

struct Parcel {
  double WeightKg = 0;
  int64_t LengthCm = 0, WidthCm = 0, HeightCm = 0;
  std::string Reference;
};

struct LabelRequest {
  Address Sender, Recipient;
  Parcel Paket;
  std::string Product, ProfileKey, LabelFormat;
  std::string Leitcodierung;  // "streng" or "hinweis" override the connection's mode
};

struct LabelResult {
  std::string TrackingNumber, CarrierShipmentID;
  std::string Label;  // the label file's bytes
  std::string LabelFormat;
  std::string RawResponse;
  std::vector<std::string> Hinweise;
  bool NichtLeitcodierbar = false;
};

// The carrier registered an order but gave no usable label with it: what
// it registered (its numbers and answer, no label), so that the order can
// be taken back there instead of staying unknown here.
class EtikettFehlt : public Error {
 public:
  EtikettFehlt(std::string meldung, LabelResult angelegt) : Error(std::move(meldung)), Angelegt(std::move(angelegt)) {}
  LabelResult Angelegt;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual void Cancel(const Kontext& k, const Shipment& s) = 0;
  virtual LabelResult CreateLabel(const Kontext& k, const LabelRequest& r) = 0;
  virtual void Test(const Kontext& k) = 0;
};

// The carrier's judgement of the addresses of a request; no label is made.
struct AnschriftPruefung {
  bool OK = false;                  // the carrier accepts the addresses
  bool NichtLeitcodierbar = false;  // refused as not routable by machine
  std::vector<std::string> Hinweise;
};

// Optional: checks sender and recipient with the carrier before a label is bought.
class AnschriftPruefer {
 public:
  virtual ~AnschriftPruefer() = default;
  virtual AnschriftPruefung PruefeAnschrift(const Kontext& k, const LabelRequest& r) = 0;
};

// Optional: a note after a successful test (the postage balance).
class TestHinweisGeber {
 public:
  virtual ~TestHinweisGeber() = default;
  virtual std::string TestHinweis() = 0;
};

using AdapterFactory =
    std::function<std::unique_ptr<Adapter>(const Connection&, const Credentials&, const Settings&)>;

// Filled once at program start, before requests are served.
void RegisterAdapter(const std::string& apiType, AdapterFactory f);
// The adapter of a stored connection; refuses a type without adapter and
// empty access data. Throws kh::Error.
std::unique_ptr<Adapter> BuildAdapter(const Repository& repo, const Connection& c);

// ---- HTTP ----------------------------------------------------------------

struct HttpRequest {
  std::string Method = "GET";
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  std::string BasicUser, BasicPassword;
  bool Basic = false;  // Basic authentication, also with empty values

  void SetHeader(const std::string& name, std::string value);
  std::string Header(std::string_view name) const;
};

struct HttpResponse {
  long Status = 0;
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
};

// The largest answer read; a larger one is an error, never a cut label.
inline constexpr size_t kMaxAntwort = 20 * 1024 * 1024;

// Sends through the package's one client: 45 seconds at most, the
// caller's deadline, no redirects, only to hosts outside the own network
// unless allowed. Status codes are not judged. Throws kh::Error:
// "Verbindung fehlgeschlagen: ..." without answer (the cause in German),
// "Antwort unvollständig: ..." for a broken body, "Antwort zu groß: ..."
// beyond kMaxAntwort, and kWebseiteStattDaten for an HTML page (a
// maintenance page in front of the interface; its body goes to the log),
// except a 401 to a request with a bearer token, which mitBearerToken
// answers with a new token first.
HttpResponse doRequest(const Kontext& k, HttpRequest r);
inline constexpr const char* kWebseiteStattDaten =
    "Der Paketdienst antwortet mit einer Webseite statt mit Daten (Wartung?)";
// A request with "Accept: application/json" and, with a body, the JSON
// text as body with "Content-Type: application/json".
HttpRequest jsonRequest(const std::string& method, const std::string& url, std::string jsonBody = {});
// Sends with the bearer token token(false); an answer 401 asks once for a
// new one, token(true), and sends again. When the new token is refused, the
// first answer stands (the refusal is logged under the carrier's name).
HttpResponse mitBearerToken(const Kontext& k, HttpRequest r, const std::function<std::string(bool neu)>& token,
                            const std::string& dienst);

// The start of a carrier's answer for a message: its first n bytes and "…"
// when it is longer.
std::string anfang(const std::string& s, size_t n);

// ---- senders and label files ---------------------------------------------

Address SenderFromBetrieb(const betriebe::Betrieb* b);
Address EffectiveSender(const Connection& c, const betriebe::Betrieb* b);

std::string slug(std::string_view name);
std::string connectionFolder(const Connection& c);
std::string sanitizeFileName(std::string_view name);
// "uploads/paketscheine/<id>-<slug>/<YYYY>/<MM>/<name>_<vorgang>.<ext>":
// the name is the tracking number (or the time of issue when it has none),
// the number that of the label's attempt, which is never given twice, so
// that no label's file is ever another's (vorgang 0: the name alone).
std::string LabelStoragePath(const Connection& c, std::string_view fileName, std::string_view format,
                             std::chrono::system_clock::time_point t, int64_t vorgang = 0);

}  // namespace kh::shipping
