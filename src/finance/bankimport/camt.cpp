#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/strings.h"
#include "common/xmlfehler.h"
#include "contacts/sepa.h"
#include "fmtde/fmtde.h"
#include "finance/bankimport/leser.h"
#include "finance/bankimport/leser_intern.h"
#include "money/money.h"

namespace kh::finance {

namespace {

struct Othr {
  std::string id, prtry;
};
struct Partei {
  std::string nm, ptyNm;
  std::vector<Othr> othr, ptyOthr;
};
struct TxCode {
  std::string subFmly, fmly, prtry;
};
struct Detail {
  std::string acctSvcrRef, e2e, mndt;
  Partei dbtr, cdtr, ultmtCdtr;
  std::string dbtrIban, cdtrIban;
  std::vector<std::string> ustrd;
  std::string cdtrRef;
  std::string amt, txAmt, cdtDbt;
  TxCode code;
  std::string rsnCd, rsnPrtry;
};
struct Eintrag {
  size_t nr = 0;  // the entry's place in the file, from 1, for refusals
  std::string amt, ccy, cdtDbt, sts, stsCd, bookDt, bookDtTm, valDt, valDtTm, acctSvcrRef, addtl, rvsl;
  // NtryDtls/Btch/NbOfTxs: the entry is the booking of a batch.
  std::string btchAnzahl;
  TxCode code;
  std::vector<Detail> details;
};

bool gleichOhneFall(std::string_view a, std::string_view b) { return equalFold(a, b); }

std::string feldName(const Eintrag& e, std::string_view feld) { return "Buchung " + std::to_string(e.nr) + ", " + std::string(feld); }

// The field's name is only written into a refusal: a readable value (all
// but a few) is read without it, a refused one again with it.
template <class Lesen, class Name>
auto mitNameBeiFehler(Lesen&& lesen, Name&& name) {
  try {
    return lesen(std::string_view());
  } catch (const Invalid&) {
    // read again with the file's name, so that the message names it
    return lesen(name());
  }
}

double betragLesen(const Eintrag& e, const std::string& s, std::string_view feld) {
  return mitNameBeiFehler([&](std::string_view name) { return fmtde::fremdBetrag(s, name); },
                          [&] { return feldName(e, feld); });
}

// The day of a date element, or of a date-time element (its time is not
// kept).
std::string datum(const Eintrag& e, const std::string& dt, const std::string& dtTm, std::string_view wo) {
  auto lesen = [&](std::string_view text, std::string_view art) {
    return mitNameBeiFehler([&](std::string_view name) { return fmtde::fremdDatum(text, name); },
                            [&] { return feldName(e, std::string(wo) + std::string(art)); });
  };
  if (!trim(dt).empty()) return lesen(dt, "/Dt");
  const std::string t = trim(dtTm);
  if (t.empty()) return "";
  if (t.size() < 16 || t[10] != 'T') return lesen(t, "/DtTm");
  return lesen(t.substr(0, 10), "/DtTm");
}

// Read in place: every entry has two codes to look at.
bool rueckgabeCode(const TxCode& c) {
  const std::string_view sub = trimView(c.subFmly);
  for (std::string_view r : {"ARET", "PRDD", "RPCR", "RRTN", "UPDD"})
    if (equalFold(sub, r)) return true;
  // The proprietary code's pieces between "+", " " and "/".
  const std::string_view p = c.prtry;
  size_t anfang = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '+' || p[i] == ' ' || p[i] == '/') {
      const std::string_view stueck = p.substr(anfang, i - anfang);
      if (stueck == "109" || stueck == "159") return true;
      anfang = i + 1;
    }
  }
  return false;
}

std::string glaeubigerDerPartei(const Partei& p) {
  std::vector<const Othr*> alle;
  for (const auto& o : p.othr) alle.push_back(&o);
  for (const auto& o : p.ptyOthr) alle.push_back(&o);
  for (const Othr* o : alle)
    if (gleichOhneFall(trim(o->prtry), "SEPA") && !trim(o->id).empty()) return contacts::NormalizeGlaeubigerID(trim(o->id));
  for (const Othr* o : alle)
    if (leser::glaeubigerGueltig(o->id)) return contacts::NormalizeGlaeubigerID(o->id);
  return "";
}

std::string parteiName(const Partei& p) {
  std::string n = trim(p.nm);
  return n.empty() ? trim(p.ptyNm) : n;
}

double detailBetrag(const Eintrag& e, const Detail& d) {
  std::string a = trim(d.amt);
  return a.empty() ? betragLesen(e, d.txAmt, "TxDtls/AmtDtls/TxAmt/Amt") : betragLesen(e, a, "TxDtls/Amt");
}

