#pragma once
// Parcel labels made in the shop: the tracking numbers the shop holds for
// the recent orders of a connection become shipments of the order's
// document (source "shop"); those the shop no longer lists are marked
// cancelled, and listed again they become valid again. Labels made in this
// program are never touched.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::shop {

class Adapter;
struct Connection;

struct SendungsAbgleich {
  int64_t Bestellungen = 0;   // orders the shop answered for (also with an empty list)
  int64_t Uebernommen = 0;    // labels taken over as new shipments
  int64_t Storniert = 0;      // labels taken over earlier, no longer listed
  int64_t WiederGueltig = 0;  // cancelled labels listed again
  int64_t Verworfen = 0;      // tracking links dropped as not http or https
  std::string Warnung;        // the first failure of the run

  // German summary; empty when there is nothing to say.
  std::string Text() const;
};

// Throws kh::Error only when the candidate orders cannot be read.
SendungsAbgleich SendungenAbgleichen(const db::DB& db, Adapter* a, const Connection* c);

// The comparison key of a tracking number: without any white space, in capitals.
std::string SendungsCode(const std::string& code);

// A tracking link as it may be stored and shown as a link: trimmed, with
// the scheme http or https; anything else gives the empty text.
std::string sichereTrackingURL(const std::string& url);

}  // namespace kh::shop
