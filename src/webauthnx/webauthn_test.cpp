/*
 * Drives passkey registration and sign-in from start to finish against a software authenticator. A
 * Begin call yields options and a session, the fixture builds the answer a browser would send, and
 * the Finish call must accept it or throw WebAuthnError with the expected reason. The session
 * carries the challenge, so it has to go to the Finish call of the same ceremony. Ceremony holds
 * relying party, user and authenticator; Login builds on it and registers the credential first.
 * The refusal tables change one part of an otherwise valid answer and search the German exception
 * text. Further tests cover base URLs, COSE keys and the session store.
 */
#include "webauthnx/webauthn.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "webauthnx/cose.h"
#include "webauthnx/passkeys.h"
#include "webauthnx/testauth.h"

namespace kh::webauthnx {
namespace {

using namespace testauth;

// as_string throws when the value is of another kind, so an option of the wrong JSON type fails
// the test instead of being compared.
std::string js(const boost::json::value& v) { return std::string(v.as_string()); }

TEST(RelyingPartyTest, FromBaseURL) {
  struct {
    const char* url;
    const char* id;
    const char* origin;
  } cases[] = {
      {"http://localhost:8080", "localhost", "http://localhost:8080"},
      {"https://kontor.example/", "kontor.example", "https://kontor.example"},
      {"https://Kontor.Example:443/app?x=1", "kontor.example", "https://kontor.example"},
      {"https://kontor.example:8443", "kontor.example", "https://kontor.example:8443"},
      {"http://[::1]:8080", "[::1]", "http://[::1]:8080"},
      {"http://[::1]", "[::1]", "http://[::1]"},
      {"http://:8080", "localhost", "http://:8080"},
  };
  for (const auto& c : cases) {
    RelyingParty rp = New(c.url);
    EXPECT_EQ(rp.ID, c.id) << c.url;
    EXPECT_EQ(rp.Origin, c.origin) << c.url;
    EXPECT_EQ(rp.DisplayName, "KontorBuchhaus");
  }
  // An ftp scheme, a URL without a scheme and one with user information must throw instead of
  // producing a relying party.
  EXPECT_THROW(New("ftp://kontor.example"), WebAuthnError);
  EXPECT_THROW(New("kontor.example"), WebAuthnError);
  EXPECT_THROW(New("https://user:pw@kontor.example"), WebAuthnError);
}

// Keys of every offered algorithm verify their own signatures and refuse
// changed data.
TEST(COSE, AllOfferedAlgorithms) {
  // The second column holds COSE algorithm identifiers. The six RSA rows differ only in padding
  // and hash, so they test that Verify follows the alg stored in the key and not the key type
  // alone.
  struct {
    const char* kind;
    int64_t alg;
  } cases[] = {{"P-256", -7}, {"P-384", -35}, {"P-521", -36}, {"RSA", -257}, {"RSA", -258},
               {"RSA", -259}, {"RSA", -37},   {"RSA", -38},   {"RSA", -39},  {"ED25519", -8}};
  // RSA key generation is slow, so one key serves all six RSA rows; coseKey and sign receive the
  // algorithm separately.
  PKey rsa = makeKey("RSA");
  for (const auto& c : cases) {
    PKey k = std::string(c.kind) == "RSA" ? rsa : makeKey(c.kind);
    std::string cose = coseKey(k.get(), c.alg);
    EXPECT_EQ(cose::KeyAlgorithm(cose), c.alg);
    std::string sig = sign(k.get(), "daten", c.alg);
    EXPECT_NO_THROW(cose::Verify(cose, "daten", sig)) << c.alg;
    // "datem" differs from "daten" in the last letter only. The signature stays well formed, so
    // the refusal comes from the check over the data and not from parsing.
    EXPECT_THROW(cose::Verify(cose, "datem", sig), WebAuthnError) << c.alg;
  }
}

TEST(COSE, MalformedKeysAreRefused) {
  PKey k = makeKey("P-256");
  // P-256 coordinates are 32 bytes wide; the "short coordinate" row below depends on starting from
  // the full width.
  std::string x = bnParam(k.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32);
  std::string y = bnParam(k.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32);
  std::string yBad = y;
  // For a given x the curve has just the two values y and p - y, so flipping the lowest bit of y
  // in practice leaves the curve while the length stays right.
  yBad[31] ^= 1;
  // Writes an EC key with the COSE labels 1 (kty), 3 (alg), -1 (crv), -2 (x) and -3 (y). With kty
  // 2, alg -7, crv 1 and both true coordinates the key is valid, so a row that changes one
  // argument is refused for that argument.
  auto ec2 = [&](int64_t kty, int64_t alg, int64_t crv, const std::string& xx, const std::string& yy) {
    return cMap(5) + cInt(1) + cInt(kty) + cInt(3) + cInt(alg) + cInt(-1) + cInt(crv) + cInt(-2) + cBytes(xx) +
           cInt(-3) + cBytes(yy);
  };
  struct {
    const char* name;
    std::string key;
  } cases[] = {
      {"point not on curve", ec2(2, -7, 1, x, yBad)},
      {"curve does not fit alg", ec2(2, -7, 2, x, y)},
      {"key type does not fit alg", ec2(3, -7, 1, x, y)},
      {"unsupported alg", ec2(2, -999, 1, x, y)},
      {"short coordinate", ec2(2, -7, 1, x.substr(1), y)},
      {"missing y", cMap(4) + cInt(1) + cInt(2) + cInt(3) + cInt(-7) + cInt(-1) + cInt(1) + cInt(-2) + cBytes(x)},
      {"no alg", cMap(1) + cInt(1) + cInt(2)},
      {"not a map", cInt(5)},
      {"empty x", ec2(2, -7, 1, "", y)},
      {"empty", ""},
      {"truncated", ec2(2, -7, 1, x, y).substr(0, 40)},
      {"trailing byte", ec2(2, -7, 1, x, y) + '\0'},
      {"nested", cMap(1) + cInt(1) + std::string(10, char(0x81)) + cInt(0)},
      {"Ed25519 wrong curve", cMap(4) + cInt(1) + cInt(1) + cInt(3) + cInt(-8) + cInt(-1) + cInt(7) + cInt(-2) + cBytes(std::string(32, 'a'))},
      {"RSA modulus empty", cMap(4) + cInt(1) + cInt(3) + cInt(3) + cInt(-257) + cInt(-1) + cBytes("") + cInt(-2) + cBytes("\x01\x00\x01")},
  };
  for (const auto& c : cases) {
    // KeyAlgorithm has to judge the whole key and not just read label 3: the point off the curve
    // still states a readable alg of -7 and must throw here as well.
    EXPECT_THROW(cose::KeyAlgorithm(c.key), WebAuthnError) << c.name;
    EXPECT_THROW(cose::Verify(c.key, "d", "s"), WebAuthnError) << c.name;
  }
}

// The parts of a registration answer; each case changes one of them.
struct RegParts {
  std::string type = "webauthn.create";
  // Empty means that answer() takes the challenge of the session.
  std::string challenge;
  std::string origin = "http://localhost:8080";
  std::string rpID = "localhost";
  // User present (0x01), user verified (0x04) and attested credential data (0x40) add up to 0x45.
  uint8_t flags = 0x45;
  // Also selects the statement: "packed" is signed, with attestationKey if that is set and
  // otherwise with the credential key; other formats get an empty map.
  std::string fmt = "none";
  std::optional<std::string> cose;      // replaces the credential key in the authenticator data
  std::optional<std::string> authData;  // replaces the authenticator data
  std::optional<std::string> attStmt;   // replaces the statement
  std::optional<std::string> attObj;    // replaces the attestation object
  std::optional<std::string> rawID;     // replaces id and rawId of the answer
  std::optional<std::string> json;      // replaces the whole answer
  PKey attestationKey;                  // packed with x5c
  std::string cert;
};

// The base for registration tests. Overrides in RegParts act at different depths: cose replaces
// part of the authenticator data, authData all of it, attObj the whole attestation object and json
// the complete answer. The outer override wins, and inner ones then have no effect.
class Ceremony : public ::testing::Test {
 protected:
  void SetUp() override {
    rp = New("http://localhost:8080");
    // Handle 7 stands for the registered user throughout; the tests use 8 and 9 for other people.
    user = WebAuthnUser{userHandle(7), "anna", "Anna Beispiel", {}};
  }

