#pragma once
// Sales documents by e-mail: the mail form and its sending, the one-click
// mail of a finalised document and the bulk mail of several documents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"

namespace kh::betriebe {
struct Customer;
}

namespace kh::web {

class Server;

// The address for the purpose "billing" (billing address first) or any
// other purpose (main address first); "" when the customer has none.
std::string preferredCustomerEmail(const betriebe::Customer& k, std::string_view zweck);

// Exactly one mail address in RFC 5322 form, a display name with the
// address in angle brackets accepted: the bare address and the display
// name. Lists, groups, comments and control characters give none.
struct MailEmpfaenger {
  std::string Adresse;
  std::string Name;
};
std::optional<MailEmpfaenger> einzelneMailAdresse(std::string_view text);

// Records a mail of the document: time, recipient, count plus one.
void MarkEmailSent(Server& s, int64_t documentID, const std::string& an);

void handleDocumentEmailForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleDocumentEmailSend(Server& s, httpd::Request& r, httpd::Response& w);
void handleInvoiceSendEmail(Server& s, httpd::Request& r, httpd::Response& w);

// The result of a bulk mail: sent, not sent (skipped or failed) and one
// text per failed document ("number: reason").
struct BulkMailErgebnis {
  int Gesendet = 0;
  int NichtGesendet = 0;
  std::vector<std::string> Fehler;
};
// Sends each finalised document of the type and business in the given
// order; r may be null (no client data in the audit entry).
BulkMailErgebnis bulkSendInvoiceEmails(Server& s, const std::vector<int64_t>& ids, int64_t betriebID,
                                       int64_t userID, const std::string& userName, const httpd::Request* r,
                                       const std::string& art);

}  // namespace kh::web