// Fills the line `t` (new, built where it is kept) from the entry and its
// detail.
void position(const Eintrag& e, const Detail* d, BankImportTx& t) {
  t.Date = datum(e, e.bookDt, e.bookDtTm, "BookgDt");
  t.ValueDate = datum(e, e.valDt, e.valDtTm, "ValDt");
  t.AcctSvcrRef = d && !d->acctSvcrRef.empty() ? d->acctSvcrRef : e.acctSvcrRef;
  if (d) {
    t.DebtorName = parteiName(d->dbtr);
    t.CreditorName = parteiName(d->cdtr);
    t.DebtorIBAN = d->dbtrIban;
    t.CreditorIBAN = d->cdtrIban;
    // The purpose's lines joined with " | ", written straight into the line.
    for (const auto& u : d->ustrd) {
      const std::string x = trim(u);
      if (x.empty()) continue;
      if (!t.Reference.empty()) t.Reference += " | ";
      t.Reference += x;
    }
    const std::string ref = trim(d->cdtrRef);
    if (!ref.empty() && toLower(t.Reference).find(toLower(ref)) == std::string::npos) {
      if (!t.Reference.empty()) t.Reference += " | ";
      t.Reference += ref;
    }
    t.EndToEndID = d->e2e;
    t.MandateID = d->mndt;
    t.SepaCreditorID = glaeubigerDerPartei(d->cdtr);
    if (t.SepaCreditorID.empty()) t.SepaCreditorID = glaeubigerDerPartei(d->ultmtCdtr);
    std::string grund = toUpper(trim(d->rsnCd));
    if (grund.empty()) grund = toUpper(trim(d->rsnPrtry));
    if (!grund.empty()) {
      t.IsReturn = true;
      t.ReturnReason = grund;
    }
  }
  if (t.Reference.empty()) t.Reference = trim(e.addtl);
  // xs:boolean: "true" and "1" are true.
  const std::string rvsl = trim(e.rvsl);
  if (gleichOhneFall(rvsl, "true") || rvsl == "1" || rueckgabeCode(e.code) || (d && rueckgabeCode(d->code))) t.IsReturn = true;
  leser::ruecklaeuferAusText(t, e.addtl);
}

void eintragZuZeilen(const Eintrag& e, std::vector<BankImportTx>& out) {
  std::string sts = trim(e.sts);
  if (sts.empty()) sts = e.stsCd;
  if (gleichOhneFall(sts, "PDNG")) return;
  double betrag = betragLesen(e, e.amt, "Amt");
  bool soll = gleichOhneFall(e.cdtDbt, "DBIT");
  if (soll) betrag = -betrag;
  auto vorzeichen = [&](const Detail& d) {
    double a = detailBetrag(e, d);
    if (gleichOhneFall(d.cdtDbt, "DBIT") || (d.cdtDbt.empty() && betrag < 0)) a = -a;
    return a;
  };
  // Each line is built in its place in the list and taken back when it is
  // none (no day, nothing moved). A line failing to read throws the whole
  // file away, so a half-built last line is never seen.
  const std::string waehrung = toUpper(trim(e.ccy));
  auto zeile = [&](const Detail* d, double a) {
    BankImportTx& t = out.emplace_back();
    position(e, d, t);
    t.Amount = a;
    t.Currency = waehrung;
    if (t.Date.empty() || t.Amount == 0) out.pop_back();
  };
  bool teilbar = e.details.size() > 1;
  if (teilbar) {
    double summe = 0;
    for (const auto& d : e.details) {
      if (!(detailBetrag(e, d) > 0)) {
        teilbar = false;
        break;
      }
      summe += vorzeichen(d);
    }
    if (teilbar && !(std::abs(summe - betrag) < 0.005)) teilbar = false;
  }
  if (teilbar) {
    const size_t erste = out.size();
    for (const auto& d : e.details) zeile(&d, vorzeichen(d));
    for (size_t i = erste; i < out.size(); ++i) out[i].Sammler = int64_t(e.nr);
    return;
  }
  const size_t erste = out.size();
  zeile(e.details.empty() ? nullptr : &e.details.front(), betrag);
  if (out.size() == erste) return;
  // The booking of a batch of one transaction, given with its detail: the
  // other format may give the batch line alone.
  const std::string anzahl = trim(e.btchAnzahl);
  if (e.details.size() == 1 && anzahl == "1") {
    out.back().Sammler = int64_t(e.nr);
    return;
  }
  // A batch of several kept as one line of its sum, with its first
  // transaction's details (the transactions carry no amounts of their own,
  // or theirs do not add up): the other format gives the batch's line of
  // the same sum.
  int64_t posten = 0;
  if (std::from_chars(anzahl.data(), anzahl.data() + anzahl.size(), posten).ptr != anzahl.data() + anzahl.size())
    posten = 0;
  if (posten > 1 || e.details.size() > 1) {
    out.back().Sammler = int64_t(e.nr);
    out.back().SammlerPosten = posten > 1 ? posten : int64_t(e.details.size());
  }
}