  // Without a cose override the authenticator writes its own data. Otherwise the WebAuthn layout
  // is assembled by hand, so that a malformed key can sit inside authenticator data that is
  // correct in every other field.
  std::string authDataOf(const RegParts& p) {
    if (p.authData) return *p.authData;
    if (!p.cose) return auth.registrationAuthData(p.rpID, p.flags);
    // The credential ID length is two bytes, high byte first: 300 bytes would be written as 0x01
    // 0x2c. AAGUID, length, ID and key follow the 37 bytes of RP ID hash, flags and counter.
    return sha256(p.rpID) + char(p.flags) + Authenticator::counterBytes(auth.counter) + auth.aaguid +
           char(auth.credentialID.size() >> 8) + char(auth.credentialID.size()) + auth.credentialID + *p.cose;
  }

  std::string answer(RegParts p, const SessionData& s) {
    if (p.json) return *p.json;
    // p is a copy, so the challenge filled in here does not reach the caller. That lets a test
    // pass the same RegParts to registerWith repeatedly and get the right challenge each time.
    if (p.challenge.empty()) p.challenge = s.Challenge;
    std::string cd = clientData(p.type, p.challenge, p.origin);
    // Client data and authenticator data must be final before the statement is built, because the
    // packed signature covers the authenticator data followed by the SHA-256 of the client data.
    std::string ad = authDataOf(p);
    std::string stmt;
    // An explicit statement wins over fmt, which allows "none" with content or "packed" without
    // sig. The generated packed statements always state alg -7, so they fit P-256 keys only.
    if (p.attStmt) stmt = *p.attStmt;
    else if (p.fmt == "packed" && p.attestationKey)
      stmt = cMap(3) + cText("alg") + cInt(-7) + cText("sig") + cBytes(sign(p.attestationKey.get(), ad + sha256(cd))) +
             cText("x5c") + cArray(1) + cBytes(p.cert);
    else if (p.fmt == "packed")
      stmt = cMap(2) + cText("alg") + cInt(-7) + cText("sig") + cBytes(sign(auth.key.get(), ad + sha256(cd)));
    else stmt = cMap(0);
    std::string obj = p.attObj ? *p.attObj : attestationObject(p.fmt, stmt, ad);
    // rawID changes the outer JSON only. The authenticator data keeps the real credential ID, and
    // that mismatch is what the "answer id differs" case relies on.
    return registrationJSON(p.rawID ? *p.rawID : auth.credentialID, cd, obj);
  }

