// TLS through the system's SChannel. secur32.dll and crypt32.dll are loaded
// at the first tls:// open, never imported: a caller who never uses TLS
// loads neither, and the DLL's import table stays as it is.
#define SECURITY_WIN32
// Each after the one it needs.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <wincrypt.h>

#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/handshake_deadline.h"
#include "platform/tls_session.h"

namespace tarsel::platform {
namespace {

// Declares a pointer with the function's own name and exact type. decltype does not evaluate its
// operand, so naming the function here creates no reference the linker would turn into an import.
#define TARSEL_SYSTEM_FUNCTION(name) decltype(&::name) name = nullptr

struct SystemTls {
  PSecurityFunctionTableW sspi = nullptr;
  TARSEL_SYSTEM_FUNCTION(CertOpenStore);
  TARSEL_SYSTEM_FUNCTION(CertCloseStore);
  TARSEL_SYSTEM_FUNCTION(CertAddStoreToCollection);
  TARSEL_SYSTEM_FUNCTION(CertAddEncodedCertificateToStore);
  TARSEL_SYSTEM_FUNCTION(CertEnumCertificatesInStore);
  TARSEL_SYSTEM_FUNCTION(CertFreeCertificateContext);
  TARSEL_SYSTEM_FUNCTION(CertGetCertificateChain);
  TARSEL_SYSTEM_FUNCTION(CertFreeCertificateChain);
  TARSEL_SYSTEM_FUNCTION(CertVerifyCertificateChainPolicy);
  TARSEL_SYSTEM_FUNCTION(CryptStringToBinaryA);
  TARSEL_SYSTEM_FUNCTION(CertFindExtension);
  TARSEL_SYSTEM_FUNCTION(CryptDecodeObjectEx);
};

#undef TARSEL_SYSTEM_FUNCTION

// The pointer type is deduced from `function`, so each lookup gets the signature its field was
// declared with. A library that failed to load gives false here, which lets LoadSystemTls pass
// both handles on unchecked.
template <typename Function>
bool Find(HMODULE module, const char* name, Function* function) {
  if (module == nullptr) return false;
  *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *function != nullptr;
}

bool LoadSystemTls(SystemTls* tls) {
  // Loaded for the life of the process, as a linked import would be.
  const HMODULE secur32 = LoadLibraryW(L"secur32.dll");
  const HMODULE crypt32 = LoadLibraryW(L"crypt32.dll");
  INIT_SECURITY_INTERFACE_W initSecurityInterface = nullptr;
  if (!Find(secur32, "InitSecurityInterfaceW", &initSecurityInterface) ||
      !Find(crypt32, "CertOpenStore", &tls->CertOpenStore) ||
      !Find(crypt32, "CertCloseStore", &tls->CertCloseStore) ||
      !Find(crypt32, "CertAddStoreToCollection", &tls->CertAddStoreToCollection) ||
      !Find(crypt32, "CertAddEncodedCertificateToStore", &tls->CertAddEncodedCertificateToStore) ||
      !Find(crypt32, "CertEnumCertificatesInStore", &tls->CertEnumCertificatesInStore) ||
      !Find(crypt32, "CertFreeCertificateContext", &tls->CertFreeCertificateContext) ||
      !Find(crypt32, "CertGetCertificateChain", &tls->CertGetCertificateChain) ||
      !Find(crypt32, "CertFreeCertificateChain", &tls->CertFreeCertificateChain) ||
      !Find(crypt32, "CertVerifyCertificateChainPolicy", &tls->CertVerifyCertificateChainPolicy) ||
      !Find(crypt32, "CryptStringToBinaryA", &tls->CryptStringToBinaryA) ||
      !Find(crypt32, "CertFindExtension", &tls->CertFindExtension) ||
      !Find(crypt32, "CryptDecodeObjectEx", &tls->CryptDecodeObjectEx)) {
    return false;
  }
  tls->sspi = initSecurityInterface();
  return tls->sspi != nullptr;
}

// Null when the system has no SChannel. Loaded once: the table stands in for
// the import table the DLL does not carry.
const SystemTls* System() {
  // `tls` is declared before `loaded` because the loader writes into it. The initialiser of a
  // function-local static runs once, even with several threads arriving together, so a failed load
  // is remembered and not tried again.
  static SystemTls tls;
  static const bool loaded = LoadSystemTls(&tls);
  return loaded ? &tls : nullptr;
}

// 16384 + 512 = 16896 bytes offered to each receive. A TLS record carries at most 16384 bytes of
// plaintext. A record split over several receives is still handled, since the bytes gather in
// `encrypted`.
constexpr int kReadChunk = 16 * 1024 + 512;

// Converts from the ANSI code page. One wide character per input byte is room enough, and the
// string is then cut to the count written. Empty text or a failed conversion gives an empty
// string.
std::wstring Widen(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int count = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                        wide.data(), static_cast<int>(wide.size()));
  wide.resize(count > 0 ? count : 0);
  return wide;
}

// A memory store with every PEM certificate of the file TARSEL_CA_FILE names;
// null with kNone when none is named, null with kTlsTrustFile when the file is
// unreadable or holds no certificate.
HCERTSTORE LoadTrustFile(const SystemTls& tls, Failure* failure) {
  *failure = Failure::kNone;
  char path[MAX_PATH];
  const DWORD pathLength = GetEnvironmentVariableA("TARSEL_CA_FILE", path, sizeof path);
  if (pathLength == 0) return nullptr;
  *failure = Failure::kTlsTrustFile;
  if (pathLength >= sizeof path) return nullptr;
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  std::string pem;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) pem.append(chunk, read);
  CloseHandle(file);

