#pragma once
// The routes of the incoming-invoice and receipt pages.
namespace kh::web {

class Routen;

void eingangRouten(Routen& r);

}  // namespace kh::web