  // Runs both steps with a new challenge per call. The credential is only returned, not added to
  // user, so the user has none unless the test stores it, as Login::SetUp does.
  NewCredential registerWith(const RegParts& p) {
    Begun b = BeginRegistration(rp, user);
    return FinishRegistration(rp, user, b.Session, answer(p, b.Session));
  }

  // Returns the refusal text, or "angenommen" on success. That word contains none of the reasons
  // searched for, so an unexpected acceptance fails the comparison. Exceptions of other types pass
  // through and fail the test.
  std::string refusal(const RegParts& p) {
    try {
      registerWith(p);
      return "angenommen";
    } catch (const WebAuthnError& e) {
      return e.what();
    }
  }

  RelyingParty rp;
  WebAuthnUser user;
  Authenticator auth;
};

TEST_F(Ceremony, CreationOptions) {
  Begun b = BeginRegistration(rp, user);
  auto o = boost::json::parse(b.OptionsJSON).as_object().at("publicKey").as_object();
  EXPECT_EQ(o.at("rp").at("id"), "localhost");
  EXPECT_EQ(o.at("rp").at("name"), "KontorBuchhaus");
  // JSON cannot hold raw bytes, so handle, challenge and credential IDs travel as base64url text.
  EXPECT_EQ(js(o.at("user").at("id")), base64URLEncode(user.ID));
  EXPECT_EQ(o.at("user").at("name"), "anna");
  EXPECT_EQ(o.at("user").at("displayName"), "Anna Beispiel");
  EXPECT_EQ(js(o.at("challenge")), b.Session.Challenge);
  EXPECT_EQ(base64URLDecode(b.Session.Challenge)->size(), 32u);
  // WebAuthn counts the timeout in milliseconds; this is five minutes.
  EXPECT_EQ(o.at("timeout"), 300000);
  std::vector<int64_t> algs;
  for (const auto& p : o.at("pubKeyCredParams").as_array()) algs.push_back(p.at("alg").as_int64());
  // The order is part of the check, since an authenticator reads this list from most to least
  // preferred.
  EXPECT_EQ(algs, (std::vector<int64_t>{-7, -35, -36, -257, -258, -259, -37, -38, -39, -8}));
  // The user has no credentials yet, so there is nothing to exclude and the member is left out
  // altogether.
  EXPECT_FALSE(o.contains("excludeCredentials"));
  EXPECT_NE(BeginRegistration(rp, user).Session.Challenge, b.Session.Challenge);
}

TEST_F(Ceremony, NoneAndPackedSelfAttestationAreAccepted) {
  // "packed" without an attestation key is self attestation: the new credential key signs its own
  // registration.
  for (const char* fmt : {"none", "packed"}) {
    RegParts p;
    p.fmt = fmt;
    NewCredential c = registerWith(p);
    EXPECT_EQ(c.ID, auth.credentialID);
    EXPECT_EQ(c.PublicKey, auth.cose());
    EXPECT_EQ(c.Alg, -7);
    EXPECT_EQ(c.AAGUID, auth.aaguid);
    EXPECT_EQ(c.AttestationFormat, fmt);
    EXPECT_TRUE(c.UserVerified);
  }
  // Key and alg must change together, because the encoded key states the algorithm. The default
  // format "none" has no signature, so the fixed alg -7 of the packed statements plays no part.
  auth.key = makeKey("ED25519");
  auth.alg = -8;
  RegParts p;
  EXPECT_EQ(registerWith(p).Alg, -8);
}

TEST_F(Ceremony, PackedWithCertificate) {
  RegParts p;
  p.fmt = "packed";
  p.attestationKey = makeKey("P-256");
  p.cert = attestationCert(p.attestationKey.get(), "Authenticator Attestation", auth.aaguid);
  EXPECT_EQ(registerWith(p).AttestationFormat, "packed");

  // From here each certificate breaks one requirement: the subject text, the CA setting, the
  // AAGUID, the signing key, and finally the certificate encoding itself. The first registration
  // above showed that a matching AAGUID is accepted.
  p.cert = attestationCert(p.attestationKey.get(), "Irgendwas", "");
  EXPECT_NE(refusal(p).find("Authenticator Attestation"), std::string::npos);
  p.cert = attestationCert(p.attestationKey.get(), "Authenticator Attestation", "", true);
  EXPECT_NE(refusal(p).find("CA-Zertifikat"), std::string::npos);
  // The certificate names sixteen times 'x' as AAGUID while the authenticator data carries
  // auth.aaguid; the two must agree.
  p.cert = attestationCert(p.attestationKey.get(), "Authenticator Attestation", std::string(16, 'x'));
  EXPECT_NE(refusal(p).find("AAGUID"), std::string::npos);
  // A certificate of another key than the one that signed.
  PKey other = makeKey("P-256");
  p.cert = attestationCert(other.get(), "Authenticator Attestation", "");
  EXPECT_NE(refusal(p).find("Signatur ist ungültig"), std::string::npos);
  p.cert = "kein Zertifikat";
  EXPECT_NE(refusal(p).find("Attestierungszertifikat"), std::string::npos);
}

TEST_F(Ceremony, BadRegistrationsAreRefusedWithTheirReason) {
  PKey k = makeKey("P-256");
  std::string x = bnParam(auth.key.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32);
  std::string y = bnParam(auth.key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32);
  std::string nested;
  // A hundred one-element arrays around an integer are well-formed CBOR, so only the depth limit
  // can refuse them.
  for (int i = 0; i < 100; ++i) nested += cArray(1);
  nested += cInt(0);
  // change edits RegParts that would otherwise be accepted, and reason must occur in the message,
  // so a refusal for a different cause counts as a failure. In the flag rows 0x44 clears user
  // present, 0x55 adds the backup state 0x10 without the eligibility bit 0x08, and 0xC5 announces
  // extensions (0x80) that do not follow.
  struct Case {
    const char* name;
    std::function<void(RegParts&)> change;
    const char* reason;
  } cases[] = {
      {"wrong challenge", [](RegParts& p) { p.challenge = base64URLEncode(std::string(32, 'x')); }, "Challenge"},
      {"challenge not base64url", [](RegParts& p) { p.challenge = "!!"; }, "Challenge"},
      {"wrong origin", [](RegParts& p) { p.origin = "http://evil.example:8080"; }, "Ursprung"},
      {"origin without port", [](RegParts& p) { p.origin = "http://localhost"; }, "Ursprung"},
      {"https origin", [](RegParts& p) { p.origin = "https://localhost:8080"; }, "Ursprung"},
      {"wrong ceremony type", [](RegParts& p) { p.type = "webauthn.get"; }, "Zeremonietyp"},
      {"wrong rp id", [](RegParts& p) { p.rpID = "evil.example"; }, "Relying-Party-ID"},
      {"user not present", [](RegParts& p) { p.flags = 0x44; }, "UP-Flag"},
      {"backed up without eligibility", [](RegParts& p) { p.flags = 0x55; }, "Backup-Flags"},
      {"no attested credential", [this](RegParts& p) { p.authData = auth.assertionAuthData("localhost"); }, "AT-Flag"},
      {"authenticator data too short", [](RegParts& p) { p.authData = std::string(36, 'a'); }, "zu kurz"},
      {"trailing bytes", [this](RegParts& p) { p.authData = auth.registrationAuthData("localhost") + "x"; }, "überzählige Bytes"},
      {"extension flag without extensions", [](RegParts& p) { p.flags = 0xC5; }, "CBOR"},
      {"credential id length zero",
       [this](RegParts& p) { p.authData = sha256("localhost") + char(0x45) + std::string(4, '\0') + auth.aaguid + std::string(2, '\0') + auth.cose(); },
       "Länge der Credential-ID"},
      {"credential id beyond data",
       [this](RegParts& p) { p.authData = sha256("localhost") + char(0x45) + std::string(4, '\0') + auth.aaguid + "\x03\xff" + "abc"; },
       "abgeschnitten"},
      {"answer id differs", [](RegParts& p) { p.rawID = "andere-id"; }, "Credential-ID der Antwort"},
      {"none with statement", [](RegParts& p) { p.attStmt = cMap(1) + cText("alg") + cInt(-7); }, "\"none\" mit Inhalt"},
      {"statement not a map", [](RegParts& p) { p.attStmt = cArray(0); }, "keine Map"},
      {"unsupported format", [](RegParts& p) { p.fmt = "tpm"; }, "\"tpm\" wird nicht unterstützt"},
      {"packed signature over other data",
       [this](RegParts& p) {
         p.fmt = "packed";
         // The right key and a well-formed signature, but over other data than authenticator data
         // and client data hash.
         p.attStmt = cMap(2) + cText("alg") + cInt(-7) + cText("sig") + cBytes(sign(auth.key.get(), "anderes"));
       },
       "Signatur ist ungültig"},
      {"packed signature by another key",
       [k](RegParts& p) {
         p.fmt = "packed";
         p.attStmt = cMap(2) + cText("alg") + cInt(-7) + cText("sig") + cBytes(sign(k.get(), "x"));
       },
       "Signatur ist ungültig"},
      {"packed alg differs from key",
       [](RegParts& p) {
         p.fmt = "packed";
         // "sig" would not verify either, so the expected reason also fixes the order: alg is
         // compared with the credential key before the signature is checked.
         p.attStmt = cMap(2) + cText("alg") + cInt(-257) + cText("sig") + cBytes("sig");
       },
       "alg passt nicht"},
      {"packed without sig", [](RegParts& p) { p.fmt = "packed"; p.attStmt = cMap(1) + cText("alg") + cInt(-7); }, "sig fehlt"},
      {"packed garbage signature",
       [](RegParts& p) { p.fmt = "packed"; p.attStmt = cMap(2) + cText("alg") + cInt(-7) + cText("sig") + cBytes("\x30\x02\x01"); },
       "Signatur ist ungültig"},
      {"cose point off curve",
       [x, y](RegParts& p) {
         std::string yy = y;
         // Changes a high bit of y and keeps its 32 bytes, so the length check passes and the
         // curve check has to refuse the key.
         yy[0] ^= 0x40;
         p.cose = cMap(5) + cInt(1) + cInt(2) + cInt(3) + cInt(-7) + cInt(-1) + cInt(1) + cInt(-2) + cBytes(x) + cInt(-3) + cBytes(yy);
       },
       "COSE"},
      {"cose unsupported algorithm",
       [x, y](RegParts& p) {
         // Key type, curve and point remain valid; only alg -47, which is not among the offered
         // ones, can cause the refusal.
         p.cose = cMap(5) + cInt(1) + cInt(2) + cInt(3) + cInt(-47) + cInt(-1) + cInt(1) + cInt(-2) + cBytes(x) + cInt(-3) + cBytes(y);
       },
       "nicht unterstützt"},
      {"cose not a map", [](RegParts& p) { p.cose = cArray(1) + cInt(2); }, "COSE"},
      {"cose duplicate key",
       [x, y](RegParts& p) {
         // Label 1 appears twice with the same value 2, and the map header counts six pairs to
         // match. Duplicates are refused even when they agree, so no reader has to choose between
         // them.
         p.cose = cMap(6) + cInt(1) + cInt(2) + cInt(1) + cInt(2) + cInt(3) + cInt(-7) + cInt(-1) + cInt(1) + cInt(-2) + cBytes(x) + cInt(-3) + cBytes(y);
       },
       "doppelter"},
      {"cose nested too deep", [nested](RegParts& p) { p.cose = cMap(1) + cInt(1) + nested; }, "zu tief"},
      {"attestation object truncated",
       [this](RegParts& p) { p.attObj = attestationObject("none", cMap(0), auth.registrationAuthData("localhost")).substr(0, 60); },
       "unerwartetes Ende"},
      {"attestation object huge length",
       [](RegParts& p) { p.attObj = cMap(3) + cText("fmt") + cText("none") + cText("attStmt") + cMap(0) + cText("authData") + head(2, 1ULL << 40); },
       "unerwartetes Ende"},
      {"attestation object huge map",
       [](RegParts& p) { p.attObj = head(5, 0xffffffffffULL); },
       "unerwartetes Ende"},
      {"attestation object nested",
       [nested, this](RegParts& p) { p.attObj = attestationObject("none", cMap(1) + cText("x") + nested, auth.registrationAuthData("localhost")); },
       "zu tief"},
      {"attestation object indefinite", [](RegParts& p) { p.attObj = std::string("\xbf\xff", 2); }, "unbestimmte Längen"},
      {"attestation object tagged", [](RegParts& p) { p.attObj = std::string("\xc0\xa0", 2); }, "Tags"},
      {"attestation object not a map", [](RegParts& p) { p.attObj = cArray(0); }, "keine Map"},
      {"attestation object without authData", [](RegParts& p) { p.attObj = cMap(1) + cText("fmt") + cText("none"); }, "unvollständig"},
      {"not JSON", [](RegParts& p) { p.json = "{\"id\":"; }, "kein gültiges JSON"},
      {"deep JSON", [](RegParts& p) { p.json = std::string(5000, '[') + std::string(5000, ']'); }, "kein gültiges JSON"},
      {"wrong credential type",
       [](RegParts& p) { p.json = R"({"id":"YQ","rawId":"YQ","type":"password","response":{}})"; }, "public-key"},
      {"id and rawId differ",
       [](RegParts& p) { p.json = R"({"id":"YQ","rawId":"Yg","type":"public-key","response":{}})"; }, "id und rawId"},
      {"no response", [](RegParts& p) { p.json = R"({"id":"YQ","rawId":"YQ","type":"public-key"})"; }, "response fehlt"},
      {"client data not base64url",
       [](RegParts& p) {
         // "oA" is base64url for the byte 0xa0, an empty CBOR map, and "YQ" is the letter a.
         // Everything but clientDataJSON can therefore be decoded.
         p.json = R"({"id":"YQ","rawId":"YQ","type":"public-key","response":{"clientDataJSON":"***","attestationObject":"oA"}})";
       },
       "kein base64url"},
  };
  for (const auto& c : cases) {
    // New parts and, through refusal(), a new session for each case, so no change carries over to
    // the next one.
    RegParts p;
    c.change(p);
    std::string got = refusal(p);
    EXPECT_NE(got.find(c.reason), std::string::npos) << c.name << ": " << got;
  }
}

TEST_F(Ceremony, RegistrationBelongsToTheStateAndUser) {
  Begun b = BeginRegistration(rp, user);
  // This one answer is tried against several mismatching arguments and at the end against the
  // right ones.
  std::string ans = answer(RegParts{}, b.Session);
  WebAuthnUser other{userHandle(8), "bert", "Bert", {}};
  EXPECT_THROW(FinishRegistration(rp, other, b.Session, ans), WebAuthnError);
  // The answer to one ceremony does not fit another one's challenge.
  Begun b2 = BeginRegistration(rp, user);
  EXPECT_THROW(FinishRegistration(rp, user, b2.Session, ans), WebAuthnError);
  // A sign-in state cannot finish a registration.
  SessionData login = b.Session;
  // Challenge and user still match, so the refusal rests on the Ceremony field alone.
  login.Ceremony = "webauthn.get";
  EXPECT_THROW(FinishRegistration(rp, user, login, ans), WebAuthnError);
  // The relying party of another base URL refuses it.
  EXPECT_THROW(FinishRegistration(New("https://kontor.example"), user, b.Session, ans), WebAuthnError);
  // The answer succeeds after all the refusals, which shows that it was valid throughout and that
  // FinishRegistration does not use up a session. Single use comes from taking the session out of
  // the store.
  EXPECT_NO_THROW(FinishRegistration(rp, user, b.Session, ans));
}

// Every truncation and many single-byte changes of a valid attestation
// object end in a refusal or (where the change is harmless) acceptance,
// never in a crash or another kind of exception.
TEST_F(Ceremony, MutatedAttestationObjectsNeverCrash) {
  Begun b = BeginRegistration(rp, user);
  std::string cd = clientData("webauthn.create", b.Session.Challenge, "http://localhost:8080");
  std::string ad = auth.registrationAuthData("localhost");
  // Packed is chosen because its signature covers the authenticator data, so changes there are
  // noticed as well as damage to the CBOR structure.
  std::string obj = attestationObject(
      "packed", cMap(2) + cText("alg") + cInt(-7) + cText("sig") + cBytes(sign(auth.key.get(), ad + sha256(cd))), ad);
  int accepted = 0;
  // Catches WebAuthnError only; an exception of another type leaves the lambda and fails the test.
  // The same session serves all runs.
  auto run = [&](const std::string& o) {
    try {
      FinishRegistration(rp, user, b.Session, registrationJSON(auth.credentialID, cd, o));
      ++accepted;
    } catch (const WebAuthnError&) {
      // a refused answer counts nothing
    }
  };
  // Lengths 0 to size - 1, so the complete object is not among them and none may be accepted.
  for (size_t n = 0; n < obj.size(); ++n) run(obj.substr(0, n));
  EXPECT_EQ(accepted, 0);
  // In the first byte of a CBOR item the top three bits give the type and the low five the length.
  // 0x20 and 0x80 therefore change the type, 0x01 the length or value, and 0xff everything at
  // once.
  for (size_t i = 0; i < obj.size(); ++i)
    for (uint8_t m : {0x01, 0x20, 0x80, 0xff}) {
      std::string o = obj;
      o[i] = char(uint8_t(o[i]) ^ m);
      run(o);
    }
  // The unchanged object guarantees at least one acceptance. Without it a setup that refuses
  // everything would pass unnoticed.
  run(obj);
  EXPECT_GE(accepted, 1);
}

class Login : public Ceremony {
 protected:
  void SetUp() override {
    // Has to come first: it assigns user as a whole and would otherwise discard the credential
    // added below.
    Ceremony::SetUp();
    auth.counter = 0;
    // The stored key comes from a real registration with counter 0, so sign-in is tested with
    // exactly what FinishRegistration returns.
    NewCredential c = registerWith(RegParts{});
    user.Credentials.push_back(LibCredential{c.ID, c.PublicKey, c.SignCount});
  }
  // Unset members are filled by assertion() from the session, the user and the authenticator.
  struct Parts {
    std::string type = "webauthn.get";
    std::optional<std::string> challenge;
    std::string origin = "http://localhost:8080";
    std::string rpID = "localhost";
    // User present (0x01) and user verified (0x04); an assertion carries no attested credential,
    // so 0x40 is not set.
    uint8_t flags = 0x05;
    std::optional<std::string> handle;
    std::optional<std::string> sig;
    std::optional<std::string> rawID;
  };
  std::string assertion(const SessionData& s, const Parts& p) {
    std::string cd = clientData(p.type, p.challenge.value_or(s.Challenge), p.origin);
    std::string ad = auth.assertionAuthData(p.rpID, p.flags);
    // Signed after type, origin, RP ID and flags have been changed, so such an answer has a valid
    // signature and must be refused for the changed field itself.
    std::string sig = p.sig.value_or(sign(auth.key.get(), ad + sha256(cd)));
    return assertionJSON(p.rawID.value_or(auth.credentialID), cd, ad, sig, p.handle.value_or(user.ID));
  }
};

TEST_F(Login, AssertionOptions) {
  Begun b = BeginLogin(rp, user);
  auto o = boost::json::parse(b.OptionsJSON).as_object().at("publicKey").as_object();
  EXPECT_EQ(o.at("rpId"), "localhost");
  EXPECT_EQ(o.at("timeout"), 300000);
  EXPECT_EQ(js(o.at("challenge")), b.Session.Challenge);
  // ASSERT and not EXPECT, because the next line reads element 0.
  ASSERT_EQ(o.at("allowCredentials").as_array().size(), 1u);
  EXPECT_EQ(js(o.at("allowCredentials").as_array()[0].at("id")), base64URLEncode(auth.credentialID));
  auto d = boost::json::parse(BeginDiscoverableLogin(rp).OptionsJSON).as_object().at("publicKey").as_object();
  // A discoverable sign-in does not know the user yet and so cannot list credentials; the
  // authenticator offers its own.
  EXPECT_FALSE(d.contains("allowCredentials"));
  WebAuthnUser none{userHandle(9), "c", "C", {}};
  // In WebAuthn an empty list would mean the same as a discoverable sign-in, so a user without
  // credentials is refused at the start.
  EXPECT_THROW(BeginLogin(rp, none), WebAuthnError);
}

TEST_F(Login, SignInWithCounters) {
  // The credential was stored with counter 0, so 1 is an increase and gives no warning.
  auth.counter = 1;
  Begun b = BeginLogin(rp, user);
  LoginResult r = FinishLogin(rp, user, b.Session, assertion(b.Session, {}));
  EXPECT_EQ(r.CredentialID, auth.credentialID);
  EXPECT_EQ(r.SignCount, 1u);
  EXPECT_FALSE(r.CloneWarning);

  // Both counters 0: an authenticator without counter, no warning.
  auth.counter = 0;
  b = BeginLogin(rp, user);
  EXPECT_FALSE(FinishLogin(rp, user, b.Session, assertion(b.Session, {})).CloneWarning);

  // Stored 5, reported 5 or 3: warning.
  user.Credentials[0].SignCount = 5;
  // The counter must rise strictly: 5 after 5 warns just as 3 after 5 does. The sign-in still
  // succeeds and the caller decides what to do with the flag.
  for (uint32_t c : {5u, 3u}) {
    auth.counter = c;
    b = BeginLogin(rp, user);
    EXPECT_TRUE(FinishLogin(rp, user, b.Session, assertion(b.Session, {})).CloneWarning) << c;
  }
}

TEST_F(Login, BadAssertionsAreRefused) {
  PKey other = makeKey("P-256");
  struct Case {
    const char* name;
    std::function<void(Parts&)> change;
    const char* reason;
  } cases[] = {
      {"wrong challenge", [](Parts& p) { p.challenge = base64URLEncode(std::string(32, 'y')); }, "Challenge"},
      {"wrong origin", [](Parts& p) { p.origin = "http://evil.example:8080"; }, "Ursprung"},
      {"wrong type", [](Parts& p) { p.type = "webauthn.create"; }, "Zeremonietyp"},
      {"wrong rp id", [](Parts& p) { p.rpID = "evil.example"; }, "Relying-Party-ID"},
      {"user not present", [](Parts& p) { p.flags = 0x04; }, "UP-Flag"},
      {"signature over other data", [this](Parts& p) { p.sig = sign(auth.key.get(), "x"); }, "Signatur ist ungültig"},
      {"signature by another key", [other](Parts& p) { p.sig = sign(other.get(), "x"); }, "Signatur ist ungültig"},
      {"empty signature", [](Parts& p) { p.sig = "a"; }, "Signatur ist ungültig"},
      {"other user handle", [](Parts& p) { p.handle = userHandle(8); }, "Benutzerkennung"},
      {"credential not allowed", [](Parts& p) { p.rawID = "fremder-schluessel"; }, "nicht zugelassen"},
  };
  for (const auto& c : cases) {
    // Each case gets its own session, and the default Parts would be accepted, so the refusal
    // belongs to the one change.
    Begun b = BeginLogin(rp, user);
    Parts p;
    c.change(p);
    try {
      FinishLogin(rp, user, b.Session, assertion(b.Session, p));
      // Reached only when FinishLogin did not throw.
      ADD_FAILURE() << c.name << " angenommen";
    } catch (const WebAuthnError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // A state that demands user verification refuses an assertion without it.
  Begun b = BeginLogin(rp, user);
  // FinishLogin takes the demand from the session, not from the answer. Flags 0x01 report presence
  // without verification, while the default 0x05 further down satisfies the demand.
  b.Session.UserVerification = "required";
  Parts presentOnly;
  presentOnly.flags = 0x01;
  EXPECT_THROW(FinishLogin(rp, user, b.Session, assertion(b.Session, presentOnly)), WebAuthnError);
  b = BeginLogin(rp, user);
  b.Session.UserVerification = "required";
  EXPECT_NO_THROW(FinishLogin(rp, user, b.Session, assertion(b.Session, {})));  // UP and UV
}

TEST_F(Login, DiscoverableSignIn) {
  Begun b = BeginDiscoverableLogin(rp);
  int lookups = 0;
  // The callback receives the credential ID and user handle of the answer and returns the owner
  // with the stored credentials, from which the public key for the signature check is taken.
  auto lookup = [&](const Bytes& id, const Bytes& handle) {
    ++lookups;
    EXPECT_EQ(id, auth.credentialID);
    EXPECT_EQ(handle, user.ID);
    return user;
  };
  EXPECT_EQ(FinishDiscoverableLogin(rp, b.Session, assertion(b.Session, {}), lookup).CredentialID, auth.credentialID);
  EXPECT_EQ(lookups, 1);

  // Without user handle there is nobody to sign in.
  Parts p;
  p.handle = "";
  EXPECT_THROW(FinishDiscoverableLogin(rp, b.Session, assertion(b.Session, p), lookup), WebAuthnError);
  // The owner found for the credential must be the one the handle names.
  WebAuthnUser bert = user;
  // bert keeps the credentials of user and differs in the handle alone, so the signature would
  // still verify and only the comparison of handles can refuse.
  bert.ID = userHandle(8);
  auto wrongOwner = [&](const Bytes&, const Bytes&) { return bert; };
  EXPECT_THROW(FinishDiscoverableLogin(rp, b.Session, assertion(b.Session, {}), wrongOwner), WebAuthnError);
  // A lookup failure ends the sign-in.
  auto unknown = [](const Bytes&, const Bytes&) -> WebAuthnUser { throw WebAuthnError("nicht registriert"); };
  EXPECT_THROW(FinishDiscoverableLogin(rp, b.Session, assertion(b.Session, {}), unknown), WebAuthnError);
  // A discoverable state of a user-bound sign-in is refused.
  Begun bound = BeginLogin(rp, user);
  // lookup would find the right user, so the refusal depends on the session having been started
  // for a known user.
  EXPECT_THROW(FinishDiscoverableLogin(rp, bound.Session, assertion(bound.Session, {}), lookup), WebAuthnError);
}

TEST(CeremonyStoreTest, TakenOnceExpiresAndEvicts) {
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1000000));
  // The clock lambda holds now by reference; advancing the variable moves the time of the store
  // without waiting.
  CeremonyStore store(10000, std::chrono::minutes(5), [&] { return now; });
  SessionData s;
  s.Challenge = "abc";
  std::string tok = store.StoreSessionForUser(s, 42);
  EXPECT_EQ(tok.size(), 32u);
  auto t = store.TakeSession(tok);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->State.Challenge, "abc");
  EXPECT_EQ(t->UserID, 42);
  // Taking a session removes it, so an answer cannot be finished twice with the same token.
  EXPECT_FALSE(store.TakeSession(tok));
  EXPECT_FALSE(store.TakeSession("unbekannt"));