// The booked entries of one statement against its balances.
struct Salden {
  std::string iban;
  double eroeffnung = 0, schluss = 0, summe = 0;
  bool hatEroeffnung = false, hatSchluss = false;
  size_t nummer = 0;
};

struct Saldo {
  std::string art, amt, cdtDbt;
};

// Names and paths compared with the length first, then the bytes: against
// a literal the length is known where it is compared, and the bytes are
// compared by a load or two instead of a call. Every element of a file
// passes several of these.
template <size_t N>
inline bool ist(std::string_view a, const char (&b)[N]) {
  return a.size() == N - 1 && std::memcmp(a.data(), b, N - 1) == 0;
}

// The open elements: their local names (interned by the parser, valid for
// the whole parse) and the same path joined with "/", so that the part below
// any depth is a view into one buffer, not a new string per element.
class Pfad {
 public:
  size_t size() const { return offen_.size(); }
  std::string_view operator[](size_t i) const { return offen_[i].name; }
  // "Refs/EndToEndId" for depth 6 of ".../TxDtls/Refs/EndToEndId".
  std::string_view unter(size_t ab) const {
    return ab < offen_.size() ? std::string_view(text_.get() + offen_[ab].anfang, laenge_ - offen_[ab].anfang)
                              : std::string_view();
  }
  // Written into a buffer of its own: a string's append and push_back are
  // calls, and every element of the file passes here.
  void rein(std::string_view n) {
    const size_t trenner = offen_.empty() ? 0 : 1;
    if (laenge_ + trenner + n.size() > platz_) wachsen(laenge_ + trenner + n.size());
    if (trenner) text_[laenge_++] = '/';
    offen_.push_back({n, laenge_});
    if (!n.empty()) std::memcpy(text_.get() + laenge_, n.data(), n.size());
    laenge_ += n.size();
  }
  void raus() {
    const size_t a = offen_.back().anfang;
    laenge_ = a > 0 ? a - 1 : 0;
    offen_.pop_back();
  }

 private:
  void wachsen(size_t mindestens) {
    const size_t neu = std::max<size_t>({mindestens, 2 * platz_, 256});
    std::unique_ptr<char[]> t(new char[neu]);
    if (laenge_) std::memcpy(t.get(), text_.get(), laenge_);
    text_ = std::move(t);
    platz_ = neu;
  }
  struct Offen {
    std::string_view name;
    size_t anfang;  // of its name in the joined path
  };
  std::vector<Offen> offen_;
  std::unique_ptr<char[]> text_;
  size_t laenge_ = 0, platz_ = 0;
};

// Walks the document with the parser's event interface (no tree is built)
// and hands every element start and end (with the path of local names from
// the root) and every text to the user: `start(const Pfad&)`,
// `text(std::string_view)`, `ende(const Pfad&)` (the element still on the
// path). A document type declaration stops the parse (no DTD is loaded, no
// entity declared, nothing fetched), so does any well-formedness error;
// both are thrown after the parser has returned, never through it.
// The error numbers XmlFehlerUrsache reads are libxml2's.
static_assert(XML_ERR_TAG_NAME_MISMATCH == 76 && XML_ERR_INVALID_CHAR == 9 && XML_ERR_EXTRA_CONTENT == 86);

