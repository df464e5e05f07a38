#pragma once
// Owning pointers for the OpenSSL objects of the certificate and S/MIME
// code (only their .cpp files include this).
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace kh::zertifikat::ossl {

template <class T, void (*F)(T*)>
struct Freigabe {
  void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Freigabe<X509, X509_free>>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, Freigabe<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Freigabe<BIO, BIO_free_all>>;

}  // namespace kh::zertifikat::ossl
