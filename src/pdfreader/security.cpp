// The standard security handler: password checks of revisions 2 to 6, the
// per-object keys, and RC4 and AES-CBC for strings and streams, both ways.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "pdfreader/intern.h"

namespace kh::pdfreader {

namespace {

// Serves twice: gepolstert fills short passwords with it, and it is the known plaintext whose
// encrypted form authenticateUserPassword compares with the U entry.
const unsigned char Polster[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                   0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                   0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
// An array without a terminating zero, so it has to be appended with its length, as cryptKey does.
const char AesSalz[4] = {'s', 'A', 'l', 'T'};

// Returns the raw digest, not hex; its length depends on the algorithm, 16 bytes for MD5 up to 64
// for SHA512. Throws if the OpenSSL in use does not offer the algorithm.
std::string hash(const char* algo, std::string_view d) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  const EVP_MD* md = EVP_get_digestbyname(algo);
  if (!md || EVP_Digest(d.data(), d.size(), out, &n, md, nullptr) != 1) throw Error(fmt("%s not available", algo));
  return std::string(reinterpret_cast<char*>(out), n);
}
std::string md5(std::string_view d) { return hash("MD5", d); }

// AES-CBC without padding; key 16 or 32 bytes.
std::string aesCbc(bool verschluesseln, std::string_view key, std::string_view iv, std::string_view daten) {
  // The key length alone selects the cipher. The caller has to supply an iv of 16 bytes and data
  // in whole blocks: with padding switched off, a partial block makes the final step fail and ends
  // in "cipher failed".
  const EVP_CIPHER* c = key.size() == 32 ? EVP_aes_256_cbc() : key.size() == 16 ? EVP_aes_128_cbc() : nullptr;
  if (!c) throw Error(fmt("AES: crypto/aes: invalid key size %zu", key.size()));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(daten.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  bool ok = EVP_CipherInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                              reinterpret_cast<const unsigned char*>(iv.data()), verschluesseln ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                             reinterpret_cast<const unsigned char*>(daten.data()), int(daten.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
  // Freed before the result is checked, so the error path does not leak the context.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw Error("AES: cipher failed");
  out.resize(size_t(n1 + n2));
  return out;
}

// RC4 with its running state. Consecutive calls of xorKeyStream continue one keystream, so data
// may come in pieces of any size, but every string or stream needs a fresh object. The same call
// encrypts and decrypts.
struct Rc4 {
  unsigned char s[256];
  unsigned char i = 0, j = 0;
  explicit Rc4(std::string_view key) {
    for (int k = 0; k < 256; ++k) s[k] = static_cast<unsigned char>(k);
    unsigned char jj = 0;
    // Avoids a modulo by zero for an empty key, whose bytes then count as 0 in the loop below.
    size_t n = key.empty() ? 1 : key.size();
    for (int k = 0; k < 256; ++k) {
      // The cast keeps the sum modulo 256, which the algorithm needs and which also keeps jj a
      // valid index.
      jj = static_cast<unsigned char>(jj + s[k] + (key.empty() ? 0 : static_cast<unsigned char>(key[size_t(k) % n])));
      std::swap(s[k], s[jj]);
    }
  }
  void xorKeyStream(char* p, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      i = static_cast<unsigned char>(i + 1);
      j = static_cast<unsigned char>(j + s[i]);
      std::swap(s[i], s[j]);
      p[k] = char(static_cast<unsigned char>(p[k]) ^ s[static_cast<unsigned char>(s[i] + s[j])]);
    }
  }
};

void rc4Rounds(std::string_view key, std::string& buf, const std::vector<int>& runden) {
  std::string k(key);
  for (int r : runden) {
    // Starts from key each time, not from the k of the previous round, so the XOR values do not
    // add up. As each round only XORs a keystream onto buf, running the same rounds again restores
    // it; the user check and the owner recovery can therefore share this function.
    for (size_t i = 0; i < key.size(); ++i) k[i] = char(static_cast<unsigned char>(key[i]) ^ r);
    Rc4 c(k);
    c.xorKeyStream(buf.data(), buf.size());
  }
}

std::string gepolstert(std::string_view pw) {
  // Gives exactly 32 bytes: "geheim" keeps its 6 and gets the first 26 of Polster, an empty
  // password becomes Polster itself, and anything past 32 bytes is cut off.
  std::string p(pw.substr(0, 32));
  p.append(reinterpret_cast<const char*>(Polster), 32 - p.size());
  return p;
}

// Derives the file key from the password and the dictionary values, then tests it against U. The
// key is returned on failure too, so callers have to look at the bool before using it.
std::pair<std::string, bool> authenticateUserPassword(int R, int n, std::string_view pw, std::string_view O,
                                                      uint32_t P, std::string_view U, std::string_view id,
                                                      bool encryptMetadata) {
  std::string h = gepolstert(pw);
  h.append(O);
  // Lowest byte first: P = -4 arrives as 0xFFFFFFFC and is hashed as FC FF FF FF.
  char p4[4] = {char(P & 0xFF), char((P >> 8) & 0xFF), char((P >> 16) & 0xFF), char((P >> 24) & 0xFF)};
  h.append(p4, 4);
  h.append(id);
  // The order of the pieces is part of the key derivation; these four bytes come last and only
  // when the metadata stays unencrypted.
  if (R >= 4 && !encryptMetadata) h.append("\xff\xff\xff\xff", 4);
  std::string d = md5(h);
  // Each of the 50 rounds hashes only the first n bytes of the digest, so the key length
  // influences the result beyond the final cut.
  if (R >= 3)
    for (int i = 0; i < 50; ++i) d = md5(std::string_view(d).substr(0, size_t(n)));
  std::string key = d.substr(0, size_t(n));
  // In revision 2, U is simply the 32 padding bytes encrypted with the file key.
  if (R == 2) {
    std::string u(reinterpret_cast<const char*>(Polster), 32);
    Rc4 c(key);
    c.xorKeyStream(u.data(), u.size());
    return {key, u == U};
  }
  std::string x = md5(std::string(reinterpret_cast<const char*>(Polster), 32) + std::string(id));
  std::vector<int> runden;
  for (int i = 0; i < 20; ++i) runden.push_back(i);
  rc4Rounds(key, x, runden);
  // From revision 3 on only the first 16 bytes of U carry the check value; the rest is filler and
  // is left out of the comparison.
  return {key, U.size() >= 16 && x == U.substr(0, 16)};
}

// O holds the padded user password, encrypted with a key made from the owner password. This undoes
// it, but cannot tell whether pw was right: a wrong one gives 32 meaningless bytes. The caller
// therefore runs the result through authenticateUserPassword, where the padding leaves 32 bytes
// unchanged.
std::string ownerToUserPassword(int R, int n, std::string_view pw, std::string_view O) {
  std::string d = md5(gepolstert(pw));
  // The whole digest is hashed again here, not just its first n bytes as for the user password.
  // For keys shorter than 16 bytes the two give different results.
  if (R >= 3)
    for (int i = 0; i < 50; ++i) d = md5(d);
  std::string key = d.substr(0, size_t(n));
  std::string o(O);
  if (R == 2) {
    Rc4 c(key);
    c.xorKeyStream(o.data(), o.size());
    return o;
  }
  std::vector<int> runden;
  for (int i = 19; i >= 0; --i) runden.push_back(i);
  rc4Rounds(key, o, runden);
  return o;
}

// The password hash of version 5. Revision 5 is done after one SHA-256, revision 6 goes on with
// the rounds below. udata is empty for the user password and the 48 bytes of U for the owner
// password.
std::string hashV5(int R, std::string_view pw, std::string_view salz, std::string_view udata) {
  std::string k = hash("SHA256", std::string(pw) + std::string(salz) + std::string(udata));
  if (R == 5) return k;
  for (int runde = 0;; ++runde) {
    std::string k1;
    std::string einheit = std::string(pw) + k + std::string(udata);
    k1.reserve(einheit.size() * 64);
    // The 64 copies also make the length a multiple of 16, as aesCbc requires: 3 bytes of password
    // and a 32-byte k give 35 * 64 = 2240 bytes, or 140 blocks.
    for (int i = 0; i < 64; ++i) k1 += einheit;
    // k has 32, 48 or 64 bytes depending on the digest of the previous round, so the 16 bytes of
    // key and 16 of IV are there in every round.
    std::string e = aesCbc(true, std::string_view(k).substr(0, 16), std::string_view(k).substr(16, 16), k1);
    int summe = 0;
    // The next digest depends on the first 16 bytes of e, read as one big number, modulo 3. Since
    // 256 leaves remainder 1 when divided by 3, the sum of the bytes has the same remainder.
    for (int i = 0; i < 16; ++i) summe += static_cast<unsigned char>(e[size_t(i)]);
    switch (summe % 3) {
      case 0:
        k = hash("SHA256", e);
        break;
      case 1:
        k = hash("SHA384", e);
        break;
      default:
        k = hash("SHA512", e);
    }
    // Runs at least 64 rounds. After the 64th it ends if the last byte of e is at most 64 - 32 =
    // 32, and the bound grows by one each round. After 287 rounds it reaches 255, which any byte
    // meets, so the loop ends.
    if (runde + 1 >= 64 && static_cast<unsigned char>(e.back()) <= runde + 1 - 32) break;
  }
  return k.substr(0, 32);
}

std::pair<std::string, bool> authenticateV5Password(int R, std::string_view pw, std::string_view eintrag,
                                                    std::string_view verschluesselt, std::string_view udata) {
  // Passwords count up to 127 bytes in version 5; the cut has to come before both hashes.
  if (pw.size() > 127) pw = pw.substr(0, 127);
  // An O or U entry is 32 bytes of hash, 8 bytes of salt for the check and 8 bytes of salt for the
  // key. The caller has to ensure the 48 bytes, otherwise substr throws or returns short parts.
  std::string_view h = eintrag.substr(0, 32), vsalz = eintrag.substr(32, 8), ksalz = eintrag.substr(40, 8);
  if (hashV5(R, pw, vsalz, udata) != h) return {"", false};
  // The same password with the second salt gives the key that unwraps UE or OE; the 32 bytes that
  // come out are the file key.
  std::string zw = hashV5(R, pw, ksalz, udata);
  std::string iv(16, '\0');
  return {aesCbc(false, zw, iv, verschluesselt), true};
}

// Direct integers only; anything else is 0.
int64_t direktZahl(const Dict& d, const char* k) {
  // Looks at the dictionary itself, so an indirect reference is not followed and counts as
  // missing. Callers read 0 as absent, as with the default for Length.
  auto it = d.find(k);
  return it != d.end() && it->second.Kind == KindInteger ? it->second.Int64Val : 0;
}
std::string direktText(const Dict& d, const char* k) {
  auto it = d.find(k);
  return it != d.end() && it->second.Kind == KindString ? it->second.Text : std::string();
}

std::string cryptFilterMethod(const Value& enc, const std::string& name) {
  // No name means no encryption. A name that CF does not define, or whose CFM is not a name, ends
  // as "None": initEncrypt refuses that, while streamCipher leaves such a stream as it is.
  if (name.empty() || name == "Identity") return "Identity";
  Value f = enc.Key("CF").Key(name);
  Value m = f.Key("CFM");
  if (m.Kind() == KindName) return m.Name();
  return "None";
}

// The password in PDFDocEncoding; the UTF-8 bytes when a character has no code.
std::string pdfDocKodieren(const std::string& pw) {
  const uint32_t* t = pdfDocEncodingTabelle();
  std::string out;
  size_t i = 0;
  while (i < pw.size()) {
    unsigned char c = static_cast<unsigned char>(pw[i]);
    uint32_t cp;
    // Sequence length from the lead byte. A byte that cannot start a sequence is taken alone, with
    // its own value as the character.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + size_t(len) > pw.size()) return pw;
    // The mask strips the length bits. For C3 A4: 0xC3 & 0x1F is 3, then 3 << 6 | 0x24 gives 0xE4,
    // the letter ä.
    cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(pw[i + size_t(k)]) & 0x3F);
    int code = -1;
    // Searches the table backwards from character to code. Table places holding 0xFFFD are
    // excluded, so that character in a password is never encoded and the raw bytes are returned.
    for (int b = 0; b < 256; ++b)
      if (t[b] == cp && t[b] != 0xFFFD) {
        code = b;
        break;
      }
    if (code < 0) return pw;
    out.push_back(char(code));
    i += size_t(len);
  }
  return out;
}

class Rc4Leser : public StreamReader {
 public:
  Rc4Leser(std::string key, std::unique_ptr<StreamReader> rd) : c_(key), rd_(std::move(rd)) {}
  size_t read(char* p, size_t n) override {
    // Decrypts in the caller's buffer just what the source delivered. c_ keeps its place in the
    // keystream between calls, so short reads do no harm.
    size_t k = rd_->read(p, n);
    c_.xorKeyStream(p, k);
    return k;
  }