template <class Nutzer>
class SaxLauf {
 public:
  // A camt statement is nested a dozen levels deep.
  static constexpr size_t kTiefeHoechstens = 100;
  static void laufen(std::string_view utf8, Nutzer& n) {
    if (utf8.empty()) throw Error("leeres Dokument");
    if (utf8.size() > static_cast<size_t>(INT_MAX)) throw Error("Dokument zu groß");
    // Files of one upload are read in threads side by side: the parser's
    // globals are set up once, before any of them parses.
    static std::once_flag bereit;
    std::call_once(bereit, [] { xmlInitParser(); });
    SaxLauf l(n);
    // The parser reads the text in slices from where it lies: a parser made
    // over memory first copies the whole file (a statement of 100,000
    // entries is some 80 MB, every page of the copy faulted in fresh).
    Scheibe rest{utf8};
    xmlParserCtxtPtr ctxt =
        xmlCreateIOParserCtxt(nullptr, nullptr, &SaxLauf::scheibeLesen, nullptr, &rest, XML_CHAR_ENCODING_NONE);
    if (!ctxt) throw Error("XML-Leser konnte nicht angelegt werden");
    xmlSAXHandler h{};
    h.initialized = XML_SAX2_MAGIC;
    h.startElementNs = &SaxLauf::beiStart;
    h.endElementNs = &SaxLauf::beiEnde;
    h.characters = &SaxLauf::beiText;
    h.cdataBlock = &SaxLauf::beiText;
    h.ignorableWhitespace = &SaxLauf::beiText;
    h.internalSubset = &SaxLauf::beiDoctype;
    h.externalSubset = &SaxLauf::beiDoctype;
    h.serror = &SaxLauf::beiFehler;
    // The context frees its own handler block at the end: it gets it back
    // before that.
    xmlSAXHandler* eigen = ctxt->sax;
    ctxt->sax = &h;
    ctxt->userData = &l;
    l.ctxt_ = ctxt;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt);
    const bool wohlgeformt = ctxt->wellFormed != 0;
    ctxt->sax = eigen;
    ctxt->userData = ctxt;
    xmlFreeParserCtxt(ctxt);
    if (l.ausnahme_) std::rethrow_exception(l.ausnahme_);
    if (!l.abbruch_.empty()) throw Error(l.abbruch_);
    if (!wohlgeformt) throw Error(l.fehler_.empty() ? "ungültiges XML" : l.fehler_);
    if (!l.wurzel_) throw Error("leeres Dokument");
  }

 private:
  explicit SaxLauf(Nutzer& n) : nutzer_(n) {}

  // What the parser has not taken yet.
  struct Scheibe {
    std::string_view rest;
  };
  static int scheibeLesen(void* p, char* ziel, int len) {
    std::string_view& rest = static_cast<Scheibe*>(p)->rest;
    const size_t n = std::min(rest.size(), static_cast<size_t>(std::max(len, 0)));
    std::memcpy(ziel, rest.data(), n);
    rest.remove_prefix(n);
    return static_cast<int>(n);
  }

  static SaxLauf& von(void* p) { return *static_cast<SaxLauf*>(p); }
  static const char* c(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

  void stopp(std::string grund) {
    if (abbruch_.empty() && !ausnahme_) abbruch_ = std::move(grund);
    xmlStopParser(ctxt_);
  }
  // A failure of the user (also bad_alloc) is kept and thrown once the
  // parser has returned: no exception may cross the C library.
  template <class F>
  void geschuetzt(F&& f) {
    if (ausnahme_ || !abbruch_.empty()) return;
    try {
      f();
    } catch (...) {
      ausnahme_ = std::current_exception();
      xmlStopParser(ctxt_);
    }
  }

  static void beiStart(void* p, const xmlChar* name, const xmlChar*, const xmlChar*, int, const xmlChar**,
                       int nAttr, int, const xmlChar** attr) {
    SaxLauf& l = von(p);
    l.geschuetzt([&] {
      // The currency of an amount (its one attribute of interest): five
      // pointers per attribute, the value from the fourth to the fifth.
      std::string_view ccy;
      for (int i = 0; i < nAttr && attr; ++i)
        if (attr[5 * i] && std::string_view(c(attr[5 * i])) == "Ccy" && attr[5 * i + 3] && attr[5 * i + 4])
          ccy = std::string_view(c(attr[5 * i + 3]), size_t(attr[5 * i + 4] - attr[5 * i + 3]));
      std::string_view n = name ? c(name) : "";
      if (!l.wurzel_) {
        l.wurzel_ = true;
        if (n != "Document") {
          l.stopp("unerwartetes Wurzelelement <" + std::string(n) + ">, erwartet <Document>");
          return;
        }
      }
      // Deeper than any statement is nested: refused before the parser's
      // own limit, with the line it was reached at.
      if (l.pfad_.size() >= kTiefeHoechstens) {
        l.stopp("Zeile " + std::to_string(xmlSAX2GetLineNumber(l.ctxt_)) + ": das Dokument ist zu tief verschachtelt (mehr als " +
                std::to_string(kTiefeHoechstens) + " Ebenen)");
        return;
      }
      l.pfad_.rein(n);
      l.nutzer_.start(l.pfad_, ccy);
    });
  }
  static void beiEnde(void* p, const xmlChar*, const xmlChar*, const xmlChar*) {
    SaxLauf& l = von(p);
    l.geschuetzt([&] {
      if (l.pfad_.size() == 0) return;
      l.nutzer_.ende(l.pfad_);
      l.pfad_.raus();
    });
  }
  static void beiText(void* p, const xmlChar* text, int len) {
    SaxLauf& l = von(p);
    l.geschuetzt([&] { l.nutzer_.text(std::string_view(c(text), static_cast<size_t>(len))); });
  }
  static void beiDoctype(void* p, const xmlChar*, const xmlChar*, const xmlChar*) {
    von(p).stopp("Dokumenttyp-Deklarationen (DOCTYPE) sind nicht erlaubt");
  }
  // The parser's first error names the fault, in German from its number
  // with line and column; the library's own text is never shown.
  static void beiFehler(void* p, xmlErrorPtr e) {
    SaxLauf& l = von(p);
    if (l.fehler_.empty() && e && e->level >= XML_ERR_ERROR) l.fehler_ = XmlFehlerText(e->code, e->line, e->int2);
  }

  Nutzer& nutzer_;
  xmlParserCtxtPtr ctxt_ = nullptr;
  Pfad pfad_;
  bool wurzel_ = false;
  std::string fehler_, abbruch_;
  std::exception_ptr ausnahme_;
};

