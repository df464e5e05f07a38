#include "web/funcs.h"

#include "betriebe/eingang/eingang.h"
#include "finance/pop3_accounts.h"
#include "mail/mail.h"
#include "smime/smime.h"
#include "web/barchart.h"
#include "web/funcs_intern.h"
#include "web/markup.h"

namespace kh::web {

void registerFuncs(tmpl::FuncMap& fm, Server* /*srv*/) {
  funcs::registerZahlen(fm);
  funcs::registerTexte(fm);
  funcs::registerListen(fm);
  funcs::registerLager(fm);
  fm["statBarChart"] = tmpl::fn([](const tmpl::Value& rows, const std::string& field, const std::string& colour) {
    return tmpl::HTML{statisticsBarChart(rows, field, colour)};
  });
  // The gross amount of an incoming invoice (record or map) in euros; 0 for
  // a foreign currency without rate.
  fm["incomingGrossEUR"] = tmpl::fn([](const tmpl::Value& v) {
    auto zahl = [](const tmpl::Value& x) {
      switch (x.kind()) {
        case tmpl::Kind::Int: return static_cast<double>(x.integer());
        case tmpl::Kind::Uint: return static_cast<double>(x.uinteger());
        case tmpl::Kind::Float: return x.floating();
        default: return 0.0;
      }
    };
    betriebe::eingang::IncomingInvoice inv;
    inv.TotalGross = zahl(v["TotalGross"]);
    inv.Currency = std::string(v["Currency"].str());
    if (double k = zahl(v["ExchangeRate"]); k > 0) inv.ExchangeRate = k;
    return betriebe::eingang::InEuro(inv, inv.TotalGross).value_or(0.0);
  });
  // Whether the e-invoice view of an incoming invoice (record or map) can be offered.
  fm["eAnsicht"] = tmpl::fn([](const tmpl::Value& v) {
    if (v.kind() < tmpl::Kind::Map) return false;
    betriebe::eingang::IncomingInvoice inv;
    inv.XMLPath = std::string(v["XMLPath"].str());
    inv.SourceFormat = std::string(v["SourceFormat"].str());
    if (auto p = v["PdfPath"].str(); !p.empty()) inv.PdfPath = std::string(p);
    return betriebe::eingang::eAnsichtVerfuegbar(inv);
  });
  fm["pop3Takt"] = tmpl::fn([](int64_t minuten) { return finance::Pop3AbruftaktText(minuten); });
  fm["smimeText"] = tmpl::fn([](const std::string& k) { return smime::StatusText(k); });
  fm["smtpVerschluesselung"] = tmpl::fn([](const std::string& k) { return mail::VerschluesselungText(k); });
  // Compiles the markup patterns now rather than on the first page view.
  (void)textInline("");
}

}  // namespace kh::web
