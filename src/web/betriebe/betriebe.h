#pragma once
// The business pages: overview and list, the business form (new, create,
// edit, update, delete, deactivate) with its side-menu tab, and the print
// settings of one business (logo, letterhead PDF, PDF output switches,
// layout texts, DATEV numbers).
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "betriebe/stamm/betrieb.h"
#include "httpd/http.h"

namespace kh::betriebe {
struct Unternehmensdaten;
}

namespace kh::web {

class Server;

// The master fields of the business form as entered.
struct betriebFormValues : betriebe::BetriebInput {};
BOOST_DESCRIBE_STRUCT(betriebFormValues, (betriebe::BetriebInput), ())

// The values of a new business before the user typed anything.
betriebFormValues betriebStartwerte();
betriebFormValues formValuesFromRequest(httpd::Request& r);
betriebe::BetriebInput toBetriebInput(const betriebFormValues& v);
// The fields of the business form checked strictly before anything is
// stored: text that is no number, a negative or too large a value, a
// percentage above 100 throw kh::Invalid naming the field. The numbers of
// `v` are those the rules read.
void betriebFormPruefen(Server& s, httpd::Request& r, betriebFormValues& v);
// A millimetre field of the print layout, by the rule of its column
// `spalte` of the business (named by the column's label); empty is 0, text
// that is no number or a negative one throws kh::Invalid naming the field.
double betriebMillimeter(std::string_view text, std::string_view spalte);
// The trimmed "main_db_expense_account_id" when it is a whole number, else
// the fallback.
int64_t mainDbExpenseID(httpd::Request& r, int64_t fallback);
betriebe::Betrieb betriebAusWerten(const betriebFormValues& v);
betriebFormValues betriebWerteAusUnternehmen(betriebFormValues v, const betriebe::Unternehmensdaten& u);
betriebFormValues werteAusBetrieb(const betriebe::Betrieb& b);
// One of the 13 tab ids, else "tab-stamm".
std::string betriebTab(std::string_view wert);
// "texte", "kopffuss" or "darstellung".
std::string betriebPdfTab(std::string_view wert);

// Logo width and height as read from the form.
double logoWidthFromForm(httpd::Request& r);
double logoHeightFromForm(httpd::Request& r);
// The content type of the logo preview by the stored path's extension.
std::string logoContentType(std::string_view path);

void handleBetriebeOverview(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebeList(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebDeactivate(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebMenueSave(Server& s, httpd::Request& r, httpd::Response& w);

void handleBetriebLogoUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebLogoPreview(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebLogoDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebPdfOutputSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebPdfLayoutTextsSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebDatevSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebLetterheadPdfUpload(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebLetterheadPdfDelete(Server& s, httpd::Request& r, httpd::Response& w);

// The header, footer and document texts of the PDF layout as a form sends
// them; the self-billing text is the caller's, which knows what stands
// when the form carries none.
betriebe::PdfLayoutTextInput pdfLayoutTexteAusFormular(const httpd::Values& v);

}  // namespace kh::web