 private:
  Rc4 c_;
  std::unique_ptr<StreamReader> rd_;
};

// An empty range counts as blank too, so data that ends exactly on a block boundary passes.
bool alleLeer(std::string_view b) {
  for (unsigned char c : b)
    if (!isSpace(c)) return false;
  return true;
}

// Decrypts block by block and stays one block behind, because only the last block carries padding
// and the end shows only when the source runs dry. For two blocks, the first is released when the
// second has been read, and the second, without its padding, at the end.
class CbcLeser : public StreamReader {
 public:
  CbcLeser(std::string key, std::string iv, std::unique_ptr<StreamReader> rd)
      : key_(std::move(key)), iv_(std::move(iv)), rd_(std::move(rd)) {}
  size_t read(char* p, size_t n) override {
    while (pendPos_ >= pend_.size()) {
      // Reached only when no decrypted bytes are waiting, so what was already released goes out
      // before the error.
      if (!err_.empty()) throw Error(err_);
      if (fertig_) return 0;
      char next[16];
      size_t got = 0;
      try {
        // The source may deliver fewer bytes than asked for; only 0 means the end.
        while (got < 16) {
          size_t k = rd_->read(next + got, 16 - got);
          if (k == 0) break;
          got += k;
        }
      } catch (const std::exception& e) {
        err_ = e.what();
        continue;
      }
      if (got == 16) {
        std::string klar = aesCbc(false, key_, iv_, std::string_view(next, 16));
        // The ciphertext of this block is the IV of the next one. This chains the single-block
        // calls into one CBC stream.
        iv_.assign(next, 16);
        if (held_) {
          pend_ = block_;
          pendPos_ = 0;
        }
        block_ = klar;
        held_ = true;
        continue;
      }
      fertig_ = true;
      // White space left after the last full block is ignored. With other leftovers the held block
      // is still delivered first, and a later pass through the loop throws.
      if (!alleLeer(std::string_view(next, got))) err_ = "encrypted stream not a multiple of block size";
      if (held_) {
        held_ = false;
        // With a last byte of 04 the last four bytes all have to be 04, and 12 bytes remain. If
        // the padding does not fit, the block is delivered whole. A full block of padding leaves
        // pend_ empty, and the loop then comes to the end.
        unsigned c = static_cast<unsigned char>(block_[15]);
        bool gueltig = c >= 1 && c <= 16;
        for (unsigned k = 0; gueltig && k < c; ++k)
          if (static_cast<unsigned char>(block_[15 - k]) != c) gueltig = false;
        pend_ = gueltig ? block_.substr(0, 16 - c) : block_;
        pendPos_ = 0;
      }
    }
    // A caller with a small buffer gets the block in parts; pendPos_ remembers the rest.
    size_t k = std::min(n, pend_.size() - pendPos_);
    std::memcpy(p, pend_.data() + pendPos_, k);
    pendPos_ += k;
    return k;
  }