  const HCERTSTORE store =
      tls.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store == nullptr) return nullptr;
  constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
  constexpr char kEnd[] = "-----END CERTIFICATE-----";
  int added = 0;
  for (std::size_t begin = pem.find(kBegin); begin != std::string::npos;
       begin = pem.find(kBegin, begin + 1)) {
    const std::size_t end = pem.find(kEnd, begin);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(begin, end + sizeof kEnd - 1 - begin);
    DWORD size = 0;
    if (!tls.CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (tls.CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                 CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
        tls.CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      ++added;
    }
  }
  if (added == 0) {
    tls.CertCloseStore(store, 0);
    return nullptr;
  }
  *failure = Failure::kNone;
  return store;
}

}  // namespace

struct TlsSession {
  const SystemTls& tls;
  SocketHandle socket;
  CredHandle credentials{};
  CtxtHandle context{};
  bool haveCredentials = false;
  bool haveContext = false;
  HCERTSTORE trust = nullptr;
  SecPkgContext_StreamSizes sizes{};
  // Records received and not yet decrypted.
  std::vector<char> encrypted;
  // Plaintext decrypted and not yet taken, from `plainFrom` on.
  std::vector<char> plain;
  std::size_t plainFrom = 0;
  // What a receive reports once `plain` is empty: kNone go on reading,
  // kClosed the server closed, kReceive the session failed.
  Failure end = Failure::kNone;

  TlsSession(const SystemTls& system, SocketHandle handle) : tls(system), socket(handle) {}
  // The context goes before the credentials it was made from. No close message is sent here;
  // EndTls does that first.
  ~TlsSession() {
    if (haveContext) tls.sspi->DeleteSecurityContext(&context);
    if (haveCredentials) tls.sspi->FreeCredentialsHandle(&credentials);
    if (trust != nullptr) tls.CertCloseStore(trust, 0);
  }
};

