#pragma once
// The goods receipt pages: the paged list, the form of a delivery with
// several positions, and the view of one receipt.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/lager/wareneingang.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleGoodsReceiptsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleGoodsReceiptNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleGoodsReceiptCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleGoodsReceiptView(Server& s, httpd::Request& r, httpd::Response& w);
// POST: the single goods receipt of the article page.
void handleGoodsReceiptAdd(Server& s, httpd::Request& r, httpd::Response& w);

// The warehouses whose receipts the user may see: no value when he is
// unrestricted; otherwise every warehouse, active or not, that he may use
// (an empty list when they cannot be read).
std::optional<std::vector<int64_t>> erlaubteLagerIDs(Server& s, const httpd::Request& r);
// The success text of a single goods receipt.
std::string wareneingangMeldung(const std::optional<betriebe::GoodsReceiptResult>& ergebnis,
                                const std::string& einlagerung, double menge, double preis);

}  // namespace kh::web