 private:
  std::string key_, iv_;
  std::unique_ptr<StreamReader> rd_;
  std::string block_;
  bool held_ = false;
  std::string pend_;
  size_t pendPos_ = 0;
  bool fertig_ = false;
  // Stays set once filled, so further reads throw the same message again.
  std::string err_;
};

void initEncryptV5(Reader* r, const std::string& password, const Value& enc) {
  auto& in = r->intern();
  const Dict& d = *enc.object().DictVal;
  std::string O = direktText(d, "O"), U = direktText(d, "U"), OE = direktText(d, "OE"), UE = direktText(d, "UE");
  if (O.size() < 48 || U.size() < 48 || OE.size() < 32 || UE.size() < 32)
    throw Error("malformed PDF V=5: invalid O/U/OE/UE length");
  int64_t R = direktZahl(d, "R");
  if (R != 5 && R != 6) throw Error(fmt("unsupported PDF: encryption revision R=%lld for V=5", (long long)R));
  // The entries may be longer than needed. They are cut before use because U goes into the owner
  // hash as exactly 48 bytes.
  O.resize(48);
  U.resize(48);
  OE.resize(32);
  UE.resize(32);
  auto [key, ok] = authenticateV5Password(int(R), password, U, UE, "");
  // The user password is tried first. An empty password is not tried as the owner's.
  if (!ok && !password.empty()) std::tie(key, ok) = authenticateV5Password(int(R), password, O, OE, U);
  if (!ok) throw Error("encrypted PDF: invalid password");
  in.key = key;
  in.useAES = true;
  in.encVersion = 5;
}

}  // namespace

std::string rc4(std::string_view key, std::string_view data) {
  std::string out(data);
  Rc4 c(key);
  c.xorKeyStream(out.data(), out.size());
  return out;
}

// Checks the password and fills in key, useAES and encVersion, which the string and stream
// functions depend on. They are set only after the check succeeded, so a wrong password leaves the
// key as it was.
void initEncrypt(Reader* r, const std::string& password) {
  auto& in = r->intern();
  Value enc = r->Trailer().Key("Encrypt");
  if (enc.Kind() != KindDict) {
    // An Encrypt entry that failed to load reports its own cause instead of the general message.
    if (enc.Err()) throw Error(*enc.Err());
    throw Error("malformed PDF: encryption dictionary missing");
  }
  const Dict& d = *enc.object().DictVal;
  auto fi = d.find("Filter");
  std::string filter = fi != d.end() && fi->second.Kind == KindName ? fi->second.Text : "";
  if (filter != "Standard") throw Error("unsupported PDF: encryption filter /" + filter);
  int64_t V = direktZahl(d, "V");
  bool aes = false;
  if (V == 1 || V == 2) {
    aes = false;
  } else if (V == 4 || V == 5) {
    auto sf = d.find("StmF");
    auto tf = d.find("StrF");
    std::string stmf = sf != d.end() && sf->second.Kind == KindName ? sf->second.Text : "";
    std::string strf = tf != d.end() && tf->second.Kind == KindName ? tf->second.Text : "";
    std::string ms = cryptFilterMethod(enc, stmf), mt = cryptFilterMethod(enc, strf);
    // useAES is one flag for strings and streams alike, so the two methods have to agree.
    if (ms != mt)
      throw Error(fmt("unsupported PDF: crypt filter methods %s for streams and %s for strings", ms.c_str(), mt.c_str()));
    if (V == 4 && ms == "V2")
      aes = false;
    else if (V == 4 && ms == "AESV2")
      aes = true;
    else if (V == 5 && (ms == "AESV2" || ms == "AESV3"))
      aes = true;
    else
      throw Error(fmt("unsupported PDF: crypt filter method %s for V=%lld", ms.c_str(), (long long)V));
    // Keeps the method of every named filter, since a stream can choose its own through a Crypt
    // filter; streamCipher looks it up here.
    std::map<std::string, std::string> cf;
    Value cfd = enc.Key("CF");
    for (const auto& k : cfd.Keys()) cf[k] = cryptFilterMethod(enc, k);
    in.cryptFilters = std::move(cf);
  } else {
    throw Error(fmt("unsupported PDF: encryption version V=%lld", (long long)V));
  }
  auto em = d.find("EncryptMetadata");
  // Only a direct false counts, and only from version 4 on; a missing entry means the metadata is
  // encrypted.
  in.plainMetadata = V >= 4 && em != d.end() && em->second.Kind == KindBool && !em->second.BoolVal;
  // Version 5 leaves here because its key does not depend on the file's ID, so a missing ID is no
  // error for it.
  if (V == 5) {
    initEncryptV5(r, password, enc);
    return;
  }
  auto idIt = in.trailer.DictVal->find("ID");
  if (idIt == in.trailer.DictVal->end() || idIt->second.Kind != KindArray || idIt->second.ArrayVal->empty())
    throw Error("malformed PDF: missing ID in trailer");
  const Object& id0 = (*idIt->second.ArrayVal)[0];
  std::string id = id0.Kind == KindString ? id0.Text : "";
  int64_t R = direktZahl(d, "R");
  if (R < 2) throw Error(fmt("malformed PDF: encryption revision R=%lld", (long long)R));
  if (R > 4) throw Error(fmt("unsupported PDF: encryption revision R=%lld", (long long)R));
  std::string O = direktText(d, "O"), U = direktText(d, "U");
  if (O.size() != 32 || U.size() != 32) throw Error("malformed PDF: missing O= or U= encryption parameters");
  // Key length in bytes: fixed at 16 for version 4 and 5 for version 1 or revision 2, otherwise
  // from Length in bits, with 40 when it is absent. A Length of 128 gives n = 16, the most an MD5
  // digest can supply.
  int n;
  if (V == 4) {
    n = 16;
  } else if (V == 1 || R == 2) {
    n = 5;
  } else {
    int64_t len = direktZahl(d, "Length");
    if (len == 0) len = 40;
    if (len % 8 != 0 || len < 40 || len > 128) throw Error(fmt("malformed PDF: %lld-bit encryption key", (long long)len));
    n = int(len / 8);
  }
  // Files write P as a negative or as a large positive number; the cast keeps the low 32 bits, so
  // -4 and 4294967292 are the same.
  uint32_t P = uint32_t(direktZahl(d, "P"));
  bool encMeta = !in.plainMetadata;
  auto pruefen = [&](const std::string& pw, std::string& key) {
    auto [k, ok] = authenticateUserPassword(int(R), n, pw, O, P, U, id, encMeta);
    if (!ok && !pw.empty()) {
      // Treats pw as the owner password: it recovers the user password from O and tests that in
      // turn. key is written only on success.
      std::string upw = ownerToUserPassword(int(R), n, pw, O);
      std::tie(k, ok) = authenticateUserPassword(int(R), n, upw, O, P, U, id, encMeta);
    }
    if (ok) key = k;
    return ok;
  };
  std::string key;
  std::string kodiert = pdfDocKodieren(password);
  bool ok = pruefen(kodiert, key);
  // Second try with the bytes as given: a password "ä" is tested as E4 first and then as C3 A4.
  // Skipped when the encoding changed nothing.
  if (!ok && kodiert != password) ok = pruefen(password, key);
  if (!ok) throw Error("encrypted PDF: invalid password");
  in.key = key;
  in.useAES = aes;
  in.encVersion = int(V);
}

std::string cryptKey(const std::string& key, bool useAES, objptr p) {
  std::string h = key;
  // Three bytes of the number and two of the generation, lowest first: object 6, generation 0 adds
  // 06 00 00 00 00.
  char b[5] = {char(p.id & 0xFF), char((p.id >> 8) & 0xFF), char((p.id >> 16) & 0xFF), char(p.gen & 0xFF),
               char((p.gen >> 8) & 0xFF)};
  h.append(b, 5);
  if (useAES) h.append(AesSalz, 4);
  std::string d = md5(h);
  // Five bytes longer than the file key, but at most the 16 of the digest: a 5-byte key gives 10
  // bytes, a 16-byte key stays at 16.
  return d.substr(0, std::min<size_t>(key.size() + 5, 16));
}

std::string decryptString(const std::string& key, bool useAES, int encVersion, objptr p, const std::string& s) {
  std::string k = encVersion < 5 ? cryptKey(key, useAES, p) : key;
  if (!useAES) return rc4(k, s);
  // The first 16 bytes are the IV, so a string needs at least 32 bytes and whole blocks after the
  // IV. Others read as empty, without an error.
  if (s.size() <= 16 || (s.size() - 16) % 16 != 0) return "";
  std::string klar;
  try {
    klar = aesCbc(false, k, std::string_view(s).substr(0, 16), std::string_view(s).substr(16));
  } catch (const std::exception&) {
    // a string whose ciphertext does not decrypt reads as empty, as one of the wrong length above
    return "";
  }
  unsigned c = static_cast<unsigned char>(klar.back());
  if (c >= 1 && c <= 16 && c <= klar.size()) {
    bool gut = true;
    for (unsigned i = 0; i < c; ++i)
      if (static_cast<unsigned char>(klar[klar.size() - 1 - i]) != c) gut = false;
    // Padding that does not fit is left in the text, as CbcLeser does for streams.
    if (gut) klar.resize(klar.size() - c);
  }
  return klar;
}

StromChiffre streamCipher(Reader* r, const Value& strom) {
  auto& in = r->intern();
  StromChiffre c;
  std::string typ = strom.Key("Type").Name();
  // Cross-reference streams are not encrypted; the default StromChiffre leaves them as they are.
  if (typ == "XRef") return c;
  if (typ == "Metadata" && in.plainMetadata) {
    Value meta = r->Trailer().Key("Root").Key("Metadata");
    // Type Metadata alone is not enough: only the stream that the catalog names is exempt, and
    // others are decrypted as usual. The reference is compared with both the pointer of the value
    // and that of its object.
    if (meta.GetPtr() == strom.GetPtr() || meta.GetPtr() == strom.object().PtrVal) return c;
  }
  Value f = strom.Key("Filter");
  // Only the first filter is looked at, since decryption comes before all other decoding.
  std::string erster = f.Kind() == KindName ? f.Name() : f.Kind() == KindArray ? f.Index(0).Name() : "";
  if (erster == "Crypt") {
    Value parms = strom.Key("DecodeParms");
    Value p = parms.Kind() == KindArray ? parms.Index(0) : parms;
    std::string name = p.Key("Name").Name();
    if (name.empty() || name == "Identity") return c;
    if (!in.cryptFilters || !in.cryptFilters->count(name)) throw Error("undefined crypt filter " + name);
    const std::string& m = in.cryptFilters->at(name);
    if (m == "V2") {
      c.entschluesseln = true;
      return c;
    }
    if (m == "AESV2" || m == "AESV3") {
      c.entschluesseln = true;
      c.aes = true;
      return c;
    }
    if (m == "None" || m == "Identity") return c;
    throw Error("unsupported PDF: crypt filter method " + m);
  }
  c.entschluesseln = true;
  c.aes = in.useAES;
  return c;
}

std::unique_ptr<StreamReader> decryptStream(const std::string& key, bool useAES, int encVersion, objptr p,
                                            std::unique_ptr<StreamReader> rd) {
  std::string k = encVersion < 5 ? cryptKey(key, useAES, p) : key;
  if (!useAES) return std::make_unique<Rc4Leser>(k, std::move(rd));
  // CbcLeser would meet a wrong key length only on the first read; here it shows when the stream
  // is opened.
  if (k.size() != 16 && k.size() != 32) throw Error(fmt("AES: crypto/aes: invalid key size %zu", k.size()));
  char iv[16];
  size_t got = 0;
  while (got < 16) {
    size_t n = rd->read(iv + got, 16 - got);
    if (n == 0) break;
    got += n;
  }
  if (got < 16) {
    // An empty or blank stream has no room for an IV and reads as empty. Anything else shorter
    // than 16 bytes is an error.
    if (alleLeer(std::string_view(iv, got))) return abschnittLeser(nullptr, 0, 0, 0);
    throw Error("unexpected EOF");
  }
  // rd now stands just behind the IV, where CbcLeser expects the first block of ciphertext.
  return std::make_unique<CbcLeser>(k, std::string(iv, 16), std::move(rd));
}

// A non-empty key is the only mark of an encrypted document, so this is meaningful only after
// initEncrypt has run.
bool Reader::IsEncrypted() const { return !in_->key.empty(); }
bool Reader::EncryptsMetadata() const { return !in_->key.empty() && !in_->plainMetadata; }

std::string Reader::Encrypt(uint32_t id, uint16_t gen, std::string_view plain) {
  if (in_->key.empty()) throw Error("encrypt: document is not encrypted");
  std::string k = in_->encVersion < 5 ? cryptKey(in_->key, in_->useAES, {id, gen}) : in_->key;
  if (!in_->useAES) return rc4(k, plain);
  unsigned char iv[16];
  if (RAND_bytes(iv, 16) != 1) throw Error("encrypt: generating IV: RAND_bytes failed");
  // Always adds 1 to 16 bytes, each holding the count: the 7 bytes of "Zahlbar" get nine bytes of
  // 09, and a text of 16 bytes gets a whole extra block. Without it the reading side could not
  // tell padding from text.
  size_t c = 16 - plain.size() % 16;
  std::string d(plain);
  d.append(c, char(c));
  std::string out(reinterpret_cast<char*>(iv), 16);
  // out holds just the IV at this point and serves as such; the ciphertext is appended after the
  // call returns. The result starts with the IV, as decryptString expects.
  out += aesCbc(true, k, out, d);
  return out;
}

}  // namespace kh::pdfreader
