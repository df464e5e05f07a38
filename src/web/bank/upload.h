#pragma once
// Reading a statement file: the upload form, recognising each file's format,
// and the parked uploads. An upload whose file names another own IBAN than
// the chosen bank account is not imported at once: it is parked under a
// random token in a private folder below the data directory, and the same
// user confirms (onto the chosen or the matching account) or cancels it.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "finance/bankimport/bankimport.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleBankImportUploadForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportUpload(Server& s, httpd::Request& r, httpd::Response& w);

// The URL with "key=value" added ("?" or "&"), both query-escaped; the URL
// unchanged for an empty value.
std::string appendQuery(std::string_view url, std::string_view key, std::string_view value);
// The trimmed target when it is a local path, else "/finance/bank-import".
std::string safeBankImportReturnTo(std::string_view ziel);

// The format of one statement file: the given one guides the choice
// ("camt053", "camt052", "mt940", "consors_csv", "consors_xlsx").
std::string bankImportFormatErkennen(std::string_view bytes, std::string_view gegeben);
// The lines of one file in that format; throws for an unknown format or an
// unreadable file. Of a camt file also the account IBANs it names.
std::vector<finance::BankImportTx> bankImportDateiLesen(std::string_view bytes, const std::string& format,
                                                       std::vector<std::string>* hinweise = nullptr,
                                                       std::vector<std::string>* kontoIBANs = nullptr);
// The own account's IBAN named in a camt or MT940 file, comparable; "" else.
std::string bankImportDateiIBAN(std::string_view bytes, const std::string& format);

// A parked upload.
struct pendingBankImport {
  std::string Token;
  int64_t UserID = 0;
  int64_t BankAccountID = 0;
  std::string Format, FileName, ImportedIBAN, SelectedIBAN, BankName;
  int64_t PassendesKontoID = 0;
  std::string PassendesKontoName, ReturnTo;
  std::chrono::system_clock::time_point CreatedAt;
};

// The store of parked uploads in one folder (0700, files 0600). A park
// older than 24 hours is refused and removed by the next save.
class BankImportParkplatz {
 public:
  explicit BankImportParkplatz(std::string ordner) : ordner_(std::move(ordner)) {}
  // Parks the raw upload; fills Token and CreatedAt.
  std::string Speichern(std::string_view roh, pendingBankImport& p) const;
  // The park of the user, without taking it; throws when the token is
  // malformed, unknown, expired or of another user.
  pendingBankImport Lesen(const std::string& token, int64_t userID) const;
  // Takes the park for this request alone: after a successful take no other
  // request can read it. Returns the raw upload; the park is gone.
  std::string Uebernehmen(const std::string& token, int64_t userID, pendingBankImport& p) const;
  // Removes parks older than 24 hours (and leftovers of interrupted takes).
  void Aufraeumen() const;
  const std::string& Ordner() const { return ordner_; }

 private:
  std::string ordner_;
};

// The store of the server: "bankimport-zwischenspeicher" below the data
// directory (beside the uploads, not served by the file pages).
BankImportParkplatz bankImportParkplatz(const Server& s);

// Id and name of the first bank account whose IBAN equals the given one
// (comparable form); 0 and "" when none does.
std::pair<int64_t, std::string> bankkontoNachIBAN(Server& s, std::string_view iban);

}  // namespace kh::web
