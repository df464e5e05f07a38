#pragma once
// Settings and status of the automatic PDF signature of generated documents:
// the configuration with its key material (credential set "pdf_signature")
// and the status report the settings page shows.
#include <boost/describe/class.hpp>
#include <string>

#include "db/db.h"

namespace kh::pdfsig {

struct Config {
  bool Enabled = false;
  std::string SignerName;
  std::string Reason;
  std::string Location;
  std::string Contact;
  std::string CertPEM;
  std::string KeyPEM;
  std::string ChainPEM;
  std::string Passphrase;
  bool Visible = false;
  int VisiblePage = 1;
  double LowerLeftX = 335;
  double LowerLeftY = 70;
  double UpperRightX = 535;
  double UpperRightY = 130;
  // The credential store's message when the set cannot be decrypted.
  std::string MaterialFehler;
};
BOOST_DESCRIBE_STRUCT(Config, (),
                      (Enabled, SignerName, Reason, Location, Contact, Visible, VisiblePage, LowerLeftX, LowerLeftY,
                       UpperRightX, UpperRightY, MaterialFehler))

struct StatusReport {
  bool Enabled = false;
  bool HasMaterial = false;
  bool CanSign = false;
  std::string Message;
  std::string LastStatus;    // "signed", "error", "disabled", "missing_material" or empty
  std::string LastMessage;
  std::string LastSignedAt;  // "YYYY-MM-DD HH:MM:SS" or empty
};
BOOST_DESCRIBE_STRUCT(StatusReport, (), (Enabled, HasMaterial, CanSign, Message, LastStatus, LastMessage, LastSignedAt))

// Reads settings and material (with the application key). Never throws.
Config LoadConfig(const db::DB& db, const std::string& key);
// Whether signing is switched on and possible, and why not. Never throws.
StatusReport GetStatusReport(const db::DB& db, const std::string& key);
// Signs the PDF (PAdES baseline B) when signing is switched on and the
// material is complete and valid, and records the outcome ("signed",
// "disabled", "missing_material" or "error") with its message and time in
// the settings. In every other case the bytes come back unchanged. Never
// throws. With vermerken false the outcome is only logged when it is a
// failure: a sample page signed for a look writes nothing.
std::string SignIfEnabled(const db::DB& db, const std::string& key, const std::string& pdf, bool vermerken = true);

}  // namespace kh::pdfsig
