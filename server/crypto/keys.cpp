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

FilePtr OpenRegularFile(const std::string& path, std::string* reason) {
  // Non-blocking, so that a FIFO opens at once and is refused below instead
  // of holding the thread until someone writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *reason = "cannot read " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *reason = path + " is not a regular file";
    return nullptr;
  }
  FilePtr file(::fdopen(fd, "r"));
  if (!file) {
    ::close(fd);
    *reason = "cannot read " + path + ": " + std::strerror(errno);
  }
  return file;
}

FilePtr CreateNewFile(const std::string& path, mode_t mode, std::string* reason) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    *reason = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  FilePtr file(::fdopen(fd, "w"));
  if (!file) {
    ::close(fd);
    *reason = "cannot open " + path;
  }
  return file;
}

bool FinishWriting(FilePtr file, const std::string& path, std::string* reason) {
  if (std::fclose(file.release()) == 0) return true;
  *reason = "cannot write " + path + ": " + std::strerror(errno);
  return false;
}

EvpPkeyPtr GenerateKey(KeyType type, std::string* reason) {
  EVP_PKEY* key = nullptr;
  switch (type) {
    case KeyType::kRsa:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
      break;
    case KeyType::kEc:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyType::kSm2:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
      break;
  }
  if (key == nullptr) *reason = OpenSslErrorText("key generation failed");
  return EvpPkeyPtr(key);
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
  if (IsSm2Key(key)) return KeyType::kSm2;
  if (EVP_PKEY_is_a(key, "EC")) return KeyType::kEc;
  return KeyType::kRsa;
}

const EVP_MD* DigestFor(const EVP_PKEY* key) {
  return IsSm2Key(key) ? EVP_sm3() : EVP_sha256();
}

bool WritePrivateKeyPem(const std::string& path, EVP_PKEY* key, std::string* reason) {
  FilePtr file = CreateNewFile(path, 0600, reason);
  if (!file) return false;
  if (PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    *reason = OpenSslErrorText("cannot write " + path);
    return false;
  }
  return FinishWriting(std::move(file), path, reason);
}

namespace {

struct PassPhraseRequest {
  std::string_view passPhrase;
  bool asked = false;
};

int GivePassPhrase(char* buffer, int size, int, void* context) {
  auto& request = *static_cast<PassPhraseRequest*>(context);
  request.asked = true;
  if (request.passPhrase.empty() || request.passPhrase.size() > static_cast<std::size_t>(size)) {
    return -1;
  }
  std::memcpy(buffer, request.passPhrase.data(), request.passPhrase.size());
  return static_cast<int>(request.passPhrase.size());
}

}  // namespace

EvpPkeyPtr ReadPrivateKeyPem(const std::string& path, std::string* reason,
                             std::string_view passPhrase) {
  FilePtr file = OpenRegularFile(path, reason);
  if (!file) return nullptr;
  PassPhraseRequest request{passPhrase};
  EvpPkeyPtr key(PEM_read_PrivateKey(file.get(), nullptr, GivePassPhrase, &request));
  if (key) return key;
  if (request.asked && passPhrase.empty()) {
    DropOpenSslErrors();
    *reason = path + " is encrypted: give its pass phrase with --key-pass-file FILE";
  } else if (request.asked) {
    *reason =
        OpenSslErrorText("cannot decrypt " + path + " with the pass phrase of --key-pass-file");
  } else {
    *reason = OpenSslErrorText("no private key in " + path);
  }
  return nullptr;
}

bool WriteCertificatePem(const std::string& path, X509* cert, std::string* reason) {
  FilePtr file = CreateNewFile(path, 0644, reason);
  if (!file) return false;
  if (PEM_write_X509(file.get(), cert) != 1) {
    *reason = OpenSslErrorText("cannot write " + path);
    return false;
  }
  return FinishWriting(std::move(file), path, reason);
}

X509Ptr ReadCertificatePem(const std::string& path, std::string* reason) {
  FilePtr file = OpenRegularFile(path, reason);
  if (!file) return nullptr;
  X509Ptr cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
  if (!cert) *reason = OpenSslErrorText("no certificate in " + path);
  return cert;
}

}  // namespace tarsel::server