// Where an element lies below the root: the statement list it belongs to,
// and the path below its entry (Ntry) or transaction detail (TxDtls). An
// entry is turned into its lines when it ends.
struct Leser {
  std::vector<BankImportTx> stmt, rpt;
  std::vector<Salden> stmtSalden, rptSalden;
  Saldo saldo;
  bool imSaldo = false;
  bool hatStmt = false;
  size_t eintraege = 0;
  std::vector<BankImportTx>* liste = nullptr;
  Eintrag eintrag;
  bool imEintrag = false;
  Detail* detail = nullptr;
  std::string* ziel = nullptr;
  // Set: the statement lines found are handed over in parts of `abgabeAb`
  // while the file is still read.
  const std::function<void(std::vector<BankImportTx>&&)>* abgabe = nullptr;
  size_t abgabeAb = 0;
  // Room for one part ahead (not more than a sane part, whatever is asked).
  void platzFuerTeil() { stmt.reserve(std::min<size_t>(abgabeAb, 1 << 16)); }

  Partei* partei(std::string_view rel, std::string_view& rest) {
    static const std::pair<std::string_view, Partei Detail::*> arten[] = {
        {"RltdPties/Dbtr/", &Detail::dbtr}, {"RltdPties/Cdtr/", &Detail::cdtr}, {"RltdPties/UltmtCdtr/", &Detail::ultmtCdtr}};
    for (const auto& [vor, feld] : arten) {
      if (rel.starts_with(vor)) {
        rest = rel.substr(vor.size());
        return &(detail->*feld);
      }
    }
    return nullptr;
  }

  void text(std::string_view v) {
    if (ziel) ziel->append(v);
  }

  // The statement or report open at depth 3, decided when it starts: the
  // elements below it need not compare the names above them again.
  enum class Auszug { kein, stmt, rpt };
  Auszug auszug = Auszug::kein;
  // The entry's child open at depth 5 is NtryDtls, and its child at depth 6
  // is TxDtls.
  bool imNtryDtls = false, imTxDtls = false;

  std::vector<Salden>& salden() { return auszug == Auszug::stmt ? stmtSalden : rptSalden; }

  void ende(const Pfad& p) {
    ziel = nullptr;
    if (imEintrag && p.size() == 4) {
      std::string sts = trim(eintrag.sts);
      if (sts.empty()) sts = eintrag.stsCd;
      if (!gleichOhneFall(sts, "PDNG") && !salden().empty()) {
        double b = betragLesen(eintrag, eintrag.amt, "Amt");
        salden().back().summe += gleichOhneFall(eintrag.cdtDbt, "DBIT") ? -b : b;
      }
      eintragZuZeilen(eintrag, *liste);
      if (abgabe && liste == &stmt && stmt.size() >= abgabeAb) {
        (*abgabe)(std::move(stmt));
        // The moved-from list has no room left: the next part gets its
        // room at once instead of growing into it line by line.
        stmt.clear();
        platzFuerTeil();
      }
      imEintrag = false;
      detail = nullptr;
    }
    if (imSaldo && p.size() == 4) {
      imSaldo = false;
      if (!salden().empty()) {
        Salden& s = salden().back();
        double b = fmtde::fremdBetrag(saldo.amt, "Saldo " + trim(saldo.art) + ", Bal/Amt");
        if (gleichOhneFall(saldo.cdtDbt, "DBIT")) b = -b;
        const std::string art = toUpper(trim(saldo.art));
        if ((art == "OPBD" || art == "PRCD") && !s.hatEroeffnung) {
          s.eroeffnung = b;
          s.hatEroeffnung = true;
        } else if (art == "CLBD") {
          s.schluss = b;
          s.hatSchluss = true;
        }
      }
    }
  }