namespace {

// Sends a token SChannel allocated, then frees it.
bool SendToken(const TlsSession& session, SecBuffer* token) {
  if (token->pvBuffer == nullptr) return true;
  const bool sent = SendAll(session.socket, static_cast<const char*>(token->pvBuffer),
                            static_cast<int>(token->cbBuffer)) == Failure::kNone;
  session.tls.sspi->FreeContextBuffer(token->pvBuffer);
  token->pvBuffer = nullptr;
  return sent;
}

// Appends what one receive brings.
Received ReceiveMore(TlsSession* session) {
  const std::size_t held = session->encrypted.size();
  session->encrypted.resize(held + kReadChunk);
  const Received received =
      ReceiveSome(session->socket, session->encrypted.data() + held, kReadChunk);
  session->encrypted.resize(held + static_cast<std::size_t>(received.count));
  return received;
}

// Keeps what `input` names as extra: the start of the next message.
void KeepExtra(TlsSession* session, const SecBuffer& extra) {
  // No extra buffer means SChannel used up all that was held.
  if (extra.BufferType != SECBUFFER_EXTRA || extra.cbBuffer == 0) {
    session->encrypted.clear();
    return;
  }
  std::vector<char>& held = session->encrypted;
  // The unused bytes are the tail of what was passed in, so the count alone locates them. With
  // 1000 bytes held and 300 extra, the first 700 are erased and the rest move to the front.
  held.erase(held.begin(), held.end() - extra.cbBuffer);
}

Failure Negotiate(TlsSession* session, const std::wstring& target, int seconds) {
  const SecurityFunctionTableW& sspi = *session->tls.sspi;
  constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                             ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                             ISC_REQ_MANUAL_CRED_VALIDATION;
  const HandshakeDeadline deadline(seconds);
  SEC_WCHAR* name = const_cast<SEC_WCHAR*>(target.c_str());
  ULONG attributes = 0;
  SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
  SECURITY_STATUS status =
      sspi.InitializeSecurityContextW(&session->credentials, nullptr, name, kRequest, 0, 0, nullptr,
                                      0, &session->context, &outDesc, &attributes, nullptr);
  if (status != SEC_I_CONTINUE_NEEDED) return Failure::kTlsHandshake;
  session->haveContext = true;
  if (!SendToken(*session, &out)) return Failure::kTlsHandshake;
  // Bounded by the rounds a TLS 1.2 handshake can take.
  for (int round = 0; round < 64; ++round) {
    if (status == SEC_E_INCOMPLETE_MESSAGE || session->encrypted.empty()) {
      const Failure ready = deadline.WaitReadable(session->socket);
      if (ready == Failure::kTimeout) return Failure::kTlsTimeout;
      if (ready != Failure::kNone || ReceiveMore(session).failure != Failure::kNone) {
        return Failure::kTlsHandshake;
      }
    }
    SecBuffer in[2] = {
        {static_cast<ULONG>(session->encrypted.size()), SECBUFFER_TOKEN, session->encrypted.data()},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    out = {0, SECBUFFER_TOKEN, nullptr};
    status =
        sspi.InitializeSecurityContextW(&session->credentials, &session->context, name, kRequest, 0,
                                        0, &inDesc, 0, nullptr, &outDesc, &attributes, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (!SendToken(*session, &out)) return Failure::kTlsHandshake;
    if (status == SEC_E_OK) {
      KeepExtra(session, in[1]);
      return Failure::kNone;
    }
    if (status != SEC_I_CONTINUE_NEEDED) return Failure::kTlsHandshake;
    KeepExtra(session, in[1]);
  }
  return Failure::kTlsHandshake;
}

// The binary form of an IPv4 or IPv6 address text; empty for a name.
std::string AddressBytes(const std::string& host) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET, host.c_str(), bytes) == 1) return std::string(bytes, bytes + 4);
  if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) return std::string(bytes, bytes + 16);
  return {};
}

// What the certificate's alternative names hold: any DNS entry, any IP
// entry, and an IP entry equal to `address` (binary, empty for a name).
struct NameEntries {
  bool dns = false;
  bool ip = false;
  bool address = false;
};

