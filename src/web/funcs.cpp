#include "web/funcs.h"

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
  fm["pop3Takt"] = tmpl::fn([](int64_t minuten) { return finance::Pop3AbruftaktText(minuten); });
  fm["smimeText"] = tmpl::fn([](const std::string& k) { return smime::StatusText(k); });
  fm["smtpVerschluesselung"] = tmpl::fn([](const std::string& k) { return mail::VerschluesselungText(k); });
  // Compiles the markup patterns now rather than on the first page view.
  (void)textInline("");
}

}  // namespace kh::web