  void start(const Pfad& p, std::string_view ccy) {
    ziel = nullptr;
    // p[0] is Document.
    if (p.size() < 3) return;
    if (p.size() == 3) {
      auszug = ist(p[1], "BkToCstmrStmt") && ist(p[2], "Stmt")      ? Auszug::stmt
               : ist(p[1], "BkToCstmrAcctRpt") && ist(p[2], "Rpt") ? Auszug::rpt
                                                              : Auszug::kein;
      if (auszug == Auszug::stmt) hatStmt = true;
      if (auszug != Auszug::kein) {
        salden().emplace_back();
        salden().back().nummer = salden().size();
      }
      return;
    }
    // Balances and entries lie only in a statement or report.
    if (auszug == Auszug::kein) return;
    if (p.size() == 6 && ist(p[3], "Acct") && ist(p[4], "Id") && ist(p[5], "IBAN") && !salden().empty()) {
      ziel = &salden().back().iban;
      return;
    }
    if (p.size() == 4 && ist(p[3], "Bal")) {
      saldo = Saldo();
      imSaldo = true;
      return;
    }
    if (imSaldo && p.size() > 4) {
      std::string_view rel = p.unter(4);
      if (ist(rel, "Tp/CdOrPrtry/Cd")) ziel = &saldo.art;
      else if (ist(rel, "Amt")) ziel = &saldo.amt;
      else if (ist(rel, "CdtDbtInd")) ziel = &saldo.cdtDbt;
      if (ziel) ziel->clear();
      return;
    }
    if (p.size() == 4 && ist(p[3], "Ntry")) {
      liste = auszug == Auszug::stmt ? &stmt : &rpt;
      eintrag = Eintrag();
      eintrag.nr = ++eintraege;
      imEintrag = true;
      detail = nullptr;
      return;
    }
    if (p.size() < 5 || !imEintrag) return;
    // Decided where they start, as for the statement above.
    if (p.size() == 5) imNtryDtls = ist(p[4], "NtryDtls");
    if (p.size() == 6) imTxDtls = imNtryDtls && ist(p[5], "TxDtls");
    if (p.size() == 6 && imTxDtls) {
      eintrag.details.emplace_back();
      detail = &eintrag.details.back();
      return;
    }
    if (p.size() > 6 && imTxDtls && detail) {
      if (detailBlatt(p[p.size() - 1])) startDetail(p.unter(6));
      return;
    }
    if (imNtryDtls) {
      if (p.size() == 7 && ist(p[5], "Btch") && ist(p[6], "NbOfTxs")) {
        ziel = &eintrag.btchAnzahl;
        ziel->clear();
      }
      return;
    }
    if (!eintragBlatt(p[p.size() - 1])) return;
    std::string_view rel = p.unter(4);
    Eintrag& e = eintrag;
    static const std::pair<std::string_view, std::string Eintrag::*> felder[] = {
        {"Amt", &Eintrag::amt},           {"CdtDbtInd", &Eintrag::cdtDbt},    {"Sts", &Eintrag::sts},
        {"Sts/Cd", &Eintrag::stsCd},      {"BookgDt/Dt", &Eintrag::bookDt},   {"BookgDt/DtTm", &Eintrag::bookDtTm},
        {"ValDt/Dt", &Eintrag::valDt},    {"ValDt/DtTm", &Eintrag::valDtTm},  {"AcctSvcrRef", &Eintrag::acctSvcrRef},
        {"AddtlNtryInf", &Eintrag::addtl}, {"RvslInd", &Eintrag::rvsl}};
    for (const auto& [pf, feld] : felder) {
      if (rel == pf) {
        ziel = &(e.*feld);
        ziel->clear();
        if (ist(rel, "Amt")) e.ccy = std::string(ccy);
        return;
      }
    }
    if (ist(rel, "BkTxCd/Domn/Fmly/SubFmlyCd")) ziel = &e.code.subFmly;
    else if (ist(rel, "BkTxCd/Domn/Fmly/Cd")) ziel = &e.code.fmly;
    else if (ist(rel, "BkTxCd/Prtry/Cd")) ziel = &e.code.prtry;
    if (ziel) ziel->clear();
  }

  // The last names of the paths read below: most elements of an entry are
  // containers, which are passed by without comparing their whole path
  // with every field's.
  static bool eintragBlatt(std::string_view n) {
    switch (n.size()) {
      case 2: return ist(n, "Cd") || ist(n, "Dt");
      case 3: return ist(n, "Amt") || ist(n, "Sts");
      case 4: return ist(n, "DtTm");
      case 7: return ist(n, "RvslInd");
      case 9: return ist(n, "CdtDbtInd") || ist(n, "SubFmlyCd");
      case 11: return ist(n, "AcctSvcrRef");
      case 12: return ist(n, "AddtlNtryInf");
      default: return false;
    }
  }
  static bool detailBlatt(std::string_view n) {
    switch (n.size()) {
      case 2: return ist(n, "Cd") || ist(n, "Nm") || ist(n, "Id");
      case 3: return ist(n, "Ref") || ist(n, "Amt");
      case 4: return ist(n, "IBAN") || ist(n, "Othr");
      case 5: return ist(n, "Prtry") || ist(n, "Ustrd");
      case 6: return ist(n, "MndtId");
      case 9: return ist(n, "CdtDbtInd") || ist(n, "SubFmlyCd");
      case 10: return ist(n, "EndToEndId");
      case 11: return ist(n, "AcctSvcrRef");
      default: return false;
    }
  }

