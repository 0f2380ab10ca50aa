/*
 * Makes RSA, EC and SM2 key pairs and moves private keys and certificates between memory and PEM
 * files. Reads go through OpenRegularFile; writes go through CreateNewFile, one PEM call and then
 * FinishWriting, which comes last because buffered bytes may fail to land only at the close. SM2
 * is told from other EC keys in one place, IsSm2Key, and both the key type and the digest rest on
 * it.
 */
#include "crypto/keys.h"

#include <fcntl.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tarsel::server {

CryptoResult<FilePtr> OpenRegularFile(const std::string& path) {
  // Non-blocking, so that a FIFO opens at once and is refused below instead
  // of holding the thread until someone writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail("cannot read " + path + ": " + std::strerror(errno));
  struct stat info {};
  // Checks the open descriptor, not the path, so the file tested is the one that will be read even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Fail(path + " is not a regular file");
  }
  // From here the stream owns the descriptor and fclose closes it; close is called by hand only
  // when fdopen failed.
  FilePtr file(::fdopen(fd, "r"));
  if (!file) {
    ::close(fd);
    return Fail("cannot read " + path + ": " + std::strerror(errno));
  }
  return Ok(std::move(file));
}

CryptoResult<FilePtr> CreateNewFile(const std::string& path, mode_t mode) {
  // O_EXCL makes the check for an existing path and the creation one step. The mode applies from
  // the creation on, and the umask can only take bits away from it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Fail("cannot create " + path + ": " + std::strerror(errno));
  FilePtr file(::fdopen(fd, "w"));
  if (!file) {
    ::close(fd);
    return Fail("cannot open " + path);
  }
  return Ok(std::move(file));
}

Status FinishWriting(FilePtr file, const std::string& path) {
  // release() is needed because a FilePtr still holding the stream would close it a second time.
  if (std::fclose(file.release()) == 0) return Ok();
  return Fail("cannot write " + path + ": " + std::strerror(errno));
}

CryptoResult<EvpPkeyPtr> GenerateKey(KeyType type) {
  EVP_PKEY* key = nullptr;
  switch (type) {
    case KeyType::kRsa:
      // The bit count is read as a variadic size_t argument, so a plain int here would have the
      // wrong type.
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
      break;
    case KeyType::kEc:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyType::kSm2:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
      break;
  }
  if (key == nullptr) return Fail(OpenSslErrorText("key generation failed"));
  return Ok(EvpPkeyPtr(key));
}

bool IsSm2Key(const EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "SM2")) return true;
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char group[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
  return std::strcmp(group, "SM2") == 0;
}

KeyType KeyTypeOf(const EVP_PKEY* key) {
  // Must precede the EC test, because a key of type EC on the SM2 curve would pass that one as
  // well. Whatever is neither SM2 nor EC is reported as RSA.
  if (IsSm2Key(key)) return KeyType::kSm2;
  if (EVP_PKEY_is_a(key, "EC")) return KeyType::kEc;
  return KeyType::kRsa;
}

const EVP_MD* DigestFor(const EVP_PKEY* key) {
  return IsSm2Key(key) ? EVP_sm3() : EVP_sha256();
}

Status WritePrivateKeyPem(const std::string& path, EVP_PKEY* key) {
  CryptoResult<FilePtr> file = CreateNewFile(path, 0600);
  if (!file.ok()) return PassOn(std::move(file));
  if (PEM_write_PrivateKey(file.value.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(OpenSslErrorText("cannot write " + path));
  }
  return FinishWriting(std::move(file.value), path);
}

namespace {

// Carries the pass phrase into OpenSSL's callback and brings back whether it was asked for, which
// is how an encrypted file is told from one with no key.
struct PassPhraseRequest {
  std::string_view passPhrase;
  bool asked = false;
};

int GivePassPhrase(char* buffer, int size, int, void* context) {
  auto& request = *static_cast<PassPhraseRequest*>(context);
  request.asked = true;
  // -1 makes the read fail. A phrase of exactly `size` bytes still fits, as the length is returned
  // and no terminator is written.
  if (request.passPhrase.empty() || request.passPhrase.size() > static_cast<std::size_t>(size)) {
    return -1;
  }
  std::memcpy(buffer, request.passPhrase.data(), request.passPhrase.size());
  return static_cast<int>(request.passPhrase.size());
}

}  // namespace

CryptoResult<EvpPkeyPtr> ReadPrivateKeyPem(const std::string& path, std::string_view passPhrase) {
  CryptoResult<FilePtr> file = OpenRegularFile(path);
  if (!file.ok()) return PassOn(std::move(file));
  PassPhraseRequest request{passPhrase};
  EvpPkeyPtr key(PEM_read_PrivateKey(file.value.get(), nullptr, GivePassPhrase, &request));
  if (key) return Ok(std::move(key));
  if (request.asked && passPhrase.empty()) {
    DropOpenSslErrors();
    return Fail(path + " is encrypted: give its pass phrase with --key-pass-file FILE");
  }
  if (request.asked) {
    return Fail(
        OpenSslErrorText("cannot decrypt " + path + " with the pass phrase of --key-pass-file"));
  }
  return Fail(OpenSslErrorText("no private key in " + path));
}

Status WriteCertificatePem(const std::string& path, X509* cert) {
  CryptoResult<FilePtr> file = CreateNewFile(path, 0644);
  if (!file.ok()) return PassOn(std::move(file));
  if (PEM_write_X509(file.value.get(), cert) != 1) {
    return Fail(OpenSslErrorText("cannot write " + path));
  }
  return FinishWriting(std::move(file.value), path);
}

CryptoResult<X509Ptr> ReadCertificatePem(const std::string& path) {
  CryptoResult<FilePtr> file = OpenRegularFile(path);
  if (!file.ok()) return PassOn(std::move(file));
  X509Ptr cert(PEM_read_X509(file.value.get(), nullptr, nullptr, nullptr));
  if (!cert) return Fail(OpenSslErrorText("no certificate in " + path));
  return Ok(std::move(cert));
}

}  // namespace tarsel::server
