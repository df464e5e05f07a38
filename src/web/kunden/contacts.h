#pragma once
// The address book's list and its spreadsheet export.
#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "contacts/contact.h"
#include "contacts/sepa.h"
#include "contacts/suchtreffer.h"
#include "contacts/ustid.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleContactsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleContactExport(Server& s, httpd::Request& r, httpd::Response& w);
void handleContactView(Server& s, httpd::Request& r, httpd::Response& w);
void handleContactNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleContactCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleContactEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleContactUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleContactAssignCreditor(Server& s, httpd::Request& r, httpd::Response& w);
void handleContactDeactivate(Server& s, httpd::Request& r, httpd::Response& w);
void handleContactReactivate(Server& s, httpd::Request& r, httpd::Response& w);
void handleContactHardDelete(Server& s, httpd::Request& r, httpd::Response& w);

namespace kontakte {

// The contact form read into the contact input: names and most fields as
// sent, country "DE" when empty and upper-cased, VAT identifier without
// blanks and upper-cased.
contacts::Input contactInputFromForm(const httpd::Request& r);
contacts::Input inputFromContact(const contacts::Contact& c);
// One mandate row per position of the longer of creditor ids and references.
std::vector<contacts::SepaMandat> sepaMandateAusFormular(const httpd::Request& r);
std::vector<contacts::WeitereUStID> weitereUStIDsAusFormular(const httpd::Request& r);

// A self-billing credit note issued to a contact.
struct Gutschrift {
  int64_t ID = 0;
  std::string DocumentNumber;
  std::string DocumentDate;
  std::optional<std::string> DueDate;
  std::string Status;
  double SubtotalNet = 0;
  double TaxTotal = 0;
  double TotalGross = 0;
};
BOOST_DESCRIBE_STRUCT(Gutschrift, (), (ID, DocumentNumber, DocumentDate, DueDate, Status, SubtotalNet, TaxTotal,
                                       TotalGross))

// The self-billing credit notes to the contact in the given businesses,
// newest first; failures give what was read so far.
std::vector<Gutschrift> selfBillingsForContact(const db::DB& db, int64_t contactID,
                                               const betriebe::BetriebFreigabe& betriebe);

}  // namespace kontakte

}  // namespace kh::web