  void startDetail(std::string_view rel) {
    Detail& d = *detail;
    static const std::pair<std::string_view, std::string Detail::*> felder[] = {
        {"Refs/AcctSvcrRef", &Detail::acctSvcrRef},
        {"Refs/EndToEndId", &Detail::e2e},
        {"Refs/MndtId", &Detail::mndt},
        {"RltdPties/DbtrAcct/Id/IBAN", &Detail::dbtrIban},
        {"RltdPties/CdtrAcct/Id/IBAN", &Detail::cdtrIban},
        {"RmtInf/Strd/CdtrRefInf/Ref", &Detail::cdtrRef},
        {"Amt", &Detail::amt},
        {"AmtDtls/TxAmt/Amt", &Detail::txAmt},
        {"CdtDbtInd", &Detail::cdtDbt},
        {"RtrInf/Rsn/Cd", &Detail::rsnCd},
        {"RtrInf/Rsn/Prtry", &Detail::rsnPrtry}};
    for (const auto& [pf, feld] : felder) {
      if (rel == pf) {
        ziel = &(d.*feld);
        ziel->clear();
        return;
      }
    }
    if (ist(rel, "RmtInf/Ustrd")) {
      d.ustrd.emplace_back();
      ziel = &d.ustrd.back();
      return;
    }
    if (ist(rel, "BkTxCd/Domn/Fmly/SubFmlyCd")) ziel = &d.code.subFmly;
    else if (ist(rel, "BkTxCd/Domn/Fmly/Cd")) ziel = &d.code.fmly;
    else if (ist(rel, "BkTxCd/Prtry/Cd")) ziel = &d.code.prtry;
    if (ziel) {
      ziel->clear();
      return;
    }
    std::string_view rest;
    Partei* pt = partei(rel, rest);
    if (!pt) return;
    if (ist(rest, "Nm")) ziel = &pt->nm;
    else if (ist(rest, "Pty/Nm")) ziel = &pt->ptyNm;
    else if (ist(rest, "Id/PrvtId/Othr")) pt->othr.emplace_back();
    else if (ist(rest, "Pty/Id/PrvtId/Othr")) pt->ptyOthr.emplace_back();
    else if (ist(rest, "Id/PrvtId/Othr/Id") && !pt->othr.empty()) ziel = &pt->othr.back().id;
    else if (ist(rest, "Id/PrvtId/Othr/SchmeNm/Prtry") && !pt->othr.empty()) ziel = &pt->othr.back().prtry;
    else if (ist(rest, "Pty/Id/PrvtId/Othr/Id") && !pt->ptyOthr.empty()) ziel = &pt->ptyOthr.back().id;
    else if (ist(rest, "Pty/Id/PrvtId/Othr/SchmeNm/Prtry") && !pt->ptyOthr.empty()) ziel = &pt->ptyOthr.back().prtry;
    if (ziel) ziel->clear();
  }
};

// The account's IBAN of each statement and of each report.
struct KontoLeser {
  std::vector<std::string> stmt, rpt;
  std::string* ziel = nullptr;
  void start(const Pfad& p, std::string_view) {
    ziel = nullptr;
    if (p.size() == 6 && ist(p[3], "Acct") && ist(p[4], "Id") && ist(p[5], "IBAN") &&
        ((ist(p[1], "BkToCstmrStmt") && ist(p[2], "Stmt")) || (ist(p[1], "BkToCstmrAcctRpt") && ist(p[2], "Rpt")))) {
      auto& liste = ist(p[1], "BkToCstmrStmt") ? stmt : rpt;
      liste.emplace_back();
      ziel = &liste.back();
    }
  }
  void text(std::string_view v) {
    if (ziel) ziel->append(v);
  }
  void ende(const Pfad&) { ziel = nullptr; }
};

}  // namespace

