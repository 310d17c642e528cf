#include "netfilter/tls/Certificates.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace netfilter::tls {
namespace {

using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSslFree<GENERAL_NAMES_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslFree<BN_free>>;

bool SetTime(ASN1_TIME* field, std::chrono::system_clock::time_point when) {
  return ASN1_TIME_set(field, std::chrono::system_clock::to_time_t(when)) != nullptr;
}

// A random positive serial of 127 bits: issuers must not repeat one, and clients compare them.
bool SetRandomSerial(X509* certificate) {
  BignumPtr serial(BN_new());
  return serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

bool AddExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// The subject alternative name built as a value rather than from configuration text, so no
// character of the name can add another entry.
bool AddServerName(X509* certificate, const std::string& name) {
  GeneralNamesPtr names(GENERAL_NAMES_new());
  GENERAL_NAME* entry = nullptr;
  if (IsAddressText(name)) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str());
    if (address == nullptr) return false;
    entry = GENERAL_NAME_new();
    if (entry == nullptr) {
      ASN1_OCTET_STRING_free(address);
      return false;
    }
    GENERAL_NAME_set0_value(entry, GEN_IPADD, address);
  } else {
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (dns == nullptr || ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size())) != 1) {
      ASN1_IA5STRING_free(dns);
      return false;
    }
    entry = GENERAL_NAME_new();
    if (entry == nullptr) {
      ASN1_IA5STRING_free(dns);
      return false;
    }
    GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
  }
  if (sk_GENERAL_NAME_push(names.get(), entry) == 0) {
    GENERAL_NAME_free(entry);
    return false;
  }
  return X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) ==
         1;
}

bool Fill(X509* certificate, const CertificateFields& fields, EVP_PKEY* subjectKey, X509* issuer,
          EVP_PKEY* issuerKey) {
  if (X509_set_version(certificate, X509_VERSION_3) != 1 || !SetRandomSerial(certificate) ||
      !SetTime(X509_getm_notBefore(certificate), fields.notBefore) ||
      !SetTime(X509_getm_notAfter(certificate), fields.notAfter) ||
      X509_set_pubkey(certificate, subjectKey) != 1) {
    return false;
  }
  // A common name is at most 64 characters; the alternative name carries the whole name.
  const std::string commonName = fields.commonName.substr(0, 64);
  X509_NAME* subject = X509_get_subject_name(certificate);
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(certificate, X509_get_subject_name(issuer ? issuer : certificate)) !=
          1) {
    return false;
  }

  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
  const bool extended =
      fields.authority
          ? AddExtension(certificate, &context, NID_basic_constraints, "critical,CA:TRUE") &&
                AddExtension(certificate, &context, NID_key_usage,
                             "critical,keyCertSign,cRLSign,digitalSignature") &&
                AddExtension(certificate, &context, NID_subject_key_identifier, "hash")
          : AddExtension(certificate, &context, NID_basic_constraints, "critical,CA:FALSE") &&
                AddExtension(certificate, &context, NID_key_usage, "critical,digitalSignature") &&
                AddExtension(certificate, &context, NID_ext_key_usage, "serverAuth") &&
                AddExtension(certificate, &context, NID_subject_key_identifier, "hash") &&
                AddExtension(certificate, &context, NID_authority_key_identifier, "keyid:always") &&
                AddServerName(certificate, fields.serverName);
  return extended && X509_sign(certificate, issuerKey, EVP_sha256()) > 0;
}

}  // namespace

KeyPtr MakeKey() {
  return KeyPtr(EVP_EC_gen("P-256"));
}

X509Ptr IssueCertificate(const CertificateFields& fields, EVP_PKEY* subjectKey, X509* issuer,
                         EVP_PKEY* issuerKey, std::string& error) {
  X509Ptr certificate(X509_new());
  if (!certificate || !Fill(certificate.get(), fields, subjectKey, issuer, issuerKey)) {
    error = "cannot issue a certificate for \"" + fields.commonName + "\": " + TakeOpenSslErrors();
    return nullptr;
  }
  return certificate;
}

bool IsAddressText(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), address) == 1;
}

std::string CertificatePem(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

X509Ptr CertificateFromPem(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr KeyFromPem(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // An encrypted key fails instead of asking for a pass phrase at the terminal.
  pem_password_cb* noPassPhrase = [](char*, int, int, void*) { return 0; };
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassPhrase, nullptr) : nullptr);
}

}  // namespace netfilter::tls