NameEntries ReadNameEntries(const SystemTls& tls, PCCERT_CONTEXT cert, const std::string& address) {
  const CERT_INFO& info = *cert->pCertInfo;
  const PCERT_EXTENSION extension =
      tls.CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (extension == nullptr ||
      !tls.CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                               extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                               &size)) {
    return {};
  }
  NameEntries entries;
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) entries.dns = true;
    if (entry.dwAltNameChoice != CERT_ALT_NAME_IP_ADDRESS) continue;
    entries.ip = true;
    const BYTE* bytes = entry.IPAddress.pbData;
    entries.address =
        entries.address || std::string(bytes, bytes + entry.IPAddress.cbData) == address;
  }
  LocalFree(names);
  return entries;
}

// An address is matched here, since wine's SSL policy matches a server name
// against DNS entries only. A name is matched by the policy, which takes the
// subject's common name when there is no DNS entry: beside an IP entry that
// is never a match (RFC 9525).
bool NamesHost(const SystemTls& tls, PCCERT_CONTEXT cert, const std::string& address) {
  const NameEntries entries = ReadNameEntries(tls, cert, address);
  return address.empty() ? entries.dns || !entries.ip : entries.address;
}

// Whether `store` holds a certificate of exactly these bytes. Issuer and
// serial, or a key identifier, are no proof: anyone can copy them into a
// root of their own key.
bool HoldsExactly(const SystemTls& tls, HCERTSTORE store, const CERT_CONTEXT& cert) {
  if (store == nullptr) return false;
  bool found = false;
  PCCERT_CONTEXT held = nullptr;
  while (!found && (held = tls.CertEnumCertificatesInStore(store, held)) != nullptr) {
    found = held->cbCertEncoded == cert.cbCertEncoded &&
            std::memcmp(held->pbCertEncoded, cert.pbCertEncoded, cert.cbCertEncoded) == 0;
  }
  // The enumeration frees each context as it moves on, but not the last.
  if (held != nullptr) tls.CertFreeCertificateContext(held);
  return found;
}

// An address is matched against the certificate's IP entries, a name
// against its DNS entries by the SSL policy.
Failure VerifyServer(TlsSession* session, const std::string& host) {
  const SystemTls& tls = session->tls;
  PCCERT_CONTEXT server = nullptr;
  if (tls.sspi->QueryContextAttributesW(&session->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                        &server) != SEC_E_OK ||
      server == nullptr) {
    return Failure::kTlsUntrusted;
  }
  // The server's own intermediates and the operator's file, beside the
  // system's stores that the chain engine reads anyway.
  const HCERTSTORE extra =
      tls.CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  Failure failure = Failure::kTlsUntrusted;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (extra != nullptr && tls.CertAddStoreToCollection(extra, server->hCertStore, 0, 0) &&
      (session->trust == nullptr || tls.CertAddStoreToCollection(extra, session->trust, 0, 0))) {
    LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage = {1, &serverAuth};
    if (!tls.CertGetCertificateChain(nullptr, server, nullptr, extra, &para, 0, nullptr, &chain)) {
      chain = nullptr;
    }
  }
  if (chain != nullptr && chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    const bool operatorRoot =
        HoldsExactly(tls, session->trust, *simple.rgpElement[simple.cElement - 1]->pCertContext);
    DWORD errors =
        chain->TrustStatus.dwErrorStatus &
        ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN);
    if (operatorRoot) errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID) {
      failure = Failure::kTlsValidity;
    } else if (errors == 0) {
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      const std::string address = AddressBytes(host);
      const std::wstring name = Widen(host);
      if (address.empty()) ssl.pwszServerName = const_cast<wchar_t*>(name.c_str());
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.dwFlags = operatorRoot ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      if (tls.CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        switch (static_cast<HRESULT>(status.dwError)) {
          case S_OK:
            failure = NamesHost(tls, server, address) ? Failure::kNone : Failure::kTlsNameMismatch;
            break;
          case CERT_E_CN_NO_MATCH:
            failure = Failure::kTlsNameMismatch;
            break;
          case CERT_E_EXPIRED:
            failure = Failure::kTlsValidity;
            break;
          default:
            break;
        }
      }
    }
  }
  if (chain != nullptr) tls.CertFreeCertificateChain(chain);
  if (extra != nullptr) tls.CertCloseStore(extra, 0);
  tls.CertFreeCertificateContext(server);
  return failure;
}

