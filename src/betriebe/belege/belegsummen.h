#pragma once
// The totals rule of sales documents, in integers throughout: lines grouped
// by VAT rate, the VAT of each group from its net sum, distributed back onto
// the lines, and the VAT per rate the e-invoice writers need.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "betriebe/belege/beleg.h"

namespace kh::betriebe {

struct steuerGruppe {
  double Satz = 0;
  int64_t satzH = 0;
  int64_t Netto4 = 0;
  int64_t NettoCt = 0;
  int64_t SteuerCt = 0;
  std::vector<size_t> index;
};

struct Belegsummen {
  double Netto = 0, Steuer = 0, Brutto = 0;
  std::vector<steuerGruppe> Gruppen;
};

int64_t satzHundertstel(double rate);
int64_t zehntausendstel(double amount);
// n / d rounded half away from zero; d > 0.
int64_t teileGerundet(int64_t n, int64_t d);
// The VAT in cents of a net in cents at a rate in hundredths of a percent.
int64_t steuerCent(int64_t nettoCt, int64_t satzH);
// A document priced in gross amounts (a shop order as the shop computed it)
// takes the gross of each rate group from the exact sum of its line nets and
// the VAT as the part of that gross above the group net: the group's gross
// is then the sum of its lines' gross prices. Every other document takes the
// VAT from the group net in cents.
std::vector<steuerGruppe> steuerGruppenBilden(const std::vector<DocumentItem>& items, bool ausBrutto = false);
bool steuerVerteilen(std::vector<DocumentItem>& items, bool ausBrutto = false);
Belegsummen belegsummenBerechnen(const std::vector<DocumentItem>& items, bool ausBrutto = false);
void zeilenbetraegeSetzen(std::vector<DocumentItem>& items);
double BelegBrutto(const std::vector<double>& nets, const std::vector<double>& rates, bool ausBrutto = false);
// The totals a document stores: its lines get their distributed VAT, the
// global discount (type and value as stored) is taken off per rate group.
struct GespeicherteSummen {
  double Netto = 0, Steuer = 0, Brutto = 0, Rabatt = 0;
};
GespeicherteSummen gespeicherteSummen(std::vector<DocumentItem>& items, const std::string& rabattTyp,
                                      double rabattWert, bool ausBrutto = false);
// The net of a global discount from its type and value over base B, VAT T, gross G.
double globalDiscountNet(const std::string& type, double value, double B, double T, double G);
// VAT per rate ("19.00") for the e-invoice writers; amounts are document-level
// charges (zuschlaege) or allowances per rate key.
std::map<std::string, double> xrSteuerJeSatz(const Document& d, bool rabattInZeilen,
                                             const std::map<std::string, double>& betraege, bool zuschlaege,
                                             double summe);
std::string satzSchluessel(double rate);

}  // namespace kh::betriebe