  // Taken exactly at 5 minutes it is still live; a second later it is gone.
  std::string a = store.StoreSession(s);
  std::string b2 = store.StoreSession(s);
  now += std::chrono::minutes(5);
  EXPECT_TRUE(store.TakeSession(a));
  now += std::chrono::seconds(1);
  EXPECT_FALSE(store.TakeSession(b2));
  // tok and a were taken and b2 has expired, so an expired entry no longer counts towards the
  // size.
  EXPECT_EQ(store.size(), 0u);

  // Full store: the entry that expires first makes room.
  std::string first = store.StoreSession(s);
  // The second in between gives first the earliest expiry on its own, which makes the evicted
  // entry predictable.
  now += std::chrono::seconds(1);
  // Starts at 1: 9999 new entries and first together fill the limit of 10000 exactly.
  for (int i = 1; i < 10000; ++i) store.StoreSession(s);
  EXPECT_EQ(store.size(), 10000u);
  std::string extra = store.StoreSession(s);
  EXPECT_EQ(store.size(), 10000u);
  EXPECT_FALSE(store.TakeSession(first));
  EXPECT_TRUE(store.TakeSession(extra));
}

// The free functions share one store for the process, so a token from one call is found by the
// next. Its clock is not in the hands of the test, which therefore checks the user ID and single
// use only.
TEST(CeremonyStoreTest, ProcessWideStore) {
  SessionData s;
  s.Challenge = "xyz";
  std::string tok = StoreSessionForUser(s, 3);
  auto t = TakeSession(tok);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->UserID, 3);
  EXPECT_FALSE(TakeSession(tok));
}

}  // namespace
}  // namespace kh::webauthnx