Failure Handshake(TlsSession* session, const char* host, int seconds) {
  const SystemTls& tls = session->tls;
  Failure failure = Failure::kNone;
  session->trust = LoadTrustFile(tls, &failure);
  if (failure != Failure::kNone) return failure;

  SCHANNEL_CRED credentials{};
  credentials.dwVersion = SCHANNEL_CRED_VERSION;
  credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  // The chain is checked here, against the operator's file as well, before
  // anything of the caller's goes out.
  credentials.dwFlags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  if (tls.sspi->AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W),
                                          SECPKG_CRED_OUTBOUND, nullptr, &credentials, nullptr,
                                          nullptr, &session->credentials, nullptr) != SEC_E_OK) {
    return Failure::kTlsUnavailable;
  }
  session->haveCredentials = true;

  const std::string name = host;
  failure = Negotiate(session, Widen(name), seconds);
  if (failure != Failure::kNone) return failure;
  failure = VerifyServer(session, name);
  if (failure != Failure::kNone) return failure;
  if (tls.sspi->QueryContextAttributesW(&session->context, SECPKG_ATTR_STREAM_SIZES,
                                        &session->sizes) != SEC_E_OK) {
    return Failure::kTlsHandshake;
  }
  return Failure::kNone;
}

// Decrypts the first record held. 1 with its plaintext appended (perhaps
// none), 0 when the record is not all here yet, -1 and `end` set when the
// server closed or the record is bad.
int DecryptOne(TlsSession* session) {
  if (session->encrypted.empty()) return 0;
  SecBuffer buffers[4] = {
      {static_cast<ULONG>(session->encrypted.size()), SECBUFFER_DATA, session->encrypted.data()},
      {0, SECBUFFER_EMPTY, nullptr},
      {0, SECBUFFER_EMPTY, nullptr},
      {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status =
      session->tls.sspi->DecryptMessage(&session->context, &desc, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) return 0;
  if (status != SEC_E_OK) {
    session->end = status == SEC_I_CONTEXT_EXPIRED ? Failure::kClosed : Failure::kReceive;
    return -1;
  }
  SecBuffer extra{0, SECBUFFER_EMPTY, nullptr};
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
      const char* data = static_cast<const char*>(buffer.pvBuffer);
      session->plain.insert(session->plain.end(), data, data + buffer.cbBuffer);
    } else if (buffer.BufferType == SECBUFFER_EXTRA) {
      extra = buffer;
    }
  }
  KeepExtra(session, extra);
  return 1;
}

// Whole records already received are decrypted at once, so that an empty
// `plain` means the socket has to be waited on.
void DecryptHeld(TlsSession* session) {
  // Stops as soon as there is plaintext. The loop is for records that carry none, and its bound
  // keeps a run of them from holding the caller.
  for (int record = 0; session->plain.size() == session->plainFrom && record < 1024; ++record) {
    if (DecryptOne(session) != 1) return;
  }
}

// Hands out at most `length` bytes. With 100 held and a length of 40, three calls return 40, 40
// and 20, and the last one empties `plain` and decrypts what is held next. An end found by that
// decryption is reported by a later receive, not by this one.
int TakePlain(TlsSession* session, char* buffer, int length) {
  const std::size_t count =
      std::min(session->plain.size() - session->plainFrom, static_cast<std::size_t>(length));
  std::memcpy(buffer, session->plain.data() + session->plainFrom, count);
  session->plainFrom += count;
  if (session->plainFrom == session->plain.size()) {
    session->plain.clear();
    session->plainFrom = 0;
    DecryptHeld(session);
  }
  return static_cast<int>(count);
}

}  // namespace