namespace leser {

std::string_view xmlAlsUtf8(std::string_view bytes, std::string& puffer) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // The character set of the XML declaration, when there is one; the text
  // handed to the parser always declares UTF-8, because it is UTF-8 by then
  // (an unknown name is read as UTF-8 too).
  if (!startsWith(bytes, "<?xml")) return bytes;
  size_t ende = bytes.find("?>");
  if (ende == std::string_view::npos || ende > 400) return bytes;
  std::string_view kopf = bytes.substr(0, ende);
  size_t p = kopf.find("encoding");
  if (p == std::string_view::npos) return bytes;
  size_t a = kopf.find_first_of("\"'", p);
  if (a == std::string_view::npos) return bytes;
  size_t e = kopf.find(kopf[a], a + 1);
  if (e == std::string_view::npos) return bytes;
  std::string enc = toLower(trim(kopf.substr(a + 1, e - a - 1)));
  if (enc == "utf-8") return bytes;
  const std::string_view rest = bytes.substr(e);
  puffer.assign(bytes.substr(0, a + 1));
  puffer += "UTF-8";
  if (enc == "cp1252" || enc == "windows-1252") puffer += NachUtf8(rest, true);
  else if (enc == "latin1" || enc == "iso8859-1" || enc == "iso-8859-1") puffer += NachUtf8(rest, false);
  else puffer += rest;
  return puffer;
}

}  // namespace leser

std::vector<BankImportTx> ParseCamt053(std::string_view content) { return ParseCamt053(content, nullptr); }

std::vector<BankImportTx> ParseCamt053(std::string_view content, std::vector<std::string>* hinweise) {
  return ParseCamt053(content, hinweise, nullptr);
}

namespace {

std::vector<BankImportTx> camtLesen(std::string_view content, std::vector<std::string>* hinweise,
                                    std::vector<std::string>* kontoIBANs,
                                    const std::function<void(std::vector<BankImportTx>&&)>* abgabe, size_t teil) {
  Leser l;
  l.abgabe = abgabe;
  l.abgabeAb = std::max<size_t>(1, teil);
  if (abgabe) l.platzFuerTeil();
  try {
    std::string puffer;
    SaxLauf<Leser>::laufen(leser::xmlAlsUtf8(content, puffer), l);
  } catch (const Error&) {
    rethrowWrapped("camt.053-XML konnte nicht gelesen werden");
  }
  if (hinweise)
    for (const Salden& s : l.hatStmt ? l.stmtSalden : l.rptSalden)
      if (s.hatEroeffnung && s.hatSchluss) {
        auto h = saldenLuecke(s.nummer, trim(s.iban), s.eroeffnung, s.summe, s.schluss);
        if (!h.empty()) hinweise->push_back(std::move(h));
      }
  if (kontoIBANs) {
    kontoIBANs->clear();
    for (const auto* liste : {&l.stmtSalden, &l.rptSalden})
      for (const Salden& s : *liste) {
        std::string n = NormalizeIBAN(s.iban);
        if (!n.empty() && std::find(kontoIBANs->begin(), kontoIBANs->end(), n) == kontoIBANs->end())
          kontoIBANs->push_back(std::move(n));
      }
  }
  return std::move(l.hatStmt ? l.stmt : l.rpt);
}

}  // namespace

std::vector<BankImportTx> ParseCamt053(std::string_view content, std::vector<std::string>* hinweise,
                                       std::vector<std::string>* kontoIBANs) {
  return camtLesen(content, hinweise, kontoIBANs, nullptr, 0);
}

void ParseCamt053Teile(std::string_view content, size_t teil,
                       const std::function<void(std::vector<BankImportTx>&&)>& abgabe,
                       std::vector<std::string>* hinweise, std::vector<std::string>* kontoIBANs) {
  // Only the lines of statements go out early: a file with statements
  // gives those alone, and one of reports alone is known at its end.
  std::vector<BankImportTx> rest = camtLesen(content, hinweise, kontoIBANs, &abgabe, teil);
  if (!rest.empty()) abgabe(std::move(rest));
}

std::vector<std::string> CamtKontoIBANs(std::string_view content) {
  KontoLeser k;
  try {
    std::string puffer;
    SaxLauf<KontoLeser>::laufen(leser::xmlAlsUtf8(content, puffer), k);
  } catch (const Error&) {
    // a file that is no readable camt names no account; the import reports why it cannot read it
    return {};
  }
  std::vector<std::string> out;
  for (const auto* liste : {&k.stmt, &k.rpt})
    for (const auto& i : *liste) {
      std::string n = NormalizeIBAN(i);
      if (!n.empty() && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
  return out;
}

std::string CamtKontoIBAN(std::string_view content) {
  KontoLeser k;
  try {
    std::string puffer;
    SaxLauf<KontoLeser>::laufen(leser::xmlAlsUtf8(content, puffer), k);
  } catch (const Error&) {
    // A file that cannot be decoded names no account; the reader itself
    // reports why when the upload goes on.
    return "";
  }
  for (const auto* liste : {&k.stmt, &k.rpt})
    for (const auto& i : *liste)
      if (!trim(i).empty()) return trim(i);
  return "";
}

}  // namespace kh::finance
