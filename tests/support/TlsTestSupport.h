#ifndef LUMA_TESTS_SUPPORT_TLSTESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_TLSTESTSUPPORT_H

// A TLS server context with a certificate made in memory, for the test
// peers that speak TLS (header only; nothing of the library, so the
// acceptance tests use it too).

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace LumaTest {

// A self-signed P-256 certificate for 127.0.0.1, made in memory.
struct TlsContext
{
    SSL_CTX* ctx = nullptr;

    TlsContext()
    {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, key);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~TlsContext() { SSL_CTX_free(ctx); }
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
};

} // namespace LumaTest

#endif