TlsSession* StartTls(SocketHandle socket, const char* host, int seconds, Failure* failure) {
  const SystemTls* tls = System();
  if (tls == nullptr) {
    *failure = Failure::kTlsUnavailable;
    return nullptr;
  }
  // The handshake's last flight and the first request go out in two sends:
  // Nagle would hold the second until the server's delayed ACK.
  const BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&on), sizeof on);
  auto* session = new (std::nothrow) TlsSession(*tls, socket);
  if (session == nullptr) {
    *failure = Failure::kTlsHandshake;
    return nullptr;
  }
  *failure = Handshake(session, host, seconds > 0 ? seconds : 1);
  if (*failure != Failure::kNone) {
    delete session;
    return nullptr;
  }
  DecryptHeld(session);
  return session;
}

// Tells the server the session is over, then frees it. Null is accepted, and the socket stays
// open.
void EndTls(TlsSession* session) {
  if (session == nullptr) return;
  const SecurityFunctionTableW& sspi = *session->tls.sspi;
  DWORD shutdown = SCHANNEL_SHUTDOWN;
  SecBuffer control{sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
  SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
  // The control token only marks the context for shutdown; the call to InitializeSecurityContextW
  // after it produces the closing message.
  if (sspi.ApplyControlToken(&session->context, &controlDesc) == SEC_E_OK) {
    constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    const SECURITY_STATUS status =
        sspi.InitializeSecurityContextW(&session->credentials, &session->context, nullptr, kRequest,
                                        0, 0, nullptr, 0, nullptr, &outDesc, &attributes, nullptr);
    if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) {
      // The result is dropped, as the session is deleted whether or not the message got out.
      SendToken(*session, &out);
    } else if (out.pvBuffer != nullptr) {
      sspi.FreeContextBuffer(out.pvBuffer);
    }
  }
  delete session;
}

Failure TlsSendAll(TlsSession* session, const char* data, int length) {
  if (session->end == Failure::kReceive) return Failure::kSend;
  const SecPkgContext_StreamSizes& sizes = session->sizes;
  std::vector<char> record(sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer);
  for (int offset = 0; offset < length;) {
    const ULONG piece = std::min(static_cast<ULONG>(length - offset), sizes.cbMaximumMessage);
    std::memcpy(record.data() + sizes.cbHeader, data + offset, piece);
    SecBuffer buffers[4] = {
        {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {piece, SECBUFFER_DATA, record.data() + sizes.cbHeader},
        {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + piece},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    if (session->tls.sspi->EncryptMessage(&session->context, 0, &desc, 0) != SEC_E_OK ||
        SendAll(session->socket, record.data(),
                static_cast<int>(buffers[0].cbBuffer + buffers[1].cbBuffer +
                                 buffers[2].cbBuffer)) != Failure::kNone) {
      session->end = Failure::kReceive;
      return Failure::kSend;
    }
    offset += static_cast<int>(piece);
  }
  return Failure::kNone;
}

Received TlsReceiveSome(TlsSession* session, char* buffer, int length) {
  // Bounded: each round either decrypts a record or takes bytes from the
  // socket, whose receive time-out ends a silent server.
  for (int round = 0; round < 4096; ++round) {
    if (session->plain.size() > session->plainFrom) {
      return {TakePlain(session, buffer, length), Failure::kNone};
    }
    if (session->end != Failure::kNone) return {0, session->end};
    const int decrypted = DecryptOne(session);
    if (decrypted == 1) continue;
    if (decrypted == -1) return {0, session->end};
    const bool between = session->encrypted.empty();
    const Received received = ReceiveMore(session);
    // The reference server closes without a close_notify, as it closes a
    // plain connection; every frame carries its length, so a cut shows anyway.
    if (received.failure == Failure::kClosed && !between) return {0, Failure::kReceive};
    if (received.failure != Failure::kNone) return {0, received.failure};
  }
  return {0, Failure::kReceive};
}

bool TlsPending(const TlsSession* session) {
  return session->plain.size() > session->plainFrom || session->end != Failure::kNone;
}

}  // namespace tarsel::platform
